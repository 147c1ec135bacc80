// The modem primitives: waiting for bytes, sending AT commands and logging the replies, the
// carrier test.
#include <chrono>
#include <thread>

#include "client/modem/modem_io.h"
#include "client/modem/serial_port.h"
#include "platform/text.h"
#include "tests/modem/modem_fixture.h"

using namespace std::chrono_literals;
using namespace platform::literals;

// Bytes already waiting in the port come back well inside the 2 s limit, while a read that gets
// nothing lasts its full 8 s and leaves no error text and no log line.
TEST_F(ModemTest, RecibirDatoReturnsQueuedBytesAtOnceAndTimesOutQuietly) {
    StartCentral();
    OpenPort();
    central->send("abc");
    std::string dato;
    auto start = std::chrono::steady_clock::now();
    RecibirDato(2, dato);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(dato, "abc");

    // From here the wait is measured on the test clock, so the 8 s timeout is checked against that
    // clock's own time.
    UseTestClock();
    auto before = clock->now();
    RecibirDato(8, dato);
    EXPECT_EQ(dato, "");
    EXPECT_EQ(ErrorRecepcion, "");
    EXPECT_GE(clock->now() - before, 8s);
    EXPECT_TRUE(Log().empty());
}

TEST_F(ModemTest, RecibirDatoWakesWhenBytesArrive) {
    StartCentral();
    OpenPort();
    // The byte arrives 150 ms into a 5 s wait, so a took between 100 ms and 2 s shows the read
    // returned when the byte came and not at its limit.
    std::thread later([&] {
        std::this_thread::sleep_for(150ms);
        central->send("X");
    });
    std::string dato;
    auto start = std::chrono::steady_clock::now();
    RecibirDato(5, dato);
    auto took = std::chrono::steady_clock::now() - start;
    later.join();
    EXPECT_EQ(dato, "X");
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
}

TEST_F(ModemTest, RecibirDatoOnAPortThatIsNotThereLogsTheReadErrors) {
    // No central was started, so port 7 fails on every try; within 1 s the error text already
    // holds the message twice, and the last log line carries it whole.
    Configuracion.NumeroPuerto = 7;
    UseTestClock();
    std::string dato;
    RecibirDato(1, dato);
    EXPECT_EQ(dato, "");
    EXPECT_TRUE(ErrorRecepcion.starts_with("ERROR, COM7 NOT SUPPORTED. ERROR, COM7 NOT SUPPORTED. "));
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back(), "*ERROR Recibiendo dato: " + ErrorRecepcion);
}

TEST_F(ModemTest, EnvioComandoSendsOneByteAWriteAndLogsTheReplyLines) {
    struct Case {
        bool echo;
        std::vector<std::string> log;
    };
    // With echo on, the command comes back as the first logged line; either way a blank line comes
    // before OK, and each send takes about 2 s.
    for (const Case& c : {Case{false, {"", "OK"}}, Case{true, {"AT Z0", "", "OK"}}}) {
        SCOPED_TRACE(c.echo);
        StartCentral({.echo = c.echo});
        OpenPort();
        OpenWindow();
        auto start = std::chrono::steady_clock::now();
        FA->EnvioComando("AT Z0");
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1900ms);
        EXPECT_LT(took, 3s);
        EXPECT_EQ(central->received(), "AT Z0\r");
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(UA::Estado.LineaConexion, "");  // the last line feed was discarded
        CerrarPuerto(1);
    }
}

TEST_F(ModemTest, EnvioComandoTakesOneLinePerPassAndKeepsAPartialLine) {
    StartCentral({.echo = false, .results = false});
    OpenPort();
    UseTestClock();
    // Both "\r\n" and a lone "\r" end a line; "partial" has no ending and stays pending in
    // LineaConexion.
    const std::string sent = "\r\nOK\r\nRING\rpartial";
    central->send(sent);
    // The bytes wait in the port before the test clock runs the 2 s down.
    ASSERT_TRUE(central->wait_pending_input(sent.size()));
    OpenWindow();
    FA->EnvioComando("ATE0");
    EXPECT_EQ(Log(), (std::vector<std::string>{"", "OK", "RING"}));
    EXPECT_EQ(UA::Estado.LineaConexion, "partial");
}

TEST_F(ModemTest, SinPortadoraFollowsTheLine) {
    StartCentral();
    EXPECT_TRUE(SinPortadora());  // closed port: no carrier
    OpenPort();
    EXPECT_FALSE(SinPortadora());
    central->hang_up();
    EXPECT_TRUE(SinPortadora());
    EXPECT_TRUE(Log().empty());
    // The line is already hung up here, so mode "S" is checked only while there is no carrier
    // anyway.
    Configuracion.ModoConexion = "S";
    EXPECT_TRUE(SinPortadora());
}

TEST_F(ModemTest, EnviarModemLogsAFailedWrite) {
    StartCentral();
    OpenPort();
    // After the hang-up, the write fails with CTS off and logs exactly one error line.
    central->hang_up();
    EnviarModem("ATH\r");
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "*ERROR WRITE: ERROR, CTS OFF EN COM1. ");
}
