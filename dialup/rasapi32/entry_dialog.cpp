/*
 * Shows a modal Qt form for one phone-book entry and writes the edited texts back into an
 * EntryFields only when the user accepts. The constructor fills one line edit per field from the
 * Windows-1252 strings, converting them to UTF-8 for Qt with q. accept converts the texts back
 * with w, validates them, and copies every field into the caller's struct in one go. The dialog
 * keeps references to the fields and to the list of taken names, so both must outlive it;
 * run_entry_dialog meets this by running the dialog modally on its own stack.
 */
#include "dialup/rasapi32/entry_dialog.h"

#include <string.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/text.h"

namespace rasapi32 {
using namespace platform::literals;

namespace {

QString q(std::string_view cp1252) { return QString::fromStdString(platform::cp1252_to_utf8(cp1252)); }
std::string w(const QString& s) { return platform::utf8_to_cp1252(s.toStdString()); }

class EntryDialog final : public QDialog {
public:
    // original_name_ is copied before any editing, so accept can let the entry keep its own name,
    // in any case, while refusing every other taken name; when creating, it is empty.
    EntryDialog(EntryFields& fields, bool creating, const std::vector<std::string>& taken)
        : fields_(fields), taken_(taken), original_name_(fields.name) {
        setObjectName("RasEntryDialog");
        setWindowTitle(creating ? q("Nueva conexión"_w) : q("Propiedades de la conexión"_w));
        // The form and all widgets end up under the layout that the dialog owns, so Qt deletes
        // them with the dialog; nothing here frees them.
        auto* form = new QFormLayout;
        name_ = add(form, "name", "Nombre de la conexión:"_w, fields.name);
        phone_ = add(form, "phoneNumber", "Número de teléfono:"_w, fields.phone_number);
        dial_ = add(form, "dialCommand", "Orden de marcado:"_w, fields.dial_command);
        hang_up_ = add(form, "hangUpCommand", "Orden de colgado:"_w, fields.hang_up_command);
        type_ = add(form, "deviceType", "Tipo de dispositivo:"_w, fields.device_type);
        device_ = add(form, "deviceName", "Nombre del dispositivo:"_w, fields.device_name);
        interface_ = add(form, "interface", "Interfaz de red (ppp0):"_w, fields.interface_name);
        user_ = add(form, "userName", "Nombre de usuario:"_w, fields.user_name);
        password_ = add(form, "password", "Contraseña:"_w, fields.password);
        password_->setEchoMode(QLineEdit::Password);
        message_ = new QLabel;
        message_->setObjectName("message");
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->setObjectName("buttons");
        connect(buttons, &QDialogButtonBox::accepted, this, &EntryDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &EntryDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(message_);
        layout->addWidget(buttons);
    }

    // The checks run in the order name, duplicate, dial command. The first failure shows its text
    // in message_ and returns without calling QDialog::accept, so the dialog stays open and
    // fields_ is untouched. Only the name and the interface are trimmed before storing; the other
    // texts are kept as typed.
    void accept() override {
        const std::string name(platform::trim(w(name_->text())));
        // The phone-book loader reads a bracketed line as a section header, and a byte below 32,
        // such as a line break, would split the line-based file. The 256 limit counts Windows-1252
        // bytes, which is one byte per character.
        if (name.empty() || name.size() > 256 ||
            name.find_first_of("[]") != std::string::npos ||
            std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) {
            message_->setText(q("Escriba un nombre válido para la conexión."_w));
            return;
        }
        for (const auto& t : taken_)
            if (platform::equal_nocase_1252(t, name) && !platform::equal_nocase_1252(original_name_, name)) {
                message_->setText(q("Ya existe una conexión con ese nombre."_w));
                return;
            }
        if (platform::trim(w(dial_->text())).empty()) {
            message_->setText(q("Escriba la orden de marcado."_w));
            return;
        }
        fields_.name = name;
        fields_.phone_number = w(phone_->text());
        fields_.dial_command = w(dial_->text());
        fields_.hang_up_command = w(hang_up_->text());
        fields_.device_type = w(type_->text());
        fields_.device_name = w(device_->text());
        fields_.interface_name = std::string(platform::trim(w(interface_->text())));
        fields_.user_name = w(user_->text());
        fields_.password = w(password_->text());
        QDialog::accept();
    }

private:
    QLineEdit* add(QFormLayout* form, const char* object_name, std::string_view label, const std::string& value) {
        auto* edit = new QLineEdit(q(value));
        edit->setObjectName(object_name);
        form->addRow(q(label), edit);
        return edit;
    }

    EntryFields& fields_;
    const std::vector<std::string>& taken_;
    std::string original_name_;
    QLineEdit *name_, *phone_, *dial_, *hang_up_, *type_, *device_, *interface_, *user_, *password_;
    QLabel* message_;
};

}  // namespace

// explicit_bzero zeroes the password bytes and may not be dropped as a dead store, so they are
// cleared before std::string releases them.
EntryFields::~EntryFields() {
    if (!password.empty()) explicit_bzero(password.data(), password.size());
}

// True only when an application object exists and it is a widget QApplication; a bare
// QCoreApplication, or no application object at all, gives false.
bool dialog_available() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

bool run_entry_dialog(EntryFields& fields, bool creating, const std::vector<std::string>& taken) {
    EntryDialog dialog(fields, creating, taken);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace rasapi32
