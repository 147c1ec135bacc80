// A modem and a central office on the far side of a pseudo-terminal, for tests and demos.
//
// The program opens the pseudo-terminal's slave as its COM port (link it with `link_as`). The
// modem answers AT commands with "OK" (echo on or off), answers "ATD..." after a delay with a
// connect report and then the central's greeting, records every byte the program sends, sends
// any bytes on request, and drops carrier by closing its side. Once connected, the central keeps
// every CR-terminated line the program sends; a test answers through `send` or lends the line to a
// real peer (lrzsz) with `run_peer`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace simcentral {

// The greeting the central sends once the call stands (12 bytes, no CR).
std::string greeting_token();
// The second line of every command the central sends (7 bytes, no CR).
std::string confirmation_token();
// The line the program sends after a command it carried out (7 bytes without its CR).
std::string acknowledgement_token();
// The command word of the central's end report (7 bytes); the report's text follows it.
std::string end_report_token();

class SimulatedCentral {
public:
    struct Options {
        bool echo = true;                          // the modem echoes command bytes
        bool results = true;                       // answers commands with "OK" (off: quiet)
        std::string connect_report = "CONNECT 9600";  // sent as CR LF report CR LF
        std::chrono::milliseconds dial_delay{2500};  // from "ATD..." to the connect report
        bool greet = true;                         // send the greeting after the report
    };

    SimulatedCentral();
    explicit SimulatedCentral(Options options);
    ~SimulatedCentral();
    SimulatedCentral(const SimulatedCentral&) = delete;
    SimulatedCentral& operator=(const SimulatedCentral&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    // Makes <prefix>/dosdevices/com<n> point at the line.
    void link_as(const std::filesystem::path& prefix, int n) const;

    std::string received() const;                 // every byte the program sent
    std::vector<std::string> data_lines() const;  // CR-terminated lines after the connect
    bool connected() const;                       // the connect report has gone out
    // Waits (real time) until `pred(received())` holds.
    bool wait_until(const std::function<bool(const std::string&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_text(std::string_view needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_lines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Waits until every byte the program wrote before the call has been read and recorded: a
    // marker written behind them on the same line comes back through the reader, which drops it.
    // False at once while the line is lent to a peer or closed.
    bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until at least `count` bytes from the central wait unread in the program's input.
    bool wait_pending_input(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    void send(std::string_view bytes);  // raw bytes to the program
    void hang_up();                     // closes the line: the program sees carrier drop
    bool hung_up() const;

    // Runs a peer program with its standard input and output on the line; the central does not
    // read meanwhile. Returns the exit status (-1 when it had to be killed after `timeout`).
    int run_peer(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(60),
                 const std::filesystem::path& workdir = {});

    // Lends the line to `script` (called on this thread with the line's descriptor); the central
    // does not read meanwhile.
    void run_script(const std::function<void(int fd)>& script);
    // True while a peer or script has the line (the central has stopped reading).
    bool lent() const;

private:
    void pause();
    void resume();
    void reader();
    void on_byte(char c);
    void on_read(char c);
    void write_all(std::string_view bytes);
    void wake();

    Options options_;
    int master_ = -1;
    int keep_slave_ = -1;  // keeps the line up while the program reopens its port
    int wake_pipe_[2] = {-1, -1};
    std::string slave_path_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex write_mutex_;
    std::string received_;
    std::string command_;
    std::string data_line_;
    std::vector<std::string> data_lines_;
    bool data_mode_ = false;
    bool dialling_ = false;
    std::chrono::steady_clock::time_point dial_at_{};
    bool paused_ = false;
    bool pause_ack_ = false;
    bool stop_ = false;
    bool hung_up_ = false;
    std::string marker_;        // the sync marker being looked for (empty: none)
    std::size_t marker_seen_ = 0;
    unsigned markers_ = 0;
    std::thread thread_;
};

}  // namespace simcentral
