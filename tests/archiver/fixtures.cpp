/*
 * Provides the archiver tests with scratch folders, shell runs with merged output, byte-exact file
 * input and output, seeded test data, and a forked child that pauses partway through its work.
 * TempDir creates its folder in the constructor. Its destructor adds owner permissions to
 * everything inside, then deletes the tree. HeldChild links parent and child with two pipes:
 * hold() sends one byte up and blocks on a byte coming down, so the parent must call release() or
 * kill(). The destructor calls kill().
 */
#include "fixtures.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "archiver/hostpath.h"

namespace fixtures {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing X characters in place, so the template is copied into a
    // writable, null-terminated buffer first.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qz-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overloads stop the destructor from throwing when the folder is already gone
    // or an entry cannot be changed.
    std::error_code ec;
    // Read-only files and folders made by tests must go too.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::win() const { return archiver::from_host(path_); }

RunResult run(const std::string& command, const std::filesystem::path& cwd) {
    std::string line = cwd.empty() ? command : "cd '" + cwd.string() + "' && " + command;
    // The parentheses make 2>&1 apply to the whole line, the cd included, so output collects both
    // streams.
    line = "( " + line + " ) 2>&1";
    RunResult r;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return r;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    int st = ::pclose(p);
    // A command ended by a signal reports -1, the same status that a failed popen leaves in r.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool have_tool(const std::string& name) { return run("command -v " + name + " >/dev/null").status == 0; }

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& content) {
    write_file(p, std::string(content.begin(), content.end()));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    auto s = read_file(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string sample_content(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"tarifa ", "llamada ", "central ", "0012 ", "coste\r\n", "oficina "};
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        if (rng() % 5 == 0)
            s.push_back(static_cast<char>(rng() & 0xFF));
        else
            s += words[rng() % 6];
    }
    // The last word can run past size, so the string is cut back to exactly size bytes. About one
    // pick in five is a single raw byte instead of a word.
    s.resize(size);
    return s;
}

std::string python() { return "/usr/bin/python3"; }

std::string random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // Xorshift32: the seed is scaled into a 32-bit state, and each byte is the low 8 bits of the
    // state after three shift-xor steps. Seed 0 starts from state 1.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

HeldChild::HeldChild(std::function<void(std::function<void()> hold)> work) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(up[0]);
        ::close(down[1]);
        int status = 0;
        try {
            work([&] {
                (void)!::write(up[1], "H", 1);
                char c;
                (void)!::read(down[0], &c, 1);
            });
        } catch (...) {
            // The exit status is 1 only when work throws. If work returns without calling hold, no
            // 'H' is ever written.
            status = 1;
        }
        ::_exit(status);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
    pollfd p{up_, POLLIN, 0};
    char c = 0;
    // Waits up to 120 seconds for the child's 'H'. held_ stays false on a timeout, on a child that
    // exits first, or on any other byte.
    held_ = ::poll(&p, 1, 120000) == 1 && ::read(up_, &c, 1) == 1 && c == 'H';
}

HeldChild::~HeldChild() {
    kill();
    ::close(up_);
    ::close(down_);
}

int HeldChild::release() {
    (void)!::write(down_, "G", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Clearing pid_ makes the destructor's later kill() do nothing.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HeldChild::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace fixtures
