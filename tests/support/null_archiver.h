// A test archiver with nothing to check, unpack or pack: every archive is valid and every
// operation does nothing. Fakes derive from it and override what their test looks at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/shared/zip_adapter.h"

class NullArchiver : public TArchivador {
public:
    bool Valido(std::string_view) override { return true; }
    void Abrir(std::string_view, int, std::string_view) override {}
    std::vector<std::string> Nombres() override { return {}; }
    void Probar(std::string_view) override {}
    void Extraer(std::string_view) override {}
    void Agregar(std::string_view) override {}
    void Actualizar(std::string_view) override {}
    void Cerrar() override {}
};
