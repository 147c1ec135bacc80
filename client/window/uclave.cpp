/*
 * Asks for the access password before the settings window is shown, as a modeless dialog centred
 * on the main window FA when it exists. Button clicks and Return or Enter in the password field
 * all run through RunHandler. The event filter turns those keys into a click on Aceptar, so both
 * paths end in AceptarClick. An accepted password is kept in Configuracion, the modem phase is
 * reset and FDatos is shown. Every close runs FormClose, which restarts FA's timer unless the
 * connection mode is "S".
 */
#include "client/window/uclave.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "client/window/qtext.h"
#include "client/shared/run_state.h"
#include "client/window/ua.h"
#include "client/window/udatos.h"
#include "platform/text.h"

TFClave::TFClave() {
    setObjectName("FClave");
    setWindowTitle(Q("Acceso a datos"));
    setWindowFlags(Qt::Dialog);
    setFixedSize(260, 120);
    Label1 = new QLabel(Q("Ingrese la clave:"), this);
    Label1->setObjectName("Label1");
    Label1->move(16, 16);
    Label1->adjustSize();
    clave = new QLineEdit(this);
    clave->setObjectName("clave");
    clave->setEchoMode(QLineEdit::Password);
    clave->setGeometry(16, 40, 228, 21);
    Aceptar = new QPushButton(Q("Aceptar"), this);
    Aceptar->setObjectName("Aceptar");
    Aceptar->setGeometry(40, 78, 80, 27);
    Cancelar = new QPushButton(Q("Cancelar"), this);
    Cancelar->setObjectName("Cancelar");
    Cancelar->setGeometry(140, 78, 80, 27);
    setTabOrder(clave, Aceptar);
    setTabOrder(Aceptar, Cancelar);
    clave->installEventFilter(this);
    connect(Aceptar, &QPushButton::clicked, this, [this] { RunHandler([this] { AceptarClick(); }); });
    connect(Cancelar, &QPushButton::clicked, this, [this] { RunHandler([this] { CancelarClick(); }); });
}

void TFClave::ShowModeless() {
    if (FA) move(FA->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void TFClave::AceptarClick() {
    std::string t(platform::trim_right(Configuracion.ClaveAcceso));
    std::string typed(platform::trim_right(W(clave->text())));
    // Both sides lose trailing spaces, so "abc " matches "abc". An empty stored password lets any
    // entry pass, while a wrong one just closes the window.
    if (!t.empty() && t != typed) {
        close();
        return;
    }
    // With no password stored yet, the first entry becomes it.
    Configuracion.ClaveAcceso = typed;
    close();
    UA::CambiarFaseModem(UA::kSinFase);
    if (FDatos) {
        FDatos->show();
        FDatos->raise();
    }
}

void TFClave::CancelarClick() {
    close();
    if (FA) FA->HotKey1->setFocus();
}

void TFClave::FormClose() {
    if (Configuracion.ModoConexion != "S" && FA) FA->Timer1->start();
}

void TFClave::claveKeyPress(char key) {
    if (key == 13) Aceptar->click();
}

void TFClave::closeEvent(QCloseEvent* event) {
    event->accept();
    RunHandler([this] { FormClose(); });
}

bool TFClave::eventFilter(QObject* watched, QEvent* event) {
    if (watched == clave && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            RunHandler([this] { claveKeyPress(13); });
            // Consumed, so the line edit does not handle the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
