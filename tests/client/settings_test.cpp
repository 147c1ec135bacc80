// Loading and saving the settings file, and the one-time import of the legacy file.
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "client/shared/registro.h"
#include "client/shared/settings.h"
#include "client/window/ua.h"
#include "client/window/udatos.h"
#include "platform/app.h"
#include "tests/client/client_fixture.h"
#include "tests/support/installed_program.h"
#include "tests/support/recording_sink.h"

namespace {
const char* kAllKeys[][2] = {{"Modem", "Phone"},           {"Modem", "Baud"},           {"Modem", "Port"},
                             {"Modem", "Cabin"},           {"Modem", "Initialization"}, {"Identification", "Pass"},
                             {"Identification", "Id"},     {"Identification", "password"},
                             {"Identification", "Price"},  {"Connection", "Retries"},   {"Connection", "Periods"},
                             {"Connection", "Success"},    {"Connection", "Connection"}, {"Connection", "Ok"},
                             {"FTP", "DiaUp"},             {"FTP", "RasDialer"},        {"FTP", "Phonebook"}};

std::string Legacy(std::size_t length) {
    std::string L(length, ' ');
    auto put = [&](std::size_t pos, const std::string& v) {
        if (pos - 1 < L.size()) L.replace(pos - 1, std::min(v.size(), L.size() - (pos - 1)), v.substr(0, L.size() - (pos - 1)));
    };
    put(1, "5551234");
    put(21, "ATZ~AT&F");
    put(71, "19200");
    put(76, "2");
    put(77, "S");
    put(78, "00042");
    put(83, "abc");
    put(88, "clave");
    put(98, "S");
    put(99, "Entrada");
    put(129, "S");
    put(230, "07");
    put(232, "045");
    put(236, "12");
    put(238, "S");
    put(239, "C:\\pbk\\x.pbk");
    return L;
}
}  // namespace

TEST_F(ClientTest, FirstStartWritesAllSeventeenKeysWithDefaults) {
    Start();
    for (const auto& k : kAllKeys) EXPECT_NE(Stored(k[0], k[1]), "<missing>") << k[0] << "/" << k[1];
    EXPECT_EQ(Stored("Modem", "Phone"), "049050051");
    EXPECT_EQ(Stored("Modem", "Baud"), "057054048048");
    EXPECT_EQ(Stored("Identification", "Price"), "076");
    EXPECT_EQ(Configuracion.NumeroOficina, 1);
    EXPECT_EQ(Configuracion.ModoConexion, "N");
    EXPECT_TRUE(dialogs->shown.empty());
}

// The settings file holds the passwords: a new one is its owner's alone; one that others could
// read is narrowed at the program's next write, and the session log says so once.
TEST_F(ClientTest, TheSettingsFileIsItsOwnersAlone) {
    namespace fs = std::filesystem;
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    const fs::path ini = prefix.work() / "quillamo.ini";
    Start();
    EXPECT_EQ(fs::status(ini).permissions(), own);
    DestruirVentanas();
    fs::permissions(ini, own | fs::perms::group_read | fs::perms::others_read);
    UA::ResetRunState();
    Start();
    EXPECT_EQ(fs::status(ini).permissions(), own);
    FDatos->GrabarConfiguracion();
    const auto lines = FA->LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Permisos de C:\\REVIDIZ\\quillamo.ini reducidos al propietario (eran 0644)"),
              1);
}

TEST_F(ClientTest, LoadingTrimsDecodesAndTreatsOnlyNAsNo) {
    Store("Connection", "Connection", " S ");
    Store("FTP", "DiaUp", "n");
    Store("Modem", "Port", "");
    Store("Identification", "password", "ab");
    LeerConfiguracion();
    EXPECT_EQ(Configuracion.ModoConexion, "S");
    EXPECT_TRUE(Configuracion.UsarDialUp);
    EXPECT_EQ(Configuracion.NumeroPuerto, 0);  // present but empty: not the default
    EXPECT_EQ(Configuracion.PasswordOficina, "ab");
    EXPECT_EQ(Configuracion.VelocidadPuerto, 9600);
    EXPECT_EQ(Configuracion.TelefonoCentral, "123");
}

TEST_F(ClientTest, AMalformedValueStopsLoadingAtThatKey) {
    platform::write_private_profile_string("Modem", "Baud", "05x", "C:\\REVIDIZ\\quillamo.ini");
    Store("Identification", "Id", "77");
    EXPECT_THROW(LeerConfiguracion(), EConvertError);
    EXPECT_EQ(Configuracion.TelefonoCentral, "123");
    EXPECT_EQ(Configuracion.NumeroOficina, 0);  // later keys keep their start values
}

TEST_F(ClientTest, LegacyFilesByLength) {
    struct Case {
        std::size_t length;
        bool imported;
        int retries, period, cabin;
        const char* lock;
        const char* phonebook;
    } cases[] = {
        {96, false, 0, 0, 0, "", ""},
        {97, true, 3, 60, 0, "N", ""},
        {231, true, 7, 0, 0, "N", ""},
        {238, true, 7, 45, 12, "S", ""},
        {250, true, 7, 45, 12, "S", "C:\\pbk\\x.pbk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        UA::ResetRunState();
        UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
        Store("Modem", "Phone", "999");
        prefix.write("quillamo.tcp", Legacy(c.length));
        testing_support::RecordingSink sink;
        LeerConfiguracion();
        EXPECT_TRUE(prefix.exists("quillamo.tcp"));  // an imported one goes once all is saved
        if (!c.imported) {
            EXPECT_EQ(Configuracion.VelocidadPuerto, 9600);
            EXPECT_EQ(Configuracion.NumeroPuerto, 1);
            EXPECT_EQ(Configuracion.TipoTabla, "S");
            EXPECT_EQ(UA::Estado.FaseModem, "Falta");
            EXPECT_EQ(sink.timer_starts, 1);
            EXPECT_EQ(Configuracion.TelefonoCentral, "");  // the settings file is not read
            continue;
        }
        EXPECT_EQ(Configuracion.TelefonoCentral, "5551234" + std::string(13, ' '));
        EXPECT_EQ(Configuracion.ComandosInicio.substr(0, 8), "ATZ~AT&F");
        EXPECT_EQ(Configuracion.VelocidadPuerto, 19200);
        EXPECT_EQ(Configuracion.NumeroPuerto, 2);
        EXPECT_EQ(Configuracion.NumeroOficina, 42);
        EXPECT_EQ(Configuracion.PasswordOficina, std::string("bdf") + char(' ' + 4) + char(' ' + 5));
        EXPECT_EQ(Configuracion.ClaveAcceso, "clave     ");
        EXPECT_EQ(Configuracion.ModoConexion, c.length >= 98 ? "S" : "");
        EXPECT_EQ(Configuracion.UsarDialUp, c.length >= 129);
        EXPECT_EQ(Configuracion.CantidadReintentos, c.retries);
        EXPECT_EQ(Configuracion.PeriodoEntreReintentos, c.period);
        EXPECT_EQ(Configuracion.CabinaModem, c.cabin);
        EXPECT_EQ(Configuracion.BloqueoSalir, c.lock);
        // Without a path in the legacy file, none is handed over: the form's phone book stays.
        EXPECT_EQ(sink.phonebook, *c.phonebook ? std::optional<std::string>(c.phonebook) : std::nullopt);
    }
}

// The legacy file goes only once every value it held is in the settings file: a value that the
// save at start rejects keeps it (and says so in the log), and the next start imports it again;
// once the value is corrected in the settings window, the file goes.
TEST_F(ClientTest, ALegacyFileIsDeletedOnlyAfterACompleteSave) {
    prefix.write("quillamo.tcp", Legacy(250));
    Start();
    EXPECT_FALSE(prefix.exists("quillamo.tcp"));
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(Stored("Modem", "Phone"), "053053053049050051052");
    EXPECT_EQ(Stored("Identification", "Id"), "052050");
    EXPECT_EQ(Stored("Connection", "Retries"), "055");
    EXPECT_EQ(Stored("FTP", "Phonebook"), "067058092112098107092120046112098107");
    DestruirVentanas();
    std::filesystem::remove(prefix.work() / "quillamo.ini");

    std::string bad = Legacy(250);
    bad[75] = '0';  // port 0: the save stops at the port
    prefix.write("quillamo.tcp", bad);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        UA::ResetRunState();
        dialogs->shown.clear();
        Start();
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(prefix.read("quillamo.tcp"), bad);
        EXPECT_EQ(Stored("Identification", "Id"), "<missing>");
        auto lines = FA->LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), kLegadoConservado), lines.end());
        if (start == 1) DestruirVentanas();
    }
    FDatos->Puerto->setText("3");
    FDatos->GrabarConfiguracion();
    EXPECT_FALSE(prefix.exists("quillamo.tcp"));
    EXPECT_EQ(Stored("Modem", "Port"), "051");
    EXPECT_EQ(Stored("Identification", "Id"), "052050");
    EXPECT_EQ(Stored("Connection", "Connection"), "083");
}

// A legacy file that no save has yet taken whole (this one also sets the exit lock) stays through
// whatever ends the run while it waits: a save of the settings window that stops at a field, the
// same field or another, closing the window, a stop signal. Each save that stops says so.
TEST_F(ClientTest, APendingLegacyFileOutlivesARejectedSaveAndTheEndOfTheRun) {
    std::string bad = Legacy(250);
    bad[75] = '0';  // port 0: the save at start stops at the port
    struct Case {
        const char* what;
        std::function<void()> end;
        bool rejected;  // the end saves, and the save stops
    } cases[] = {
        {"Guardar stopping at the port again", [] { FDatos->GuardarClick(); }, true},
        {"Guardar stopping at the password",
         [] {
             FDatos->Puerto->setText("3");
             FDatos->Password->setText("123456");
             FDatos->GuardarClick();
         },
         true},
        {"the window closed", [] { FA->FormClose(); }, false},
        {"a stop signal", [] { FA->TerminarPorSenal(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(prefix.work() / "quillamo.ini");
        prefix.write("quillamo.tcp", bad);
        UA::ResetRunState();
        platform::reset_termination();
        dialogs->shown.clear();
        Start();
        ASSERT_EQ(Configuracion.BloqueoSalir, "S");
        ASSERT_EQ(dialogs->texts().size(), 1u);  // the port, at start
        dialogs->shown.clear();
        const auto before = FA->LogLines();
        c.end();
        EXPECT_TRUE(platform::termination_requested());
        EXPECT_EQ(prefix.read("quillamo.tcp"), bad);
        EXPECT_EQ(Stored("Connection", "Success"), "078");
        EXPECT_EQ(dialogs->texts().size(), c.rejected ? 1u : 0u);
        const auto after = FA->LogLines();
        EXPECT_EQ(std::count(after.begin(), after.end(), kLegadoConservado) -
                      std::count(before.begin(), before.end(), kLegadoConservado),
                  c.rejected ? 1 : 0);
        DestruirVentanas();
    }
}

TEST_F(ClientTest, SavingStopsAtTheFirstRejectedField) {
    struct Case {
        const char* field;
        const char* value;
        const char* message;
        const char* last_written;  // the last key stored before the stop
        const char* first_kept;    // the first key not written
    } cases[] = {
        {"Puerto", "0", "El N\xFAmero de Puerto serie no puede ser: 0", "Baud", "Port"},
        {"Puerto", "10", "El N\xFAmero de Puerto serie no puede ser: 10", "Baud", "Port"},
        {"Oficina", "100000", "El N\xFAmero de Oficina no puede ser: 100000", "Pass", "Id"},
        {"Password", "123456", "El Password debe tener hasta 5 caracteres: 6", "Id", "password"},
        {"Reintentos", "100", "Los reintentos no puede ser mayores a 99: 100", "Price", "Retries"},
        {"PeriodoReintentos", "1000", "El per\xEDodo entre reintentos no puede ser mayor a 999 min: 1000", "Retries",
         "Periods"},
    };
    Start();
    const std::string order[] = {"Phone", "Baud", "Port", "Cabin", "Initialization", "Pass", "Id", "password",
                                 "Price", "Retries", "Periods"};
    const std::string section_of[] = {"Modem", "Modem", "Modem", "Modem", "Modem", "Identification",
                                      "Identification", "Identification", "Identification", "Connection",
                                      "Connection"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        prefix.write("quillamo.ini", "");
        dialogs->shown.clear();
        auto* edit = FDatos->findChild<QLineEdit*>(c.field);
        ASSERT_NE(edit, nullptr);
        QString old = edit->text();
        edit->setText(QString::fromLatin1(c.value));
        FDatos->Telefono->setText("777");
        FDatos->GrabarConfiguracion();
        edit->setText(old);
        ASSERT_EQ(dialogs->texts().size(), 1u);
        EXPECT_EQ(dialogs->texts()[0], c.message);
        bool written = true;
        for (std::size_t i = 0; i < std::size(order); ++i) {
            if (order[i] == c.first_kept) written = false;
            EXPECT_EQ(Stored(section_of[i], order[i]) != "<missing>", written) << order[i];
            if (order[i] == c.last_written) {
                EXPECT_TRUE(written);
            }
        }
        EXPECT_EQ(Configuracion.TelefonoCentral, "777");
    }
    // The limits themselves are accepted.
    dialogs->shown.clear();
    FDatos->Puerto->setText("9");
    FDatos->Oficina->setText("99999");
    FDatos->Reintentos->setText("99");
    FDatos->PeriodoReintentos->setText("999");
    FDatos->Password->setText("  abcde ");
    FDatos->GrabarConfiguracion();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(Configuracion.PasswordOficina, "abcde");
    EXPECT_EQ(Stored("FTP", "Phonebook") != "<missing>", true);
}

TEST_F(ClientTest, SavingJoinsMemoLinesAndCutsAtAHundred) {
    Start();
    FDatos->Inicio->setPlainText("ATZ\nAT&F");
    FDatos->GrabarConfiguracion();
    EXPECT_EQ(Configuracion.ComandosInicio, "ATZ~AT&F");
    FDatos->Inicio->setPlainText(QString(120, 'A'));
    FDatos->GrabarConfiguracion();
    EXPECT_EQ(Configuracion.ComandosInicio, std::string(100, 'A'));
    FDatos->CheckBox1->setChecked(true);
    FDatos->GrabarConfiguracion();
    EXPECT_EQ(Stored("Connection", "Ok"), "083");
    EXPECT_EQ(Configuracion.BloqueoSalir, "N");  // takes effect at the next start
}

// Guardar ends the run, and the log file says what became of the save: every value saved, a save
// stopped at a rejected field, or (after a reading that stopped at a value) the settings file left
// as it is, since the window holds start values for every key after the bad one.
TEST_F(ClientTest, GuardarSaysWhatBecameOfTheSave) {
    const auto log = prefix.root() / "run.log";
    struct Case {
        const char* name;
        std::string ini;  // the settings file before the start; empty: none
        const char* field;
        const char* value;
        std::string said;
    } cases[] = {
        {"every value", "", "Oficina", "42",
         "[settings] Guardar saved every value to C:\\REVIDIZ\\quillamo.ini; the run ends"},
        {"a rejected port", "", "Puerto", "0",
         "[settings] Guardar did not save every value to C:\\REVIDIZ\\quillamo.ini (see above); the run ends"},
        {"a value never read", "[Connection]\r\nRetries=abc\r\nConnection=083\r\n", "Oficina", "42",
         "[settings] the save of the settings window leaves C:\\REVIDIZ\\quillamo.ini as it is: its reading "
         "stopped at [Connection] Retries ('abc' is not a valid integer value), so the values from there on "
         "were never read; mend that value (or remove the file to start from the defaults), then start again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(prefix.work() / "quillamo.ini");
        if (!c.ini.empty()) prefix.write("quillamo.ini", c.ini);
        UA::ResetRunState();
        platform::reset_termination();
        Start();
        std::filesystem::remove(log);
        ::setenv("QUILLAMO_LOG", log.c_str(), 1);
        registro::Reiniciar();
        registro::Inicio("test");
        FDatos->findChild<QLineEdit*>(c.field)->setText(QString::fromLatin1(c.value));
        FDatos->GuardarClick();
        ::unsetenv("QUILLAMO_LOG");
        registro::Reiniciar();
        EXPECT_TRUE(platform::termination_requested());
        const auto lines = testing_support::LogFileLines(log);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.said), lines.end()) << testing_support::ReadFile(log);
        if (!c.ini.empty()) {
            EXPECT_EQ(prefix.read("quillamo.ini"), c.ini);
        }
        DestruirVentanas();
    }
}
