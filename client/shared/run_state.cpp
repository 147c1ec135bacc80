/*
 * Resets the run state and the in-memory settings to defaults.
 */
#include "client/shared/run_state.h"

void UA::ResetRunState() {
    Estado = TEstado{};
    Configuracion = TConfiguracion{};
}
