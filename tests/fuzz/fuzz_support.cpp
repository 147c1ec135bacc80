/*
 * Builds one temporary prefix per process on the first call to prefix(), points the program's
 * DirectorioTrabajo at its work folder, and deletes it at exit; working_folder and prefix_root
 * expose its paths. write_file and empty_folder prepare each input's files. snapshot records every
 * entry below a root as a descriptor string keyed by relative path, and expect_same compares two
 * snapshots and hands any difference to finding, which prints it and aborts so the fuzzer keeps
 * the input.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "client/shared/run_state.h"
#include "platform/paths.h"
#include "tests/support/test_prefix.h"

namespace fuzz {

namespace {
testing_support::TempPrefix& prefix() {
    // Leaked on purpose and removed by an exit handler: libFuzzer ends the process with exit().
    static testing_support::TempPrefix* p = [] {
        auto* made = new testing_support::TempPrefix();
        // p is a static local, so the capture-less lambda can reach it; deleting the prefix at
        // exit removes its folders.
        std::atexit([] { delete p; });
        // Set inside the initializer, so any code that calls working_folder() first already sees
        // the prefix in the program's global.
        UA::Estado.DirectorioTrabajo = platform::include_trailing_backslash(platform::windows_path(made->work()));
        return made;
    }();
    return *p;
}
}  // namespace

const fs::path& working_folder() {
    static const fs::path w = prefix().work();
    return w;
}

const fs::path& prefix_root() { return prefix().root(); }

void reset_run_state() {
    UA::ResetRunState();
    // Set after the reset, so whatever ResetRunState puts there, the working folder stays the
    // prefix's.
    UA::Estado.DirectorioTrabajo = platform::include_trailing_backslash(platform::windows_path(working_folder()));
}

void write_file(const fs::path& path, std::span<const std::uint8_t> data) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void write_file(const fs::path& path, std::string_view data) {
    // Truncates, so empty data leaves an empty file rather than the previous input.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Checked after close, so a failed open, write or flush is caught alike.
    if (!out) finding("cannot write " + path.string());
}

void empty_folder(const fs::path& folder) {
    std::error_code ec;
    // Errors are swallowed: a missing folder simply yields no entries.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        // Folders and files created without permissions must go too.
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
}

Snapshot snapshot(const fs::path& root, std::span<const fs::path> skipped) {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        bool skip = false;
        for (const auto& k : skipped) skip = skip || p == k;
        if (skip) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status(ec);
        std::string d = std::to_string(static_cast<int>(st.type())) + " " +
                        std::to_string(static_cast<unsigned>(st.permissions()));
        // Only regular files add size and write time; a 4-byte file with mode 0644 gives "<type>
        // 420 4 <ticks>".
        if (st.type() == fs::file_type::regular) {
            d += " " + std::to_string(fs::file_size(p, ec)) + " " +
                 std::to_string(fs::last_write_time(p, ec).time_since_epoch().count());
        }
        s[fs::relative(p, root, ec).string()] = d;
    }
    return s;
}

void expect_same(const Snapshot& before, const Snapshot& after, std::string_view what) {
    if (before == after) return;
    std::string diff;
    for (const auto& [k, v] : before) {
        auto it = after.find(k);
        if (it == after.end()) diff += "  removed " + k + "\n";
        else if (it->second != v) diff += "  changed " + k + "\n";
    }
    for (const auto& [k, v] : after)
        if (!before.count(k)) diff += "  created " + k + "\n";
    finding(std::string(what) + ":\n" + diff);
}

// Flushed before abort, which does not flush stdio buffers itself.
void finding(std::string_view message) {
    std::fprintf(stderr, "FINDING: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
