// TNMFTP's control connection over libcurl's multi interface: the login, one request at a time
// and its wait, and what curl's result means for the caller. The operations built on it are in
// operations.cpp.
//
// One easy handle and one multi handle per connection: the multi handle's connection cache keeps
// the control connection between operations. Commands of the program go out as quote commands
// marked "*" so that curl keeps the connection when the server refuses one; their replies are
// read here. After login no second control connection may be opened (the socket callback refuses
// it): the server's working directory lives only on the first one, so a lost connection is
// reported instead of silently replaced.
#include "ftp/ftp.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ftp/server_name.h"
#include "ftp/session.h"
#include "platform/app.h"

namespace ftp {

using detail::Clock;
using detail::type_command;

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

void ensure_curl() { static CurlGlobal g; }

int reply_code(std::string_view line) {
    if (line.size() < 3) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::string last_line(const std::string& reply) {
    const auto pos = reply.rfind('\n');
    return pos == std::string::npos ? reply : reply.substr(pos + 1);
}

// Reply codes by their first digit: 1 to 3, the command went through; 4 and 5, the server refused
// it (for now, for good). A higher class, which this client never asks for, does not go through.
bool went_through(int code) { return code < 400; }
bool refusal(int code) { return code >= 400 && code < 600; }

// The replies that announce a transfer's data connection: "already open" and "about to open".
bool announces_data(int code) { return code == 125 || code == 150; }

// The server closing the control connection itself: a refusal the connection does not survive.
constexpr int kReplyServiceClosing = 421;

// Window messages run at least this often while the component waits.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

// Bounds of what the server sends: a name list (held whole until it ends) and the text of one reply.
constexpr std::size_t kMaxListBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxListLines = 50000;
constexpr std::size_t kMaxReplyText = 64 * 1024;
constexpr std::size_t kMaxReplies = 256;  // replies kept per operation, the latest

// How long a failed upload's closing reply is waited for once curl gives the connection up.
constexpr auto kClosingWordsWait = std::chrono::seconds(2);

// Send buffer of a data connection (the system doubles it).
constexpr int kDataSendBuffer = 64 * 1024;

// No wait is held below this (curl counts its reply time-out in whole seconds).
constexpr int kShortestWaitMs = 1000;

// Replies of a login: the greeting, USER, PASS, an account where the server asks for one, and the
// PWD with which curl learns the server's folder.
constexpr int kLoginReplies = 5;

// The cached control connection is not dropped for its age while the component keeps it.
constexpr long kControlConnectionMaxAgeS = 24 * 60 * 60;

long whole_seconds_up(long ms) { return (ms + 999) / 1000; }
std::string seconds_text(long ms) { return std::to_string(ms / 1000) + " s"; }

// The server as the connection names it, "host:port" (the URL's authority, without scheme and
// path), for the failures of reaching it.
std::string server_named(const std::string& base_url) {
    std::string_view named(base_url);
    if (const auto scheme = named.find("://"); scheme != std::string_view::npos) named.remove_prefix(scheme + 3);
    if (!named.empty() && named.back() == '/') named.remove_suffix(1);
    return std::string(named);
}

// Sets one option of the easy handle. An option libcurl refuses (a value out of its range, a
// feature this build lacks) fails the operation before anything is sent, instead of leaving the
// handle with the previous setting.
template <typename T>
void set_option(CURL* e, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(e, option, value);
    if (rc == CURLE_OK) return;
    const curl_easyoption* known = curl_easy_option_by_id(option);
    throw EFtpError("libcurl refused option " + (known ? std::string(known->name) : std::to_string(option)) +
                    ": " + curl_easy_strerror(rc));
}

// The failures that curl ends with a refusal from the server while it keeps the control
// connection: the operation failed, the connection stays usable. Each was seen against a real
// server; any other failure leaves the connection in a state nobody checked, so it is closed.
bool survivable(CURLcode result) {
    switch (result) {
    case CURLE_REMOTE_FILE_NOT_FOUND:  // RETR answered 550
    case CURLE_FTP_COULDNT_RETR_FILE:  // RETR or NLST refused
    case CURLE_UPLOAD_FAILED:          // STOR refused
    case CURLE_PARTIAL_FILE:           // a transfer's closing reply is a refusal (426, 452)
    case CURLE_FTP_ACCEPT_FAILED:      // active mode: the server could not open the data connection
    case CURLE_FTP_PORT_FAILED:        // PORT refused
    case CURLE_FTP_WEIRD_PASV_REPLY:   // PASV refused
    case CURLE_FTP_COULDNT_SET_TYPE:   // TYPE refused
        return true;
    default:
        return false;
    }
}

}  // namespace

// curl's callbacks. None lets an exception out into curl's C frames: what one throws (out of
// memory, an event handler of the program, a window message run from inside curl) is kept in the
// session, the callback returns the value that makes curl give up, and the wait raises it.
struct FtpCallbacks {
    template <typename R, typename F>
    static R guarded(void* user, R on_error, F&& body) {
        auto* s = static_cast<TNMFTP::Session*>(user);
        try {
            return body(*s);
        } catch (...) {
            if (!s->callback_error) s->callback_error = std::current_exception();
            return on_error;
        }
    }

    static size_t header(char* data, size_t size, size_t n, void* user) {
        return guarded<size_t>(user, 0, [&](TNMFTP::Session& s) { return header_line(s, std::string_view(data, size * n)); });
    }
    static size_t header_line(TNMFTP::Session& s, std::string_view line) {
        const size_t taken = line.size();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        const int code = reply_code(line);
        s.last_progress = Clock::now();
        if (announces_data(code)) s.data_moving = true;
        // A reply's text is kept up to a bound; the lines of a longer one in between are dropped,
        // its last line (which ends it and holds its code) is always kept.
        const bool last = code != 0 && (s.partial_code == 0 || code == s.partial_code) && (line.size() == 3 || line[3] == ' ');
        if (s.partial.size() + line.size() < kMaxReplyText || last) {
            if (!s.partial.empty()) s.partial += '\n';
            s.partial += line;
        }
        if (s.partial_code == 0) s.partial_code = code;
        // The reply ends with a line of its code followed by a blank (or the code alone).
        if (last) {
            ++s.replies_seen;
            s.replies.push_back({code, std::move(s.partial), s.last_command});
            if (s.replies.size() > kMaxReplies) s.replies.erase(s.replies.begin());
            s.partial.clear();
            s.partial_code = 0;
        }
        return taken;
    }
    // Each command curl sends (its own and the program's) passes here before the server answers
    // it: the replies that follow belong to it. Only the command word is kept, never an argument
    // (PASS carries the password).
    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        return guarded<int>(user, 0, [&](TNMFTP::Session& s) {
            if (type != CURLINFO_HEADER_OUT || s.closing) return 0;
            std::string_view line(data, size);
            line = line.substr(0, line.find_first_of(" \r\n"));
            s.last_command.assign(line);
            for (char& c : s.last_command)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return 0;
        });
    }
    static size_t write_file(char* data, size_t size, size_t n, void* user) {
        return guarded<size_t>(user, 0, [&](TNMFTP::Session& s) -> size_t {
            if (!s.file) return 0;
            return std::fwrite(data, 1, size * n, s.file.get());
        });
    }
    // A name list is held whole until it ends, so it is bounded: past kMaxListBytes or
    // kMaxListLines it is given up at once (curl then drops its connections) instead of being read
    // to an end that an endless list never reaches.
    static size_t write_list(char* data, size_t size, size_t n, void* user) {
        return guarded<size_t>(user, 0, [&](TNMFTP::Session& s) -> size_t {
            const std::string_view chunk(data, size * n);
            s.listing_lines += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
            if (s.listing.size() + chunk.size() > kMaxListBytes || s.listing_lines > kMaxListLines) {
                s.listing_too_long = true;
                return 0;
            }
            s.listing.append(chunk);
            return chunk.size();
        });
    }
    static size_t read_file(char* buffer, size_t size, size_t n, void* user) {
        return guarded<size_t>(user, CURL_READFUNC_ABORT, [&](TNMFTP::Session& s) -> size_t {
            if (!s.file) return CURL_READFUNC_ABORT;
            const size_t got = std::fread(buffer, 1, size * n, s.file.get());
            if (got == 0 && std::ferror(s.file.get())) return CURL_READFUNC_ABORT;
            if (got == 0) s.body_done = true;  // curl now waits for the confirming reply
            s.body_bytes += static_cast<std::int64_t>(got);
            return got;
        });
    }
    static int progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        return guarded<int>(user, 1, [&](TNMFTP::Session& s) {
            TNMFTP& f = *s.owner;
            if (s.closing || f.abort_requested_ || f.cancel_requested_ || f.close_requested_) return 1;
            if (s.transfer && ulnow + dlnow != s.last_moved) {
                s.last_moved = ulnow + dlnow;
                s.last_progress = Clock::now();
                s.data_moving = true;
            }
            if (s.file && s.last_sent != ulnow && ulnow > 0) {
                s.last_sent = ulnow;
                f.bytes_sent_ = ulnow;
                if (f.OnPacketSent) f.OnPacketSent(f);
            }
            if (s.file && s.last_recvd != dlnow && dlnow > 0) {
                s.last_recvd = dlnow;
                f.bytes_recvd_ = dlnow;
                if (f.OnPacketRecvd) f.OnPacketRecvd(f);
            }
            // curl waits for some replies inside one call (the one that confirms a transfer among
            // them): the window keeps running from here.
            return f.pump_inside_curl(s) ? 0 : 1;
        });
    }
    static curl_socket_t open_socket(void* user, curlsocktype, struct curl_sockaddr* addr) {
        return guarded<curl_socket_t>(user, CURL_SOCKET_BAD, [&](TNMFTP::Session& s) -> curl_socket_t {
            int port = 0;
            if (addr->family == AF_INET)
                port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr->addr)->sin_port);
            else if (addr->family == AF_INET6)
                port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr->addr)->sin6_port);
            if (port == s.control_port) {
                if (!s.allow_control_connect) return CURL_SOCKET_BAD;
                s.connection_opened = true;
                const int fd = ::socket(addr->family, addr->socktype, addr->protocol);
                if (fd >= 0) s.control_fd = fd;
                return fd;
            }
            const int fd = ::socket(addr->family, addr->socktype, addr->protocol);
            if (fd < 0) return CURL_SOCKET_BAD;
            small_send_buffer(fd);  // a data socket (connected, or listening in active mode)
            // Active mode listens for the server: nobody else gets a connection to that port.
            // Where the filter cannot be attached, the accepted connection's peer is still checked.
            if (!s.owner->Passive) detail::admit_only_server(fd, s.server);
            return fd;
        });
    }
    // Before curl closes the control connection after a failure: whether the server had ended it,
    // and after a failed upload the reply the server sent about it. curl's own text for a reply
    // that never came names an errno that an earlier call left.
    static int close_socket(void* user, curl_socket_t fd) {
        auto* s = static_cast<TNMFTP::Session*>(user);
        if (!s->closing && fd == s->control_fd) {
            guarded<int>(user, 0, [&](TNMFTP::Session& session) {
                read_closing_words(session, fd);
                return 0;
            });
            s->control_fd = -1;
        }
        return ::close(fd);
    }
    // A server that stops an upload (a full disk, a quota) says why on the control connection
    // while the office is still sending; curl's send then fails and it closes the connection
    // without reading that reply. It is read here, for a short while, so that the failure carries
    // the server's words ("452 ..."). Otherwise only a connection already ended is noted.
    static void read_closing_words(TNMFTP::Session& s, int fd) {
        if (!s.upload) {
            char c;
            if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) s.closed_by_server = true;
            return;
        }
        const auto until = Clock::now() + kClosingWordsWait;
        std::string got;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) s.closed_by_server = true;
            if (n <= 0) return;
            got.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = got.find('\n')) != std::string::npos; got.erase(0, end + 1)) {
                const unsigned seen = s.replies_seen;
                header_line(s, std::string_view(got).substr(0, end + 1));
                if (s.replies_seen != seen) return;  // one whole reply is all there is to say
            }
            if (got.size() > kMaxReplyText) return;
        }
    }
    // An active-mode data connection that does not come from the server is refused before a
    // byte of it is read or written: the transfer fails instead of taking another host's data.
    static int socket_options(void* user, curl_socket_t fd, curlsocktype purpose) {
        return guarded<int>(user, CURL_SOCKOPT_ERROR, [&](TNMFTP::Session& s) {
            if (purpose != CURLSOCKTYPE_ACCEPT) return CURL_SOCKOPT_OK;
            std::string peer;
            if (!detail::peer_is_server(fd, s.server, peer)) {
                s.refused_peer = peer;
                return CURL_SOCKOPT_ERROR;
            }
            small_send_buffer(fd);
            return CURL_SOCKOPT_OK;
        });
    }
    // An upload counts as sent when the server has nearly all of it, not when the system's buffers
    // took it: the progress (and with it the activity the session watches) follows the server, and
    // the wait for the confirming reply stays short on a slow link.
    static void small_send_buffer(int fd) {
        const int size = kDataSendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
};

TNMFTP::TNMFTP() { ensure_curl(); }

TNMFTP::~TNMFTP() {
    OnDisconnect = nullptr;
    session_.reset();
}

bool TNMFTP::Connected() const { return session_ != nullptr && !session_->allow_control_connect; }

void TNMFTP::begin_wait() {
    abort_requested_ = false;
    cancel_requested_ = false;
    close_requested_ = false;
}

void TNMFTP::close_connection(bool fire_event) {
    if (!session_) return;
    ++generation_;
    session_.reset();
    bytes_total_ = bytes_sent_ = 0;
    if (fire_event && OnDisconnect) OnDisconnect(*this);
}

void TNMFTP::refuse(const Request& req, const std::string& text, int code, const std::string& command) {
    if (req.report_failure && OnFailure) {
        bool handled = false;
        OnFailure(handled, req.code);
        if (handled) return;
    }
    throw EFtpError(text, code, command);
}

void TNMFTP::Connect() {
    if (busy_) throw EFtpError("Busy");
    close_connection(false);

    std::string host;
    int port = 0;
    if (!parse_server(Host, Port, host, port))
        throw EFtpError("No connection to " + Host +
                        ": not a server (host or host:port with a port from 1 to 65535, an IPv6 address in brackets)");
    auto s = std::make_unique<Session>();
    s->owner = this;
    s->control_port = port;
    s->base_url = "ftp://" + url_host(host) + ":" + std::to_string(port) + "/";
    s->multi = curl_multi_init();
    s->easy = curl_easy_init();
    if (!s->multi || !s->easy) throw EFtpError("Out of memory");
    CURL* e = s->easy;
    set_option(e, CURLOPT_ERRORBUFFER, s->errbuf);
    set_option(e, CURLOPT_USERNAME, UserID.c_str());
    set_option(e, CURLOPT_PASSWORD, Password.c_str());
    set_option(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    set_option(e, CURLOPT_FTP_USE_EPSV, 0L);
    set_option(e, CURLOPT_FTP_USE_EPRT, 0L);
    if (!Passive) set_option(e, CURLOPT_FTPPORT, "-");
    const long timeout = TimeOut > 0 ? TimeOut : kDefaultTimeOut;
    // curl's connect phase takes in the login: its limit only bounds the whole of it. The TCP
    // connection is held to TimeOut by wait_for_end, and each reply of the login to TimeOut of its
    // own by the reply time-out, as every later reply.
    set_option(e, CURLOPT_CONNECTTIMEOUT_MS, timeout * (kLoginReplies + 1));
    set_option(e, CURLOPT_ACCEPTTIMEOUT_MS, timeout);
    set_option(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds_up(timeout));
    set_option(e, CURLOPT_MAXAGE_CONN, kControlConnectionMaxAgeS);
    set_option(e, CURLOPT_NOSIGNAL, 1L);
    set_option(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);  // RETR at once, no SIZE before it
    set_option(e, CURLOPT_HEADERFUNCTION, &FtpCallbacks::header);
    set_option(e, CURLOPT_HEADERDATA, s.get());
    set_option(e, CURLOPT_DEBUGFUNCTION, &FtpCallbacks::debug);
    set_option(e, CURLOPT_DEBUGDATA, s.get());
    set_option(e, CURLOPT_VERBOSE, 1L);  // the debug function sees the commands sent
    set_option(e, CURLOPT_OPENSOCKETFUNCTION, &FtpCallbacks::open_socket);
    set_option(e, CURLOPT_OPENSOCKETDATA, s.get());
    set_option(e, CURLOPT_SOCKOPTFUNCTION, &FtpCallbacks::socket_options);
    set_option(e, CURLOPT_SOCKOPTDATA, s.get());
    set_option(e, CURLOPT_CLOSESOCKETFUNCTION, &FtpCallbacks::close_socket);
    set_option(e, CURLOPT_CLOSESOCKETDATA, s.get());
    set_option(e, CURLOPT_XFERINFOFUNCTION, &FtpCallbacks::progress);
    set_option(e, CURLOPT_XFERINFODATA, s.get());
    set_option(e, CURLOPT_NOPROGRESS, 0L);
    session_ = std::move(s);

    Request login;
    login.op = Op::Command;
    login.report_failure = false;
    try {
        perform(login);
    } catch (...) {
        // A control connection that was opened (the login failed) counts as closed.
        const bool opened = session_ && session_->connection_opened;
        close_connection(opened);
        throw;
    }
    session_->allow_control_connect = false;

    if (OnConnect) {
        try {
            OnConnect(*this);
        } catch (...) {
            close_connection(true);
            throw;
        }
    }
}

void TNMFTP::Disconnect() {
    if (!session_) return;
    if (in_curl_) {  // inside a callback of a running operation: its wait loop closes
        close_requested_ = true;
        return;
    }
    close_connection(true);
}

void TNMFTP::Abort() {
    if (busy_) abort_requested_ = true;
}

void TNMFTP::Cancel() {
    if (busy_) cancel_requested_ = true;
}

// Runs one request on the connection and waits for it while the window messages run.
void TNMFTP::perform(Request& req) {
    if (busy_) throw EFtpError("Busy");
    if (!session_) throw EFtpError("Not connected");
    // A CR or LF inside a command argument (a folder from the login file, a file name) would end
    // the command early and send the rest as a command of its own: such a request is refused
    // before anything goes out, and the connection stays as it was.
    const auto breaks = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
    if (breaks(req.remote) || std::any_of(req.commands.begin(), req.commands.end(), breaks))
        throw EFtpError("Line break in a command argument");
    struct BusyGuard {
        bool& b;
        explicit BusyGuard(bool& flag) : b(flag) { b = true; }
        ~BusyGuard() { b = false; }
    } guard(busy_);
    begin_wait();

    Session& s = *session_;
    CURL* e = s.easy;
    prepare(req);

    // Quote commands for Op::Command; the transfer type again just before a file transfer. The
    // lists live only as long as this call: the handle lets go of them however the call ends.
    struct SList {
        curl_slist* l = nullptr;
        ~SList() { curl_slist_free_all(l); }
        void add(const std::string& c) {
            curl_slist* longer = curl_slist_append(l, c.c_str());
            if (!longer) throw EFtpError("Out of memory");
            l = longer;
        }
    } quote, prequote;
    struct LetGo {
        TNMFTP& f;
        ~LetGo() {
            if (!f.session_) return;
            curl_easy_setopt(f.session_->easy, CURLOPT_QUOTE, nullptr);  // null is always accepted
            curl_easy_setopt(f.session_->easy, CURLOPT_PREQUOTE, nullptr);
        }
    } let_go{*this};
    for (const auto& c : req.commands) quote.add("*" + c);
    if (req.op == Op::Download || req.op == Op::Upload)
        prequote.add(std::string("*") + type_command(type_));
    set_option(e, CURLOPT_QUOTE, quote.l);
    set_option(e, CURLOPT_PREQUOTE, prequote.l);

    const CURLcode result = static_cast<CURLcode>(wait_for_end());
    // Whether curl keeps the control connection, asked before the handle leaves the multi handle
    // whose cache holds it.
    curl_socket_t control = CURL_SOCKET_BAD;
    const bool kept = curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK && control != CURL_SOCKET_BAD;
    // The server's address, for the data connections that only it may open.
    if (kept && !s.server.known) s.server = detail::peer_of(control);
    check_multi(curl_multi_remove_handle(s.multi, e));
    conclude(req, result, kept);
}

// The request's options on the easy handle, and a clean slate for its replies, data and waits.
void TNMFTP::prepare(const Request& req) {
    Session& s = *session_;
    CURL* e = s.easy;
    s.replies.clear();
    s.partial.clear();
    s.partial_code = 0;
    s.errbuf[0] = '\0';  // only what this operation writes may name its failure
    s.refused_peer.clear();
    s.listing.clear();
    s.listing_lines = 0;
    s.listing_too_long = false;
    s.body_bytes = 0;
    s.callback_error = nullptr;
    s.last_sent = -1;
    s.last_recvd = -1;
    s.last_moved = 0;
    s.transfer = req.op != Op::Command;
    s.upload = req.op == Op::Upload;
    s.data_moving = false;
    s.body_done = false;
    s.last_progress = s.last_pump = Clock::now();
    bytes_recvd_ = 0;

    std::string url = s.base_url;
    if (!req.remote.empty()) {
        char* esc = curl_easy_escape(e, req.remote.c_str(), static_cast<int>(req.remote.size()));
        if (!esc) throw EFtpError("Out of memory");
        url += esc;
        curl_free(esc);
    }
    set_option(e, CURLOPT_URL, url.c_str());
    set_option(e, CURLOPT_NOBODY, req.op == Op::Command ? 1L : 0L);
    set_option(e, CURLOPT_UPLOAD, req.op == Op::Upload ? 1L : 0L);
    set_option(e, CURLOPT_DIRLISTONLY, req.op == Op::List ? 1L : 0L);
    set_option(e, CURLOPT_TRANSFERTEXT, (type_ == kTypeAscii || req.op == Op::List) ? 1L : 0L);
    set_option(e, CURLOPT_WRITEFUNCTION,
                     req.op == Op::List ? &FtpCallbacks::write_list : &FtpCallbacks::write_file);
    set_option(e, CURLOPT_WRITEDATA, &s);
    set_option(e, CURLOPT_READFUNCTION, &FtpCallbacks::read_file);
    set_option(e, CURLOPT_READDATA, &s);
    set_option(e, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(req.op == Op::Upload ? bytes_total_ : -1));
    // curl's own reply time-out: a command's reply within TimeOut. In a transfer it also bounds
    // the confirming reply, so there it is the longer wait; the replies before the data are held
    // to TimeOut by wait_for_end.
    const long reply_ms = std::max(kShortestWaitMs, req.op == Op::Command ? TimeOut : FinalReplyTimeOut);
    set_option(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds_up(reply_ms));
}

// Drives the request until curl reports its end; returns curl's result. Throws when the wait is
// ended from outside (Abort, Cancel, Disconnect, termination) or given up here.
TNMFTP::CURLcode_t TNMFTP::wait_for_end() {
    Session& s = *session_;
    const unsigned gen = generation_;
    const auto reply_limit = std::chrono::milliseconds(std::max(kShortestWaitMs, TimeOut));
    const auto stall_limit = std::chrono::milliseconds(std::max(kShortestWaitMs, StallTimeOut));
    const auto started = Clock::now();
    check_multi(curl_multi_add_handle(s.multi, s.easy));
    for (;;) {
        int running = 0;
        in_curl_ = true;
        const CURLMcode performed = curl_multi_perform(s.multi, &running);
        in_curl_ = false;
        raise_callback_error();
        check_multi(performed);
        int queued = 0;
        bool done = false;
        CURLcode result = CURLE_OK;
        while (CURLMsg* m = curl_multi_info_read(s.multi, &queued)) {
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                done = true;
            }
        }
        if (close_requested_) {
            close_connection(true);
            throw EFtpError("Connection closed");
        }
        if (done && result == CURLE_OK) return result;
        if (abort_requested_ || cancel_requested_) {
            close_connection(true);
            throw EFtpError(abort_requested_ ? "Transfer aborted" : "Operation cancelled");
        }
        if (done) return result;
        // Whatever curl wrote into the error buffer while the operation went on (active mode's
        // data port writes a harmless note there) is not the cause of a later failure.
        s.errbuf[0] = '\0';

        // The TCP connection of the login within TimeOut (Connect closes what was opened).
        if (s.allow_control_connect && !s.tcp_connected) {
            curl_off_t connected_us = 0;
            s.tcp_connected = curl_easy_getinfo(s.easy, CURLINFO_CONNECT_TIME_T, &connected_us) == CURLE_OK &&
                              connected_us > 0;
            if (!s.tcp_connected && Clock::now() - started > reply_limit)
                throw EFtpError("No connection to " + server_named(s.base_url) + " within " +
                                seconds_text(reply_limit.count()));
        }

        // A transfer's replies before its data, and then its data, held to their limits.
        if (s.transfer && !s.body_done) {
            const auto quiet = Clock::now() - s.last_progress;
            std::string given_up;
            if (!s.data_moving && quiet > reply_limit)
                given_up = "No reply from the server within " + seconds_text(reply_limit.count());
            else if (s.data_moving && quiet > stall_limit)
                given_up = "Transfer stalled: no data moved for " + seconds_text(stall_limit.count());
            if (!given_up.empty()) {
                close_connection(true);
                throw EFtpError(given_up);
            }
        }

        in_curl_ = true;
        const CURLMcode polled = curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(kPumpInterval.count()), nullptr);
        in_curl_ = false;
        raise_callback_error();
        check_multi(polled);
        s.last_pump = Clock::now();
        try {
            platform::process_messages();
        } catch (...) {
            // A window message's error ends the operation halfway: the connection goes with it
            // (curl still holds the request), and the error reaches the caller.
            if (generation_ == gen) close_connection(true);
            throw;
        }
        if (generation_ != gen || !session_) throw EFtpError("Connection closed");
        if (platform::ending()) cancel_requested_ = true;  // the program is ending
        if (abort_requested_ || cancel_requested_) {
            close_connection(true);
            throw EFtpError(abort_requested_ ? "Transfer aborted" : "Operation cancelled");
        }
    }
}

// What a callback of curl threw ends the operation: curl has given it up in an unknown state, so the
// connection is closed and the callback's error raised in the caller.
void TNMFTP::raise_callback_error() {
    if (!session_ || !session_->callback_error) return;
    const std::exception_ptr error = std::exchange(session_->callback_error, nullptr);
    close_connection(true);
    std::rethrow_exception(error);
}

// A failing call on the multi handle (out of memory, a broken handle): nothing more can run on
// this connection, so it is closed and the failure raised.
void TNMFTP::check_multi(int code) {
    const auto mc = static_cast<CURLMcode>(code);
    if (mc == CURLM_OK) return;
    const std::string text = curl_multi_strerror(mc);
    close_connection(true);
    throw EFtpError(text);
}

// Runs the window messages from inside a curl call that waits for the server; false when the
// wait is to end (the caller's loop then reports why).
bool TNMFTP::pump_inside_curl(Session& s) {
    if (s.pumping || Clock::now() - s.last_pump < kPumpInterval) return true;
    s.pumping = true;
    platform::process_messages();
    s.pumping = false;
    s.last_pump = Clock::now();
    if (platform::ending()) cancel_requested_ = true;
    return !(abort_requested_ || cancel_requested_ || close_requested_);
}

// What curl's result means for the caller: success, a refusal by the server that the connection
// survives, or a failure that leaves the connection unusable (it is closed).
void TNMFTP::conclude(const Request& req, CURLcode_t result_code, bool connection_kept) {
    const auto result = static_cast<CURLcode>(result_code);
    Session& s = *session_;
    if (!s.replies.empty()) last_reply_ = s.replies.back().text;

    // A refused quote command: curl went on, its reply tells.
    if (result == CURLE_OK && req.op == Op::Command && !req.commands.empty()) {
        for (const auto& reply : s.replies) {
            if (!went_through(reply.code)) {
                last_reply_ = reply.text;
                refuse(req, last_line(reply.text), reply.code, reply.command);
                return;
            }
        }
    }
    if (result == CURLE_OK) return;

    if (s.listing_too_long) {
        close_connection(true);
        throw EFtpError("Name list given up: longer than " + std::to_string(kMaxListBytes / (1024 * 1024)) + " MiB or " +
                        std::to_string(kMaxListLines) + " lines");
    }

    // The reply that ended the operation; its command tells which step was refused (the data
    // connection's set-up, the type, or the transfer command itself).
    const int code = s.replies.empty() ? 0 : s.replies.back().code;
    const bool refused = refusal(code) && code != kReplyServiceClosing;
    // A refused login is reported with the server's reply; Connect then closes the connection.
    const bool login_refused = s.allow_control_connect && result == CURLE_LOGIN_DENIED;
    if (refused && (login_refused || (connection_kept && survivable(result)))) {
        refuse(req, last_line(s.replies.back().text), code, s.replies.back().command);
        return;
    }
    // The cause, in the words of whoever ended the operation: a refusal by the server that the
    // connection does not survive (a 421, a greeting other than 220, a "500 OOPS" before the
    // server hangs up) is its own reply, code and command with it.
    std::string text = s.errbuf[0] ? s.errbuf : curl_easy_strerror(result);
    int cause_code = 0;
    std::string cause_command;
    if (!s.refused_peer.empty()) {
        text = "Data connection from " + s.refused_peer + " refused: not the server";
    } else if (refusal(code)) {  // curl reports a 421 as a time-out
        text = last_line(s.replies.back().text);
        cause_code = code;
        cause_command = s.replies.back().command;
    } else if (s.allow_control_connect && result == CURLE_COULDNT_CONNECT) {
        // The server's host refused the connection or cannot be reached: the system's reason, which
        // the end of the attempt leaves in the socket's error (a refused socket also reads as
        // closed, so this comes before the server's closing).
        long os_error = 0;
        const bool known = curl_easy_getinfo(s.easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0;
        text = "No connection to " + server_named(s.base_url) + ": " +
               (known ? std::string(std::strerror(static_cast<int>(os_error))) : text);
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        text = s.transfer && s.data_moving
                   ? "The server did not confirm the transfer within " +
                         seconds_text(std::max(kShortestWaitMs, FinalReplyTimeOut))
                   : "No reply from the server within " + seconds_text(std::max(kShortestWaitMs, TimeOut));
    } else if (s.closed_by_server) {
        text = "The server closed the connection";
    } else if (result == CURLE_COULDNT_CONNECT && !s.allow_control_connect) {
        text = "Connection lost";
    }
    if (s.allow_control_connect) throw EFtpError(text, cause_code, cause_command);  // still logging in: Connect closes
    close_connection(true);
    throw EFtpError(text, cause_code, cause_command);
}

}  // namespace ftp
