// The session timer in modem mode: dialling, the lines while dialling, the greeting, the connected
// phase, the carrier, the watchdog and the dialling attempts.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "client/modem/modem_io.h"
#include "client/modem/protocol.h"
#include "client/modem/serial_port.h"
#include "client/modem/xmodem.h"
#include "platform/app.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "tests/modem/modem_fixture.h"
#include "tests/support/null_archiver.h"

using namespace std::chrono_literals;
using namespace platform::literals;

namespace {
// Two steps: clang 14 crashes on a string made from the literal in one.
constexpr std::string_view kConnectedText = "*Conectado al centro de telesupervisión*"_w;
const std::string kConnected(kConnectedText);

// Packs a fixed container for "Enviar  dato" and accepts whatever container arrives.
struct ContainerArchiver final : NullArchiver {
    std::string envio;
    void Abrir(std::string_view archivo, int modo, std::string_view) override {
        if (modo == -1) std::ofstream(std::string(archivo), std::ios::binary) << envio;
    }
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + i / 253) & 0xFF);
    return s;
}
}  // namespace

class ModemSession : public ModemTest {
protected:
    void SetUp() override {
        ModemTest::SetUp();
        OpenWindow();
        AsignarTokens();
        UA::Estado.LineaIdent = "Ident=IDENT";
    }
    // The phase as the dial tick leaves it, with the port open.
    void Dialled() {
        OpenPort();
        UA::Estado.FaseModem = "conectando";
        UA::Estado.FaseAnterior = "conectando";
        UA::Estado.UltimaActividad = platform::now();
    }
    void Connected() {
        Dialled();
        UA::Estado.FaseModem = UA::Estado.FaseAnterior = "conectado";
    }
    bool Queued() {
        std::string e;
        BorrarErrorPuerto(1, e);
        return PuertoCom(1)->Estado.cbInQue > 0;
    }
    // A central whose XMODEM side starts the moment it confirms a transfer command: `first` goes
    // out in the same write as the confirmation, `transfer` does the rest of the central's side
    // and returns false when the transfer went wrong. Then the central reads the three reply lines,
    // sends a plain command and reads its echo, leaves it unconfirmed, and ends with "Salir".
    // Returns the lines the program sent after the echo of `command`; the session must have ended.
    std::vector<std::string> TransferThenMore(const std::string& command, const std::string& first,
                                              const std::function<bool(PeerLine&)>& transfer) {
        // The program's waits pass on the test clock once the line is quiet for 30 ms, so that a
        // program that waits for bytes it already had gives up quickly instead of after minutes.
        UseTestClock();
        platform::serial::set_idle_wait_hook([this](int ms) { clock->advance(std::chrono::milliseconds(ms)); },
                                             30);
        std::vector<std::string> seen;
        std::atomic<bool> gave_up = false;
        std::thread peer([&] {
            central->run_script([&](int fd) {
                PeerLine line{fd};
                line.put(command + "\r");
                seen.push_back(line.line());
                if (seen.back() != command + "\r") {
                    ADD_FAILURE() << "no echo of the command";
                    gave_up = true;
                    return;
                }
                line.put(UA::Estado.TokenConfirmacion + "\r" + first);
                if (!transfer(line)) {
                    ADD_FAILURE() << "the transfer failed";
                    gave_up = true;
                    return;
                }
                for (int i = 0; i < 3; ++i) seen.push_back(line.line());
                line.put("HOLA\r");
                seen.push_back(line.line());
                line.put("nope\r");
                seen.push_back(line.line());
                line.put("Salir\r");
            });
        });
        EXPECT_TRUE(TickUntil([&] { return Ended() || gave_up; }, 60s));
        EXPECT_TRUE(Ended());
        peer.join();
        if (!seen.empty()) seen.erase(seen.begin());  // the echo
        return seen;
    }
    // Ticks until the port has nothing queued.
    void TickAll() {
        ASSERT_TRUE(TickUntil([&] { return !Queued(); }));
    }
};

TEST_F(ModemSession, InitialisationCommandsAreCutAtTilde) {
    struct Case {
        std::string setting;
        std::string sent;
    };
    for (const Case& c : {Case{"", "AT Z0\r"}, Case{"AT&F~ATE0", "AT&F\rATE0\r"}, Case{"AT&F~", "AT&F\r"},
                          Case{"~AT&F", "\rAT&F\r"}, Case{"AT&F~~ATE0", "AT&F\r\rATE0\r"}}) {
        SCOPED_TRACE(c.setting);
        StartCentral({.echo = false});
        UseTestClock();
        Configuracion.ComandosInicio = c.setting;
        UA::Estado.FaseModem.clear();
        UA::Estado.IntentosLlamada = 0;
        FA->Timer1Timer();
        const std::string expected = c.sent + "ATDT 5551234\r";
        EXPECT_TRUE(central->wait_until([&](const std::string& r) { return r.size() >= expected.size(); }, 2s));
        EXPECT_EQ(central->received(), expected);
        EXPECT_EQ(UA::Estado.FaseModem, "conectando");
        EXPECT_EQ(UA::Estado.IntentosLlamada, 1);
        EXPECT_EQ(FA->Timer1->interval(), 10);
        EXPECT_TRUE(FA->Timer1->isActive());
        EXPECT_FALSE(Ended());
        CerrarPuerto(1);
        clock.reset();
    }
}

TEST_F(ModemSession, DialOnAMissingPortLogsTheErrorsAndDialsAnyway) {
    UseTestClock();
    FA->Timer1Timer();
    ASSERT_FALSE(Log().empty());
    // The purge of the port that did not open fails as well; raising RTS and DTR skips it.
    EXPECT_EQ(Log()[0],
              "Respuesta: ERROR, COM1 NOT FOUND. ERROR BORRANDO BUFFER DE ESCRITURA Y LECTURA DE COM1. 6: The "
              "handle is invalid. ");
    EXPECT_EQ(UA::Estado.FaseModem, "conectando");
}

TEST_F(ModemSession, ConnectReportAndGreetingLeadToTheConnectedPhase) {
    StartCentral({.echo = false});
    Dialled();
    // CR LF report CR LF: an empty line and the report, two of the ten lines.
    central->send("\r\nCONNECT 9600\r\n");
    TickAll();
    EXPECT_EQ(UA::Estado.LineasDescartadas, 2);
    EXPECT_EQ(UA::Estado.FaseModem, "conectando");
    central->send(simcentral::greeting_token() + "\rfirst command\r");
    ASSERT_TRUE(TickUntil([] { return UA::Estado.FaseModem == "conectado"; }));
    EXPECT_TRUE(central->wait_for_text("Ident=IDENT\r"));
    EXPECT_TRUE(Logged(kConnected));
    EXPECT_FALSE(FA->ButtonDial->isEnabled());
    EXPECT_FALSE(FA->Modificar->isEnabled());
    EXPECT_FALSE(FA->Salir->isEnabled());
    // The bytes behind the greeting in the same read were dropped.
    TickAll();
    EXPECT_EQ(UA::Estado.LineaActual, "");
    EXPECT_EQ(UA::Estado.LineaComando, "");
}

TEST_F(ModemSession, ElevenLinesWhileDiallingEndTheSession) {
    StartCentral({.echo = false});
    Dialled();
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\r";
    central->send(ten);
    TickAll();
    EXPECT_EQ(UA::Estado.LineasDescartadas, 10);
    EXPECT_FALSE(Ended());
    central->send("\r");
    ASSERT_TRUE(TickUntil([&] { return Ended(); }));
    EXPECT_EQ(UA::Estado.LineasDescartadas, 11);
}

TEST_F(ModemSession, CarrierLossWhileDiallingWaitsForTheWatchdog) {
    StartCentral({.echo = false});
    Dialled();
    central->hang_up();
    for (int i = 0; i < 5; ++i) FA->Timer1Timer();
    EXPECT_FALSE(Ended());
    EXPECT_EQ(UA::Estado.FaseModem, "conectando");
}

TEST_F(ModemSession, CarrierLossWhenConnectedEndsTheSession) {
    StartCentral({.echo = false});
    Connected();
    FA->Timer1Timer();
    EXPECT_FALSE(Ended());
    central->hang_up();
    FA->Timer1Timer();
    EXPECT_TRUE(Ended());
}

TEST_F(ModemSession, LineFeedWhenConnectedEndsTheSessionMidCommand) {
    StartCentral({.echo = false});
    Connected();
    central->send("DIR");
    TickAll();
    EXPECT_EQ(UA::Estado.LineaActual, "DIR");
    EXPECT_FALSE(Ended());
    central->send("\n");
    ASSERT_TRUE(TickUntil([&] { return Ended(); }));
}

TEST_F(ModemSession, ConnectedBytesBuildLinesForTheHandler) {
    StartCentral({.echo = false});
    Connected();
    // 0 and 20..255 are kept, other control bytes dropped; CR hands the line over (here: echoed).
    central->send(std::string("A\x01\x09\x13\x14", 5) + std::string(1, '\0') + "\xFF\r");
    ASSERT_TRUE(TickUntil([&] { return central->received().size() >= 5; }));
    EXPECT_EQ(central->received(), std::string("A\x14", 2) + std::string(1, '\0') + "\xFF\r");
    EXPECT_EQ(UA::Estado.LineaComando, std::string("A\x14", 2) + std::string(1, '\0') + "\xFF");
}

TEST_F(ModemSession, WatchdogRedialsAfter90SecondsWithoutAPhaseChange) {
    StartCentral({.echo = false});
    Dialled();
    UseTestClock();
    UA::Estado.UltimaActividad = platform::now();
    clock->advance(90s);
    FA->Timer1Timer();
    EXPECT_EQ(UA::Estado.FaseModem, "conectando");  // exactly 90 s: not yet
    clock->advance(1s);
    FA->Timer1Timer();
    EXPECT_EQ(UA::Estado.FaseModem, "");
    // A phase change restarts the 90 s.
    UA::Estado.FaseModem = "conectado";
    FA->Timer1Timer();
    EXPECT_EQ(UA::Estado.FaseAnterior, "conectado");
    EXPECT_EQ(UA::Estado.UltimaActividad, platform::now());
}

TEST_F(ModemSession, FourthDiallingAttemptEndsTheSession) {
    StartCentral({.echo = false});
    UseTestClock();
    UA::Estado.IntentosLlamada = 2;
    FA->Timer1Timer();
    EXPECT_EQ(UA::Estado.IntentosLlamada, 3);
    EXPECT_FALSE(Ended());
    UA::Estado.FaseModem.clear();
    FA->Timer1Timer();
    EXPECT_EQ(UA::Estado.IntentosLlamada, 4);
    EXPECT_TRUE(Ended());
    EXPECT_FALSE(PuertoCom(1)->Dispositivo.is_open());
}

TEST_F(ModemSession, ModificarStopsTheTimerAndClosesThePort) {
    StartCentral({.echo = false});
    Dialled();
    FA->Timer1->start();
    FA->ModificarClick();
    EXPECT_FALSE(FA->Timer1->isActive());
    EXPECT_FALSE(PuertoCom(1)->Dispositivo.is_open());
}

TEST_F(ModemSession, MissingSettingsLeaveTheTimerStopped) {
    UA::Estado.FaseModem = "Falta";
    FA->Timer1->start();
    FA->Timer1Timer();
    EXPECT_FALSE(FA->Timer1->isActive());
}

namespace {
struct ThrowingArchiver final : NullArchiver {
    bool Valido(std::string_view) override { return false; }
    void Agregar(std::string_view) override { throw std::runtime_error("disk full"); }
};
}  // namespace

// A failure that leaves a tick for the application's handler must not stop the session timer.
TEST_F(ModemSession, TimerRunsAgainAfterAHandlerRaised) {
    StartCentral({.echo = false});
    Connected();
    InstalarArchivador(std::make_shared<ThrowingArchiver>());
    central->send("Enviar  datoX\r" + UA::Estado.TokenConfirmacion + "\r");
    bool raised = false;
    for (const auto limit = std::chrono::steady_clock::now() + 10s;
         !raised && std::chrono::steady_clock::now() < limit;) {
        try {
            FA->Timer1Timer();
        } catch (const std::runtime_error&) {
            raised = true;
        }
        std::this_thread::sleep_for(2ms);
    }
    InstalarArchivador(nullptr);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(FA->Timer1->isActive());
}

// The central's receiver asks for the first block together with the confirmation and never asks
// again: the program sends at once, the next command line comes through as sent, and "Salir" after
// the transfer ends the session.
TEST_F(ModemSession, FirstRequestInTheConfirmationsReadStartsTheSend) {
    StartCentral({.echo = false});
    Connected();
    auto archiver = std::make_shared<ContainerArchiver>();
    archiver->envio = Pattern(3000);
    InstalarArchivador(archiver);
    std::string got;
    const auto replies = TransferThenMore("Enviar  datoA.TXT", "C", [&](PeerLine& line) {
        for (;;) {
            const int header = line.get(10s);
            if (header == xmodem::EOT) {
                line.put(std::string(1, xmodem::ACK));
                return true;
            }
            if (header != xmodem::STX && header != xmodem::SOH) return false;
            const std::size_t size = header == xmodem::STX ? 1024 : 128;
            const std::string rest = line.take(size + 4);
            if (rest.size() != size + 4) return false;
            got += rest.substr(2, size);
            line.put(std::string(1, xmodem::ACK));
        }
    });
    InstalarArchivador(nullptr);
    EXPECT_EQ(got, archiver->envio + std::string(3 * 1024 - 3000, '\0'));
    EXPECT_EQ(replies, (std::vector<std::string>{UA::Estado.TokenAcuse, "\r", "Transferencia Ok\r", "HOLA\r",
                                                 "Comando no interpretado\r"}));
}

// The central's sender puts its first block right behind the confirmation: the block is received,
// and none of its bytes reach the next command line.
TEST_F(ModemSession, FirstBlockInTheConfirmationsReadStartsTheReceive) {
    StartCentral({.echo = false});
    Connected();
    InstalarArchivador(std::make_shared<ContainerArchiver>());
    // Data with CR, LF and confirmation bytes, which would end lines or the session if they were
    // taken for a command.
    const std::string block = Pattern(100) + "\r\n" + UA::Estado.TokenConfirmacion + "\r" + std::string(18, 'x');
    ASSERT_EQ(block.size(), 128u);
    int answer = -1;
    const auto replies = TransferThenMore("Recibir dato", xmodem::Trama(1, block, true), [&](PeerLine& line) {
        answer = line.wait_for(std::string{xmodem::ACK, xmodem::NAK}, 10s);
        line.put(std::string(1, xmodem::EOT));
        return line.wait_for(std::string(1, xmodem::ACK), 10s) == xmodem::ACK;
    });
    InstalarArchivador(nullptr);
    EXPECT_EQ(answer, xmodem::ACK);
    EXPECT_EQ(prefix.read("recibo.zip"), block);
    EXPECT_EQ(replies, (std::vector<std::string>{UA::Estado.TokenAcuse, "\r", "Transferencia OK\r", "HOLA\r",
                                                 "Comando no interpretado\r"}));
}
