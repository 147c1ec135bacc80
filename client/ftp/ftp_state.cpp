/*
 * Puts the UA session variables back to start values: strings emptied, counters zeroed, separator
 * '/', upgrade slots cleared.
 */
#include "client/ftp/ftp_state.h"

void ReiniciarEstadoFtp() {
    UA::CodigoOficina.clear();
    UA::TipoEnvio = 0;
    UA::ResultadoEnvio = 0;
    UA::BorradoExitoso = 0;
    UA::ArchivoDaz.clear();
    UA::ArchivoControl.clear();
    UA::ListadoFtp.reset();
    UA::CarpetaBase.clear();
    UA::SeparadorFtp = '/';
    for (auto& s : UA::ListaUpgrade) s.clear();
}
