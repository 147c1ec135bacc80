// The office's files from the command line (quillamo-keyed): what it refuses leaves each file as it
// was, what it sets is what the program loads.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/shared/keyed_files.h"
#include "client/shared/run_state.h"
#include "client/shared/settings.h"
#include "client/window/udatos.h"
#include "tests/client/client_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Resultado {
    int status = -1;
    std::string out, err;
};

std::string Leer(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the tool with `args`, as the user `uid` when it is not -1 (from `herramienta`, a copy that
// user can reach: the build folder may be closed to others).
Resultado Herramienta(const std::vector<std::string>& args, uid_t uid = static_cast<uid_t>(-1), gid_t gid = 0,
                      const std::string& herramienta = QUILLAMO_KEYED_TOOL) {
    const fs::path dir = fs::temp_directory_path();
    const fs::path out = dir / ("keyed-out-" + std::to_string(::getpid()));
    const fs::path err = dir / ("keyed-err-" + std::to_string(::getpid()));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(120);
        if (uid != static_cast<uid_t>(-1) && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(121);
        std::vector<char*> argv{const_cast<char*>(herramienta.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(herramienta.c_str(), argv.data());
        ::_exit(122);
    }
    Resultado r;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = Leer(out);
    r.err = Leer(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

class KeyedTool : public ClientTest {
protected:
    std::string Ini() const { return (prefix.work() / "quillamo.ini").string(); }
    std::string Ftp() const { return (prefix.work() / "FTP.TCP").string(); }
    std::string Estado() const { return (prefix.work() / "MOQUILLA.TCP").string(); }
    std::string Archivo(std::string_view tipo) const { return tipo == "ini" ? Ini() : tipo == "ftp" ? Ftp() : Estado(); }
};

// Every refusal says why, exits 1 and leaves each file byte for byte as it was.
TEST_F(KeyedTool, RefusesWhatItCannotStoreAndLeavesTheFileAlone) {
    ASSERT_EQ(Herramienta({"ini", Ini(), "set", "Id", "42"}).status, 0);
    ASSERT_EQ(Herramienta({"ftp", Ftp(), "set", "server", "ftp.central.example"}).status, 0);
    ASSERT_EQ(Herramienta({"estado", Estado(), "set", "UpGrade", "1"}).status, 0);
    struct Caso {
        const char* tipo;
        const char* clave;
        std::string valor;
        const char* motivo;
    } casos[] = {
        {"ftp", "server", std::string(41, 'a'), "at most 40"},
        {"ftp", "denominacion", "Central \xE2\x98\x8E", "Windows-1252"},  // U+260E
        {"ftp", "username", "oficina\xC3", "not UTF-8"},                  // a cut sequence
        {"ftp", "username", "oficina ", "ends with blanks"},
        {"ftp", "password", "secreto ", "the value ends with blanks"},  // a password is never echoed
        {"ftp", "Server", "x", "no key"},
        {"ftp", "server", "127.0.0.1:99999", "is refused: the program takes a host name or address"},
        {"ftp", "server", "127.0.0.1:0", "1 to 65535"},
        {"ftp", "server", "127.0.0.1:abc", "1 to 65535"},
        {"ftp", "server", "::1:2121", "IPv6 address in brackets"},
        {"estado", "password", std::string(17, 'p'), "at most 16"},
        {"estado", "UpGrade", "uno", "not a whole number"},
        {"estado", "UpGrade", "99999999999", "not a whole number"},
        {"estado", "Password", "x", "no key"},
        {"ini", "Id", "0", "1 to 99999"},
        {"ini", "Id", "100000", "1 to 99999"},
        {"ini", "Id", "42x", "1 to 99999"},
        {"ini", "Port", "10", "1 to 9"},
        {"ini", "Retries", "100", "0 to 99"},
        {"ini", "Periods", "1000", "0 to 999"},
        {"ini", "password", "abcdef", "at most 5"},
        {"ini", "Baud", "14400", "speeds"},
        {"ini", "Connection", "ftp", "S or N"},
        {"ini", "Ok", "s", "S or N"},
        {"ini", "Price", "S", "N (.TAB) or L (.TBL)"},
        {"ini", "Success", "S", "not set by hand"},
        {"ini", "Initialization", std::string(101, 'A'), "at most 100"},
        {"ini", "Initialization", "ATZ\nAT&F", "separated by ~"},
        {"ini", "Phone", " 0800", "blanks"},
        {"ini", "RasDialer", "Oficina\xE2\x98\x8E", "Windows-1252"},
        {"ini", "Telefono", "0800", "no key"},
    };
    const std::string ini = Leer(Ini()), ftp = Leer(Ftp()), estado = Leer(Estado());
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.tipo) + " " + c.clave + " '" + c.valor + "'");
        const Resultado r = Herramienta({c.tipo, Archivo(c.tipo), "set", c.clave, c.valor});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.motivo), std::string::npos) << r.err;
        EXPECT_EQ(Leer(Ini()), ini);
        EXPECT_EQ(Leer(Ftp()), ftp);
        EXPECT_EQ(Leer(Estado()), estado);
    }
    // A path given to the wrong command: the settings file is text, the keyed files are records.
    for (const auto& args : std::vector<std::vector<std::string>>{{"ftp", Ini(), "set", "server", "x"},
                                                                  {"estado", Ini(), "set", "UpGrade", "1"},
                                                                  {"ini", Ftp(), "set", "Id", "4"},
                                                                  {"ini", Estado(), "set", "Id", "4"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Resultado r = Herramienta(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(args[0] == "ini" ? "not settings" : "not a keyed record file"), std::string::npos) << r.err;
        EXPECT_EQ(Leer(Ini()), ini);
        EXPECT_EQ(Leer(Ftp()), ftp);
        EXPECT_EQ(Leer(Estado()), estado);
    }
    // Settings that a legacy file beside them would replace at the next start.
    prefix.write("QUILLAMO.TCP", std::string(97, ' '));
    const Resultado legado = Herramienta({"ini", Ini(), "set", "Id", "43"});
    EXPECT_EQ(legado.status, 1);
    EXPECT_NE(legado.err.find("QUILLAMO.TCP (legacy settings) is read instead"), std::string::npos) << legado.err;
    EXPECT_EQ(Leer(Ini()), ini);
    fs::remove(prefix.work() / "QUILLAMO.TCP");
    // A get never makes a file, nor does a refused set of a file that does not exist yet.
    fs::remove(Estado());
    for (const auto& args : std::vector<std::vector<std::string>>{{"estado", Estado(), "get", "UpGrade"},
                                                                  {"estado", Estado(), "set", "upgrade", "1"},
                                                                  {"ftp", Ftp() + ".new", "get", "server"},
                                                                  {"ini", Ini() + ".new", "get", "Id"}}) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        EXPECT_EQ(Herramienta(args).status, 1);
        EXPECT_FALSE(fs::exists(args[1]));
    }
}

// A file made one key at a time leaves the other keys' slots empty: they read as nothing, in the
// tool and in the program, not as the mask of zero records.
TEST_F(KeyedTool, AnFtpKeyNeverSetIsEmpty) {
    ASSERT_EQ(Herramienta({"ftp", Ftp(), "set", "server", "ftp.central.example"}).status, 0);
    UA::Estado.DirectorioTrabajo = "C:\\REVIDIZ\\";
    for (const char* clave : {"username", "dirupgrade", "denominacion"}) {
        SCOPED_TRACE(clave);
        const Resultado r = Herramienta({"ftp", Ftp(), "get", clave});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n");
        std::string v = "sin leer";
        LeerDatoFtp(clave, v);
        EXPECT_EQ(v, "");
    }
    const Resultado r = Herramienta({"ftp", Ftp(), "get", "server"});
    EXPECT_EQ(r.out, "ftp.central.example\n");
}

// A cut FTP.TCP fails the program's session at the first key beyond its end: the tool says it is
// cut, with the fix, even for a key that it still holds; setting the keys again mends it.
TEST_F(KeyedTool, ACutFtpFileIsSaidAndMended) {
    ASSERT_EQ(Herramienta({"ftp", Ftp(), "set", "server", "[::1]:2121"}).status, 0);
    const std::string entero = Leer(Ftp());
    for (const std::size_t largo : {std::size_t{100}, std::size_t{0}}) {
        SCOPED_TRACE(largo);
        std::ofstream(Ftp(), std::ios::binary | std::ios::trunc) << entero.substr(0, largo);
        const Resultado r = Herramienta({"ftp", Ftp(), "get", "server"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(Ftp() + " is cut: " + std::to_string(largo) + " bytes, where its 7 keys take 308; set "
                             "them again with quillamo-keyed ftp " + Ftp() + " set KEY VALUE (server, username,"),
                  std::string::npos)
            << r.err;
    }
    ASSERT_EQ(Herramienta({"ftp", Ftp(), "set", "server", "[::1]:2121"}).status, 0);
    EXPECT_EQ(Herramienta({"ftp", Ftp(), "get", "server"}).out, "[::1]:2121\n");
    EXPECT_EQ(Herramienta({"ftp", Ftp(), "get", "denominacion"}).status, 0);
}

// An office set up without the window: what the tool sets is what the program loads and shows,
// its own save at start keeps it, and the tool reads back what the program stored.
TEST_F(KeyedTool, SettingsSetByTheToolAreWhatTheProgramLoads) {
    struct Valor {
        const char* clave;
        const char* dado;      // on the command line (UTF-8)
        const char* leido;     // printed by get after the program's start
    } valores[] = {
        {"Id", "0042", "42"},
        {"password", "ab\xE2\x82\xAC" "c", "ab\xE2\x82\xAC" "c"},  // the euro sign is byte 0x80
        {"Pass", "clave", "clave"},
        {"Connection", "S", "S"},
        {"DiaUp", "S", "S"},
        {"RasDialer", "Oficina Norte", "Oficina Norte"},
        {"Phone", "0800555123", "0800555123"},
        {"Port", "2", "2"},
        {"Baud", "19200", "19200"},
        {"Initialization", "ATZ~AT&F", "ATZ~AT&F"},
        {"Retries", "5", "5"},
        {"Periods", "30", "30"},
        {"Ok", "S", "S"},
        {"Price", "L", "L"},
    };
    for (const auto& v : valores) {
        const Resultado r = Herramienta({"ini", Ini(), "set", v.clave, v.dado});
        EXPECT_EQ(r.status, 0) << v.clave << ": " << r.err;
    }
    EXPECT_EQ(fs::status(Ini()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Stored("Identification", "Id"), "052050");
    EXPECT_EQ(Stored("Identification", "password"), "097098128099");

    Start();
    const auto& c = Configuracion;
    EXPECT_EQ(c.NumeroOficina, 42);
    EXPECT_EQ(c.PasswordOficina, "ab\x80" "c");
    EXPECT_EQ(c.ClaveAcceso, "clave");
    EXPECT_EQ(c.ModoConexion, "S");
    EXPECT_TRUE(c.UsarDialUp);
    EXPECT_EQ(c.EntradaRas, "Oficina Norte");
    EXPECT_EQ(c.TelefonoCentral, "0800555123");
    EXPECT_EQ(c.NumeroPuerto, 2);
    EXPECT_EQ(c.VelocidadPuerto, 19200);
    EXPECT_EQ(c.ComandosInicio, "ATZ~AT&F");
    EXPECT_EQ(c.CantidadReintentos, 5);
    EXPECT_EQ(c.PeriodoEntreReintentos, 30);
    EXPECT_EQ(c.BloqueoSalir, "S");
    EXPECT_EQ(c.TipoTabla, "L");
    EXPECT_TRUE(dialogs->shown.empty());  // the save at start refused nothing
    ASSERT_NE(FDatos, nullptr);
    EXPECT_EQ(FDatos->Oficina->text(), "42");

    for (const auto& v : valores) {
        const Resultado r = Herramienta({"ini", Ini(), "get", v.clave});
        EXPECT_EQ(r.status, 0) << v.clave;
        EXPECT_EQ(r.out, std::string(v.leido) + "\n") << v.clave;
    }
    // What the program keeps itself, and a stored value it cannot read, named with its key.
    EXPECT_EQ(Herramienta({"ini", Ini(), "get", "Success"}).out, "N\n");
    platform::write_private_profile_string("Connection", "Retries", "abc", "C:\\REVIDIZ\\quillamo.ini");
    const Resultado r = Herramienta({"ini", Ini(), "get", "Retries"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Retries: the stored value cannot be read: 'abc' is not a valid integer value"),
              std::string::npos)
        << r.err;
}

// The help names every key of the settings file, as the operator's only guide to them.
TEST_F(KeyedTool, HelpNamesEverySettingsKey) {
    const Resultado r = Herramienta({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const auto& c : ClavesConfiguracion())
        EXPECT_NE(r.out.find("  " + std::string(c.clave) + " "), std::string::npos) << c.clave;
    EXPECT_EQ(Herramienta({"ini", Ini(), "put", "Id", "1"}).status, 2);
}

// A settings file the tool's user cannot read (made by root in a folder of the office's user) is
// refused, never replaced by a file holding the one key that was set.
TEST_F(KeyedTool, ASettingsFileItCannotReadIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as the user nobody";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this host";
    ASSERT_EQ(Herramienta({"ini", Ini(), "set", "Id", "42"}).status, 0);
    ASSERT_EQ(Herramienta({"ini", Ini(), "set", "Connection", "S"}).status, 0);
    const std::string antes = Leer(Ini());
    // The tool must reach its folder and its program file: a copy in the prefix, whose folders let
    // others in. The folders above the prefix's may not.
    for (fs::path p = prefix.work(); p != prefix.root().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    const fs::path copia = prefix.root() / "quillamo-keyed";
    fs::copy_file(QUILLAMO_KEYED_TOOL, copia);
    const pid_t prueba = ::fork();
    if (prueba == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        ::_exit(::access(copia.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int visto = -1;
    ASSERT_EQ(::waitpid(prueba, &visto, 0), prueba);
    if (!WIFEXITED(visto) || WEXITSTATUS(visto) != 0)
        GTEST_SKIP() << "nobody cannot reach " << copia << ": a folder above it is closed to others";
    ASSERT_EQ(::chown(prefix.work().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const Resultado r = Herramienta({"ini", Ini(), "set", "Port", "2"}, nobody->pw_uid, nobody->pw_gid, copia);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be read (Permission denied)"), std::string::npos) << r.err;
    EXPECT_EQ(Leer(Ini()), antes);
}

// Root setting up the office's files after the prefix went to the office's user: a file it rewrote
// or made would be root's alone, and the next start as the office's user could not read it.
TEST_F(KeyedTool, WritesOnlyFilesOfTheUserThatRunsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand the files to the user nobody";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this host";
    ASSERT_EQ(Herramienta({"ini", Ini(), "set", "Id", "42"}).status, 0);
    const std::string antes = Leer(Ini());
    ASSERT_EQ(::chown(Ini().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(prefix.work().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string fix = "run the tool as that user (as root: runuser -u " + std::string(nobody->pw_name) + " -- quillamo-keyed";
    const Resultado ini = Herramienta({"ini", Ini(), "set", "Port", "2"});
    EXPECT_EQ(ini.status, 1);
    EXPECT_NE(ini.err.find(fix), std::string::npos) << ini.err;
    EXPECT_EQ(Leer(Ini()), antes);
    struct stat st {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    const Resultado ftp = Herramienta({"ftp", Ftp(), "set", "server", "ftp.central.example"});
    EXPECT_EQ(ftp.status, 1);
    EXPECT_NE(ftp.err.find(fix), std::string::npos) << ftp.err;
    EXPECT_FALSE(fs::exists(Ftp()));
    // The state file is opened for writing even to read a value.
    ASSERT_EQ(::chown(prefix.work().c_str(), 0, 0), 0);
    ASSERT_EQ(Herramienta({"estado", Estado(), "set", "UpGrade", "1"}).status, 0);
    ASSERT_EQ(::chown(Estado().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const Resultado estado = Herramienta({"estado", Estado(), "get", "UpGrade"});
    EXPECT_EQ(estado.status, 1);
    EXPECT_NE(estado.err.find("a state file is opened for writing even to read it; " + fix), std::string::npos)
        << estado.err;
}

// A name of the office's folder laid down as a symbolic link, or as a second name (a hard link) of a
// file elsewhere, by whoever may write the folder: the tool refuses it by name and the file behind
// it (for root, one such as /etc/passwd) stays byte for byte and mode as it was, for each kind.
TEST_F(KeyedTool, NeverWritesThroughALinkOrASecondName) {
    struct Orden {
        const char* tipo;
        const char* clave;
        const char* valor;
    } ordenes[] = {{"ini", "Id", "43"}, {"ftp", "server", "otro.example"}, {"estado", "UpGrade", "2"}};
    const fs::path fuera = prefix.root() / "fuera";
    fs::create_directories(fuera);
    const auto modo = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    for (const auto& o : ordenes) {
        const std::string nombre = Archivo(o.tipo);
        ASSERT_EQ(Herramienta({o.tipo, nombre, "set", o.clave, "1"}).status, 0);
        const fs::path victima = fuera / fs::path(nombre).filename();
        fs::rename(nombre, victima);
        fs::permissions(victima, modo);
        const std::string antes = Leer(victima);
        for (const bool simbolico : {true, false}) {
            SCOPED_TRACE(std::string(o.tipo) + (simbolico ? " symbolic link" : " hard link"));
            fs::remove(nombre);
            if (simbolico)
                fs::create_symlink(victima, nombre);
            else
                fs::create_hard_link(victima, nombre);
            const Resultado r = Herramienta({o.tipo, nombre, "set", o.clave, o.valor});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(simbolico ? nombre + " is a symbolic link to " + victima.string()
                                           : nombre + " has 2 names (hard links)"),
                      std::string::npos)
                << r.err;
            if (simbolico) {
                EXPECT_EQ(Herramienta({o.tipo, nombre, "get", o.clave}).status, 1);
            }
            EXPECT_EQ(Leer(victima), antes);
            EXPECT_EQ(fs::status(victima).permissions(), modo);
            EXPECT_EQ(fs::is_symlink(nombre), simbolico);
        }
        fs::remove(nombre);
    }
}

}  // namespace
