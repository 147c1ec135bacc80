// The FTP transfer script: the OnConnect handler of NMFTP1. Fetches and checks the tariff package,
// refreshes the tables, then runs the uploads and the upgrade synchronisation, and disconnects.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ftp/ftp_errors.h"
#include "client/ftp/ftp_pause.h"
#include "client/ftp/ftp_paths.h"
#include "client/shared/run_state.h"
#include "client/ftp/ftp_upgrades.h"
#include "client/ftp/ftp_uploads.h"
#include "client/shared/keyed_files.h"
#include "client/shared/session_sink.h"
#include "client/window/ua.h"
#include "client/shared/zip_adapter.h"
#include "platform/app.h"
#include "platform/findfile.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

// Whether the server's name list of its current folder shows `nombre`. Each line is read as the
// name it stands for, whatever the list's form, and names are compared without regard to case (a
// Windows server serves a file under any case of its name, and a twin differing in case only must
// never be taken for absent). A list that cannot be had shows nothing for sure: nullopt.
std::optional<bool> NombreListado(ftp::TNMFTP& ftp, std::string_view nombre) {
    std::vector<std::string> nombres;
    auto anterior = std::exchange(ftp.OnListItem, [&](std::string_view linea) { nombres.emplace_back(NombreDeLinea(linea)); });
    struct Restaurar {
        ftp::TNMFTP& ftp;
        std::function<void(std::string_view)>& anterior;
        ~Restaurar() { ftp.OnListItem = std::move(anterior); }
    } restaurar{ftp, anterior};
    try {
        ftp.Nlist();
    } catch (const std::exception& e) {
        if (!ftp.Connected()) throw;
        LogErrorFtp(e);
        return std::nullopt;
    }
    const std::string buscado = platform::ascii_lower(nombre);
    for (const std::string& listado : nombres)
        if (platform::ascii_lower(listado) == buscado) return true;
    return false;
}

// Whether the server holds `nombre` in its current folder: SIZE gives it a size (213), or the name
// list shows it. A server that says neither (both refused) cannot be judged and counts as not
// holding it, so that a central whose folder shows nothing never locks the office out.
bool EnServidor(ftp::TNMFTP& ftp, std::string_view nombre) {
    try {
        ftp.Size(nombre);
        return true;
    } catch (const ftp::EFtpError&) {
        if (!ftp.Connected()) throw;
        if (ftp.LastReply().starts_with("213")) return true;  // a size, however written
    }
    return NombreListado(ftp, nombre) == true;
}

// The tariff package from the tables folder into `local`.
void BajarPaquete(ftp::TNMFTP& ftp, const std::string& paquete, const std::string& local) {
    CambiarCarpetaFtp(ftp, UA::Estado.CarpetaBase + UA::Estado.CarpetaTablas, "dirtablas");
    ftp.Mode(3);
    SalidaSesion().Log("Bajando archivos...");
    platform::delete_file(local);
    bool sin_paquete = false;  // the server says the package does not exist
    try {
        ftp.Download(paquete, local);
    } catch (const std::exception& e) {
        if (platform::file_exists(local)) platform::delete_file(local);
        // Only the file's own refusal may say that it is not there: a 550 to PORT (a server that
        // takes passive connections only) or to TYPE is a failed transfer like any other.
        const auto* ftp_error = dynamic_cast<const ftp::EFtpError*>(&e);
        sin_paquete = ftp_error && ftp_error->ReplyCode() == 550 &&
                      (ftp_error->Command() == "RETR" || ftp_error->Command() == "SIZE");
        // A lost connection ends the script with its own cause.
        if (!ftp.Connected()) throw;
        LogErrorFtp(e);
    }
    if (!platform::file_exists(local)) {
        // A package returned by an interrupted session waits under the bare office code. Only a
        // package that does not exist is replaced by it: the bare name may hold a return that broke
        // off half-way while the package itself is sound. Servers answer 550 also for a package
        // they cannot open, so whether it is there is asked (its size, else the folder's name
        // list, which shows a file whatever its permissions).
        if (sin_paquete) {
            if (EnServidor(ftp, paquete)) {
                SalidaSesion().Log("El paquete " + paquete + " existe en el servidor y no se puede leer");
            } else {
                // Said before the rename, whose refusal (no returned package either) ends the script.
                SalidaSesion().Log("El paquete " + paquete + std::string(" no está en el servidor"_w));
                ftp.Rename(UA::Estado.CodigoOficina, paquete);
            }
        }
        try {
            ftp.Download(paquete, local);
        } catch (const std::exception& e) {
            SalidaSesion().Log("*******oficina no habilitada*********");
            LogErrorFtp(e);
            if (platform::file_exists(local)) platform::delete_file(local);
        }
    }
}

// The package's state file unpacked, and the office password it holds checked against ours.
bool PaqueteDeLaOficina(TArchivador& zip, const std::string& local) {
    // A state file left by an earlier run that ended early must not pass for the package's own.
    platform::delete_file("moquilla.tcp");
    {
        ArchivoAbierto a(zip, local, 0, "");
        a->Extraer("moquilla.tcp");
        a.Cerrar();
    }
    if (!platform::file_exists("moquilla.tcp")) {
        SalidaSesion().Log("El paquete " + UA::Estado.CodigoOficina + "Tarifas.zip no contiene moquilla.tcp");
        return false;
    }
    std::string clave;
    LeerEstado("password", clave);
    if (clave.substr(0, 5) == (Configuracion.PasswordOficina + "     ").substr(0, 5)) return true;
    // Said apart from the refusal that follows, which reads like a refused login to the server.
    SalidaSesion().Log(std::string("La contraseña de la oficina (password de quillamo.ini) no coincide con la del paquete "_w) +
                       UA::Estado.CodigoOficina + "Tarifas.zip (moquilla.tcp)");
    return false;
}

// What the central sets in the state file: the administrative window, the retries and their
// period (into the settings) and the upgrade stage.
struct TValoresCentral {
    std::int64_t InicioDaw = 0;
    std::int64_t UltimoDaw = 0;
    std::int32_t Upgrade = 0;
};

TValoresCentral LeerValoresCentral() {
    TValoresCentral v;
    std::string valor;
    LeerEstado("inicio *.daw", valor);
    v.InicioDaw = ExtraerNumero(valor);
    LeerEstado("ultimo *.daw", valor);
    v.UltimoDaw = ExtraerNumero(valor);
    LeerEstado("Reintentos", valor);
    Configuracion.CantidadReintentos = static_cast<std::int8_t>(static_cast<std::uint8_t>(ExtraerNumero(valor) & 0xFF));
    LeerEstado("PeriodoReintentos", valor);
    Configuracion.PeriodoEntreReintentos = ExtraerNumero(valor);
    LeerEstado("UpGrade", valor);
    v.Upgrade = ExtraerNumero(valor);
    return v;
}

// The tables: when the package tests sound, the local tables of its kind go first (20 at most);
// then all of it is unpacked into "tablas", and the state file there removed.
void RenovarTablas(TArchivador& zip, const std::string& local) {
    ArchivoAbierto a(zip, local, 0, "tablas");
    UA::Estado.ExtensionTablas.clear();
    for (const std::string& nombre : a->Nombres()) {
        const std::string fin = platform::upper_1252(nombre.size() >= 3 ? nombre.substr(nombre.size() - 3) : nombre);
        if (fin == "TAB") UA::Estado.ExtensionTablas = "tab";
        if (fin == "TBL") UA::Estado.ExtensionTablas = "tbl";
        if (fin == "DAT") UA::Estado.ExtensionTablas = "dat";
    }
    bool prueba = true;
    try {
        a->Probar("*.*");
    } catch (const std::exception&) {
        prueba = false;
    }
    if (prueba && !UA::Estado.ExtensionTablas.empty()) {
        int borrados = 0;
        for (platform::DirectorySearch s(UA::Estado.DirectorioTrabajo + "tablas\\*." + UA::Estado.ExtensionTablas,
                                         platform::faAnyFile);
             s.found() && borrados < 20; s.next()) {
            platform::delete_file("tablas\\" + s->Name);
            ++borrados;
        }
    }
    a->Extraer("*.*");
    a.Cerrar();
    platform::delete_file("tablas\\moquilla.tcp");
}

}  // namespace

void TFA::FallaAccesoFtp() {
    Log("Acceso denegado");
    platform::delete_file("tablas\\tarifas.zip");
    platform::delete_file("moquilla.tcp");
    UA::CambiarFaseFtp(UA::kFaseFtpDesconectando);
    NMFTP1.Disconnect();
    Timer1->start(5000);
}

void TFA::NMFTP1Connect(ftp::TNMFTP& ftp) {
    // Start.
    UA::Estado.UltimaActividad = platform::now();
    Log("Conectado con:: " + UA::Estado.DenominacionFtp);
    StatusBar1->SetText(1, "Conectado con: " + UA::Estado.DenominacionFtp);
    UA::CambiarFaseFtp(UA::kFaseFtpConectado);

    // Remote base and separator.
    UA::Estado.CarpetaBase = ftp.CurrentDir();
    UA::TEstado& e = UA::Estado;
    AjustarRutasFtp(e.CarpetaBase, e.SeparadorFtp, e.CarpetaTablas, e.CarpetaTrafico, e.CarpetaUpgrade);

    // The tariff package, checked to be this office's.
    const std::string paquete = UA::Estado.CodigoOficina + "Tarifas.zip";
    const std::string local = "tablas\\tarifas.zip";
    BajarPaquete(ftp, paquete, local);
    if (!platform::file_exists(local)) return FallaAccesoFtp();
    TArchivador& zip = ArchivadorActual();
    if (!PaqueteDeLaOficina(zip, local)) return FallaAccesoFtp();
    const TValoresCentral valores = LeerValoresCentral();
    RenovarTablas(zip, local);

    // What goes to the central, then the upgrades it offers.
    EnviarDatosFtp(NMFTP1, valores.InicioDaw, valores.UltimoDaw);
    SincronizarUpgrades(NMFTP1, valores.Upgrade);

    // Successful end.
    Log("Conexión exitosa"_w);
    SesionExitosa();
    Salir->setEnabled(true);
    UA::CambiarFaseFtp(UA::kFaseFtpDesconectando);
    EsperarProcesando(std::chrono::seconds(1));
    ftp.Disconnect();
    Timer1->start(5000);
}
