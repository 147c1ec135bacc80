// Shared pieces of the dial-up tests: a GUI application, a temporary folder with a phone book
// whose entries run small shell scripts, and event pumping with a time limit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialup/ras_binding.h"
#include "dialup/ras_dialer.h"

namespace dialup_test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "dialup_tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

// Processes events until `done` holds; false when `limit` passed first.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int CountLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

// Kills every process whose command line names a file under `dir` (pkill, without a shell).
inline void KillScriptsUnder(const std::filesystem::path& dir) {
    const std::string pattern = dir.string() + "/";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("pkill", "pkill", "-KILL", "-f", pattern.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
}

class DialupTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        char tmpl[] = "/tmp/dialup_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("QUILLAMO_PREFIX", (dir_ / "prefix").c_str(), 1);
    }
    void TearDown() override {
        // Every connection a test left up ends here, within the hang-up limit.
        for (const auto& h : handles_) dialup::Api().RasHangUpA(h);
        // Whatever a script of this test still runs ends with it.
        KillScriptsUnder(dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The folder's path as the program writes it: drive Z: is the host's root.
    std::string WinPath(const std::filesystem::path& host) const {
        std::string s = "Z:" + host.string();
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    }
    std::string PhonebookPath() const { return WinPath(dir_ / "rasphone.pbk"); }

    // A script in the test folder; `body` is shell, $D is the folder.
    std::string Script(const std::string& name, const std::string& body) {
        const auto p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\nD='" << dir_.string() << "'\necho x >> \"$D/" << name << ".runs\"\n"
                         << body << "\n";
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p.string();
    }
    int Runs(const std::string& script) const { return CountLines(dir_ / (script + ".runs")); }

    // Writes the phone book: each entry is a name and its key lines.
    void WritePhonebook(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
        std::ofstream out(dir_ / "rasphone.pbk", std::ios::binary);
        for (const auto& [name, lines] : entries) {
            out << "[" << name << "]\r\n";
            for (const auto& l : lines) out << l << "\r\n";
            out << "\r\n";
        }
    }
    void Entry(const std::string& name, const std::string& script_name, const std::string& body,
               const std::vector<std::string>& more = {}) {
        entries_.push_back({name, {"DialCommand=" + Script(script_name, body), "DeviceType=modem",
                                   "DeviceName=Modem de prueba"}});
        for (const auto& l : more) entries_.back().second.push_back(l);
        WritePhonebook(entries_);
    }

    void Prepare(TRasDialer& d, const std::string& entry, TRasOptions options = {roAsyncMode}) {
        d.WritePhonebook(PhonebookPath());
        d.WriteEntryName(entry);
        d.WriteOptions(options);
        d.HangUpWaitLimit = std::chrono::milliseconds(5000);
    }
    // Remembers a handle to hang up at the end of the test.
    void Track(rasapi::HRASCONN h) {
        if (h != 0) handles_.push_back(h);
    }

    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
    std::vector<rasapi::HRASCONN> handles_;
};

// Scripts of the tests.
inline const char* kConnectAndStay =
    "echo 'state 1'\necho 'state 5'\necho 'ip 10.0.0.2 10.0.0.1'\necho 'ipx-error 733'\n"
    "trap 'echo down >> \"$D/dropped\"; exit 0' TERM\necho connected\n"
    "while :; do sleep 0.05; done";

// Connects, then drops the line when the test creates the file "drop".
inline const char* kDropOnSignal =
    "echo 'state 1'\necho connected\nwhile [ ! -f \"$D/drop\" ]; do sleep 0.02; done\nexit 1";

}  // namespace dialup_test
