/*
 * Implements the platform dialog service and the archiver's prompt service with Qt dialogs, plus
 * recording versions that append each prompt's text to a log file and answer without showing
 * anything. InstalarServiciosQt picks one pair depending on whether a log path is given, and also
 * installs a Qt message pump and a queued quit. CrearVentanas and DestruirVentanas create the
 * global windows FA, FDatos and FClave in that order and delete them in reverse.
 * AtenderSenalesDeParada routes stop signals to FA through the Qt event loop.
 */
#include "client/application.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QSocketNotifier>

#include <fstream>

#include "archiver/prompts.h"
#include "client/qtext.h"
#include "client/run_state.h"
#include "client/ua.h"
#include "client/uclave.h"
#include "client/udatos.h"
#include "platform/app.h"
#include "platform/signals.h"

void QtDialogs::show_message(std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok);
    box.exec();
}

// Maps the platform button set to Qt buttons and the clicked button back again. Cancel, closing
// with Escape and any unmapped result all return Cancel.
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

// value is overwritten only when the user confirms; on cancel it keeps the caller's text and false
// is returned.
bool QtDialogs::input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) {
    bool ok = false;
    QString answer = QInputDialog::getText(nullptr, Q(caption), Q(prompt),
                                           password ? QLineEdit::Password : QLineEdit::Normal, Q(value), &ok);
    if (ok) value = W(answer);
    return ok;
}

namespace {

// In Qt, '&' marks the following letter as the button's keyboard accelerator. Closed has no button
// and yields empty text.
QString ButtonText(archiver::TZAButton b) {
    using archiver::TZAButton;
    switch (b) {
        case TZAButton::Yes: return "&Yes";
        case TZAButton::No: return "&No";
        case TZAButton::NoToAll: return "N&o to All";
        case TZAButton::YesToAll: return "Yes to &All";
        case TZAButton::OK: return "OK";
        case TZAButton::Cancel: return "Cancel";
        case TZAButton::Abort: return "&Abort";
        case TZAButton::Retry: return "&Retry";
        case TZAButton::Ignore: return "&Ignore";
        case TZAButton::Closed: break;
    }
    return {};
}

// The archiver's default prompts as Qt dialogs.
class QtZipPrompts final : public archiver::TZAPromptService {
public:
    // Buttons are added with custom text in the caller's order, and the clicked button pointer is
    // matched back to its value. Closing the box without a click gives Closed.
    archiver::TZAButton Confirm(std::string_view text, std::span<const archiver::TZAButton> buttons) override {
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(), Q(text), QMessageBox::NoButton);
        std::vector<std::pair<QAbstractButton*, archiver::TZAButton>> map;
        for (auto b : buttons) map.emplace_back(box.addButton(ButtonText(b), QMessageBox::ActionRole), b);
        box.exec();
        for (const auto& [button, value] : map)
            if (box.clickedButton() == button) return value;
        return archiver::TZAButton::Closed;
    }
    bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) override {
        bool ok = false;
        QString answer = QInputDialog::getText(nullptr, Q(caption), Q(prompt), QLineEdit::Normal, Q(value), &ok);
        if (ok) value = W(answer);
        return ok;
    }
};

// Never shows a dialog: it logs the text and answers Closed or false, as if the user had dismissed
// the prompt.
class RecordingZipPrompts final : public archiver::TZAPromptService {
public:
    explicit RecordingZipPrompts(std::shared_ptr<RecordingDialogs> log) : log_(std::move(log)) {}
    archiver::TZAButton Confirm(std::string_view text, std::span<const archiver::TZAButton>) override {
        log_->Record(text);
        return archiver::TZAButton::Closed;
    }
    bool InputQuery(std::string_view, std::string_view prompt, std::string&) override {
        log_->Record(prompt);
        return false;
    }

private:
    std::shared_ptr<RecordingDialogs> log_;
};

}  // namespace

// Opens the file in append mode for each line, so lines from every service sharing this object
// appear in call order. The text is converted from cp1252 to UTF-8 and ended with a newline.
void RecordingDialogs::Record(std::string_view text) const {
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << platform::cp1252_to_utf8(text) << '\n';
}

void RecordingDialogs::show_message(std::string_view text) { Record(text); }

platform::MsgResult RecordingDialogs::message_box(std::string_view text, std::string_view caption,
                                                  platform::MsgButtons buttons) {
    Record(text);
    // Records the text, but the answer comes from platform::UnattendedDialogs.
    return platform::UnattendedDialogs().message_box(text, caption, buttons);
}

bool RecordingDialogs::input_query(std::string_view, std::string_view prompt, std::string&, bool) {
    Record(prompt);
    return false;
}

void InstalarServiciosQt(const std::string& unattended_log) {
    // The pump processes pending Qt events. Termination is queued, so quit runs after the current
    // handler returns.
    platform::set_message_pump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    platform::set_termination_handler(
        [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection); });
    if (unattended_log.empty()) {
        platform::set_dialog_service(std::make_shared<QtDialogs>());
        archiver::SetDefaultPromptService(std::make_shared<QtZipPrompts>());
    } else {
        // One RecordingDialogs object is shared by both services, so all prompts go to the same
        // file.
        auto recording = std::make_shared<RecordingDialogs>(unattended_log);
        platform::set_dialog_service(recording);
        archiver::SetDefaultPromptService(std::make_shared<RecordingZipPrompts>(recording));
    }
}

// FA's FormCreate runs before FDatos is constructed, and FClave gets no FormCreate call here.
void CrearVentanas(const std::vector<std::string>& args) {
    UA::ListaParametros = args;
    FA = new TFA();
    RunHandler([] { FA->FormCreate(); });
    FDatos = new TFDatos();
    RunHandler([] { FDatos->FormCreate(); });
    FClave = new TFClave();
}

// Deletes the windows in reverse order of creation, nulling each global so the stop-signal
// handler's FA check sees a destroyed window as absent.
void DestruirVentanas() {
    delete FClave;
    FClave = nullptr;
    delete FDatos;
    FDatos = nullptr;
    delete FA;
    FA = nullptr;
}

void AtenderSenalesDeParada() {
    // If the signal handlers cannot be installed, no notifier is created and stop signals are not
    // watched.
    if (!platform::install_stop_signals()) return;
    auto* notifier = new QSocketNotifier(platform::stop_signal_fd(), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        // Takes the pending stop signal, then checks FA first because the window may already have
        // been destroyed.
        platform::take_stop_signal();
        if (FA) RunHandler([] { FA->TerminarPorSenal(); });
    });
}
