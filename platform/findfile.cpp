/*
 * Matches names against Windows masks and lists a folder's matching entries. A host name is first
 * turned into Windows-1252, with a mark on each character that only stands in for one Windows-1252
 * cannot spell, so that only a "*" can cover it. FindFirstIn reads the whole folder at once, keeps
 * the entries that fit the mask and the attribute filter, and sorts them by name without regard to
 * case. The sorted list hangs on the record as `pending`, and each take_next moves its front entry
 * into the record. FindClose drops whatever is left.
 */
#include "platform/findfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// `stand_ins` is empty or marks the characters of `n` that only stand in for what Windows-1252
// cannot spell: "*" covers them, nothing else does.
bool match_from(std::string_view m, std::string_view n, std::string_view stand_ins) {
    // A position past the end of `stand_ins` is an ordinary character, so an empty `stand_ins`
    // marks nothing.
    const auto stand_in = [&stand_ins](std::size_t i) { return i < stand_ins.size() && stand_ins[i] != 0; };
    // Keeps the marks lined up with `n` after its first i characters are dropped; min stops substr
    // from throwing past the end.
    const auto rest = [&stand_ins](std::size_t i) { return stand_ins.substr(std::min(i, stand_ins.size())); };
    while (!m.empty()) {
        char c = m.front();
        if (c == '*') {
            m.remove_prefix(1);
            if (m.empty()) return true;
            // Every split is tried, including i == n.size(), where "*" takes the whole rest.
            // Example: for "*t" against "at", i=0 fails on 'a', and i=1 matches "t".
            for (std::size_t i = 0; i <= n.size(); ++i)
                if (match_from(m, n.substr(i), rest(i))) return true;
            return false;
        }
        if (c == '?') {
            // "?" takes one character, or nothing at the end of the name or in front of a dot
            if (!n.empty() && !stand_in(0) && match_from(m.substr(1), n.substr(1), rest(1))) return true;
            // Example: "a?.txt" against "a.txt". Taking '.' leaves ".txt" against "txt", which
            // fails, so "?" takes nothing and ".txt" matches ".txt".
            if (n.empty() || n.front() == '.') return match_from(m.substr(1), n, stand_ins);
            return false;
        }
        // The name is used up but the mask is not; only these two tails may still match.
        if (n.empty()) {
            // a trailing "." in the mask matches a name without an extension
            return m == "." || m == ".*";
        }
        if (stand_in(0) ||
            upper_1252(static_cast<unsigned char>(c)) != upper_1252(static_cast<unsigned char>(n.front())))
            return false;
        m.remove_prefix(1);
        n.remove_prefix(1);
        stand_ins = rest(1);
    }
    return n.empty();
}

bool match_mask(std::string_view mask, std::string_view name, std::string_view stand_ins) {
    // "*.*" also matches names without a dot, as on Windows.
    if (mask == "*.*" || mask == "*") return true;
    if (mask == "*.") return name.find('.') == std::string_view::npos;
    return match_from(mask, name, stand_ins);
}

int take_next(TSearchRec& rec) {
    // 18 means no more files, and the record's fields keep the last match.
    if (!rec.pending || rec.pending->empty()) return 18;
    TSearchRec next = std::move(rec.pending->front());
    rec.pending->erase(rec.pending->begin());
    // `next` carries no list of its own, so the shared list is kept aside and put back after the
    // move.
    auto pending = rec.pending;
    rec = std::move(next);
    rec.pending = std::move(pending);
    return 0;
}

}  // namespace

bool match_windows_mask(std::string_view mask, std::string_view name) { return match_mask(mask, name, {}); }

bool match_host_name(std::string_view mask, std::string_view host_name) {
    std::string stand_ins;
    // Fills `stand_ins` with the marks that match_from reads.
    const std::string name = utf8_to_cp1252(host_name, stand_ins);
    return match_mask(mask, name, stand_ins);
}

int FindFirst(std::string_view windows_mask_path, std::uint32_t attr, TSearchRec& rec) {
    std::string dir = extract_file_path(windows_mask_path);
    std::string mask = extract_file_name(windows_mask_path);
    // A mask without a folder searches the current directory.
    return FindFirstIn(dir.empty() ? fs::current_path() : host_path(dir), mask, attr, rec);
}

int FindFirstIn(const fs::path& host_dir, std::string_view mask, std::uint32_t attr, TSearchRec& rec) {
    std::error_code ec;
    if (!fs::is_directory(host_dir, ec)) return 3;
    auto found = std::make_shared<std::vector<TSearchRec>>();
    for (fs::directory_iterator it(host_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string stand_ins;
        std::string name = utf8_to_cp1252(it->path().filename().string(), stand_ins);
        if (!match_mask(mask, name, stand_ins)) continue;
        struct stat st {};
        // stat follows symbolic links, so a dangling link or an entry gone since the listing is
        // left out.
        if (::stat(it->path().c_str(), &st) != 0) continue;
        auto attrs = file_attributes(it->path());
        if (!attrs) continue;
        std::uint32_t a = *attrs;
        // Normal files always match; special ones only when asked for.
        if ((a & (faDirectory | faHidden | faSysFile)) & ~attr) continue;
        TSearchRec r;
        r.Name = name;
        r.HostName = it->path().filename().string();
        // A folder reports size 0.
        r.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
        r.Attr = a;
        r.Time = st.st_mtime;
        found->push_back(std::move(r));
    }
    // The host's directory order is arbitrary: list as NTFS does, by name without regard to case.
    std::sort(found->begin(), found->end(), [](const TSearchRec& a, const TSearchRec& b) {
        std::string ua = upper_1252(a.Name), ub = upper_1252(b.Name);
        // Names equal apart from case are ordered by their bytes, which keeps the order total;
        // "A.TXT" comes before "a.txt".
        return ua != ub ? ua < ub : a.Name < b.Name;
    });
    // Clears the fields of any earlier search before the new list is attached.
    rec = TSearchRec{};
    rec.pending = std::move(found);
    // An empty list gives 18 rather than 3.
    return take_next(rec) == 0 ? 0 : 18;
}

int FindNext(TSearchRec& rec) { return take_next(rec); }

void FindClose(TSearchRec& rec) { rec.pending.reset(); }

}  // namespace platform
