#include "platform/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// The process name of detached batch runners. They are copies of the program that started them,
// but do not keep its file in use: on Linux a running image needs no name on disk.
constexpr char kRunnerName[] = "batch runner";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// The next word of a command line, quotes removed; `rest` moves behind it.
std::optional<std::string> next_word(std::string_view& rest) {
    rest = skip_blanks(rest);
    if (rest.empty()) return std::nullopt;
    std::string word;
    bool quoted = false;
    while (!rest.empty()) {
        char c = rest.front();
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && is_blank(c)) {
            break;
        } else {
            word += c;
        }
        rest.remove_prefix(1);
    }
    return word;
}

// The label a ":label" line defines (up to the first blank), or nothing.
std::optional<std::string> label_of(std::string_view line) {
    line = skip_blanks(line);
    if (line.empty() || line.front() != ':') return std::nullopt;
    line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end]) && line[end] != ':') ++end;
    return std::string(line.substr(0, end));
}

bool exists_host(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// DeleteFile as a batch "del" does it; false when the file stays.
bool delete_one(std::string_view name) {
    fs::path p = host_path(name);
    std::error_code ec;
    if (!fs::exists(p, ec) || fs::is_directory(p, ec)) return false;
    if (is_running_image(p)) return false;  // in use: Windows refuses to delete a running program
    return ::unlink(p.c_str()) == 0;
}

bool rename_one(std::string_view from, std::string_view to) {
    // The new name is a bare name in the folder of the old one.
    if (to.empty() || to.find_first_of("\\/:") != std::string_view::npos) return false;
    if (!exists_host(host_path(from))) return false;
    return rename_file(from, extract_file_path(from) + std::string(to));
}

class Interpreter {
public:
    Interpreter(std::string_view windows_path, const BatchLimits& limits)
        : path_(windows_path), limits_(limits) {}

    BatchResult run() {
        fs::path host = host_path(path_);
        std::ifstream in(host, std::ios::binary);
        if (!in) return BatchResult::NotFound;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        split_lines(text);

        auto start = std::chrono::steady_clock::now();
        std::size_t pc = 0;
        while (pc < lines_.size()) {
            // cmd reads the next line from the file: once the file is gone the batch ends
            if (pc > 0 && !exists_host(host_path(path_))) return BatchResult::Completed;
            std::size_t next = pc + 1;
            Step step = execute(lines_[pc], pc, next);
            if (step == Step::End) return BatchResult::Completed;
            if (step == Step::MissingLabel) return BatchResult::LabelMissing;
            if (next <= pc) {
                if (std::chrono::steady_clock::now() - start >= limits_.give_up_after)
                    return BatchResult::GaveUp;
                std::this_thread::sleep_for(limits_.loop_pause);
            }
            pc = next;
        }
        return BatchResult::Completed;
    }

private:
    enum class Step { Next, End, MissingLabel };

    void split_lines(const std::string& text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            pos = end + 1;
        }
    }

    // Runs one command line; sets `next` on a jump.
    Step execute(std::string_view line, std::size_t pc, std::size_t& next) {
        line = skip_blanks(line);
        while (!line.empty() && line.front() == '@') line = skip_blanks(line.substr(1));
        if (line.empty() || line.front() == ':') return Step::Next;
        std::string_view rest = line;
        auto word = next_word(rest);
        if (!word) return Step::Next;
        std::string verb = ascii_lower(*word);
        if (verb == "rem") return Step::Next;
        if (verb == "goto") {
            auto target = next_word(rest);
            if (!target) return Step::MissingLabel;
            std::string_view name = *target;
            if (!name.empty() && name.front() == ':') name.remove_prefix(1);
            if (equal_nocase_1252(name, "eof")) return Step::End;
            auto found = find_label(name, pc);
            if (!found) return Step::MissingLabel;
            next = *found;
            return Step::Next;
        }
        if (verb == "del" || verb == "erase") {
            while (auto name = next_word(rest)) {
                if (!name->empty() && name->front() == '/') continue;  // switches
                delete_one(*name);
            }
            return Step::Next;
        }
        if (verb == "rename" || verb == "ren") {
            auto from = next_word(rest);
            auto to = next_word(rest);
            if (from && to) rename_one(*from, *to);
            return Step::Next;
        }
        if (verb == "if") {
            auto cond = next_word(rest);
            bool negate = false;
            if (cond && equal_nocase_1252(*cond, "not")) {
                negate = true;
                cond = next_word(rest);
            }
            if (!cond || !equal_nocase_1252(*cond, "exist")) return Step::Next;  // other forms: unknown
            auto name = next_word(rest);
            if (!name) return Step::Next;
            bool holds = exists_host(host_path(*name));
            if (holds != negate) return execute(rest, pc, next);
            return Step::Next;
        }
        if (verb == "exit") return Step::End;
        return Step::Next;  // unknown commands are skipped
    }

    // cmd looks for a label from the current line on, then from the top.
    std::optional<std::size_t> find_label(std::string_view name, std::size_t pc) const {
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            std::size_t i = (pc + 1 + k) % lines_.size();
            auto label = label_of(lines_[i]);
            if (label && equal_nocase_1252(*label, name)) return i;
        }
        return std::nullopt;
    }

    std::string path_;
    BatchLimits limits_;
    std::vector<std::string> lines_;
};

// The detached process: no terminal, no inherited descriptors, default signal handling.
void detach_from_program() {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
    }
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::signal(sig, SIG_DFL);
    }
}

}  // namespace

bool is_running_image(const fs::path& host_file) {
    struct stat target {};
    if (::stat(host_file.c_str(), &target) != 0) return false;
    std::error_code ec;
    const std::string self = std::to_string(::getpid());
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        struct stat image {};
        if (::stat((it->path() / "exe").c_str(), &image) != 0) continue;  // gone, a zombie or a kernel thread
        if (image.st_dev != target.st_dev || image.st_ino != target.st_ino) continue;
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != kRunnerName) return true;
    }
    return false;
}

BatchResult run_batch(std::string_view windows_path, const BatchLimits& limits) {
    return Interpreter(windows_path, limits).run();
}

std::uint32_t start_batch(std::string_view windows_path, const BatchLimits& limits) {
    fs::path host = host_path(windows_path);
    std::error_code ec;
    if (!fs::is_regular_file(host, ec)) {
        std::string folder = extract_file_path(windows_path);
        return folder.empty() || directory_exists(folder) ? kErrorFileNotFound : kErrorPathNotFound;
    }
    const std::string path(windows_path);
    pid_t child = ::fork();
    if (child < 0) return 0;
    if (child == 0) {
        // A second fork leaves the runner without a parent to wait for it: it outlives the program.
        // The descriptors go first, so none is left open once this call has returned.
        ::setsid();
        detach_from_program();
        pid_t runner = ::fork();
        if (runner != 0) ::_exit(runner < 0 ? 1 : 0);
        ::prctl(PR_SET_NAME, kRunnerName, 0, 0, 0);
        BatchResult result = run_batch(path, limits);
        ::_exit(result == BatchResult::Completed ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return kWinExecStarted;
}

std::uint32_t win_exec(std::string_view command_line, int /*show*/) {
    std::string_view rest = command_line;
    auto file = next_word(rest);
    if (!file || file->empty()) return kErrorFileNotFound;
    std::string ext = ascii_lower(extract_file_ext(*file));
    if (ext != ".bat" && ext != ".cmd") return kErrorBadFormat;
    return start_batch(*file, BatchLimits{});
}

}  // namespace platform
