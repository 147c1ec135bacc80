#include "archiver/names.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "archiver/hostpath.h"
#include "platform/collate.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace archiver {
namespace {
// Collation ranks of code page 1254 for the Turkish locale.
constexpr unsigned char kTurkishOrder[256] = {
    0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
    0x01, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x48, 0x52, 0x54, 0x58, 0x5E, 0x64, 0x66, 0x6A, 0x70, 0x78, 0x7A, 0x7C, 0x7E, 0x81, 0x88,
    0x90, 0x92, 0x94, 0x96, 0x9B, 0xA0, 0xA7, 0xA9, 0xAB, 0xAE, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
    0xB6, 0x41, 0x51, 0x53, 0x57, 0x59, 0x63, 0x65, 0x69, 0x75, 0x77, 0x79, 0x7B, 0x7D, 0x7F, 0x83,
    0x8F, 0x91, 0x93, 0x95, 0x9A, 0x9C, 0xA6, 0xA8, 0xAA, 0xAC, 0xAF, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB,
    0xF8, 0xF9, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xFA, 0xFB, 0xFC,
    0xFD, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xFE, 0xFF, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x4A, 0x4C, 0x4B, 0x4D, 0x50, 0x49, 0x4E, 0x56, 0x62, 0x5F, 0x60, 0x61, 0x74, 0x71, 0x72, 0x73,
    0x68, 0x82, 0x8B, 0x89, 0x8A, 0x8C, 0x8E, 0xF4, 0xF5, 0xA3, 0xA1, 0xA2, 0xA5, 0x76, 0x99, 0x97,
    0x43, 0x45, 0x44, 0x46, 0x4F, 0x42, 0x47, 0x55, 0x5D, 0x5A, 0x5B, 0x5C, 0x6F, 0x6E, 0x6D, 0x6C,
    0x67, 0x80, 0x85, 0x84, 0x86, 0x87, 0x8D, 0xF6, 0xF7, 0x9E, 0x9F, 0x9D, 0xA4, 0x6B, 0x98, 0xAD};

unsigned char turkish_upper(unsigned char c) {
    if (c == 'i') return 0xDD;
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c == 0xFD) return 'I';
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7 && c != 0xF8) return static_cast<unsigned char>(c - 32);
    if (c == ' ') return 0;
    return c;
}

unsigned char turkish_lower(unsigned char c) {
    if (c == 'I') return 0xFD;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c == 0xDD) return 'i';
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7 && c != 0xD8) return static_cast<unsigned char>(c + 32);
    if (c == 0) return ' ';
    return c;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

unsigned char byte_at(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

int compare_ranks(std::string_view a, std::string_view b, std::size_t count, bool ignore_case) {
    const auto& t = collation();
    if (!t.usable) return platform::compare_locale(a, b, count, ignore_case);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char ca = byte_at(a, i), cb = byte_at(b, i);
        unsigned char ra = t.order[ca], rb = t.order[cb];
        if (ra != rb && !(ignore_case && t.upper[ra] == t.upper[rb])) return int(ra) - int(rb);
        if (ca == 0 || cb == 0) return 0;
    }
    return 0;
}

bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// Splits after the root ("C:\", "\\server\share\", "\") into components, resolving "." and "..".
std::string normalise(std::string_view root, std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !is_sep(rest[j])) ++j;
        auto part = rest.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out(root);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '\\';
        out.append(parts[k]);
    }
    if (!rest.empty() && is_sep(rest.back()) && !parts.empty()) out += '\\';
    return out;
}
}  // namespace

CollationTables CollationTables::build(std::uint32_t locale) {
    CollationTables t;
    t.locale = locale;
    bool turkish = locale == platform::kLocaleTurkish;
    for (int c = 0; c < 256; ++c)
        t.order[c] = turkish ? kTurkishOrder[c] : platform::collation_rank(static_cast<unsigned char>(c));
    std::array<bool, 256> seen{};
    for (int c = 0; c < 256; ++c) {
        t.inverse[t.order[c]] = static_cast<unsigned char>(c);
        seen[t.order[c]] = true;
    }
    t.usable = true;
    for (bool s : seen) t.usable = t.usable && s;
    if (t.usable) {
        for (int c = 0; c < 256; ++c) {
            auto b = static_cast<unsigned char>(c);
            t.upper[t.order[c]] = t.order[turkish ? turkish_upper(b) : platform::upper_1252(b)];
            t.lower[t.order[c]] = t.order[turkish ? turkish_lower(b) : platform::lower_1252(b)];
        }
    }
    return t;
}

const CollationTables& collation() {
    static std::mutex m;
    static std::map<std::uint32_t, CollationTables> cache;
    std::lock_guard lock(m);
    auto lcid = platform::user_default_lcid();
    auto it = cache.find(lcid);
    if (it == cache.end()) it = cache.emplace(lcid, CollationTables::build(lcid)).first;
    return it->second;
}

int CompareChars(std::string_view a, std::string_view b, std::size_t count) { return compare_ranks(a, b, count, false); }
int CompareCharsIgnoreCase(std::string_view a, std::string_view b, std::size_t count) {
    return compare_ranks(a, b, count, true);
}

bool MatchName(std::string_view name, std::string_view mask, bool ignore_case) {
    if (mask == "*.*") return true;
    std::size_t n = 0, m = 0;
    for (;;) {
        if (mask.substr(m) == "*") return true;
        bool name_end = n >= name.size(), mask_end = m >= mask.size();
        if (name_end) return mask_end;
        if (mask_end) return false;
        char mc = mask[m];
        if (mc == '*') {
            auto rest_mask = mask.substr(m + 1);
            for (std::size_t s = n; s < name.size(); ++s)
                if (MatchName(name.substr(s), rest_mask, ignore_case)) return true;
            return false;
        }
        if (mc != '?') {
            auto a = name.substr(n, 1), b = mask.substr(m, 1);
            int r = ignore_case ? CompareCharsIgnoreCase(a, b, 1) : CompareChars(a, b, 1);
            if (r != 0) return false;
        }
        ++n;
        ++m;
    }
}

std::string IncludeTrailingBackslash(std::string_view path) {
    std::string s(path);
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

std::string ToBackslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string ToSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
    std::string s(path);
    if (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

// The end of the folder part: after the last separator, or after a drive's colon. A colon elsewhere
// belongs to the name.
static std::size_t name_start(std::string_view path) {
    // A plain loop: find_last_of with two characters searches the pair once per character.
    for (std::size_t i = path.size(); i > 0; --i)
        if (path[i - 1] == '\\' || path[i - 1] == '/') return i;
    return has_drive(path) ? 2 : 0;
}

std::string ExtractFileName(std::string_view path) { return std::string(path.substr(name_start(path))); }

std::string ExtractFilePath(std::string_view path) { return std::string(path.substr(0, name_start(path))); }

std::string ExtractFileDrive(std::string_view path) {
    if (has_drive(path)) return std::string(path.substr(0, 2));
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
        std::size_t i = 2;
        int seps = 0;
        while (i < path.size()) {
            if (is_sep(path[i]) && ++seps == 2) break;
            ++i;
        }
        return std::string(path.substr(0, i));
    }
    return {};
}

std::string ExtractFileExt(std::string_view path) {
    auto name = ExtractFileName(path);
    auto p = name.rfind('.');
    return p == std::string::npos ? std::string() : name.substr(p);
}

std::string ExpandFileName(std::string_view path, std::string_view dir) {
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
        auto drive = ExtractFileDrive(path);
        return normalise(drive + "\\", path.substr(std::min(path.size(), drive.size() + 1)));
    }
    if (has_drive(path)) {
        std::string root = std::string(path.substr(0, 2)) + "\\";
        return normalise(root, path.substr(2));
    }
    std::string full_dir = IncludeTrailingBackslash(dir);
    if (!path.empty() && is_sep(path[0])) {
        auto drive = ExtractFileDrive(full_dir);
        return normalise(drive + "\\", path.substr(1));
    }
    auto drive = ExtractFileDrive(full_dir);
    std::string joined = full_dir.substr(std::min(full_dir.size(), drive.size() + 1)) + std::string(path);
    return normalise(drive + "\\", joined);
}

std::string ExtractRelativePath(std::string_view base_dir, std::string_view dest) {
    auto base_drive = ExtractFileDrive(base_dir), dest_drive = ExtractFileDrive(dest);
    if (!platform::equal_nocase_1252(base_drive, dest_drive)) return std::string(dest);
    auto split = [](std::string_view s) {
        std::vector<std::string_view> parts;
        std::size_t i = 0;
        while (i < s.size()) {
            std::size_t j = i;
            while (j < s.size() && !is_sep(s[j])) ++j;
            if (j > i) parts.push_back(s.substr(i, j - i));
            i = j + 1;
        }
        return parts;
    };
    const std::string base_path = ExtractFilePath(base_dir).substr(base_drive.size());
    const std::string d_path(dest.substr(dest_drive.size()));
    const std::string d_folder = ExtractFilePath(d_path);
    auto b = split(base_path);
    auto d_dir = split(d_folder);
    std::size_t k = 0;
    while (k < b.size() && k < d_dir.size() && platform::equal_nocase_1252(b[k], d_dir[k])) ++k;
    std::string out;
    for (std::size_t i = k; i < b.size(); ++i) out += "..\\";
    for (std::size_t i = k; i < d_dir.size(); ++i) {
        out.append(d_dir[i]);
        out += '\\';
    }
    return out + ExtractFileName(d_path);
}

std::string BaseDirOf(std::string_view base) {
    return IncludeTrailingBackslash(base.empty() ? std::string_view(current_directory()) : base);
}

std::string ExpandPathIn(std::string_view base, std::string_view path) {
    std::string cwd = current_directory();
    std::string dir = base.empty() ? IncludeTrailingBackslash(cwd) : IncludeTrailingBackslash(base);
    std::string full_dir = ExpandFileName(dir, cwd);
    if (!path.empty()) return ExpandFileName(path, full_dir);
    if (base.find(':') != std::string_view::npos) return std::string(base);
    if (base.empty() || DirectoryExists(dir)) {
        auto drive = ExtractFileDrive(full_dir);
        auto s = ExcludeTrailingBackslash(full_dir);
        return s.size() <= drive.size() ? drive + "\\" : s;
    }
    return std::string(base);
}

std::string MakeStoredName(std::string_view file_path, std::string_view base_dir, TZAStorePathMode mode) {
    std::string base = ExpandPathIn(base_dir, {});
    std::string full = ExpandPathIn(base, file_path);
    if (!full.empty() && is_sep(full.back())) full.pop_back();
    std::string s;
    // Only a full path starts with a drive: in a relative or bare name a colon is part of the name
    // (a legal character of a Linux file name).
    bool full_path = false;
    switch (mode) {
        case TZAStorePathMode::spNoPath:
            if (auto p = full.find_last_of("\\/"); p != std::string::npos)
                s = full.substr(p + 1);
            else
                s = full;
            break;
        case TZAStorePathMode::spRelativePath:
            s = ExtractRelativePath(IncludeTrailingBackslash(base), full);
            full_path = s == full;
            if (s.find("..\\") != std::string::npos || s.find("../") != std::string::npos) {
                s = full;
                full_path = true;
            }
            break;
        case TZAStorePathMode::spFullPath:
            s = full;
            full_path = true;
            break;
    }
    // A leading drive letter and colon is a drive; a leading "\\server\" names a network share.
    if (full_path && has_drive(s)) {
        s.erase(0, 2);
    } else if (full_path && s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
        std::size_t i = 2;
        while (i < s.size() && !is_sep(s[i])) ++i;
        s.erase(0, std::min(s.size(), i + 1));
    }
    if (!s.empty() && is_sep(s[0])) s.erase(0, 1);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool IsRemovableDrive(std::string_view path) {
    auto drive = ExtractFileDrive(path);
    if (drive == "A:" || drive == "B:") return true;
    return platform::drive_type(to_host(path)) == platform::DriveType::Removable;
}

bool FileExists(std::string_view path) {
    auto f = platform::host_file(path);
    return f.exists && S_ISREG(f.mode);
}

bool DirectoryExists(std::string_view path) {
    auto p = ExcludeTrailingBackslash(path);
    if (p.empty()) return platform::host_file(".").is_directory;
    return platform::host_file(p).is_directory;
}

bool ForceDirectories(std::string_view path) {
    auto p = to_host(ExcludeTrailingBackslash(path));
    if (p.empty()) return false;
    return platform::create_host_directories(p);
}

}  // namespace archiver
