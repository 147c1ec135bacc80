#include "tests/fuzz/qt_main_window.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

TFA& fresh_main_window() {
    static QApplication* app = [] {
        (void)working_folder();  // the prefix first: the window reads the working folder
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
    // The window's log grows with every input: its memo is emptied each time, and the window is
    // made anew now and then (each new window costs memory that Qt keeps). The last window is never
    // destroyed: at exit it would outlive the dial-up service's own statics.
    static TFA* window = nullptr;
    static int uses = 0;
    if (!window || ++uses % 1000 == 0) {
        FA = nullptr;
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window = new TFA();
    }
    window->mm1->clear();
    FA = window;
    return *window;
}

}  // namespace fuzz
