// The archiver against Info-ZIP zip and unzip, both run as whole processes the same way: the
// archiver through archiver_cli (the client's settings: flushed writes), Info-ZIP through its own
// programs. The runs of the two sides alternate, each task is run several times, and the medians
// and their ratio are printed as a table; where a task has a target, the largest ratio of our time
// to theirs that it accepts, the row says whether it was met. The corpus is built at run time
// from the machine's own files: text (headers, Python and Perl sources), programs and libraries,
// already-compressed files (.gz, .png, .jar), a set of 2,000 tiny files, and one folder of
// one-byte files. Every result is checked: extracted trees against the corpus, the archives made
// by the archiver with unzip -t, their sizes against zip's.
//
// Not a test: run it by hand, from the build folder:
//   tests/archiver/archiver_benchmark [--runs N] [--flat N] [--work DIR] [--only a,b] [--keep]
// Tasks: extract, extract-flushed, tiny, flat, create1, create6, update.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Timing {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
    bool timed_out = false;
};

std::string g_cli;
double g_timeout = 600;

// Runs argv in cwd as its own process; standard output goes to /dev/null.
Timing run(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Timing t;
    int status = 0;
    struct rusage ru {};
    for (;;) {
        pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) break;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (waited > g_timeout && !t.timed_out) {
            ::kill(pid, SIGKILL);
            t.timed_out = true;
        }
        ::usleep(waited < 1 ? 200 : 2000);
    }
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    t.ok = !t.timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

bool sh(const std::string& command, const fs::path& cwd = ".") {
    return run({"/bin/sh", "-c", command}, cwd).ok;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- the corpus

std::uint64_t mix(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string plain_name(const std::string& name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return out.substr(0, 60);
}

// Copies files picked from the roots (by extension, within a size range) into folder until
// budget bytes are there; the pick is a fixed shuffle of the machine's files.
std::uint64_t gather(const fs::path& folder, const std::vector<std::string>& roots, const std::set<std::string>& exts,
                     std::uint64_t min_size, std::uint64_t max_size, std::uint64_t budget) {
    std::vector<std::pair<std::uint64_t, fs::path>> found;
    for (const auto& root : roots) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
            const auto size = it->file_size(ec);
            if (ec || size < min_size || size > max_size) continue;
            const std::string name = it->path().filename().string();
            bool match = exts.count(it->path().extension().string()) != 0;
            if (exts.count("*.so") && name.find(".so") != std::string::npos) match = true;
            if (exts.count("*exec") && ::access(it->path().c_str(), X_OK) == 0) match = true;
            if (match) found.emplace_back(mix(it->path().string()), it->path());
        }
    }
    std::sort(found.begin(), found.end());
    fs::create_directories(folder);
    std::uint64_t total = 0;
    int n = 0;
    for (const auto& [key, path] : found) {
        if (total >= budget) break;
        std::error_code ec;
        const fs::path to = folder / (std::to_string(n) + "_" + plain_name(path.filename().string()));
        if (!fs::copy_file(path, to, ec)) continue;
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
        total += fs::file_size(to, ec);
        ++n;
    }
    return total;
}

void tiny_files(const fs::path& folder, int folders, int per_folder) {
    for (int d = 0; d < folders; ++d) {
        const fs::path sub = folder / ("dir" + std::to_string(d));
        fs::create_directories(sub);
        for (int i = 0; i < per_folder; ++i) {
            std::ofstream out(sub / ("item" + std::to_string(i) + ".txt"), std::ios::binary);
            const int len = 10 + (d * 37 + i * 11) % 300;
            for (int k = 0; k < len; ++k) out.put(static_cast<char>('a' + (d + i + k) % 26));
        }
    }
}

void one_byte_files(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream out(folder / ("e" + std::to_string(i)), std::ios::binary);
        out.put(static_cast<char>('0' + i % 10));
    }
}

std::uint64_t file_count(const fs::path& folder) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
}

// ---- tasks

struct Row {
    std::string task;
    double ours = 0, theirs = 0;
    double ours_cpu = 0, theirs_cpu = 0;
    double target = 0;
    int runs = 0;
    bool checked = true;
    std::string note;
};

// One side of a task: what to do before each run (not timed), the command, and the check after
// the last run.
struct Side {
    std::function<void()> prepare;
    std::vector<std::string> argv;
    fs::path cwd;
};

Row compare(const std::string& name, double target, int runs, const Side& ours, const Side& theirs) {
    std::vector<double> a, b, ac, bc;
    bool ok = true;
    bool timed_out = false;
    for (int r = 0; r < runs && !timed_out; ++r) {
        // Alternate which side goes first, so that neither always finds the other's warm caches.
        for (int k = 0; k < 2; ++k) {
            const bool ours_now = (r % 2 == 0) == (k == 0);
            const Side& s = ours_now ? ours : theirs;
            if (s.prepare) s.prepare();
            Timing t = run(s.argv, s.cwd);
            if (!t.ok) {
                ok = false;
                std::fprintf(stderr, "%s: %s side failed%s\n", name.c_str(), ours_now ? "our" : "their",
                             t.timed_out ? " (timed out)" : "");
            }
            timed_out = timed_out || t.timed_out;
            (ours_now ? a : b).push_back(t.wall);
            (ours_now ? ac : bc).push_back(t.cpu);
        }
    }
    Row row;
    row.task = name;
    row.ours = median(a);
    row.theirs = median(b);
    row.ours_cpu = median(ac);
    row.theirs_cpu = median(bc);
    row.target = target;
    row.runs = static_cast<int>(a.size());
    row.checked = ok;
    if (timed_out) row.note = "timed out after " + std::to_string(static_cast<int>(g_timeout)) + " s";
    std::fprintf(stderr, "  %-34s ours %8.3f s  theirs %8.3f s  ratio %6.2f  (load %s)\n", name.c_str(), row.ours,
                 row.theirs, row.theirs > 0 ? row.ours / row.theirs : 0.0, loadavg().c_str());
    return row;
}

void clear_folder(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p, ec);
}

bool same_tree(const fs::path& a, const fs::path& b) { return sh("diff -r -q '" + a.string() + "' '" + b.string() + "'"); }

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int flat = 70000;
    fs::path work;
    bool keep = false;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--runs") runs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--flat") flat = std::max(1, std::atoi(next().c_str()));
        else if (a == "--work") work = next();
        else if (a == "--keep") keep = true;
        else if (a == "--timeout") g_timeout = std::atof(next().c_str());
        else if (a == "--only") {
            std::string list = next();
            for (std::size_t p = 0; p <= list.size();) {
                auto q = list.find(',', p);
                if (q == std::string::npos) q = list.size();
                if (q > p) only.insert(list.substr(p, q - p));
                p = q + 1;
            }
        } else {
            std::fputs("usage: archiver_benchmark [--runs N] [--flat N] [--work DIR] [--only tasks] [--keep] [--timeout S]\n", stderr);
            return 2;
        }
    }
    auto wanted = [&](const char* t) { return only.empty() || only.count(t) != 0; };
    g_cli = (fs::canonical("/proc/self/exe").parent_path() / "archiver_cli").string();
    if (!fs::exists(g_cli)) {
        std::fprintf(stderr, "archiver_cli not found next to the benchmark (%s)\n", g_cli.c_str());
        return 2;
    }
    const bool own_work = work.empty();
    if (own_work) {
        std::string tmpl = (fs::temp_directory_path() / "qz-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return 2;
        work = tmpl;
    }
    work = fs::absolute(work);
    const std::string load_start = loadavg();
    std::fprintf(stderr, "work folder %s, load at start %s\n", work.c_str(), load_start.c_str());

    // Corpus: about 100 MB, kept between runs of the benchmark when --work is given (the markers
    // lie beside the folders, so that nothing but the corpus goes into the archives).
    const fs::path corpus = work / "corpus";
    if (!fs::exists(work / "corpus.done")) {
        clear_folder(corpus);
        const std::uint64_t mb = 1000000;
        gather(corpus / "text", {"/usr/include", "/usr/lib/python3", "/usr/lib/python3.11", "/usr/share/perl"},
               {".h", ".py", ".pm", ".txt", ".hpp", ".c"}, 30000, 2 * mb, 40 * mb);
        gather(corpus / "bin", {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/libexec"}, {"*.so", "*exec"}, 60000,
               3 * mb, 30 * mb);
        gather(corpus / "packed", {"/usr/share"}, {".gz", ".png", ".jar", ".xz", ".bz2", ".zip"}, 20000, 3 * mb, 30 * mb);
        std::ofstream(work / "corpus.done") << "done\n";
    }
    const fs::path tiny = work / "tiny";
    if (!fs::exists(work / "tiny.done")) {
        clear_folder(tiny);
        tiny_files(tiny, 20, 100);
        std::ofstream(work / "tiny.done") << "done\n";
    }
    const fs::path flatdir = work / ("flat" + std::to_string(flat));
    std::error_code ec;

    std::uint64_t corpus_bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(corpus))
        if (e.is_regular_file()) corpus_bytes += e.file_size();
    std::fprintf(stderr, "corpus: %llu files, %.1f MB (text, binaries, compressed); tiny set: %llu files\n",
                 static_cast<unsigned long long>(file_count(corpus)), corpus_bytes / 1e6,
                 static_cast<unsigned long long>(file_count(tiny)));

    const std::string cli = g_cli;
    std::vector<Row> rows;
    std::vector<std::string> notes;
    bool all_checked = true;

    // Archives that both sides extract, made by zip at its default level.
    auto zip_of = [&](const fs::path& folder, const fs::path& archive) {
        if (!fs::exists(archive)) sh("zip -q -r -6 '" + archive.string() + "' .", folder);
        return archive;
    };

    auto extract_task = [&](const std::string& task, const fs::path& folder, const fs::path& archive, double target,
                            int n, bool flushed) {
        const fs::path out_a = work / "out-ours", out_b = work / "out-theirs";
        std::vector<std::string> ours{cli, "extract", archive.string(), out_a.string()};
        if (!flushed) ours.insert(ours.begin() + 2, "--no-flush");
        Row row = compare(task, target, n, {[&] { clear_folder(out_a); }, ours, work},
                          {[&] { clear_folder(out_b); }, {"unzip", "-o", "-q", archive.string(), "-d", out_b.string()}, work});
        if (row.note.empty()) {
            const bool same = same_tree(folder, out_a) && same_tree(folder, out_b);
            row.checked = row.checked && same;
            if (!same) row.note = "extracted trees DIFFER";
        }
        clear_folder(out_a);
        clear_folder(out_b);
        all_checked = all_checked && row.checked;
        rows.push_back(row);
    };

    if (wanted("extract")) extract_task("extract 100 MB (unzip -o -q)", corpus, zip_of(corpus, work / "corpus.zip"), 0.9, runs, false);
    if (wanted("extract-flushed"))
        extract_task("extract 100 MB, flushing each file", corpus, zip_of(corpus, work / "corpus.zip"), 0, runs, true);
    if (wanted("tiny")) extract_task("extract 2,000 tiny files", tiny, zip_of(tiny, work / "tiny.zip"), 1.2, runs, false);
    if (wanted("flat")) {
        if (!fs::exists(work / (flatdir.filename().string() + ".done"))) {
            clear_folder(flatdir);
            one_byte_files(flatdir, flat);
            std::ofstream(work / (flatdir.filename().string() + ".done")) << "done\n";
        }
        extract_task("extract " + std::to_string(flat) + " one-byte entries, one folder", flatdir,
                     zip_of(flatdir, work / (flatdir.filename().string() + ".zip")), 1.2, std::min(runs, 3), false);
    }

    auto create_task = [&](const std::string& task, int level, double target, double size_limit) {
        const fs::path a = work / "ours.zip", b = work / "theirs.zip";
        const std::string lv = "-" + std::to_string(level);
        Row row = compare(task, target, runs, {[&] { fs::remove(a); }, {cli, "create", lv, a.string(), corpus.string(), "*.*"}, work},
                          {[&] { fs::remove(b); }, {"zip", "-q", "-r", lv, b.string(), "."}, corpus});
        const bool tested = sh("unzip -tq '" + a.string() + "'");
        const fs::path out = work / "out-ours";
        clear_folder(out);
        const bool same = sh("unzip -q '" + a.string() + "' -d '" + out.string() + "'") && same_tree(corpus, out);
        clear_folder(out);
        const double size_ratio = static_cast<double>(fs::file_size(a)) / static_cast<double>(fs::file_size(b));
        char buf[160];
        std::snprintf(buf, sizeof buf, "size %.2f MB vs %.2f MB = %.3f (limit %.2f)", fs::file_size(a) / 1e6,
                      fs::file_size(b) / 1e6, size_ratio, size_limit);
        row.note = buf;
        if (!tested || !same) row.note += tested ? ", unzip output DIFFERS" : ", unzip -t FAILED";
        row.checked = row.checked && tested && same && size_ratio <= size_limit;
        all_checked = all_checked && row.checked;
        rows.push_back(row);
    };
    if (wanted("create1")) create_task("create at the fastest level (zip -1 -r -q)", 1, 0.8, 1.03);
    if (wanted("create6")) create_task("create at the default level (zip -6 -r -q)", 6, 0.9, 1.02);

    if (wanted("update")) {
        // About 200 MB of archive: the corpus four times, then a small file added last.
        const fs::path big = work / "big";
        if (!fs::exists(work / "big.done")) {
            clear_folder(big);
            for (const char* copy : {"a", "b", "c", "d"}) fs::copy(corpus, big / copy, fs::copy_options::recursive);
            std::ofstream(work / "big.done") << "done\n";
        }
        const fs::path a = work / "big-ours.zip", b = work / "big-theirs.zip";
        fs::remove(big / "zz_state.tcp");
        fs::remove(a);
        fs::remove(b);
        bool made = run({cli, "create", "-1", a.string(), big.string(), "*.*"}, work).ok;
        made = made && sh("zip -q -r -1 '" + b.string() + "' .", big);
        std::ofstream(big / "zz_state.tcp") << "state 0\r\n";
        made = made && run({cli, "add", a.string(), big.string(), "zz_state.tcp"}, work).ok;
        made = made && sh("zip -q -1 '" + b.string() + "' zz_state.tcp", big);
        int version = 0, ours_version = 0;
        // Our side flushes its writes to the disk, zip's does not: each run starts once the disk has
        // written what is pending (zip's 200 MB of the run before, the archives just made), so that
        // our flushes do not wait for zip's data, nor zip for ours.
        auto touch = [&] {
            std::ofstream(big / "zz_state.tcp") << "state " << ++version << ", the office's counters\r\n";
            ::sync();
        };
        Row row = compare("update one small item at the end of a " + std::to_string(fs::file_size(b) / 1000000) + " MB archive",
                          0.1, runs, {[&] { touch(); ours_version = version; }, {cli, "update", a.string(), big.string(), "zz_state.tcp"}, big},
                          {touch, {"zip", "-q", "-1", b.string(), "zz_state.tcp"}, big});
        const bool tested = made && sh("unzip -tq '" + a.string() + "'") &&
                            sh("unzip -Z1 '" + a.string() + "' | tail -n 1 | grep -qx zz_state.tcp") &&
                            sh("unzip -p '" + a.string() + "' zz_state.tcp | grep -q 'state " + std::to_string(ours_version) + ",'");
        row.checked = row.checked && tested;
        if (!tested) row.note = "unzip -t, the item's place or its updated content FAILED";
        all_checked = all_checked && row.checked;
        rows.push_back(row);
    }

    const std::string load_end = loadavg();
    std::printf("\n%d runs each, interleaved; medians of wall time (CPU time in brackets); load average %s at start, %s at end\n\n",
                runs, load_start.c_str(), load_end.c_str());
    std::printf("| task | ours (s) | theirs (s) | ours / theirs | target | checked |\n|---|---|---|---|---|---|\n");
    for (const auto& r : rows) {
        const double ratio = r.theirs > 0 ? r.ours / r.theirs : 0;
        char target[32] = "-";
        if (r.target > 0) std::snprintf(target, sizeof target, "%s %.2f", ratio <= r.target ? "met, <=" : "MISSED, <=", r.target);
        std::printf("| %s | %.3f (%.3f) | %.3f (%.3f) | %.2f | %s | %s%s%s |\n", r.task.c_str(), r.ours, r.ours_cpu, r.theirs,
                    r.theirs_cpu, ratio, target, r.checked ? "ok" : "FAILED", r.note.empty() ? "" : "; ", r.note.c_str());
    }
    if (own_work && !keep) fs::remove_all(work, ec);
    return all_checked ? 0 : 1;
}
