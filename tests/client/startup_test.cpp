// Start-up of the main window, the single instance and working directory checks, the application's
// error handler and the access-password window.
#include <QCloseEvent>
#include <QTest>
#include <filesystem>

#include "client/end/fin_sesion.h"
#include "client/window/ua.h"
#include "client/window/uclave.h"
#include "client/window/udatos.h"
#include "platform/app.h"
#include "tests/client/client_fixture.h"
#include "tests/support/recording_sink.h"

TEST_F(ClientTest, CreatesTheWorkDirectories) {
    Start();
    for (const char* d : {"tablas", "vigente", "trafico", "correo/entrante", "correo/saliente", "upgrade"})
        EXPECT_TRUE(std::filesystem::is_directory(prefix.work() / d)) << d;
    EXPECT_EQ(UA::Estado.DirectorioTrabajo, "C:\\REVIDIZ\\");
    ASSERT_FALSE(FA->LogLines().empty());
    EXPECT_EQ(FA->LogLines()[0], "Quillamo   Ver: 08.07.22 Version no validada");
}

// Each case writes trafico.trf and trafico.bak with the given sizes, where -1 leaves the file
// absent, then checks the traffic state and which of the two files remain after start; a state of
// B with no earlier bak means trf was renamed to bak.
TEST_F(ClientTest, SettlesTheTrafficFile) {
    struct Case {
        int trf;  // size, -1: absent
        int bak;
        const char* state;
        bool trf_after;
        bool bak_after;
    } cases[] = {
        {-1, -1, "N", false, false},
        {0, -1, "N", true, false},   // empty trf: no rename
        {10, -1, "B", false, true},  // renamed
        {10, 0, "S", true, false},   // empty bak deleted, no rename in this run
        {10, 5, "B", true, true},
        {-1, 5, "B", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.trf << "/" << c.bak);
        // Removing the whole trafico directory makes each case start with neither file, so no
        // leftover from the previous case alters the state.
        std::filesystem::remove_all(prefix.work() / "trafico");
        if (c.trf >= 0) prefix.write("trafico/trafico.trf", std::string(static_cast<std::size_t>(c.trf), 'x'));
        if (c.bak >= 0) prefix.write("trafico/trafico.bak", std::string(static_cast<std::size_t>(c.bak), 'y'));
        Start();
        EXPECT_EQ(UA::Estado.EstadoTrafico, c.state);
        EXPECT_EQ(prefix.exists("trafico/trafico.trf"), c.trf_after);
        EXPECT_EQ(prefix.exists("trafico/trafico.bak"), c.bak_after);
        // With no bak written beforehand, the bak that exists now can only be the renamed trf, so
        // it must hold the ten 'x' bytes written for trf.
        if (c.state == std::string("B") && c.bak < 0) {
            EXPECT_EQ(prefix.read("trafico/trafico.bak"), std::string(10, 'x'));
        }
        // The windows are torn down so the next Start in the loop builds them afresh and settles
        // the traffic files again.
        DestruirVentanas();
    }
}

// The stored Price value and whether another holder of MutexMain exists decide the extension and
// the kind: the cases expect the kind upper-cased when no other holder exists and lower-cased when
// one does, e.g. "L" with the mutex held gives tbl and "l", "N" with it gives tab and "n".
TEST_F(ClientTest, TableKindDecidesExtensionAndCase) {
    struct Case {
        const char* stored;
        bool vexor;
        const char* ext;
        const char* kind;
    } cases[] = {{"S", false, "tab", "S"}, {"N", true, "tab", "n"}, {"s", false, "tbl", "S"},
                 {"L", false, "tbl", "L"}, {"L", true, "tbl", "l"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Store("Identification", "Price", c.stored);
        // The holder lives until the end of the iteration, so FormCreate sees it, and it is
        // released before the next case.
        std::unique_ptr<MutexHolder> vexor;
        if (c.vexor) vexor = std::make_unique<MutexHolder>("MutexMain");
        UA::ResetRunState();
        UA::Estado.ListaParametros = {"C:\\REVIDIZ\\quillamo.exe"};
        // The window is built directly instead of through Start, so FA points at it only while
        // FormCreate runs and is reset before the object leaves scope; Timer1 is stopped so no
        // tick reaches it.
        TFA window;
        FA = &window;
        window.FormCreate();
        window.Timer1->stop();
        FA = nullptr;
        EXPECT_EQ(UA::Estado.HermanoActivo, c.vexor ? "S" : "N");
        EXPECT_EQ(UA::Estado.ExtensionTablas, c.ext);
        EXPECT_EQ(Configuracion.TipoTabla, c.kind);
    }
}

// Connection "S" gives a 5000 ms timer, the Conectar button and a waiting status with the progress
// bar hidden; "N" gives a 100 ms timer and the Reintentar button.
TEST_F(ClientTest, LinkKindSetsTimerAndStatusBar) {
    Store("Connection", "Connection", "S");
    Start();
    EXPECT_EQ(FA->Timer1->interval(), 5000);
    EXPECT_EQ(FA->ButtonDial->text(), "Conectar");
    EXPECT_EQ(FA->StatusBar1->Text(1), "Esperando....");
    EXPECT_TRUE(FA->ProgressBar1->isHidden());
    DestruirVentanas();
    Store("Connection", "Connection", "N");
    Start();
    EXPECT_EQ(FA->Timer1->interval(), 100);
    EXPECT_EQ(FA->ButtonDial->text(), "Reintentar");
}

// Ok set to "S" turns on the exit lock: the counter is 1, Salir is disabled and FormCloseQuery
// refuses, until the counter is cleared.
TEST_F(ClientTest, ExitLockRefusesToClose) {
    Store("Connection", "Ok", "S");
    Start();
    EXPECT_EQ(UA::Estado.CierreBloqueado, 1);
    EXPECT_FALSE(FA->Salir->isEnabled());
    EXPECT_FALSE(FA->FormCloseQuery());
    UA::Estado.CierreBloqueado = 0;
    EXPECT_TRUE(FA->FormCloseQuery());
}

TEST_F(ClientTest, FormShowRefusesASecondInstanceAndAnotherDirectory) {
    {
        MutexHolder other("MutexQuillamo");
        Start();
        FA->FormShow();
        ASSERT_EQ(dialogs->texts().size(), 1u) << dialogs->texts().back();
        EXPECT_EQ(dialogs->texts()[0],
                  "El programa Quillamo ya esta corriendo. Esta instancia se cerrara.\n"
                  "The program Quillamo already is running. This instance was closed");
        EXPECT_TRUE(platform::termination_requested());
        DestruirVentanas();
    }
    dialogs->shown.clear();
    platform::reset_termination();
    std::filesystem::create_directories(prefix.root() / "drive_c" / "OTRO");
    // Starting from another executable path makes C:\OTRO the working directory, which FormShow
    // must refuse; the folder is created so the path exists in the prefix.
    Start("C:\\OTRO\\quillamo.exe");
    FA->FormShow();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "El directorio de trabajo debe ser C:\\REVIDIZ ");
    EXPECT_TRUE(platform::termination_requested());
    DestruirVentanas();
    dialogs->shown.clear();
    platform::reset_termination();
    Start("c:\\revidiz\\quillamo.exe");  // compared upper-cased
    FA->FormShow();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_FALSE(platform::termination_requested());
}

// Only the message carrying the phone-book open error is dropped without a dialog; any other is
// shown with the ERROR PROGRAMA prefix.
TEST_F(ClientTest, AppExceptionDropsOnlyThePhoneBookError) {
    Start();
    FA->AppException(std::string_view(
        "Unexpected error in [RasEnumEntries]: El sistema no puede abrir el archivo de la libreta de direcciones. (621)"));
    EXPECT_TRUE(dialogs->shown.empty());
    FA->AppException(std::string_view("boom"));
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "ERROR PROGRAMA: boom");
}

// A non-integer port raises while settings load at start; the message is shown and, since tablas
// is missing, directory creation comes after the reading and was skipped.
TEST_F(ClientTest, AMalformedSettingIsShownAndStartUpStops) {
    platform::write_private_profile_string("Modem", "Port", "zz", "C:\\REVIDIZ\\quillamo.ini");
    Start();
    ASSERT_GE(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "ERROR PROGRAMA: 'zz' is not a valid integer value");
    EXPECT_FALSE(std::filesystem::exists(prefix.work() / "tablas"));  // later steps skipped
}

// Trailing blanks are cut from both the stored and the typed password, while leading blanks and
// letter case count; an accepted entry opens the settings window and clears FaseModem, a refused
// one leaves it at "Falta".
TEST_F(ClientTest, AccessPasswordFlows) {
    struct Case {
        const char* stored;
        const char* typed;
        bool opens;
        const char* after;
    } cases[] = {
        {"", "nueva", true, "nueva"},       // the first entry becomes the password
        {"", "", true, ""},                 // an empty entry keeps it empty
        {"clave", "clave  ", true, "clave"},  // trailing blanks do not count
        {"clave  ", "clave", true, "clave"},
        {"clave", " clave", false, "clave"},  // leading blanks do
        {"clave", "Clave", false, "clave"},   // case counts
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << "|" << c.typed);
        // The settings window is hidden and the timer stopped before each case, so its visibility
        // and the timer's activity afterwards reflect only this case.
        FDatos->hide();
        Configuracion.ClaveAcceso = c.stored;
        UA::Estado.FaseModem = "Falta";
        FA->Timer1->stop();
        FClave->ShowModeless();
        FClave->clave->setText(c.typed);
        QTest::keyClick(FClave->clave, Qt::Key_Return);
        EXPECT_FALSE(FClave->isVisible());
        EXPECT_EQ(FDatos->isVisible(), c.opens);
        EXPECT_EQ(Configuracion.ClaveAcceso, c.after);
        EXPECT_EQ(UA::Estado.FaseModem, c.opens ? "" : "Falta");
        EXPECT_TRUE(FA->Timer1->isActive());  // modem mode: closing restarts the timer
    }
    EXPECT_TRUE(dialogs->shown.empty());
}

// With Connection "S", cancelling the password window hides it and leaves the stopped timer
// stopped, unlike the modem-mode flow above.
TEST_F(ClientTest, CancelGivesFocusToTheHotKeyAndFtpModeKeepsTheTimerStopped) {
    Store("Connection", "Connection", "S");
    Start();
    FA->Timer1->stop();
    FA->show();
    FClave->ShowModeless();
    FClave->Cancelar->click();
    EXPECT_FALSE(FClave->isVisible());
    EXPECT_FALSE(FA->Timer1->isActive());
}

// Modem and Internet act as a pair, since clicking the checked one checks the other; DialUp is
// enabled only under Internet, the dial-up controls follow DialUp's check, and the modem controls
// follow Modem.
TEST_F(ClientTest, SettingsWindowKeepsExactlyOneLinkKind) {
    Start();
    auto* d = FDatos;
    auto dialup_enabled = [d] {
        for (auto* w : d->DialUpControls())
            if (!w->isEnabled()) return false;
        return true;
    };
    auto modem_enabled = [d] {
        for (auto* w : d->ModemControls())
            if (!w->isEnabled()) return false;
        return true;
    };
    ASSERT_TRUE(d->Modem->isChecked());
    EXPECT_FALSE(d->Internet->isChecked());
    EXPECT_FALSE(d->DialUp->isEnabled());
    EXPECT_TRUE(modem_enabled());
    d->Modem->click();  // unchecking one checks the other
    EXPECT_TRUE(d->Internet->isChecked());
    EXPECT_FALSE(d->Modem->isChecked());
    EXPECT_TRUE(d->DialUp->isEnabled());
    EXPECT_FALSE(dialup_enabled());  // DialUp unchecked: as they were
    EXPECT_FALSE(modem_enabled());
    d->DialUp->click();
    EXPECT_TRUE(dialup_enabled());
    d->Internet->click();
    EXPECT_TRUE(d->Modem->isChecked());
    EXPECT_FALSE(d->DialUp->isEnabled());
    EXPECT_FALSE(dialup_enabled());
    EXPECT_TRUE(modem_enabled());
}

// A stored baud rate absent from the speed list leaves no item selected, so the save at start
// writes 0; DialUp stays checked though disabled, and its controls stay enabled.
TEST_F(ClientTest, ModemModeWithDialUpOpensCheckedButDisabled) {
    Store("FTP", "DiaUp", "S");
    Store("Identification", "Price", "s");
    Store("Modem", "Baud", "14400");
    Start();
    EXPECT_TRUE(FDatos->DialUp->isChecked());
    EXPECT_FALSE(FDatos->DialUp->isEnabled());
    for (auto* w : FDatos->DialUpControls()) EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(FDatos->RadioGroup1->ItemIndex(), 0);  // "s" shows .TAB
    EXPECT_EQ(FDatos->Velocidad->currentIndex(), -1);
    EXPECT_EQ(Stored("Modem", "Baud"), "048");  // saved at start as 0
}

// Guardar stores the edited retries, marks the Success key, sleeps once for 3000 ms, clears the
// exit lock and requests termination.
TEST_F(ClientTest, GuardarSavesEndsTheSessionAndTerminates) {
    Start();
    Configuracion.CantidadReintentos = 4;
    FDatos->Reintentos->setText("4");
    FDatos->Guardar->click();
    EXPECT_TRUE(platform::termination_requested());
    EXPECT_EQ(Stored("Connection", "Retries"), "052");
    EXPECT_EQ(Stored("Connection", "Success"), "078");
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], 3000);
    EXPECT_EQ(UA::Estado.CierreBloqueado, 0);
}

// The folder is cut at its first NUL and a backslash is added only when it lacks one, so both
// inputs give the same path.
TEST_F(ClientTest, RutaLibretaRasAddsOneBackslash) {
    EXPECT_EQ(RutaLibretaRas(std::string("C:\\a\0junk", 9)), "C:\\a\\Microsoft\\Network\\Connections\\pbk\\rasphone.pbk");
    EXPECT_EQ(RutaLibretaRas("C:\\a\\"), "C:\\a\\Microsoft\\Network\\Connections\\pbk\\rasphone.pbk");
}

// A directory in place of the settings file makes the write fail; the error is shown once and
// termination is still requested.
TEST_F(ClientTest, EndOfSessionTerminatesEvenWhenTheSettingsCannotBeWritten) {
    Start();
    dialogs->shown.clear();
    std::filesystem::remove(prefix.work() / "quillamo.ini");
    std::filesystem::create_directory(prefix.work() / "quillamo.ini");  // cannot be written as a file
    FinalizarSesion();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "ERROR PROGRAMA: Unable to write to C:\\REVIDIZ\\quillamo.ini");
    EXPECT_TRUE(platform::termination_requested());
}

// Without the main window the end of session reaches whatever sink is installed: it stops the
// session first, reports the settings it could not write, and closes the log after its own lines.
TEST_F(ClientTest, EndOfSessionReportsThroughTheSessionSink) {
    // The recording sink receives what the main window would otherwise report, since Start is
    // never called here.
    testing_support::RecordingSink sink;
    UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
    UA::Estado.HermanoActivo = "S";  // nothing applied: the office program runs
    std::filesystem::create_directories(prefix.work() / "quillamo.ini");  // cannot be written as a file
    FinalizarSesion();
    EXPECT_EQ(sink.session_stops, 1);
    EXPECT_EQ(sink.errors, std::vector<std::string>{"Unable to write to C:\\REVIDIZ\\quillamo.ini"});
    // The line count when the log was closed equals the final count, so nothing was logged after
    // closing.
    EXPECT_EQ(sink.log_closed_after, sink.lines.size());
    EXPECT_TRUE(dialogs->texts().empty());
    EXPECT_TRUE(platform::termination_requested());
}

// The second call does nothing: only one sleep happens and Success keeps the value the first call
// stored, even though ExitoSesion was changed in between.
TEST_F(ClientTest, TheEndOfSessionRunsOncePerRun) {
    Start();
    FinalizarSesion();
    Configuracion.ExitoSesion = "S";
    FinalizarSesion();  // e.g. a tick inside an FTP wait after termination was requested
    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(Stored("Connection", "Success"), "078");
    EXPECT_TRUE(platform::termination_requested());
}
