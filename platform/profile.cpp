/*
 * Reads and writes keys of Windows-style INI files named by Windows paths. Both sides read the
 * whole file into lines, match names without regard to case and use only the first section of the
 * wanted name; a write rebuilds the whole text with CRLF line ends and stores it through
 * write_all. TIniFile binds both to one file, caps reads at 2047 bytes and throws when a write
 * fails.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/fileattr.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace platform {
namespace {

// A missing or unreadable file gives no lines and exists false. Lines split at '\n' with one
// trailing '\r' dropped, and a final newline adds no empty line: "a\r\nb\r\n" gives {"a", "b"}.
std::vector<std::string> read_lines(const std::filesystem::path& file, bool& exists) {
    std::ifstream in(file, std::ios::binary);
    exists = static_cast<bool>(in);
    std::vector<std::string> lines;
    if (!in) return lines;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// "[name]" (blanks allowed around) -> name; else false.
bool section_name(std::string_view line, std::string_view& name) {
    std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    // Text after the first ']' is ignored, so "[ main ] x" gives "main".
    auto close = t.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// Splits at the first '=', so the value may hold more '='; the key is trimmed, the value is left
// as written for the caller.
bool key_of(std::string_view line, std::string_view& key, std::string_view& value) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(line.substr(0, eq));
    value = line.substr(eq + 1);
    return true;
}

// Rewrites the file in place.
bool write_in_place(const std::filesystem::path& file, const std::string& data) {
    int fd = open_private_file(file, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    bool ok = write_whole(fd, data);
    // The write's errno is kept across close; a close that fails after a good write still counts
    // as failure.
    int e = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = e;
    return ok;
}

// Replaces the file with a complete new copy: a write that fails half-way (a full disk) leaves
// the old contents, so nothing written before is lost. A new file, a link, or a file in a folder
// where no new file may be made is written in place (a link only where open_private_file follows
// it).
bool write_all(const std::filesystem::path& file, const std::string& data) {
    struct stat st {};
    // lstat does not follow a link, so a link, a missing file or anything that is not a regular
    // file goes to write_in_place.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return write_in_place(file, data);
    // The copy lies in the same folder, so the rename below replaces the file in one step on the
    // same file system.
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return write_in_place(file, data);
        return false;
    }
    // The copy keeps the owner's permissions alone (mkstemp makes it 0600).
    bool ok = ::fchmod(fd, st.st_mode & 07700) == 0 && write_whole(fd, data);
    int e = errno;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) {
        if (st.st_mode & 077) note_narrowed(file, st.st_mode & 07777);
        return true;
    }
    if (ok) e = errno;
    ::unlink(temp.c_str());
    errno = e;
    return false;
}

}  // namespace

std::string get_private_profile_string(std::string_view section, std::string_view key, std::string_view def,
                                       std::size_t size, std::string_view windows_file) {
    bool exists = false;
    auto lines = read_lines(host_path(windows_file), exists);
    std::string result(def);
    bool in_section = false;
    bool found = false;
    for (const auto& line : lines) {
        std::string_view name;
        if (section_name(line, name)) {
            if (in_section) break;
            in_section = equal_nocase_1252(name, section);
            continue;
        }
        std::string_view k, v;
        if (in_section && key_of(line, k, v) && equal_nocase_1252(k, key)) {
            std::string_view t = trim(v);
            // One pair of matching quotes is removed after trimming: "  'abc'  " gives abc.
            if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
                t = t.substr(1, t.size() - 2);
            result = std::string(t);
            found = true;
            break;
        }
    }
    // A missing file, section or key yields the default trimmed; a found value uses no default.
    if (!found) result = std::string(trim(def));
    if (size == 0) return {};
    // Room is left for a terminating byte: size 5 and value "abcdefg" give "abcd".
    if (result.size() > size - 1) result.resize(size - 1);
    return result;
}

bool write_private_profile_string(std::string_view section, std::string_view key, std::string_view value,
                                  std::string_view windows_file) {
    auto file = host_path(windows_file);
    bool exists = false;
    auto lines = read_lines(file, exists);
    std::string entry = std::string(key) + "=" + std::string(value);
    // Find the section and, inside it, the key or the last non-empty line.
    std::ptrdiff_t sec = -1, last = -1, at = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (section_name(lines[i], name)) {
            if (sec >= 0) break;
            if (equal_nocase_1252(name, section)) {
                sec = static_cast<std::ptrdiff_t>(i);
                // last starts at the header, so a key added to an empty section goes right after
                // it.
                last = sec;
            }
            continue;
        }
        if (sec < 0) continue;
        std::string_view k, v;
        if (key_of(lines[i], k, v) && equal_nocase_1252(k, key)) {
            at = static_cast<std::ptrdiff_t>(i);
            break;
        }
        // Blank lines are not counted, so a new key goes after the section's last text and blank
        // lines before the next header stay there.
        if (!trim(lines[i]).empty()) last = static_cast<std::ptrdiff_t>(i);
    }
    if (at >= 0) {
        lines[static_cast<std::size_t>(at)] = entry;
    } else if (sec >= 0) {
        lines.insert(lines.begin() + last + 1, entry);
    } else {
        // A new section is appended after one blank separator line, unless the file already ends
        // in one.
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(entry);
    }
    std::string data;
    // Every line, the last too, ends in CRLF, whatever line ends the file had.
    for (const auto& l : lines) data += l + "\r\n";
    return write_all(file, data);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    return get_private_profile_string(section, key, def, 2048, file_);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (!write_private_profile_string(section, key, value, file_))
        throw EIniFileException("Unable to write to " + file_);
}

}  // namespace platform
