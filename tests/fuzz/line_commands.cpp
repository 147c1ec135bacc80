// Fuzz target: the connected modem session fed with the central's bytes (a script of reads, see
// scripted_line.h). The session timer assembles the lines and the line handler obeys them: clock
// setting (never reaching the machine's clock), receiving and sending files by XMODEM through the
// program's own archiver, deleting files, the end report and "Salir". Every input starts in a
// working folder laid out as the program's (its work folders and a few files), so that the
// central's masks reach the add and its walk over the folders. The session must end once the line
// goes quiet, and nothing outside the working folder may change.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/modem/protocol.h"
#include "client/shared/run_state.h"
#include "client/shared/zip_adapter.h"
#include "client/modem/xmodem.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/qt_main_window.h"
#include "tests/fuzz/scripted_line.h"

namespace {

using namespace fuzz;

// The working folder as the program makes it at start-up, with a few files in its folders (one
// whose name Windows-1252 cannot spell).
void lay_out_working_folder() {
    const fs::path& w = working_folder();
    empty_folder(w);
    for (const char* folder : {"tablas", "vigente", "trafico", "correo/entrante", "correo/saliente", "upgrade"})
        fs::create_directories(w / folder);
    write_file(w / "version.txt", "Quillamo\r\n1\r\n2.0\r\n2026\r\n");
    write_file(w / "tablas" / "tarifas.tab", "tarifa");
    write_file(w / "trafico" / "trafico.trf", "llamadas");
    write_file(w / "trafico" / "trafico.bak", "llamadas de antes");
    write_file(w / "correo" / "entrante" / "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.txt", "informe");
    write_file(w / "upgrade" / "UPG00001.ZIP", "PK");
}

// The central may delete any file it names. The fuzzer must not reach the machine's files, so an
// input whose delete command names a path (not a plain name in the working folder or in
// "trafico") is not run.
bool deletes_only_plain_names(std::string_view central) {
    std::string line;
    auto check = [&] {
        std::string upper;
        for (char c : line) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        line.clear();
        if (upper.size() < 4 || upper.compare(0, 4, "DEL ") != 0) return true;
        std::string_view name = std::string_view(upper).substr(4);
        if (name.starts_with("TRAFICO\\")) name.remove_prefix(8);
        return name.find_first_of("\\/:") == std::string_view::npos && name.find("..") == std::string_view::npos &&
               name.find('\0') == std::string_view::npos;
    };
    for (char c : central) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 13 || b == 10) {
            if (!check()) return false;
        } else if (b == 0 || b >= 20) {
            line.push_back(c);
        }
    }
    return check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> script(data, size);
    if (!deletes_only_plain_names(line::incoming(script))) return -1;
    TFA& fa = fresh_main_window();
    static const fs::path skip[] = {working_folder()};
    static const Snapshot before = [] {
        InstalarArchivador(nullptr);  // the program's own archiver
        write_file(prefix_root() / "outside.txt", "not the central's");
        return snapshot(prefix_root(), skip);
    }();
    lay_out_working_folder();

    reset_run_state();
    platform::reset_termination();
    platform::set_termination_handler(nullptr);
    Configuracion.ModoConexion = "N";
    Configuracion.NumeroPuerto = 1;
    Configuracion.VelocidadPuerto = 9600;
    UA::Estado.HermanoActivo = "S";  // the end of session applies nothing
    UA::Estado.EstadoTrafico = "B";
    AsignarTokens();
    UA::Estado.LineaIdent = "Ident=00042";
    line::play(script);
    UA::Estado.FaseModem = UA::Estado.FaseAnterior = "conectado";
    UA::Estado.UltimaActividad = platform::now();

    // Ticks of the session timer; each lets the timer's interval pass.
    int quiet_ticks = 0;
    while (!platform::termination_requested()) {
        fa.Timer1Timer();
        line::pass(std::max(fa.Timer1->interval(), 10));  // the dial tick's 10 ms at least
        if (line::exhausted() && ++quiet_ticks > 100000) finding("the session did not end after the line went quiet");
    }
    expect_same(before, snapshot(prefix_root(), skip), "the session changed files outside the working folder");
    return 0;
}
