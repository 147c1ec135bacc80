#include "tests/support/test_prefix.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempPrefix::TempPrefix() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillamo-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(work());
    if (const char* p = std::getenv("QUILLAMO_PREFIX")) {
        had_prefix_ = true;
        old_prefix_ = p;
    }
    ::setenv("QUILLAMO_PREFIX", root_.c_str(), 1);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work());
}

TempPrefix::~TempPrefix() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    if (had_prefix_) ::setenv("QUILLAMO_PREFIX", old_prefix_.c_str(), 1);
    else ::unsetenv("QUILLAMO_PREFIX");
    std::filesystem::remove_all(root_, ec);
}

void TempPrefix::write(const std::string& relative, const std::string& bytes) const {
    auto p = work() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string TempPrefix::read(const std::string& relative) const {
    std::ifstream in(work() / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool TempPrefix::exists(const std::string& relative) const { return std::filesystem::exists(work() / relative); }

}  // namespace testing_support
