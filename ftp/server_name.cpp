// The FTP server as the office names it (server_name.h).
#include "ftp/server_name.h"

#include <arpa/inet.h>

#include <charconv>

namespace ftp {

// host and port are written only on success, so on a false return the caller's values stay as they
// were.
bool parse_server(std::string_view server, int default_port, std::string& host, int& port) {
    constexpr auto npos = std::string_view::npos;
    std::string_view name, rest;
    if (server.starts_with('[')) {
        const auto close = server.find(']');
        if (close == npos) return false;
        // For "[::1]:2121" the name is "::1" and rest ":2121"; anything after "]" other than a
        // colon and digits is refused below.
        name = server.substr(1, close - 1);
        rest = server.substr(close + 1);
        in6_addr a{};
        if (::inet_pton(AF_INET6, std::string(name).c_str(), &a) != 1) return false;
    } else {
        // The first colon splits name from port, so an unbracketed IPv6 address such as "::1"
        // leaves an empty name and is refused.
        const auto colon = server.find(':');
        name = server.substr(0, colon);
        if (colon != npos) rest = server.substr(colon);
        // A host name or address: no blank or control, nothing a URL gives a meaning.
        if (name.empty() || name.find_first_of("/\\@?#[]%") != npos) return false;
        for (const char c : name)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    int p = default_port;
    if (!rest.empty()) {
        const std::string_view digits = rest.substr(1);
        if (rest.front() != ':' || digits.empty() || digits.find_first_not_of("0123456789") != npos) return false;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        // Digits too many for an int fail here with result_out_of_range; leading zeros pass,
        // "0021" giving 21.
        if (ec != std::errc{}) return false;
    }
    if (p < 1 || p > 65535) return false;
    host = std::string(name);
    port = p;
    return true;
}

std::string url_host(std::string_view host) {
    // A colon can only be in an IPv6 address, since parse_server keeps none in other host names.
    if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
    return std::string(host);
}

}  // namespace ftp
