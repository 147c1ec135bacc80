// Whole runs of quillamo.exe in FTP mode against pyftpdlib on 127.0.0.1 (active mode): the
// program starts in a prefix of its own, runs one session and ends itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../ftp/ftp_fixture.h"
#include "client/shared/keyed_files.h"
#include "client/shared/settings.h"
#include "tests/support/another_user.h"
#include "tests/support/installed_program.h"
#include "platform/clock.h"
#include "client/ftp/ftp_dates.h"

namespace fs = std::filesystem;
using ftptest::FtpServer;
using ftptest::read_file;
using ftptest::sh_quote;
using ftptest::write_file;

namespace {

std::string Decode(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i + 3 <= v.size(); i += 3) out.push_back(static_cast<char>(std::stoi(v.substr(i, 3))));
    return out;
}

std::vector<std::string> Listado(const fs::path& dir) {
    std::vector<std::string> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

int Sh(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class E2eFtp : public ::testing::Test {
protected:
    void SetUp() override {
        const testing_support::OfficeFolders folders("qe2eftp", QUILLAMO_EXE);
        base_ = folders.base;
        prefix_ = folders.prefix;
        office_ = folders.office;
        central_ = folders.central;
        today_ = NumeroDia(platform::local_now());
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(base_);
    }

    void Settings(int office, const std::string& password, const std::string& last_outcome = "N") {
        const std::map<std::string, std::map<std::string, std::string>> ini = {
            {"Modem", {{"Phone", "123"}, {"Baud", "9600"}, {"Port", "1"}, {"Cabin", "0"}}},
            {"Identification", {{"Pass", "1234"}, {"Id", std::to_string(office)}, {"password", password}, {"Price", "S"}}},
            {"Connection", {{"Retries", "0"}, {"Periods", "0"}, {"Success", last_outcome}, {"Connection", "S"}, {"Ok", "N"}}},
            {"FTP", {{"DiaUp", "N"}}}};
        std::string text;
        for (const auto& [section, keys] : ini) {
            text += "[" + section + "]\r\n";
            for (const auto& [k, v] : keys) text += k + "=" + CodificarValor(v) + "\r\n";
        }
        write_file(office_ / "quillamo.ini", text);
    }

    std::string Setting(const std::string& key) {
        const std::string text = read_file(office_ / "quillamo.ini");
        const auto pos = text.find("\n" + key + "=");
        if (pos == std::string::npos) return "?";
        const auto start = pos + key.size() + 2;
        return Decode(text.substr(start, text.find_first_of("\r\n", start) - start));
    }

    void LoginFile(const FtpServer& server) { LoginFile(server.host()); }
    void LoginFile(const std::string& host) {
        const auto f = office_ / "FTP.TCP";
        const std::string values[] = {host, "central", "secreto", "/Tablas", "Trafico", "\\Upgrade",
                                      "Central de prueba"};
        for (int k = 0; k < 7; ++k) keyed::grabar_ftp(f, k, values[k]);
    }

    // The central's package, built with Info-ZIP zip: the state file and table archives.
    void Paquete(const std::map<std::string, std::string>& estado) {
        const fs::path tmp = base_ / "pkg";
        fs::create_directories(tmp);
        for (const auto& [k, v] : estado) ASSERT_TRUE(keyed::grabar_estado(tmp / "moquilla.tcp", k, v));
        write_file(tmp / "TARIFA.DAT", "tarifa");
        const std::string tab = FechaDia(today_ - 1) + ".tab";
        ASSERT_EQ(Sh("cd " + sh_quote(tmp.string()) + " && zip -q " + tab + " TARIFA.DAT && zip -q " +
                     sh_quote((central_ / "Tablas" / "0042Tarifas.zip").string()) + " moquilla.tcp " + tab),
                  0);
    }

    // Runs the program until it ends (at most 60 s); returns its exit status, -1 when killed. It is
    // started in `from` (the working directory unless given), with `log` as QUILLAMO_LOG.
    // More variables of its environment may be given in `env`.
    int Run(const fs::path& from = {}, const std::string& log = {}, std::vector<std::string> env = {}) {
        testing_support::ProgramRun run;
        env.push_back("QUILLAMO_PREFIX=" + prefix_.string());
        env.push_back("QUILLAMO_LOG=" + (log.empty() ? (base_ / "session.log").string() : log));
        env.push_back("QUILLAMO_DIALOG_LOG=" + (base_ / "dialogs.txt").string());
        if (!run.Start(office_ / "quillamo.exe", {}, from.empty() ? office_ : from, env)) return -2;
        int status = -1;
        if (!run.Wait(std::chrono::seconds(60), &status)) return -1;
        return status;
    }

    // Starts the program in its working directory and leaves it running.
    bool Start(testing_support::ProgramRun& run) {
        return run.Start(office_ / "quillamo.exe", {}, office_,
                         {"QUILLAMO_PREFIX=" + prefix_.string(), "QUILLAMO_LOG=" + (base_ / "session.log").string(),
                          "QUILLAMO_DIALOG_LOG=" + (base_ / "dialogs.txt").string()});
    }

public:
    // One run with a fresh log; its exit status.
    int RunOnce() {
        fs::remove(base_ / "session.log");
        return Run();
    }
    std::string SessionLog() const { return testing_support::SessionLogText(base_ / "session.log"); }

protected:
    bool Logged(const std::string& utf8_line) {
        const std::string log = testing_support::SessionLogText(base_ / "session.log");
        return log.find(utf8_line + "\n") != std::string::npos;
    }

    fs::path base_, prefix_, office_, central_;
    std::int64_t today_ = 0;
};

TEST_F(E2eFtp, CompleteSession) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}, {"inicio *.daw", std::to_string(today_ - 1)}, {"ultimo *.daw", std::to_string(today_)},
             {"Reintentos", "7"}, {"PeriodoReintentos", "25"}, {"UpGrade", "1"}});
    write_file(central_ / "Upgrade" / "UPG.TXT", "01012026.UPG\r\n");
    ASSERT_EQ(Sh("cd " + sh_quote(base_.string()) + " && echo nota > LEEME.TXT && zip -q " +
                 sh_quote((central_ / "Upgrade" / "01012026.UPG").string()) + " LEEME.TXT"),
              0);
    write_file(office_ / "upgrade" / "01012025.UPG", "retirado");
    write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
    write_file(office_ / "trafico" / "Z0001.des", "control");
    write_file(office_ / (FechaDia(today_ - 1) + ".daw"), "ayer");
    write_file(office_ / (FechaDia(today_) + ".daw"), "hoy");
    FtpServer server(central_);
    LoginFile(server);

    EXPECT_EQ(Run(), 0);

    // Sent.
    std::vector<std::string> trf, daz;
    for (const auto& n : Listado(central_ / "Trafico")) {
        if (n.starts_with("0042") && n.ends_with(".trf") && n.size() == 22) trf.push_back(n);
        if (n.starts_with("0042") && n.ends_with(".daz") && n.size() == 22) daz.push_back(n);
    }
    ASSERT_EQ(trf.size(), 1u);
    EXPECT_EQ(read_file(central_ / "Trafico" / trf[0]), "llamadas\r\n");
    EXPECT_EQ(read_file(central_ / "Trafico" / "0042Z0001.des"), "control");
    ASSERT_EQ(daz.size(), 1u);
    EXPECT_EQ(Sh("unzip -tq " + sh_quote((central_ / "Trafico" / daz[0]).string())), 0);
    // Returned: the package with the new state file, every other item intact.
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    EXPECT_EQ(Sh("unzip -tq " + sh_quote(paquete.string())), 0);
    EXPECT_FALSE(fs::exists(central_ / "Tablas" / "0042"));
    fs::create_directories(base_ / "back");
    ASSERT_EQ(Sh("cd " + sh_quote((base_ / "back").string()) + " && unzip -qo " + sh_quote(paquete.string())), 0);
    std::string v;
    keyed::leer_estado(base_ / "back" / "moquilla.tcp", "inicio *.daw", v);
    EXPECT_EQ(v, "0");  // the closed window was sent
    EXPECT_EQ(read_file(base_ / "back" / (FechaDia(today_ - 1) + ".tab")), read_file(base_ / "pkg" / (FechaDia(today_ - 1) + ".tab")));
    // Received and applied.
    EXPECT_EQ(Listado(office_ / "trafico"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(office_ / "upgrade" / "01012026.UPG"));
    EXPECT_FALSE(fs::exists(office_ / "upgrade" / "01012025.UPG"));
    EXPECT_TRUE(Logged("Conexión exitosa"));
    EXPECT_EQ(Setting("Success"), "S");
    EXPECT_EQ(Setting("Retries"), "7");
    EXPECT_EQ(Setting("Periods"), "25");
}

// A traffic folder where the server takes uploads but refuses everything else (no rename, no
// deletion, no listing, no SIZE), as drop boxes are set up: each file, refused its rename, is sent
// again under its final name; the staging copies the server would not delete stay. All three
// files arrive whole and the session succeeds.
TEST_F(E2eFtp, UploadOnlyTrafficFolderReceivesEverything) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)}});
    write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
    write_file(office_ / "trafico" / "Z0001.des", "control");
    write_file(office_ / (FechaDia(today_) + ".daw"), "hoy");
    FtpServer server(central_, {}, {"--perm", "Trafico=ew"});
    LoginFile(server);

    EXPECT_EQ(Run(), 0);

    std::map<std::string, std::string> finales;
    std::size_t escalones = 0;
    for (const auto& n : Listado(central_ / "Trafico")) {
        if (n.ends_with(".tmp")) ++escalones;
        else finales[fs::path(n).extension().string()] = n;
    }
    ASSERT_EQ(finales.size(), 3u);
    EXPECT_EQ(read_file(central_ / "Trafico" / finales[".trf"]), "llamadas\r\n");
    EXPECT_EQ(finales[".des"], "0042Z0001.des");
    EXPECT_EQ(read_file(central_ / "Trafico" / "0042Z0001.des"), "control");
    EXPECT_EQ(Sh("unzip -tq " + sh_quote((central_ / "Trafico" / finales[".daz"]).string())), 0);
    EXPECT_EQ(escalones, 3u);
    EXPECT_FALSE(fs::exists(central_ / "Tablas" / "0042"));
    EXPECT_EQ(Listado(office_ / "trafico"), std::vector<std::string>{});
    EXPECT_TRUE(Logged("Conexión exitosa"));
    EXPECT_EQ(Setting("Success"), "S");
}

// A name list without end in the upgrade folder (no UPG.TXT there): the listing is given up at its
// bound and the run ends, without success, long before the idle watchdog's two minutes; what was
// sent before stays sent.
TEST_F(E2eFtp, EndlessNameListEndsTheRun) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}, {"UpGrade", "1"}});
    write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
    FtpServer server(central_, {}, {"--list-form", "endless"});
    LoginFile(server);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(Logged("Error FTP: Name list given up: longer than 4 MiB or 50000 lines"));
    EXPECT_EQ(Listado(office_ / "trafico"), std::vector<std::string>{});
    EXPECT_EQ(Setting("Success"), "N");
}

// Another user of the host watches the office's folders and the program's temporary folder for a
// whole session and tries to open every file as it appears: the package and its state file, the
// tables, the upgrade list, the upgrade and what it unpacks, the temporary files of the package's
// test. The folders let others in, as an operator's umask 022 makes them. It opens none of them.
TEST_F(E2eFtp, NoOtherUserOpensWhatTheCentralSends) {
    const std::string why = testing_support::AnotherUser::CannotRun();
    if (!why.empty()) GTEST_SKIP() << why;
    Settings(42, "ab");
    Paquete({{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)},
             {"UpGrade", "1"}});
    write_file(central_ / "Upgrade" / "UPG.TXT", "01012026.UPG\r\n");
    ASSERT_EQ(Sh("cd " + sh_quote(base_.string()) + " && echo nota > LEEME.TXT && zip -q " +
                 sh_quote((central_ / "Upgrade" / "01012026.UPG").string()) + " LEEME.TXT"),
              0);
    write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
    write_file(office_ / (FechaDia(today_) + ".daw"), "hoy");
    FtpServer server(central_);
    LoginFile(server);
    const fs::path temp = base_ / "tmp";
    fs::create_directories(temp);
    // What the office had before is its own as well; every folder lets others in.
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
        if (e.is_directory())
            fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        else if (e.path().parent_path().string().starts_with(office_.string()) && e.path() != office_ / "quillamo.exe")
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

    testing_support::AnotherUser nobody;
    ASSERT_TRUE(nobody.Watch({office_, temp}));
    // A file that others may read, put there meanwhile: the watch does see what it may open.
    write_file(office_ / "tablas" / "testigo.txt", "testigo");
    const mode_t mask = ::umask(022);
    const int status = Run({}, {}, {"TMPDIR=" + temp.string()});
    ::umask(mask);
    std::set<std::string> opened = nobody.Opened();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(office_ / "vigente" / "TARIFA.DAT"), "tarifa");
    EXPECT_EQ(read_file(office_ / "LEEME.TXT"), "nota\n");
    EXPECT_EQ(opened.erase((office_ / "tablas" / "testigo.txt").string()), 1u) << "the watch saw nothing";
    // The program, to be run, and the end of session's mark of an applied upgrade (an empty line).
    opened.erase((office_ / "quillamo.exe").string());
    opened.erase((office_ / "upgrade" / "01012026.UPG.ok").string());
    EXPECT_EQ(opened, std::set<std::string>{});
}

// A prefix that root ran a session in (its settings, login file, lock folder, tables and the rest are
// root's alone) is refused for the office's user at once, with every entry in one line and one
// command; that command, run as root, is all it takes: the next start runs its whole session.
TEST_F(E2eFtp, APrefixOfRootsIsMendedByTheOneCommandItPrints) {
    const std::string why = testing_support::AnotherUser::CannotRun();
    if (!why.empty()) GTEST_SKIP() << why;
    const struct passwd* nobody = ::getpwnam("nobody");
    Settings(42, "ab");
    Paquete({{"password", "ab   "}});
    FtpServer server(central_);
    LoginFile(server);
    ASSERT_EQ(Run(), 0);  // root's session
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The user's own log folder.
    const fs::path logs = base_ / "logs";
    fs::create_directories(logs);
    ASSERT_EQ(::chown(logs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto run_as_user = [&](const fs::path& errors) {
        testing_support::ProgramRun run;
        run.ErrorsTo(errors);
        run.AsUser(nobody->pw_uid, nobody->pw_gid);
        if (!run.Start(office_ / "quillamo.exe", {}, office_,
                       {"QUILLAMO_PREFIX=" + prefix_.string(), "QUILLAMO_LOG=" + (logs / "session.log").string(),
                        "QUILLAMO_DIALOG_LOG=" + (logs / "dialogs.txt").string()}))
            return -2;
        int status = -1;
        return run.Wait(std::chrono::seconds(60), &status) ? status : -1;
    };
    const std::string settings = read_file(office_ / "quillamo.ini");
    EXPECT_EQ(run_as_user(base_ / "refused.txt"), 2);
    const std::string said = read_file(base_ / "refused.txt");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("quillamo: the prefix " + prefix_.string() + " cannot be used by user nobody: ")) << said;
    for (const char* entry : {"drive_c/REVIDIZ (owner root)", "mutex (owner root)", "drive_c/REVIDIZ/FTP.TCP (owner root)",
                              "drive_c/REVIDIZ/quillamo.ini (owner root)", "drive_c/REVIDIZ/tablas (owner root, and 1 entry in it)",
                              "drive_c/REVIDIZ/vigente (owner root, and 1 entry in it)"})
        EXPECT_NE(said.find(entry), std::string::npos) << entry << "\n" << said;
    const std::string tail = " (as root), then start again\n";
    ASSERT_TRUE(said.ends_with(tail)) << said;
    const std::string fix = said.substr(said.find("; fix: ") + 7, said.size() - tail.size() - said.find("; fix: ") - 7);
    EXPECT_EQ(fix, "chown -R nobody '" + prefix_.string() + "'");
    EXPECT_EQ(read_file(office_ / "quillamo.ini"), settings);

    ASSERT_EQ(Sh(fix), 0);
    EXPECT_EQ(run_as_user(base_ / "stderr.txt"), 0) << read_file(logs / "session.log");
    EXPECT_EQ(read_file(base_ / "stderr.txt"), "");
    EXPECT_NE(testing_support::SessionLogText(logs / "session.log").find("Conexi\xC3\xB3n exitosa\n"), std::string::npos)
        << read_file(logs / "session.log");
    EXPECT_EQ(read_file(office_ / "vigente" / "TARIFA.DAT"), "tarifa");
}

// Started by a scheduler from another folder (given the log by a name relative to that folder), the
// run is the same as from its working directory: the session's relative names are the working
// directory's, and nothing lands where it was started.
TEST_F(E2eFtp, AStartFromAnotherFolderRunsInTheWorkingDirectory) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}});
    write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
    FtpServer server(central_);
    LoginFile(server);
    const fs::path elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere);
    EXPECT_EQ(Run(elsewhere, "../session.log"), 0);
    EXPECT_TRUE(Logged("Conexión exitosa"));
    EXPECT_EQ(Setting("Success"), "S");
    EXPECT_EQ(read_file(office_ / "vigente" / "TARIFA.DAT"), "tarifa");
    EXPECT_EQ(Listado(office_ / "trafico"), std::vector<std::string>{});
    EXPECT_EQ(Listado(elsewhere), std::vector<std::string>{});
    // The log file: every line stamped with the time and the process id, the run's first line saying
    // what ran, its last the exit status.
    const std::string text = read_file(base_ / "session.log");
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[\d+\] .*)");
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, stamped)) << l;
    const auto lines = testing_support::LogFileLines(base_ / "session.log");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines.front().starts_with("[run] Quillamo Ver: 08.07.22, program C:\\REVIDIZ\\quillamo.exe of "))
        << lines.front();
    EXPECT_NE(lines.front().find(", prefix " + prefix_.string() + ", link FTP, process "), std::string::npos)
        << lines.front();
    EXPECT_EQ(lines[1], "Quillamo   Ver: 08.07.22 Version no validada");
    EXPECT_EQ(lines.back(), "[exit] status 0: the session ended with success");
}

// A stop signal at the first tick (the login under way) or in the middle of an upload ends the run
// within 15 s as stopped before its session ended: the end of session's line is the log's last
// session line, and the traffic waits for the next run.
TEST_F(E2eFtp, AStopSignalEndsTheRunInEveryFtpState) {
    struct Case {
        const char* name;
        std::vector<std::string> server_options;
        std::string wait_for;  // in the server's command log
    } cases[] = {
        {"first tick", {"--stall", "USER"}, "FTP session opened"},
        {"transfer", {"--throttle", "20000"}, "STOR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(base_ / "session.log");
        Settings(42, "ab");
        Paquete({{"password", "ab   "}});
        write_file(office_ / "trafico" / "trafico.trf", std::string(2'000'000, 't'));
        testing_support::PlaceUpgrade(office_);
        FtpServer server(central_, {}, c.server_options);
        LoginFile(server);
        testing_support::ProgramRun run;
        ASSERT_TRUE(Start(run));
        ASSERT_TRUE(testing_support::WaitFor([&] { return server.log().find(c.wait_for) != std::string::npos; },
                                             std::chrono::seconds(30)))
            << server.log();
        EXPECT_EQ(testing_support::StopWithin15s(run), 3);
        EXPECT_TRUE(testing_support::SessionEndsWithItsEnd(base_ / "session.log"));
        EXPECT_EQ(fs::file_size(office_ / "trafico" / "trafico.bak"), 2'000'000u);
        fs::remove(office_ / "trafico" / "trafico.bak");
        fs::remove(office_ / "upgrade" / "01012020.UPG.ok");
    }
}

// A server that cannot be reached, because its name does not resolve, its host does not answer or
// nothing listens on its port, ends the session promptly: the error names the server (a closed port
// with the system's reason) and the run ends without success, long before the two minutes of the
// idle watchdog.
TEST_F(E2eFtp, UnreachableServerEndsPromptly) {
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);  // holds a port where nothing listens
    ASSERT_GE(bound, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string closed = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::pair<std::string, std::string> cases[] = {
        {"quillamo-central.invalid", "quillamo-central.invalid"},
        {"192.0.2.1:21", "192.0.2.1:21"},
        {closed, "ERROR PROGRAMA: No connection to " + closed + ": Connection refused\n"},
    };
    for (const auto& [host, named] : cases) {
        SCOPED_TRACE(host);
        Settings(42, "ab");
        write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
        LoginFile(host);
        fs::remove(base_ / "dialogs.txt");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_TRUE(Logged("-----------Desconectado del servidor-------------"));
        const std::string dialogs = read_file(base_ / "dialogs.txt");
        EXPECT_EQ(dialogs.substr(0, 15), "ERROR PROGRAMA:");
        EXPECT_NE(dialogs.find(named), std::string::npos) << dialogs;
        EXPECT_EQ(Setting("Success"), "N");
        EXPECT_EQ(read_file(office_ / "trafico" / "trafico.bak"), "llamadas\r\n");
        fs::remove(office_ / "trafico" / "trafico.bak");
    }
    ::close(bound);
}

// A cut FTP.TCP (a copy broken off) fails the session at its first missing key: the log file and
// standard error name the file and the fix, beside the platform's error.
TEST_F(E2eFtp, ACutLoginFileIsNamedWithItsFix) {
    Settings(42, "ab");
    LoginFile("127.0.0.1:1");
    const fs::path login = office_ / "FTP.TCP";
    fs::resize_file(login, 100);
    testing_support::ProgramRun run;
    run.ErrorsTo(base_ / "stderr.txt");
    ASSERT_TRUE(Start(run));
    int status = -1;
    ASSERT_TRUE(run.Wait(std::chrono::seconds(60), &status));
    EXPECT_EQ(status, 1);
    const std::string said = "FTP.TCP " + login.string() + " is cut: 100 bytes, where its 7 keys take 308; set them "
                             "again with quillamo-keyed ftp " + login.string() + " set KEY VALUE (server,";
    const std::string errors = read_file(base_ / "stderr.txt");
    EXPECT_EQ(errors.rfind("quillamo: " + said, 0), 0u) << errors;
    std::string log;
    for (const auto& l : testing_support::LogFileLines(base_ / "session.log")) log += l + "\n";
    EXPECT_NE(log.find("[keyed] " + said), std::string::npos) << log;
    EXPECT_NE(log.find("[box] ERROR PROGRAMA: Read beyond end of file"), std::string::npos) << log;
}

// A stop signal after the session has succeeded (the traffic delivered, the end of session still a
// tick away) ends the run with the outcome the end of session records: success, status 0.
TEST_F(E2eFtp, AStopAfterTheSessionSucceededIsASuccess) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}});
    write_file(office_ / "trafico" / "trafico.trf", "llamadas\r\n");
    FtpServer server(central_);
    LoginFile(server);
    testing_support::ProgramRun run;
    ASSERT_TRUE(Start(run));
    ASSERT_TRUE(testing_support::WaitFor([&] { return Logged("Conexión exitosa"); }, std::chrono::seconds(30)));
    EXPECT_EQ(testing_support::StopWithin15s(run), 0);
    EXPECT_EQ(Setting("Success"), "S");
    const auto lines = testing_support::LogFileLines(base_ / "session.log");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[signal] SIGTERM: the run stops"), lines.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[exit] status 0: the session ended with success");
}

// A refused office password ends the session without success: the exit status says so also when
// the settings file still holds the outcome "S" of an earlier session (which it keeps).
TEST_F(E2eFtp, WrongOfficePassword) {
    for (const std::string last_outcome : {"N", "S"}) {
        SCOPED_TRACE("earlier outcome " + last_outcome);
        Settings(42, "ab", last_outcome);
        Paquete({{"password", "xy   "}});
        write_file(office_ / "trafico" / "trafico.trf", "llamadas");
        FtpServer server(central_);
        LoginFile(server);
        EXPECT_EQ(Run(), 1);  // the session ended without success
        EXPECT_TRUE(Logged("La contraseña de la oficina (password de quillamo.ini) no coincide con la del paquete "
                           "0042Tarifas.zip (moquilla.tcp)"));
        EXPECT_TRUE(Logged("Acceso denegado"));
        EXPECT_EQ(Listado(central_ / "Trafico"), std::vector<std::string>{});
        EXPECT_EQ(server.log().find("STOR"), std::string::npos);
        EXPECT_EQ(Setting("Success"), last_outcome);
        fs::remove(office_ / "trafico" / "trafico.bak");
    }
}

// The server dies while the traffic arrives: the run still ends, the traffic waits as trafico.bak,
// and the message names the cause: the connection that broke.
TEST_F(E2eFtp, ServerGoingAwayMidTransfer) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}});
    const std::string big(8'000'000, 't');
    write_file(office_ / "trafico" / "trafico.trf", big);
    FtpServer server(central_, {}, {"--die-after", "100000"});
    LoginFile(server);
    EXPECT_EQ(Run(), 1);  // the session ended without success
    EXPECT_TRUE(server.exited());
    EXPECT_EQ(fs::file_size(office_ / "trafico" / "trafico.bak"), big.size());
    EXPECT_TRUE(Logged("-----------Desconectado del servidor-------------"));
    EXPECT_EQ(Setting("Success"), "N");
    const std::string dialogs = read_file(base_ / "dialogs.txt");
    EXPECT_TRUE(dialogs == "ERROR PROGRAMA: The server closed the connection\n" ||
                dialogs == "ERROR PROGRAMA: Failed sending data to the peer\n" ||
                dialogs == "ERROR PROGRAMA: Failure when receiving data from the peer\n")
        << dialogs;
    // The box's text is in the log file as well, where an operator looks.
    const auto lines = testing_support::LogFileLines(base_ / "session.log");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[box] " + dialogs.substr(0, dialogs.size() - 1)), lines.end());
    EXPECT_EQ(lines.back(), "[exit] status 1: the session ended without success");
}


// A traffic folder the program cannot write: without its write bit for the office's user (the
// program run as that user), or made immutable, which binds root too. The start says which folder,
// why and what mends it, and ends the run as a failure with the calls where they were, whether they
// wait as trafico.trf or already as trafico.bak. Once mended, the next session leaves them at the
// central exactly once.
TEST_F(E2eFtp, UnwritableTrafficFolderKeepsTheCallsUntilMended) {
    const fs::path carpeta = office_ / "trafico";
    struct Case {
        const char* what;
        bool as_nobody;
        const char* spoil;  // the command that takes the folder away, and the one that mends it
        const char* mend;
        const char* fix;  // what the message's fix begins with
    } cases[] = {
        {"immutable, the program run as root", false, "chattr +i", "chattr -i", "chattr -i"},
        {"without its write bit, the program run as its owner", true, "chmod u-w", "chmod u+w", "chmod"},
    };
    const passwd* nobody = ::getpwnam("nobody");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_nobody) {
            if (const std::string why = testing_support::AnotherUser::CannotRun(); !why.empty()) {
                std::printf("skipped: %s\n", why.c_str());
                continue;
            }
            bool reachable = true;
            for (fs::path p = base_.parent_path(); p != p.root_path(); p = p.parent_path())
                reachable = reachable && (fs::status(p).permissions() & fs::perms::others_exec) != fs::perms::none;
            if (!reachable) {
                std::printf("skipped: %s lets no other user in\n", base_.parent_path().c_str());
                continue;
            }
            fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        }
        for (const std::string archivo : {"trafico.trf", "trafico.bak"}) {
            SCOPED_TRACE(archivo);
            // The office's files are made by root here, then handed to their user.
            ASSERT_EQ(Sh("chown -R root: " + sh_quote(base_.string())), 0);
            fs::remove_all(central_ / "Trafico");
            fs::create_directories(central_ / "Trafico");
            Settings(42, "ab");
            Paquete({{"password", "ab   "}});
            FtpServer server(central_);
            LoginFile(server);
            write_file(carpeta / archivo, "llamadas\r\n");
            if (c.as_nobody) {
                ASSERT_EQ(Sh("chown -R nobody: " + sh_quote(prefix_.string()) + " " + sh_quote(base_.string())), 0);
            }
            if (Sh(std::string(c.spoil) + " " + sh_quote(carpeta.string())) != 0) {
                std::printf("skipped: %s does not work on %s\n", c.spoil, carpeta.c_str());
                fs::remove(carpeta / archivo);
                break;
            }
            for (const bool arreglada : {false, true}) {
                if (arreglada) {
                    ASSERT_EQ(Sh(std::string(c.mend) + " " + sh_quote(carpeta.string())), 0);
                }
                fs::remove(base_ / "session.log");
                testing_support::ProgramRun run;
                if (c.as_nobody) run.AsUser(nobody->pw_uid, nobody->pw_gid);
                run.ErrorsTo(base_ / "errors.txt");
                ASSERT_TRUE(Start(run));
                int status = -1;
                ASSERT_TRUE(run.Wait(std::chrono::seconds(60), &status));
                if (arreglada) {
                    EXPECT_EQ(status, 0) << read_file(base_ / "errors.txt");
                    continue;
                }
                EXPECT_EQ(status, 2);
                // Said on standard error and in the log file: the folder, the reason, the fix.
                const std::string errors = read_file(base_ / "errors.txt");
                std::string dicho;
                std::istringstream in(errors);
                for (std::string l; std::getline(in, l);)
                    if (l.starts_with("quillamo: ")) dicho = l.substr(10);
                EXPECT_NE(dicho.find("REVIDIZ/trafico"), std::string::npos) << errors;
                EXPECT_NE(dicho.find(std::string("fix: ") + c.fix), std::string::npos) << errors;
                const auto lines = testing_support::LogFileLines(base_ / "session.log");
                EXPECT_NE(std::find(lines.begin(), lines.end(), "[refused] " + dicho), lines.end()) << errors;
                if (!c.as_nobody) {
                    char modo[8];
                    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(fs::status(carpeta).permissions()));
                    EXPECT_EQ(dicho, "the traffic folder " + carpeta.string() +
                                         " cannot be written by user root: Operation not permitted (owner root, mode " +
                                         modo + "); fix: chattr -i '" + carpeta.string() + "' (as root), then start again");
                }
                EXPECT_EQ(Listado(carpeta), std::vector<std::string>{archivo});
                EXPECT_EQ(read_file(carpeta / archivo), "llamadas\r\n");
                EXPECT_EQ(Listado(central_ / "Trafico"), std::vector<std::string>{});
            }
            const auto trf = Listado(central_ / "Trafico");
            ASSERT_EQ(trf.size(), 1u);
            EXPECT_EQ(read_file(central_ / "Trafico" / trf[0]), "llamadas\r\n");
            EXPECT_EQ(Listado(carpeta), std::vector<std::string>{});
        }
    }
}

// The office's call logger appends a call every 50 ms through two sessions; when it has stopped, a
// last session sends what is left. Every call is at the central exactly once, and nothing is left.
void LoggerThroughSessions(E2eFtp& t, const fs::path& office, const fs::path& central, const std::string& script,
                           bool held) {
    const fs::path carpeta = office / "trafico";
    testing_support::ProgramRun logger;
    ASSERT_TRUE(logger.Start("/bin/sh", {"-c", script}, carpeta, {}));
    ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(carpeta / "trafico.trf"); }, std::chrono::seconds(10)));
    for (int sesion = 1; sesion <= 3; ++sesion) {
        SCOPED_TRACE("session " + std::to_string(sesion));
        if (sesion == 3) {
            write_file(carpeta / "parar", "");
            ASSERT_TRUE(logger.Wait(std::chrono::seconds(10)));
            fs::remove(carpeta / "parar");
        }
        EXPECT_EQ(t.RunOnce(), 0);
        if (held && sesion < 3) {
            // Never taken from under the writer: the log names it.
            EXPECT_EQ(Listado(central / "Trafico"), std::vector<std::string>{});
            EXPECT_NE(t.SessionLog().find("trafico.trf is left for a later session: process "), std::string::npos);
        }
    }
    const int cuenta = std::stoi(read_file(carpeta / "cuenta"));
    fs::remove(carpeta / "cuenta");
    EXPECT_GT(cuenta, 0);
    std::map<int, int> vistas;
    for (const auto& n : Listado(central / "Trafico")) {
        std::istringstream in(read_file(central / "Trafico" / n));
        for (std::string l; std::getline(in, l);) ++vistas[std::stoi(l.substr(8))];
    }
    int faltan = 0, repetidas = 0;
    for (int i = 0; i < cuenta; ++i) {
        if (vistas[i] == 0) ++faltan;
        if (vistas[i] > 1) ++repetidas;
    }
    EXPECT_EQ(faltan, 0) << "of " << cuenta << " calls";
    EXPECT_EQ(repetidas, 0) << "of " << cuenta << " calls";
    EXPECT_EQ(static_cast<int>(vistas.size()), cuenta);
    EXPECT_EQ(Listado(carpeta), std::vector<std::string>{});
}

// A logger that holds trafico.trf open: the program never takes the file from under it.
TEST_F(E2eFtp, CallLoggerHoldingTheTrafficFileLosesNoCall) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}});
    FtpServer server(central_);
    LoginFile(server);
    LoggerThroughSessions(*this, office_, central_,
                          "exec 3>>trafico.trf; i=0; while [ ! -e parar ]; do echo \"llamada $i\" >&3; i=$((i+1)); "
                          "sleep 0.05; done; echo $i >cuenta",
                          true);
}

// A logger that opens, appends and closes for each call: the program takes the file between them.
TEST_F(E2eFtp, CallLoggerOpeningTheTrafficFileForEachCallLosesNoCall) {
    Settings(42, "ab");
    Paquete({{"password", "ab   "}});
    FtpServer server(central_);
    LoginFile(server);
    LoggerThroughSessions(*this, office_, central_,
                          "i=0; while [ ! -e parar ]; do echo \"llamada $i\" >>trafico.trf; i=$((i+1)); sleep 0.05; "
                          "done; echo $i >cuenta",
                          false);
}

}  // namespace
