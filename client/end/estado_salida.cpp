#include "client/end/estado_salida.h"

#include "client/shared/run_state.h"
#include "platform/signals.h"

int EstadoSalida() {
    if (UA::Estado.ArranqueRechazado) return salida::kRechazado;
    // The outcome the end of session records: a session that had succeeded before a stop signal
    // came is a success.
    if (UA::Estado.FinIniciado && UA::Estado.ExitoEnEstaSesion) return salida::kExito;
    // A run whose end of session never started was cut short (by a stop signal, or the window's
    // loop ended otherwise).
    const bool por_senal = UA::Estado.FinIniciado ? UA::Estado.SenalAntesDelFin : platform::stop_signalled();
    if (por_senal) return salida::kPorSenal;
    return salida::kSinExito;
}

const char* SignificadoSalida(int estado) {
    switch (estado) {
        case salida::kExito: return "the session ended with success";
        case salida::kSinExito: return "the session ended without success";
        case salida::kRechazado: return "the start was refused";
        case salida::kPorSenal: return "a stop signal ended the run before its session ended";
    }
    return "?";
}
