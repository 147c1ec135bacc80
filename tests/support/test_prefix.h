// A fresh prefix per test: $QUILLAMO_PREFIX points at a temporary folder holding drive_c/REVIDIZ,
// which is also the current directory.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempPrefix {
public:
    TempPrefix();
    ~TempPrefix();
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path work() const { return root_ / "drive_c" / "REVIDIZ"; }

    // Whole-file helpers on host paths relative to the working directory.
    void write(const std::string& relative, const std::string& bytes) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

private:
    std::filesystem::path root_;
    std::filesystem::path old_cwd_;
    std::string old_prefix_;
    bool had_prefix_ = false;
};

}  // namespace testing_support
