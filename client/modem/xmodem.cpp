#include "client/modem/xmodem.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "client/modem/modem_io.h"
#include "client/shared/run_state.h"
#include "client/modem/serial_port.h"
#include "client/shared/session_sink.h"
#include "client/shared/zip_adapter.h"
#include "platform/clock.h"
#include "platform/fileattr.h"
#include "platform/paths.h"

namespace {

constexpr int kErroresCabecera = 10;   // silent or unknown header tries before the first block
constexpr int kErroresTrama = 20;      // silent reads or bad frames since the last good block
constexpr int kReintentosEnvio = 20;   // silent waits or rejected sends of one block
constexpr int kEotMaximos = 11;
constexpr int kCortesMaximos = 128;
constexpr int kEsperaReceptor = 20;    // seconds of one wait for the receiver's reply
constexpr long long kArranqueMaximoMs = (kReintentosEnvio + 1) * kEsperaReceptor * 1000LL;

void Panel(int panel, long long valor) { SalidaSesion().Panel(panel, std::to_string(valor)); }

void Log(std::string_view linea) { SalidaSesion().Log(linea); }

// The line as one transfer reads it: bytes the caller had already read come first, as one read;
// a purge drops them with the port's queue.
class Linea {
public:
    explicit Linea(std::string_view leido) : leido_(leido) {}
    void Recibir(int segundos, std::string& dato) {
        if (leido_.empty()) {
            RecibirDato(segundos, dato);
            return;
        }
        ErrorRecepcion.clear();
        dato = std::move(leido_);
        leido_.clear();
    }
    void Purgar() {
        leido_.clear();
        std::string error;
        BorrarBuffers(Configuracion.NumeroPuerto, error);
    }
    void PurgarLectura() {
        leido_.clear();
        std::string error;
        BorrarBufferLectura(Configuracion.NumeroPuerto, error);
    }

private:
    std::string leido_;
};

// The receiver's next reply while sending, each silent wait counting as one of the sender's
// retries. False when the transfer must be aborted: the user stopped it or the retries ran out.
bool EsperarReceptor(Linea& linea, int& reintentos, std::string& respuesta) {
    for (;;) {
        linea.Recibir(kEsperaReceptor, respuesta);
        if (!ErrorRecepcion.empty()) return false;
        if (!respuesta.empty()) return true;
        if (++reintentos > kReintentosEnvio) return false;
    }
}

void Escribir(std::string_view nombre, std::string_view datos) {
    if (platform::file_exists(nombre)) platform::delete_file(nombre);
    std::FILE* f = platform::fopen_private(platform::host_path(nombre), "wb");
    bool ok = f && std::fwrite(datos.data(), 1, datos.size(), f) == datos.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) throw std::runtime_error("Cannot create file \"" + std::string(nombre) + "\"");
}

// Writes the received container, cuts trailing padding until the archiver accepts it, unpacks.
std::string Desempaquetar(std::string& salida) {
    const std::string_view recibo = "recibo.zip";
    Escribir(recibo, salida);
    TArchivador& a = ArchivadorActual();
    int cortes = 0;
    // A container that cannot even be opened (another process holds it) cannot be unpacked.
    const auto valido = [&] {
        try {
            return a.Valido(recibo) ? 1 : 0;
        } catch (const std::exception&) {
            return -1;
        }
    };
    for (int v; (v = valido()) != 1;) {
        if (v < 0 || cortes == kCortesMaximos || salida.empty()) {
            a.Cerrar();
            return "No se pudo abrir archivo";
        }
        salida.pop_back();
        ++cortes;
        Escribir(recibo, salida);
    }
    std::string resultado;
    try {
        a.Abrir(recibo, 0, "");
        a.Extraer("*.*");
        resultado = "Transferencia OK";
    } catch (...) {
        resultado = "No se pudo abrir archivo";
    }
    a.Cerrar();
    return resultado;
}

}  // namespace

namespace xmodem {
std::string Trama(std::uint8_t numero, std::string_view datos, bool crc) {
    std::string t;
    t.reserve(datos.size() + 5);
    t.push_back(datos.size() == 1024 ? STX : SOH);
    t.push_back(static_cast<char>(numero));
    t.push_back(static_cast<char>(255 - numero));
    t.append(datos);
    if (crc) {
        std::int32_t alto = 0, bajo = 0;
        Crc16Bloque(datos, alto, bajo);
        t.push_back(static_cast<char>(alto));
        t.push_back(static_cast<char>(bajo));
    } else {
        t.push_back(static_cast<char>(SumaBloque(datos)));
    }
    return t;
}
}  // namespace xmodem

void Crc16Bloque(std::string_view datos, std::int32_t& alto, std::int32_t& bajo) {
    std::uint16_t crc = 0;
    for (char c : datos) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    alto = crc >> 8;
    bajo = crc & 0xFF;
}

std::int32_t SumaBloque(std::string_view datos) {
    unsigned suma = 0;
    for (char c : datos) suma += static_cast<unsigned char>(c);
    return static_cast<std::int32_t>(suma & 0xFF);
}

namespace {

// One reception: the line, the state of the frames and what was received so far.
class Recepcion {
public:
    Recepcion(std::string& datos, std::string& resultado, std::string_view leido)
        : linea_(leido), datos_(datos), resultado_(resultado) {}
    void Ejecutar();

private:
    enum class Cabecera { kTrama, kFin, kAbortada };
    enum class Revision { kBuena, kRepetida, kMala };
    // The next frame's first bytes in `trama`; the block size follows the header byte. Before the
    // first good block, each failed try asks the sender again (CRC for the first three, then the
    // checksum).
    Cabecera LeerCabecera(std::string& trama);
    // Reads on until the frame holds `largo` bytes; false when the transfer was aborted.
    bool CompletarTrama(std::string& trama, std::size_t largo);
    // A frame of the expected number with a good CRC or checksum, the previous frame again, or bad.
    Revision Revisar(std::string_view trama, std::size_t largo) const;
    // Keeps a good frame's data and acknowledges it.
    void Guardar(std::string_view trama);
    void VolcarPendientes();
    void Abortar(std::string_view texto);

    Linea linea_;
    std::string& datos_;
    std::string& resultado_;
    std::size_t tam_ = 128;
    bool crc_ = true;
    std::uint8_t esperado_ = 1;
    long long corriente_ = 1;
    int errores_ = 0;
    bool primer_bloque_ = false;
    std::vector<std::string> pendientes_;  // 128-byte blocks held until four or a 1024-byte one
};

void Recepcion::Ejecutar() {
    using namespace xmodem;
    datos_.clear();
    EnviarModem(std::string{XON, XOFF});
    Panel(1, 0);
    EnviarModem(std::string(1, CRC_REQUEST));
    for (;;) {
        if (SinPortadora()) return Abortar("No Carrier");
        std::string trama;
        const Cabecera cabecera = LeerCabecera(trama);
        if (cabecera == Cabecera::kAbortada) return;
        if (cabecera == Cabecera::kFin) break;
        const std::size_t largo = tam_ + (crc_ ? 5 : 4);
        if (!CompletarTrama(trama, largo)) return;
        const Revision revision = Revisar(trama, largo);
        if (revision == Revision::kBuena) {
            Guardar(trama);
            continue;
        }
        ++errores_;
        EnviarModem(std::string(1, revision == Revision::kRepetida ? ACK : NAK));
        // A sender that never stops sending bad frames must not hold the line forever.
        if (errores_ > kErroresTrama) return Abortar("Maximo de Errores. Transferencia Abortada.");
    }
    // End of file.
    VolcarPendientes();
    EnviarModem(std::string(1, ACK));
    resultado_ = Desempaquetar(datos_);
}

Recepcion::Cabecera Recepcion::LeerCabecera(std::string& trama) {
    using namespace xmodem;
    std::string r;
    for (int intento = 1; intento <= kErroresCabecera; ++intento) {
        linea_.Recibir(8, r);
        if (!ErrorRecepcion.empty()) {
            Abortar("Transferecia Abortada por Usuario");
            return Cabecera::kAbortada;
        }
        bool fallo = false;
        if (r.empty()) {
            ++errores_;
            fallo = true;
        } else if (r[0] == SOH || r[0] == STX || r[0] == CAN) {
            if (r[0] == SOH) tam_ = 128;
            if (r[0] == STX) tam_ = 1024;
            break;
        } else if (r[0] == EOT) {
            return Cabecera::kFin;
        } else {
            linea_.PurgarLectura();
            fallo = true;
        }
        if (fallo && !primer_bloque_) {
            crc_ = intento <= 3;
            EnviarModem(std::string(1, crc_ ? CRC_REQUEST : NAK));
            if (errores_ > kErroresCabecera) {
                linea_.PurgarLectura();
                Abortar("Maximo de Errores. Transferencia Abortada.");
                return Cabecera::kAbortada;
            }
        }
    }
    // With the tries spent, the last read stands as the frame's start.
    trama = std::move(r);
    return Cabecera::kTrama;
}

bool Recepcion::CompletarTrama(std::string& trama, std::size_t largo) {
    using namespace xmodem;
    std::string r;
    while (trama.size() < largo) {
        linea_.Recibir(4, r);
        if (!ErrorRecepcion.empty()) {
            Abortar("Transferecia Abortada por Usuario");
            return false;
        }
        if (r.empty()) {
            ++errores_;
            Log("Error de caracter" + std::to_string(errores_));
            if (errores_ > kErroresTrama) {
                Abortar("Maximo de Errores. Transferencia Abortada.");
                return false;
            }
            continue;
        }
        trama += r;
        if (trama.starts_with(std::string(3, CAN))) {
            EnviarModem(std::string{CAN, CAN, CAN, ACK});
            Abortar("Transferencia Abortada Por Envio");
            return false;
        }
    }
    return true;
}

Recepcion::Revision Recepcion::Revisar(std::string_view trama, std::size_t largo) const {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(trama[i]); };
    const std::uint8_t numero = byte(1), complemento = byte(2);
    if (trama.size() > largo) return Revision::kMala;
    if (numero == static_cast<std::uint8_t>(esperado_ - 1) && complemento == 255 - numero) return Revision::kRepetida;
    if (numero != esperado_ || complemento != 255 - esperado_) return Revision::kMala;
    const std::string_view dato = trama.substr(3, tam_);
    bool bueno = false;
    if (crc_) {
        std::int32_t alto = 0, bajo = 0;
        Crc16Bloque(dato, alto, bajo);
        bueno = byte(largo - 2) == alto && byte(largo - 1) == bajo;
    } else {
        bueno = byte(largo - 1) == SumaBloque(dato);
    }
    return bueno ? Revision::kBuena : Revision::kMala;
}

void Recepcion::Guardar(std::string_view trama) {
    esperado_ = static_cast<std::uint8_t>(esperado_ + 1);
    ++corriente_;
    errores_ = 0;
    Panel(1, corriente_);
    primer_bloque_ = true;
    std::string dato(trama.substr(3, tam_));
    if (tam_ == 1024) {
        // 128-byte blocks still held came first: they go in front of this one.
        VolcarPendientes();
        datos_ += dato;
    } else {
        pendientes_.push_back(std::move(dato));
        if (pendientes_.size() == 4) VolcarPendientes();
    }
    EnviarModem(std::string(1, xmodem::ACK));
}

void Recepcion::VolcarPendientes() {
    for (const auto& p : pendientes_) datos_ += p;
    pendientes_.clear();
}

void Recepcion::Abortar(std::string_view texto) {
    platform::sleep_ms(2000);
    linea_.Purgar();
    EnviarModem("00000\x08\x08\x08\x08\x08");
    datos_.clear();
    resultado_ = texto;
}

}  // namespace

void RecibirXmodem(std::string& datos, std::string& resultado, std::string_view leido) {
    Recepcion(datos, resultado, leido).Ejecutar();
}

void EnviarXmodem(std::string& datos, std::string& resultado, std::string_view leido) {
    using namespace xmodem;
    Linea linea(leido);
    resultado = "Tranferencia abortada";
    const std::size_t longitud = datos.size();
    Panel(3, 0);
    SalidaSesion().IniciarProgreso(static_cast<int>(std::min<std::size_t>(longitud, INT32_MAX)));
    datos.append(256, '\0');
    std::size_t tam = 1024;
    bool crc = true;
    long long bloque = 0;
    int reintentos = 0;
    std::size_t tomados = 0;
    long long progreso = 0;

    auto abortar = [&] { EnviarModem("\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08"); };

    // The receiver's first request. Bytes other than a request do not count as retries, but the
    // wait for a request is bounded as a whole.
    const long long inicio = platform::tick_ms();
    for (;;) {
        std::string r;
        if (!EsperarReceptor(linea, reintentos, r)) return abortar();
        if (r[0] == NAK) {
            crc = false;
            break;
        }
        if (r[0] == CRC_REQUEST) {
            crc = true;
            break;
        }
        if (r[0] == CAN) return abortar();
        if (platform::tick_ms() - inicio > kArranqueMaximoMs) return abortar();
    }

    for (;;) {
        if (SinPortadora()) {
            resultado = "Sin Tono!";
            return abortar();
        }
        ++bloque;
        reintentos = 0;
        Panel(3, bloque);
        if (tam == 1024 && tomados + 896 > longitud) tam = 128;
        progreso += static_cast<long long>(tam);
        SalidaSesion().Progreso(static_cast<int>(std::min<long long>(progreso, INT32_MAX)));
        const std::string trama =
            Trama(static_cast<std::uint8_t>(bloque & 0xFF), std::string_view(datos).substr(tomados, tam), crc);
        tomados += tam;
        // The frame is sent until the receiver acknowledges it.
        for (;;) {
            EnviarModem(trama);
            std::string r;
            if (!EsperarReceptor(linea, reintentos, r)) return abortar();
            if (r[0] == ACK) {
                reintentos = 0;
                break;
            }
            if (++reintentos > kReintentosEnvio) return abortar();
            if (r == std::string(1, CAN)) {
                for (int i = 0; i < 2; ++i) {
                    std::string mas;
                    linea.Recibir(2, mas);
                    r += mas;
                    if (!ErrorRecepcion.empty() || r == std::string(3, CAN)) return abortar();
                }
            } else {
                linea.Purgar();
            }
        }
        if (tomados >= longitud) break;
    }

    for (int eot = 1; eot <= kEotMaximos; ++eot) {
        EnviarModem(std::string(1, EOT));
        std::string r;
        linea.Recibir(10, r);
        if (!r.empty() && r[0] == ACK) {
            resultado = "Transferencia Ok";
            return;
        }
        if (!ErrorRecepcion.empty()) return;
        ++reintentos;
    }
}
