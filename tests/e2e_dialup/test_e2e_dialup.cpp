// Whole runs of quillamo.exe in FTP mode with dial-up on: the program dials the configured entry of
// its phone book (an entry whose dial command is a small script), logs the link, runs the FTP
// session against pyftpdlib on 127.0.0.1 and hangs up; a failing entry is dialled again every 5 s.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../ftp/ftp_fixture.h"
#include "client/shared/keyed_files.h"
#include "client/shared/settings.h"
#include "platform/clock.h"
#include "tests/support/installed_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ftptest::FtpServer;
using ftptest::read_file;
using ftptest::sh_quote;
using ftptest::write_file;
using testing_support::GroupRuns;
using testing_support::ProgramRun;
using testing_support::WaitFor;

namespace {

std::vector<std::string> Lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class E2eDialup : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QUILLAMO_PREFIX");
        unsetenv("QUILLAMO_LOG");
        const testing_support::OfficeFolders folders("qe2edial", QUILLAMO_EXE);
        base_ = folders.base;
        prefix_ = folders.prefix;
        office_ = folders.office;
        central_ = folders.central;
        fs::copy_file(QUILLAMO_RASAPI32, office_ / "rasapi32.dll");
    }
    void TearDown() override {
        run_.Kill();
        // A dial command still up (its own process group) goes with the test.
        for (const auto& l : Lines(base_ / "dial.pid"))
            if (const int pid = std::atoi(l.c_str()); pid > 1 && ::kill(pid, 0) == 0) ::kill(-pid, SIGKILL);
        if (!HasFailure()) fs::remove_all(base_);
    }

    // An executable script in the test folder; $D is the folder.
    std::string Script(const std::string& name, const std::string& body) {
        const auto p = base_ / name;
        std::ofstream(p) << "#!/bin/sh\nD=" << sh_quote(base_.string()) << "\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    // The settings of an FTP office that dials the entry "Oficina" of its own phone book.
    void Settings(const std::vector<std::string>& entry_lines) {
        std::string pbk = "[Oficina]\r\n";
        for (const auto& l : entry_lines) pbk += l + "\r\n";
        write_file(base_ / "rasphone.pbk", pbk);
        std::string windows_pbk = "Z:" + (base_ / "rasphone.pbk").string();
        std::replace(windows_pbk.begin(), windows_pbk.end(), '/', '\\');
        const std::map<std::string, std::map<std::string, std::string>> ini = {
            {"Modem", {{"Phone", "123"}, {"Baud", "9600"}, {"Port", "1"}, {"Cabin", "0"}}},
            {"Identification", {{"Pass", "1234"}, {"Id", "42"}, {"password", "ab"}, {"Price", "S"}}},
            {"Connection", {{"Retries", "0"}, {"Periods", "0"}, {"Success", "N"}, {"Connection", "S"}, {"Ok", "N"}}},
            {"FTP", {{"DiaUp", "S"}, {"RasDialer", "Oficina"}, {"Phonebook", windows_pbk}}}};
        std::string text;
        for (const auto& [section, keys] : ini) {
            text += "[" + section + "]\r\n";
            for (const auto& [k, v] : keys) text += k + "=" + CodificarValor(v) + "\r\n";
        }
        write_file(office_ / "quillamo.ini", text);
    }

    void Start() {
        ASSERT_TRUE(run_.Start(office_ / "quillamo.exe", {}, office_,
                               {"QUILLAMO_PREFIX=" + prefix_.string(), "QUILLAMO_LOG=" + (base_ / "session.log").string()}));
    }

    std::vector<std::string> Log() { return testing_support::SessionLogLines(base_ / "session.log"); }

    // The central: the office's package and nothing else; the office: its traffic and its login.
    void Central(const FtpServer& server) {
        const fs::path pkg = base_ / "pkg";
        fs::create_directories(pkg);
        ASSERT_TRUE(keyed::grabar_estado(pkg / "moquilla.tcp", "password", "ab   "));
        ASSERT_EQ(std::system(("cd " + sh_quote(pkg.string()) + " && zip -q " +
                               sh_quote((central_ / "Tablas" / "0042Tarifas.zip").string()) + " moquilla.tcp")
                                  .c_str()),
                  0);
        write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
        const std::string login[] = {server.host(), "central", "secreto", "/Tablas", "Trafico", "\\Upgrade", "Central"};
        for (int k = 0; k < 7; ++k) keyed::grabar_ftp(office_ / "FTP.TCP", k, login[k]);
    }
    bool TrafficSent() {
        bool sent = false;
        for (const auto& e : fs::directory_iterator(central_ / "Trafico"))
            sent = sent || (e.path().extension() == ".trf" && read_file(e.path()) == "llamadas\r\n");
        return sent;
    }

    fs::path base_, prefix_, office_, central_;
    ProgramRun run_;
};

TEST_F(E2eDialup, DialsRunsTheSessionAndHangsUp) {
    const std::string dial = Script(
        "dial.sh",
        "echo $$ >> \"$D/dial.pid\"\necho 'state 1'\necho 'state 5'\necho 'device isdn RDSI Interna'\n"
        "echo 'ip 10.0.0.2 10.0.0.1'\necho 'ipx-error 733'\ntrap 'date +%s.%N >> \"$D/term\"; exit 0' TERM\n"
        "echo connected\nwhile :; do sleep 0.05; done");
    const std::string hang_up = Script("hangup.sh", "echo hung >> \"$D/hung\"");
    Settings({"DialCommand=" + dial, "HangUpCommand=" + hang_up});
    FtpServer server(central_);
    Central(server);

    Start();
    int status = -1;
    ASSERT_TRUE(run_.Wait(60s, &status)) << "the run did not end";
    EXPECT_EQ(status, 0);

    const auto log = Log();
    const std::vector<std::string> link = {"Marcando la conexión a internet...",
                                           "------------ Conectado a internet ------------",
                                           "Tipo de dispositivo=isdn",
                                           "Nombre del dispositivo=RDSI Interna",
                                           "Protocolos Soportados:",
                                           "1) IP Support",
                                           "2) NO IPX Support. Rc=733",
                                           std::string(46, '-'),
                                           "conectándose al servidor..."};
    EXPECT_NE(std::search(log.begin(), log.end(), link.begin(), link.end()), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Conexión exitosa"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "-----------Desconectado del servidor-------------"), log.end());
    // The session ran over the link: the traffic reached the central.
    EXPECT_TRUE(TrafficSent());
    // Dialled once, and hung up: the dial command saw its TERM, the hang-up command ran.
    EXPECT_EQ(Lines(base_ / "dial.pid").size(), 1u);
    const auto term = Lines(base_ / "term");
    ASSERT_EQ(term.size(), 1u);
    EXPECT_EQ(Lines(base_ / "hung"), std::vector<std::string>{"hung"});
    // Hung up when the FTP session ended, before the end of session wrote the settings (not only
    // when the program went away).
    struct stat st {};
    ASSERT_EQ(::stat((office_ / "quillamo.ini").c_str(), &st), 0);
    EXPECT_LT(std::stod(term[0]), static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
}

// An entry that fails is dialled again every 5 s, without end: the run goes on until Salir, which
// no one clicks here, so the test ends it after the third attempt.
TEST_F(E2eDialup, FailingEntryIsRetriedEveryFiveSeconds) {
    const std::string dial =
        Script("dial.sh", "date +%s.%N >> \"$D/attempts\"\necho 'state 1'\necho 'error 678'\nexit 1");
    Settings({"DialCommand=" + dial});
    Start();
    const auto attempts = [&] { return Lines(base_ / "attempts").size(); };
    ASSERT_TRUE(WaitFor([&] { return attempts() >= 3 || !run_.Running(); }, 25s));
    ASSERT_TRUE(run_.Running()) << "the run ended by itself";
    run_.Kill();

    const auto times = Lines(base_ / "attempts");
    ASSERT_GE(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double gap = std::stod(times[i]) - std::stod(times[i - 1]);
        EXPECT_GT(gap, 4.5) << "attempt " << i;
        EXPECT_LT(gap, 7.0) << "attempt " << i;
    }
    const auto log = Log();
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), "Marcando la conexión a internet...")),
              times.size());
    EXPECT_EQ(std::find(log.begin(), log.end(), "------------ Conectado a internet ------------"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "conectándose al servidor..."), log.end());
}

// The `nmcli connection up … && echo connected` pattern: the command says connected and ends with
// 0; the link stays up, the session runs once over it and ends, and the link is hung up once.
TEST_F(E2eDialup, ConnectedThenEndedCommandLeavesTheLinkUp) {
    const std::string dial = Script("dial.sh", "echo x >> \"$D/dials\"\necho connected\nexit 0");
    const std::string hang_up = Script("hangup.sh", "echo hung >> \"$D/hung\"");
    Settings({"DialCommand=" + dial, "HangUpCommand=" + hang_up});
    FtpServer server(central_);
    Central(server);
    Start();
    int status = -1;
    ASSERT_TRUE(run_.Wait(60s, &status)) << "the run did not end";
    EXPECT_EQ(status, 0);
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Marcando la conexión a internet..."), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "------------ Conectado a internet ------------"), 1);
    EXPECT_TRUE(TrafficSent());
    EXPECT_EQ(Lines(base_ / "dials").size(), 1u);
    EXPECT_EQ(Lines(base_ / "hung"), std::vector<std::string>{"hung"});
}

// A configured entry that the phone book lacks is kept by the save at start, and every dial of it
// fails with the library's "entry not found" error in the log; with "+V" the commands' lines are
// traced.
TEST_F(E2eDialup, MissingEntryIsKeptAndItsErrorLogged) {
    Settings({"DialCommand=true"});
    write_file(base_ / "rasphone.pbk", "[Otra]\r\nDialCommand=true\r\n");
    Start();
    const std::string error = "Error en conexión: Unexpected error in [RasGetEntryDialParams]: El sistema no encuentra "
                              "la entrada de la libreta de direcciones para esta conexión. (623).";
    const auto errors = [&] {
        const auto log = Log();
        return std::count(log.begin(), log.end(), error);
    };
    ASSERT_TRUE(WaitFor([&] { return errors() >= 2 || !run_.Running(); }, 25s));
    ASSERT_TRUE(run_.Running()) << "the run ended by itself";
    run_.Kill();
    const auto log = Log();
    // One error line per dial.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Marcando la conexión a internet..."), errors());
    const std::string ini = read_file(office_ / "quillamo.ini");
    EXPECT_NE(ini.find("RasDialer=" + CodificarValor("Oficina")), std::string::npos) << ini;
}

// SIGTERM while the dial is under way ends the run through the window's close path, which hangs
// up: the dial command's whole group ends (a member that ignores TERM included) and the hang-up
// command runs.
TEST_F(E2eDialup, StopSignalHangsUp) {
    const std::string dial = Script(
        "dial.sh",
        "awk '{print $5}' /proc/$$/stat > \"$D/group\"\n(trap '' TERM; while :; do sleep 0.05; done) &\n"
        "trap 'echo term >> \"$D/term\"; exit 0' TERM\necho 'state 1'\nwhile :; do sleep 0.05; done");
    const std::string hang_up = Script("hangup.sh", "echo hung >> \"$D/hung\"");
    Settings({"DialCommand=" + dial, "HangUpCommand=" + hang_up});
    testing_support::PlaceUpgrade(office_);
    Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(base_ / "group") && fs::file_size(base_ / "group") > 0; }, 20s));
    const pid_t group = std::stoi(read_file(base_ / "group"));
    ASSERT_TRUE(GroupRuns(group));
    ASSERT_GT(run_.pid(), 0);
    ASSERT_EQ(::kill(run_.pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(run_.Wait(15s, &status)) << "the run did not end";
    EXPECT_EQ(status, 3);  // stopped before its session ended
    // Nothing of the session (no "Conectado a internet", no "conectándose al servidor...") follows
    // the end of session.
    EXPECT_TRUE(testing_support::SessionEndsWithItsEnd(base_ / "session.log"));
    EXPECT_EQ(Lines(base_ / "term"), std::vector<std::string>{"term"});
    EXPECT_EQ(Lines(base_ / "hung"), std::vector<std::string>{"hung"});
    EXPECT_FALSE(GroupRuns(group));
}

}  // namespace
