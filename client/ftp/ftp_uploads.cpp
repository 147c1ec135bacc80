// Uploads of the FTP session: call traffic, control files, the day files of the administrative
// window packed into one archive, and the return of the tariff package with its new state file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>

#include "client/ftp/ftp_dates.h"
#include "client/ftp/ftp_errors.h"
#include "client/ftp/ftp_pendiente.h"
#include "client/ftp/ftp_subida.h"
#include "client/shared/run_state.h"
#include "client/ftp/ftp_uploads.h"
#include "client/shared/keyed_files.h"
#include "client/shared/session_sink.h"
#include "client/shared/zip_adapter.h"
#include "ftp/ftp.h"
#include "platform/findfile.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

// Size of a local file; a file that cannot be opened is an input/output error.
std::int64_t TamanoArchivo(std::string_view archivo) {
    const std::int64_t tam = platform::file_size(archivo);
    if (tam < 0) throw EInOutError(2, "File not found");
    return tam;
}

void Log(std::string_view linea) { SalidaSesion().Log(linea); }
void MostrarProgreso() { SalidaSesion().MostrarProgreso(); }

std::string Sello() { return SelloArchivo(platform::local_now()); }

// Day number of a day file's name "ddmmyyyy.daw" (any case); none for other names.
std::optional<std::int64_t> DiaDeNombre(std::string_view nombre) {
    if (nombre.size() != 12 || platform::ascii_lower(nombre.substr(8)) != ".daw") return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (nombre[i] < '0' || nombre[i] > '9') return std::nullopt;
    auto num = [&](int pos, int len) {
        int v = 0;
        for (int i = pos; i < pos + len; ++i) v = v * 10 + (nombre[i] - '0');
        return v;
    };
    const std::chrono::year_month_day ymd{std::chrono::year{num(4, 4)},
                                          std::chrono::month{static_cast<unsigned>(num(2, 2))},
                                          std::chrono::day{static_cast<unsigned>(num(0, 2))}};
    if (!ymd.ok()) return std::nullopt;
    return NumeroDia(platform::LocalTime{.year = num(4, 4), .month = num(2, 2), .day = num(0, 2)});
}

// Days of the window [inicio, fin] that have a day file in the working directory, ascending. The
// directory is searched once instead of probing every day, so a far-off window costs nothing.
std::vector<std::int64_t> DiasConArchivo(std::int64_t inicio, std::int64_t fin) {
    std::set<std::int64_t> dias;
    for (platform::DirectorySearch s("*.daw", platform::faAnyFile); s.found(); s.next()) {
        if (s->Attr & platform::faDirectory) continue;
        if (auto d = DiaDeNombre(s->Name); d && *d >= inicio && *d <= fin) dias.insert(*d);
    }
    return {dias.begin(), dias.end()};
}

// Whether the traffic sent under `envio` in an earlier session arrived whole: the server gives
// the size it was sent with. A name the server does not know, or a size it will not give, is no
// delivery; a lost connection ends the script with its cause.
bool Entregado(ftp::TNMFTP& ftp, const TEnvioPendiente& envio) {
    try {
        return ftp.Size(envio.Nombre) == envio.Tamano;
    } catch (const ftp::EFtpError&) {
        if (!ftp.Connected()) throw;
        return false;
    }
}

// Call traffic: the office program's file is sent as "trafico.bak", from which only a confirmed
// delivery takes the calls. The name it goes under is recorded before it goes: when the
// confirmation is lost (the link drops after the server has stored it), the next session finds it
// there whole and does not send the same calls under a second name; otherwise it sends them again
// under the same name. Without that record nothing is sent: the session fails and the calls stay.
void EnviarTrafico(ftp::TNMFTP& ftp, const std::string& codigo) {
    constexpr std::string_view kBak = "trafico\\trafico.bak";
    // A record of an earlier upload that describes the beginning of "trafico.bak": calls delivered
    // then (confirmed, or whole at the server now) leave the file before anything is sent.
    if (const auto pendiente = LeerEnvioPendiente(codigo); pendiente && ComienzaCon(kBak, *pendiente)) {
        if (pendiente->Entregado) {
            if (!EntregaAsentada(*pendiente)) return;
        } else if (Entregado(ftp, *pendiente)) {
            Log(std::string("Tráfico ya recibido por el servidor: "_w) + pendiente->Nombre);
            // Handled as a confirmed upload of it.
            TraficoEnCurso(*pendiente);
            UA::Estado.TipoEnvio = 1;
            if (ftp.OnSuccess) ftp.OnSuccess(ftp::cmdUpload);
            // A record left means the delivered calls are still in the file (said in the log).
            if (LeerEnvioPendiente(codigo)) return;
        }
    }
    if (!platform::file_exists(kBak)) {
        // A record kept for a "trafico.bak" that is gone belongs to traffic that was confirmed:
        // it never stands for the next file.
        BorrarEnvioPendiente();
        if (platform::file_exists("trafico\\trafico.trf")) TomarTrafico();
    }
    if (!platform::file_exists(kBak)) return;
    const std::int64_t tam = TamanoArchivo(kBak);
    if (tam <= 0) return;
    std::optional<TEnvioPendiente> envio = EnvioDeArchivo(codigo + Sello() + ".trf", kBak);
    if (!envio) throw EInOutError(5, "Access denied");
    if (const auto pendiente = LeerEnvioPendiente(codigo); pendiente && !pendiente->Entregado &&
                                                           pendiente->Tamano == envio->Tamano && pendiente->Crc == envio->Crc)
        envio = pendiente;  // the same calls, not at the server: sent again under the same name
    if (!GrabarEnvioPendiente(*envio)) {
        const std::string linea =
            FallaEnCarpetaTrafico("The traffic is not sent in this session: its record trafico.pen cannot be written", errno);
        Log(linea);
        throw EInOutError(5, linea);
    }
    TraficoEnCurso(*envio);
    ftp.Allocate(tam);
    UA::Estado.TipoEnvio = 1;
    Log("Enviando tráfico..."_w);
    MostrarProgreso();
    SubirArchivo(ftp, std::string(kBak), envio->Nombre);
}

// Control files: every non-empty "Z*.des" of the traffic folder.
void EnviarControles(ftp::TNMFTP& ftp, const std::string& codigo) {
    for (platform::DirectorySearch s("trafico\\Z*.des", platform::faAnyFile); s.found(); s.next()) {
        if ((s->Attr & platform::faDirectory) || s->Size <= 0) continue;
        UA::Estado.ArchivoControl = s->Name;
        ftp.Allocate(s->Size);
        MostrarProgreso();
        SubirArchivo(ftp, "trafico\\" + s->Name, codigo + s->Name);
    }
}

// Administrative data: the day files of the window [inicio_daw, ultimo_daw] (up to today when the
// end lies before the start) packed into one archive and sent; the state file then records where
// the next window starts.
void EnviarAdministrativos(ftp::TNMFTP& ftp, const std::string& codigo, std::int64_t inicio_daw,
                           std::int64_t ultimo_daw) {
    if (inicio_daw == 0) return;
    std::int64_t fin_daw = ultimo_daw >= inicio_daw ? ultimo_daw : NumeroDia(platform::local_now());
    std::optional<ArchivoAbierto> daz;
    for (const std::int64_t dia : DiasConArchivo(inicio_daw, fin_daw)) {
        const std::string nombre = FechaDia(dia) + ".daw";
        if (!daz) {
            UA::Estado.ArchivoDaz = codigo + Sello() + ".daz";
            daz.emplace(ArchivadorActual(), UA::Estado.ArchivoDaz, -1, "");
        }
        (*daz)->Agregar(nombre);
    }
    if (!daz) return;
    daz->Cerrar();
    const std::int64_t tam = TamanoArchivo(UA::Estado.ArchivoDaz);
    ftp.Allocate(tam);
    UA::Estado.TipoEnvio = 2;
    Log("Enviando datos administrativos...");
    MostrarProgreso();
    SubirArchivo(ftp, UA::Estado.ArchivoDaz, UA::Estado.ArchivoDaz);
    if (inicio_daw <= ultimo_daw) fin_daw = 0;
    GrabarEstado("inicio *.daw", std::to_string(fin_daw));
}

// State return: the package goes back under the bare office code, the old one is deleted, and the
// new one takes the final name. Whatever breaks in between, the server keeps one of the two names,
// and the fetch of the next session moves the bare name back.
void DevolverPaquete(ftp::TNMFTP& ftp, const std::string& codigo) {
    {
        ArchivoAbierto paquete(ArchivadorActual(), "tablas\\tarifas.zip", 2, "");
        paquete->Actualizar("moquilla.tcp");
        paquete.Cerrar();
    }
    const std::int64_t tam = TamanoArchivo("tablas\\tarifas.zip");
    CambiarCarpetaFtp(ftp, UA::Estado.CarpetaBase + UA::Estado.CarpetaTablas, "dirtablas");
    ftp.Allocate(tam);
    UA::Estado.TipoEnvio = 3;
    Log("Actualizando datos...");
    MostrarProgreso();
    UA::Estado.ResultadoEnvio = 0;
    try {
        ftp.Upload("tablas\\tarifas.zip", codigo);
    } catch (...) {
        // What reached the server of a return that broke off is no package: it goes, when the
        // connection still allows it, so that it never takes the package's place.
        if (ftp.Connected()) {
            try {
                ftp.Delete(codigo);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    if (UA::Estado.ResultadoEnvio == 0) return;
    UA::Estado.BorradoExitoso = 0;
    ftp.Delete(codigo + "Tarifas.zip");
    if (UA::Estado.BorradoExitoso != 0) {
        ftp.Rename(codigo, codigo + "Tarifas.zip");
        Log("Envío Actualización correcto"_w);
    }
}

}  // namespace

void EnviarDatosFtp(ftp::TNMFTP& ftp, std::int64_t inicio_daw, std::int64_t ultimo_daw) {
    const std::string& codigo = UA::Estado.CodigoOficina;
    UA::Estado.UltimaActividad = platform::now();
    CambiarCarpetaFtp(ftp, UA::Estado.CarpetaBase + UA::Estado.CarpetaTrafico, "dirtrafico");
    EnviarTrafico(ftp, codigo);
    EnviarControles(ftp, codigo);
    EnviarAdministrativos(ftp, codigo, inicio_daw, ultimo_daw);
    // The package goes back only when an administrative archive was built in this run.
    if (!UA::Estado.ArchivoDaz.empty()) DevolverPaquete(ftp, codigo);
    // Clean-up.
    platform::delete_file("moquilla.tcp");
    platform::delete_file("tablas\\tarifas.zip");
}
