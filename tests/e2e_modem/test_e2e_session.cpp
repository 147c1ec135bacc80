// A whole modem session against the simulated central and lrzsz: a container received with sx or
// sx -k and unpacked, files packed and sent to rx -c or rx, a time command, a delete, the end
// report and "Salir05120". The program runs without CAP_SYS_TIME, so the clock stays as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "platform/text.h"
#include "tests/modem/sim_central.h"
#include "tests/support/another_user.h"
#include "tests/support/installed_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::literals;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::WaitFor;

namespace {

// The settings file's value encoding.
const auto Enc = testing_support::EncodedSetting;

const std::string kConfirm("\x4e\x91\xc3\x2a\x77\xd5\x6b", 7);
const std::string kAcuse("\xa7\x5c\x39\xe2\x14\xb8\x6f", 7);  // without its CR
const std::string kFin("\xe3\x48\x9a\x21\xcd\x56\xb7", 7);
const std::string kHora("\x72\xaf\x19\xd4\x3b\x86\xc0", 7);

int Shell(const std::string& command) {
    int r = std::system(command.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

class SessionE2E : public ::testing::Test, protected testing_support::InstalledProgram {
protected:
    SessionE2E() : InstalledProgram(QUILLAMO_EXE) {}
    void SetUp() override {
        prefix.write("quillamo.ini",
                     "[Modem]\r\nPhone=" + Enc("5551234") + "\r\nBaud=" + Enc("9600") + "\r\nPort=" + Enc("1") +
                         "\r\nCabin=" + Enc("0") + "\r\nInitialization=" + Enc("ATE0") +
                         "\r\n[Identification]\r\nPass=" + Enc("1234") + "\r\nId=" + Enc("42") +
                         "\r\npassword=" + Enc("ab") + "\r\nPrice=" + Enc("S") + "\r\n[Connection]\r\nRetries=" +
                         Enc("3") + "\r\nPeriods=" + Enc("60") + "\r\nSuccess=" + Enc("N") +
                         "\r\nConnection=" + Enc("M") + "\r\nOk=" + Enc("N") + "\r\n[FTP]\r\nDiaUp=" + Enc("N") +
                         "\r\nRasDialer=\r\nPhonebook=\r\n");
        central_dir = prefix.root() / "central";
        fs::create_directories(central_dir);
        BeforeStart();
        central = std::make_unique<simcentral::SimulatedCentral>(
            simcentral::SimulatedCentral::Options{.echo = false, .dial_delay = 2500ms});
        central->link_as(prefix.root(), 1);
        // Without CAP_SYS_TIME the time command cannot touch the machine's clock.
        ASSERT_TRUE(run.Start("/usr/bin/setpriv", {"--bounding-set=-sys_time", (prefix.work() / "quillamo.exe").string()},
                              prefix.work(), RunEnv()));
        ASSERT_TRUE(central->wait_for_lines(1, 40s)) << Log();
        ASSERT_TRUE(central->data_lines()[0].starts_with("Ident=42   "));
    }
    void TearDown() override {
        if (peer.joinable()) peer.join();
    }
    virtual std::vector<std::string> RunEnv() const { return Env(); }
    // Runs once the prefix holds the settings file, before the program starts.
    virtual void BeforeStart() {}
    // Lends the line to a peer (in the background).
    void Lend(const std::vector<std::string>& peer_argv, bool sends) {
        std::vector<std::string> env = {std::string("LD_PRELOAD=") + NOFLUSH_LIBRARY};
        if (sends) env.push_back("QUILLAMO_PEER_BYTEWISE=1");
        peer = std::thread([this, peer_argv, env] { peer_status = central->run_peer(peer_argv, env, 90s, central_dir); });
        while (!central->lent()) std::this_thread::sleep_for(1ms);
    }
    std::size_t Count(const std::string& line) const {
        std::size_t n = 0;
        const std::string text = Log();
        for (auto p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
        return n;
    }
    std::vector<std::string> Lines() const { return central->data_lines(); }

    // Sends a command, waits for its echo and confirms it; with a peer, lends it the line as a
    // central does: a sending peer before the confirmation (it waits for the program's request),
    // a receiving one right after it (its first request may come in the same read as the
    // confirmation). Returns the `replies` lines that follow the echo.
    enum class Peer { None, Sends, Receives };
    std::vector<std::string> Command(const std::string& command, std::size_t replies,
                                     const std::vector<std::string>& peer_argv = {}, Peer kind = Peer::None) {
        const std::size_t start = Lines().size();
        central->send(command + "\r");
        if (!central->wait_for_lines(start + 1, 10s)) {
            ADD_FAILURE() << "no echo of " << command;
            return {};
        }
        EXPECT_EQ(Lines().at(start), command);
        // A sending peer reads byte by byte, so that it leaves the program's replies behind its
        // last acknowledgement on the line.
        auto lend = [&] { Lend(peer_argv, kind == Peer::Sends); };
        if (kind == Peer::Sends) lend();
        central->send(kConfirm + "\r");
        if (kind == Peer::Receives) lend();
        if (peer.joinable()) {
            peer.join();
            EXPECT_EQ(peer_status, 0);
        }
        EXPECT_TRUE(central->wait_for_lines(start + 1 + replies, 30s)) << Log();
        auto all = Lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(all.size(), start + 1)), all.end());
    }

    fs::path central_dir;
    std::unique_ptr<simcentral::SimulatedCentral> central;
    ProgramRun run;
    std::thread peer;
    int peer_status = -1;
};

}  // namespace

TEST_F(SessionE2E, FilesBothWaysInEveryModeThenTheEnd) {
    // A container made by Info-ZIP, received four ways: 128 and 1K blocks, the receiver choosing CRC.
    std::ofstream(central_dir / "LEEME.TXT", std::ios::binary) << "Nota de la central\r\n";
    std::string bin(3000, '\0');
    for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 7);
    std::ofstream(central_dir / "DATOS.BIN", std::ios::binary) << bin;
    ASSERT_EQ(Shell("cd '" + central_dir.string() + "' && zip -q in.zip LEEME.TXT DATOS.BIN"), 0);
    for (const char* sx_mode : {"", "-k"}) {
        SCOPED_TRACE(sx_mode);
        fs::remove(prefix.work() / "LEEME.TXT");
        std::vector<std::string> argv = {"sx"};
        if (*sx_mode) argv.push_back(sx_mode);
        argv.push_back("in.zip");
        auto r = Command("Recibir dato", 3, argv, Peer::Sends);
        EXPECT_EQ(r, (std::vector<std::string>{kAcuse, "", "Transferencia OK"}));
        EXPECT_EQ(prefix.read("LEEME.TXT"), "Nota de la central\r\n");
        EXPECT_EQ(prefix.read("DATOS.BIN"), bin);
    }
    // Sending: the named files packed into envio.zip under their bare names, to rx -c and rx.
    for (const char* rx_mode : {"-c", ""}) {
        SCOPED_TRACE(rx_mode);
        fs::remove(central_dir / "out.zip");
        std::vector<std::string> argv = {"rx"};
        if (*rx_mode) argv.push_back(rx_mode);
        argv.push_back("out.zip");
        auto r = Command("Enviar  datoLEEME.TXT DATOS.BIN", 3, argv, Peer::Receives);
        EXPECT_EQ(r, (std::vector<std::string>{kAcuse, "", "Transferencia Ok"}));
        const std::string zip = (central_dir / "out.zip").string();
        EXPECT_EQ(Shell("unzip -tq '" + zip + "' > /dev/null"), 0);
        EXPECT_EQ(Shell("unzip -Z1 '" + zip + "' | sort | tr '\\n' ' ' | grep -qx 'DATOS.BIN LEEME.TXT '"), 0);
    }
    // The clock command is acknowledged and logged; without CAP_SYS_TIME nothing changes.
    EXPECT_EQ(Command(kHora + "01012031120000", 2), (std::vector<std::string>{kAcuse, ""}));
    EXPECT_TRUE(WaitFor([&] { return Count("Sincronizando fecha/hora: 01/01/2031 12:00:00") == 1; }, 5s));
    // A delete, the end report, "Salir" with new retry values.
    EXPECT_EQ(Command("DEL leeme.txt", 3), (std::vector<std::string>{kAcuse, "", "C:\\REVIDIZ\\"}));
    EXPECT_FALSE(prefix.exists("LEEME.TXT"));
    EXPECT_EQ(Command(kFin + std::string("Comunicación exitosa"_w), 2), (std::vector<std::string>{kAcuse, ""}));
    central->send("Salir05120\r");
    int status = -1;
    ASSERT_TRUE(run.Wait(20s, &status)) << Log();
    EXPECT_EQ(status, 0);
    const std::string ini = ReadFile(prefix.work() / "quillamo.ini");
    EXPECT_NE(ini.find("Success=" + Enc("S")), std::string::npos) << ini;
    EXPECT_NE(ini.find("Retries=" + Enc("5")), std::string::npos) << ini;
    EXPECT_NE(ini.find("Periods=" + Enc("120")), std::string::npos) << ini;
}

// A container whose entry climbs out of the working directory is not unpacked there.
TEST_F(SessionE2E, AContainerCannotWriteOutsideTheWorkingDirectory) {
    ASSERT_EQ(Shell("cd '" + central_dir.string() +
                    "' && /usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('evil.zip','w'); "
                    "z.writestr('../escape.txt','x'); z.writestr('ok.txt','fine'); z.close()\""),
              0);
    auto r = Command("Recibir dato", 3, {"sx", "-k", "evil.zip"}, Peer::Sends);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], kAcuse);
    EXPECT_FALSE(fs::exists(prefix.work().parent_path() / "escape.txt"));
    central->send("Salir\r");
    ASSERT_TRUE(run.Wait(20s));
}

namespace {

// Another user of the host watches the working directory for the whole session, which the
// program runs under umask 022 in folders that let others in; what the office had before is its
// own (the program file aside).
class PrivateSessionE2E : public SessionE2E {
protected:
    void SetUp() override {
        const std::string why = testing_support::AnotherUser::CannotRun();
        if (!why.empty()) GTEST_SKIP() << why;
        mask_ = ::umask(022);
        SessionE2E::SetUp();
        ::umask(mask_);
    }
    void BeforeStart() override {
        const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(prefix.root(), open_folder);
        for (const auto& e : fs::recursive_directory_iterator(prefix.root())) {
            if (e.is_symlink()) continue;
            if (e.is_directory())
                fs::permissions(e.path(), open_folder);
            else if (e.path() != prefix.work() / "quillamo.exe")
                fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
        }
        ASSERT_TRUE(nobody.Watch({prefix.work()}));
    }
    mode_t mask_ = 022;
    testing_support::AnotherUser nobody;
};

}  // namespace

// What "Recibir dato" brings (the container and what it unpacks) is opened by no other user.
TEST_F(PrivateSessionE2E, NoOtherUserOpensWhatTheCentralSends) {
    std::ofstream(central_dir / "LEEME.TXT", std::ios::binary) << "Nota de la central\r\n";
    std::ofstream(central_dir / "15012026.tab", std::ios::binary) << "tabla";
    ASSERT_EQ(Shell("cd '" + central_dir.string() + "' && zip -q in.zip LEEME.TXT 15012026.tab"), 0);
    auto r = Command("Recibir dato", 3, {"sx", "-k", "in.zip"}, Peer::Sends);
    EXPECT_EQ(r, (std::vector<std::string>{kAcuse, "", "Transferencia OK"}));
    EXPECT_EQ(prefix.read("LEEME.TXT"), "Nota de la central\r\n");
    // A file that others may read, put there meanwhile: the watch does see what it may open.
    prefix.write("testigo.txt", "testigo");
    fs::permissions(prefix.work() / "testigo.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
    central->send("Salir\r");
    ASSERT_TRUE(run.Wait(20s)) << Log();
    std::set<std::string> opened = nobody.Opened();
    EXPECT_EQ(opened.erase((prefix.work() / "testigo.txt").string()), 1u) << "the watch saw nothing";
    opened.erase((prefix.work() / "quillamo.exe").string());  // the program, to be run
    EXPECT_EQ(opened, std::set<std::string>{});
}

// A transfer to a receiver started together with the confirmation, then "Salir": the session ends.
TEST_F(SessionE2E, SalirRightAfterASendEndsTheSession) {
    std::ofstream(prefix.work() / "NOTA.TXT", std::ios::binary) << "de la oficina\r\n";
    auto r = Command("Enviar  datoNOTA.TXT", 3, {"rx", "-c", "out.zip"}, Peer::Receives);
    EXPECT_EQ(r, (std::vector<std::string>{kAcuse, "", "Transferencia Ok"}));
    EXPECT_EQ(Shell("unzip -p '" + (central_dir / "out.zip").string() + "' NOTA.TXT | grep -q 'de la oficina'"), 0);
    central->send("Salir\r");
    int status = -1;
    ASSERT_TRUE(run.Wait(20s, &status)) << Log();
    EXPECT_EQ(status, 1);  // no end report: the session ended without success
}

namespace {

// The modem session's states in which a stop signal may come: a transfer waiting for the central's
// blocks, the archiver's prompt on a container item it refuses (a screen with nobody at it: no
// dialog log), and the end of session itself.
struct StopCase {
    const char* name;
    int status;  // 3: stopped before the session ended; 1: the session had ended, without success
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopE2E : public SessionE2E, public ::testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override {
        testing_support::PlaceUpgrade(prefix.work());
        SessionE2E::SetUp();
    }
    std::vector<std::string> RunEnv() const override {
        auto env = Env();
        for (auto& e : env)
            if (e.starts_with("QUILLAMO_DIALOG_LOG=")) e = "QUILLAMO_DIALOG_LOG=";
        return env;
    }
    bool Logged(std::string_view start) const {
        for (const auto& l : testing_support::LogFileLines(log))
            if (l.starts_with(start)) return true;
        return false;
    }
};

}  // namespace

TEST_P(StopE2E, AStopSignalEndsTheRunWithin15Seconds) {
    const StopCase& c = GetParam();
    const std::string name = c.name;
    std::string state_line;
    if (name == "transfer") {
        central->send("Recibir dato\r");
        ASSERT_TRUE(central->wait_for_lines(2, 10s));
        central->send(kConfirm + "\r");
        state_line = "Recibiendo archivo";
    } else if (name == "archiver prompt") {
        ASSERT_EQ(Shell("cd '" + central_dir.string() +
                        "' && /usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('evil.zip','w'); "
                        "z.writestr('../escape.txt','x'); z.close()\""),
                  0);
        central->send("Recibir dato\r");
        ASSERT_TRUE(central->wait_for_lines(2, 10s));
        Lend({"sx", "-k", "evil.zip"}, true);
        central->send(kConfirm + "\r");
        state_line = "[archiver] ";
    } else {
        central->send("Salir\r");
        state_line = std::string(testing_support::kUpgradeLine);
    }
    ASSERT_TRUE(WaitFor([&] { return Logged(state_line); }, 30s)) << ReadFile(log);
    EXPECT_EQ(testing_support::StopWithin15s(run), c.status) << ReadFile(log);
    EXPECT_TRUE(testing_support::SessionEndsWithItsEnd(log));
    EXPECT_FALSE(fs::exists(dialogs));
}

INSTANTIATE_TEST_SUITE_P(States, StopE2E,
                         ::testing::Values(StopCase{"transfer", 3}, StopCase{"archiver prompt", 3},
                                           StopCase{"end of session", 1}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

namespace {

// A call logger holds trafico\trafico.trf open from before the start to the central's requests
// (the start leaves the traffic state at "S") and appends a numbered call every 20 ms until told
// to stop.
class CallLoggerE2E : public SessionE2E {
protected:
    void BeforeStart() override {
        fs::create_directories(carpeta());
        ASSERT_TRUE(logger.Start("/bin/sh",
                                 {"-c", "exec 3>>trafico.trf; i=0; while [ ! -e parar ]; do echo \"llamada $i\" >&3; "
                                        "i=$((i+1)); sleep 0.02; done; echo $i >cuenta"},
                                 carpeta(), {}));
        ASSERT_TRUE(WaitFor([&] { return !Oficina().empty(); }, 10s));
    }
    fs::path carpeta() const { return prefix.work() / "trafico"; }
    std::string Oficina() const {
        return fs::exists(carpeta() / "trafico.trf") ? ReadFile(carpeta() / "trafico.trf") : "";
    }
    // The central fetches the traffic file; what reached it.
    std::string Fetch() {
        fs::remove(central_dir / "out.zip");
        auto r = Command("Enviar  datoTRAFICO\\TRAFICO.TRF", 3, {"rx", "-c", "out.zip"}, Peer::Receives);
        EXPECT_EQ(r, (std::vector<std::string>{kAcuse, "", "Transferencia Ok"}));
        const fs::path llegado = central_dir / "llegado.trf";
        EXPECT_EQ(Shell("unzip -p '" + (central_dir / "out.zip").string() + "' > '" + llegado.string() + "'"), 0);
        return ReadFile(llegado);
    }
    void Delete() {
        EXPECT_EQ(Command("DEL TRAFICO\\TRAFICO.TRF", 3), (std::vector<std::string>{kAcuse, "", "C:\\REVIDIZ\\"}));
    }
    ProgramRun logger;
};

}  // namespace

// Three fetches and deletes in one session: while the logger still writes, the file stays whole;
// once it has stopped, the calls written after the fetch alone stay; a file that did not grow
// goes. What the central took away and what the office keeps hold every call exactly once.
TEST_F(CallLoggerE2E, TheCentralsDeleteTakesOnlyWhatItFetched) {
    ASSERT_TRUE(Lines()[0].starts_with("Ident=42   S")) << Lines()[0];
    struct Round {
        const char* name;
        bool stop_logger;  // before the delete: the logger has written after the fetch, and closed
        bool fetched_gone; // the fetched bytes leave the office (else the file stays whole)
    };
    std::string tomado;  // what the central took away for good
    for (const Round& r : {Round{"logger writing", false, false}, Round{"grew, then closed", true, true},
                           Round{"unchanged", false, true}}) {
        SCOPED_TRACE(r.name);
        const std::string llegado = Fetch();
        ASSERT_FALSE(llegado.empty());
        if (r.stop_logger) {
            ASSERT_TRUE(WaitFor([&] { return Oficina().size() > llegado.size(); }, 10s));
            std::ofstream(carpeta() / "parar");
            ASSERT_TRUE(logger.Wait(10s));
        }
        Delete();
        if (r.fetched_gone) {
            tomado += llegado;
        } else {
            EXPECT_TRUE(WaitFor([&] { return Count("trafico.trf is kept whole: process ") == 1; }, 5s)) << Log();
        }
        EXPECT_TRUE(Oficina().starts_with(r.fetched_gone ? "" : llegado));
    }
    EXPECT_FALSE(fs::exists(carpeta() / "trafico.trf"));
    const int cuenta = std::stoi(ReadFile(carpeta() / "cuenta"));
    std::string todas;
    for (int i = 0; i < cuenta; ++i) todas += "llamada " + std::to_string(i) + "\n";
    EXPECT_GT(cuenta, 0);
    EXPECT_EQ(tomado, todas);
    central->send("Salir\r");
    ASSERT_TRUE(run.Wait(20s)) << Log();
}
