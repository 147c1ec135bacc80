/*
 * Reads an interface's state from the kernel and watches for changes to it. read_link walks the
 * getifaddrs list for the named interface, takes its flags and first IPv4 address, then asks
 * SIOCGIFHWADDR for the hardware type. LinkWatch holds a non-blocking netlink socket subscribed to
 * link and IPv4-address events, which only wakes the owner; the owner drains it and calls
 * read_link again.
 */
#include "dialup/rasapi32/link_state.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace rasapi32 {

namespace {

std::string dotted(const sockaddr* a) {
    if (a == nullptr || a->sa_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text) == nullptr)
        return {};
    return text;
}

std::string type_name(unsigned short hatype) {
    switch (hatype) {
        case ARPHRD_PPP: return "ppp";
        case ARPHRD_NONE: return "tun";
        case ARPHRD_ETHER: return "ethernet";
        case ARPHRD_LOOPBACK: return "loopback";
        default: return "generic";
    }
}

}  // namespace

LinkState read_link(const std::string& name) {
    LinkState s;
    ifaddrs* list = nullptr;
    if (name.empty() || ::getifaddrs(&list) != 0) return s;
    // freeifaddrs releases the list on every return path.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface appears once per address family, so the flags are taken from each of its
        // entries and only the first IPv4 address is kept.
        if (a->ifa_name == nullptr || name != a->ifa_name) continue;
        s.exists = true;
        s.up = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
        if (a->ifa_addr == nullptr) continue;
        if (a->ifa_addr->sa_family == AF_INET && s.local.empty()) {
            s.local = dotted(a->ifa_addr);
            if ((a->ifa_flags & IFF_POINTOPOINT) != 0) s.peer = dotted(a->ifa_dstaddr);
            // A point-to-point peer that equals the local address is treated as no peer.
            if (s.peer == s.local) s.peer.clear();
        }
    }
    if (s.exists) {
        // The link's hardware type (a link without a hardware address, as tun, has no AF_PACKET
        // address in the list).
        s.type = "generic";
        Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq ifr{};
        // IFNAMSIZ counts the NUL, so the name must be shorter than it to fit ifr_name; a longer
        // name leaves the type as generic.
        if (sock && name.size() < IFNAMSIZ) {
            std::memcpy(ifr.ifr_name, name.c_str(), name.size() + 1);
            if (::ioctl(sock.get(), SIOCGIFHWADDR, &ifr) == 0) s.type = type_name(ifr.ifr_hwaddr.sa_family);
        }
    }
    return s;
}

bool interface_exists(const std::string& name) {
    // A name of IFNAMSIZ bytes or more is rejected before if_nametoindex, which returns 0 for an
    // unknown interface.
    return !name.empty() && name.size() < IFNAMSIZ && ::if_nametoindex(name.c_str()) != 0;
}

LinkWatch::LinkWatch() {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    // A failed socket or bind leaves fd_ at -1, which fd() reports to the owner.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
    fd_ = std::move(fd);
}

void LinkWatch::drain() {
    if (!fd_) return;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        // Reports are read and dropped until the socket would block.
        if (got > 0) continue;
        if (got < 0 && (errno == EINTR || errno == ENOBUFS)) continue;  // lost reports: the state is read anew
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Any other result lands here, including a return of 0.
        fd_.reset();  // a broken socket: the owner falls back to looking once a second
        return;
    }
}

}  // namespace rasapi32
