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
#include "client/shared/run_state.h"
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

// Qt's notices that tell an operator nothing: no runtime folder in the environment (a cron job or a
// service has none; Qt makes its own) and a platform without size hints (offscreen, when a box
// shows). Printed, standard error would carry them on every run.
bool AvisoSinImportancia(QtMsgType tipo, const QString& texto) {
    if (tipo == QtCriticalMsg || tipo == QtFatalMsg) return false;
    return texto.contains(QLatin1String("XDG_RUNTIME_DIR not set")) ||
           texto.contains(QLatin1String("does not support propagateSizeHints"));
}

bool g_arrancando = true;  // while the application object starts

// Qt's messages on standard error, as Qt prints them, but for the notices above. While the
// application object starts, Qt's fatal error for a display it cannot open (no X server, no
// platform plugin) ends the run as a refused start instead of aborting it.
void MensajesDeQt(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
    if (AvisoSinImportancia(tipo, texto)) return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(tipo, contexto, texto).toLocal8Bit().constData());
    if (tipo != QtFatalMsg || !g_arrancando) return;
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
    qInstallMessageHandler(MensajesDeQt);
    QApplication app(argc, argv);
    g_arrancando = false;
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
    // A start refused while the windows were made (the settings file) shows nothing.
    if (!UA::Estado.ArranqueRechazado) FA->show();
    if (!platform::termination_requested()) QApplication::exec();
    DestruirVentanas();
    const int estado = EstadoSalida();
    registro::Linea("[exit] status " + std::to_string(estado) + ": " + std::string(SignificadoSalida(estado)));
    return estado;
}
