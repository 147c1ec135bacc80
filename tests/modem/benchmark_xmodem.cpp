// Benchmark (not a test): the program's XMODEM against lrzsz's, like with like, over pseudo-terminals.
//   Senders: the program (EnviarXmodem) and `sx -k` each send the same container to `rx -c`.
//   Receivers: `sx -k` sends the same container to the program (RecibirXmodem) and to `rx -c`.
// The runs are interleaved (the order alternates every round) and summed up by their medians. Every
// run says what stalled: the NAKs and time-outs lrzsz saw (counted by the preload library) and the
// program's waits that heard nothing for 2 s or more; a run with a stall is marked, so a stall
// never passes for speed. rx looks for a repeated EOT for 1 s at the end of every transfer it
// receives: that second is part of both sender figures and of rx's receiver figure.
// Then the program's turnaround per block against a peer in this process that answers at once:
// as sender, from the peer's write of an ACK to its read of the next frame's first byte; as
// receiver, from the peer's write of a frame to its read of the ACK.
//   xmodem_benchmark PRELOAD_LIBRARY [megabytes, default 1] [rounds, default 5]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/modem/modem_io.h"
#include "client/shared/run_state.h"
#include "client/modem/serial_port.h"
#include "client/modem/xmodem.h"
#include "platform/serial.h"
#include "tests/support/null_archiver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Both ends raw, as the program and lrzsz leave a line.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
        path = name;
        for (int fd : {master, slave}) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// What an lrzsz process saw, from the preload library's report.
struct PeerStats {
    long purges = -1, timeouts = -1, naks = -1;
    bool stalled() const { return timeouts != 0 || naks != 0; }
};

PeerStats read_stats(const fs::path& file) {
    PeerStats s;
    std::ifstream in(file);
    std::string name;
    long value = 0;
    while (in >> name >> value) {
        if (name == "purges") s.purges = value;
        if (name == "timeouts") s.timeouts = value;
        if (name == "naks") s.naks = value;
    }
    return s;
}

struct Peer {
    pid_t pid = -1;
    fs::path stats;
};

Peer spawn(const std::vector<std::string>& argv, int line, const fs::path& dir, const std::string& preload,
           const std::string& tag) {
    Peer p;
    p.stats = dir / (tag + ".stats");
    fs::remove(p.stats);
    p.pid = fork();
    if (p.pid == 0) {
        dup2(line, 0);
        dup2(line, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("QUILLAMO_PEER_STATS", p.stats.c_str(), 1);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return p;
}

// Waits for the peer; its exit status and what it saw.
int finish(const Peer& p, PeerStats& stats) {
    int st = 0;
    waitpid(p.pid, &st, 0);
    stats = read_stats(p.stats);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The program's waits that heard nothing for 2 s or more (the idle-wait hook runs after each such
// spell; the waits themselves keep their own limits).
long g_silent_spells = 0;

// The program on COM1 = the pseudo-terminal's slave.
void open_program_port(const fs::path& prefix, const Pty& pty) {
    const fs::path link = prefix / "dosdevices" / "com1";
    fs::remove(link);
    fs::create_symlink(pty.path, link);
    std::string error;
    AbrirPuerto(1, 115200, 0, 8, 0, error);
    if (!error.empty()) throw std::runtime_error(error);
}

struct Run {
    std::string name;
    double wall = 0;
    bool ok = false;
    std::string stalls;  // what each side saw
    bool stalled = false;
};

std::string side(const char* who, const PeerStats& s) {
    char b[160];
    std::snprintf(b, sizeof b, "%s: %ld NAKs, %ld time-outs, %ld purges neutralised", who, s.naks, s.timeouts,
                  s.purges);
    return b;
}

std::string program_side(const char* who, long spells) {
    char b[120];
    std::snprintf(b, sizeof b, "%s: %ld silent spells of 2 s", who, spells);
    return b;
}

struct Bench {
    fs::path prefix, senders, receivers;
    std::string preload, data;

    bool same(const fs::path& file) const {
        const std::string got = read_file(file);
        return got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
    }

    Run program_to_rx() {
        Pty pty;
        open_program_port(prefix, pty);
        fs::remove(senders / "out.zip");
        Peer rx = spawn({"rx", "-c", "out.zip"}, pty.master, senders, preload, "rx");
        g_silent_spells = 0;
        std::string sent = data, result;
        const auto t0 = Clock::now();
        EnviarXmodem(sent, result);
        PeerStats s;
        const int st = finish(rx, s);
        Run r;
        r.name = "program -> rx -c";
        r.wall = seconds_since(t0);
        CerrarPuerto(1);
        r.ok = result == "Transferencia Ok" && st == 0 && same(senders / "out.zip");
        r.stalls = program_side("sender (program)", g_silent_spells) + "; " + side("receiver (rx -c)", s);
        r.stalled = g_silent_spells != 0 || s.stalled();
        return r;
    }

    Run sx_to_rx(bool into_program_slot) {
        Pty pty;
        const fs::path dir = into_program_slot ? receivers : senders;
        fs::remove(dir / "out.zip");
        // Senders: sx on the slave (the program's end), rx on the master, as in program_to_rx.
        // Receivers: sx on the master, rx on the slave (the program's end), as in sx_to_program.
        const int sx_line = into_program_slot ? pty.master : pty.slave;
        const int rx_line = into_program_slot ? pty.slave : pty.master;
        const auto t0 = Clock::now();
        Peer rx = spawn({"rx", "-c", "out.zip"}, rx_line, dir, preload, "rx");
        Peer sx = spawn({"sx", "-k", "in.zip"}, sx_line, dir, preload, "sx");
        PeerStats ss, rs;
        const int sst = finish(sx, ss), rst = finish(rx, rs);
        Run r;
        r.name = into_program_slot ? "sx -k -> rx -c (receiver)" : "sx -k -> rx -c (sender)";
        r.wall = seconds_since(t0);
        r.ok = sst == 0 && rst == 0 && same(dir / "out.zip");
        r.stalls = side("sender (sx -k)", ss) + "; " + side("receiver (rx -c)", rs);
        r.stalled = ss.stalled() || rs.stalled();
        return r;
    }

    Run sx_to_program() {
        Pty pty;
        open_program_port(prefix, pty);
        g_silent_spells = 0;
        const auto t0 = Clock::now();
        Peer sx = spawn({"sx", "-k", "in.zip"}, pty.master, receivers, preload, "sx");
        std::string got, result;
        RecibirXmodem(got, result);
        PeerStats s;
        const int st = finish(sx, s);
        Run r;
        r.name = "sx -k -> program";
        r.wall = seconds_since(t0);
        CerrarPuerto(1);
        r.ok = result == "Transferencia OK" && st == 0 && got.size() >= data.size() &&
               got.compare(0, data.size(), data) == 0;
        r.stalls = side("sender (sx -k)", s) + "; " + program_side("receiver (program)", g_silent_spells);
        r.stalled = g_silent_spells != 0 || s.stalled();
        return r;
    }
};

// The peer's side on the master descriptor.
bool get_exact(int fd, char* buf, std::size_t n, int timeout_ms = 20000) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        const ssize_t k = read(fd, buf + got, n - got);
        if (k <= 0) return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

void put(int fd, std::string_view b) {
    while (!b.empty()) {
        const ssize_t k = write(fd, b.data(), b.size());
        if (k <= 0) return;
        b.remove_prefix(static_cast<std::size_t>(k));
    }
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void summary(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("  %-38s no blocks\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
    std::printf("  %-38s %5zu blocks: median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", what, v.size(),
                at(0.5), at(0.9), at(0.99), v.back());
}

// The program sends to a peer that acknowledges every frame at once.
std::vector<double> sender_turnaround(Bench& b, double& wall, std::string& result) {
    Pty pty;
    open_program_port(b.prefix, pty);
    std::vector<double> times;
    std::thread peer([&] {
        const int fd = pty.master;
        put(fd, "C");
        Clock::time_point acked{};
        bool first = true;
        std::vector<char> frame(1029);
        for (;;) {
            char h = 0;
            if (!get_exact(fd, &h, 1)) return;
            if (!first) times.push_back(ms_between(acked, Clock::now()));
            first = false;
            if (h == xmodem::EOT) {
                put(fd, std::string(1, xmodem::ACK));
                return;
            }
            const std::size_t rest = (h == xmodem::STX ? 1024 : 128) + 4;
            if (!get_exact(fd, frame.data(), rest)) return;
            acked = Clock::now();
            put(fd, std::string(1, xmodem::ACK));
        }
    });
    std::string sent = b.data;
    const auto t0 = Clock::now();
    EnviarXmodem(sent, result);
    wall = seconds_since(t0);
    peer.join();
    CerrarPuerto(1);
    return times;
}

// The program receives from a peer that sends every frame as soon as the last one is acknowledged.
std::vector<double> receiver_turnaround(Bench& b, double& wall, std::string& result) {
    Pty pty;
    open_program_port(b.prefix, pty);
    std::vector<double> times;
    std::thread peer([&] {
        const int fd = pty.master;
        char c = 0;
        do {
            if (!get_exact(fd, &c, 1)) return;
        } while (c != 'C');
        const std::size_t blocks = (b.data.size() + 1023) / 1024;
        std::string padded = b.data;
        padded.resize(blocks * 1024, '\x1A');
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::string frame =
                xmodem::Trama(static_cast<std::uint8_t>(i + 1), std::string_view(padded).substr(i * 1024, 1024), true);
            const auto sent = Clock::now();
            put(fd, frame);
            if (!get_exact(fd, &c, 1) || c != xmodem::ACK) return;
            times.push_back(ms_between(sent, Clock::now()));
        }
        put(fd, std::string(1, xmodem::EOT));
        get_exact(fd, &c, 1);
    });
    std::string got;
    const auto t0 = Clock::now();
    RecibirXmodem(got, result);
    wall = seconds_since(t0);
    peer.join();
    CerrarPuerto(1);
    return times;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void report(const char* title, const std::vector<Run>& a, const std::vector<Run>& b) {
    std::vector<double> wa, wb;
    int sa = 0, sb = 0;
    for (const auto& r : a) {
        wa.push_back(r.wall);
        sa += r.stalled || !r.ok;
    }
    for (const auto& r : b) {
        wb.push_back(r.wall);
        sb += r.stalled || !r.ok;
    }
    std::printf("%s\n  %-26s median %7.3f s over %zu runs, %d with a stall or a failure\n", title,
                a.front().name.c_str(), median(wa), wa.size(), sa);
    std::printf("  %-26s median %7.3f s over %zu runs, %d with a stall or a failure\n", b.front().name.c_str(),
                median(wb), wb.size(), sb);
    std::printf("  ratio program / lrzsz: %.2f\n", median(wa) / median(wb));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PRELOAD_LIBRARY [megabytes, default 1] [rounds, default 5]\n", argv[0]);
        return 2;
    }
    Bench b;
    b.preload = fs::absolute(argv[1]).string();
    const auto size = static_cast<std::size_t>((argc > 2 ? std::atof(argv[2]) : 1.0) * 1024 * 1024);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    b.prefix = fs::temp_directory_path() / ("quillamo-xbench-" + std::to_string(getpid()));
    b.senders = b.prefix / "senders";
    b.receivers = b.prefix / "receivers";
    fs::create_directories(b.prefix / "dosdevices");
    fs::create_directories(b.senders);
    fs::create_directories(b.receivers);
    setenv("QUILLAMO_PREFIX", b.prefix.c_str(), 1);
    if (chdir(b.prefix.c_str()) != 0) return 1;  // recibo.zip lands here
    b.data.resize(size);
    std::mt19937 rng(7);
    for (auto& c : b.data) c = static_cast<char>(rng());
    for (const auto& d : {b.senders, b.receivers}) std::ofstream(d / "in.zip", std::ios::binary) << b.data;
    Configuracion.ModoConexion = "N";
    Configuracion.NumeroPuerto = 1;
    Configuracion.VelocidadPuerto = 115200;
    InstalarArchivador(std::make_shared<NullArchiver>());  // the benchmark compares the bytes itself
    platform::serial::set_idle_wait_hook([](int) { ++g_silent_spells; }, 2000);

    std::printf("container: %zu bytes, %d rounds, order alternating\n", size, rounds);
    std::vector<Run> prog_send, lrzsz_send, prog_recv, lrzsz_recv;
    auto show = [](const Run& r) {
        std::printf("  %-26s %7.3f s %-6s %s%s\n", r.name.c_str(), r.wall, r.ok ? "ok" : "FAILED", r.stalls.c_str(),
                    r.stalled ? "  <- STALL" : "");
        std::fflush(stdout);
    };
    for (int i = 0; i < rounds; ++i) {
        std::printf("round %d\n", i + 1);
        const bool program_first = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == program_first) {
                prog_send.push_back(b.program_to_rx());
                show(prog_send.back());
            } else {
                lrzsz_send.push_back(b.sx_to_rx(false));
                show(lrzsz_send.back());
            }
        }
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == program_first) {
                prog_recv.push_back(b.sx_to_program());
                show(prog_recv.back());
            } else {
                lrzsz_recv.push_back(b.sx_to_rx(true));
                show(lrzsz_recv.back());
            }
        }
    }
    report("senders, to rx -c:", prog_send, lrzsz_send);
    report("receivers, from sx -k:", prog_recv, lrzsz_recv);

    std::printf("turnaround against a peer that answers at once:\n");
    double wall = 0;
    std::string result;
    const auto ack_to_frame = sender_turnaround(b, wall, result);
    std::printf("  program sending: %s in %.3f s\n", result.c_str(), wall);
    summary("ACK -> next frame's first byte", ack_to_frame);
    const auto frame_to_ack = receiver_turnaround(b, wall, result);
    std::printf("  program receiving: %s in %.3f s\n", result.c_str(), wall);
    summary("frame -> its ACK", frame_to_ack);
    fs::remove_all(b.prefix);
    return 0;
}
