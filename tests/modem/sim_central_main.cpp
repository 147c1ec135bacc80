// quillamo-sim-central: the simulated modem and central office as a program, to try an office's
// modem settings on one machine. It opens a pseudo-terminal, optionally links an office prefix's
// dosdevices/comN to it, optionally starts the program, and then plays the central's side of one
// session: it answers the AT commands, connects, greets, reads the identification line, optionally
// sends a container with "Recibir dato" (lrzsz's sx) and fetches files with "Enviar  dato" (rx),
// sends the end report "Comunicación exitosa" and "Salir". Everything that crosses the line is
// printed as it goes. Every wait is bounded; a stop signal ends the run early.
//
// Exit status: 0 when the whole conversation went through (and the program, when started here,
// ended with 0); 1 when it did not; 2 for a wrong command line or a line that cannot be set up.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/modem/sim_central.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t g_signal = 0;
extern "C" void on_signal(int s) { g_signal = s; }

const char kUsage[] =
    "usage: quillamo-sim-central [--link PATH] [--send FILE] [--fetch NAMES] [--save DIR]\n"
    "                            [--timeout SECONDS] [-- PROGRAM [ARGUMENTS...]]\n"
    "  --link PATH      make PATH (an office prefix's dosdevices/comN) a link to the simulated line;\n"
    "                   the link that was there is put back at the end\n"
    "  --send FILE      after the identification line, send the container FILE (\"Recibir dato\")\n"
    "  --fetch NAMES    then ask for the office's files NAMES (\"Enviar  dato\"), e.g. TRAFICO\\TRAFICO.TRF\n"
    "  --save DIR       where the fetched container is kept, as envio.zip (default: this folder)\n"
    "  --timeout S      bound of the whole run in seconds (default 150)\n"
    "  -- PROGRAM ...   start the program (the office's quillamo.exe) and report its exit status;\n"
    "                   without it, start the office yourself once the line is printed\n";

struct Settings {
    fs::path link;
    fs::path send;
    std::string fetch;
    fs::path save = ".";
    int timeout_s = 150;
    std::vector<std::string> program;
};

std::optional<Settings> Parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            s.program.assign(argv + i + 1, argv + argc);
            if (s.program.empty()) return std::nullopt;
            break;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string v = argv[++i];
        if (a == "--link") {
            s.link = v;
        } else if (a == "--send") {
            s.send = fs::absolute(v);
        } else if (a == "--fetch") {
            s.fetch = v;
        } else if (a == "--save") {
            s.save = v;
        } else if (a == "--timeout") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || n < 10 || n > 3600) return std::nullopt;
            s.timeout_s = static_cast<int>(n);
        } else {
            return std::nullopt;
        }
    }
    return s;
}

// Bytes of the line as text: printable ASCII as it is, Windows-1252 letters as UTF-8, the rest as \xNN.
std::string Show(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0xa0) {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string ShowLine(const std::string& line) {
    if (line == simcentral::acknowledgement_token()) return "[acknowledgement]";
    if (line.empty()) return "[empty line]";
    if (line.starts_with(simcentral::end_report_token())) return "[end report] \"" + Show(line.substr(7)) + "\"";
    return "\"" + Show(line) + "\"";
}

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void Say(const std::string& text) { std::cout << text << std::endl; }

// PATH made a symbolic link to the line for the run; what was there before is put back.
class LineLink {
public:
    LineLink(fs::path path, fs::path target) : path_(std::move(path)), target_(std::move(target)) {
        const fs::path folder = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
        if (!fs::is_directory(folder))
            throw std::runtime_error("the folder " + folder.string() +
                                     " does not exist: give the prefix's dosdevices/comN (make the folder first)");
        std::error_code ec;
        const auto st = fs::symlink_status(path_, ec);
        if (fs::is_symlink(st)) {
            previous_ = fs::read_symlink(path_);
        } else if (fs::exists(st)) {
            throw std::runtime_error(path_.string() + " is not a symbolic link: it is left alone; give a dosdevices/comN link");
        }
        Place(target_);
    }
    ~LineLink() {
        std::error_code ec;
        if (fs::read_symlink(path_, ec) != target_) return;  // somebody changed it meanwhile
        if (previous_.empty()) {
            fs::remove(path_, ec);
        } else {
            try {
                Place(previous_);
            } catch (const std::exception& e) {
                std::cerr << "quillamo-sim-central: " << e.what() << std::endl;
            }
        }
    }
    LineLink(const LineLink&) = delete;
    LineLink& operator=(const LineLink&) = delete;
    const fs::path& previous() const { return previous_; }

private:
    // A fresh link beside, renamed over the name: the name never points nowhere.
    void Place(const fs::path& target) {
        const fs::path temp = path_.string() + ".sim-" + std::to_string(::getpid());
        fs::remove(temp);
        fs::create_symlink(target, temp);
        fs::rename(temp, path_);
    }
    fs::path path_, target_, previous_;
};

// The office's program, started here; stopped (SIGTERM, then SIGKILL) if it still runs at the end.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives this program
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            std::perror(args[0]);
            ::_exit(127);
        }
    }
    ~Program() { Stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Ended() {
        if (status_ >= 0) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    }
    // Waits for the end; false when it still runs after `limit` or a stop signal came.
    bool Wait(Clock::duration limit) {
        const auto end = Clock::now() + limit;
        while (!Ended()) {
            if (Clock::now() >= end || g_signal) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // A stop signal, 20 s for the program's end of session, then SIGKILL.
    void Stop() {
        if (Ended()) return;
        ::kill(pid_, SIGTERM);
        const auto end = Clock::now() + 20s;
        while (!Ended() && Clock::now() < end) std::this_thread::sleep_for(50ms);
        if (Ended()) return;
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = 128 + SIGKILL;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A file of a unique name in the temporary folder, removed at the end.
class TempFile {
public:
    TempFile() {
        std::string name = (fs::temp_directory_path() / "quillamo-sim-central.XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) throw std::runtime_error("cannot make a file in " + fs::temp_directory_path().string());
        ::close(fd);
        path_ = name;
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class Conversation {
public:
    Conversation(simcentral::SimulatedCentral& central, int line, Program* program, Clock::time_point deadline)
        : central_(central), line_(line), program_(program), deadline_(deadline) {}

    bool Run(const Settings& s) {
        if (!Dialled()) return false;
        if (!Identified()) return false;
        bool ok = true;
        if (!s.send.empty()) ok = Receive(s.send) && ok;
        if (!s.fetch.empty()) ok = Fetch(s.fetch, s.save) && ok;
        ok = EndReport() && ok;
        return Salir() && ok;
    }

private:
    // Waits until `done` holds; says why not when the program ended, a stop signal came or `limit`
    // (within the run's bound) passed. Wakes on every byte from the office, else every 100 ms.
    bool Await(const std::function<bool()>& done, Clock::duration limit, const std::string& what) {
        const auto begin = Clock::now();
        const auto end = std::min(begin + limit, deadline_);
        while (!done()) {
            if (g_signal) {
                Say("!! stopped by signal " + std::to_string(g_signal) + " while waiting for " + what);
                return false;
            }
            if (program_ && program_->Ended()) {
                Say("!! the program ended (status " + std::to_string(program_->status()) + ") before " + what);
                return false;
            }
            if (Clock::now() >= end) {
                Say("!! no " + what + " within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(end - begin + 500ms).count()) +
                    " s");
                return false;
            }
            const std::size_t seen = central_.received().size();
            central_.wait_until([seen](const std::string& r) { return r.size() != seen; }, 100ms);
        }
        return true;
    }

    std::size_t Lines() const { return central_.data_lines().size(); }

    // The AT commands, as the modem got them, up to the dial command and the connection.
    bool Dialled() {
        const bool spoke = Await([&] { return !central_.received().empty(); }, 30s,
                                 "byte from the office on the line (is the office's Port the N of its "
                                 "dosdevices/comN, and its Connection N?)");
        if (!spoke) return false;
        const bool connected = Await([&] { return central_.connected(); }, 90s, "dial command (ATD...)");
        std::string commands = central_.received();
        if (auto ident = commands.find("Ident="); ident != std::string::npos) commands.resize(ident);
        std::size_t from = 0;
        for (std::size_t cr = commands.find('\r'); cr != std::string::npos; cr = commands.find('\r', from)) {
            std::string cmd = commands.substr(from, cr - from);
            from = cr + 1;
            std::erase(cmd, '\n');
            std::string upper = cmd;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper.starts_with("ATD")) {
                std::string number = Trim(cmd.substr(upper.starts_with("ATDT") || upper.starts_with("ATDP") ? 4 : 3));
                number.erase(0, number.find_first_not_of(' '));
                Say("office  -> modem    \"" + Show(cmd) + "\"   (number dialled: " +
                    (number.empty() ? std::string("none: the office's Phone is empty") : Show(number)) + ")");
            } else if (upper.starts_with("AT")) {
                Say("office  -> modem    \"" + Show(cmd) + "\"");
                Say("modem   -> office   OK");
            } else {
                Say("office  -> modem    \"" + Show(cmd) + "\"   (not an AT command: no answer)");
            }
        }
        if (!connected) return false;
        SayLineSettings();
        Say("modem   -> office   CONNECT 9600");
        Say("central -> office   greeting (12 bytes)");
        return true;
    }

    // What the office set on its end of the line (the port's speed and framing).
    void SayLineSettings() const {
        termios tio{};
        if (::tcgetattr(line_, &tio) != 0) return;
        static const std::pair<speed_t, const char*> speeds[] = {
            {B300, "300"},     {B1200, "1200"},   {B2400, "2400"},     {B4800, "4800"},    {B9600, "9600"},
            {B19200, "19200"}, {B38400, "38400"}, {B57600, "57600"},   {B115200, "115200"}, {B230400, "230400"}};
        std::string baud = "another speed";
        for (const auto& [code, text] : speeds)
            if (cfgetospeed(&tio) == code) baud = text;
        const int bits = (tio.c_cflag & CSIZE) == CS8 ? 8 : (tio.c_cflag & CSIZE) == CS7 ? 7 : (tio.c_cflag & CSIZE) == CS6 ? 6 : 5;
        const char parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
        Say("          (the office's port: " + baud + " baud, " + std::to_string(bits) + parity +
            ((tio.c_cflag & CSTOPB) ? "2" : "1") + ")");
    }

    // The identification line, sent twice in a row, field by field.
    bool Identified() {
        if (!Await([&] { return Lines() >= 1; }, 30s, "identification line after the greeting")) return false;
        const std::string line = central_.data_lines()[0];
        const std::string half = line.substr(0, line.size() / 2);
        const bool twice = line.size() % 2 == 0 && line.substr(line.size() / 2) == half;
        Say("office  -> central  identification line, " + std::to_string(line.size()) + " bytes" +
            (twice ? " (the same " + std::to_string(half.size()) + " bytes twice):" : " (not twice the same):"));
        const std::string& f = twice ? half : line;
        if (!f.starts_with("Ident=") || f.size() < 52) {
            Say("!! not an identification line: " + ShowLine(line));
            return false;
        }
        std::string codes;
        for (std::size_t i = 13; i < 28; i += 3) codes += f.substr(i, 3) + (i < 25 ? " " : "");
        Say("          office \"" + Show(Trim(f.substr(6, 5))) + "\", traffic state " + Show(f.substr(11, 1)) +
            ", table kind " + Show(f.substr(12, 1)) + ", office password as character codes " + codes);
        Say("          version \"" + Show(Trim(f.substr(28, 24))) + "\"");
        if (f.size() == 52) Say("          no table or upgrade files");
        for (std::size_t at = 52; at + 22 <= f.size(); at += 22)
            Say("          file " + Show(Trim(f.substr(at, 12))) + "  " + Show(Trim(f.substr(at + 12, 10))));
        return twice;
    }

    // One command and its confirmation; a peer gets the line for the transfer: a sending one before
    // the confirmation (the office asks for the first block at once), a receiving one after it.
    // Returns the office's replies after its echo, or nothing when the exchange broke off.
    enum class Peer { None, Sends, Receives };
    std::optional<std::vector<std::string>> Command(const std::string& command, std::size_t replies,
                                                    const std::vector<std::string>& peer = {},
                                                    Peer kind = Peer::None, const fs::path& workdir = {}) {
        const std::size_t start = Lines();
        Say("central -> office   " + ShowLine(command));
        central_.send(command + "\r");
        if (!Await([&] { return Lines() > start; }, 15s, "echo of the command")) return std::nullopt;
        Say("office  -> central  " + ShowLine(central_.data_lines()[start]) + "   (the echo)");
        std::thread lent;
        int peer_status = -1;
        // The peer's own messages go to a file, shown when it fails.
        TempFile messages;
        auto lend = [&] {
            std::vector<std::string> env;
            std::error_code ec;
            if (fs::exists(NOFLUSH_LIBRARY, ec)) env.push_back(std::string("LD_PRELOAD=") + NOFLUSH_LIBRARY);
            if (kind == Peer::Sends) env.push_back("QUILLAMO_PEER_BYTEWISE=1");
            std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh",
                                             messages.path()};
            argv.insert(argv.end(), peer.begin(), peer.end());
            lent = std::thread([&, env, argv] { peer_status = central_.run_peer(argv, env, 60s, workdir); });
            Await([&] { return central_.lent(); }, 5s, "the line for " + peer[0]);
        };
        if (kind == Peer::Sends) lend();
        Say("central -> office   [confirmation]");
        central_.send(simcentral::confirmation_token() + "\r");
        if (kind == Peer::Receives) lend();
        if (lent.joinable()) {
            lent.join();
            std::string argv;
            for (const auto& a : peer) argv += (argv.empty() ? "" : " ") + a;
            Say("          XMODEM by " + argv + ": " +
                (peer_status == 0     ? std::string("done")
                 : peer_status == 127 ? std::string("could not be started (lrzsz installed?)")
                                      : "failed (status " + std::to_string(peer_status) + ")"));
            if (peer_status != 0) {
                std::cout << messages.text() << std::endl;
                return std::nullopt;
            }
        }
        const bool all = Await([&] { return Lines() >= start + 1 + replies; }, 30s, "reply to the command");
        const auto lines = central_.data_lines();
        std::vector<std::string> got(lines.begin() + static_cast<long>(start + 1), lines.end());
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(got[i].empty() && i > 0 && got[i - 1] == simcentral::acknowledgement_token()))
                Say("office  -> central  " + ShowLine(got[i]));
        if (!all) return std::nullopt;
        return got;
    }

    static bool TransferOk(const std::optional<std::vector<std::string>>& r, std::string_view ok) {
        return r && r->size() >= 3 && (*r)[0] == simcentral::acknowledgement_token() && (*r)[2] == ok;
    }

    bool Receive(const fs::path& file) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) {
            Say("!! cannot send " + file.string() + ": " + ec.message());
            return false;
        }
        Say("          (the central sends " + file.string() + ", " + std::to_string(size) + " bytes, in 1K blocks)");
        return TransferOk(Command("Recibir dato", 3, {"sx", "-k", file.string()}, Peer::Sends, file.parent_path()),
                          "Transferencia OK");
    }

    bool Fetch(const std::string& names, const fs::path& save) {
        std::error_code ec;
        fs::remove(save / "envio.zip", ec);
        auto r = Command("Enviar  dato" + names, 3, {"rx", "-c", "envio.zip"}, Peer::Receives, save);
        const bool ok = TransferOk(r, "Transferencia Ok");
        if (ok) {
            Say("          (the central keeps it as " + (save / "envio.zip").string() + ", " +
                std::to_string(fs::file_size(save / "envio.zip", ec)) + " bytes with the last block's padding)");
        }
        return ok;
    }

    bool EndReport() {
        auto r = Command(simcentral::end_report_token() + "Comunicaci\xf3n exitosa", 2);
        return r && !r->empty() && (*r)[0] == simcentral::acknowledgement_token();
    }

    // "Salir" without retry values: the office keeps its own. Waits until the office has read it.
    bool Salir() {
        Say("central -> office   \"Salir\"");
        central_.send("Salir\r");
        return Await(
            [&] {
                int pending = 0;
                return ::ioctl(line_, FIONREAD, &pending) == 0 && pending == 0;
            },
            20s, "read of \"Salir\" by the office");
    }

    simcentral::SimulatedCentral& central_;
    int line_;
    Program* program_;
    Clock::time_point deadline_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << kUsage;
        return 0;
    }
    const auto settings = Parse(argc, argv);
    if (!settings) {
        std::cerr << kUsage;
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);

    const auto deadline = Clock::now() + std::chrono::seconds(settings->timeout_s);
    try {
        simcentral::SimulatedCentral central({.echo = true, .dial_delay = 2500ms});
        // The office's end of the line, kept open to see what the office sets on it.
        Fd line(::open(central.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        std::optional<LineLink> link;
        if (!settings->link.empty()) link.emplace(settings->link, central.slave_path());
        Say("== the simulated modem's line is " + central.slave_path() +
            (link ? ", linked as " + settings->link.string() +
                        (link->previous().empty() ? "" : " (until the end; it pointed at " + link->previous().string() + ")")
                  : ""));
        std::optional<Program> program;
        if (!settings->program.empty()) {
            Say("== starting " + settings->program[0]);
            program.emplace(settings->program);
        } else {
            Say("== waiting for the office to dial (start its quillamo.exe now)");
        }
        Conversation conversation(central, line.get(), program ? &*program : nullptr, deadline);
        bool ok = conversation.Run(*settings);
        Say(ok ? "== the conversation went through" : "== the conversation broke off");
        if (program) {
            // After "Salir" the office ends its session by itself (a pause of 3 s is part of it).
            if (!ok || !program->Wait(30s)) {
                if (!program->Ended()) Say("== stopping the program (SIGTERM)");
                program->Stop();
            }
            Say("== the program ended with status " + std::to_string(program->status()));
            ok = ok && program->status() == 0;
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "quillamo-sim-central: " << e.what() << std::endl;
        return 2;
    }
}
