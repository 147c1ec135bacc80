// The traffic's local state. "trafico\trafico.trf" is written by the office's call logger; the
// program takes it as "trafico\trafico.bak" (only while no other process has it open for writing)
// and sends that. The record "trafico\trafico.pen" holds the remote name an upload went under and
// what was sent (size and CRC-32 of the first bytes of "trafico\trafico.bak"): written before the
// upload, marked delivered once the server has confirmed it, and removed once those bytes have left
// "trafico\trafico.bak". So a session recognises calls that reached the central (confirmed, or found
// whole there under the recorded name) and never sends them again, and calls written into
// "trafico\trafico.bak" after the upload stay for the next session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TEnvioPendiente {
    std::string Nombre;       // remote name: office code + stamp + ".trf"
    std::int64_t Tamano = 0;  // bytes sent
    std::uint32_t Crc = 0;    // CRC-32 of the bytes sent
    bool Entregado = false;   // the server confirmed them
};

// The record for sending the local file `archivo` under `nombre` (its first `hasta` bytes, when
// given); none when the file cannot be read or is shorter.
std::optional<TEnvioPendiente> EnvioDeArchivo(std::string nombre, std::string_view archivo, std::int64_t hasta = -1);
// The record kept, when there is one and it is sound: a name that this office's code begins, of
// the characters of a remote name only, a size above 0 and a CRC. A damaged or foreign record is
// none.
std::optional<TEnvioPendiente> LeerEnvioPendiente(std::string_view codigo);
// Keeps the record, private to the office's user and whole even after a crash mid-write; false
// (errno set) when it could not be written.
bool GrabarEnvioPendiente(const TEnvioPendiente& envio);
void BorrarEnvioPendiente();

// Why the traffic folder cannot be written by this run's user (the folder, the system's reason and
// the fix); empty when it can.
std::string ProblemaCarpetaTrafico();
// A failed write in the traffic folder, for the log: what failed, the folder, the system's reason
// for `error` and the fix.
std::string FallaEnCarpetaTrafico(std::string_view que, int error);

// Takes "trafico\trafico.trf" as "trafico\trafico.bak" (which must not exist), unless another
// process has it open for writing or that cannot be told: it then stays, and the log says why.
bool TomarTrafico();

// The upload of "trafico\trafico.bak" under way: `envio` is what goes (its record is written).
void TraficoEnCurso(const TEnvioPendiente& envio);
// The server confirmed the traffic upload: the record is marked delivered and the delivered bytes
// leave "trafico\trafico.bak" (see EntregaAsentada). With no upload under way, the file is deleted.
void TraficoConfirmado();
// Takes the bytes of a delivered record out of "trafico\trafico.bak": the file is deleted when it
// holds exactly them, cut to what follows them when it grew, and left alone (with the record) while
// another process has it open for writing or when the folder refuses the change (said in the log).
// A record that does not describe the beginning of the file (or no file) is removed. True when the
// record is gone: what is left in "trafico\trafico.bak", if anything, was never delivered.
bool EntregaAsentada(const TEnvioPendiente& envio);
// What became of the delivered bytes in a local file (see QuitarEntregado).
enum class Quitado {
    Borrado,    // the file held exactly them: it is gone
    Cortado,    // it grew: only what was written after them stays
    SinArchivo, // there is no such file
    Ajeno,      // it does not begin with them: left alone
    EnUso,      // another process writes it, or opened it while it was being changed: left whole
    NoSeLee,    // it cannot be read (error set)
    NoSeBorra,  // it cannot be deleted (error set)
    NoSeCorta,  // it cannot be cut to what follows them (error set)
};
struct TQuitado {
    Quitado estado = Quitado::NoSeLee;
    std::string motivo;       // EnUso: the writer, or what kept it unknown, or what happened meanwhile
    int error = 0;            // errno of a failed read, delete or cut
    std::int64_t quedan = 0;  // Cortado: the bytes that stay
};
// Takes the bytes that `envio` describes out of the beginning of the local file `archivo`: the file
// is deleted when it holds exactly them and cut to what follows them when it grew, while no other
// process has it open for writing (held back meanwhile). It is moved aside first, so that a writer
// that found it meanwhile gets it back whole. With `dudoso_en_uso`, a file whose writers cannot be
// told is left whole too.
TQuitado QuitarEntregado(std::string_view archivo, const TEnvioPendiente& envio, bool dudoso_en_uso);
// Whether the file begins with exactly the bytes the record describes.
bool ComienzaCon(std::string_view archivo, const TEnvioPendiente& envio);
