// Phone-book entries of the dialer and the service's connection list.
#include <string.h>

#include <vector>

#include "dialup/ras_binding.h"
#include "dialup/ras_call.h"
#include "dialup/ras_dialer.h"

using namespace rasapi;

namespace {

using dialup::Text;

constexpr DWORD kFirstEntries = 24;      // records of the first entry listing
constexpr DWORD kFirstConnections = 49;  // records of the first connection listing
// Caps the second buffer: a size of this many records or more stops ListRecords after the first
// call.
constexpr DWORD kMaxRecords = 65536;     // a larger size from the service is not believed

// Calls `list` with a buffer of records, and once more with the size the service asks for when
// the first buffer is too small. Returns the result; `records` holds the buffer, `count` the number.
template <class Record, class List>
DWORD ListRecords(std::vector<Record>& records, DWORD first, DWORD& count, List list) {
    // Only the first record carries dwSize, which is how the service tells the record version.
    records.assign(first, Record{});
    records[0].dwSize = sizeof(Record);
    DWORD size = static_cast<DWORD>(records.size() * sizeof(Record));
    count = 0;
    DWORD rc = list(records.data(), &size, &count);
    // One retry only, and only when the service asks for more than the first buffer. A second
    // ERROR_BUFFER_TOO_SMALL is returned to the caller.
    if (rc == ERROR_BUFFER_TOO_SMALL && size > records.size() * sizeof(Record) &&
        size / sizeof(Record) < kMaxRecords) {
        // Rounds the asked size up to whole records. For example, 250 bytes with 100-byte records
        // gives 3 records.
        records.assign((size + sizeof(Record) - 1) / sizeof(Record), Record{});
        records[0].dwSize = sizeof(Record);
        size = static_cast<DWORD>(records.size() * sizeof(Record));
        count = 0;
        rc = list(records.data(), &size, &count);
    }
    // A count above the buffer's records is cut to the buffer, so the callers' loops stay inside
    // it.
    if (count > records.size()) count = static_cast<DWORD>(records.size());
    return rc;
}

}  // namespace

void TRasDialer::LoadEntries() {
    entries_.clear();
    // Without the library the list stays empty and entries_loaded_ stays false, so GetEntryCount
    // tries again at each call.
    if (!dialup::RasApiAvailable()) return;
    std::vector<RASENTRYNAMEA> records;
    DWORD count = 0;
    const DWORD rc = ListRecords(records, kFirstEntries, count, [&](RASENTRYNAMEA* buf, DWORD* size, DWORD* n) {
        // A null first argument asks the local service.
        return RAS(RasEnumEntriesA)(nullptr, phonebook_.c_str(), buf, size, n);
    });
    // A failure leaves the list empty and not loaded.
    if (rc != 0)
        throw ERasError("Unexpected error in [RasEnumEntries]: " + GetErrorString(rc) + " (" +
                        std::to_string(static_cast<std::int32_t>(rc)) + ")");
    for (DWORD i = 0; i < count; ++i) entries_.push_back(Text(records[i].szEntryName));
    entries_loaded_ = true;
}

int TRasDialer::GetEntryCount() {
    if (!entries_loaded_) LoadEntries();
    return static_cast<int>(entries_.size());
}

// Reads only what is loaded; unlike GetEntryCount, it never loads.
std::string TRasDialer::GetEntry(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return entries_[static_cast<std::size_t>(index)];
}

void TRasDialer::CreateEntry() {
    // The dialogs' parent is the notify window, or null until an asynchronous dial has made one.
    if (const DWORD rc = RAS(RasCreatePhonebookEntryA)(NotifyHandle(), phonebook_.c_str()); rc != 0)
        throw ERasError(GetErrorString(rc));
}

void TRasDialer::EditEntry(const std::string& entry_name) {
    if (const DWORD rc = RAS(RasEditPhonebookEntryA)(NotifyHandle(), phonebook_.c_str(), entry_name.c_str()); rc != 0)
        throw ERasError(GetErrorString(rc));
}

void TRasConnections::Refresh() {
    // Reads the list only once until Invalidate; without the library it stays as it was.
    if (loaded_ || !dialup::RasApiAvailable()) return;
    std::vector<RASCONNA> records;
    DWORD count = 0;
    const DWORD rc = ListRecords(records, kFirstConnections, count, [](RASCONNA* buf, DWORD* size, DWORD* n) {
        return RAS(RasEnumConnectionsA)(buf, size, n);
    });
    if (rc != 0)
        throw ERasError("Error in RasEnumConnections: " + owner_.GetErrorString(rc) + " (" +
                        std::to_string(static_cast<std::int32_t>(rc)) + ")");
    // The old list is replaced only after a successful read; a failed read keeps it and leaves the
    // list unloaded.
    items_.clear();
    for (DWORD i = 0; i < count; ++i)
        items_.push_back({records[i].hrasconn, Text(records[i].szEntryName), Text(records[i].szDeviceType),
                          Text(records[i].szDeviceName)});
    loaded_ = true;
}

int TRasConnections::GetCount() {
    Refresh();
    return static_cast<int>(items_.size());
}

const TRasConnection& TRasConnections::GetConnection(int index) {
    Refresh();
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<std::size_t>(index)];
}

int TRasConnections::IndexOfEntry(std::string_view name) {
    Refresh();
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].EntryName == name) return static_cast<int>(i);
    return -1;
}
