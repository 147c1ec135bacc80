// The state of a network interface as the kernel reports it, and a watch that wakes its owner when
// links or IPv4 addresses change (a netlink socket; without one the owner looks once a second).
#pragma once

#include <string>

#include "dialup/rasapi32/process.h"

namespace rasapi32 {

struct LinkState {
    bool exists = false;
    bool up = false;       // IFF_UP and IFF_RUNNING
    std::string type;      // "ppp", "tun", "ethernet", "loopback" or "generic"
    std::string local;     // the first IPv4 address, dotted
    std::string peer;      // the other end of a point-to-point link; empty otherwise
    // Up, and with an address to talk from.
    bool ready() const { return up && !local.empty(); }
};

// Reads the interface `name` (getifaddrs); `exists` false when the kernel has none of that name.
LinkState read_link(const std::string& name);

// Whether the kernel has an interface of that name.
bool interface_exists(const std::string& name);

class LinkWatch {
public:
    // Opens the watch; `fd()` is -1 when the kernel refused it.
    LinkWatch();
    int fd() const { return fd_.get(); }
    // Takes the pending change reports (they only wake the owner, who reads the state anew).
    void drain();

private:
    Fd fd_;
};

}  // namespace rasapi32
