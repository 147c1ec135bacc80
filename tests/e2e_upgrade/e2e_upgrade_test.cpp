// quillamo.exe runs a modem session against a simulated modem on a pseudo-terminal (COM1). The
// modem answers the dial with nothing but empty lines, so the session ends after the eleventh;
// what the end of session leaves on disk is then checked, and the program started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "tests/support/program_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kNewProgram[] = "#!/bin/sh\necho nuevo > \"$(dirname \"$0\")/arranco-nuevo.txt\"\n";

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void Write(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The modem on the other side of COM1: once the program has dialled, an empty line every 200 ms.
class SimulatedModem {
public:
    explicit SimulatedModem(const fs::path& link) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        fs::create_directories(link.parent_path());
        fs::create_symlink(::ptsname(master_), link);
        thread_ = std::thread([this] { Run(); });
    }
    ~SimulatedModem() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool Dialled() const { return dialled_; }

private:
    void Run() {
        std::string heard;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) heard.append(buf, static_cast<std::size_t>(n));
                if (heard.find("ATDT") != std::string::npos) dialled_ = true;
            }
            if (dialled_ && std::chrono::steady_clock::now() >= next) {
                (void)!::write(master_, "\r", 1);
                next = std::chrono::steady_clock::now() + 200ms;
            }
        }
    }
    int master_ = -1, slave_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, dialled_{false};
};

class E2eUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "quillamo-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        prefix_ = templ;
        ::setenv("QUILLAMO_PREFIX", prefix_.c_str(), 1);
        work_ = prefix_ / "drive_c" / "REVIDIZ";
        stage_ = prefix_ / "stage";
        for (const fs::path& d : {work_ / "upgrade", work_ / "tablas", stage_}) fs::create_directories(d);
        fs::copy_file(QUILLAMO_EXE, work_ / "quillamo.exe");
        program_ = Read(work_ / "quillamo.exe");
        // Tariff tables are applied when the table letter is "S" or "N".
        Write(work_ / "quillamo.ini", "[Identification]\r\nPrice=083\r\n");
        Write(stage_ / "tarifa.dat", "tarifa");
        // The new program comes in the upgrade archive as a Windows central makes it: no Unix mode.
        WindowsZip(work_ / "upgrade" / "01012020.UPG", {{"nuevo.txt", "upgrade"}, {"Quillamo.new", kNewProgram}});
        Zip(work_ / "tablas" / "01012020.tab", "tarifa.dat");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(prefix_, ec);
    }

    void Zip(const fs::path& archive, const std::string& file) {
        std::string cmd = "cd '" + stage_.string() + "' && zip -q '" + archive.string() + "' " + file;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // An archive whose items were made on a Windows host (no Unix mode in them).
    static void WindowsZip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& items) {
        std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
        for (const auto& [name, bytes] : items) {
            std::string quoted;
            for (unsigned char c : bytes) quoted += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
            script += "    i = zipfile.ZipInfo('" + name + "', (2020, 1, 1, 0, 0, 0))\n"
                      "    i.create_system = 0\n    i.external_attr = 0x20\n    i.compress_type = zipfile.ZIP_DEFLATED\n"
                      "    z.writestr(i, b'" + quoted + "')\n";
        }
        fs::path py = archive.parent_path() / "make.py";
        Write(py, script);
        std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + archive.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        fs::remove(py);
    }

    // Starts the installed program from its folder, headless.
    void Start(testing_support::ProgramRun& run) {
        ASSERT_TRUE(run.Start(work_ / "quillamo.exe", {}, work_,
                              {"QUILLAMO_PREFIX=" + prefix_.string(), "QUILLAMO_LOG=" + (prefix_ / "log.txt").string(),
                               "HOME=" + prefix_.string(), "XDG_RUNTIME_DIR=" + prefix_.string()}));
    }

    // Waits for the program to end; while it runs, `watch` is called every 20 ms.
    template <class F>
    static bool WaitExit(testing_support::ProgramRun& run, F watch, std::chrono::seconds limit = 60s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!run.Wait(20ms)) {
            if (std::chrono::steady_clock::now() >= end) {
                run.Kill();
                return false;
            }
            watch();
        }
        return true;
    }

    fs::path prefix_, work_, stage_;
    std::string program_;
};

TEST_F(E2eUpgrade, EndOfSessionAppliesUpgradesAndTheNewProgramReplacesTheOld) {
    SimulatedModem modem(prefix_ / "dosdevices" / "com1");
    testing_support::ProgramRun run;
    Start(run);
    std::string batch;
    ASSERT_TRUE(WaitExit(run, [&] {
        if (batch.empty() && fs::exists(work_ / "Borrar.bat")) batch = Read(work_ / "Borrar.bat");
    })) << Read(prefix_ / "log.txt");
    EXPECT_TRUE(modem.Dialled());

    // The batch file waited for the program to end, replaced it and deleted itself.
    EXPECT_EQ(batch,
              ":BorrarExe\r\n"
              "del \"C:\\REVIDIZ\\quillamo.exe\"\r\n"
              "if exist C:\\REVIDIZ\\quillamo.exe goto BorrarExe\r\n"
              "rename quillamo.new quillamo.exe\r\n"
              "del \"Borrar.bat\"\r\n");
    auto end = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(work_ / "Borrar.bat") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(work_ / "Borrar.bat"));
    EXPECT_FALSE(fs::exists(work_ / "Quillamo.new"));
    EXPECT_TRUE(Read(work_ / "quillamo.exe") == kNewProgram) << "the program file was not replaced";

    // What the session brought in was applied.
    EXPECT_EQ(Read(work_ / "nuevo.txt"), "upgrade");
    EXPECT_EQ(Read(work_ / "upgrade" / "01012020.UPG.ok"), "\r\n");
    EXPECT_EQ(Read(work_ / "vigente" / "tarifa.dat"), "tarifa");
    std::string log = Read(prefix_ / "log.txt");
    EXPECT_NE(log.find("Actualización de archivos: 01/01/2020"), std::string::npos) << log;
    EXPECT_NE(log.find("Actualización de tablas: 01/01/2020"), std::string::npos) << log;

    // The next start runs the new program.
    Start(run);
    ASSERT_TRUE(WaitExit(run, [] {}, 10s));
    EXPECT_EQ(Read(work_ / "arranco-nuevo.txt"), "nuevo\n");
}

TEST_F(E2eUpgrade, WhileTheOfficeProgramRunsNothingIsAppliedButTheSettingsAreWritten) {
    Write(work_ / "Quillamo.new", kNewProgram);
    platform::NamedMutex office("MutexMain");  // the office program, as another process sees it
    ASSERT_EQ(office.TryWait(), platform::WaitResult::Object0);
    SimulatedModem modem(prefix_ / "dosdevices" / "com1");
    testing_support::ProgramRun run;
    Start(run);
    bool batch_seen = false, ini_removed = false;
    ASSERT_TRUE(WaitExit(run, [&] {
        batch_seen = batch_seen || fs::exists(work_ / "Borrar.bat");
        // The start-up saves every setting; removing the file once dialling has begun shows what
        // the end of session writes by itself.
        if (!ini_removed && modem.Dialled()) ini_removed = fs::remove(work_ / "quillamo.ini");
    })) << Read(prefix_ / "log.txt");
    ASSERT_TRUE(ini_removed);

    EXPECT_FALSE(batch_seen);
    EXPECT_TRUE(Read(work_ / "quillamo.exe") == program_) << "the program file was changed";
    EXPECT_TRUE(fs::exists(work_ / "Quillamo.new"));
    EXPECT_FALSE(fs::exists(work_ / "nuevo.txt"));
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "01012020.UPG.ok"));
    EXPECT_FALSE(fs::exists(work_ / "vigente" / "tarifa.dat"));
    std::string ini = Read(work_ / "quillamo.ini");
    EXPECT_NE(ini.find("[Connection]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Retries=048"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Periods=048"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Success=078"), std::string::npos) << ini;
}

}  // namespace
