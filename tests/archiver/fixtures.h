// Shared helpers of the archiver tests: temporary folders, files, running the peer tools.
#pragma once

#include <cstdint>
#include <filesystem>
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

std::string python();  // Debian's interpreter

}  // namespace fixtures
