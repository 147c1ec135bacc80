// Restricting active-mode data connections to the control connection's server (data_peer.h).
#include "ftp/data_peer.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ftp::detail {

namespace {

// An IPv4 address kept in an IPv6 socket address ("::ffff:a.b.c.d") read as the IPv4 address, so
// that both forms of one host compare equal.
sockaddr_storage plain(const sockaddr_storage& in) {
    if (in.ss_family != AF_INET6) return in;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in);
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return in;
    sockaddr_storage out{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
    return out;
}

bool same_host(const sockaddr_storage& a_in, const sockaddr_storage& b_in) {
    const sockaddr_storage a = plain(a_in), b = plain(b_in);
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr);
    return false;
}

std::string host_text(const sockaddr_storage& in) {
    const sockaddr_storage a = plain(in);
    char buf[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
    return buf;
}

// What the filter compares: the IP version of the packets the server sends, and the 32-bit words
// of its address (network order read as a number) at the source address's place in their header.
struct SourceMatch {
    std::uint8_t version = 0;  // the header's first byte, its low half masked off
    int offset = 0;
    std::vector<std::uint32_t> words;
};

// An IPv6 socket that also takes IPv4 (the system's default) sees an IPv4 server's packets as
// IPv4 packets, whatever form its address takes in the socket's calls: the server's own family
// decides what the filter reads. An IPv4 socket sees no IPv6 packets.
bool source_match(const sockaddr_storage& in, int socket_family, SourceMatch& m) {
    const sockaddr_storage a = plain(in);
    if (socket_family != AF_INET && socket_family != AF_INET6) return false;
    if (a.ss_family == AF_INET) {
        m.version = 0x40;
        m.offset = 12;  // IPv4 header: source address
        m.words = {ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr)};
        return true;
    }
    if (a.ss_family != AF_INET6 || socket_family != AF_INET6) return false;
    const in6_addr& addr = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    m.version = 0x60;
    m.offset = 8;  // IPv6 header: source address
    for (int i = 0; i < 4; ++i) {
        std::uint32_t w;
        std::memcpy(&w, &addr.s6_addr[4 * i], 4);
        m.words.push_back(ntohl(w));
    }
    return true;
}

}  // namespace

ServerAddress peer_of(int fd) {
    ServerAddress s;
    socklen_t len = sizeof s.addr;
    s.known = ::getpeername(fd, reinterpret_cast<sockaddr*>(&s.addr), &len) == 0 &&
              (s.addr.ss_family == AF_INET || s.addr.ss_family == AF_INET6);
    return s;
}

bool admit_only_server(int fd, const ServerAddress& server) {
    if (!server.known) return false;
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    int family = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0) family = own.ss_family;
    if (family == 0) {
        socklen_t flen = sizeof family;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &flen) != 0) return false;
    }
    SourceMatch m;
    if (!source_match(server.addr, family, m)) return false;

    // The IP version first, then each word of the source address in turn; the first that differs
    // drops the packet.
    std::vector<sock_filter> code;
    const auto n = static_cast<std::uint8_t>(m.words.size());
    code.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF)));
    code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xF0));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m.version, 0, static_cast<std::uint8_t>(2 * n + 1)));
    for (std::uint8_t i = 0; i < n; ++i) {
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + m.offset + 4 * i)));
        // Past the remaining pairs of load and compare, and the accepting return, to the drop.
        const auto to_drop = static_cast<std::uint8_t>(2 * (n - 1 - i) + 1);
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m.words[i], 0, to_drop));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));  // the whole packet
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // nothing of it
    const sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

bool peer_is_server(int fd, const ServerAddress& server, std::string& peer) {
    const ServerAddress p = peer_of(fd);
    peer = p.known ? host_text(p.addr) : "an unknown address";
    return server.known && p.known && same_host(p.addr, server.addr);
}

}  // namespace ftp::detail
