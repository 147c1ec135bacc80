/*
 * Stands in for the serial port driver: every port routine reads and writes one shared Line,
 * whatever port number it gets. play parses the length-prefixed script into a queue of reads and,
 * once per process, installs a test clock held in g_now, a sleep hook that advances it, and a
 * clock setter that only reports success. LeerPuerto takes the next non-empty read, EsperarEntrada
 * uses up silent reads by advancing the clock, and EscribirPuerto records output and charges time
 * for it. The modem status lines stay up only while reads remain, so the session sees the line
 * drop once the script is used up.
 */
#include "tests/fuzz/scripted_line.h"

#include <atomic>
#include <chrono>
#include <deque>

#include "client/modem/serial_port.h"
#include "platform/clock.h"

namespace fuzz::line {
namespace {

struct Line {
    std::deque<std::string> reads;  // an empty string waits out the time-out
    std::string written;
    bool open = false;
};
Line g_line;
TPuertoCom g_ports[kUltimoPuerto];
std::atomic<long long> g_now{0};

// Negative waits count as zero, so the test clock never goes back.
void advance(long long ms) { g_now += ms < 0 ? 0 : ms; }

}  // namespace

std::string incoming(std::span<const std::uint8_t> script) {
    std::string all;
    for (std::size_t i = 0; i < script.size();) {
        // The length byte is clamped to what remains: the script {5,'a','b'} gives n = min(5, 2) =
        // 2, one read "ab", and ends.
        const std::size_t n = std::min<std::size_t>(script[i], script.size() - i - 1);
        all.append(reinterpret_cast<const char*>(script.data() + i + 1), n);
        i += 1 + n;
    }
    return all;
}

void play(std::span<const std::uint8_t> script) {
    g_line = Line{};
    for (std::size_t i = 0; i < script.size();) {
        const std::size_t n = std::min<std::size_t>(script[i], script.size() - i - 1);
        g_line.reads.emplace_back(reinterpret_cast<const char*>(script.data() + i + 1), n);
        i += 1 + n;
    }
    g_line.open = true;
    for (auto& p : g_ports) p.TextoLeido.clear();
    // Runs once per process: the clock is seeded from real time on the first input only, and later
    // inputs carry on from there.
    static const bool hooks = [] {
        g_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
        platform::set_clock_source([] { return platform::TimePoint(std::chrono::milliseconds(g_now.load())); });
        platform::set_sleep_hook([](long long ms) { advance(ms); });
        platform::set_local_time_setter([](const platform::LocalTime&) { return true; });
        return true;
    }();
    (void)hooks;
}

const std::string& written() { return g_line.written; }
bool exhausted() { return g_line.reads.empty(); }
void pass(long long ms) { advance(ms); }

}  // namespace fuzz::line

using fuzz::line::g_line;
using fuzz::line::g_ports;

// Ports are numbered from 1; any number outside the range gets nullptr, which every routine here
// checks.
TPuertoCom* PuertoCom(int n) { return n >= kPrimerPuerto && n <= kUltimoPuerto ? &g_ports[n - 1] : nullptr; }

int TiempoEscritura(std::size_t longitud, std::uint32_t baudios) {
    // 96 bytes at 9600 baud take 96 * 12000 / 9600 = 120 ms; 10 bytes give 12, raised to the 100
    // ms floor; zero baud gives 100.
    const long long ms = baudios ? static_cast<long long>(longitud) * 12000 / baudios : 100;
    return static_cast<int>(std::max<long long>(100, ms));
}

void AbrirPuerto(int n, std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t, std::string& error) {
    if (!PuertoCom(n)) error = "ERROR, COM" + std::to_string(n) + " NOT SUPPORTED. ";
}

void BorrarBufferLectura(int n, std::string&) {
    if (auto* p = PuertoCom(n)) p->TextoLeido.clear();
}

void BorrarBuffers(int n, std::string& error) { BorrarBufferLectura(n, error); }

void BorrarErrorPuerto(int n, std::string&) {
    TPuertoCom* p = PuertoCom(n);
    if (!p) return;
    // The queued count is the size of the next read, 0 for a silent read or an ended script.
    p->Estado.cbInQue = !g_line.reads.empty() ? static_cast<std::uint32_t>(g_line.reads.front().size()) : 0;
}

void EstadoModem(int n, std::string&) {
    TPuertoCom* p = PuertoCom(n);
    if (!p) return;
    // CTS and the carrier while the central has more to say.
    p->LineasModem = g_line.open && !g_line.reads.empty() ? 0x10 | 0x80 : 0;
}

void EscribirPuerto(int n, std::string_view texto, bool, std::string& error) {
    if (!PuertoCom(n)) {
        error = "ERROR, COM" + std::to_string(n) + " NOT SUPPORTED. ";
        return;
    }
    // A session that writes without end is a finding of its own: the length is bounded.
    if (g_line.written.size() < (1u << 22)) g_line.written.append(texto);
    // A tenth of the write time: 10 bytes cost 100 / 10 = 10 ms on the test clock.
    fuzz::line::advance(TiempoEscritura(texto.size(), 9600) / 10);
}

void LeerPuerto(int n, std::string&) {
    TPuertoCom* p = PuertoCom(n);
    if (!p) return;
    p->TextoLeido.clear();
    // A silent read is left queued: only EsperarEntrada uses it up, so a read never skips a
    // time-out.
    if (g_line.reads.empty() || g_line.reads.front().empty()) return;
    p->TextoLeido = std::move(g_line.reads.front());
    g_line.reads.pop_front();
}

void SenalPuerto(int, std::uint32_t, std::string&) {}
void CerrarPuerto(int n, std::string&) { CerrarPuerto(n); }
void CerrarPuerto(int n) {
    if (auto* p = PuertoCom(n)) p->TextoLeido.clear();
}

bool EsperarEntrada(int, int ms) {
    // Pending data is reported without being taken; LeerPuerto takes it.
    if (!g_line.reads.empty() && !g_line.reads.front().empty()) return true;
    // A silent read of the script (or the end of it): the whole wait passes.
    if (!g_line.reads.empty()) g_line.reads.pop_front();
    fuzz::line::advance(ms);
    return false;
}
