// The FTP server as the office names it: "host", "host:port", "[IPv6 address]" or
// "[IPv6 address]:port".
#pragma once

#include <string>
#include <string_view>

namespace ftp {

// The host (an IPv6 address without its brackets) and the port of `server`; `default_port` when it
// names none. False when `server` is none of the forms above, or its port is not 1 to 65535.
bool parse_server(std::string_view server, int default_port, std::string& host, int& port);

// The host as a URL names it: an IPv6 address in brackets.
std::string url_host(std::string_view host);

}  // namespace ftp
