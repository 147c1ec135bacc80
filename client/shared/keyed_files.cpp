// Keyed record files: record I/O, word masking and the key tables of both files.
#include "client/shared/keyed_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include "client/shared/registro.h"
#include "client/shared/run_state.h"
#include "platform/clock.h"
#include "platform/fileattr.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Added to the salt before its low byte is repeated into the masking key.
constexpr std::uint8_t kDesplazamiento = 0x37;  // masking offset d
// 16 / 4 = 4 words for the state file's text, and 40 / 4 = 10 words for each FTP value.
constexpr int kPalabrasEstado = keyed::kCaracteresEstado / 4;
constexpr int kPalabrasFtp = keyed::kCaracteresFtp / 4;

using Tipo = keyed::TipoClaveEstado;

// One state key: its record index, its kind, and the integer that crear_estado writes for it.
struct ClaveEstado {
    std::string_view nombre;
    int registro;
    Tipo tipo;
    std::int32_t inicial;
};

// Key table of the state file, in record order.
constexpr std::array<ClaveEstado, 8> kClavesEstado{{
    {"password", 0, Tipo::Texto, 0},
    {"inicio *.daw", 5, Tipo::Entero, 0},
    {"ultimo *.daw", 6, Tipo::Entero, 0},
    {"numero ultimo registro *.trf", 12, Tipo::Entero, 1},
    {"UpGrade", 16, Tipo::Entero, 0},
    {"Synchronize", 17, Tipo::Entero, 0},
    {"Reintentos", 36, Tipo::Entero, 0},
    {"PeriodoReintentos", 37, Tipo::Entero, 0},
}};
constexpr std::string_view kPasswordInicial = "QUENTAR";

constexpr std::array<std::string_view, keyed::kClavesFtp> kNombresFtp{
    "server", "username", "password", "dirtablas", "dirtrafico", "dirupgrade", "denominacion"};
constexpr std::array<std::string_view, keyed::kClavesFtp> kDefectosFtp{
    "ftp.zandor.com.ar", "telesupervision@zandor.com.ar", "varnelit", "Tablas", "Trafico", "Upgrade",
    "Zandor Comunicaciones S.R.L."};

// The salt comes from the file, so it may be any 32-bit value: only its low byte counts, and the
// sum is taken in unsigned arithmetic so that no salt can overflow it.
std::uint32_t clave_mascara(int salt) {
    // For example, salt 5 gives byte 5 + 0x37 = 0x3C and key 0x3C3C3C3C; salt 300 gives 355, whose
    // low byte is 0x63.
    const std::uint32_t b = static_cast<std::uint8_t>(static_cast<std::uint32_t>(salt) + kDesplazamiento);
    return b | (b << 8) | (b << 16) | (b << 24);
}

// The salt is the current second, 0..59, so two writes within the same second share a mask.
int salt_nuevo() { return platform::local_now().second % 60; }

// The path is not used; only the code and the message reach the caller.
[[noreturn]] void fallo_io(int code, const std::filesystem::path&, const char* what) {
    throw EInOutError(code, what);
}

// An open keyed record file; closed when it goes out of scope.
class ArchivoRegistros {
public:
    // A missing file raises code 2; every other open failure is reported as code 5, access denied.
    ArchivoRegistros(const std::filesystem::path& archivo, const char* modo) : archivo_(archivo) {
        f_.reset(platform::fopen_private(archivo, modo));
        if (!f_) {
            if (errno == ENOENT) fallo_io(2, archivo, "File not found");
            fallo_io(5, archivo, "File access denied");
        }
    }
    // Records are 4 bytes each, so record r starts at byte 4r.
    void buscar(int registro) {
        if (std::fseek(f_.get(), static_cast<long>(registro) * 4, SEEK_SET) != 0)
            fallo_io(25, archivo_, "Seek error");
    }
    // The first byte is the lowest. Any short read, including a partial last record, raises code
    // 100, which LeerDatoFtp checks for.
    std::int32_t leer() {
        unsigned char b[4];
        if (std::fread(b, 1, 4, f_.get()) != 4) fallo_io(100, archivo_, "Read beyond end of file");
        const std::uint32_t v = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                                (std::uint32_t{b[3]} << 24);
        return static_cast<std::int32_t>(v);
    }
    void escribir(std::int32_t valor) {
        const auto v = static_cast<std::uint32_t>(valor);
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        if (std::fwrite(b, 1, 4, f_.get()) != 4) fallo_io(101, archivo_, "Disk write error");
    }
    // release() hands the handle over so that the destructor does not close it again. Only this
    // path reports a close failure; the destructor ignores one.
    void cerrar() {
        if (std::fclose(f_.release()) != 0) fallo_io(101, archivo_, "Disk write error");
    }

private:
    struct Cierre {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::filesystem::path archivo_;
    std::unique_ptr<std::FILE, Cierre> f_;
};

// A text value; `vacio` tells whether its salt and words were all zero records.
std::string leer_texto(ArchivoRegistros& f, int palabras, bool* vacio = nullptr) {
    // Reads the salt record and then the words, so f must be positioned at the value's first
    // record.
    const int salt = f.leer();
    bool ceros = salt == 0;
    std::string texto;
    for (int i = 0; i < palabras; ++i) {
        const std::int32_t registro = f.leer();
        ceros = ceros && registro == 0;
        texto += DesenmascararPalabra(registro, salt);
    }
    // vacio is true only when the salt and every word were zero.
    if (vacio) *vacio = ceros;
    return texto;
}

// Always writes 1 + palabras records under a new salt. A value shorter than the slot leaves later
// words empty, and EnmascararPalabra pads them with blanks.
void escribir_texto(ArchivoRegistros& f, std::string_view valor, int palabras) {
    const int salt = salt_nuevo();
    f.escribir(salt);
    for (int i = 0; i < palabras; ++i) {
        const std::size_t desde = static_cast<std::size_t>(i) * 4;
        f.escribir(EnmascararPalabra(desde < valor.size() ? valor.substr(desde, 4) : std::string_view{}, salt));
    }
}

// The file name is appended to the working directory after a trailing backslash is ensured, then
// converted to a host path.
std::filesystem::path en_directorio(std::string_view nombre) {
    return platform::host_path(platform::include_trailing_backslash(UA::Estado.DirectorioTrabajo) +
                               std::string(nombre));
}

}  // namespace

// The first character goes in the lowest byte, and missing characters become blanks, so "ab" masks
// the bytes 'a', 'b', ' ', ' '.
std::int32_t EnmascararPalabra(std::string_view texto, int salt) {
    std::uint32_t palabra = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = i < static_cast<int>(texto.size()) ? static_cast<std::uint8_t>(texto[i]) : ' ';
        palabra |= std::uint32_t{c} << (8 * i);
    }
    return static_cast<std::int32_t>(palabra ^ clave_mascara(salt));
}

// Always returns 4 characters; blank padding survives here and is trimmed only by leer_ftp.
std::string DesenmascararPalabra(std::int32_t registro, int salt) {
    const std::uint32_t v = static_cast<std::uint32_t>(registro) ^ clave_mascara(salt);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Leading blanks and tabs and one '+' are skipped. Any trailing character, an empty text or an
// out-of-range value gives 0, so "  +12" is 12, while "12a" and "" are 0.
std::int32_t NumeroOCero(std::string_view texto) {
    std::size_t i = 0;
    while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
    texto.remove_prefix(i);
    if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
    std::int32_t valor = 0;
    const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (ec != std::errc{} || fin != texto.data() + texto.size() || texto.empty()) return 0;
    return valor;
}

namespace keyed {

std::filesystem::path ruta_estado() { return en_directorio("MOQUILLA.TCP"); }
std::filesystem::path ruta_ftp() { return en_directorio("FTP.TCP"); }

// Writes all 1001 records as zeros first, so that every key's slot exists. The 16-character text
// takes the salt plus 4 words in records 0..4, which is why the first integer key sits at record
// 5.
void crear_estado(const std::filesystem::path& archivo) {
    ArchivoRegistros f(archivo, "wb");
    for (int i = 0; i < kRegistrosEstado; ++i) f.escribir(0);
    f.buscar(0);
    for (const auto& c : kClavesEstado) {
        f.buscar(c.registro);
        if (c.tipo == Tipo::Texto)
            escribir_texto(f, kPasswordInicial, kPalabrasEstado);
        else
            f.escribir(c.inicial);
    }
    f.cerrar();
}

namespace {
// Creates a missing file, then opens it for update even when the key is unknown. The action runs
// with the file positioned at the key's record.
template <typename Accion>
bool con_clave_estado(const std::filesystem::path& archivo, std::string_view clave, Accion accion) {
    std::error_code ec;
    if (!std::filesystem::exists(archivo, ec)) crear_estado(archivo);
    ArchivoRegistros f(archivo, "r+b");
    bool encontrada = false;
    for (const auto& c : kClavesEstado) {  // every key is compared, no early exit
        if (c.nombre != clave) continue;
        encontrada = true;
        f.buscar(c.registro);
        accion(f, c);
    }
    f.cerrar();
    return encontrada;
}
}  // namespace

bool leer_estado(const std::filesystem::path& archivo, std::string_view clave, std::string& valor) {
    return con_clave_estado(archivo, clave, [&](ArchivoRegistros& f, const ClaveEstado& c) {
        // An integer comes back as its decimal text, for example "-3".
        valor = c.tipo == Tipo::Texto ? leer_texto(f, kPalabrasEstado) : std::to_string(f.leer());
    });
}

bool grabar_estado(const std::filesystem::path& archivo, std::string_view clave, std::string_view valor) {
    return con_clave_estado(archivo, clave, [&](ArchivoRegistros& f, const ClaveEstado& c) {
        if (c.tipo == Tipo::Texto)
            escribir_texto(f, valor.substr(0, 4 * kPalabrasEstado), kPalabrasEstado);
        else
            f.escribir(NumeroOCero(valor));
    });
}

TipoClaveEstado tipo_clave_estado(std::string_view clave) {
    for (const auto& c : kClavesEstado)
        if (c.nombre == clave) return c.tipo;
    return TipoClaveEstado::Desconocida;
}

int indice_clave_ftp(std::string_view clave) {
    for (int i = 0; i < kClavesFtp; ++i)
        if (kNombresFtp[i] == clave) return i;
    return -1;
}

// at() throws std::out_of_range for any index outside 0..6.
std::string_view defecto_ftp(int indice) { return kDefectosFtp.at(indice); }

std::string leer_ftp(const std::filesystem::path& archivo, int indice) {
    ArchivoRegistros f(archivo, "rb");
    // Each slot holds 11 records, a salt plus 10 words, so index 2 starts at record 22, which is
    // byte 88.
    f.buscar(indice * kRegistrosPorClaveFtp);
    bool vacio = false;
    std::string texto = leer_texto(f, kPalabrasFtp, &vacio);
    f.cerrar();
    if (vacio) return {};
    // Trims trailing characters of code 32 and below, which removes the blank padding.
    return std::string(platform::trim_right(texto));
}

std::string ftp_cortado(std::string_view ruta, std::uintmax_t bytes) {
    std::string claves;
    for (const auto nombre : kNombresFtp) claves += (claves.empty() ? "" : ", ") + std::string(nombre);
    return std::string(ruta) + " is cut: " + std::to_string(bytes) + " bytes, where its " +
           std::to_string(kClavesFtp) + " keys take " + std::to_string(kBytesFtp) +
           "; set them again with quillamo-keyed ftp " + std::string(ruta) + " set KEY VALUE (" + claves + ")";
}

void grabar_ftp(const std::filesystem::path& archivo, int indice, std::string_view valor) {
    std::error_code ec;
    // A missing file, or one whose size cannot be read, is treated as size 0 and opened with
    // "w+b", which creates or truncates it.
    const auto tam = std::filesystem::exists(archivo, ec) ? std::filesystem::file_size(archivo, ec) : 0;
    const std::uintmax_t necesario = kBytesFtp;
    {
        ArchivoRegistros f(archivo, tam == 0 ? "w+b" : "r+b");
        if (tam < necesario) {
            // tam / 4 rounds down, so a partial last record is overwritten from its start. For
            // example, 101 bytes resumes at record 25 and writes zeros up to record 77 (308
            // bytes).
            f.buscar(static_cast<int>(tam / 4));
            for (auto r = tam / 4; r < necesario / 4; ++r) f.escribir(0);
        }
        f.buscar(indice * kRegistrosPorClaveFtp);
        // The value is cut to 40 characters before masking.
        escribir_texto(f, valor.substr(0, std::min<std::size_t>(valor.size(), 4 * kPalabrasFtp)), kPalabrasFtp);
        f.cerrar();
    }
}

}  // namespace keyed

// The bool result is dropped, so an unknown key is silent here.
void LeerEstado(std::string_view clave, std::string& valor) { keyed::leer_estado(keyed::ruta_estado(), clave, valor); }

void GrabarEstado(std::string_view clave, std::string_view valor) {
    keyed::grabar_estado(keyed::ruta_estado(), clave, valor);
}

void LeerDatoFtp(std::string_view clave, std::string& valor) {
    const int k = keyed::indice_clave_ftp(clave);
    // An unknown key leaves valor as it was, and no file is touched.
    if (k < 0) return;
    const auto archivo = keyed::ruta_ftp();
    std::error_code ec;
    // Only a regular file is read; anything else at the path yields the key's default.
    if (!std::filesystem::is_regular_file(archivo, ec)) {
        valor = std::string(keyed::defecto_ftp(k));
        return;
    }
    try {
        valor = keyed::leer_ftp(archivo, k);
    } catch (const EInOutError& e) {
        // The error itself reaches the caller; the operator learns which file failed and its fix.
        const std::string ruta = platform::utf8_to_cp1252(archivo.string());
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(archivo, ec);
        // A short read with a known size gets the "cut" text with its byte count; any other
        // failure gets the general text. Either way the exception is rethrown.
        registro::Avisar("[keyed] ", e.ErrorCode == 100 && !ec
                                         ? "FTP.TCP " + keyed::ftp_cortado(ruta, bytes)
                                         : "FTP.TCP " + ruta + " cannot be read (" + e.what() +
                                               "); let the program's user read it, or make it again with "
                                               "quillamo-keyed ftp " + ruta + " set KEY VALUE");
        throw;
    }
}
