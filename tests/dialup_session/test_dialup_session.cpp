// The main window's dial-up session: the dial of the configured entry before the FTP phase, the
// dialer's connected and disconnected events, the retry after a failed dial, and the hang-ups of
// Salir and of the FTP disconnection. Entries of the phone book run small scripts through the
// project's rasapi32.dll.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../dialup/fixture.h"
#include "dialup/ras_binding.h"
#include "client/shared/run_state.h"
#include "client/window/ua.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/scripted_dialogs.h"

namespace fs = std::filesystem;
using namespace platform::literals;
using namespace std::chrono_literals;
using dialup_test::PumpUntil;

namespace {

std::string S(std::string_view cp1252) { return std::string(cp1252); }

const std::string kDashes(46, '-');

// A script that connects after the given lines and stays up until it is hung up.
std::string Conecta(const std::string& lineas) {
    return "echo 'state 1'\necho 'state 5'\necho 'device modem Modem de prueba'\n" + lineas +
           "\ntrap 'echo down >> \"$D/dropped\"; exit 0' TERM\necho connected\nwhile :; do sleep 0.05; done";
}

class DialupSession : public dialup_test::DialupTest {
protected:
    void SetUp() override {
        DialupTest::SetUp();
        work_ = dir_ / "prefix" / "drive_c" / "REVIDIZ";
        for (const char* d : {"tablas", "trafico", "upgrade"}) fs::create_directories(work_ / d);
        ASSERT_TRUE(platform::set_current_dir("C:\\REVIDIZ"));
        dialogs_ = testing_support::ScriptedDialogs::install();

        UA::ResetRunState();
        UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
        Configuracion.ModoConexion = "S";
        Configuracion.NumeroOficina = 42;
        Configuracion.UsarDialUp = true;
        Configuracion.EntradaRas = "Oficina  ";
        Configuracion.ExitoSesion = "N";
        platform::set_message_pump([] { QCoreApplication::processEvents(); });
        platform::reset_termination();

        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->RasDialer.WritePhonebook(PhonebookPath());
        fa_->RasDialer.HangUpWaitLimit = 5000ms;
    }

    void TearDown() override {
        fa_.reset();
        FA = nullptr;
        // No error reached the application's handler.
        EXPECT_TRUE(dialogs_->texts().empty()) << dialogs_->texts().front();
        dialogs_.reset();
        platform::set_message_pump(nullptr);
        platform::set_clock_source(nullptr);
        platform::reset_termination();
        fs::current_path(fs::temp_directory_path());
        DialupTest::TearDown();
    }

    std::vector<std::string> LogSince(std::size_t from) const {
        const auto lines = fa_->LogLines();
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                        lines.end());
    }
    bool Dropped() const { return fs::exists(dir_ / "dropped"); }

    fs::path work_;
    std::shared_ptr<testing_support::ScriptedDialogs> dialogs_;
    std::unique_ptr<TFA> fa_;
};

// The connection's log: device, then one numbered line for each protocol that was projected or
// refused with a code, numbered by the lines written, none for a protocol that was not tried.
TEST_F(DialupSession, ConnectedLogsDeviceAndProtocols) {
    struct Case {
        std::string entry, projections;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // IP projected, IPX refused with 733, NetBIOS not tried: two lines.
        {"Oficina", "echo 'ip 10.0.0.2 10.0.0.1'\necho 'ipx-error 733'", {"1) IP Support", "2) NO IPX Support. Rc=733"}},
        {"Otra", "echo 'ip-error 720'\necho 'ipx 00000001'\necho 'nbf 3'",
         {"1) NO IP Support. Rc=720", "2) IPX Support", "3) NetBios Support"}},
        {"Tercera", "echo 'ip-none'\necho 'nbf-error 31'", {"1) NO NetBios Support. Rc=31"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Entry(c.entry, "dial" + std::to_string(i++), Conecta(c.projections));
        Configuracion.EntradaRas = c.entry + "   ";  // trailing blanks are not part of the name
        UA::Estado.FaseFtp.clear();
        fa_->Timer1->stop();
        const auto before = fa_->LogLines().size();
        UA::Estado.UltimaActividad = {};

        fa_->ButtonDialClick();

        std::vector<std::string> want = {S("Marcando la conexión a internet..."_w),
                                         "------------ Conectado a internet ------------", "Tipo de dispositivo=modem",
                                         "Nombre del dispositivo=Modem de prueba", "Protocolos Soportados:"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        want.push_back(kDashes);
        want.push_back(S("conectándose al servidor..."_w));  // by the connected event
        want.push_back(S("conectándose al servidor..."_w));  // by the click
        EXPECT_EQ(LogSince(before), want);
        EXPECT_EQ(UA::Estado.FaseFtp, "Empezar");
        EXPECT_TRUE(fa_->Timer1->isActive());
        EXPECT_EQ(fa_->Timer1->interval(), 1000);
        EXPECT_EQ(fa_->StatusBar1->Text(1), "Conectado a [" + c.entry + "]");
        EXPECT_EQ(fa_->RasDialer.EntryName(), c.entry);
        EXPECT_FALSE(fa_->ButtonDial->isEnabled());
        EXPECT_FALSE(fa_->Modificar->isEnabled());
        EXPECT_TRUE(fa_->RasDialer.Options().Contains(roShareConnection));
        EXPECT_LT(std::chrono::abs(platform::now() - UA::Estado.UltimaActividad), 5s);

        fa_->RasDialer.HangUp();  // the next case dials another entry
        EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    }
}

// A failed dial, however it fails, logs its error once (the service's text and code), then the last
// lines its command wrote; it leaves the phase empty and the timer at 5 s; the tick then dials again. Once the entry answers, the FTP disconnection
// hangs up the line although earlier dials failed.
TEST_F(DialupSession, FailedDialIsRetriedByTheTimer) {
    Entry("Falla", "dial",
          "if [ -f \"$D/ok\" ]; then\n" + Conecta("") + "\nfi\necho 'state 1'\necho 'error 678'\nexit 1");
    struct Case {
        std::string entry;  // as configured
        const char* why;
        std::vector<std::string> lines;  // after the dialling line
    };
    const Case cases[] = {
        {"Falla", "the entry's command fails",
         {S("Error en conexión: El equipo remoto no respondió. (678)"_w), "  > state 1", "  > error 678"}},
        {"Ninguna", "no such entry in the phone book",
         {S("Error en conexión: Unexpected error in [RasGetEntryDialParams]: El sistema no encuentra la entrada de "
            "la libreta de direcciones para esta conexión. (623)."_w)}},
        {"   ", "no entry name", {S("Error en conexión: Mising EntryName parameter."_w)}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Configuracion.EntradaRas = c.entry;
        UA::Estado.FaseFtp.clear();
        const auto before = fa_->LogLines().size();
        fa_->ButtonDialClick();
        EXPECT_EQ(UA::Estado.FaseFtp, "");
        EXPECT_TRUE(fa_->Timer1->isActive());
        EXPECT_EQ(fa_->Timer1->interval(), 5000);
        EXPECT_TRUE(fa_->ButtonDial->isEnabled());
        EXPECT_TRUE(fa_->Modificar->isEnabled());
        auto expected = c.lines;
        expected.insert(expected.begin(), S("Marcando la conexión a internet..."_w));
        EXPECT_EQ(LogSince(before), expected);
    }
    EXPECT_EQ(Runs("dial"), 1);

    Configuracion.EntradaRas = "Falla";
    fa_->Timer1Timer();  // the tick finds the phase empty and clicks
    EXPECT_EQ(Runs("dial"), 2);
    EXPECT_EQ(UA::Estado.FaseFtp, "");
    EXPECT_EQ(fa_->Timer1->interval(), 5000);

    std::ofstream(dir_ / "ok") << "1";
    fa_->ButtonDialClick();  // (a tick would go on to start the FTP connection)
    EXPECT_EQ(Runs("dial"), 3);
    ASSERT_EQ(UA::Estado.FaseFtp, "Empezar");
    fa_->Timer1->stop();

    UA::Estado.FaseFtp = "Conectado";
    const auto before = fa_->LogLines().size();
    fa_->NMFTP1Disconnect(fa_->NMFTP1);
    EXPECT_TRUE(Dropped());
    EXPECT_FALSE(fa_->RasDialer.IsConnected());
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    EXPECT_TRUE(fa_->Timer1->isActive());
    EXPECT_EQ(fa_->Timer1->interval(), 5000);
    EXPECT_EQ(LogSince(before), std::vector<std::string>{"-----------Desconectado del servidor-------------"});
    EXPECT_EQ(fa_->StatusBar1->Text(1), "Desconectado de [Falla]");
    EXPECT_TRUE(fa_->Salir->isEnabled());
    EXPECT_FALSE(platform::termination_requested());
}

// A click while a dial is under way only renews the activity time and the office code: directly,
// and when it arrives inside the wait for the connection.
TEST_F(DialupSession, ClickWhileDiallingOnlyRenewsActivity) {
    UA::Estado.FaseFtp = "Discando";
    Configuracion.NumeroOficina = 7;
    UA::Estado.UltimaActividad = {};
    fa_->ButtonDialClick();
    EXPECT_EQ(UA::Estado.CodigoOficina, "0007");
    EXPECT_LT(std::chrono::abs(platform::now() - UA::Estado.UltimaActividad), 5s);
    EXPECT_EQ(UA::Estado.FaseFtp, "Discando");
    EXPECT_FALSE(fa_->Timer1->isActive());
    EXPECT_TRUE(fa_->ButtonDial->isEnabled());
    EXPECT_TRUE(fa_->LogLines().empty());
    EXPECT_FALSE(fa_->RasDialer.Options().Contains(roShareConnection));

    Entry("Oficina", "dial", "while [ ! -f \"$D/go\" ]; do sleep 0.02; done\n" + Conecta(""));
    UA::Estado.FaseFtp.clear();
    Configuracion.NumeroOficina = 1234;
    bool clicked = false;
    QTimer::singleShot(200, [&] {
        Configuracion.NumeroOficina = 12345;
        fa_->ButtonDialClick();
        clicked = true;
        std::ofstream(dir_ / "go") << "1";
    });
    fa_->ButtonDialClick();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(UA::Estado.CodigoOficina, "12345");
    EXPECT_EQ(Runs("dial"), 1);
    EXPECT_EQ(fa_->RasDialer.DialCount(), 1);
    EXPECT_EQ(UA::Estado.FaseFtp, "Empezar");
    const auto lines = fa_->LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), S("Marcando la conexión a internet..."_w)), 1);
    fa_->Timer1->stop();
}

// The line drops during the session: the phase moves to "Salir" and the buttons come back.
TEST_F(DialupSession, LineDroppedEndsTheSession) {
    Entry("Oficina", "dial", dialup_test::kDropOnSignal);
    fa_->ButtonDialClick();
    ASSERT_EQ(UA::Estado.FaseFtp, "Empezar");
    fa_->Timer1->stop();
    UA::Estado.FaseFtp = "Conectado";
    std::ofstream(dir_ / "drop") << "1";
    ASSERT_TRUE(PumpUntil([] { return UA::Estado.FaseFtp == "Salir"; }));
    fa_->Timer1->stop();
    EXPECT_EQ(fa_->StatusBar1->Text(1), "Desconectado de [Oficina]");
    EXPECT_TRUE(fa_->ButtonDial->isEnabled());
    EXPECT_TRUE(fa_->Modificar->isEnabled());
    EXPECT_TRUE(fa_->Salir->isEnabled());
    EXPECT_EQ(fa_->Timer1->interval(), 1000);
}

// Salir outside the FTP exchange hangs up the line and ends the run.
TEST_F(DialupSession, SalirHangsUp) {
    Entry("Oficina", "dial", Conecta(""), {"HangUpCommand=" + Script("colgar", "true")});
    fa_->ButtonDialClick();
    ASSERT_TRUE(fa_->RasDialer.IsConnected());
    fa_->SalirClick();
    EXPECT_TRUE(Dropped());
    EXPECT_EQ(Runs("colgar"), 1);
    EXPECT_FALSE(fa_->RasDialer.IsConnected());
    EXPECT_FALSE(fa_->Timer1->isActive());
    EXPECT_TRUE(platform::termination_requested());
}

// Salir while the dial waits for an entry that never answers: the dial is hung up, the wait ends
// and the run ends.
TEST_F(DialupSession, SalirWhileDiallingEndsTheWait) {
    Entry("Oficina", "dial", "trap 'echo down >> \"$D/dropped\"; exit 0' TERM\necho 'state 1'\nwhile :; do sleep 0.05; done");
    QTimer::singleShot(300, [&] { fa_->SalirClick(); });
    const auto start = std::chrono::steady_clock::now();
    fa_->ButtonDialClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(Dropped());
    EXPECT_TRUE(platform::termination_requested());
    EXPECT_FALSE(fa_->RasDialer.IsConnecting());
    EXPECT_EQ(UA::Estado.FaseFtp, "");
}

// A dial that never ends is ended by the 120 s watchdog: the ticks that run inside the wait find
// no activity, leave with Salir, which hangs up.
TEST_F(DialupSession, WatchdogEndsADialThatNeverAnswers) {
    Entry("Oficina", "dial", "trap 'echo down >> \"$D/dropped\"; exit 0' TERM\necho 'state 1'\nwhile :; do sleep 0.05; done");
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    platform::set_message_pump([offset] {
        QCoreApplication::processEvents();
        if (UA::Estado.FaseFtp == "Discando") *offset = 121s;  // the dial has waited long
    });
    const auto start = std::chrono::steady_clock::now();
    fa_->ButtonDialClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // one tick, then the 3 s pause
    EXPECT_TRUE(Dropped());
    EXPECT_TRUE(platform::termination_requested());
    EXPECT_FALSE(fa_->RasDialer.IsConnecting());
}

// Without the service library the dial fails like any other and is retried; Salir still ends the
// run.
TEST_F(DialupSession, WithoutTheServiceLibrary) {
    Entry("Oficina", "dial", Conecta(""));
    dialup::ReloadRasApi("");
    struct Rebind {
        ~Rebind() { dialup::ReloadRasApi("rasapi32.dll"); }
    } rebind;
    fa_->ButtonDialClick();
    EXPECT_EQ(Runs("dial"), 0);
    EXPECT_EQ(UA::Estado.FaseFtp, "");
    EXPECT_EQ(fa_->Timer1->interval(), 5000);
    EXPECT_TRUE(fa_->ButtonDial->isEnabled());
    fa_->SalirClick();
    EXPECT_TRUE(platform::termination_requested());
}

}  // namespace
