// quillamo.exe in a prefix whose COM1 is the simulated central: initialisation, dialling, the
// greeting answered with the identification line, and the end of the run when carrier drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/text.h"
#include "tests/modem/sim_central.h"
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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class ModemE2E : public ::testing::Test, protected testing_support::InstalledProgram {
protected:
    ModemE2E() : InstalledProgram(QUILLAMO_EXE) {}
    void SetUp() override {
        const std::string ini = "[Modem]\r\nPhone=" + Enc("5551234") + "\r\nBaud=" + Enc("9600") +
                                "\r\nPort=" + Enc("1") + "\r\nCabin=" + Enc("0") + "\r\nInitialization=" +
                                Enc("AT&F~ATE1") + "\r\n[Identification]\r\nPass=" + Enc("1234") +
                                "\r\nId=" + Enc("42") + "\r\npassword=" + Enc("ab") + "\r\nPrice=" + Enc("S") +
                                "\r\n[Connection]\r\nRetries=" + Enc("3") + "\r\nPeriods=" + Enc("60") +
                                "\r\nSuccess=" + Enc("N") + "\r\nConnection=" + Enc("M") + "\r\nOk=" + Enc("N") +
                                "\r\n[FTP]\r\nDiaUp=" + Enc("N") + "\r\nRasDialer=\r\nPhonebook=\r\n";
        prefix.write("quillamo.ini", ini);
        fs::create_directories(prefix.root() / "dosdevices");
    }
};

}  // namespace

TEST_F(ModemE2E, DialsAnswersTheGreetingAndEndsWhenCarrierDrops) {
    simcentral::SimulatedCentral central({.echo = true, .dial_delay = 2500ms});
    central.link_as(prefix.root(), 1);
    ProgramRun run;
    ASSERT_TRUE(Start(run, {"+V"}));

    // The greeting is answered with the identification line (sent twice in a row) and a CR.
    ASSERT_TRUE(central.wait_for_lines(1, 30s)) << Log();
    const std::string ident = central.data_lines()[0];
    ASSERT_EQ(ident.size() % 2, 0u);
    const std::string half = ident.substr(0, ident.size() / 2);
    EXPECT_EQ(ident.substr(ident.size() / 2), half);
    EXPECT_EQ(half, "Ident=42   NS097098000000000" + std::string(24, ' '));

    // Everything before: the initialisation commands and the dial command, as the modem got them.
    const std::string before_connect = "AT&F\rATE1\rATDT 5551234\r";
    EXPECT_TRUE(central.received().starts_with(before_connect));
    const std::string connected = platform::cp1252_to_utf8("*Conectado al centro de telesupervisión*"_w);
    ASSERT_TRUE(WaitFor([&] { return Log().find(connected) != std::string::npos; }, 10s)) << Log();

    const auto lines = Lines(Log());
    // One byte a write: the port trace shows every byte of a command on its own.
    int single_byte_writes = 0;
    for (const auto& l : lines)
        if (l.find(" Envio String: ") != std::string::npos && l.size() == l.find(" Envio String: ") + 16)
            ++single_byte_writes;
    EXPECT_GE(single_byte_writes, static_cast<int>(before_connect.size()));
    // The modem's replies are logged: the echoed command, an empty line and "OK".
    auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    EXPECT_TRUE(at("AT&F"));
    EXPECT_TRUE(at("OK"));
    EXPECT_TRUE(at("ATDT 5551234"));

    EXPECT_TRUE(run.Running());
    central.hang_up();
    int status = -1;
    ASSERT_TRUE(run.Wait(20s, &status)) << Log();
    EXPECT_EQ(status, 1);  // the session ended without success
    // The end of session wrote the retry data back unchanged; the session was not a success.
    const std::string ini = ReadFile(prefix.work() / "quillamo.ini");
    EXPECT_NE(ini.find("Retries=" + Enc("3")), std::string::npos);
    EXPECT_NE(ini.find("Success=" + Enc("N")), std::string::npos);
}

TEST_F(ModemE2E, ANumberOfLinesWithoutTheGreetingEndsTheRun) {
    simcentral::SimulatedCentral central({.echo = false, .dial_delay = 2500ms, .greet = false});
    central.link_as(prefix.root(), 1);
    ProgramRun run;
    ASSERT_TRUE(Start(run));
    ASSERT_TRUE(WaitFor([&] { return central.connected(); }, 30s)) << Log();
    // The connect report used two lines; nine more are allowed, the tenth past it ends the run.
    std::string noise;
    for (int i = 0; i < 9; ++i) noise += "NO GREETING\r";
    central.send(noise);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(run.Running());
    central.send("ONE TOO MANY\r");
    int status = -1;
    ASSERT_TRUE(run.Wait(20s, &status)) << Log();
    EXPECT_EQ(status, 1);  // the session ended without success
}
