// The FTP session inside the process: the main window's FTP handlers, the transfer script, the
// uploads and the upgrade synchronisation against pyftpdlib on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/ftp/ftp_dates.h"
#include "client/ftp/ftp_paths.h"
#include "client/ftp/ftp_pendiente.h"
#include "client/ftp/ftp_upgrades.h"
#include "client/shared/keyed_files.h"
#include "client/window/ua.h"
#include "client/shared/zip_adapter.h"
#include "ftp_fixture.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace platform::literals;
using ftptest::FtpServer;
using ftptest::read_file;
using ftptest::write_file;

namespace {

int g_argc = 1;
char g_arg0[] = "test_ftp_session";
char* g_argv[] = {g_arg0, nullptr};

std::string Cp(std::string_view s) { return std::string(s); }

std::vector<std::string> Listado(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ZipNames(const fs::path& zip) {
    std::vector<std::string> names;
    FILE* p = popen(("zipinfo -1 " + ftptest::sh_quote(zip.string()) + " 2>/dev/null").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        names.push_back(l);
    }
    if (p) pclose(p);
    std::sort(names.begin(), names.end());
    return names;
}

bool UnzipTest(const fs::path& zip) {
    return std::system(("unzip -tqq " + ftptest::sh_quote(zip.string()) + " >/dev/null 2>&1").c_str()) == 0;
}

class FtpSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) new QApplication(g_argc, g_argv);
    }

    // The run state of a fresh session with the central of these tests.
    static void EstadoInicial() {
        UA::ResetRunState();
        UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
        Configuracion.ModoConexion = "S";
        Configuracion.NumeroOficina = 42;
        Configuracion.PasswordOficina = "ab";
        Configuracion.ExitoSesion = "N";
        UA::Estado.CodigoOficina = "0042";
        UA::Estado.UsuarioFtp = "central";
        UA::Estado.PasswordFtp = "secreto";
        UA::Estado.CarpetaTablas = "/Tablas";
        UA::Estado.CarpetaTrafico = "Trafico";
        UA::Estado.CarpetaUpgrade = "\\Upgrade";
        UA::Estado.DenominacionFtp = "Central de prueba";
    }

    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("qftps-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        setenv("QUILLAMO_PREFIX", (base_ / "prefix").c_str(), 1);
        work_ = base_ / "prefix" / "drive_c" / "REVIDIZ";
        for (const char* d : {"tablas", "trafico", "upgrade"}) fs::create_directories(work_ / d);
        central_ = base_ / "central";
        for (const char* d : {"Tablas", "Trafico", "Upgrade"}) fs::create_directories(central_ / d);
        ASSERT_TRUE(platform::set_current_dir("C:\\REVIDIZ"));

        EstadoInicial();
        InstalarArchivador(nullptr);  // the program's own archiver (ZipArchiver1's settings)
        platform::set_message_pump([] { QCoreApplication::processEvents(); });
        platform::reset_termination();

        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        today_ = NumeroDia(platform::local_now());
    }

    void TearDown() override {
        fa_.reset();
        FA = nullptr;
        InstalarArchivador(nullptr);
        platform::set_message_pump(nullptr);
        platform::set_clock_source(nullptr);
        platform::reset_termination();
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(base_);
    }

    // A tariff package as the central builds it: the state file and the given table files.
    void Paquete(const fs::path& zip, const std::map<std::string, std::string>& estado,
                 const std::map<std::string, std::string>& tablas) {
        const fs::path tmp = base_ / "pkg";
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        const auto state = tmp / "moquilla.tcp";
        for (const auto& [k, v] : estado) ASSERT_TRUE(keyed::grabar_estado(state, k, v));
        std::string files = "moquilla.tcp";
        for (const auto& [name, data] : tablas) {
            write_file(tmp / name, data);
            files += " " + name;
        }
        fs::create_directories(zip.parent_path());
        ASSERT_EQ(std::system(("cd " + tmp.string() + " && zip -q " + zip.string() + " " + files).c_str()), 0);
    }

    // Runs the connection and with it the whole script; returns the error that left it, if any.
    std::string Sesion(const FtpServer& server) {
        fa_->NMFTP1.Host = server.host();
        fa_->NMFTP1.UserID = UA::Estado.UsuarioFtp;
        fa_->NMFTP1.Password = UA::Estado.PasswordFtp;
        UA::Estado.FaseFtp = "Conectando";
        try {
            fa_->NMFTP1.Connect();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    std::string Estado(const fs::path& state, const std::string& key) {
        std::string v;
        keyed::leer_estado(state, key, v);
        return v;
    }

    bool Logged(std::string_view line) const {
        const auto lines = fa_->LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    fs::path base_, work_, central_;
    std::unique_ptr<TFA> fa_;
    std::int64_t today_ = 0;
};

TEST(FtpRules, OfficeCode) {
    const std::pair<int, const char*> cases[] = {{7, "0007"}, {42, "0042"}, {1234, "1234"}, {12345, "12345"}, {0, "0000"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(FormarCodigoOficina(n), want);
}

TEST(FtpRules, RemotePaths) {
    struct Case {
        std::string base, tablas, trafico, upgrade;
        std::string want_base, want_tablas, want_trafico, want_upgrade;
        char want_sep;
    };
    const Case cases[] = {
        {"C:\\ftp\\root", "/Tablas", "Trafico/x", "\\Upgrade", "C:\\ftp\\root\\", "Tablas", "Trafico\\x", "Upgrade", '\\'},
        {"/", "\\Tablas", "Trafico", "Up\\grade", "/", "Tablas", "Trafico", "Up/grade", '/'},
        {"/home/central", "//T", "", "/", "/home/central/", "/T", "", "", '/'},
        {"C:\\", "\\\\T", "a/b/c", "", "C:\\", "\\T", "a\\b\\c", "", '\\'},
        {"", "Tablas", "/Trafico", "Upgrade", "", "Tablas", "Trafico", "Upgrade", '/'},
    };
    for (auto c : cases) {
        char sep = 0;
        AjustarRutasFtp(c.base, sep, c.tablas, c.trafico, c.upgrade);
        EXPECT_EQ(c.base, c.want_base);
        EXPECT_EQ(sep, c.want_sep);
        EXPECT_EQ(c.tablas, c.want_tablas);
        EXPECT_EQ(c.trafico, c.want_trafico);
        EXPECT_EQ(c.upgrade, c.want_upgrade);
    }
}

// A name list's line read as the name it stands for, in the forms servers give.
TEST(FtpRules, NamesOfListLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"0042Tarifas.zip", "0042Tarifas.zip"},
        {"0042Tarifas.zip\r", "0042Tarifas.zip"},
        {"-rw-r--r--    1 ftp      ftp          1234 Dec 13 10:00 0042Tarifas.zip", "0042Tarifas.zip"},
        {"12-13-26  10:00AM                 1234 12122026.UPG \t", "12122026.UPG"},
        {"/Upgrade/12122026.UPG", "12122026.UPG"},
        {"\\Upgrade\\12122026.UPG", "12122026.UPG"},
        {"Upgrade/", ""},
        {"", ""},
    };
    for (const auto& [linea, nombre] : cases) EXPECT_EQ(NombreDeLinea(linea), nombre) << linea;
}

TEST(FtpRules, StampsAndDays) {
    EXPECT_EQ(SelloArchivo({2026, 3, 4, 5, 6, 7, 0, 0}), "04032026050607");
    EXPECT_EQ(NumeroDia({1899, 12, 30, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(NumeroDia({2026, 1, 1, 23, 0, 0, 0, 0}), 46023);
    EXPECT_EQ(FechaDia(46023), "01012026");
    EXPECT_EQ(FechaDia(2), "01011900");
}

TEST(FtpRules, OfferedUpgrades) {
    const std::pair<const char*, bool> cases[] = {
        {"01012026.UPG", true},  {"01012026.upg", true},  {"010120260042", true}, {"010120260043", false},
        {"01012026.UPGX", false}, {"0101202.UPG", false},  {"..\\..\\a.UPG", false}, {"../../ab.UPG", false},
        {"c:012026.UPG", false}};
    for (const auto& [name, want] : cases) EXPECT_EQ(UpgradeOfrecido(name, "0042"), want) << name;
    EXPECT_FALSE(UpgradeOfrecido("0101202612345", "12345"));  // 13 characters
    EXPECT_TRUE(UpgradeOfrecido("01012026.UPG", "12345"));
}

// The success and failure tables of the FTP component's events.
TEST_F(FtpSession, HandlerTables) {
    const std::vector<std::pair<int, std::string>> success = {
        {1, "Creación de directorio exitoso"}, {3, "Borrado directorio exitoso"}, {4, "Listado exitoso"},
        {6, "UploadRestore exitoso"},          {7, "DownloadRestore exitoso"},     {8, "Descarga de tablas correcta"},
        {10, "UploadAppend exitoso"},          {11, "Reinicialización exitosa"},    {12, "Allocate exitoso"}};
    const std::vector<std::pair<int, std::string>> failure = {
        {0, "Falla cambio de directorio"}, {1, "Falla crear directorio"},  {2, "Falla borrar"},
        {3, "Falla eliminar directorio"},  {4, "Falla listado directorio"}, {5, "Falla cambio de nombre"},
        {6, "Falla UploadRestore"},        {7, "Falla DownloadRestore"},    {8, "Falla Download"},
        {10, "Falla UploadAppend"},        {11, "Falla Reinicialización"},   {12, "Falla Allocate"},
        {13, "Falla listado directorio"},  {14, "Falla comando"},            {15, "Falla obtener directorio actual"}};
    std::vector<std::string> want;
    for (int code = 0; code <= 17; ++code) {
        if (code == 9) continue;
        fa_->NMFTP1Success(static_cast<ftp::TCmdType>(code));
        for (const auto& [c, line] : success)
            if (c == code) want.push_back(platform::utf8_to_cp1252(line));
    }
    for (int code = 0; code <= 17; ++code) {
        bool handled = false;
        fa_->NMFTP1Failure(handled, static_cast<ftp::TCmdType>(code));
        EXPECT_FALSE(handled);
        for (const auto& [c, line] : failure)
            if (c == code) want.push_back(platform::utf8_to_cp1252(line));
    }
    EXPECT_EQ(fa_->LogLines(), want);
    EXPECT_EQ(UA::Estado.BorradoExitoso, 1);
}

TEST_F(FtpSession, TransferCompletionFollowUps) {
    write_file(work_ / "trafico" / "trafico.bak", "t");
    write_file(work_ / "trafico" / "Z1.des", "z");
    write_file(work_ / "0042x.daz", "d");
    struct Step {
        int tipo;
        std::string control;
        std::vector<std::string> lines;
        int resultado;
    };
    const Step steps[] = {
        {1, "", {Cp("Envío de Trafico correcto"_w)}, 1},
        {0, "Z1.des", {Cp("Envío de Controls correcto"_w), "Descarga de tablas correcta"}, 1},
        {2, "", {Cp("Envío Administración correcto"_w)}, 1},
        {3, "", {}, 3},
        {4, "", {"Descarga de actualizaciones correcta"}, 1},
    };
    UA::Estado.ArchivoDaz = "0042x.daz";
    for (const auto& s : steps) {
        const auto before = fa_->LogLines().size();
        UA::Estado.TipoEnvio = s.tipo;
        UA::Estado.ArchivoControl = s.control;
        fa_->NMFTP1Success(ftp::cmdUpload);
        const auto lines = fa_->LogLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), s.lines);
        EXPECT_EQ(UA::Estado.ResultadoEnvio, s.resultado);
        EXPECT_EQ(UA::Estado.TipoEnvio, 0);
        EXPECT_TRUE(UA::Estado.ArchivoControl.empty());
    }
    EXPECT_FALSE(fs::exists(work_ / "trafico" / "trafico.bak"));
    EXPECT_FALSE(fs::exists(work_ / "trafico" / "Z1.des"));
    EXPECT_FALSE(fs::exists(work_ / "0042x.daz"));
}

TEST_F(FtpSession, CompleteSession) {
    // The central: a package for office 0042 with a closed window of three days, the first and
    // the third of which have a day file; retries 300 (stored as a byte: 44); upgrades on.
    const std::int64_t d1 = today_ - 5, d3 = today_ - 3;
    Paquete(central_ / "Tablas" / "0042Tarifas.zip",
            {{"password", "ab   "}, {"inicio *.daw", std::to_string(d1)}, {"ultimo *.daw", std::to_string(d3)},
             {"Reintentos", "300"}, {"PeriodoReintentos", "15"}, {"UpGrade", "1"}},
            {{"a.TAB", "tabla a"}, {"b.tab", "tabla b"}, {"c.cos", "costos"}});
    write_file(central_ / "Upgrade" / "UPG.TXT",
               "01012026.UPG\r\n02012026.upg\r\n030120260042\r\n040120260043\r\n05012026.UPG and more\r\n");
    for (const char* n : {"01012026.UPG", "02012026.upg", "030120260042", "040120260043", "05012026.UPG"})
        write_file(central_ / "Upgrade" / n, std::string("upgrade ") + n);
    // The office.
    write_file(work_ / "trafico" / "trafico.trf", "llamadas\r\n");
    write_file(work_ / "trafico" / "Z1.des", "control");
    write_file(work_ / "trafico" / "Z2.des", "");
    write_file(work_ / (FechaDia(d1) + ".daw"), "dia 1");
    write_file(work_ / (FechaDia(d3) + ".daw"), "dia 3");
    write_file(work_ / (FechaDia(d3 + 1) + ".daw"), "fuera de la ventana");
    write_file(work_ / "tablas" / "old.tab", "vieja");
    write_file(work_ / "upgrade" / "01012025.UPG", "retirado");
    write_file(work_ / "upgrade" / "01012025.UPG.ok", "\r\n");
    write_file(work_ / "upgrade" / "short.name", "x");
    write_file(work_ / "upgrade" / "01012026.UPG", "ya estaba");

    FtpServer server(central_);
    EXPECT_EQ(Sesion(server), "");

    // Sent: traffic under the code and a stamp, the non-empty control file, one archive of the two
    // day files of the window.
    std::vector<std::string> trf, daz;
    for (const auto& n : Listado(central_ / "Trafico")) {
        if (n.size() == 4 + 14 + 4 && n.ends_with(".trf") && n.starts_with("0042")) trf.push_back(n);
        if (n.size() == 4 + 14 + 4 && n.ends_with(".daz") && n.starts_with("0042")) daz.push_back(n);
    }
    ASSERT_EQ(trf.size(), 1u);
    EXPECT_EQ(Listado(central_ / "Trafico").size(), 3u);  // nothing else, no staging name left
    EXPECT_EQ(read_file(central_ / "Trafico" / trf[0]), "llamadas\r\n");
    EXPECT_EQ(read_file(central_ / "Trafico" / "0042Z1.des"), "control");
    EXPECT_FALSE(fs::exists(central_ / "Trafico" / "0042Z2.des"));
    ASSERT_EQ(daz.size(), 1u);
    EXPECT_TRUE(UnzipTest(central_ / "Trafico" / daz[0]));
    EXPECT_EQ(ZipNames(central_ / "Trafico" / daz[0]),
              (std::vector<std::string>{FechaDia(d1) + ".daw", FechaDia(d3) + ".daw"}));
    // Returned: the package with the new state, every other item intact; no temporary name left.
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    EXPECT_TRUE(UnzipTest(paquete));
    EXPECT_FALSE(fs::exists(central_ / "Tablas" / "0042"));
    EXPECT_EQ(ZipNames(paquete), (std::vector<std::string>{"a.TAB", "b.tab", "c.cos", "moquilla.tcp"}));
    ASSERT_EQ(std::system(("cd " + base_.string() + " && rm -rf back && mkdir back && cd back && unzip -qq " +
                           paquete.string()).c_str()),
              0);
    EXPECT_EQ(Estado(base_ / "back" / "moquilla.tcp", "inicio *.daw"), "0");
    EXPECT_EQ(Estado(base_ / "back" / "moquilla.tcp", "password"), "ab              ");
    EXPECT_EQ(read_file(base_ / "back" / "a.TAB"), "tabla a");

    // The office afterwards.
    EXPECT_EQ(Listado(work_ / "trafico"), (std::vector<std::string>{"Z2.des"}));
    EXPECT_EQ(Listado(work_ / "tablas"), (std::vector<std::string>{"a.TAB", "b.tab", "c.cos"}));
    EXPECT_FALSE(fs::exists(work_ / "moquilla.tcp"));
    EXPECT_TRUE(fs::exists(work_ / (FechaDia(d1) + ".daw")));
    EXPECT_EQ(Listado(work_ / "upgrade"),
              (std::vector<std::string>{"01012025.UPG.ok", "01012026.UPG", "02012026.upg", "030120260042",
                                        "05012026.UPG", "short.name"}));
    EXPECT_EQ(read_file(work_ / "upgrade" / "01012026.UPG"), "ya estaba");
    EXPECT_EQ(read_file(work_ / "upgrade" / "030120260042"), "upgrade 030120260042");
    EXPECT_EQ(UA::Estado.ExtensionTablas, "tab");
    EXPECT_EQ(Configuracion.CantidadReintentos, 44);
    EXPECT_EQ(Configuracion.PeriodoEntreReintentos, 15);
    EXPECT_EQ(Configuracion.ExitoSesion, "S");
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
    EXPECT_TRUE(Logged("Envío Actualización correcto"_w));
    EXPECT_TRUE(Logged("Bajando Upgrade: 030120260042"));
    EXPECT_FALSE(fa_->NMFTP1.Connected());
}

// An open window that began long ago, and a closed one reaching the end of time: the day files
// inside are sent at once, whatever the length of the window.
TEST_F(FtpSession, FarOffAndOneDayAdministrativeWindows) {
    write_file(work_ / (FechaDia(today_) + ".daw"), "hoy");
    write_file(work_ / "01011900.daw", "antiguo");
    const std::string today = std::to_string(today_);
    struct Window {
        std::string inicio, ultimo;
        std::vector<std::string> sent;
        std::string inicio_after;
    };
    const Window windows[] = {
        {"2", "1", {"01011900.daw", FechaDia(today_) + ".daw"}, today},
        {"1", "2147483647", {"01011900.daw", FechaDia(today_) + ".daw"}, "0"},
        {today, today, {FechaDia(today_) + ".daw"}, "0"},  // the last day of a window is in it
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.inicio + ".." + w.ultimo);
        for (const auto& n : Listado(central_ / "Trafico")) fs::remove(central_ / "Trafico" / n);
        Paquete(central_ / "Tablas" / "0042Tarifas.zip",
                {{"password", "ab   "}, {"inicio *.daw", w.inicio}, {"ultimo *.daw", w.ultimo}}, {});
        UA::Estado.ArchivoDaz.clear();
        FtpServer server(central_);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Sesion(server), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const auto sent = Listado(central_ / "Trafico");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(ZipNames(central_ / "Trafico" / sent[0]), w.sent);
        fs::remove_all(base_ / "back");
        fs::create_directories(base_ / "back");
        ASSERT_EQ(std::system(("cd " + (base_ / "back").string() + " && unzip -qq " +
                               (central_ / "Tablas" / "0042Tarifas.zip").string()).c_str()),
                  0);
        EXPECT_EQ(Estado(base_ / "back" / "moquilla.tcp", "inicio *.daw"), w.inicio_after);
    }
}

TEST_F(FtpSession, WrongOfficePasswordSendsNothing) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "abc  "}, {"UpGrade", "1"}}, {{"a.tab", "t"}});
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_);
    EXPECT_EQ(Sesion(server), "");
    EXPECT_TRUE(Logged("La contraseña de la oficina (password de quillamo.ini) no coincide con la del paquete "
                       "0042Tarifas.zip (moquilla.tcp)"_w));
    EXPECT_TRUE(Logged("Acceso denegado"));
    EXPECT_TRUE(Listado(central_ / "Trafico").empty());
    EXPECT_TRUE(fs::exists(work_ / "trafico" / "trafico.trf"));
    EXPECT_FALSE(fs::exists(work_ / "tablas" / "tarifas.zip"));
    EXPECT_FALSE(fs::exists(work_ / "moquilla.tcp"));
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    EXPECT_EQ(server.log().find("STOR"), std::string::npos);
}

// A folder setting the server does not have: the refusal's line is followed by one that names the
// folder asked for and the login file's key that holds it, and the script ends with the reply. A
// folder change that gets no reply names no folder: the cause is the connection.
TEST_F(FtpSession, MissingFolderIsNamed) {
    struct Case {
        std::string UA::TEstado::*carpeta;
        const char* valor;
        const char* linea;  // nullptr: no folder is named
        std::vector<std::string> servidor = {};
    };
    const Case cases[] = {
        {&UA::TEstado::CarpetaTablas, "/Tablass", "Carpeta pedida: /Tablass (dirtablas en FTP.TCP)"},
        {&UA::TEstado::CarpetaTrafico, "Trafico/2026", "Carpeta pedida: /Trafico/2026 (dirtrafico en FTP.TCP)"},
        {&UA::TEstado::CarpetaUpgrade, "\\Upgrades", "Carpeta pedida: /Upgrades (dirupgrade en FTP.TCP)"},
        {&UA::TEstado::CarpetaTablas, "/Tablas", nullptr, {"--stall", "CWD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valor);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        EstadoInicial();
        UA::Estado.*c.carpeta = c.valor;
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}, {"UpGrade", "1"}}, {});
        FtpServer server(central_, {}, c.servidor);
        if (!c.linea) fa_->NMFTP1.TimeOut = 1000;  // the unanswered change fails sooner
        const std::string error = Sesion(server);
        EXPECT_EQ(error.substr(0, 4), c.linea ? "550 " : "No r") << error;
        const auto lines = fa_->LogLines();
        const auto pedida = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.starts_with("Carpeta pedida: "); });
        if (c.linea) {
            const auto falla = std::find(lines.begin(), lines.end(), "Falla cambio de directorio");
            ASSERT_NE(falla, lines.end());
            EXPECT_EQ(pedida, falla + 1);
            ASSERT_NE(pedida, lines.end());
            EXPECT_EQ(*pedida, c.linea);
        } else {
            EXPECT_EQ(pedida, lines.end());
        }
        EXPECT_TRUE(Logged("Error FTP: " + error));
        EXPECT_FALSE(Logged("Conexión exitosa"_w));
    }
}

// A package left under the bare office code by an interrupted return is moved back and fetched;
// no package at all is the failure exit.
TEST_F(FtpSession, PackageUnderTemporaryName) {
    Paquete(central_ / "Tablas" / "p.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    fs::rename(central_ / "Tablas" / "p.zip", central_ / "Tablas" / "0042");
    {
        FtpServer server(central_);
        EXPECT_EQ(Sesion(server), "");
        EXPECT_TRUE(Logged("Conexión exitosa"_w));
        EXPECT_TRUE(fs::exists(central_ / "Tablas" / "0042Tarifas.zip"));
        EXPECT_FALSE(fs::exists(central_ / "Tablas" / "0042"));
        EXPECT_EQ(read_file(work_ / "tablas" / "a.tab"), "t");
    }
    fs::remove(central_ / "Tablas" / "0042Tarifas.zip");
    fs::remove(work_ / "tablas" / "a.tab");
    Paquete(central_ / "Tablas" / "p.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    fs::rename(central_ / "Tablas" / "p.zip", central_ / "Tablas" / "0043");
    FtpServer server(central_);
    const std::string error = Sesion(server);  // the rename of the missing "0042" is refused
    EXPECT_EQ(error.substr(0, 1), "5") << error;
    EXPECT_TRUE(Logged("El paquete 0042Tarifas.zip no está en el servidor"_w));
    EXPECT_TRUE(Logged("Falla cambio de nombre"));
    EXPECT_FALSE(fs::exists(work_ / "tablas" / "a.tab"));
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
}

// A refused upload ends the script; the traffic stays as trafico.bak for the next session and
// the administrative window is unchanged.
TEST_F(FtpSession, RefusedUploadLosesNothing) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip",
            {{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)}},
            {{"a.tab", "t"}});
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    write_file(work_ / (FechaDia(today_) + ".daw"), "hoy");
    FtpServer server(central_, {"central:secreto:elr"});
    const std::string error = Sesion(server);
    EXPECT_EQ(error.substr(0, 3), "550") << error;
    EXPECT_TRUE(Logged("Error FTP: " + error));  // the server's reply in the session log too
    EXPECT_EQ(read_file(work_ / "trafico" / "trafico.bak"), "llamadas");
    EXPECT_FALSE(fs::exists(work_ / "trafico" / "trafico.trf"));
    EXPECT_TRUE(fs::exists(work_ / (FechaDia(today_) + ".daw")));
    EXPECT_EQ(Estado(work_ / "moquilla.tcp", "inicio *.daw"), std::to_string(today_));
    EXPECT_FALSE(Logged("Conexión exitosa"_w));
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    EXPECT_TRUE(fs::exists(central_ / "Tablas" / "0042Tarifas.zip"));
}

// The server going away in the middle of the traffic upload.
TEST_F(FtpSession, ServerGoingAwayMidTransfer) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    std::string big(30'000'000, 'x');
    write_file(work_ / "trafico" / "trafico.trf", big);
    FtpServer server(central_);
    platform::set_message_pump([&] {
        QCoreApplication::processEvents();
        if (UA::Estado.TipoEnvio == 1) server.stop();
    });
    EXPECT_NE(Sesion(server), "");
    EXPECT_EQ(fs::file_size(work_ / "trafico" / "trafico.bak"), big.size());
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    EXPECT_TRUE(Logged("-----------Desconectado del servidor-------------"));
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
}

// Data that does not compress: a package item of this size makes a package of about this size.
std::string Aleatorio(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

// A slow central: the traffic, the administrative archive and the returned package all arrive
// whole, although the server confirms each upload long after the last byte left the office.
TEST_F(FtpSession, SlowCentralReceivesEverything) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip",
            {{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)}},
            {{"a.tab", "tabla"}});
    const std::string trafico = Aleatorio(120000);
    write_file(work_ / "trafico" / "trafico.trf", trafico);
    write_file(work_ / (FechaDia(today_) + ".daw"), "hoy");
    FtpServer server(central_, {}, {"--throttle", "50000"});
    fa_->NMFTP1.TimeOut = 1000;  // replies within 1 s: every upload takes longer to be confirmed
    EXPECT_EQ(Sesion(server), "");

    std::vector<std::string> trf;
    for (const auto& n : Listado(central_ / "Trafico"))
        if (n.ends_with(".trf")) trf.push_back(n);
    ASSERT_EQ(trf.size(), 1u);
    EXPECT_EQ(read_file(central_ / "Trafico" / trf[0]), trafico);
    EXPECT_TRUE(UnzipTest(central_ / "Tablas" / "0042Tarifas.zip"));
    EXPECT_FALSE(fs::exists(central_ / "Tablas" / "0042"));
    EXPECT_TRUE(Logged("Envío Actualización correcto"_w));
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
    EXPECT_TRUE(Listado(work_ / "trafico").empty());
    EXPECT_EQ(Configuracion.ExitoSesion, "S");
}

// A package return that breaks off leaves a partial file under the bare office code beside the
// sound package. A later session whose first fetch is refused once (a transient 450) fetches the
// package again and never moves the partial file over it.
TEST_F(FtpSession, BrokenReturnNeverReplacesThePackage) {
    const std::string tabla = Aleatorio(60000);
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    Paquete(paquete,
            {{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)}},
            {{"a.tab", tabla}});
    const std::string original = read_file(paquete);
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    write_file(work_ / (FechaDia(today_) + ".daw"), "hoy");
    {
        FtpServer server(central_, {}, {"--transfer", "STOR 0042", "--die-after", "20000"});
        EXPECT_NE(Sesion(server), "");
    }
    ASSERT_TRUE(fs::exists(central_ / "Tablas" / "0042"));
    EXPECT_LT(fs::file_size(central_ / "Tablas" / "0042"), original.size());
    EXPECT_EQ(read_file(paquete), original);
    EXPECT_TRUE(fs::exists(work_ / (FechaDia(today_) + ".daw")));  // sent again next time

    // The next session: no administrative window, so the package is only fetched.
    fa_ = std::make_unique<TFA>();
    FA = fa_.get();
    fa_->WireFtp();
    UA::Estado.ArchivoDaz.clear();
    fs::remove(work_ / (FechaDia(today_) + ".daw"));
    FtpServer server(central_, {}, {"--refuse-once", "RETR 0042Tarifas.zip"});
    EXPECT_EQ(Sesion(server), "");
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
    EXPECT_EQ(read_file(work_ / "tablas" / "a.tab"), tabla);
    EXPECT_EQ(read_file(paquete), original);
    EXPECT_EQ(server.log().find("RNFR 0042\n"), std::string::npos);
}

// A server that takes passive connections only answers PORT with a 550. That is a failed transfer,
// not a missing package: the partial return waiting under the bare office code is never moved over
// the package, and the session ends at the failure exit without sending anything.
TEST_F(FtpSession, RefusedPortNeverReplacesThePackage) {
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    Paquete(paquete, {{"password", "ab   "}}, {{"a.tab", Aleatorio(20000)}});
    const std::string original = read_file(paquete);
    write_file(central_ / "Tablas" / "0042", original.substr(0, 300));
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_, {}, {"--refuse", "PORT"});
    EXPECT_EQ(Sesion(server), "");
    EXPECT_TRUE(Logged("Acceso denegado"));
    EXPECT_EQ(read_file(paquete), original);
    EXPECT_EQ(read_file(central_ / "Tablas" / "0042"), original.substr(0, 300));
    EXPECT_EQ(server.log().find("RNFR"), std::string::npos);
    EXPECT_TRUE(Listado(central_ / "Trafico").empty());
    EXPECT_EQ(read_file(work_ / "trafico" / "trafico.trf"), "llamadas");
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
}

// Servers answer 550 also for a package they cannot open ("Permission denied"). With a partial
// return waiting under the bare office code beside such a package, the session fails and touches
// nothing: the package and the partial file stay byte for byte and nothing is sent. The package is
// known to be there by its size (SIZE), or by the folder's name list read as names whatever its
// form and whatever the case (a twin of the package's name differing in case only is the package
// on a Windows server, and never replaced).
TEST_F(FtpSession, UnreadablePackageIsNeverReplaced) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        const char* name;  // the package's name at the central
    };
    const std::vector<std::string> refused = {"--refuse", "RETR 0042Tarifas.zip"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), refused.begin(), refused.end());
        return more;
    };
    const Case cases[] = {
        {"listed", with({"--refuse", "SIZE"}), "0042Tarifas.zip"},
        {"sized, no name list", with({"--refuse", "NLST"}), "0042Tarifas.zip"},
        {"listed in long form", with({"--refuse", "SIZE", "--list-form", "long"}), "0042Tarifas.zip"},
        {"listed with its folder", with({"--refuse", "SIZE", "--list-form", "paths"}), "0042Tarifas.zip"},
        {"twin differing in case", {}, "0042TARIFAS.ZIP"},
    };
    const std::string original = [&] {
        Paquete(base_ / "p.zip", {{"password", "ab   "}}, {{"a.tab", Aleatorio(680)}});
        return read_file(base_ / "p.zip");
    }();
    write_file(central_ / "Tablas" / "0042", original.substr(0, original.size() / 2));
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& n : Listado(central_ / "Tablas"))
            if (n != "0042") fs::remove(central_ / "Tablas" / n);
        write_file(central_ / "Tablas" / c.name, original);
        fs::remove(base_ / "central.ftplog");
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        FtpServer server(central_, {}, c.server);
        EXPECT_EQ(Sesion(server), "");
        EXPECT_TRUE(Logged("Acceso denegado"));
        EXPECT_TRUE(Logged("El paquete 0042Tarifas.zip existe en el servidor y no se puede leer"));
        EXPECT_EQ(read_file(central_ / "Tablas" / c.name), original);
        EXPECT_EQ(read_file(central_ / "Tablas" / "0042"), original.substr(0, original.size() / 2));
        EXPECT_EQ(server.log().find("RNFR"), std::string::npos);
        EXPECT_TRUE(Listado(central_ / "Trafico").empty());
        EXPECT_EQ(read_file(work_ / "trafico" / "trafico.trf"), "llamadas");
        EXPECT_EQ(Configuracion.ExitoSesion, "N");
    }
}

// A tables folder that shows nothing (its name list and SIZE refused) holding only a package
// returned under the bare office code: the package cannot be judged, so the return takes its name
// and the session goes on.
TEST_F(FtpSession, UnlistableTablesFolderDoesNotLockTheOfficeOut) {
    Paquete(central_ / "Tablas" / "p.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    fs::rename(central_ / "Tablas" / "p.zip", central_ / "Tablas" / "0042");
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_, {}, {"--perm", "Tablas=erwadf"});
    EXPECT_EQ(Sesion(server), "");
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
    EXPECT_EQ(Listado(central_ / "Tablas"), std::vector<std::string>{"0042Tarifas.zip"});
    EXPECT_EQ(read_file(work_ / "tablas" / "a.tab"), "t");
    EXPECT_EQ(Configuracion.ExitoSesion, "S");
}

// A server that keeps less of an upload than it was sent and confirms it all the same: nothing
// takes a final name, the staging part goes, and the office keeps its calls for the next session.
TEST_F(FtpSession, UploadStoredShortIsNotTakenForDelivered) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    const std::string trafico = Aleatorio(100000);
    write_file(work_ / "trafico" / "trafico.trf", trafico);
    FtpServer server(central_, {}, {"--keep-only", "50000"});
    const std::string error = Sesion(server);
    EXPECT_TRUE(error.starts_with("The server stored 50000 of the 100000 bytes of 0042")) << error;
    EXPECT_TRUE(Logged("Error FTP: " + error));
    EXPECT_TRUE(Listado(central_ / "Trafico").empty());
    EXPECT_EQ(server.log().find("RNFR"), std::string::npos);
    EXPECT_EQ(read_file(work_ / "trafico" / "trafico.bak"), trafico);
    EXPECT_FALSE(Logged("Envío de Trafico correcto"_w));
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
}

// A full disk at the central stops the traffic upload while it is still being sent: the server's
// own words reach the session log, not only the broken send.
TEST_F(FtpSession, FullDiskIsNamedInTheLog) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    const std::string full = "452 Error writing file: No space left on device.";
    for (int vez = 0; vez < 3; ++vez) {
        SCOPED_TRACE(vez);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        EstadoInicial();
        write_file(work_ / "trafico" / "trafico.bak", std::string(8'000'000, 't'));
        FtpServer server(central_, {}, {"--abort-after", "100000", "--abort-with", full});
        EXPECT_EQ(Sesion(server), full);
        EXPECT_TRUE(Logged("Error FTP: " + full));
        EXPECT_EQ(fs::file_size(work_ / "trafico" / "trafico.bak"), 8'000'000u);
    }
}

// The link drops after the server has stored the traffic under its name, before the office hears
// so. The next session asks the server for that name's size: whole there, the traffic counts as
// delivered and is not sent again; gone or short, it is sent again under the same name. Either
// way the central holds the calls once.
TEST_F(FtpSession, TrafficWhoseConfirmationWasLostArrivesOnce) {
    struct Case {
        const char* what;
        void (*central)(const fs::path& trf);  // what becomes of the stored file before session 2
        bool sent_again;
    };
    const Case cases[] = {
        {"whole at the central", [](const fs::path&) {}, false},
        {"short at the central", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, true},
        {"gone from the central", [](const fs::path& f) { fs::remove(f); }, true},
    };
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    const std::string trafico = Aleatorio(50000);
    const auto trf_names = [&] {
        std::vector<std::string> trf;
        for (const auto& n : Listado(central_ / "Trafico"))
            if (n.ends_with(".trf")) trf.push_back(n);
        return trf;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(central_ / "Trafico");
        fs::create_directories(central_ / "Trafico");
        write_file(work_ / "trafico" / "trafico.trf", trafico);
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
        std::string first;
        for (bool healthy : {false, true}) {
            fa_ = std::make_unique<TFA>();
            FA = fa_.get();
            fa_->WireFtp();
            EstadoInicial();
            *offset += std::chrono::minutes(1);  // a later session sends under a later stamp
            fs::remove(base_ / "central.ftplog");  // the commands of this session alone
            FtpServer server(central_, {}, healthy ? std::vector<std::string>{} : std::vector<std::string>{"--lose-reply", "RNTO"});
            const std::string error = Sesion(server);
            EXPECT_EQ(error.empty(), healthy) << error;
            ASSERT_EQ(trf_names().size(), 1u);
            EXPECT_EQ(read_file(central_ / "Trafico" / trf_names()[0]), trafico);
            if (!healthy) {
                first = trf_names()[0];
                EXPECT_EQ(read_file(work_ / "trafico" / "trafico.bak"), trafico);
                const auto pen = work_ / "trafico" / "trafico.pen";
                EXPECT_TRUE(fs::exists(pen));  // the name it went under, the office's alone
                if (fs::exists(pen)) {
                    EXPECT_EQ(fs::status(pen).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
                }
                c.central(central_ / "Trafico" / first);
                continue;
            }
            EXPECT_EQ(trf_names()[0], first);
            EXPECT_EQ(server.log().find("STOR " + first) != std::string::npos, c.sent_again);
            EXPECT_TRUE(Logged("Envío de Trafico correcto"_w));
            EXPECT_TRUE(Logged("Conexión exitosa"_w));
        }
        EXPECT_EQ(Listado(work_ / "trafico"), std::vector<std::string>{});
    }
}

// The name kept for traffic whose confirmation was lost stands for those calls only: when the
// office has other calls of the same size to send (the first were confirmed and a crash kept the
// record, or the waiting file changed), they go under a name of their own and nothing is taken
// for delivered.
TEST_F(FtpSession, KeptTrafficNameNeverStandsForOtherCalls) {
    struct Case {
        const char* what;
        const char* file;  // where the office's new calls are
    };
    const Case cases[] = {{"new calls after a confirmed upload", "trafico.trf"}, {"waiting file changed", "trafico.bak"}};
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    const std::string primeras = Aleatorio(5000), otras(5000, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(central_ / "Trafico");
        fs::create_directories(central_ / "Trafico");
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
        write_file(work_ / "trafico" / "trafico.trf", primeras);
        {
            FtpServer server(central_, {}, {"--lose-reply", "RNTO"});
            EXPECT_NE(Sesion(server), "");
        }
        fs::remove(work_ / "trafico" / "trafico.bak");
        write_file(work_ / "trafico" / c.file, otras);
        *offset += std::chrono::minutes(1);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        EstadoInicial();
        FtpServer server(central_);
        EXPECT_EQ(Sesion(server), "");
        std::vector<std::string> contents;
        for (const auto& n : Listado(central_ / "Trafico")) contents.push_back(read_file(central_ / "Trafico" / n));
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, (std::vector<std::string>{primeras, otras}));
        EXPECT_EQ(Listado(work_ / "trafico"), std::vector<std::string>{});
    }
}

// A call logger in another process: it opens the file for appending and holds it open; each
// Append writes lines and returns once they are in the file; End closes it.
class Escritor {
public:
    explicit Escritor(const fs::path& archivo) {
        int orden[2], hecho[2];
        if (::pipe2(orden, O_CLOEXEC) != 0 || ::pipe2(hecho, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(orden[1]);
            ::close(hecho[0]);
            const int fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
            char buf[4096];
            for (ssize_t n; fd >= 0 && (n = ::read(orden[0], buf, sizeof buf)) > 0;) {
                if (::write(fd, buf, static_cast<std::size_t>(n)) != n || ::write(hecho[1], "y", 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(orden[0]);
        ::close(hecho[1]);
        orden_ = orden[1];
        hecho_ = hecho[0];
    }
    ~Escritor() { End(); }
    bool Append(std::string_view lineas) {
        for (std::size_t pos = 0; pos < lineas.size(); pos += 4096) {
            const std::string_view parte = lineas.substr(pos, 4096);
            char c = 0;
            if (::write(orden_, parte.data(), parte.size()) != static_cast<ssize_t>(parte.size()) ||
                ::read(hecho_, &c, 1) != 1)
                return false;
        }
        return true;
    }
    void End() {
        if (orden_ >= 0) ::close(orden_);
        if (hecho_ >= 0) ::close(hecho_);
        orden_ = hecho_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int orden_ = -1, hecho_ = -1;
};

std::string Llamadas(int desde, int hasta) {
    std::string s;
    for (int i = desde; i < hasta; ++i) s += "llamada " + std::to_string(i) + "\r\n";
    return s;
}

// The record of an upload is read back only as the office wrote it: another office's name, a
// damaged size or mark, or anything more makes it no record, and the traffic then goes whole
// under a name of its own.
TEST_F(FtpSession, OnlyARecordAsWrittenCounts) {
    const struct {
        const char* texto;
        bool valido;
        bool entregado;
    } cases[] = {
        {"004213122026101500.trf\n5\n0a1b2c3d\n", true, false},
        {"004213122026101500.trf\n5\n0a1b2c3d\nentregado\n", true, true},
        {"004213122026101500.trf\n5\n0a1b2c3d\nentregado", false, false},
        {"004213122026101500.trf\n5\n0a1b2c3d\nentregado\nentregado\n", false, false},
        {"004213122026101500.trf\n5\n0a1b2c3d\nentregada\n", false, false},
        {"004313122026101500.trf\n5\n0a1b2c3d\nentregado\n", false, false},
        {"004213122026101500.trf\n0\n0a1b2c3d\nentregado\n", false, false},
        {"../0042x.trf\n5\n0a1b2c3d\nentregado\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        write_file(work_ / "trafico" / "trafico.pen", c.texto);
        const auto envio = LeerEnvioPendiente("0042");
        ASSERT_EQ(envio.has_value(), c.valido);
        if (envio) {
            EXPECT_EQ(envio->Tamano, 5);
            EXPECT_EQ(envio->Crc, 0x0a1b2c3du);
            EXPECT_EQ(envio->Entregado, c.entregado);
        }
    }
}

// Calls a logger writes into trafico.bak while it goes to the central (a logger that held
// trafico.trf when it was taken, by a run that could not see it): the delivered bytes leave the
// file, the later calls stay and go in the next session. Whether the logger closes the file before
// the confirmation or keeps it open into the next session, every call reaches the central once.
TEST_F(FtpSession, CallsWrittenDuringTheTrafficUploadGoInTheNextSession) {
    const bool cases[] = {false, true};  // the logger still holds the file at the confirmation
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    const std::string primeras = Llamadas(0, 6000), tardias = Llamadas(6000, 6010);
    const auto bak = work_ / "trafico" / "trafico.bak";
    for (const bool sigue_abierto : cases) {
        SCOPED_TRACE(sigue_abierto ? "the logger keeps it open" : "the logger closes it");
        fs::remove_all(central_ / "Trafico");
        fs::create_directories(central_ / "Trafico");
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
        Escritor logger(bak);
        ASSERT_TRUE(logger.Append(primeras));
        for (int sesion = 1; sesion <= 2; ++sesion) {
            fa_ = std::make_unique<TFA>();
            FA = fa_.get();
            fa_->WireFtp();
            EstadoInicial();
            *offset += std::chrono::minutes(1);
            // The later calls come once the server has all of the file, before the office hears so.
            bool escrito = false;
            fa_->NMFTP1.OnSuccess = [&](ftp::TCmdType t) {
                if (sesion == 1 && t == ftp::cmdUpload && UA::Estado.TipoEnvio == 1 && !escrito) {
                    escrito = true;
                    EXPECT_TRUE(logger.Append(tardias));
                    if (!sigue_abierto) logger.End();
                }
                fa_->NMFTP1Success(t);
            };
            FtpServer server(central_);
            EXPECT_EQ(Sesion(server), "");
            EXPECT_TRUE(Logged("Envío de Trafico correcto"_w));
            if (sesion == 1) {
                EXPECT_TRUE(escrito);
                EXPECT_TRUE(read_file(bak) == (sigue_abierto ? primeras + tardias : tardias));
                logger.End();
            }
        }
        std::string central;
        for (const auto& n : Listado(central_ / "Trafico")) central += read_file(central_ / "Trafico" / n);
        EXPECT_TRUE(central == primeras + tardias) << central.size() << " bytes at the central";
        EXPECT_EQ(Listado(central_ / "Trafico").size(), 2u);
        EXPECT_EQ(Listado(work_ / "trafico"), std::vector<std::string>{});
    }
}

// The traffic folder refuses every write (made immutable, which binds root too): before the upload,
// the record of the upload cannot be written and nothing is sent, the session fails and the calls
// stay; from the upload on, trafico.bak cannot be deleted after it and the failure is said, and the
// record says the calls were delivered, also once the central has taken the file away. Either way,
// once the folder is mended, the next session leaves the calls at the central exactly once.
TEST_F(FtpSession, TrafficFolderRefusingWritesNeverSendsCallsTwice) {
    struct Case {
        const char* what;
        bool desde_el_principio;  // refused before the session, or from the upload on
        const char* linea;        // what the log says
    } cases[] = {
        {"the record cannot be written", true, "The traffic is not sent in this session: its record trafico.pen cannot be written"},
        {"trafico.bak cannot be deleted", false, "cannot be deleted in the traffic folder"},
    };
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    const std::string llamadas = Llamadas(0, 5000);
    const auto carpeta = work_ / "trafico";
    const auto inmutable = [&](bool si) {
        return std::system(((si ? "chattr +i " : "chattr -i ") + ftptest::sh_quote(carpeta.string()) + " 2>/dev/null").c_str()) == 0;
    };
    if (!inmutable(true)) GTEST_SKIP() << "no immutable folders here (needs root and a file system that has them)";
    ASSERT_TRUE(inmutable(false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(central_ / "Trafico");
        fs::create_directories(central_ / "Trafico");
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
        write_file(carpeta / "trafico.bak", llamadas);
        for (int sesion = 1; sesion <= 2; ++sesion) {
            fa_ = std::make_unique<TFA>();
            FA = fa_.get();
            fa_->WireFtp();
            EstadoInicial();
            *offset += std::chrono::minutes(1);
            const bool rechaza = sesion == 1;
            if (rechaza && c.desde_el_principio) {
                ASSERT_TRUE(inmutable(true));
            }
            bool rechazando = rechaza && c.desde_el_principio;
            fa_->NMFTP1.OnPacketSent = [&](ftp::TNMFTP& s) {
                fa_->NMFTP1PacketSent(s);
                if (rechaza && !rechazando && UA::Estado.TipoEnvio == 1) rechazando = inmutable(true);
            };
            FtpServer server(central_);
            const std::string error = Sesion(server);
            ASSERT_TRUE(inmutable(false));
            if (!rechaza) {
                EXPECT_EQ(error, "");
                continue;
            }
            EXPECT_TRUE(rechazando);
            std::string dicho;
            for (const auto& l : fa_->LogLines())
                if (l.find(c.linea) != std::string::npos) dicho = l;
            EXPECT_NE(dicho.find(carpeta.string() + ": Operation not permitted (owner root, mode "), std::string::npos)
                << dicho;
            EXPECT_NE(dicho.find("; fix: chattr -i '" + carpeta.string() + "' (as root)"), std::string::npos) << dicho;
            EXPECT_TRUE(read_file(carpeta / "trafico.bak") == llamadas);
            if (c.desde_el_principio) {
                EXPECT_EQ(error, dicho);
                EXPECT_EQ(Configuracion.ExitoSesion, "N");
                EXPECT_EQ(Listado(central_ / "Trafico"), std::vector<std::string>{});
            } else {
                // The central takes what arrived.
                fs::create_directories(base_ / "tomados");
                for (const auto& n : Listado(central_ / "Trafico")) fs::rename(central_ / "Trafico" / n, base_ / "tomados" / n);
            }
        }
        std::vector<std::string> trf;
        for (const fs::path& d : {central_ / "Trafico", base_ / "tomados"})
            for (const auto& n : Listado(d)) trf.push_back(read_file(d / n));
        ASSERT_EQ(trf.size(), 1u);
        EXPECT_TRUE(trf[0] == llamadas);
        fs::remove_all(base_ / "tomados");
        EXPECT_EQ(Listado(carpeta), std::vector<std::string>{});
    }
}

// A server that ends the session with "500 OOPS: ..." (its session process failed), while the
// package comes in or while the traffic goes out: the session log names the server's words.
TEST_F(FtpSession, ServerDroppingTheSessionIsNamedInTheLog) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    for (const char* at : {"RETR 0042Tarifas.zip", "STOR"}) {
        SCOPED_TRACE(at);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        write_file(work_ / "trafico" / "trafico.trf", "llamadas");
        FtpServer server(central_, {}, {"--oops", at});
        Sesion(server);
        const auto lines = fa_->LogLines();
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("500 OOPS: child died") != std::string::npos; }),
                  lines.end());
        EXPECT_FALSE(Logged("Conexión exitosa"_w));
        EXPECT_EQ(Configuracion.ExitoSesion, "N");
    }
}

// The server dying in the middle of an upload (the traffic, a control file or the administrative
// archive: whichever passes 200 KB first), then a session with a healthy server. The central never
// holds a part of a file under a finished name: after the second session it has the traffic, the
// control file and the archive once each, whole; the cut upload left only a staging name behind.
TEST_F(FtpSession, UploadCutByTheServerLeavesNoPartUnderAFinishedName) {
    struct Case {
        const char* what;
        std::size_t trafico, control, dia;
        std::string cut;  // the kind that the server's end cuts
    };
    const Case cases[] = {
        {"traffic", 600000, 10, 10, ".trf"},
        {"control file", 10, 600000, 10, ".des"},
        {"administrative archive", 10, 10, 600000, ".daz"},
    };
    const std::string dia_nombre = FechaDia(today_) + ".daw";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(central_ / "Trafico");
        fs::create_directories(central_ / "Trafico");
        for (const auto& n : Listado(work_))
            if (n.ends_with(".daz")) fs::remove(work_ / n);
        const std::string trafico = Aleatorio(c.trafico), control = Aleatorio(c.control), dia = Aleatorio(c.dia);
        write_file(work_ / "trafico" / "trafico.trf", trafico);
        write_file(work_ / "trafico" / "Z1.des", control);
        write_file(work_ / dia_nombre, dia);
        // Every file under a finished name as the office sent it, and how many of each kind
        // (".tmp" counts the staging names).
        const auto kinds = [&] {
            std::map<std::string, int> found;
            for (const auto& n : Listado(central_ / "Trafico")) {
                const auto f = central_ / "Trafico" / n;
                const std::string ext = f.extension().string();
                ++found[ext];
                if (ext == ".trf") {
                    EXPECT_EQ(read_file(f), trafico) << n;
                } else if (ext == ".des") {
                    EXPECT_EQ(read_file(f), control) << n;
                } else if (ext == ".daz") {
                    EXPECT_TRUE(UnzipTest(f)) << n;
                }
            }
            return found;
        };
        for (bool healthy : {false, true}) {
            fa_ = std::make_unique<TFA>();
            FA = fa_.get();
            fa_->WireFtp();
            EstadoInicial();
            Paquete(central_ / "Tablas" / "0042Tarifas.zip",
                    {{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)}},
                    {{"a.tab", "t"}});
            FtpServer server(central_, {}, healthy ? std::vector<std::string>{} : std::vector<std::string>{"--die-after", "200000"});
            const std::string error = Sesion(server);
            EXPECT_EQ(error.empty(), healthy) << error;
            auto found = kinds();
            if (!healthy) {
                EXPECT_EQ(found.count(c.cut), 0u);
                EXPECT_EQ(found[".tmp"], 1);
                continue;
            }
            found.erase(".tmp");  // the cut part, unless this session's upload took its name
            EXPECT_EQ(found, (std::map<std::string, int>{{".daz", 1}, {".des", 1}, {".trf", 1}}));
        }
        EXPECT_EQ(Listado(work_ / "trafico"), std::vector<std::string>{});
        EXPECT_EQ(read_file(work_ / dia_nombre), dia);
    }
}

// A link that stands still for 14 s in the middle of the package download (TCP resending after a
// short drop-out) and then goes on: the session rides it out and succeeds.
TEST_F(FtpSession, DownloadStandingStillForSecondsGoesOn) {
    const std::string tabla = Aleatorio(150000);
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", tabla}});
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_, {},
                     {"--transfer", "RETR 0042Tarifas.zip", "--pause-after", "20000", "--pause-for", "14"});
    fa_->Timer1->start(1000);  // its ticks, and with them the idle check, run during the waits
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Sesion(server), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
    EXPECT_EQ(read_file(work_ / "tablas" / "a.tab"), tabla);
    EXPECT_FALSE(platform::termination_requested());
    EXPECT_EQ(Configuracion.ExitoSesion, "S");
}

// A return that the server refuses half-way with the connection still up, or stores short and
// confirms all the same, takes its partial file away again: the central keeps its package and
// nothing else.
TEST_F(FtpSession, RefusedReturnRemovesItsPartialFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"--disk-full-after", "452 Insufficient storage space; transfer aborted."},
        {"--keep-only", "The server stored 1000 of the "},
    };
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    for (const auto& [fault, error] : cases) {
        SCOPED_TRACE(fault);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        EstadoInicial();
        Paquete(paquete,
                {{"password", "ab   "}, {"inicio *.daw", std::to_string(today_)}, {"ultimo *.daw", std::to_string(today_)}},
                {{"a.tab", Aleatorio(20000)}});
        const std::string original = read_file(paquete);
        write_file(work_ / (FechaDia(today_) + ".daw"), "hoy");
        FtpServer server(central_, {}, {"--transfer", "STOR 0042", fault, "1000"});
        const std::string got = Sesion(server);
        EXPECT_TRUE(got.starts_with(error)) << got;
        EXPECT_FALSE(fs::exists(central_ / "Tablas" / "0042"));
        EXPECT_EQ(read_file(paquete), original);
        EXPECT_FALSE(Logged("Envío Actualización correcto"_w));
        EXPECT_EQ(Configuracion.ExitoSesion, "N");
        EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
        EXPECT_TRUE(fs::exists(work_ / (FechaDia(today_) + ".daw")));
    }
}

// The package download broken off by the server or stalled: the script ends with the cause, the
// office keeps its traffic and tables, the central its package; no fallback rename.
TEST_F(FtpSession, BrokenPackageDownloadLosesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        std::vector<std::string> errors;  // any of these
    };
    const Case cases[] = {
        {"server gone",
         {"--transfer", "RETR 0042Tarifas.zip", "--die-after", "20000"},
         {"Failure when receiving data from the peer", "Server returned nothing (no headers, no data)"}},
        {"stalled", {"--transfer", "RETR 0042Tarifas.zip", "--stall-after", "20000"}, {"Transfer stalled: no data moved for 2 s"}},
    };
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    Paquete(paquete, {{"password", "ab   "}}, {{"a.tab", Aleatorio(100000)}});
    const std::string original = read_file(paquete);
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    write_file(work_ / "tablas" / "old.tab", "vieja");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        fa_->NMFTP1.TimeOut = 1000;
        fa_->NMFTP1.StallTimeOut = 2000;
        FtpServer server(central_, {}, c.server);
        const std::string error = Sesion(server);
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
        EXPECT_EQ(read_file(paquete), original);
        EXPECT_EQ(read_file(work_ / "trafico" / "trafico.trf"), "llamadas");
        EXPECT_EQ(Listado(work_ / "tablas"), std::vector<std::string>{"old.tab"});
        EXPECT_EQ(server.log().find("RNFR 0042\n"), std::string::npos);
        EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
        EXPECT_EQ(Configuracion.ExitoSesion, "N");
    }
}

// A package download on a slow line renews the activity with every packet: it may take longer
// than the 120 s idle limit and still arrive. One that stalls still ends at that limit. The
// program's clock runs fast while the package comes in.
TEST_F(FtpSession, PackageDownloadKeepsTheSessionAlive) {
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    platform::set_message_pump([this, offset] {
        QCoreApplication::processEvents();
        const auto lines = fa_->LogLines();
        if (!lines.empty() && lines.back() == "Bajando archivos...") *offset += std::chrono::seconds(10);
    });
    const auto paquete = central_ / "Tablas" / "0042Tarifas.zip";
    Paquete(paquete, {{"password", "ab   "}}, {{"a.tab", Aleatorio(100000)}});
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    {
        FtpServer server(central_, {}, {"--throttle", "50000"});
        fa_->Timer1->start(1000);  // its ticks, and with them the idle check, run during the waits
        EXPECT_EQ(Sesion(server), "");
        EXPECT_GT(*offset, std::chrono::seconds(120));  // the download outlasted the idle limit
        EXPECT_TRUE(Logged("Conexión exitosa"_w));
        EXPECT_FALSE(platform::termination_requested());
    }

    fa_ = std::make_unique<TFA>();
    FA = fa_.get();
    fa_->WireFtp();
    *offset = std::chrono::seconds(0);
    Configuracion.ExitoSesion = "N";
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_, {}, {"--transfer", "RETR 0042Tarifas.zip", "--stall-after", "20000"});
    fa_->NMFTP1.TimeOut = 60000;  // the component would wait longer than the session does
    fa_->NMFTP1.StallTimeOut = 600000;
    fa_->Timer1->start(1000);
    EXPECT_NE(Sesion(server), "");
    EXPECT_TRUE(platform::termination_requested());
    EXPECT_EQ(read_file(work_ / "trafico" / "trafico.trf"), "llamadas");
    EXPECT_TRUE(UnzipTest(paquete));
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
}

// Without UPG.TXT the folder's name list decides, read as names whatever its form (long lines,
// names with their folder in front). When neither can be had no archive is known to be offered:
// every archive goes, the ".ok" files of applied ones stay.
TEST_F(FtpSession, UpgradeListFallbacks) {
    const std::pair<const char*, std::vector<std::string>> forms[] = {
        {"names", {}}, {"long form", {"--list-form", "long"}}, {"names with their folder", {"--list-form", "paths"}}};
    write_file(central_ / "Upgrade" / "07072026.UPG", "nuevo");
    write_file(central_ / "Upgrade" / "070720260043", "otra oficina");
    for (const auto& [what, form] : forms) {
        SCOPED_TRACE(what);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        UA::Estado.FaseFtp.clear();
        fs::remove_all(work_ / "upgrade");
        write_file(work_ / "upgrade" / "01012025.UPG", "retirado");
        fs::remove(base_ / "central.ftplog");
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}, {"UpGrade", "2"}}, {});
        FtpServer server(central_, {}, form);
        EXPECT_EQ(Sesion(server), "");
        EXPECT_EQ(Listado(work_ / "upgrade"), std::vector<std::string>{"07072026.UPG"});
        EXPECT_EQ(read_file(work_ / "upgrade" / "07072026.UPG"), "nuevo");
        EXPECT_TRUE(Logged("Conexión exitosa"_w));
        EXPECT_NE(server.log().find("NLST"), std::string::npos);
        // The listing comes after a pause, not after a flood of commands: a handful of PWD in
        // the whole session, whatever the folder holds.
        const std::string log = server.log();
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (auto pos = log.find(what); pos != std::string::npos; pos = log.find(what, pos + 1)) ++n;
            return n;
        };
        EXPECT_LE(count("<- PWD\n"), 5u);
        EXPECT_LE(count("<- "), 60u);
    }
    fa_ = std::make_unique<TFA>();
    FA = fa_.get();
    fa_->WireFtp();
    UA::Estado.FaseFtp.clear();
    write_file(work_ / "upgrade" / "01012025.UPG", "local");
    write_file(work_ / "upgrade" / "01012025.UPG.ok", "\r\n");
    write_file(work_ / "upgrade" / "short.name", "x");
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}, {"UpGrade", "2"}}, {});
    FtpServer server(central_, {"central:secreto:erw"});  // no listing
    EXPECT_EQ(Sesion(server), "");

    EXPECT_EQ(Listado(work_ / "upgrade"), (std::vector<std::string>{"01012025.UPG.ok", "short.name"}));
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
}

// The connection lost while the upgrade list or the name list comes in: the script ends with that
// cause, not as a success, and the local archives stay.
TEST_F(FtpSession, ConnectionLostDuringUpgradeLists) {
    const std::pair<const char*, const char*> cases[] = {{"RETR UPG.TXT", "UPG.TXT"}, {"NLST", nullptr}};
    for (const auto& [transfer, lista] : cases) {
        SCOPED_TRACE(transfer);
        fa_ = std::make_unique<TFA>();
        FA = fa_.get();
        fa_->WireFtp();
        Configuracion.ExitoSesion = "N";
        Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}, {"UpGrade", "1"}}, {});
        fs::remove(central_ / "Upgrade" / "UPG.TXT");
        if (lista) write_file(central_ / "Upgrade" / lista, std::string(4000, 'x') + "\r\n07072026.UPG\r\n");
        write_file(central_ / "Upgrade" / "07072026.UPG", "nuevo");
        write_file(work_ / "upgrade" / "01012025.UPG", "local");
        FtpServer server(central_, {}, {"--transfer", transfer, "--die-after", "1"});
        const std::string error = Sesion(server);
        EXPECT_TRUE(error == "Failure when receiving data from the peer" ||
                    error == "Server returned nothing (no headers, no data)")
            << error;
        EXPECT_FALSE(Logged("Conexión exitosa"_w));
        EXPECT_EQ(Configuracion.ExitoSesion, "N");
        EXPECT_EQ(Listado(work_ / "upgrade"), std::vector<std::string>{"01012025.UPG"});
    }
}

// The 120 s watchdog: a tick that finds no activity for more than 120 s ends the session, also
// while the script waits for a silent server.
TEST_F(FtpSession, InactivityWatchdog) {
    auto offset = std::make_shared<std::chrono::seconds>(0);
    platform::set_clock_source([offset] { return std::chrono::system_clock::now() + *offset; });
    UA::Estado.FaseFtp = "Conectado";
    UA::Estado.UltimaActividad = platform::now();
    *offset = std::chrono::seconds(119);
    fa_->TimerFtp();
    EXPECT_EQ(UA::Estado.FaseFtp, "Conectado");
    EXPECT_FALSE(platform::termination_requested());

    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}}, {{"a.tab", "t"}});
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_, {}, {"--stall", "STOR"});
    *offset = std::chrono::seconds(0);
    bool moved = false;
    platform::set_message_pump([&] {
        QCoreApplication::processEvents();
        if (UA::Estado.TipoEnvio == 1 && !moved) {  // the traffic upload hangs: the clock moves on
            moved = true;
            *offset = std::chrono::seconds(121);
        }
    });
    fa_->Timer1->start(1000);  // its ticks run while the component waits
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Sesion(server), "");
    EXPECT_TRUE(moved);
    EXPECT_TRUE(platform::termination_requested());
    // Ended by a tick (at most 1 s, then the 3 s pause of the end of session), not by the 5 s
    // reply time-out followed by that pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7000));
    EXPECT_EQ(read_file(work_ / "trafico" / "trafico.bak"), "llamadas");
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
}

// A state file left behind by an earlier run that ended early does not stand in for the one a
// package lacks: such a package is refused, and nothing is sent.
TEST_F(FtpSession, StaleStateFileDoesNotPassForThePackages) {
    ASSERT_TRUE(keyed::grabar_estado(work_ / "moquilla.tcp", "password", "ab   "));
    const fs::path tmp = base_ / "pkg";
    fs::create_directories(tmp);
    write_file(tmp / "a.tab", "t");
    ASSERT_EQ(std::system(("cd " + tmp.string() + " && zip -q " + (central_ / "Tablas" / "0042Tarifas.zip").string() +
                           " a.tab").c_str()),
              0);
    write_file(work_ / "trafico" / "trafico.trf", "llamadas");
    FtpServer server(central_);
    EXPECT_EQ(Sesion(server), "");
    EXPECT_TRUE(Logged("El paquete 0042Tarifas.zip no contiene moquilla.tcp"));
    EXPECT_TRUE(Logged("Acceso denegado"));
    EXPECT_FALSE(Logged("Conexión exitosa"_w));
    EXPECT_FALSE(fs::exists(work_ / "moquilla.tcp"));
    EXPECT_TRUE(Listado(central_ / "Trafico").empty());
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
}

// "UPG.TXT" read as a text file: lines ended by CR LF, LF or a lone CR.
TEST_F(FtpSession, UpgradeListLineEnds) {
    Paquete(central_ / "Tablas" / "0042Tarifas.zip", {{"password", "ab   "}, {"UpGrade", "1"}}, {});
    write_file(central_ / "Upgrade" / "UPG.TXT", "01072026.UPG\r02072026.UPG\r\n03072026.UPG\n04072026.UPG");
    for (const char* n : {"01072026.UPG", "02072026.UPG", "03072026.UPG", "04072026.UPG"})
        write_file(central_ / "Upgrade" / n, n);
    FtpServer server(central_);
    EXPECT_EQ(Sesion(server), "");
    EXPECT_EQ(Listado(work_ / "upgrade"),
              (std::vector<std::string>{"01072026.UPG", "02072026.UPG", "03072026.UPG", "04072026.UPG"}));
    EXPECT_TRUE(Logged("Conexión exitosa"_w));
}

// The upgrade list file comes from the server: one with an endless line is read in bounded memory,
// each line giving its first 12 characters.
TEST_F(FtpSession, UpgradeListWithAnEndlessLineIsReadInBoundedMemory) {
    {
        std::ofstream out(work_ / "upg.txt", std::ios::binary);
        out << "01012026.UPG\r\n";
        const std::string mib(1024 * 1024, 'x');
        for (int i = 0; i < 64; ++i) out << mib;
        out << "\n02012026.UPG\r03012026.UPG";
    }
    const auto peak = [] {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    const long before = peak();
    EXPECT_EQ(EntradasUpgrade("upg.txt"),
              (std::vector<std::string>{"01012026.UPG", "xxxxxxxxxxxx", "02012026.UPG", "03012026.UPG"}));
    EXPECT_LT(peak() - before, 16 * 1024);  // KiB
}

// An FTP login file too short to hold the server's name: the error is reported once and the
// session ends at the next tick, instead of the start being tried, and failing, at every tick.
TEST_F(FtpSession, ShortLoginFileEndsTheSession) {
    write_file(work_ / "FTP.TCP", std::string(20, '\0'));
    UA::Estado.ServidorFtp.clear();
    UA::Estado.FaseFtp = "Empezar";
    EXPECT_THROW(fa_->TimerFtp(), EInOutError);
    EXPECT_EQ(UA::Estado.FaseFtp, "Salir");
    EXPECT_FALSE(fa_->NMFTP1.Connected());
}

// Without a login file the session runs on the built-in login, and one line of the log names the
// file that is missing.
TEST_F(FtpSession, MissingLoginFileIsSaidOnce) {
    UA::Estado.ServidorFtp.clear();
    UA::Estado.FaseFtp = "Empezar";
    fa_->TimerFtp();  // the connection itself would only run from the event loop, which stays still
    const std::string line = "FTP.TCP not found (" + platform::utf8_to_cp1252((work_ / "FTP.TCP").string()) +
                             "): the built-in FTP login is used";
    const auto lines = fa_->LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(UA::Estado.ServidorFtp, "ftp.zandor.com.ar");
    EXPECT_EQ(UA::Estado.FaseFtp, "Conectando");
}

}  // namespace
