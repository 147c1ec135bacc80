#include "dialup/rasapi32/phonebook.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "dialup/rasapi.h"
#include "dialup/rasapi32/host_path.h"
#include "platform/text.h"

namespace rasapi32 {
namespace fs = std::filesystem;

namespace {

// The key of a "key=value" line, trimmed; empty for other lines.
std::string_view line_key(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return platform::trim(line.substr(0, eq));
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
    file_ = resolve(windows_path);
    preamble_.clear();
    entries_.clear();
    std::error_code ec;
    if (file_.empty() || !fs::is_regular_file(file_, ec)) return rasapi::ERROR_CANNOT_OPEN_PHONEBOOK;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return rasapi::ERROR_CANNOT_OPEN_PHONEBOOK;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto t = platform::trim(line);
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
    // Write beside the file and rename, so a failed write never leaves half a phone book.
    const fs::path tmp = file_.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return rasapi::ERROR_CANNOT_WRITE_PHONEBOOK;
        // The phone book holds passwords: readable by its owner only.
        ::chmod(tmp.c_str(), S_IRUSR | S_IWUSR);
        const std::string data = out.str();
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
        f.flush();
        if (!f) {
            fs::remove(tmp, ec);
            return rasapi::ERROR_CANNOT_WRITE_PHONEBOOK;
        }
    }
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
