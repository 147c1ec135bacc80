#include "client/application.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "client/qtext.h"
#include "client/run_state.h"
#include "client/ua.h"
#include "client/uclave.h"
#include "client/udatos.h"
#include "platform/app.h"

void QtDialogs::show_message(std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok);
    box.exec();
}

platform::MsgResult QtDialogs::message_box(std::string_view text, std::string_view caption,
                                           platform::MsgButtons buttons) {
    using platform::MsgButtons;
    using platform::MsgResult;
    QMessageBox::StandardButtons set;
    switch (buttons) {
        case MsgButtons::Ok: set = QMessageBox::Ok; break;
        case MsgButtons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
        case MsgButtons::AbortRetryIgnore: set = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
        case MsgButtons::YesNoCancel: set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
        case MsgButtons::YesNo: set = QMessageBox::Yes | QMessageBox::No; break;
        case MsgButtons::RetryCancel: set = QMessageBox::Retry | QMessageBox::Cancel; break;
    }
    QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), set);
    switch (box.exec()) {
        case QMessageBox::Ok: return MsgResult::Ok;
        case QMessageBox::Abort: return MsgResult::Abort;
        case QMessageBox::Retry: return MsgResult::Retry;
        case QMessageBox::Ignore: return MsgResult::Ignore;
        case QMessageBox::Yes: return MsgResult::Yes;
        case QMessageBox::No: return MsgResult::No;
        default: return MsgResult::Cancel;
    }
}

bool QtDialogs::input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) {
    bool ok = false;
    QString answer = QInputDialog::getText(nullptr, Q(caption), Q(prompt),
                                           password ? QLineEdit::Password : QLineEdit::Normal, Q(value), &ok);
    if (ok) value = W(answer);
    return ok;
}

void InstalarServiciosQt() {
    platform::set_message_pump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    platform::set_termination_handler(
        [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection); });
    platform::set_dialog_service(std::make_shared<QtDialogs>());
}

void CrearVentanas(const std::vector<std::string>& args) {
    UA::ListaParametros = args;
    FA = new TFA();
    RunHandler([] { FA->FormCreate(); });
    FDatos = new TFDatos();
    RunHandler([] { FDatos->FormCreate(); });
    FClave = new TFClave();
}

void DestruirVentanas() {
    delete FClave;
    FClave = nullptr;
    delete FDatos;
    FDatos = nullptr;
    delete FA;
    FA = nullptr;
}
