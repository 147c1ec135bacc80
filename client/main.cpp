// Quillamo: one supervision session with the central office, then the program ends itself.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/application.h"
#include "client/ua.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
    int rc = 0;
    if (!platform::termination_requested()) rc = QApplication::exec();
    DestruirVentanas();
    return rc;
}
