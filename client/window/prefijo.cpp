#include "client/window/prefijo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/command_line.h"
#include "platform/system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// The folders the start makes in the office folder (with "correo"'s two below it).
constexpr std::string_view kCarpetasDeTrabajo[] = {"tablas", "vigente", "trafico", "correo", "upgrade"};
// Bounds of the walk through the work folders.
constexpr std::size_t kEntradasMaximas = 20000;
constexpr int kProfundidadMaxima = 16;
// Entries named in the line; the others are counted.
constexpr std::size_t kNombrados = 12;

std::string Host(const fs::path& p) { return platform::utf8_to_cp1252(p.string()); }

struct Problema {
    fs::path ruta;
    uid_t dueno;
    mode_t modo;
    bool ajeno;        // of another user
    bool sin_permisos; // its owner may not read and write it (and enter it, a folder)
    std::size_t debajo = 0;  // entries below this folder with a problem, counted instead of named
};

class Revision {
public:
    Revision(uid_t usuario, fs::path prefijo) : usuario_(usuario), prefijo_(std::move(prefijo)) {}

    // The entry at `ruta` (a link at that name is followed), and with `arbol` everything below it
    // (links there are not followed, and not looked at: the run does not write through them).
    void Revisar(const fs::path& ruta, bool arbol) {
        struct stat st {};
        if (::stat(ruta.c_str(), &st) != 0) return;  // missing: the run makes it, in a folder looked at
        Mirar(ruta, st, arbol, 0, kNinguno);
    }
    // The plain files directly in `carpeta`.
    void RevisarArchivos(const fs::path& carpeta) {
        std::vector<fs::path> archivos;
        std::error_code ec;
        for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin && archivos.size() < kEntradasMaximas;
             it.increment(ec))
            archivos.push_back(it->path());
        std::sort(archivos.begin(), archivos.end());
        for (const auto& archivo : archivos) {
            struct stat st {};
            if (::lstat(archivo.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Anotar(archivo, st, kNinguno);
        }
    }
    // A folder in which the run makes what is missing.
    void RevisarCarpeta(const fs::path& ruta) { Revisar(ruta, false); }

    bool Vacia() const { return problemas_.empty(); }
    // Whether an entry is another user's; whether one lacks its owner's permissions.
    bool Ajenos() const { return ajenos_; }
    bool SinPermisos() const { return sin_permisos_; }

    // "drive_c/REVIDIZ/quillamo.ini (owner root), mutex (mode 0500) and 3 more"
    std::string Lista() const {
        std::string texto;
        for (std::size_t i = 0; i < problemas_.size() && i < kNombrados; ++i) {
            const Problema& p = problemas_[i];
            if (i > 0) texto += i + 1 == problemas_.size() ? " and " : ", ";
            const fs::path relativa = p.ruta.lexically_relative(prefijo_);
            const bool dentro = !relativa.empty() && *relativa.begin() != ".." && relativa != ".";
            texto += Host(dentro ? relativa : p.ruta) + " (";
            if (p.ajeno) texto += "owner " + platform::user_name(p.dueno);
            if (p.ajeno && p.sin_permisos) texto += ", ";
            if (p.sin_permisos) {
                char modo[8];
                std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(p.modo));
                texto += std::string("mode ") + modo;
            }
            if (p.debajo > 0)
                texto += ", and " + std::to_string(p.debajo) + (p.debajo == 1 ? " entry" : " entries") + " in it";
            texto += ")";
        }
        if (problemas_.size() > kNombrados) texto += " and " + std::to_string(problemas_.size() - kNombrados) + " more";
        return texto;
    }

private:
    static constexpr std::size_t kNinguno = static_cast<std::size_t>(-1);

    // Notes a problem of the entry, or counts it in the folder `arriba` (a problem itself) when
    // there is one; the entry's problem, if any.
    std::size_t Anotar(const fs::path& ruta, const struct stat& st, std::size_t arriba) {
        const mode_t necesarios = S_ISDIR(st.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
        const bool ajeno = st.st_uid != usuario_;
        // Root reads and writes whatever the modes say.
        const bool sin_permisos = usuario_ != 0 && (st.st_mode & necesarios) != necesarios;
        if (!ajeno && !sin_permisos) return arriba;
        ajenos_ = ajenos_ || ajeno;
        sin_permisos_ = sin_permisos_ || sin_permisos;
        if (arriba != kNinguno) {
            ++problemas_[arriba].debajo;
            return arriba;
        }
        problemas_.push_back({ruta, st.st_uid, st.st_mode & 07777, ajeno, sin_permisos});
        return problemas_.size() - 1;
    }

    void Mirar(const fs::path& ruta, const struct stat& st, bool arbol, int profundidad, std::size_t arriba) {
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
        if (++vistos_ > kEntradasMaximas) return;
        const std::size_t propio = Anotar(ruta, st, arriba);
        if (!arbol || !S_ISDIR(st.st_mode) || profundidad >= kProfundidadMaxima) return;
        std::error_code ec;
        for (fs::directory_iterator it(ruta, ec), fin; !ec && it != fin; it.increment(ec)) {
            struct stat hijo {};
            if (::lstat(it->path().c_str(), &hijo) == 0) Mirar(it->path(), hijo, true, profundidad + 1, propio);
        }
    }

    uid_t usuario_;
    fs::path prefijo_;
    std::vector<Problema> problemas_;
    std::size_t vistos_ = 0;
    bool ajenos_ = false, sin_permisos_ = false;
};

}  // namespace

std::string ComprobarPrefijo(const fs::path& carpeta, const fs::path& prefijo_dado) {
    // Named without a trailing separator.
    const auto sin_separador = [](const fs::path& p) { return p.has_filename() ? p : p.parent_path(); };
    const fs::path oficina = sin_separador(carpeta.lexically_normal());
    const fs::path prefijo = sin_separador(prefijo_dado.lexically_normal());
    const uid_t usuario = ::geteuid();
    struct stat st {};
    if (usuario == 0 && ::stat(oficina.c_str(), &st) == 0 && st.st_uid != 0) {
        const std::string dueno = platform::user_name(st.st_uid);
        return "the office folder " + Host(oficina) + " belongs to " + dueno +
               ", and root does not run the office's program there: what it wrote would be root's alone, and " +
               dueno + "'s next starts refused; fix: runuser -u " + platform::shell_word(dueno) + " -- " +
               platform::utf8_to_cp1252(platform::own_command_line());
    }
    Revision revision(usuario, prefijo);
    revision.RevisarCarpeta(oficina);
    const fs::path candados = prefijo / "mutex";
    if (struct stat c {}; ::lstat(candados.c_str(), &c) == 0) revision.RevisarCarpeta(candados);
    else revision.RevisarCarpeta(prefijo);
    revision.RevisarArchivos(oficina);
    // The work folders, named in any case (the program finds them so).
    std::vector<fs::path> carpetas;
    std::error_code ec;
    for (fs::directory_iterator it(oficina, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = platform::ascii_lower(it->path().filename().string());
        if (std::find(std::begin(kCarpetasDeTrabajo), std::end(kCarpetasDeTrabajo), nombre) != std::end(kCarpetasDeTrabajo))
            carpetas.push_back(it->path());
    }
    std::sort(carpetas.begin(), carpetas.end());
    for (const auto& carpeta : carpetas) revision.Revisar(carpeta, true);
    if (revision.Vacia()) return {};

    const bool ajenos = revision.Ajenos(), permisos = revision.SinPermisos();
    std::string destinos = platform::shell_quoted(prefijo.string());
    const fs::path relativa = oficina.lexically_relative(prefijo);
    if (relativa.empty() || *relativa.begin() == "..") destinos += " " + platform::shell_quoted(oficina.string());
    const std::string nombre = platform::user_name(usuario);
    std::string arreglo;
    if (ajenos) arreglo = "chown -R " + platform::shell_word(nombre) + " " + destinos;
    if (ajenos && permisos) arreglo += " && ";
    if (permisos) arreglo += "chmod -R u+rwX " + destinos;
    if (ajenos) arreglo += " (as root)";
    return "the prefix " + Host(prefijo) + " cannot be used by user " + nombre + ": " + revision.Lista() +
           "; fix: " + platform::utf8_to_cp1252(arreglo) + ", then start again";
}
