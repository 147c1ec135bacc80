/*
 * Loads a phone book of [name] sections into a preamble plus raw lines for each entry, lets
 * entries be read and edited by key, and writes the book back. load resolves the caller's Windows
 * path to a host path and refuses a file that another user could change. It keeps each line as
 * read, minus a trailing CR. save writes every line back with CRLF into a private temporary file
 * and renames that file over the original at file_, the path of the last load.
 */
#include "dialup/rasapi32/phonebook.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "dialup/rasapi.h"
#include "dialup/rasapi32/errors.h"
#include "dialup/rasapi32/host_path.h"
#include "platform/text.h"

namespace rasapi32 {
namespace fs = std::filesystem;

namespace {

// The key of a "key=value" line, trimmed; empty for other lines.
std::string_view line_key(std::string_view line) {
    // The line is split at the first '=', so "A=b=c" has key A; a line that starts with '=' gives
    // an empty key, which no lookup matches.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return platform::trim(line.substr(0, eq));
}

// Wraps the path in single quotes for a shell command and writes each quote inside it as '\''; for
// example, a'b becomes 'a'\''b'.
std::string quoted(const fs::path& file) {
    std::string q = "'";
    for (char c : file.string()) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string user_name(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
    return std::to_string(uid);
}

// A phone book names the commands that run as its reader: one that another user can change (write
// permission for the group or others, or another owner than the reader or root) is refused, with
// the text of the refusal naming the file and the fix.
std::uint32_t check_safe(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;  // the reading reports it
    const uid_t me = ::geteuid();
    std::string problem, fix;
    // Both problems can apply at once; their texts are joined with " y ", so one message covers
    // every failed check.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "otros usuarios pueden modificarla";
        fix = "chmod go-w " + quoted(file);
    }
    if (st.st_uid != me && st.st_uid != 0) {
        problem += std::string(problem.empty() ? "" : " y ") + "pertenece a otro usuario (" + user_name(st.st_uid) + ")";
        fix += std::string(fix.empty() ? "" : " y ") + "chown " + user_name(me) + " " + quoted(file);
    }
    if (problem.empty()) return 0;
    record_unsafe_phonebook(platform::utf8_to_cp1252("La libreta de direcciones " + file.string() + " no se usa: " +
                                                     problem + ". Corríjalo con: " + fix));
    return rasapi::ERROR_PHONEBOOK_NOT_SAFE;
}

}  // namespace

std::string PhonebookEntry::value(std::string_view key) const {
    for (const auto& line : lines)
        if (const auto k = line_key(line); !k.empty() && platform::equal_nocase_1252(k, key))
            return std::string(platform::trim(std::string_view(line).substr(line.find('=') + 1)));
    return {};
}

void PhonebookEntry::set(std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    for (auto& l : lines)
        if (const auto k = line_key(l); !k.empty() && platform::equal_nocase_1252(k, key)) {
            // Only the first matching line is replaced, and the new line has no spaces around '='.
            l = std::move(line);
            return;
        }
    // New keys go before the blank lines that end the section.
    auto pos = lines.end();
    while (pos != lines.begin() && platform::trim(*(pos - 1)).empty()) --pos;
    lines.insert(pos, std::move(line));
}

fs::path Phonebook::resolve(std::string_view windows_path) {
    if (windows_path.empty()) return host_path(std::string(kSystemDirectory) + "\\Ras\\rasphone.pbk");
    return host_path(windows_path);
}

std::uint32_t Phonebook::load(std::string_view windows_path) {
    // file_ is set and the old content cleared before any check, so a failed load leaves an empty
    // book bound to the resolved path.
    file_ = resolve(windows_path);
    preamble_.clear();
    entries_.clear();
    std::error_code ec;
    if (file_.empty() || !fs::is_regular_file(file_, ec)) return rasapi::ERROR_CANNOT_OPEN_PHONEBOOK;
    if (const std::uint32_t rc = check_safe(file_); rc != 0) return rc;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return rasapi::ERROR_CANNOT_OPEN_PHONEBOOK;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto t = platform::trim(line);
        // A trimmed line in brackets opens a section named by what lies between them; lines before
        // the first section form the preamble, and every line is kept untrimmed.
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            entries_.push_back({std::string(t.substr(1, t.size() - 2)), {}});
        } else if (entries_.empty()) {
            preamble_.push_back(line);
        } else {
            entries_.back().lines.push_back(line);
        }
    }
    if (in.bad()) return rasapi::ERROR_CANNOT_OPEN_PHONEBOOK;
    return 0;
}

std::uint32_t Phonebook::load_or_create(std::string_view windows_path) {
    const std::uint32_t rc = load(windows_path);
    std::error_code ec;
    // Only a file that does not exist turns the failure into success; a refused or unreadable file
    // is passed on. The book is then empty with file_ set, so save creates the file.
    if (rc != 0 && !file_.empty() && !fs::exists(file_, ec)) return 0;
    return rc;
}

std::uint32_t Phonebook::save() const {
    if (file_.empty()) return rasapi::ERROR_CANNOT_WRITE_PHONEBOOK;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    std::ostringstream out;
    for (const auto& l : preamble_) out << l << "\r\n";
    for (const auto& e : entries_) {
        out << '[' << e.name << "]\r\n";
        for (const auto& l : e.lines) out << l << "\r\n";
    }
    // Write beside the file and rename, so a failed write never leaves half a phone book. The phone
    // book holds passwords: the new file is made readable by its owner only from the start.
    const fs::path tmp = file_.string() + ".tmp";
    fs::remove(tmp, ec);
    {
        // O_EXCL and O_NOFOLLOW make open fail rather than reuse or follow a file that appeared
        // after the remove.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) return rasapi::ERROR_CANNOT_WRITE_PHONEBOOK;
        const std::string data = out.str();
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // fchmod sets exactly owner read and write whatever the umask did to the open mode, and
        // fsync puts the data on disk before the rename.
        const bool ok = done == data.size() && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            fs::remove(tmp, ec);
            return rasapi::ERROR_CANNOT_WRITE_PHONEBOOK;
        }
    }
    // rename replaces the old file in one step, so readers see either the old book or the new one,
    // and the saved book has mode 0600.
    fs::rename(tmp, file_, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return rasapi::ERROR_CANNOT_WRITE_PHONEBOOK;
    }
    return 0;
}

const PhonebookEntry* Phonebook::find(std::string_view name) const {
    for (const auto& e : entries_)
        if (platform::equal_nocase_1252(e.name, name)) return &e;
    return nullptr;
}

PhonebookEntry* Phonebook::find(std::string_view name) {
    for (auto& e : entries_)
        if (platform::equal_nocase_1252(e.name, name)) return &e;
    return nullptr;
}

PhonebookEntry& Phonebook::add(std::string_view name) {
    entries_.push_back({std::string(name), {}});
    return entries_.back();
}

}  // namespace rasapi32
