// The batch-file runner: the commands of "Borrar.bat", its wait for a running program, its time
// limit, and its start as a detached process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "platform/batch.h"
#include "platform/mutex.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char kBorrarBat[] =
    ":BorrarExe\r\n"
    "del \"C:\\REVIDIZ\\quillamo.exe\"\r\n"
    "if exist C:\\REVIDIZ\\quillamo.exe goto BorrarExe\r\n"
    "rename quillamo.new quillamo.exe\r\n"
    "del \"Borrar.bat\"\r\n";

class BatchTest : public PrefixFixture {
protected:
    // Polls until `done` holds, for at most `limit`.
    template <class F>
    static bool WaitFor(F done, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

TEST_F(BatchTest, BorrarBatReplacesTheProgramAndDeletesItself) {
    Write(work_ / "QUILLAMO.EXE", "old");  // names are matched without regard to case
    Write(work_ / "Quillamo.new", "new");
    Write(work_ / "Borrar.bat", kBorrarBat);
    EXPECT_EQ(platform::run_batch("Borrar.bat"), platform::BatchResult::Completed);
    EXPECT_EQ(Read(work_ / "quillamo.exe"), "new");
    EXPECT_FALSE(fs::exists(work_ / "QUILLAMO.EXE"));
    EXPECT_FALSE(fs::exists(work_ / "Quillamo.new"));
    EXPECT_FALSE(fs::exists(work_ / "Borrar.bat"));
}

TEST_F(BatchTest, CommandForms) {
    Write(work_ / "a.txt", "a");
    Write(work_ / "b.txt", "b");
    Write(work_ / "taken.txt", "t");
    fs::create_directories(work_ / "sub dir");
    Write(work_ / "sub dir" / "c.txt", "c");
    Write(work_ / "t.bat",
          "@rem a comment\r\n"
          "if not exist a.txt goto skip\r\n"
          "  del a.txt \"sub dir\\c.txt\" missing.txt\r\n"
          ":skip\r\n"
          "ren b.txt taken.txt\r\n"      // refused: the new name exists
          "rename b.txt \"new b.txt\"\n"  // line feed alone also ends a line
          "goto :EOF\r\n"
          "del taken.txt\r\n");
    EXPECT_EQ(platform::run_batch("t.bat"), platform::BatchResult::Completed);
    EXPECT_FALSE(fs::exists(work_ / "a.txt"));
    EXPECT_FALSE(fs::exists(work_ / "sub dir" / "c.txt"));
    EXPECT_EQ(Read(work_ / "taken.txt"), "t");
    EXPECT_EQ(Read(work_ / "new b.txt"), "b");

    Write(work_ / "u.bat", "goto nowhere\r\ndel taken.txt\r\n");
    EXPECT_EQ(platform::run_batch("u.bat"), platform::BatchResult::LabelMissing);
    EXPECT_TRUE(fs::exists(work_ / "taken.txt"));
    EXPECT_EQ(platform::run_batch("absent.bat"), platform::BatchResult::NotFound);
}

TEST_F(BatchTest, AnEndlessLoopSleepsAndIsGivenUp) {
    Write(work_ / "loop.bat", ":again\r\nif exist loop.bat goto AGAIN\r\n");
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    auto result = platform::run_batch("loop.bat", {20ms, 400ms});
    auto elapsed = std::chrono::steady_clock::now() - start;
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(result, platform::BatchResult::GaveUp);
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 3s);
    auto cpu_us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu_us(after) - cpu_us(before), 200000) << "the loop spins";
}

TEST_F(BatchTest, WinExecChecksTheFile) {
    EXPECT_EQ(platform::win_exec("Borrar.bat", platform::SW_HIDE), platform::kErrorFileNotFound);
    EXPECT_EQ(platform::win_exec("nofolder\\Borrar.bat", platform::SW_HIDE), platform::kErrorPathNotFound);
    Write(work_ / "notes.txt", "x");
    EXPECT_EQ(platform::win_exec("notes.txt", platform::SW_HIDE), platform::kErrorBadFormat);
}

// Batch runners are copies of the program that started them; they do not keep its file in use, so
// two of them never wait for each other.
TEST_F(BatchTest, BatchRunnersDoNotHoldTheProgramFile) {
    fs::copy_file("/bin/sleep", work_ / "quillamo.exe");
    // A process of the same image under the runners' process name (taken from the file name).
    fs::create_hard_link(work_ / "quillamo.exe", work_ / "batch runner");
    std::string exe = (work_ / "batch runner").string();
    char* argv[] = {exe.data(), const_cast<char*>("5"), nullptr};
    pid_t runner = 0;
    ASSERT_EQ(::posix_spawn(&runner, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(WaitFor([&] { return Read(fs::path("/proc") / std::to_string(runner) / "comm") == "batch runner\n"; }, 2s));
    EXPECT_FALSE(platform::is_running_image(work_ / "quillamo.exe"));
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
}

// The program file cannot be deleted while it runs: the batch loops until the program has ended,
// then puts the new file in its place. The batch runs detached and holds none of the caller's
// descriptors (the single-instance lock is free as soon as the caller lets it go).
TEST_F(BatchTest, DetachedBatchWaitsForTheRunningProgram) {
    fs::copy_file("/bin/sleep", work_ / "quillamo.exe");
    Write(work_ / "Quillamo.new", "new");
    Write(work_ / "Borrar.bat", kBorrarBat);

    std::string exe = (work_ / "quillamo.exe").string();
    char* argv[] = {exe.data(), const_cast<char*>("2"), nullptr};
    pid_t program = 0;
    ASSERT_EQ(::posix_spawn(&program, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(WaitFor([&] { return platform::is_running_image(work_ / "quillamo.exe"); }, 2s));

    auto lock = std::make_unique<platform::NamedMutex>("MutexQuillamo");
    ASSERT_EQ(lock->TryWait(), platform::WaitResult::Object0);
    EXPECT_EQ(platform::start_batch("Borrar.bat", {20ms, 20s}), platform::kWinExecStarted);
    lock.reset();
    platform::NamedMutex again("MutexQuillamo");
    EXPECT_EQ(again.TryWait(), platform::WaitResult::Object0);

    std::this_thread::sleep_for(200ms);
    EXPECT_NE(Read(work_ / "quillamo.exe"), "new") << "replaced while the program still runs";
    EXPECT_TRUE(fs::exists(work_ / "Borrar.bat"));

    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(work_ / "Borrar.bat"); }));
    EXPECT_EQ(Read(work_ / "quillamo.exe"), "new");
    EXPECT_FALSE(fs::exists(work_ / "Quillamo.new"));
}

}  // namespace
