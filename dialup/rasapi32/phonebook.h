// A phone book in the rasphone.pbk format: "[entry]" sections of "key=value" lines. Texts are
// Windows-1252 bytes; lines other than sections and keys are kept as they are.
//
// The keys this service reads of an entry:
//   DialCommand    the shell command that dials (run with /bin/sh -c)
//   HangUpCommand  optional; run after the dial command has ended at hang-up
//   PhoneNumber, User, Password, DeviceType, DeviceName
//   Interface      optional; the network interface the link brings up (connections.h)
// For example, an office that reaches the internet through NetworkManager:
//   [Oficina]
//   DialCommand=nmcli connection up id Oficina
//   HangUpCommand=nmcli connection down id Oficina
// or through pppd, told to leave the foreground once the link is up:
//   DialCommand=pppd call proveedor updetach
//   HangUpCommand=poff proveedor
//   Interface=ppp0
// (connections.h tells what a dial command may report on its output). A phone book that another
// user can write or owns (root excepted) is not read: ERROR_PHONEBOOK_NOT_SAFE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rasapi32 {

struct PhonebookEntry {
    std::string name;
    std::vector<std::string> lines;  // the lines below the section header

    std::string value(std::string_view key) const;  // empty when missing
    void set(std::string_view key, std::string_view value);
};

class Phonebook {
public:
    // The phone book of a caller's path; an empty path is the system phone book.
    static std::filesystem::path resolve(std::string_view windows_path);

    // 0, or ERROR_CANNOT_OPEN_PHONEBOOK when the file cannot be read.
    std::uint32_t load(std::string_view windows_path);
    // An empty phone book at that path when the file does not exist yet.
    std::uint32_t load_or_create(std::string_view windows_path);
    // 0, or ERROR_CANNOT_WRITE_PHONEBOOK; creates missing folders.
    std::uint32_t save() const;

    const std::vector<PhonebookEntry>& entries() const { return entries_; }
    const PhonebookEntry* find(std::string_view name) const;
    PhonebookEntry* find(std::string_view name);
    PhonebookEntry& add(std::string_view name);

private:
    std::filesystem::path file_;
    std::vector<std::string> preamble_;
    std::vector<PhonebookEntry> entries_;
};

}  // namespace rasapi32
