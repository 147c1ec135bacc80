// A session sink for tests: installed while it lives, it keeps everything the session's modules
// report, in place of the main window.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/shared/session_sink.h"

namespace testing_support {

class RecordingSink final : public TSalidaSesion {
public:
    RecordingSink() { InstalarSalidaSesion(this); }
    ~RecordingSink() override { RetirarSalidaSesion(this); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    void Log(std::string_view linea) override { lines.emplace_back(linea); }
    void Panel(int panel, std::string_view texto) override { panels[panel] = texto; }
    void IniciarProgreso(int maximo) override {
        progress_maximum = maximo;
        progress = 0;
    }
    void Progreso(int valor) override { progress = valor; }
    void LibretaRas(const std::string& ruta) override { phonebook = ruta; }
    void ArrancarTemporizador() override { ++timer_starts; }
    void MostrarProgreso() override { progress = 0; }
    void DetenerSesion() override { ++session_stops; }
    void Excepcion(const std::exception& e) override { errors.emplace_back(e.what()); }
    void CerrarLog() override { log_closed_after = lines.size(); }

    std::vector<std::string> lines;
    std::map<int, std::string> panels;
    std::optional<int> progress_maximum;  // set once a progress bar was started
    int progress = 0;
    std::optional<std::string> phonebook;  // the last one handed over
    int timer_starts = 0;
    int session_stops = 0;
    std::vector<std::string> errors;
    std::optional<std::size_t> log_closed_after;  // the number of lines when the log was closed
};

}  // namespace testing_support
