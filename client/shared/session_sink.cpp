/*
 * Keeps one unowned sink pointer; SalidaSesion falls back to a static do-nothing sink, so callers
 * need no null check.
 */
#include "client/shared/session_sink.h"

namespace {
TSalidaSesion* g_salida = nullptr;
}  // namespace

void InstalarSalidaSesion(TSalidaSesion* salida) { g_salida = salida; }

void RetirarSalidaSesion(const TSalidaSesion* salida) {
    if (g_salida == salida) g_salida = nullptr;
}

TSalidaSesion& SalidaSesion() {
    static TSalidaSesion ninguna;
    return g_salida ? *g_salida : ninguna;
}
