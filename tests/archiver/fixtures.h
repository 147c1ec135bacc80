// Shared helpers of the archiver tests: temporary folders, files, running the peer tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The folder as the archiver names it (Windows path).
    std::string win() const;

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};
// Runs a shell command line in the folder.
RunResult run(const std::string& command, const std::filesystem::path& cwd = {});
bool have_tool(const std::string& name);

void write_file(const std::filesystem::path& p, const std::string& content);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& content);
std::string read_file(const std::filesystem::path& p);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);
// Deterministic mixed content: compressible text with some noise.
std::string sample_content(std::size_t size, unsigned seed);
// Deterministic bytes that do not compress.
std::string random_bytes(std::size_t n, unsigned seed);

std::string python();  // Debian's interpreter

// A child process that runs work() and stops where work calls hold(): the parent then does what it
// wants to the files, and release() lets the child go on to its end, kill() ends it there.
class HeldChild {
public:
    explicit HeldChild(std::function<void(std::function<void()> hold)> work);
    ~HeldChild();  // kills the child when it is still held
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;
    bool held() const { return held_; }
    // Lets the child go on; its exit status (0 when its work ended without an exception).
    int release();
    void kill();

private:
    int pid_ = -1;
    int up_ = -1, down_ = -1;
    bool held_ = false;
};

}  // namespace fixtures
