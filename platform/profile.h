// Profile strings (ini files) with the Windows semantics: sections and keys matched without regard
// to case, other lines kept, every write reaching the file at once, CR LF line ends.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// GetPrivateProfileStringA: the value, or `def` when the section or key is missing; at most
// size - 1 characters. Surrounding blanks and one pair of matching quotes are removed.
std::string get_private_profile_string(std::string_view section, std::string_view key, std::string_view def,
                                       std::size_t size, std::string_view windows_file);
// WritePrivateProfileStringA: false on failure (errno set).
bool write_private_profile_string(std::string_view section, std::string_view key, std::string_view value,
                                  std::string_view windows_file);

class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run-time library's ini file object over the profile strings.
class TIniFile {
public:
    explicit TIniFile(std::string file) : file_(std::move(file)) {}
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // Throws EIniFileException "Unable to write to %s" on failure.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    const std::string& FileName() const { return file_; }

private:
    std::string file_;
};

}  // namespace platform
