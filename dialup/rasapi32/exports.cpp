// The eleven entry points of the remote-access service.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dialup/rasapi.h"
#include "dialup/rasapi32/connections.h"
#include "dialup/rasapi32/entry_dialog.h"
#include "dialup/rasapi32/errors.h"
#include "dialup/rasapi32/phonebook.h"
#include "platform/secure_memory.h"

using namespace rasapi;

// C linkage and default visibility keep the entry points exported under their plain names even
// when the rest of the library is built with hidden symbols.
#define RASAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A NUL-terminated text of at most `max` bytes from a caller's field.
std::string field(const char* text, std::size_t max) { return std::string(text, strnlen(text, max)); }
// A null phone-book argument becomes an empty view, which Phonebook::resolve maps to the prefix's
// system rasphone.pbk.
std::string_view path_arg(const char* phonebook) { return phonebook != nullptr ? std::string_view(phonebook) : std::string_view{}; }

// Copies at most capacity - 1 bytes and always adds the NUL. For example, with capacity 5,
// "abcdefg" becomes "abcd". Capacity must be at least 1.
void put(char* dest, std::size_t capacity, std::string_view src) {
    const std::size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(dest, src.data(), n);
    dest[n] = '\0';
}

// The leading dwSize is read through memcpy, so the caller's record needs no particular alignment.
bool size_is(const void* record, DWORD size) {
    DWORD actual = 0;
    std::memcpy(&actual, record, sizeof actual);
    return actual == size;
}

std::vector<std::string> names_of(const rasapi32::Phonebook& pb) {
    std::vector<std::string> names;
    for (const auto& e : pb.entries()) names.push_back(e.name);
    return names;
}

void store(rasapi32::PhonebookEntry& e, const rasapi32::EntryFields& f) {
    e.set("PhoneNumber", f.phone_number);
    e.set("DialCommand", f.dial_command);
    e.set("HangUpCommand", f.hang_up_command);
    e.set("DeviceType", f.device_type);
    e.set("DeviceName", f.device_name);
    // Interface is written only when it is set now or is already present, so an entry that never
    // had one gains no empty Interface line.
    if (!f.interface_name.empty() || !e.value("Interface").empty()) e.set("Interface", f.interface_name);
    e.set("User", f.user_name);
    e.set("Password", f.password);
}

}  // namespace

RASAPI_EXPORT DWORD RasEnumEntriesA(const char*, const char* phonebook, RASENTRYNAMEA* entries, DWORD* size,
                                    DWORD* count) {
    if (size == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
    // The record's dwSize is checked only when the buffer claims room for it; a null or smaller
    // buffer goes on to the size query below.
    if (entries != nullptr && *size >= sizeof(DWORD) && !size_is(entries, sizeof(RASENTRYNAMEA)))
        return ERROR_INVALID_SIZE;
    rasapi32::Phonebook pb;
    if (const DWORD rc = pb.load(path_arg(phonebook)); rc != 0) return rc;
    const auto& list = pb.entries();
    const DWORD need = static_cast<DWORD>(list.size() * sizeof(RASENTRYNAMEA));
    *count = static_cast<DWORD>(list.size());
    // With no entries, nothing is written and success is returned even for a null buffer.
    // Otherwise, a missing or short buffer gets the needed size; for example, three entries need 3
    // * sizeof(RASENTRYNAMEA) bytes.
    if (need != 0 && (entries == nullptr || *size < need)) {
        *size = need;
        return ERROR_BUFFER_TOO_SMALL;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        entries[i].dwSize = sizeof(RASENTRYNAMEA);
        put(entries[i].szEntryName, sizeof entries[i].szEntryName, list[i].name);
    }
    *size = need;
    return 0;
}

RASAPI_EXPORT DWORD RasCreatePhonebookEntryA(HWND, const char* phonebook) {
    // Without a widget application the entry cannot be asked for, so the call is refused before
    // the phone book is touched.
    if (!rasapi32::dialog_available()) return ERROR_INVALID_PARAMETER;
    rasapi32::Phonebook pb;
    // load_or_create lets the first entry start a phone book that does not exist yet; the file
    // appears only on save.
    if (const DWORD rc = pb.load_or_create(path_arg(phonebook)); rc != 0) return rc;
    rasapi32::EntryFields fields;
    fields.device_type = "modem";
    // A cancelled dialog counts as success, with nothing saved.
    if (!rasapi32::run_entry_dialog(fields, true, names_of(pb))) return 0;
    store(pb.add(fields.name), fields);
    return pb.save();
}

RASAPI_EXPORT DWORD RasEditPhonebookEntryA(HWND, const char* phonebook, const char* entry) {
    if (entry == nullptr) return ERROR_INVALID_PARAMETER;
    if (!rasapi32::dialog_available()) return ERROR_INVALID_PARAMETER;
    rasapi32::Phonebook pb;
    if (const DWORD rc = pb.load(path_arg(phonebook)); rc != 0) return rc;
    // The caller's name is read up to RAS_MaxEntryName bytes and matched without regard to case.
    const std::string name = field(entry, RAS_MaxEntryName);
    rasapi32::PhonebookEntry* e = pb.find(name);
    if (e == nullptr) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    rasapi32::EntryFields fields;
    fields.name = e->name;
    fields.phone_number = e->value("PhoneNumber");
    fields.dial_command = e->value("DialCommand");
    fields.hang_up_command = e->value("HangUpCommand");
    fields.device_type = e->value("DeviceType");
    fields.device_name = e->value("DeviceName");
    fields.interface_name = e->value("Interface");
    fields.user_name = e->value("User");
    fields.password = e->value("Password");
    // The entry's own name is in the taken list, but the dialog lets the entry keep it. e stays
    // valid because pb is not changed while the modal dialog runs.
    if (!rasapi32::run_entry_dialog(fields, false, names_of(pb))) return 0;
    // Assigning the name renames the section header when the book is saved.
    e->name = fields.name;
    store(*e, fields);
    return pb.save();
}

RASAPI_EXPORT DWORD RasDialA(void*, const char* phonebook, RASDIALPARAMSA* params, DWORD notifier_type,
                             void* notifier, HRASCONN* connection) {
    if (params == nullptr || connection == nullptr) return ERROR_INVALID_PARAMETER;
    *connection = 0;
    if (params->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
    // Two modes are accepted: a window notifier with a non-null window, or no type and no pointer
    // for a synchronous dial. Any other type, or a type and pointer that do not match, is refused.
    const bool to_window = notifier_type == RAS_NOTIFIER_WINDOW && notifier != nullptr;
    const bool synchronous = notifier_type == 0 && notifier == nullptr;
    if (!to_window && !synchronous) return ERROR_INVALID_PARAMETER;

    rasapi32::Phonebook pb;
    if (const DWORD rc = pb.load(path_arg(phonebook)); rc != 0) return rc;
    const std::string name = field(params->szEntryName, RAS_MaxEntryName);
    const rasapi32::PhonebookEntry* e = pb.find(name);
    if (e == nullptr) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;

    rasapi32::DialRequest r;
    r.entry_name = e->name;
    r.phonebook = rasapi32::Phonebook::resolve(path_arg(phonebook)).string();
    r.dial_command = e->value("DialCommand");
    r.hang_up_command = e->value("HangUpCommand");
    // A non-empty number from the caller overrides the entry's number; an empty one falls back to
    // the stored PhoneNumber. The user name and password come only from the caller's parameters.
    r.phone_number = field(params->szPhoneNumber, RAS_MaxPhoneNumber);
    if (r.phone_number.empty()) r.phone_number = e->value("PhoneNumber");
    r.user_name = field(params->szUserName, UNLEN);
    r.password = field(params->szPassword, PWLEN);
    r.device_type = e->value("DeviceType");
    r.device_name = e->value("DeviceName");
    r.interface_name = e->value("Interface");
    if (r.dial_command.empty()) return ERROR_CANNOT_START_COMMAND;
    if (to_window) {
        r.notifier = *static_cast<RasWindow*>(notifier);
        // The registered message is used when one is available; a result of 0 falls back to the
        // fixed WM_RASDIALEVENT.
        r.message = RegisterWindowMessageA("RASDIALEVENT");
        if (r.message == 0) r.message = WM_RASDIALEVENT;
    }
    return rasapi32::dial(r, synchronous, *connection);
}

RASAPI_EXPORT DWORD RasEnumConnectionsA(RASCONNA* connections, DWORD* size, DWORD* count) {
    if (size == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
    if (connections != nullptr && *size >= sizeof(DWORD) && !size_is(connections, sizeof(RASCONNA)))
        return ERROR_INVALID_SIZE;
    const auto list = rasapi32::active_connections();
    const DWORD need = static_cast<DWORD>(list.size() * sizeof(RASCONNA));
    *count = static_cast<DWORD>(list.size());
    // No connections means success with *size set to 0, whatever buffer was given.
    if (list.empty()) {
        *size = 0;
        return 0;
    }
    if (connections == nullptr || *size < need) {
        *size = need;
        return ERROR_BUFFER_TOO_SMALL;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        RASCONNA& c = connections[i];
        c.dwSize = sizeof(RASCONNA);
        c.hrasconn = list[i].handle;
        put(c.szEntryName, sizeof c.szEntryName, list[i].entry_name);
        put(c.szDeviceType, sizeof c.szDeviceType, list[i].device_type);
        put(c.szDeviceName, sizeof c.szDeviceName, list[i].device_name);
    }
    *size = need;
    return 0;
}

RASAPI_EXPORT DWORD RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status) {
    if (status == nullptr) return ERROR_INVALID_PARAMETER;
    if (status->dwSize != sizeof(RASCONNSTATUSA)) return ERROR_INVALID_SIZE;
    return rasapi32::connection_status(connection, *status);
}

RASAPI_EXPORT DWORD RasGetErrorStringA(UINT code, char* text, DWORD size) {
    if (text == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
    const std::string t = rasapi32::error_text(code);
    // A code without a text is reported as a bad parameter rather than returned as an empty
    // string.
    if (t.empty()) return ERROR_INVALID_PARAMETER;
    // The buffer must hold the text and its NUL, so put never cuts the text here.
    if (size < t.size() + 1) return ERROR_BUFFER_TOO_SMALL;
    put(text, size, t);
    return 0;
}

RASAPI_EXPORT DWORD RasHangUpA(HRASCONN connection) { return rasapi32::hang_up(connection); }

RASAPI_EXPORT DWORD RasGetProjectionInfoA(HRASCONN connection, DWORD projection, void* info, DWORD* size) {
    return rasapi32::projection_info(connection, projection, info, size);
}

RASAPI_EXPORT DWORD RasSetEntryDialParamsA(const char* phonebook, RASDIALPARAMSA* params, BOOL remove_password) {
    if (params == nullptr) return ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
    rasapi32::Phonebook pb;
    if (const DWORD rc = pb.load(path_arg(phonebook)); rc != 0) return rc;
    rasapi32::PhonebookEntry* e = pb.find(field(params->szEntryName, RAS_MaxEntryName));
    if (e == nullptr) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // The user name is always overwritten, with an empty string when the caller gives none.
    e->set("User", field(params->szUserName, UNLEN));
    // With remove_password, an empty Password is stored. The local copy is wiped once it has been
    // written into the entry.
    std::string password = remove_password ? std::string() : field(params->szPassword, PWLEN);
    e->set("Password", password);
    platform::secure_wipe(password);
    return pb.save();
}

RASAPI_EXPORT DWORD RasGetEntryDialParamsA(const char* phonebook, RASDIALPARAMSA* params, BOOL* has_password) {
    if (params == nullptr) return ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
    rasapi32::Phonebook pb;
    if (const DWORD rc = pb.load(path_arg(phonebook)); rc != 0) return rc;
    const rasapi32::PhonebookEntry* e = pb.find(field(params->szEntryName, RAS_MaxEntryName));
    if (e == nullptr) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // Only szEntryName is read from the caller. The phone number, user and password are filled
    // from the entry, and the callback number and domain are always cleared.
    std::string password = e->value("Password");
    put(params->szPhoneNumber, sizeof params->szPhoneNumber, e->value("PhoneNumber"));
    params->szCallbackNumber[0] = '\0';
    put(params->szUserName, sizeof params->szUserName, e->value("User"));
    put(params->szPassword, sizeof params->szPassword, password);
    params->szDomain[0] = '\0';
    // has_password is optional and reports whether a password is stored, even when put had to
    // shorten the copy.
    if (has_password != nullptr) *has_password = password.empty() ? 0 : 1;
    platform::secure_wipe(password);
    return 0;
}

RASAPI_EXPORT void RasSetCommandOutputA(CommandOutputSink sink, void* context) {
    rasapi32::set_output_sink(sink, context);
}
