// An office's files from the command line, so that an office is set up without the settings
// window: the settings file ("quillamo.ini"), the FTP login file ("FTP.TCP", written by the
// office's operator) and the state file ("MOQUILLA.TCP", the central's side), each given by its
// path. Values go through the program's own code for each file, and a value the file cannot hold
// or the program would refuse is refused before the file is touched. A file the tool creates is
// private to its owner (it holds passwords). Values on the command line and on output are UTF-8;
// the files hold Windows-1252.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "client/shared/keyed_files.h"
#include "client/shared/settings.h"
#include "ftp/server_name.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

enum Salida { kHecho = 0, kRechazado = 1, kUso = 2 };

constexpr const char* kAyuda =
    "usage: quillamo-keyed ini|ftp|estado FILE get KEY\n"
    "       quillamo-keyed ini|ftp|estado FILE set KEY VALUE\n"
    "\n"
    "Reads or sets one value of an office's files, with the program's own encoding, so that an\n"
    "office is set up without the settings window. FILE is the file's path, for example\n"
    "\"$QUILLAMO_PREFIX/drive_c/REVIDIZ/quillamo.ini\". Run it as the user that runs the program:\n"
    "a file it writes is readable by its owner only, so it refuses to write another user's file or\n"
    "to make one in another user's folder.\n"
    "\n"
    "  ini FILE get KEY          the value as the program reads it from quillamo.ini, decoded and\n"
    "                            trimmed (a key the file lacks gives the program's default)\n"
    "  ini FILE set KEY VALUE    stores it as the settings window does (a missing file is created;\n"
    "                            the program fills in the other keys at its next start)\n"
    "  ftp FILE get KEY          a value of the FTP login file FTP.TCP (empty: never set)\n"
    "  ftp FILE set KEY VALUE    (a missing file is created)\n"
    "  estado FILE get KEY       a value of the state file MOQUILLA.TCP, sent by the central\n"
    "  estado FILE set KEY VALUE (a missing file is created)\n"
    "  --help                    this text\n"
    "\n"
    "quillamo.ini keys and the values the program takes:\n"
    "  Id              office number, 1 to 99999\n"
    "  password        office password, at most 5 characters\n"
    "  Pass            access password of the settings window (empty: none asked)\n"
    "  Connection      link kind: S (FTP over an internet link) or N (modem call)\n"
    "  DiaUp           dial the dial-up entry before the FTP session: S or N\n"
    "  RasDialer       name of the dial-up entry\n"
    "  Phonebook       phone book of the dial-up entries, a Windows path (empty: the system's)\n"
    "  Phone           telephone number of the central, dialled in a modem call\n"
    "  Port            serial port of the modem: 1 to 9 (COM1 to COM4 are served)\n"
    "  Baud            speed of the serial port: 110 300 600 1200 2400 4800 9600 19200 38400\n"
    "                  57600 115200 230400 460800 921600\n"
    "  Initialization  modem commands, separated by ~ (at most 100 characters; empty: AT Z0)\n"
    "  Cabin           modem cabin number\n"
    "  Retries         retries left for whatever starts the program, 0 to 99\n"
    "  Periods         minutes between retries, 0 to 999\n"
    "  Ok              exit lock, from the next start: S (the window cannot be closed) or N\n"
    "  Price           table kind: N (.TAB tables) or L (.TBL tables)\n"
    "  Success         outcome of the last session, S or N (kept by the program; get only)\n"
    "\n"
    "FTP.TCP keys (at most 40 characters each): server username password dirtablas dirtrafico\n"
    "  dirupgrade denominacion; server is host, host:port (port 1 to 65535, else 21) or an IPv6\n"
    "  address in brackets, [2001:db8::1]:2121\n"
    "MOQUILLA.TCP keys: password (at most 16 characters); whole numbers: 'inicio *.daw'\n"
    "  'ultimo *.daw' 'numero ultimo registro *.trf' UpGrade Synchronize Reintentos\n"
    "  PeriodoReintentos\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed, with the reason on standard error and the file as it\n"
    "was; 2 a command line it does not understand.\n";

int uso() {
    std::fputs("usage: quillamo-keyed ini|ftp|estado FILE get KEY | set KEY VALUE (--help: the keys)\n", stderr);
    return kUso;
}

// A refusal: the reason on standard error, nothing written.
int rechazo(const std::string& texto) {
    std::fprintf(stderr, "quillamo-keyed: %s\n", texto.c_str());
    return kRechazado;
}

std::string utf8(std::string_view cp1252) { return platform::cp1252_to_utf8(cp1252); }

// A text from the command line in the files' code page; false when it has a character the code page
// lacks or bytes that are not UTF-8.
bool a_cp1252(std::string_view texto, std::string& salida) {
    std::string sustitutos;
    salida = platform::utf8_to_cp1252(texto, sustitutos);
    return sustitutos.find_first_not_of('\0') == std::string::npos;
}

// A value as a message shows it (UTF-8): in quotes, except a password, which is never echoed.
std::string mostrar(std::string_view clave, std::string_view utf8_valor) {
    if (platform::ascii_lower(clave).find("pass") != std::string::npos) return "the value";
    return "'" + std::string(utf8_valor) + "'";
}

std::string sin_cp1252(std::string_view nombre, std::string_view texto) {
    return std::string(nombre) + ": " + mostrar(nombre, texto) +
           " has a character that Windows-1252 lacks (or is not UTF-8); the files hold Windows-1252 only";
}

bool tiene_blancos_en_los_bordes(std::string_view v) { return platform::trim(v).size() != v.size(); }

// A whole decimal number of at most 32 bits, with an optional minus sign, and nothing else.
bool entero(std::string_view texto, long long minimo, long long maximo, long long& valor) {
    if (texto.empty() || texto.front() == '+') return false;
    std::int32_t v = 0;
    const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (ec != std::errc{} || fin != texto.data() + texto.size()) return false;
    valor = v;
    return valor >= minimo && valor <= maximo;
}

// The fix for a file of another user: the tool run as that user. runuser (util-linux) is on every
// host, where sudo may not be installed.
std::string ComoUsuario(uid_t uid) {
    return "; run the tool as that user (as root: runuser -u " + platform::user_name(uid) + " -- quillamo-keyed ...)";
}

enum class Uso { Leer, Escribir };
// The kind of file a command expects: the settings file is text, the keyed files are binary records.
enum class Clase { Ini, Registros };

// A symbolic link at the name is refused, never followed: the file it names may be anybody's (laid
// by the user of the folder, it could lead root to any file of the system).
int rechazo_enlace(const fs::path& archivo) {
    std::error_code ec;
    const fs::path destino = fs::read_symlink(archivo, ec);
    return rechazo(archivo.string() + " is a symbolic link" + (ec ? std::string() : " to " + destino.string()) +
                   "; the tool does not follow links: name the file itself");
}

// A get needs the file there and readable, and never creates one. A set never rewrites a file
// whose contents it could not see, and writes only files of the user that runs it: a file it
// replaced or made for another user would be its own alone, and the program, run as that user,
// could no longer read it. What is judged is the file the tool opened itself, never a link.
// A file of the other kind (a path given to the wrong command) is refused before it is rewritten.
// `visto` receives what fstat says of a file that is there.
int comprobar_archivo(const fs::path& archivo, Uso uso, Clase clase, struct stat* visto = nullptr) {
    struct stat st {};
    if (::lstat(archivo.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return rechazo_enlace(archivo);
    const int fd = ::open(archivo.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return rechazo_enlace(archivo);
        if (errno != ENOENT) return rechazo(archivo.string() + ": cannot be read (" + std::strerror(errno) + ")");
        if (uso == Uso::Leer) return rechazo(archivo.string() + ": no such file");
        const fs::path carpeta = fs::absolute(archivo).parent_path();
        if (::stat(carpeta.c_str(), &st) != 0) return kHecho;  // the write says why it cannot be made
        if (st.st_uid != ::geteuid())
            return rechazo(carpeta.string() + " belongs to " + platform::user_name(st.st_uid) + ", not to " +
                           platform::user_name(::geteuid()) + ": a file made here would be unreadable for the program run as " +
                           platform::user_name(st.st_uid) + ComoUsuario(st.st_uid));
        return kHecho;
    }
    struct Cierre {
        int fd;
        ~Cierre() { ::close(fd); }
    } cierre{fd};
    if (::fstat(fd, &st) != 0) return rechazo(archivo.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return rechazo(archivo.string() + ": not a file");
    if (visto) *visto = st;
    char inicio[65536];
    std::size_t leidos = 0;
    while (leidos < sizeof inicio) {
        const ssize_t n = ::read(fd, inicio + leidos, sizeof inicio - leidos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return rechazo(archivo.string() + ": cannot be read (" + std::strerror(errno) + ")");
        if (n == 0) break;
        leidos += static_cast<std::size_t>(n);
    }
    const std::string_view leido(inicio, leidos);
    const bool binario = leido.find('\0') != std::string_view::npos;
    if (clase == Clase::Ini && binario)
        return rechazo(archivo.string() + ": holds binary records, not settings (a keyed file such as FTP.TCP?)");
    if (clase == Clase::Registros && (st.st_size % 4 != 0 || (!leido.empty() && !binario)))
        return rechazo(archivo.string() + ": not a keyed record file (" + std::to_string(st.st_size) +
                       " bytes of text or odd records; the settings file quillamo.ini?)");
    if (uso == Uso::Escribir && st.st_uid != ::geteuid())
        return rechazo(archivo.string() + " belongs to " + platform::user_name(st.st_uid) + ", not to " + platform::user_name(::geteuid()) +
                       ": rewritten, it would be unreadable for the program run as " + platform::user_name(st.st_uid) +
                       ComoUsuario(st.st_uid));
    // Another name of the same file (a hard link) would be changed with it.
    if (uso == Uso::Escribir && st.st_nlink > 1)
        return rechazo(archivo.string() + " has " + std::to_string(st.st_nlink) +
                       " names (hard links), and the others would change with it; give it one name of its own "
                       "(cp FILE FILE.new && mv FILE.new FILE)");
    return kHecho;
}

// ---- quillamo.ini ----

enum class Forma { Texto, Numero, Velocidad, SiNo, TipoTabla, SoloLectura };

struct ReglaIni {
    std::string_view clave;
    Forma forma;
    long long minimo = 0, maximo = 0;  // Numero
    std::size_t largo = 0;             // Texto: at most this many characters (0: what the file holds)
};

// What the settings window would store for each key; anything else it would refuse or change.
constexpr ReglaIni kReglasIni[] = {
    {"Phone", Forma::Texto},
    {"Baud", Forma::Velocidad},
    {"Port", Forma::Numero, 1, 9},
    {"Cabin", Forma::Numero, 0, std::numeric_limits<std::int32_t>::max()},
    {"Initialization", Forma::Texto, 0, 0, 100},
    {"Pass", Forma::Texto},
    {"Id", Forma::Numero, 1, 99999},
    {"password", Forma::Texto, 0, 0, 5},
    {"Price", Forma::TipoTabla},
    {"Retries", Forma::Numero, 0, 99},
    {"Periods", Forma::Numero, 0, 999},
    {"Success", Forma::SoloLectura},
    {"Connection", Forma::SiNo},
    {"Ok", Forma::SiNo},
    {"DiaUp", Forma::SiNo},
    {"RasDialer", Forma::Texto},
    {"Phonebook", Forma::Texto},
};

// A stored value is read back through a buffer of 2048 characters: three digits a character.
constexpr std::size_t kLargoIni = 2047 / 3;

const ReglaIni* regla_ini(std::string_view clave) {
    for (const auto& r : kReglasIni)
        if (r.clave == clave) return &r;
    return nullptr;
}

const ClaveConfiguracion* clave_ini(std::string_view clave) {
    for (const auto& c : ClavesConfiguracion())
        if (c.clave == clave) return &c;
    return nullptr;
}

// The value to store for `valor` (Windows-1252), or a non-empty `error`.
std::string valor_ini(const ReglaIni& r, std::string_view valor, std::string& error) {
    const std::string clave(r.clave);
    const std::string mostrado = mostrar(clave, utf8(valor));
    switch (r.forma) {
        case Forma::SoloLectura:
            error = clave + " is kept by the program at the end of each session; it is not set by hand";
            return {};
        case Forma::Numero: {
            long long n = 0;
            if (!entero(valor, r.minimo, r.maximo, n))
                error = clave + ": " + mostrado + " is refused: the program takes a whole number from " +
                        std::to_string(r.minimo) + " to " + std::to_string(r.maximo);
            return std::to_string(n);
        }
        case Forma::Velocidad:
            for (std::string_view v : kVelocidadesPuerto)
                if (v == valor) return std::string(valor);
            error = clave + ": " + mostrado + " is refused: the program takes one of the speeds of --help";
            return {};
        case Forma::SiNo:
            if (valor != "S" && valor != "N") error = clave + ": " + mostrado + " is refused: it takes S or N";
            return std::string(valor);
        case Forma::TipoTabla:
            if (valor != "N" && valor != "L") error = clave + ": " + mostrado + " is refused: it takes N (.TAB) or L (.TBL)";
            return std::string(valor);
        case Forma::Texto:
            break;
    }
    const std::size_t largo = r.largo ? r.largo : kLargoIni;
    if (valor.size() > largo)
        error = clave + ": " + std::to_string(valor.size()) + " characters; it holds at most " + std::to_string(largo);
    else if (tiene_blancos_en_los_bordes(valor))
        error = clave + ": " + mostrado +
                " begins or ends with blanks or control characters, which the program drops when it loads the "
                "value; give it without them";
    else if (r.clave == "Initialization" && valor.find_first_of("\r\n") != std::string_view::npos)
        error = clave + ": the commands are one line, separated by ~";
    return std::string(valor);
}

int orden_ini(const fs::path& archivo, const std::string& clave, const char* valor_arg) {
    const ClaveConfiguracion* c = clave_ini(clave);
    const ReglaIni* r = regla_ini(clave);
    if (!c || !r) return rechazo("quillamo.ini has no key '" + utf8(clave) + "' (--help lists them; case counts)");
    std::string valor;
    if (valor_arg) {
        if (!a_cp1252(valor_arg, valor)) return rechazo(sin_cp1252(clave, valor_arg));
        std::string error;
        valor = valor_ini(*r, valor, error);
        if (!error.empty()) return rechazo(error);
    }
    if (int e = comprobar_archivo(archivo, valor_arg ? Uso::Escribir : Uso::Leer, Clase::Ini)) return e;
    std::string ruta;
    if (!a_cp1252(fs::absolute(archivo).string(), ruta))
        return rechazo(archivo.string() + ": the program cannot name this path (a character Windows-1252 lacks)");
    platform::TIniFile ini(platform::windows_path(archivo));
    if (valor_arg) {
        // The program imports a legacy settings file it finds beside this one instead of reading
        // this one, and saves the imported values over it: what is set here would never be used.
        const std::string legado = platform::windows_path(fs::absolute(archivo).parent_path()) + "\\quillamo.tcp";
        if (platform::file_exists(legado))
            return rechazo(platform::host_path(legado).string() +
                           " (legacy settings) is read instead of this file at the next start and its values "
                           "replace these; start the program once to import it, or move it away, then set again");
        errno = 0;
        try {
            GrabarClaveConfiguracion(ini, *c, valor);
        } catch (const platform::EIniFileException&) {
            return rechazo(archivo.string() + ": cannot be written (" + std::strerror(errno) + ")");
        }
        return kHecho;
    }
    try {
        std::printf("%s\n", utf8(LeerClaveConfiguracion(ini, *c)).c_str());
    } catch (const std::exception& e) {
        return rechazo(archivo.string() + ": " + clave + ": the stored value cannot be read: " + utf8(e.what()) +
                       "; set it again");
    }
    return kHecho;
}

// ---- FTP.TCP and MOQUILLA.TCP ----

int orden_ftp(const fs::path& archivo, const std::string& clave, const char* valor_arg) {
    const int k = keyed::indice_clave_ftp(clave);
    if (k < 0) return rechazo("FTP.TCP has no key '" + utf8(clave) + "' (--help lists them)");
    if (!valor_arg) {
        struct stat visto {};
        if (int e = comprobar_archivo(archivo, Uso::Leer, Clase::Registros, &visto)) return e;
        // The program reads every key: a file too short for any of them fails its session.
        if (static_cast<std::uintmax_t>(visto.st_size) < keyed::kBytesFtp)
            return rechazo(keyed::ftp_cortado(archivo.string(), static_cast<std::uintmax_t>(visto.st_size)));
        std::printf("%s\n", utf8(keyed::leer_ftp(archivo, k)).c_str());
        return kHecho;
    }
    std::string valor;
    if (!a_cp1252(valor_arg, valor)) return rechazo(sin_cp1252(clave, valor_arg));
    if (valor.size() > keyed::kCaracteresFtp)
        return rechazo(clave + ": " + std::to_string(valor.size()) + " characters; FTP.TCP holds at most " +
                       std::to_string(keyed::kCaracteresFtp));
    if (platform::trim_right(valor).size() != valor.size())
        return rechazo(clave + ": " + mostrar(clave, utf8(valor)) +
                       " ends with blanks or control characters, which the program drops when it reads the value; "
                       "give it without them");
    std::string host;
    int puerto = 0;
    if (clave == "server" && !ftp::parse_server(valor, 21, host, puerto))
        return rechazo("server: " + mostrar(clave, utf8(valor)) +
                       " is refused: the program takes a host name or address, with :PORT for a port other than 21 "
                       "(1 to 65535), and an IPv6 address in brackets ([2001:db8::1]:2121)");
    if (int e = comprobar_archivo(archivo, Uso::Escribir, Clase::Registros)) return e;
    keyed::grabar_ftp(archivo, k, valor);
    return kHecho;
}

int orden_estado(const fs::path& archivo, const std::string& clave, const char* valor_arg) {
    const auto tipo = keyed::tipo_clave_estado(clave);
    if (tipo == keyed::TipoClaveEstado::Desconocida)
        return rechazo("MOQUILLA.TCP has no key '" + utf8(clave) + "' (--help lists them; case counts)");
    if (!valor_arg) {
        struct stat visto {};
        if (int e = comprobar_archivo(archivo, Uso::Leer, Clase::Registros, &visto)) return e;
        // The state file is opened for writing even to read a value, and the program writes only
        // its user's files.
        if (visto.st_uid != ::geteuid())
            return rechazo(archivo.string() + " belongs to " + platform::user_name(visto.st_uid) + ", not to " +
                           platform::user_name(::geteuid()) + ": a state file is opened for writing even to read it" +
                           ComoUsuario(visto.st_uid));
        std::string valor;
        keyed::leer_estado(archivo, clave, valor);
        std::printf("%s\n", utf8(valor).c_str());
        return kHecho;
    }
    std::string valor;
    if (!a_cp1252(valor_arg, valor)) return rechazo(sin_cp1252(clave, valor_arg));
    long long n = 0;
    if (tipo == keyed::TipoClaveEstado::Entero &&
        !entero(valor, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), n))
        return rechazo(clave + ": " + mostrar(clave, utf8(valor)) + " is not a whole number of 32 bits");
    if (tipo == keyed::TipoClaveEstado::Texto && valor.size() > keyed::kCaracteresEstado)
        return rechazo(clave + ": " + std::to_string(valor.size()) + " characters; MOQUILLA.TCP holds at most " +
                       std::to_string(keyed::kCaracteresEstado));
    if (int e = comprobar_archivo(archivo, Uso::Escribir, Clase::Registros)) return e;
    keyed::grabar_estado(archivo, clave, valor);
    return kHecho;
}

}  // namespace

int main(int argc, char** argv) {
    ::umask(077);
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kAyuda, stdout);
        return kHecho;
    }
    if (argc < 5) return uso();
    const std::string_view tipo = argv[1], orden = argv[3];
    const bool set = orden == "set";
    if ((!set && orden != "get") || argc != (set ? 6 : 5)) return uso();
    const fs::path archivo = argv[2];
    std::string clave;
    if (!a_cp1252(argv[4], clave)) return rechazo(sin_cp1252("KEY", argv[4]));
    const char* valor = set ? argv[5] : nullptr;
    try {
        if (tipo == "ini") return orden_ini(archivo, clave, valor);
        if (tipo == "ftp") return orden_ftp(archivo, clave, valor);
        if (tipo == "estado") return orden_estado(archivo, clave, valor);
        return uso();
    } catch (const std::exception& e) {
        return rechazo(archivo.string() + ": " + e.what());
    }
}
