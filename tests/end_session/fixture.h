// A throw-away Windows world: a prefix whose C:\REVIDIZ\ is the current directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

// Each test gets a fresh temporary prefix, exported as QUILLAMO_PREFIX, holding drive_c/REVIDIZ
// with its upgrade, tablas and vigente folders, and the test runs with that folder as the current
// directory.
class PrefixFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "quillamo-end-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in templ's own buffer, so templ names the created folder
        // afterwards; a failure ends SetUp here.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        prefix_ = templ;
        ::setenv("QUILLAMO_PREFIX", prefix_.c_str(), 1);
        work_ = prefix_ / "drive_c" / "REVIDIZ";
        for (const char* d : {"upgrade", "tablas", "vigente"}) fs::create_directories(work_ / d);
        // The old directory is kept so TearDown can step out before the tree is removed.
        old_cwd_ = fs::current_path();
        fs::current_path(work_);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(prefix_, ec);
    }

    // Truncates any old file; binary mode keeps bytes such as "\r\n" unchanged.
    static void Write(const fs::path& p, std::string_view bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path prefix_, work_, old_cwd_;
};
