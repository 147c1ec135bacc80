// The service's own dialog for creating and editing a phone-book entry.
#pragma once

#include <string>
#include <vector>

namespace rasapi32 {

struct EntryFields {
    std::string name, dial_command, hang_up_command, phone_number, device_type, device_name, interface_name,
        user_name, password;
    ~EntryFields();  // wipes the password
};

// Whether the process has a GUI application in which the dialog can be shown.
bool dialog_available();

// Shows the modal dialog for `fields` (Windows-1252 texts) and returns true when the user accepted
// it; the dialog refuses an empty or malformed name, a name of `taken` and an empty dial command.
bool run_entry_dialog(EntryFields& fields, bool creating, const std::vector<std::string>& taken);

}  // namespace rasapi32
