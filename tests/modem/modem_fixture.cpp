/*
 * Gives modem tests the far end of a line and control over time. PeerLine reads one byte at a time
 * with a poll time-out, writes until all bytes are out, and builds its collectors on that
 * single-byte read. TestClock becomes the platform clock source while it exists. ModemTest resets
 * run state, hooks and the COM links in SetUp. Once UseTestClock has run, sleeps and idle waits
 * move the test clock through LetTimePass, which syncs the central first. TearDown removes the
 * hooks before it destroys the window, clock and central.
 */
#include "tests/modem/modem_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "client/modem/modem_io.h"
#include "client/modem/serial_port.h"
#include "platform/app.h"
#include "platform/serial.h"

// Returns the byte as 0 to 255, or -1 when nothing comes within the time-out, when poll fails, or
// when read gives anything but one byte.
int PeerLine::get(std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    unsigned char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : -1;
}

// Stops without a word on a failed or zero write, so the rest of the bytes can be lost.
void PeerLine::put(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads in 100 ms slices and drops every byte not in `wanted`, so it can overrun `timeout` by up
// to 100 ms.
int PeerLine::wait_for(std::string_view wanted, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int c = get(std::chrono::milliseconds(100));
        if (c >= 0 && wanted.find(static_cast<char>(c)) != std::string_view::npos) return c;
    }
    return -1;
}

namespace {
// Bytes from the line until `done` holds for what came, or the time runs out.
template <class Done>
std::string collect(PeerLine& p, std::chrono::milliseconds timeout, Done done) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string s;
    while (!done(s)) {
        // Each read waits only for the time that is left, so the whole collection stays inside
        // `timeout`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int c = p.get(left);
        if (c < 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}
}  // namespace

std::string PeerLine::take(std::size_t n, std::chrono::milliseconds timeout) {
    // Ends early on a time-out, so the result can be shorter than `n`.
    return collect(*this, timeout, [n](const std::string& s) { return s.size() >= n; });
}

std::string PeerLine::line(std::chrono::milliseconds timeout) {
    // The line keeps its closing '\r'; if none comes in time, whatever arrived is returned.
    return collect(*this, timeout, [](const std::string& s) { return !s.empty() && s.back() == '\r'; });
}

std::string PeerLine::drain(std::chrono::milliseconds quiet) {
    std::string s;
    // Only a gap of `quiet` ends it, so a steady stream keeps it reading.
    for (int c; (c = get(quiet)) >= 0;) s.push_back(static_cast<char>(c));
    return s;
}

TestClock::TestClock()
    : now_(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count()) {
    // The source captures `this`, so the destructor has to clear it before the clock goes away.
    platform::set_clock_source([this] { return now(); });
}

TestClock::~TestClock() { platform::set_clock_source(nullptr); }

platform::TimePoint TestClock::now() const {
    return platform::TimePoint(std::chrono::milliseconds(now_.load()));
}

void ModemTest::SetUp() {
    UA::ResetRunState();
    platform::reset_termination();
    platform::set_termination_handler(nullptr);
    // Records every sleep asked for, and once a test clock exists, lets that much test time pass.
    platform::set_sleep_hook([this](long long ms) {
        sleeps.push_back(ms);
        if (clock) LetTimePass(std::chrono::milliseconds(ms));
    });
    Configuracion.ModoConexion = "N";
    Configuracion.NumeroPuerto = 1;
    Configuracion.VelocidadPuerto = 9600;
    Configuracion.TelefonoCentral = "5551234";
    UA::Estado.HermanoActivo = "S";  // nothing to apply at the end of a session
    // Every COM port names a missing device until a central takes one: no test reaches the
    // machine's own serial ports.
    std::filesystem::create_directories(prefix.root() / "dosdevices");
    // com1 to com4 point at a path that is never created, so opening any of them fails until a
    // central is linked in.
    for (int n = 1; n <= 4; ++n)
        std::filesystem::create_symlink(prefix.root() / "no-device",
                                        prefix.root() / "dosdevices" / ("com" + std::to_string(n)));
}

void ModemTest::OpenWindow() {
    window = std::make_unique<TFA>();
    FA = window.get();
}

void ModemTest::TearDown() {
    Configuracion.ModoConexion = "N";
    // Closes every port in the range, whether or not it was opened.
    for (int n = kPrimerPuerto; n <= kUltimoPuerto; ++n) CerrarPuerto(n);
    platform::serial::set_idle_wait_hook(nullptr);
    platform::set_sleep_hook(nullptr);
    FA = nullptr;
    window.reset();
    // Comes after the hooks are cleared, because both hooks call LetTimePass, which uses the
    // clock.
    clock.reset();
    central.reset();
    ErrorRecepcion.clear();
    UA::ResetRunState();
}

simcentral::SimulatedCentral& ModemTest::StartCentral(simcentral::SimulatedCentral::Options options) {
    central = std::make_unique<simcentral::SimulatedCentral>(std::move(options));
    central->link_as(prefix.root(), 1);
    return *central;
}

TestClock& ModemTest::UseTestClock() {
    clock = std::make_unique<TestClock>();
    // Every idle wait the serial layer reports moves the test clock forward by its length.
    platform::serial::set_idle_wait_hook([this](int ms) { LetTimePass(std::chrono::milliseconds(ms)); });
    return *clock;
}

// Time that passes on the line lets the central read what the program wrote, as real time would:
// a purge of the program's output can then only drop bytes a real line would still hold.
void ModemTest::LetTimePass(std::chrono::milliseconds d) {
    if (central) central->sync();
    clock->advance(d);
}

void ModemTest::OpenPort() {
    std::string error;
    AbrirPuerto(1, 9600, 0, 8, 0, error);
    ASSERT_EQ(error, "");
}

// Ticks the window timer about every 2 ms of real time, then checks once more after the limit.
bool ModemTest::TickUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        FA->Timer1Timer();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

bool ModemTest::Ended() const { return platform::termination_requested(); }

bool ModemTest::Logged(const std::string& line) const {
    auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
}
