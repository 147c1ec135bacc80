// The port driver over the serial service: opening, the write time-out, the CTS check, reads that
// never wait for bytes that have not arrived, the port trace, and port numbers beyond the table.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/modem/serial_port.h"
#include "client/shared/registro.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "tests/modem/modem_fixture.h"
#include "tests/support/installed_program.h"

using namespace std::chrono_literals;
using platform::serial::MS_CTS_ON;
using platform::serial::MS_RLSD_ON;

TEST_F(ModemTest, OpenReportsTheDriverTexts) {
    StartCentral();
    std::string error;
    AbrirPuerto(1, 9600, 0, 8, 0, error);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(PuertoCom(1)->Dispositivo.is_open());
    EXPECT_EQ(PuertoCom(1)->Dcb.BaudRate, 9600u);
    EXPECT_EQ(PuertoCom(1)->Dcb.Flags, 1u);

    struct Case {
        int port;
        std::string expected;
    };
    for (const Case& c : {Case{1, "ERROR, COM1 IS OPEN. "}, Case{2, "ERROR, COM2 NOT FOUND. "},
                          Case{0, "ERROR, COM0 NOT SUPPORTED. "}, Case{5, "ERROR, COM5 NOT SUPPORTED. "},
                          Case{9, "ERROR, COM9 NOT SUPPORTED. "}, Case{-1, "ERROR, COM-1 NOT SUPPORTED. "}}) {
        SCOPED_TRACE(c.port);
        // COM2 names a missing device (the fixture's dangling link), COM1 is open already.
        AbrirPuerto(c.port, 9600, 0, 8, 0, error);
        EXPECT_EQ(error, c.expected);
        if (PuertoCom(c.port)) {
            EXPECT_EQ(PuertoCom(c.port)->Dispositivo.is_open(), c.port == 1);
        }
    }
    EXPECT_TRUE(PuertoCom(1)->Dispositivo.is_open());  // the failed second open left it as it was
}

// The log file names the device a port that would not open stands for, and how to point it at the
// modem (the fixture's COM2 is a link to a missing device); the session log keeps the driver's text.
TEST_F(ModemTest, APortThatWouldNotOpenNamesItsDevice) {
    const auto log = prefix.root() / "run.log";
    ::setenv("QUILLAMO_LOG", log.c_str(), 1);
    registro::Reiniciar();
    registro::Inicio("test");
    const auto link = prefix.root() / "dosdevices" / "com2";
    std::string error;
    AbrirPuerto(2, 9600, 0, 8, 0, error);
    ::unsetenv("QUILLAMO_LOG");
    registro::Reiniciar();
    EXPECT_EQ(error, "ERROR, COM2 NOT FOUND. ");
    const auto lines = testing_support::LogFileLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[port] COM2 is " + link.string() + " -> " + (prefix.root() / "no-device").string() +
                            ", which does not exist; fix: ln -sfn <the modem's device, e.g. /dev/ttyUSB0> '" +
                            link.string() + "'");
}

TEST_F(ModemTest, PortNumbersOutsideTheTableAreRefusedEverywhere) {
    std::string error;
    for (int n : {0, 5, 9}) {
        SCOPED_TRACE(n);
        const std::string refused = "ERROR, COM" + std::to_string(n) + " NOT SUPPORTED. ";
        EscribirPuerto(n, "AT\r", false, error);
        EXPECT_EQ(error, refused);
        LeerPuerto(n, error);
        EXPECT_EQ(error, refused);
        BorrarBuffers(n, error);
        EXPECT_EQ(error, refused);
        SenalPuerto(n, platform::serial::SETDTR, error);
        EXPECT_EQ(error, refused);
        // The carrier test reads such a port as closed: no error, no carrier.
        EstadoModem(n, error);
        EXPECT_EQ(error, "");
        CerrarPuerto(n, error);
        EXPECT_EQ(error, "");
    }
}

TEST_F(ModemTest, AnOpenThatFailsFindsTheDeviceBusy) {
    StartCentral();
    // Another holder of the device: the open is refused as a busy COM port is.
    auto other = platform::serial::Port::open("\\\\.\\COM1");
    ASSERT_TRUE(other.is_open());
    std::string error;
    AbrirPuerto(1, 9600, 0, 8, 0, error);
    EXPECT_EQ(error, "ERROR, CAN NOT OPEN COM1. ");
    EXPECT_FALSE(PuertoCom(1)->Dispositivo.is_open());
}

// The device itself runs at the speed chosen in the settings window, read back from the line.
TEST_F(ModemTest, TheDeviceRunsAtEachSpeedOfTheSettingsList) {
    StartCentral();
    struct Case {
        std::uint32_t baud;
        speed_t device;
    };
    for (const Case& c : {Case{110, B110}, Case{300, B300}, Case{600, B600}, Case{1200, B1200},
                          Case{2400, B2400}, Case{4800, B4800}, Case{9600, B9600}, Case{19200, B19200},
                          Case{38400, B38400}, Case{57600, B57600}, Case{115200, B115200},
                          Case{230400, B230400}, Case{460800, B460800}, Case{921600, B921600}}) {
        SCOPED_TRACE(c.baud);
        std::string error;
        AbrirPuerto(1, c.baud, 0, 8, 0, error);
        ASSERT_EQ(error, "");
        const int fd = ::open(central->slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        EXPECT_EQ(::cfgetospeed(&tio), c.device);
        EXPECT_EQ(::cfgetispeed(&tio), c.device);
        CerrarPuerto(1, error);
    }
}

TEST_F(ModemTest, AnUnusableSpeedFailsWithTheLongForm) {
    StartCentral();
    std::string error;
    AbrirPuerto(1, 12345, 0, 8, 0, error);
    EXPECT_EQ(error, "ERROR ESCRIBIENDO A_DCB DE COM1. 87: The parameter is incorrect. ");
    EXPECT_TRUE(PuertoCom(1)->Dispositivo.is_open());  // left open; the session closes it first
    CerrarPuerto(1);
    EXPECT_FALSE(PuertoCom(1)->Dispositivo.is_open());
}

TEST(SerialDriver, WriteTimeOutIsTwelveBitTimesPerByteAtLeast100ms) {
    struct Case {
        std::size_t length;
        std::uint32_t baud;
        int ms;
    };
    for (const Case& c : {Case{1, 9600, 100}, Case{1029, 9600, 1286}, Case{1029, 115200, 107}, Case{80, 9600, 100},
                          Case{81, 9600, 101}, Case{0, 9600, 100}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(TiempoEscritura(c.length, c.baud), c.ms);
    }
}

TEST_F(ModemTest, CtsCheckRefusesTheWriteOnceTheLineIsDown) {
    StartCentral();
    OpenPort();
    std::string error;
    EscribirPuerto(1, "AT\r", true, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(central->wait_for_text("AT\r"));
    EstadoModem(1, error);
    EXPECT_EQ(PuertoCom(1)->LineasModem & (MS_CTS_ON | MS_RLSD_ON), MS_CTS_ON | MS_RLSD_ON);

    central->hang_up();
    EscribirPuerto(1, "X", true, error);
    EXPECT_EQ(error, "ERROR, CTS OFF EN COM1. ");
    EXPECT_EQ(PuertoCom(1)->LineasModem & (MS_CTS_ON | MS_RLSD_ON), 0u);
    // Without the check the write goes ahead, and the dead line makes it fail.
    EscribirPuerto(1, "X", false, error);
    EXPECT_EQ(error, "ERROR ESCRIBIENDO PUERTO A. 1117: The request could not be performed because of an I/O "
                     "device error. ");
}

TEST_F(ModemTest, ReadTakesOnlyWhatIsQueuedAndNeverWaitsForMore) {
    StartCentral();
    OpenPort();
    std::string error;
    auto start = std::chrono::steady_clock::now();
    LeerPuerto(1, error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(error, "");
    EXPECT_EQ(PuertoCom(1)->TextoLeido, "");

    central->send("OK\r\n");
    std::string got;
    for (const auto limit = std::chrono::steady_clock::now() + 10s;
         got.size() < 4 && std::chrono::steady_clock::now() < limit;) {
        LeerPuerto(1, error);
        EXPECT_EQ(error, "");
        got += PuertoCom(1)->TextoLeido;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, "OK\r\n");
    LeerPuerto(1, error);
    EXPECT_EQ(PuertoCom(1)->TextoLeido, "");
}

TEST_F(ModemTest, PortTraceLogsWritesAndReads) {
    for (const char* flag : {"+V", "+v"}) {
        SCOPED_TRACE(flag);
        UA::Estado.ListaParametros = {"C:\\REVIDIZ\\quillamo.exe", flag};
        StartCentral({.echo = false});
        UseTestClock();
        OpenPort();
        const std::string stamp = SelloHora();
        sink.lines.clear();
        std::string error;
        EscribirPuerto(1, "AT", true, error);
        ASSERT_TRUE(central->wait_for_text("AT"));
        central->send("OK\xF3");
        std::string got;
        for (const auto limit = std::chrono::steady_clock::now() + 10s;
             got.empty() && std::chrono::steady_clock::now() < limit;) {
            LeerPuerto(1, error);
            got = PuertoCom(1)->TextoLeido;
            std::this_thread::sleep_for(1ms);
        }
        const std::string stars(57, '*');
        const std::vector<std::string> expected = {stars,
                                                   stamp + " Envio String: AT",
                                                   stamp + " Envio byte: 65;84;",
                                                   stars,
                                                   stamp + " Leido byte: 79;75;243;",
                                                   stamp + " Leido string: OK\xF3"};
        EXPECT_EQ(Log(), expected);
        CerrarPuerto(1);
        clock.reset();
        platform::serial::set_idle_wait_hook(nullptr);
    }
}

TEST_F(ModemTest, NoTraceWithoutTheParameter) {
    UA::Estado.ListaParametros = {"C:\\REVIDIZ\\quillamo.exe", "+X"};
    StartCentral();
    OpenPort();
    std::string error;
    EscribirPuerto(1, "AT", true, error);
    EXPECT_TRUE(Log().empty());
}

TEST_F(ModemTest, FtpLinkKindLeavesThePortsAlone) {
    StartCentral();
    Configuracion.ModoConexion = "S";
    std::string error = "x";
    AbrirPuerto(1, 9600, 0, 8, 0, error);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(PuertoCom(1)->Dispositivo.is_open());
    EscribirPuerto(9, "AT", true, error);
    EXPECT_EQ(error, "");
    for (int n = 1; n <= 4; ++n) CerrarPuerto(n, error);
    EXPECT_EQ(error, "");
}

// A write that cannot finish in its time gives up its rest: nothing of it arrives after the call,
// and the next write on the same port goes out whole.
TEST(SerialService, TimedOutWriteLeavesNothingPending) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    testing_support::TempPrefix prefix;
    std::filesystem::create_directories(prefix.root() / "dosdevices");
    std::filesystem::create_symlink(ttyname(slave), prefix.root() / "dosdevices" / "com3");
    auto port = platform::serial::Port::open("\\\\.\\COM3");
    ASSERT_TRUE(port.is_open());

    const std::string big(1 << 20, 'x');  // far more than the line's buffers hold
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.write(big, 200), platform::serial::IoStatus::TimedOut);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 1s);

    // The line delivers what went out of the first write, then "END": the rest of the first
    // write never follows. The reader drains the line while the second write goes out.
    std::string got;
    std::thread reader([&] {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!got.ends_with("END") && std::chrono::steady_clock::now() < limit) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(port.write("END", 10000), platform::serial::IoStatus::Done);
    reader.join();
    ASSERT_TRUE(got.ends_with("END")) << "the second write did not arrive";
    const std::string first = got.substr(0, got.size() - 3);
    EXPECT_LT(first.size(), big.size());
    EXPECT_EQ(first.find_first_not_of('x'), std::string::npos);
    port.close();
    ::close(slave);
    ::close(master);
}

// A line that has hung up brings no input: the wait sleeps instead of waking at once.
TEST(SerialService, WaitOnAHungUpLineSleeps) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    testing_support::TempPrefix prefix;
    std::filesystem::create_directories(prefix.root() / "dosdevices");
    std::filesystem::create_symlink(ttyname(slave), prefix.root() / "dosdevices" / "com4");
    auto port = platform::serial::Port::open("COM4");
    ASSERT_TRUE(port.is_open());
    ::close(master);
    platform::serial::DWORD status = 0xFF;
    EXPECT_TRUE(port.modem_status(status));
    EXPECT_EQ(status, 0u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.wait_input(150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    ::close(slave);
}
