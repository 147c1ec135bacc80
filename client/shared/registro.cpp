/*
 * Writes the run's log to the file named by QUILLAMO_LOG, each line stamped with the local time
 * and the process id. Lines that come before Inicio wait in g_pendientes; Inicio writes the run's
 * line first and then those waiting lines, and later lines go straight out. Every write opens the
 * file, appends and closes it through Anexar, and a failure is shown once per path on standard
 * error. For the signal path, PrepararUltimaLinea must run beforehand: it copies the path and the
 * UTC offset into fixed storage, and UltimaLineaPorSenal then builds its line without allocating.
 */
#include "client/shared/registro.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/replace_file.h"
#include "platform/system.h"
#include "platform/text.h"

namespace registro {
namespace {

// Set by Inicio and cleared by Reiniciar; while it is false, Linea only queues its stamped lines.
bool g_iniciado = false;
std::vector<std::string> g_pendientes;  // stamped, waiting for the first line
std::set<std::string> g_avisados;       // log files whose failure was said already

// For the last line, written from a signal handler: the log file's path and the local time's offset
// from UTC, both settled beforehand.
char g_ultima_ruta[PATH_MAX] = {};
// Seconds east of UTC; atomic so that the signal handler reads a whole value. It is refreshed on
// every Escribir and by PrepararUltimaLinea.
std::atomic<long> g_desfase_utc{0};

// When localtime_r fails, the previous offset stays.
void RecordarDesfase() {
    const std::time_t ahora = std::time(nullptr);
    std::tm t{};
    if (::localtime_r(&ahora, &t)) g_desfase_utc = t.tm_gmtoff;
}

// The stamp has fixed-width fields, and snprintf truncates rather than overflowing the 48 bytes.
std::string Sellado(std::string_view texto) {
    const platform::LocalTime t = platform::local_now();
    char sello[48];
    std::snprintf(sello, sizeof sello, "%04d-%02d-%02d %02d:%02d:%02d [%ld] ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, static_cast<long>(::getpid()));
    return sello + std::string(texto);
}

// An empty variable counts as unset, so nothing is logged.
const char* ArchivoDelRegistro() {
    const char* archivo = std::getenv("QUILLAMO_LOG");
    return archivo && *archivo ? archivo : nullptr;
}

// The batch is converted line by line from Windows-1252 and joined with newlines, so that one
// Anexar call appends all of it.
void Escribir(const std::vector<std::string>& lineas) {
    const char* archivo = ArchivoDelRegistro();
    if (!archivo || lineas.empty()) return;
    RecordarDesfase();
    std::string texto;
    for (const auto& l : lineas) texto += platform::cp1252_to_utf8(l) + '\n';
    Anexar(archivo, texto);
}

// AbrirRegistro's answer for a file of another user.
constexpr int kDeOtroUsuario = -2;

// Opens a log file for appending as the header says; -1 with errno set (EINVAL: not a plain file),
// or kDeOtroUsuario with its owner in `dueno`.
int AbrirRegistro(const char* archivo, uid_t& dueno) noexcept {
    // O_NOFOLLOW makes a symbolic link at the name fail with ELOOP. O_NONBLOCK keeps the open from
    // waiting on a FIFO, which fstat then rejects. The 0600 mode applies only when the file is
    // created.
    const int fd = ::open(archivo, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Replaces whatever fstat left, so that Motivo reports "not a plain file".
        errno = EINVAL;
        return -1;
    }
    // Another user's file (one others may write, in a folder others share) is theirs to read and
    // change: the run's lines are not handed to it.
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        dueno = st.st_uid;
        return kDeOtroUsuario;
    }
    return fd;
}

// Why a log file cannot be opened, with what mends it.
std::string Motivo(int fd, int error, uid_t dueno) {
    // The owner case is checked first, and errno is not consulted for it.
    if (fd == kDeOtroUsuario)
        return "it belongs to " + platform::user_name(dueno) + ", not to " + platform::user_name(::geteuid()) +
               ", who runs the program; name a file of " + platform::user_name(::geteuid()) + " (or remove that one)";
    switch (error) {
        case ELOOP: return "it is a symbolic link, which is not followed; name the file itself";
        case EINVAL: return "it is not a plain file; name a file";
        case ENOENT: return "its folder does not exist; make it for this user (install -d -o USER FOLDER)";
        case EACCES:
        case EPERM: return std::string(std::strerror(error)) + "; let this user write it (chown, or another file)";
        default: return std::strerror(error);
    }
}

}  // namespace

// errno is saved before close so that the reason belongs to the failed open or write.
// insert(...).second is true only the first time a path fails, which keeps the warning to one per
// path.
bool Anexar(const std::string& archivo, std::string_view utf8) {
    uid_t dueno = 0;
    const int fd = AbrirRegistro(archivo.c_str(), dueno);
    const bool ok = fd >= 0 && platform::write_whole(fd, utf8);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!ok && g_avisados.insert(archivo).second)
        std::fprintf(stderr, "quillamo: the log file %s cannot be written: %s; the run goes on without it\n",
                     archivo.c_str(), Motivo(fd, error, dueno).c_str());
    return ok;
}

// Standard error gets the converted text at once; the log line goes through Linea, so it may wait
// for Inicio.
void Avisar(std::string_view marca, std::string_view texto) {
    std::fprintf(stderr, "quillamo: %s\n", platform::cp1252_to_utf8(texto).c_str());
    Linea(std::string(marca) + std::string(texto));
}

// Without the variable, nothing is even queued.
void Linea(std::string_view texto) {
    if (!ArchivoDelRegistro()) return;
    if (!g_iniciado) {
        g_pendientes.push_back(Sellado(texto));
        return;
    }
    Escribir({Sellado(texto)});
}

// A second call does nothing. The queued lines keep their own earlier stamps and their order after
// the run's line.
void Inicio(std::string_view texto) {
    if (g_iniciado) return;
    g_iniciado = true;
    std::vector<std::string> lineas{Sellado(std::string("[run] ") + std::string(texto))};
    lineas.insert(lineas.end(), g_pendientes.begin(), g_pendientes.end());
    g_pendientes.clear();
    Escribir(lineas);
}

// Clearing g_avisados lets a failing path be warned about again.
void Reiniciar() {
    g_iniciado = false;
    g_pendientes.clear();
    g_avisados.clear();
}

// An unset or over-long path leaves g_ultima_ruta empty, so the handler writes nothing; the copy
// includes the terminator.
void PrepararUltimaLinea() {
    RecordarDesfase();
    const char* archivo = ArchivoDelRegistro();
    if (!archivo || std::strlen(archivo) >= sizeof g_ultima_ruta) {
        g_ultima_ruta[0] = '\0';
        return;
    }
    std::memcpy(g_ultima_ruta, archivo, std::strlen(archivo) + 1);
}

namespace {

// Async-signal-safe text building: no allocation, no locale, no stdio.
struct Buffer {
    // Texto and Numero stop at 256 bytes, silently cutting the line.
    char datos[256];
    std::size_t n = 0;
    void Texto(const char* s) noexcept {
        while (*s && n < sizeof datos) datos[n++] = *s++;
    }
    // cifras pads with leading zeros, so Numero(7, 2) gives "07". The magnitude is taken by
    // unsigned negation, so the most negative value does not overflow.
    void Numero(long long v, int cifras = 1) noexcept {
        char tmp[24];
        int k = 0;
        const bool negativo = v < 0;
        unsigned long long u = negativo ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            tmp[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0 && k < 23);
        while (k < cifras && k < 23) tmp[k++] = '0';
        if (negativo && n < sizeof datos) datos[n++] = '-';
        while (k > 0 && n < sizeof datos) datos[n++] = tmp[--k];
    }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void FechaCivil(long long dias, long long& anio, int& mes, int& dia) noexcept {
    // For example, dias = 0 traces to era 4, doy 306 and mp 10, giving day 1, month 1 and year 369
    // + 1600 + 1 = 1970. The counting year starts in March, which is why months 1 and 2 add one to
    // the year.
    dias += 719468;
    const long long era = (dias >= 0 ? dias : dias - 146096) / 146097;
    const long long doe = dias - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    anio = yoe + era * 400 + (mes <= 2 ? 1 : 0);
}

}  // namespace

// errno is saved here and restored at the end, so the interrupted code sees it unchanged.
void UltimaLineaPorSenal(int senal) noexcept {
    if (g_ultima_ruta[0] == '\0') return;
    const int guardado = errno;
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Uses the offset recorded at the last write, so a daylight-saving change since then shifts
    // the hour.
    const long long local = static_cast<long long>(ts.tv_sec) + g_desfase_utc.load();
    long long dias = local / 86400, segundos = local % 86400;
    // Corrects the truncating division for times before 1970: local = -1 gives dias -1 and
    // segundos 86399, which is 23:59:59 of the day before.
    if (segundos < 0) {
        segundos += 86400;
        --dias;
    }
    long long anio = 0;
    int mes = 0, dia = 0;
    FechaCivil(dias, anio, mes, dia);
    Buffer b;
    b.Numero(anio, 4);
    b.Texto("-");
    b.Numero(mes, 2);
    b.Texto("-");
    b.Numero(dia, 2);
    b.Texto(" ");
    b.Numero(segundos / 3600, 2);
    b.Texto(":");
    b.Numero(segundos / 60 % 60, 2);
    b.Texto(":");
    b.Numero(segundos % 60, 2);
    b.Texto(" [");
    b.Numero(::getpid());
    b.Texto("] [exit] status ");
    // The same status a signal death reports, for example 128 + 15 = 143 for SIGTERM.
    b.Numero(128 + senal);
    b.Texto(": a second stop signal (");
    b.Texto(senal == SIGTERM ? "SIGTERM" : senal == SIGINT ? "SIGINT" : senal == SIGHUP ? "SIGHUP" : "signal");
    b.Texto(") ended the process at once, before its end of session had finished\n");
    uid_t dueno = 0;
    // The same opening rules as Anexar apply; a failure is dropped silently, with nothing on
    // standard error.
    const int fd = AbrirRegistro(g_ultima_ruta, dueno);
    if (fd >= 0) {
        (void)platform::write_whole(fd, std::string_view(b.datos, b.n));
        ::close(fd);
    }
    errno = guardado;
}

}  // namespace registro
