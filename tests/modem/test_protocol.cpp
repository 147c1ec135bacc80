// The line protocol: the identification line and the replies to the central's commands.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "client/modem/modem_io.h"
#include "client/modem/protocol.h"
#include "client/modem/xmodem.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "tests/modem/modem_fixture.h"
#include "tests/support/null_archiver.h"

using namespace std::chrono_literals;
using namespace platform::literals;

namespace {

// Records the masks added to each archive it creates; the archive holds just "PK".
struct RecordingArchiver final : NullArchiver {
    std::vector<std::vector<std::string>> envios;
    bool Valido(std::string_view) override { return false; }
    void Abrir(std::string_view archivo, int modo, std::string_view) override {
        if (modo != -1) return;
        envios.emplace_back();
        std::ofstream(std::string(archivo), std::ios::binary) << "PK";
    }
    void Agregar(std::string_view mask) override { envios.back().emplace_back(mask); }
};

}  // namespace

class LineaIdentTest : public ModemTest {
protected:
    void SetUp() override {
        ModemTest::SetUp();
        UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
        UA::Estado.EstadoTrafico = "B";
        UA::Estado.ExtensionTablas = "tab";
        Configuracion.NumeroOficina = 42;
        Configuracion.TipoTabla = "S";
        Configuracion.PasswordOficina = "Ab1";
        std::filesystem::create_directories(prefix.work() / "tablas");
        std::filesystem::create_directories(prefix.work() / "upgrade");
    }
    static std::string Half(const std::string& line) {
        EXPECT_EQ(line.size() % 2, 0u);
        EXPECT_EQ(line.substr(0, line.size() / 2), line.substr(line.size() / 2));
        return line.substr(0, line.size() / 2);
    }
};

TEST_F(LineaIdentTest, FieldsInOrderAndTheLineTwice) {
    prefix.write("version.txt", "Quillamo\r\nbuild\r\n08.07.22\r\nRev B\r\n");
    prefix.write("tablas/t1.tab", std::string("\x01\x02\xFF", 3));
    prefix.write("upgrade/12345678.UPG", std::string(300, 'x'));
    prefix.write("upgrade/short.upg", "x");  // not 12 characters: left out
    const std::string half = Half(ConstruirLineaIdent());
    EXPECT_EQ(half, "Ident=42   BS065098049000000"
                    "08.07.22    Rev B       "
                    "T1.TAB      258       "
                    "12345678.UPG300       ");
}

TEST_F(LineaIdentTest, VersionLinesWithAnyLineEnd) {
    struct Case {
        std::string file, field;
    };
    for (const Case& c : {Case{"a\rb\r08.07.22\rRev B", "08.07.22    Rev B       "},
                          Case{"a\nb\n08.07.22\n", "08.07.22" + std::string(16, ' ')},
                          Case{"a\r\nb\r\nversion-long-text\r\n", "version-long" + std::string(12, ' ')}}) {
        SCOPED_TRACE(c.file);
        prefix.write("version.txt", c.file);
        EXPECT_EQ(Half(ConstruirLineaIdent()).substr(28), c.field);
    }
}

TEST_F(LineaIdentTest, PasswordCodesAndAMissingVersionFile) {
    struct Case {
        std::string password;
        std::string field;
    };
    for (const Case& c : {Case{"abcde", "097098099100101"}, Case{"abc", "097098099000000"},
                          Case{"", "000000000000000"}, Case{std::string("\xF1", 1), "241000000000000"}}) {
        SCOPED_TRACE(c.password);
        Configuracion.PasswordOficina = c.password;
        const std::string half = Half(ConstruirLineaIdent());
        EXPECT_EQ(half, "Ident=42   BS" + c.field + std::string(24, ' '));
    }
}

TEST_F(LineaIdentTest, FiftyEntriesAcrossThePasses) {
    for (int i = 0; i < 60; ++i) prefix.write("tablas/t" + std::to_string(100 + i) + ".tab", "a");
    for (int i = 0; i < 5; ++i) prefix.write("tablas/c" + std::to_string(i) + ".cos", "b");
    for (int i = 0; i < 3; ++i) prefix.write("upgrade/0101202" + std::to_string(i) + ".UPG", "u");
    const std::string half = Half(ConstruirLineaIdent());
    const std::string head = "Ident=42   BS065098049000000" + std::string(24, ' ');
    ASSERT_EQ((half.size() - head.size()) % 22, 0u);
    int tab = 0, cos = 0, upg = 0;
    for (std::size_t p = head.size(); p < half.size(); p += 22) {
        const std::string name = half.substr(p, 12);
        if (name.find(".TAB") != std::string::npos) ++tab;
        if (name.find(".COS") != std::string::npos) ++cos;
        if (name.find(".UPG") != std::string::npos) ++upg;
    }
    EXPECT_EQ(tab, 50);
    EXPECT_EQ(cos, 1);
    EXPECT_EQ(upg, 1);
}

// Two tables whose names Windows-1252 cannot spell show alike ("??.TAB"): each entry sums its own
// file.
TEST_F(LineaIdentTest, TablesThatShowAlikeAreSummedEachByItself) {
    prefix.write("tablas/αβ.tab", "\x01");
    prefix.write("tablas/γδ.tab", "\x02\x02");
    const std::string half = Half(ConstruirLineaIdent());
    const std::size_t head = 52;
    ASSERT_EQ(half.size(), head + 2 * 22);
    std::multiset<std::string> entries{half.substr(head, 22), half.substr(head + 22, 22)};
    EXPECT_EQ(entries, (std::multiset<std::string>{"??.TAB      1         ", "??.TAB      4         "}));
}

TEST_F(LineaIdentTest, OtherTableExtensionIsOnePass) {
    UA::Estado.ExtensionTablas = "tbl";
    prefix.write("tablas/a.tbl", "\x05");
    prefix.write("tablas/b.tab", "\x05");
    const std::string half = Half(ConstruirLineaIdent());
    EXPECT_EQ(half.substr(52), "A.TBL       5         ");
}

class LineHandler : public ModemTest {
protected:
    void SetUp() override {
        ModemTest::SetUp();
        StartCentral({.echo = false, .results = false});
        OpenPort();
        AsignarTokens();
        UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
        platform::set_program_path(prefix.work() / "quillamo.exe");
        archiver = std::make_shared<RecordingArchiver>();
        InstalarArchivador(archiver);
        platform::set_local_time_setter([this](const platform::LocalTime& t) {
            set_times.push_back(t);
            return true;
        });
    }
    void TearDown() override {
        platform::set_local_time_setter(nullptr);
        InstalarArchivador(nullptr);
        ModemTest::TearDown();
    }
    // Hands a line to the handler as the connected phase does; true when the session ended.
    bool Line(const std::string& l) {
        UA::Estado.LineaActual = l;
        return ManejarLinea() == FinLinea::SesionTerminada;
    }
    // The replies to a command and its confirmation.
    std::string Command(const std::string& c, const std::string& confirmation = UA::Estado.TokenConfirmacion) {
        const std::size_t before = central->received().size();
        EXPECT_FALSE(Line(c));
        EXPECT_FALSE(Line(confirmation));
        EXPECT_EQ(UA::Estado.LineaComando, "");
        EXPECT_EQ(UA::Estado.LineaActual, "");
        const std::string expected_echo = c + "\r";
        // The program has written everything by now; the central has read it all once its sync
        // marker, written behind those bytes, has come through.
        EXPECT_TRUE(central->sync()) << "the central did not read the program's replies";
        const std::string r = central->received().substr(before);
        EXPECT_TRUE(r.starts_with(expected_echo)) << r;
        return r.substr(std::min(r.size(), expected_echo.size()));
    }
    std::string Acuse() const { return UA::Estado.TokenAcuse + "\r"; }

    std::shared_ptr<RecordingArchiver> archiver;
    std::vector<platform::LocalTime> set_times;
};

TEST_F(LineHandler, UnconfirmedAndPlainCommands) {
    EXPECT_EQ(Command("HOLA", "nope"), "Comando no interpretado\r");
    EXPECT_EQ(Command("HOLA"), "C:\\REVIDIZ\\\r");
}

TEST_F(LineHandler, SalirEndsTheSessionAndTakesRetryValuesFromTenCharacters) {
    struct Case {
        std::string line;
        int retries, period;
    };
    for (const Case& c : {Case{"Salir0512", 3, 60}, Case{"Salir05120", 5, 120}, Case{"Salir", 3, 60}}) {
        SCOPED_TRACE(c.line);
        platform::reset_termination();
        Configuracion.CantidadReintentos = 3;
        Configuracion.PeriodoEntreReintentos = 60;
        EXPECT_TRUE(Line(c.line));
        EXPECT_TRUE(Ended());
        EXPECT_EQ(Configuracion.CantidadReintentos, c.retries);
        EXPECT_EQ(Configuracion.PeriodoEntreReintentos, c.period);
        UA::Estado.LineaComando.clear();
    }
    platform::reset_termination();
    EXPECT_TRUE(Line(""));  // an empty first line ends it too
    EXPECT_TRUE(Ended());
}

TEST_F(LineHandler, EndReportSetsTheOutcomeOnlyAtPositionEight) {
    Configuracion.ExitoSesion = "N";
    constexpr std::string_view text = "Comunicación exitosa"_w;  // two steps: clang 14 crashes on one
    const std::string ok(text);
    EXPECT_EQ(Command(UA::Estado.TokenFin + " " + ok), Acuse());
    EXPECT_EQ(Configuracion.ExitoSesion, "N");
    EXPECT_EQ(Log().back(), " " + ok);
    EXPECT_EQ(Command(UA::Estado.TokenFin + ok + " hoy"), Acuse());
    EXPECT_EQ(Configuracion.ExitoSesion, "S");
    EXPECT_EQ(Log().back(), ok + " hoy");
}

TEST_F(LineHandler, TimeSynchronisation) {
    EXPECT_EQ(Command(UA::Estado.TokenHora + "24122026134507"), Acuse());
    EXPECT_EQ(Log().back(), "Sincronizando fecha/hora: 24/12/2026 13:45:07");
    ASSERT_EQ(set_times.size(), 1u);
    const auto& t = set_times[0];
    EXPECT_EQ((std::vector<int>{t.day, t.month, t.year, t.hour, t.minute, t.second}),
              (std::vector<int>{24, 12, 2026, 13, 45, 7}));
    // Too short: no clock; the reply goes on as for any other command.
    EXPECT_EQ(Command(UA::Estado.TokenHora + "2412202613450"), Acuse() + "C:\\REVIDIZ\\\r");
    // A date that does not exist sets nothing.
    EXPECT_EQ(Command(UA::Estado.TokenHora + "31022026134507"), Acuse());
    EXPECT_EQ(set_times.size(), 1u);
    // A clock the system will not set is logged with its reason.
    platform::set_local_time_setter([](const platform::LocalTime&) {
        errno = EPERM;
        return false;
    });
    EXPECT_EQ(Command(UA::Estado.TokenHora + "01011601000000"), Acuse());
    EXPECT_EQ(Log().back(), "No se pudo ajustar la fecha/hora: " + std::string(std::strerror(EPERM)));
}

TEST_F(LineHandler, DeleteCommands) {
    struct Case {
        std::string command, state, deleted, kept;
    };
    for (const Case& c : {Case{"DEL borrame.txt", "N", "borrame.txt", ""},
                          Case{"del trafico\\trafico.trf", "B", "trafico/trafico.bak", "trafico/trafico.trf"},
                          // Not fetched in this session: the call logger's file stays.
                          Case{"DEL TRAFICO\\TRAFICO.TRF", "S", "", "trafico/trafico.trf"},
                          Case{"DEL nada.txt", "N", "", ""}}) {
        SCOPED_TRACE(c.command);
        std::filesystem::create_directories(prefix.work() / "trafico");
        for (const char* f : {"borrame.txt", "trafico/trafico.trf", "trafico/trafico.bak"}) prefix.write(f, "x");
        UA::Estado.EstadoTrafico = c.state;
        EXPECT_EQ(Command(c.command), Acuse() + "C:\\REVIDIZ\\\r");
        if (!c.deleted.empty()) {
            EXPECT_FALSE(prefix.exists(c.deleted));
        }
        if (!c.kept.empty()) {
            EXPECT_TRUE(prefix.exists(c.kept));
        }
    }
}

// A fetch of the call logger's file that did not reach the central lets no delete take it.
TEST_F(LineHandler, AFailedFetchOfTheTrafficFileLeavesItToTheDelete) {
    UseTestClock();
    InstalarArchivador(nullptr);  // the real archiver: the container holds the file
    std::filesystem::create_directories(prefix.work() / "trafico");
    prefix.write("trafico/trafico.trf", "llamada 0\n");
    UA::Estado.EstadoTrafico = "S";
    EXPECT_TRUE(Command("Enviar  datoTRAFICO\\TRAFICO.TRF").ends_with(Acuse() + "Tranferencia abortada\r"));
    EXPECT_EQ(Command("DEL TRAFICO\\TRAFICO.TRF"), Acuse() + "C:\\REVIDIZ\\\r");
    EXPECT_EQ(prefix.read("trafico/trafico.trf"), "llamada 0\n");
    EXPECT_TRUE(Log().back().ends_with("trafico.trf is kept whole: no send of this session packed it")) << Log().back();
}

TEST_F(LineHandler, SendCommandsNameTheMasks) {
    UseTestClock();
    UA::Estado.EstadoTrafico = "B";
    EXPECT_EQ(Command("Enviar  dato  \x01"), Acuse() + "Archivo sin nombre!\r");
    EXPECT_TRUE(archiver->envios.empty());
    struct Case {
        std::string command;
        std::vector<std::string> masks;
    };
    for (const Case& c : {Case{"Enviar  datoTRAFICO\\TRAFICO.TRF", {"TRAFICO\\TRAFICO.BAK"}},
                          Case{"Enviar  dato TRAFICO\\TRAFICO.TRF", {"", "TRAFICO\\TRAFICO.TRF"}},
                          Case{"Enviar  datoa.txt  b.dat ", {"A.TXT", "", "B.DAT"}}}) {
        SCOPED_TRACE(c.command);
        archiver->envios.clear();
        // Nobody receives: the transfer gives up, and the replies still come in order.
        const std::string replies = Command(c.command);
        ASSERT_EQ(archiver->envios.size(), 1u);
        EXPECT_EQ(archiver->envios[0], c.masks);
        EXPECT_TRUE(replies.ends_with(Acuse() + "Tranferencia abortada\r"));
        EXPECT_EQ(Log().back(), "Tranferencia abortada");
    }
}

// Names from the central reach drive C: alone: hostile names that once led out of it (another
// drive, ".." past the root, a link, a control byte) delete nothing outside and add nothing to
// what is sent, each refusal is logged once, and the replies stay those of any DEL or send.
class HostileNames : public LineHandler {
protected:
    void SetUp() override {
        LineHandler::SetUp();
        InstalarArchivador(nullptr);  // the real archiver
        srv = prefix.root() / "srv";
        std::filesystem::create_directories(srv / "secretdir");
        std::ofstream(srv / "victim") << "SECRETO";
        std::ofstream(srv / "secretdir" / "key") << "CLAVE";
        std::ofstream(prefix.root() / "victim") << "SECRETO";
        std::filesystem::create_symlink(srv, prefix.work() / "lnk");
        prefix.write("legit.txt", "x");
        prefix.write("legit\x7f.txt", "x");
        prefix.write("Отчёт.txt", "ruso");
        zsrv = platform::windows_path(srv);
    }
    bool VictimsThere() const {
        return std::filesystem::exists(srv / "victim") && std::filesystem::exists(srv / "secretdir" / "key") &&
               std::filesystem::exists(prefix.root() / "victim");
    }
    std::size_t Refusals() const {
        std::size_t n = 0;
        for (const auto& l : Log()) n += l.starts_with("Nombre rechazado (");
        return n;
    }
    std::filesystem::path srv;
    std::string zsrv;  // "Z:\...\srv"
};

TEST_F(HostileNames, DeleteNothingOutsideDriveC) {
    std::string upper = platform::ascii_upper(zsrv);
    std::string slashes = zsrv;
    for (char& ch : slashes)
        if (ch == '\\') ch = '/';
    struct Case {
        std::string name;
        bool refused;
    };
    for (const Case& c : {Case{"DEL " + zsrv + "\\victim", true}, Case{"DEL ..\\..\\..\\..\\..\\srv\\victim", false},
                          Case{"DEL C:\\..\\..\\..\\victim", false}, Case{"DEL \\..\\..\\..\\victim", false},
                          Case{"DEL D:\\..\\..\\..\\victim", true}, Case{"del z" + upper.substr(1) + "\\VICTIM", true},
                          Case{"DEL " + slashes + "/victim", true},
                          Case{"DEL " + zsrv + "\\victim" + std::string(1, '\0') + "junk", true},
                          Case{"DEL lnk\\victim", true}, Case{"DEL lnk\\secretdir\\key", true},
                          Case{"DEL legit\x7f.txt", true}, Case{"DEL ?????.txt", true}}) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Refusals();
        EXPECT_EQ(Command(c.name), Acuse() + "C:\\REVIDIZ\\\r");
        EXPECT_TRUE(VictimsThere());
        EXPECT_EQ(Refusals() - before, c.refused ? 1u : 0u);
    }
    EXPECT_TRUE(Logged("Nombre rechazado (contiene bytes de control): " + zsrv + "\\victim?junk"));
    EXPECT_TRUE(Logged("Nombre rechazado (queda fuera de la unidad C:): lnk\\victim"));
    EXPECT_TRUE(Logged("Nombre rechazado (contiene bytes de control): legit?.txt"));
    EXPECT_TRUE(prefix.exists("legit\x7f.txt"));
    EXPECT_TRUE(Logged("Nombre rechazado (no es un nombre de archivo): ?????.txt"));
    EXPECT_EQ(prefix.read("Отчёт.txt"), "ruso");
    // The program's own files are still deleted.
    EXPECT_EQ(Command("DEL C:\\REVIDIZ\\legit.txt"), Acuse() + "C:\\REVIDIZ\\\r");
    EXPECT_FALSE(prefix.exists("legit.txt"));
}

TEST_F(HostileNames, SendNothingFromOutsideDriveC) {
    UseTestClock();
    for (const std::string& names : std::vector<std::string>{
             zsrv + "\\victim", zsrv + "\\secretdir\\*.*", zsrv + "\\*.*", "..\\..\\..\\..\\..\\srv\\victim",
          "C:\\..\\..\\victim", "D:\\..\\..\\victim", "lnk\\*.*", "lnk\\victim", "*.*"}) {
        SCOPED_TRACE(names);
        const std::size_t before = Refusals();
        const std::string replies = Command("Enviar  dato" + names + " legit.txt");
        EXPECT_TRUE(replies.ends_with(Acuse() + "Tranferencia abortada\r")) << replies;
        EXPECT_TRUE(VictimsThere());
        const bool inside = names.starts_with("..") || names.starts_with("C:");
        EXPECT_EQ(Refusals() > before, !inside);
        EXPECT_EQ(std::filesystem::status(prefix.work() / "envio.zip").permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        TArchivadorZip zip;
        zip.Abrir("envio.zip", 0, "");
        const auto sent = zip.Nombres();
        zip.Cerrar();
        bool legit = false;
        for (const auto& n : sent) {
            const std::string u = platform::ascii_upper(n);
            EXPECT_EQ(u.find("VICTIM"), std::string::npos) << n;
            EXPECT_EQ(u.find("KEY"), std::string::npos) << n;
            legit = legit || u == "LEGIT.TXT";
        }
        EXPECT_TRUE(legit);
    }
}

// A folder link whose name Windows-1252 cannot spell ("日", to a folder outside drive C:) beside a
// real folder "?": a "?" of the central's never stands for the link, and every file and folder an
// add finds is judged where it is read from, so nothing behind the link is sent or even walked.
TEST_F(HostileNames, SendNothingThroughANameThatOnlyShowsAlike) {
    UseTestClock();
    std::filesystem::create_directories(prefix.work() / "T");
    std::filesystem::create_directory_symlink(srv, prefix.work() / "T" / "日");
    prefix.write("T/?/本", "propio");
    const std::string names[] = {"T\\*", "T\\?\\*", "T\\?\\VICTIM", "T\\*\\*"};
    for (const std::string& mask : names) {
        SCOPED_TRACE(mask);
        const std::string replies = Command("Enviar  dato" + mask);
        EXPECT_TRUE(replies.ends_with(Acuse() + "Tranferencia abortada\r")) << replies;
        EXPECT_TRUE(VictimsThere());
        TArchivadorZip zip;
        zip.Abrir("envio.zip", 0, "");
        for (const auto& n : zip.Nombres()) {
            EXPECT_EQ(platform::ascii_upper(n).find("KEY"), std::string::npos) << n;
            EXPECT_EQ(platform::ascii_upper(n).find("VICTIM"), std::string::npos) << n;
        }
        zip.Cerrar();
    }
    // The link is refused as a whole, and nothing behind it is walked.
    EXPECT_TRUE(Logged("Nombre rechazado (queda fuera de la unidad C:): C:\\REVIDIZ\\T\\?\\"));
    EXPECT_FALSE(Logged("Nombre rechazado (queda fuera de la unidad C:): C:\\REVIDIZ\\T\\?\\victim"));
    EXPECT_TRUE(Logged("Nombre rechazado (no es un nombre de archivo): T\\?\\*"));
    EXPECT_TRUE(Logged("Nombre rechazado (no es un nombre de archivo): T\\*\\*"));
}

// A colon that names no drive makes no name on Windows (a device, a stream): such a mask is
// refused with its log line and sends an empty container, in a working folder laid out as the
// program's; a drive's colon is taken as a drive; and the session goes on to its end, which saves
// the retry data.
TEST_F(HostileNames, MasksWithAColonAddNothingAndTheSessionGoesOn) {
    UseTestClock();
    for (const char* folder : {"tablas", "vigente", "trafico", "correo/entrante", "correo/saliente", "upgrade"})
        prefix.write(std::string(folder) + "/x.txt", "x");
    prefix.write("correo/entrante/Отчёт.txt", "informe");
    for (const std::string mask : {"COM1:", "AB:C", "*:*", "a:b:c", "C:\\REVIDIZ\\legit.txt:stream"}) {
        SCOPED_TRACE(mask);
        const std::string replies = Command("Enviar  dato" + mask);
        EXPECT_TRUE(replies.ends_with(Acuse() + "Tranferencia abortada\r")) << replies;
        EXPECT_TRUE(Logged("Nombre rechazado (no es un nombre de archivo): " + platform::ascii_upper(mask)));
        TArchivadorZip zip;
        zip.Abrir("envio.zip", 0, "");
        EXPECT_TRUE(zip.Nombres().empty());
        zip.Cerrar();
    }
    // A drive's colon is judged as any name: a name relative to the current folder of C: that is
    // not there adds nothing, and its walk ends.
    const std::size_t refusals = Refusals();
    EXPECT_TRUE(Command("Enviar  datoC:NADA.TXT").ends_with(Acuse() + "Tranferencia abortada\r"));
    EXPECT_EQ(Refusals(), refusals);
    EXPECT_EQ(Command("DEL legit.txt:x"), Acuse() + "C:\\REVIDIZ\\\r");
    EXPECT_TRUE(Logged("Nombre rechazado (no es un nombre de archivo): legit.txt:x"));
    // Beside them, the whole working folder is sent, the name Windows-1252 cannot spell included.
    const std::string replies = Command("Enviar  dato*.* CORREO\\*");
    EXPECT_TRUE(replies.ends_with(Acuse() + "Tranferencia abortada\r")) << replies;
    TArchivadorZip zip;
    zip.Abrir("envio.zip", 0, "");
    const auto sent = zip.Nombres();
    zip.Cerrar();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "?????.txt"), 1);
    EXPECT_TRUE(Line("Salir05120"));
    EXPECT_TRUE(Ended());
    EXPECT_EQ(Configuracion.CantidadReintentos, 5);
    EXPECT_EQ(Configuracion.PeriodoEntreReintentos, 120);
}

TEST_F(LineHandler, ReceiveCommandRepliesTheResult) {
    UseTestClock();
    const std::string replies = Command("Recibir dato");
    EXPECT_TRUE(replies.ends_with("00000\b\b\b\b\b" + Acuse() + "Maximo de Errores. Transferencia Abortada.\r"));
    EXPECT_TRUE(Logged("Recibiendo archivo"));
}
