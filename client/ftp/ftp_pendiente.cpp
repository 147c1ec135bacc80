#include "client/ftp/ftp_pendiente.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "archiver/crc.h"
#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "platform/command_line.h"
#include "platform/file_writers.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/system.h"

namespace {

constexpr std::string_view kArchivo = "trafico\\trafico.pen";
constexpr std::string_view kBak = "trafico\\trafico.bak";
constexpr std::string_view kMarcaEntregado = "entregado";
// A record is three short lines; anything longer is not one of ours.
constexpr std::size_t kLargoMaximo = 128;
constexpr std::size_t kLargoNombre = 64;
constexpr std::size_t kDigitosTamano = 18;
constexpr std::size_t kDigitosCrc = 8;

bool NombreValido(std::string_view nombre, std::string_view codigo) {
    if (nombre.size() <= codigo.size() || nombre.size() > kLargoNombre || !nombre.starts_with(codigo)) return false;
    for (const char c : nombre) {
        const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letra && !(c >= '0' && c <= '9') && c != '.') return false;
    }
    return true;
}

// A number of at most `digitos` digits in base 10 or 16.
std::optional<std::uint64_t> Numero(std::string_view texto, std::size_t digitos, unsigned base) {
    if (texto.empty() || texto.size() > digitos) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : texto) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else return std::nullopt;
        n = n * base + d;
    }
    return n;
}

// The next line of `texto` from `pos` on, without its "\n"; none when no "\n" ends it.
std::optional<std::string_view> Linea(std::string_view texto, std::size_t& pos) {
    const std::size_t fin = texto.find('\n', pos);
    if (fin == std::string_view::npos) return std::nullopt;
    const std::string_view linea = texto.substr(pos, fin - pos);
    pos = fin + 1;
    return linea;
}

}  // namespace

std::optional<TEnvioPendiente> EnvioDeArchivo(std::string nombre, std::string_view archivo, std::int64_t hasta) {
    std::ifstream in(platform::host_path(archivo), std::ios::binary);
    if (!in) return std::nullopt;
    TEnvioPendiente envio{std::move(nombre), 0, 0};
    std::uint32_t crc = 0xFFFFFFFFu;
    std::array<std::uint8_t, 64 * 1024> bloque{};
    while (in && (hasta < 0 || envio.Tamano < hasta)) {
        std::size_t pedir = bloque.size();
        if (hasta >= 0) pedir = static_cast<std::size_t>(std::min<std::int64_t>(hasta - envio.Tamano, static_cast<std::int64_t>(pedir)));
        in.read(reinterpret_cast<char*>(bloque.data()), static_cast<std::streamsize>(pedir));
        const auto leidos = static_cast<std::size_t>(in.gcount());
        archiver::UpdateCrc(crc, std::span<const std::uint8_t>(bloque.data(), leidos));
        envio.Tamano += static_cast<std::int64_t>(leidos);
    }
    if (in.bad() || (hasta >= 0 && envio.Tamano != hasta)) return std::nullopt;
    envio.Crc = ~crc;
    return envio;
}

std::optional<TEnvioPendiente> LeerEnvioPendiente(std::string_view codigo) {
    std::ifstream in(platform::host_path(kArchivo), std::ios::binary);
    if (!in) return std::nullopt;
    std::string texto(kLargoMaximo + 1, '\0');
    in.read(texto.data(), static_cast<std::streamsize>(texto.size()));
    texto.resize(static_cast<std::size_t>(in.gcount()));
    if (texto.size() > kLargoMaximo) return std::nullopt;
    // "<name>\n<size>\n<crc in hex>\n", then "entregado\n" once the server has confirmed it.
    std::size_t pos = 0;
    const auto nombre = Linea(texto, pos);
    const auto tamano = Linea(texto, pos);
    const auto crc = Linea(texto, pos);
    if (!nombre || !tamano || !crc || !NombreValido(*nombre, codigo)) return std::nullopt;
    bool entregado = false;
    if (pos != texto.size()) {
        const auto marca = Linea(texto, pos);
        if (!marca || *marca != kMarcaEntregado || pos != texto.size()) return std::nullopt;
        entregado = true;
    }
    const auto n = Numero(*tamano, kDigitosTamano, 10);
    const auto c = Numero(*crc, kDigitosCrc, 16);
    if (!n || *n == 0 || !c) return std::nullopt;
    return TEnvioPendiente{std::string(*nombre), static_cast<std::int64_t>(*n), static_cast<std::uint32_t>(*c), entregado};
}

namespace {

std::string TextoDe(const TEnvioPendiente& envio) {
    char crc[kDigitosCrc + 1];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(envio.Crc));
    return envio.Nombre + "\n" + std::to_string(envio.Tamano) + "\n" + crc + "\n" +
           (envio.Entregado ? std::string(kMarcaEntregado) + "\n" : "");
}

// The delivered mark added to the end of the record as it stands (the record of `envio`, this
// user's plain file), for a folder that takes no new file: changing a file that is there needs no
// write permission on its folder. One short append: the record reads whole either way.
bool MarcarEnSuSitio(TEnvioPendiente envio) {
    envio.Entregado = false;
    const std::string antes = TextoDe(envio);
    const int fd = ::open(platform::host_path(kArchivo).c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    std::string texto(antes.size() + 1, '\0');
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              ::pread(fd, texto.data(), texto.size(), 0) == static_cast<ssize_t>(antes.size()) &&
              texto.compare(0, antes.size(), antes) == 0;
    ok = ok && platform::write_whole(fd, std::string(kMarcaEntregado) + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool GrabarEnvioPendiente(const TEnvioPendiente& envio) { return platform::replace_file_private(kArchivo, TextoDe(envio)); }

void BorrarEnvioPendiente() { platform::delete_file(kArchivo); }

namespace {

void Log(std::string_view linea) { SalidaSesion().Log(linea); }

std::string CarpetaTrafico() { return platform::host_path(UA::Estado.DirectorioTrabajo + "trafico").string(); }

// The folder's owner and mode and what lets this run's user write in it again.
std::string Arreglo(const std::string& carpeta, int error) {
    const std::string yo = platform::user_name(::geteuid());
    struct stat st {};
    if (::stat(carpeta.c_str(), &st) != 0) return "; fix: make the folder " + carpeta + " for user " + yo;
    if (error == EROFS) return "; fix: mount its file system for writing";
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string linea = " (owner " + platform::user_name(st.st_uid) + ", mode " + modo + "); fix: ";
    const std::string donde = platform::shell_quoted(carpeta);
    if (st.st_uid != ::geteuid())
        return linea + "chown " + platform::shell_word(yo) + " " + donde + " (as root), then start again";
    if ((st.st_mode & S_IWUSR) && error == EPERM) return linea + "chattr -i " + donde + " (as root), then start again";
    return linea + "chmod u+w " + donde + ", then start again";
}

// The delivery under way: what the upload of "trafico\trafico.bak" sends.
std::optional<TEnvioPendiente> g_en_curso;

}  // namespace

std::string ProblemaCarpetaTrafico() {
    const std::string carpeta = CarpetaTrafico();
    if (::faccessat(AT_FDCWD, carpeta.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
    const int error = errno;
    return "the traffic folder " + carpeta + " cannot be written by user " + platform::user_name(::geteuid()) + ": " +
           std::strerror(error) + Arreglo(carpeta, error);
}

std::string FallaEnCarpetaTrafico(std::string_view que, int error) {
    const std::string carpeta = CarpetaTrafico();
    std::string linea = std::string(que) + " in the traffic folder " + carpeta + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM || error == EROFS) linea += Arreglo(carpeta, error);
    return linea;
}

bool TomarTrafico() {
    const std::string& dir = UA::Estado.DirectorioTrabajo;
    const std::string trf = dir + "trafico\\trafico.trf";
    const std::filesystem::path host = platform::host_path(trf);
    const std::string bak = dir + "trafico\\trafico.bak";
    // Held until the rename is done: a logger that opens the file meanwhile waits. It has found the
    // file already, and would write into trafico.bak: the file then goes back to its name.
    const platform::WriterCheck escritores(host);
    std::string linea = host.string() + " is left for a later session: ";
    if (escritores.writers() == platform::Writers::None) {
        if (!platform::rename_file(trf, bak)) return false;
        if (!escritores.writer_waiting()) return true;
        if (!platform::rename_file(bak, trf)) return true;  // a new trafico.trf came meanwhile
        Log(linea + "a process opened it for writing while it was being taken");
        return false;
    }
    if (escritores.writers() == platform::Writers::Present) {
        Log(linea + escritores.why());
        return false;
    }
    linea += "whether another process writes it cannot be told: " + escritores.why();
    if (const int e = escritores.error(); e == EACCES || e == EPERM)
        linea += "; fix: run the call logger as user " + platform::user_name(::geteuid()) + ", who runs this program";
    else
        linea += "; fix: keep " + dir + " on a local file system that gives leases";
    Log(linea);
    return false;
}

void TraficoEnCurso(const TEnvioPendiente& envio) { g_en_curso = envio; }

void TraficoConfirmado() {
    if (!g_en_curso) {
        platform::delete_file(kBak);
        return;
    }
    TEnvioPendiente envio = *g_en_curso;
    g_en_curso.reset();
    envio.Entregado = true;
    // Marked before the file is touched, so that from here on a record says delivered, also when
    // the folder takes no new file. Should the mark fail even so, the record as it was still lets
    // the next session ask the server.
    if (!GrabarEnvioPendiente(envio)) MarcarEnSuSitio(envio);
    EntregaAsentada(envio);
}

bool ComienzaCon(std::string_view archivo, const TEnvioPendiente& envio) {
    const auto cabeza = EnvioDeArchivo({}, archivo, envio.Tamano);
    return cabeza && cabeza->Crc == envio.Crc;
}

namespace {

// The bytes of an open file from `desde` on, `cuantos` of them; none when they cannot all be read.
std::optional<std::string> LeerDesde(int fd, std::int64_t desde, std::int64_t cuantos) {
    std::string resto(static_cast<std::size_t>(cuantos), '\0');
    std::size_t leidos = 0;
    while (leidos < resto.size()) {
        const ssize_t n = ::pread(fd, resto.data() + leidos, resto.size() - leidos,
                                  static_cast<off_t>(desde) + static_cast<off_t>(leidos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        leidos += static_cast<std::size_t>(n);
    }
    if (leidos != resto.size()) return std::nullopt;
    return resto;
}

}  // namespace

TQuitado QuitarEntregado(std::string_view archivo, const TEnvioPendiente& envio, bool dudoso_en_uso) {
    // Held while the file is judged and changed: no writer of another process comes in between.
    const platform::WriterCheck escritores(platform::host_path(archivo));
    struct stat st {};
    if (escritores.fd() < 0 || ::fstat(escritores.fd(), &st) != 0) {
        if (escritores.error() == ENOENT) return {Quitado::SinArchivo, {}};
        return {Quitado::NoSeLee, {}, escritores.error() ? escritores.error() : errno};
    }
    if (!ComienzaCon(archivo, envio)) return {Quitado::Ajeno, {}};
    if (escritores.writers() == platform::Writers::Present ||
        (dudoso_en_uso && escritores.writers() == platform::Writers::Unknown))
        return {Quitado::EnUso, escritores.why()};
    if (::fstat(escritores.fd(), &st) != 0) return {Quitado::NoSeLee, {}, errno};
    const auto tamano = static_cast<std::int64_t>(st.st_size);
    std::optional<std::string> resto;
    if (tamano > envio.Tamano) {
        // Calls written after the delivered ones: they alone stay.
        resto = LeerDesde(escritores.fd(), envio.Tamano, tamano - envio.Tamano);
        if (!resto) return {Quitado::NoSeCorta, {}, errno ? errno : EIO};
    }
    // Moved aside before it goes: a writer that found it while it was held back would write into a
    // file that no longer has a name, so it then gets its name back, whole.
    const std::string aparte = std::string(archivo) + "." + std::to_string(::getpid());
    if (!platform::rename_file(archivo, aparte)) return {resto ? Quitado::NoSeCorta : Quitado::NoSeBorra, {}, errno};
    // Without a lease a writer is not held back: one that wrote meanwhile gets the file back too.
    const bool crecio = ::fstat(escritores.fd(), &st) != 0 || st.st_size != tamano;
    if (escritores.writer_waiting() || crecio) {
        std::string motivo = crecio ? "it was written to while it was being changed"
                                    : "a process opened it for writing while it was being changed";
        if (!platform::rename_file(aparte, archivo))
            motivo += "; it stays whole as " + platform::host_path(aparte).string() + ": " + std::strerror(errno);
        return {Quitado::EnUso, motivo};
    }
    if (resto) {
        // Written beside it and given its name only while that is free: a file that a writer made
        // under the name meanwhile is not overwritten.
        const std::string nuevo = aparte + "n";
        if (!platform::replace_file_private(nuevo, *resto)) {
            const int error = errno;
            platform::delete_file(nuevo);
            platform::rename_file(aparte, archivo);
            return {Quitado::NoSeCorta, {}, error};
        }
        if (!platform::rename_file(nuevo, archivo)) {
            const int error = errno;
            platform::delete_file(aparte);
            return {Quitado::EnUso, "a new " + platform::host_path(archivo).string() + " came while it was being cut (" +
                                        std::strerror(error) + "); the bytes after the delivered ones stay as " +
                                        platform::host_path(nuevo).string()};
        }
    }
    platform::delete_file(aparte);
    if (resto) return {Quitado::Cortado, {}, 0, static_cast<std::int64_t>(resto->size())};
    return {Quitado::Borrado, {}};
}

bool EntregaAsentada(const TEnvioPendiente& envio) {
    const TQuitado q = QuitarEntregado(kBak, envio, false);
    switch (q.estado) {
        case Quitado::SinArchivo:
        case Quitado::Ajeno:  // other calls than those delivered: the record does not stand for them
            break;
        case Quitado::NoSeLee:
            Log(FallaEnCarpetaTrafico("trafico.bak cannot be read", q.error));
            return false;
        case Quitado::EnUso:
            Log("trafico.bak is kept as it is: " + q.motivo + "; its calls delivered as " + envio.Nombre +
                " stay recorded, so they are not sent again");
            return false;
        case Quitado::NoSeBorra:
            Log(FallaEnCarpetaTrafico("trafico.bak, delivered as " + envio.Nombre + ", cannot be deleted", q.error) +
                " (its record trafico.pen stays, so it is not sent again)");
            return false;
        case Quitado::NoSeCorta:
            Log(FallaEnCarpetaTrafico("trafico.bak, whose first " + std::to_string(envio.Tamano) + " bytes were delivered as " +
                                          envio.Nombre + ", cannot be cut to the calls written after them",
                                      q.error) +
                " (its record trafico.pen stays, so they are not sent again)");
            return false;
        case Quitado::Cortado:
            Log("trafico.bak keeps the " + std::to_string(q.quedan) +
                " bytes written after its upload, for the next session");
            break;
        case Quitado::Borrado:
            break;
    }
    BorrarEnvioPendiente();
    return true;
}
