// Benchmark (not a test): the same 1 MB container sent over a pseudo-terminal from the program
// (EnviarXmodem, 1K blocks, CRC) to lrzsz's `rx -c`, and from `sx -k` to `rx -c`, side by side.
// Prints both times, their ratio (target: the program no slower than lrzsz) and the CPU the
// program used while it waited for the receiver.
//   xmodem_benchmark NOFLUSH_LIBRARY [megabytes, default 1]
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "client/modem_io.h"
#include "client/serial_port.h"
#include "client/xmodem.h"
#include "client/run_state.h"
#include "tests/modem/sim_central.h"

namespace fs = std::filesystem;

namespace {

double wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pid_t spawn(const std::vector<std::string>& argv, int in_out, const fs::path& dir, const std::string& preload) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_out, 0);
        dup2(in_out, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!preload.empty()) setenv("LD_PRELOAD", preload.c_str(), 1);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NOFLUSH_LIBRARY [megabytes]\n", argv[0]);
        return 2;
    }
    const std::string preload = fs::absolute(argv[1]).string();
    const std::size_t size = static_cast<std::size_t>((argc > 2 ? std::atof(argv[2]) : 1.0) * 1024 * 1024);
    const fs::path dir = fs::temp_directory_path() / ("quillamo-xbench-" + std::to_string(getpid()));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    setenv("QUILLAMO_PREFIX", dir.c_str(), 1);
    std::string data(size, '\0');
    std::mt19937 rng(7);
    for (auto& c : data) c = static_cast<char>(rng());
    std::ofstream(dir / "b" / "in.zip", std::ios::binary) << data;

    // 1. The program sends to rx -c.
    simcentral::SimulatedCentral central({.echo = false, .results = false});
    central.link_as(dir, 1);
    Configuracion.ModoConexion = "N";
    Configuracion.NumeroPuerto = 1;
    Configuracion.VelocidadPuerto = 115200;
    std::string error;
    AbrirPuerto(1, 115200, 0, 8, 0, error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int rx_status = -1;
    std::thread peer([&] { rx_status = central.run_peer({"rx", "-c", "out.zip"}, {"LD_PRELOAD=" + preload},
                                                         std::chrono::minutes(10), dir / "a"); });
    while (!central.lent()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string sent = data, result;
    const double w0 = wall(), c0 = thread_cpu();
    EnviarXmodem(sent, result);
    const double program_wall = wall() - w0, program_cpu = thread_cpu() - c0;
    peer.join();
    CerrarPuerto(1);
    const auto got_a = fs::file_size(dir / "a" / "out.zip");

    // 2. sx -k to rx -c over a pseudo-terminal of their own.
    int master = -1, slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    const double l0 = wall();
    pid_t rx = spawn({"rx", "-c", "out.zip"}, slave, dir / "b", preload);
    pid_t sx = spawn({"sx", "-k", "in.zip"}, master, dir / "b", preload);
    int st_sx = 0, st_rx = 0;
    waitpid(sx, &st_sx, 0);
    waitpid(rx, &st_rx, 0);
    const double lrzsz_wall = wall() - l0;
    close(master);
    close(slave);

    std::printf("container: %zu bytes\n", size);
    std::printf("program -> rx -c : %-22s %7.3f s wall, %6.3f s CPU (%4.1f %% of the wall time), rx exit %d, %ju bytes\n",
                result.c_str(), program_wall, program_cpu, 100.0 * program_cpu / program_wall, rx_status,
                static_cast<std::uintmax_t>(got_a));
    std::printf("sx -k -> rx -c   : %-22s %7.3f s wall, sx exit %d, rx exit %d, %ju bytes\n", "", lrzsz_wall,
                WEXITSTATUS(st_sx), WEXITSTATUS(st_rx),
                static_cast<std::uintmax_t>(fs::file_size(dir / "b" / "out.zip")));
    std::printf("ratio program / lrzsz: %.2f\n", program_wall / lrzsz_wall);
    fs::remove_all(dir);
    return 0;
}
