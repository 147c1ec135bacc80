/*
 * Connects the platform's dialog service and the archiver's prompt service either to Qt dialogs or
 * to a recorder for unattended runs, and wraps both in loggers that write every box and its answer
 * to the run's log. It also creates and destroys the three windows and turns stop signals into an
 * orderly stop. Each of the program's modal dialogs runs through Modal, which counts open modal
 * loops in g_modales. On a stop signal, every open modal dialog is rejected, and Parar waits,
 * polling every 20 ms, until that count is zero before calling TFA::TerminarPorSenal.
 */
#include "client/window/application.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>

#include "archiver/prompts.h"
#include "client/window/qtext.h"
#include "client/shared/registro.h"
#include "client/shared/run_state.h"
#include "client/window/ua.h"
#include "client/window/uclave.h"
#include "client/window/udatos.h"
#include "platform/app.h"
#include "platform/dialogs.h"
#include "platform/signals.h"

namespace {

// Modal loops of the program's own dialogs now running (nested ones count each).
int g_modales = 0;

// Runs `dialog` modally; false when it was not answered: a stop signal had arrived (it is not
// shown) or closed it meanwhile. The caller then answers as closing the dialog would.
bool Modal(QDialog& dialog) {
    // If a signal has already arrived, the dialog is never shown and the caller falls back to its
    // "closed" answer.
    if (platform::stop_signalled()) return false;
    // The matching decrement is in a scope guard's destructor, so the count goes back down however
    // exec() returns; Parar relies on it reaching zero.
    ++g_modales;
    struct Fin {
        ~Fin() { --g_modales; }
    } fin;
    dialog.exec();
    // Checked again after the loop because a signal handled inside it rejects the dialog through
    // CerrarDialogosAbiertos, and that result must not count as an answer.
    return !platform::stop_signalled();
}

// Every modal dialog on the screen closed, unanswered. True when there was one.
bool CerrarDialogosAbiertos() {
    bool alguno = false;
    // done(Rejected) ends each dialog's exec loop, so nested Modal calls return one by one after
    // the handler finishes.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->isVisible() && d->isModal()) {
            d->done(QDialog::Rejected);
            alguno = true;
        }
    }
    return alguno;
}

}  // namespace

void QtDialogs::show_message(std::string_view text) {
    // show_message has no caption, so the application name is used as the title.
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok);
    Modal(box);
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
    // An unanswered box gets the same reply RecordingDialogs gives, so a run being stopped answers
    // as an unattended one would.
    if (!Modal(box)) return platform::UnattendedDialogs().message_box(text, caption, buttons);
    // For a box built from standard buttons, result() holds the StandardButton that was clicked;
    // any value not listed maps to Cancel.
    switch (box.result()) {
        case QMessageBox::Ok: return MsgResult::Ok;
        case QMessageBox::Abort: return MsgResult::Abort;
        case QMessageBox::Retry: return MsgResult::Retry;
        case QMessageBox::Ignore: return MsgResult::Ignore;
        case QMessageBox::Yes: return MsgResult::Yes;
        case QMessageBox::No: return MsgResult::No;
        default: return MsgResult::Cancel;
    }
}

namespace {

// A single-line input dialog; true when confirmed, with the text typed in `value`.
bool PedirTexto(std::string_view caption, std::string_view prompt, std::string& value, bool password) {
    QInputDialog dialog;
    dialog.setWindowTitle(Q(caption));
    dialog.setLabelText(Q(prompt));
    dialog.setTextEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    // The caller's current value is the default text; on cancel or stop, `value` is left
    // unchanged.
    dialog.setTextValue(Q(value));
    if (!Modal(dialog) || dialog.result() != QDialog::Accepted) return false;
    value = W(dialog.textValue());
    return true;
}

}  // namespace

bool QtDialogs::input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) {
    return PedirTexto(caption, prompt, value, password);
}

namespace {

// The & marks Qt keyboard mnemonics; Closed is not a button that can be offered, so it gets an
// empty label.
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
    archiver::TZAButton Confirm(std::string_view text, std::span<const archiver::TZAButton> buttons) override {
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(), Q(text), QMessageBox::NoButton);
        std::vector<std::pair<QAbstractButton*, archiver::TZAButton>> map;
        // Each button is added with its TZAButton kept beside its pointer, so the answer is found
        // by comparing clickedButton() with these pointers.
        for (auto b : buttons) map.emplace_back(box.addButton(ButtonText(b), QMessageBox::ActionRole), b);
        if (!Modal(box)) return archiver::TZAButton::Closed;
        for (const auto& [button, value] : map)
            if (box.clickedButton() == button) return value;
        // No added button was clicked, for example when the window was dismissed.
        return archiver::TZAButton::Closed;
    }
    bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) override {
        return PedirTexto(caption, prompt, value, false);
    }
};

// Archiver prompts for unattended runs: the text goes through the shared RecordingDialogs into the
// same file, and each prompt is answered as closing it would.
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

// Names used in log lines; "?" is reached only for a value outside the enum.
std::string_view NombreRespuesta(platform::MsgResult r) {
    using platform::MsgResult;
    switch (r) {
        case MsgResult::Ok: return "OK";
        case MsgResult::Cancel: return "Cancel";
        case MsgResult::Abort: return "Abort";
        case MsgResult::Retry: return "Retry";
        case MsgResult::Ignore: return "Ignore";
        case MsgResult::Yes: return "Yes";
        case MsgResult::No: return "No";
    }
    return "?";
}

std::string_view NombreRespuesta(archiver::TZAButton b) {
    using archiver::TZAButton;
    switch (b) {
        case TZAButton::Yes: return "Yes";
        case TZAButton::No: return "No";
        case TZAButton::NoToAll: return "No to All";
        case TZAButton::YesToAll: return "Yes to All";
        case TZAButton::OK: return "OK";
        case TZAButton::Cancel: return "Cancel";
        case TZAButton::Abort: return "Abort";
        case TZAButton::Retry: return "Retry";
        case TZAButton::Ignore: return "Ignore";
        case TZAButton::Closed: return "closed";
    }
    return "?";
}

// A box's text as one line of the log file: its lines joined with " / ".
std::string LineaDeCaja(std::string_view texto) {
    std::string linea = "[box] ";
    for (char c : texto) {
        if (c == '\n') linea += " / ";
        else if (c != '\r') linea.push_back(c);
    }
    return linea;
}

// Every message box's text, and its answer, in the run's log file (client/shared/registro.h).
class DialogosRegistrados final : public platform::DialogService {
public:
    explicit DialogosRegistrados(std::shared_ptr<platform::DialogService> base) : base_(std::move(base)) {}
    void show_message(std::string_view text) override {
        registro::Linea(LineaDeCaja(text));
        base_->show_message(text);
    }
    platform::MsgResult message_box(std::string_view text, std::string_view caption,
                                    platform::MsgButtons buttons) override {
        registro::Linea(LineaDeCaja(text));
        const platform::MsgResult r = base_->message_box(text, caption, buttons);
        registro::Linea("[box] answered " + std::string(NombreRespuesta(r)));
        return r;
    }
    bool input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) override {
        // Only the caption and prompt are logged, never `value`, so typed text, including
        // passwords, stays out of the log.
        registro::Linea("[box] " + std::string(caption) + ": " + std::string(prompt));
        const bool ok = base_->input_query(caption, prompt, value, password);
        registro::Linea(ok ? "[box] answered" : "[box] cancelled");
        return ok;
    }

private:
    std::shared_ptr<platform::DialogService> base_;
};

// The archiver's prompts and their answers in the run's log file.
class PreguntasRegistradas final : public archiver::TZAPromptService {
public:
    explicit PreguntasRegistradas(std::shared_ptr<archiver::TZAPromptService> base) : base_(std::move(base)) {}
    archiver::TZAButton Confirm(std::string_view text, std::span<const archiver::TZAButton> buttons) override {
        registro::Linea("[archiver] " + std::string(text));
        const archiver::TZAButton b = base_->Confirm(text, buttons);
        registro::Linea("[archiver] answered " + std::string(NombreRespuesta(b)));
        return b;
    }
    bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) override {
        registro::Linea("[archiver] " + std::string(caption) + ": " + std::string(prompt));
        const bool ok = base_->InputQuery(caption, prompt, value);
        registro::Linea(ok ? "[archiver] answered" : "[archiver] cancelled");
        return ok;
    }

private:
    std::shared_ptr<archiver::TZAPromptService> base_;
};

}  // namespace

void RecordingDialogs::Record(std::string_view text) const {
    // Each record is one line, converted from CP1252 to UTF-8 and appended to file_ through
    // registro::Anexar.
    registro::Anexar(file_, platform::cp1252_to_utf8(text) + '\n');
}

void RecordingDialogs::show_message(std::string_view text) { Record(text); }

platform::MsgResult RecordingDialogs::message_box(std::string_view text, std::string_view caption,
                                                  platform::MsgButtons buttons) {
    Record(text);
    // The text is recorded, then the box is answered by UnattendedDialogs; input_query below
    // answers false, as a cancel would.
    return platform::UnattendedDialogs().message_box(text, caption, buttons);
}

bool RecordingDialogs::input_query(std::string_view, std::string_view prompt, std::string&, bool) {
    Record(prompt);
    return false;
}

void InstalarServiciosQt(const std::string& unattended_log) {
    // The pump runs all pending Qt events whenever platform code calls it. The termination handler
    // queues quit() on qApp, so the quit happens in the event loop and not inside the caller.
    platform::set_message_pump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    platform::set_termination_handler(
        [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection); });
    // The logging wrappers go around either choice, so attended and unattended runs both log their
    // boxes.
    std::shared_ptr<platform::DialogService> dialogos;
    std::shared_ptr<archiver::TZAPromptService> preguntas;
    if (unattended_log.empty()) {
        dialogos = std::make_shared<QtDialogs>();
        preguntas = std::make_shared<QtZipPrompts>();
    } else {
        auto recording = std::make_shared<RecordingDialogs>(unattended_log);
        dialogos = recording;
        // Both recorders share one RecordingDialogs object and therefore write to the same file.
        preguntas = std::make_shared<RecordingZipPrompts>(recording);
    }
    platform::set_dialog_service(std::make_shared<DialogosRegistrados>(dialogos));
    archiver::SetDefaultPromptService(std::make_shared<PreguntasRegistradas>(preguntas));
}

void CrearVentanas(const std::vector<std::string>& args) {
    // The parameters are stored before any window is created.
    UA::Estado.ListaParametros = args;
    FA = new TFA();
    RunHandler([] { FA->FormCreate(); });
    // The log is started after FA's FormCreate and before TFDatos exists; keep this order when
    // moving steps.
    registro::Inicio(DescripcionDeLaEjecucion());
    FDatos = new TFDatos();
    RunHandler([] { FDatos->FormCreate(); });
    FClave = new TFClave();
}

void DestruirVentanas() {
    // Windows are deleted in reverse order of creation, and each pointer is nulled so Parar's FA
    // test sees it gone.
    delete FClave;
    FClave = nullptr;
    delete FDatos;
    FDatos = nullptr;
    delete FA;
    FA = nullptr;
}

namespace {

// The orderly stop, once no dialog of the program is still returning from its modal loop: the code
// that showed it (an archiver operation, a start-up check) goes on with its answer first.
void Parar() {
    // A dialog is still returning from its loop, so the stop is retried in 20 ms; the code that
    // showed the dialog first goes on with its answer.
    if (g_modales > 0) {
        QTimer::singleShot(20, qApp, Parar);
        return;
    }
    // A null FA means the windows are already destroyed and there is nothing to stop.
    if (FA) RunHandler([] { FA->TerminarPorSenal(); });
}

}  // namespace

void AtenderSenalesDeParada() {
    // The last line is prepared and handed to the platform before any signal can arrive.
    registro::PrepararUltimaLinea();
    platform::set_last_words(registro::UltimaLineaPorSenal);
    // Without installed stop signals, no notifier is set up.
    if (!platform::install_stop_signals()) return;
    // The notifier watches the platform's signal descriptor and runs the handler on the window
    // thread, where widgets and timers can be used.
    auto* notifier = new QSocketNotifier(platform::stop_signal_fd(), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        // Any signal other than SIGINT or SIGHUP is logged as SIGTERM.
        const int senal = platform::take_stop_signal();
        registro::Linea("[signal] " + std::string(senal == SIGINT ? "SIGINT" : senal == SIGHUP ? "SIGHUP" : "SIGTERM") +
                        ": the run stops");
        // What is open is answered as closing it would.
        CerrarDialogosAbiertos();
        Parar();
    });
}
