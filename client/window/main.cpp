// Quillamo: one supervision session with the central office, then the program ends itself.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/window/application.h"
#include "client/end/estado_salida.h"
#include "client/shared/registro.h"
#include "client/window/ua.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Relative names of the run (the session's files, the keyed files, "vigente") are relative to the
// program's folder, however the program was started (a scheduler or a service manager starts it
// elsewhere). Files that the environment names relative to where it was started keep meaning them.
void EntrarEnCarpetaDelPrograma() {
    std::error_code ec;
    for (const char* variable : {"QUILLAMO_PREFIX", "QUILLAMO_LOG", "QUILLAMO_DIALOG_LOG"}) {
        const char* valor = std::getenv(variable);
        if (!valor || !*valor) continue;
        const auto absoluto = std::filesystem::absolute(valor, ec);
        if (!ec) ::setenv(variable, absoluto.c_str(), 1);
    }
    const auto programa = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) std::filesystem::current_path(programa.parent_path(), ec);
}

// While the application object starts: Qt's fatal error for a display it cannot open (no
// X server, no platform plugin) ends the run as a refused start instead of aborting it.
void SinPantalla(QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
    std::fprintf(stderr, "%s\n", texto.toLocal8Bit().constData());
    if (tipo != QtFatalMsg) return;
    constexpr const char* kSinPantalla =
        "no display to show the window on: set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one";
    std::fprintf(stderr, "quillamo: %s\n", kSinPantalla);
    registro::Inicio("Quillamo Ver: 08.07.22, program " + platform::program_path());
    registro::Linea(std::string("[exit] status 2: the start was refused: ") + kSinPantalla);
    std::_Exit(salida::kRechazado);
}

}  // namespace

int main(int argc, char** argv) {
    EntrarEnCarpetaDelPrograma();
    const QtMessageHandler previo = qInstallMessageHandler(SinPantalla);
    QApplication app(argc, argv);
    qInstallMessageHandler(previo);
    QApplication::setApplicationName("Quillamo");
    QApplication::setQuitOnLastWindowClosed(false);
    AtenderSenalesDeParada();
    // QUILLAMO_DIALOG_LOG: nobody at the screen; boxes are answered unattended and recorded there.
    const char* unattended = std::getenv("QUILLAMO_DIALOG_LOG");
    InstalarServiciosQt(unattended ? unattended : "");

    std::vector<std::string> args;
    args.push_back(platform::program_path());
    for (int i = 1; i < argc; ++i) args.push_back(platform::utf8_to_cp1252(argv[i]));
    CrearVentanas(args);
    FA->show();
    if (!platform::termination_requested()) QApplication::exec();
    DestruirVentanas();
    const int estado = EstadoSalida();
    registro::Linea("[exit] status " + std::to_string(estado) + ": " + std::string(SignificadoSalida(estado)));
    return estado;
}
