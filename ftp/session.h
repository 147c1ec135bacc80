// The state of TNMFTP's control connection, shared by the connection (connection.cpp) and the
// operations built on it (operations.cpp); not part of the component's interface.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ftp/data_peer.h"
#include "ftp/ftp.h"

namespace ftp {

namespace detail {

using Clock = std::chrono::steady_clock;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The command that sets a transfer type of Mode.
inline const char* type_command(int type) {
    switch (type) {
    case TNMFTP::kTypeAscii: return "TYPE A";
    case TNMFTP::kTypeLocal8: return "TYPE L 8";
    default: return "TYPE I";
    }
}

}  // namespace detail

struct TNMFTP::Session {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string base_url;
    int control_port = 0;
    detail::ServerAddress server;  // the control connection's peer, once logged in
    bool allow_control_connect = true;
    bool connection_opened = false;
    bool tcp_connected = false;  // the control connection's TCP connection stands
    int control_fd = -1;             // the control connection's socket while curl holds it
    bool closed_by_server = false;   // the server ended the control connection (end of stream)

    // Replies of the server during the current operation, each with the command it answers.
    struct Reply {
        int code = 0;
        std::string text;     // its lines joined by "\n"
        std::string command;  // upper-case, without its argument; empty for the greeting
    };
    std::vector<Reply> replies;
    unsigned replies_seen = 0;  // replies ended so far on this connection
    std::string last_command;  // the command last sent on the control connection
    std::string partial;  // lines of an unfinished multi-line reply
    int partial_code = 0;

    detail::FilePtr file;          // local file of a transfer
    std::string listing;   // data of a name list
    std::size_t listing_lines = 0;
    bool listing_too_long = false;  // the name list passed its bounds and was given up
    std::int64_t body_bytes = 0;    // bytes of an upload read from its file and handed to curl
    TNMFTP* owner = nullptr;
    std::int64_t last_sent = -1;
    std::int64_t last_recvd = -1;
    std::int64_t last_moved = 0;
    char errbuf[CURL_ERROR_SIZE]{};

    // The waits of the operation under way.
    bool transfer = false;     // a file transfer or a listing (it has a data connection)
    bool upload = false;       // the transfer is an upload
    bool data_moving = false;  // its data connection has carried bytes or been announced
    bool body_done = false;    // an upload has handed its last byte to the connection
    detail::Clock::time_point last_progress{};  // last reply line or byte moved
    detail::Clock::time_point last_pump{};
    bool pumping = false;

    std::string refused_peer;  // a data connection from another host, refused in this operation

    // What a callback of curl threw: kept here (it must not cross curl's frames) and raised once
    // curl has returned.
    std::exception_ptr callback_error;

    bool closing = false;  // being destroyed: curl's callbacks from the clean-up do nothing

    ~Session() {
        closing = true;
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);  // closes the cached connection (QUIT when idle)
    }
};

}  // namespace ftp
