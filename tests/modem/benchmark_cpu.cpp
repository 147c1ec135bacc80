// Benchmark (not a test): the CPU that a waiting modem session costs. Runs the session timer in a
// real event loop against the simulated central, and reports CPU time over wall time for
//   1. the dial tick (initialisation and dial commands waiting 2 s each for replies),
//   2. the connected phase idling with its 10 ms ticks,
//   3. RecibirDato waiting 5 s for bytes that never come.
// Target: under 2 % of one core in each. Usage: modem_cpu_benchmark [seconds idle, default 10]
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "client/modem/modem_io.h"
#include "client/modem/protocol.h"
#include "client/modem/serial_port.h"
#include "client/window/ua.h"
#include "platform/app.h"
#include "tests/modem/sim_central.h"

namespace {

double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Span {
    double cpu0 = process_cpu(), wall0 = wall();
    void report(const char* what) const {
        double cpu = process_cpu() - cpu0, w = wall() - wall0;
        std::printf("%-44s wall %6.2f s  cpu %6.3f s  = %5.2f %% of one core\n", what, w, cpu, 100.0 * cpu / w);
    }
};

// Runs the event loop (which sleeps between timer ticks) until `done` holds or the time is up.
void run_loop_until(const std::function<bool()>& done, double limit_s) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start(100);
    QTimer::singleShot(static_cast<int>(limit_s * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double idle = argc > 1 ? std::atof(argv[1]) : 10.0;
    auto prefix = std::filesystem::temp_directory_path() / ("quillamo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(prefix);
    ::setenv("QUILLAMO_PREFIX", prefix.c_str(), 1);
    QApplication app(argc, argv);

    simcentral::SimulatedCentral central({.echo = true, .dial_delay = std::chrono::milliseconds(3000)});
    central.link_as(prefix, 1);
    Configuracion.ModoConexion = "N";
    Configuracion.NumeroPuerto = 1;
    Configuracion.VelocidadPuerto = 9600;
    Configuracion.ComandosInicio = "AT&F~ATE1";
    Configuracion.TelefonoCentral = "5551234";
    UA::Estado.HermanoActivo = "S";
    AsignarTokens();
    UA::Estado.LineaIdent = "Ident=BENCH";

    TFA window;
    FA = &window;
    platform::set_termination_handler([] {});

    {
        Span s;
        window.Timer1Timer();  // the dial tick: three commands, 2 s each
        s.report("dial tick (3 commands)");
    }
    window.Timer1->start();
    run_loop_until([] { return UA::Estado.FaseModem == "conectado"; }, 10);
    std::printf("phase after dialling: %s\n", UA::Estado.FaseModem.c_str());
    {
        Span s;
        run_loop_until([] { return false; }, idle);
        s.report("connected, idle ticks every 10 ms");
    }
    window.Timer1->stop();
    {
        Span s;
        std::string dato;
        RecibirDato(5, dato);
        s.report("RecibirDato waiting 5 s");
    }
    CerrarPuerto(1);
    FA = nullptr;
    std::filesystem::remove_all(prefix);
    return 0;
}
