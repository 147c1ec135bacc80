// quillamo.exe in a fresh prefix: settings written, work directories made, the traffic file moved
// aside, the main window's caption logged; a second instance and a copy outside C:\REVIDIZ refuse.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/profile.h"
#include "tests/support/installed_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::WaitFor;

namespace {

class StartupE2E : public ::testing::Test, protected testing_support::InstalledProgram {
protected:
    StartupE2E() : InstalledProgram(QUILLAMO_EXE) {}
};

}  // namespace

TEST_F(StartupE2E, AFreshPrefixIsSetUpAndTheWindowShown) {
    prefix.write("trafico/trafico.trf", "traffic data");
    ProgramRun run;
    ASSERT_TRUE(Start(run));
    ASSERT_TRUE(WaitFor([&] { return prefix.exists("quillamo.ini") && fs::exists(log); }, 20s));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; }, 10s));
    EXPECT_TRUE(run.Running());

    const char* keys[][3] = {{"Modem", "Phone", "049050051"},        {"Modem", "Baud", "057054048048"},
                             {"Modem", "Port", "049"},               {"Modem", "Cabin", "048"},
                             {"Modem", "Initialization", ""},        {"Identification", "Pass", ""},
                             {"Identification", "Id", "049"},
                             {"Identification", "Price", "076"},     {"Connection", "Retries", "048"},
                             {"Connection", "Periods", "048"},       {"Connection", "Success", "078"},
                             {"Connection", "Connection", "078"},    {"Connection", "Ok", "078"},
                             {"FTP", "DiaUp", "078"},                {"FTP", "RasDialer", ""},
                             {"FTP", "Phonebook", ""}};
    for (const auto& k : keys)
        EXPECT_EQ(platform::get_private_profile_string(k[0], k[1], "<missing>", 2048, "C:\\REVIDIZ\\quillamo.ini"), k[2])
            << k[1];
    // The default office password is the one 5-character value, stored as its codes.
    EXPECT_EQ(platform::get_private_profile_string("Identification", "password", "", 2048, "C:\\REVIDIZ\\quillamo.ini")
                  .size(),
              15u);
    std::string ini = ReadFile(prefix.work() / "quillamo.ini");
    EXPECT_NE(ini.find("[Modem]\r\nPhone=049050051\r\n"), std::string::npos);

    for (const char* d : {"tablas", "vigente", "trafico", "correo/entrante", "correo/saliente", "upgrade"})
        EXPECT_TRUE(fs::is_directory(prefix.work() / d)) << d;
    EXPECT_FALSE(prefix.exists("trafico/trafico.trf"));
    EXPECT_EQ(prefix.read("trafico/trafico.bak"), "traffic data");
    std::string lines = ReadFile(log);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "Quillamo   Ver: 08.07.22 Version no validada");

    // A second instance refuses and ends by itself.
    ProgramRun second;
    ASSERT_TRUE(Start(second));
    int status = -1;
    EXPECT_TRUE(second.Wait(30s, &status));
    EXPECT_EQ(status, 2);  // a refused start
    EXPECT_EQ(ReadFile(dialogs),
              "El programa Quillamo ya esta corriendo. Esta instancia se cerrara.\n"
              "The program Quillamo already is running. This instance was closed\n");
    EXPECT_TRUE(run.Running());
}

TEST_F(StartupE2E, ACopyOutsideTheWorkingDirectoryRefuses) {
    fs::path other = prefix.root() / "drive_c" / "OTRO";
    Install(other);
    ProgramRun run;
    ASSERT_TRUE(StartIn(run, other));
    int status = -1;
    ASSERT_TRUE(run.Wait(30s, &status));
    EXPECT_EQ(status, 2);  // a refused start
    EXPECT_EQ(ReadFile(dialogs), "El directorio de trabajo debe ser C:\\REVIDIZ \n");
}
