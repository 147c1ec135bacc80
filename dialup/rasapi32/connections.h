// The service's connections: one dial command per connection, run by a thread of the service.
//
// The dial command runs under /bin/sh -c in its own process group. Its standard input holds the
// password, one line, then end of file; its environment holds RAS_ENTRY, RAS_PHONEBOOK, RAS_PHONE
// and RAS_USER. Every line it writes, on its output or its error output, goes to the output sink
// (the caller's trace). On its standard output it may report, one line each:
//   state N            a progress state (RASCS value, decimal or 0x hex) before the connection
//   connected          the link is up
//   error N            the error code to report when the command fails
//   device TYPE NAME   the device type and name of the link (NAME may be a network interface)
//   ip CLIENT SERVER | ip-error N | ip-none       IP projection (default: projected, no addresses)
//   ipx ADDRESS | ipx-error N | ipx-none           IPX projection (default: not configured)
//   nbf LANA | nbf-error N | nbf-none              NetBIOS projection (default: not configured)
// Other lines are only traced.
//
// The link is up once the command has said "connected" or has ended with status 0. After that, an
// end with another status is a line drop (628); an end with status 0 leaves the link up until
// hang-up (the `nmcli connection up … && echo connected` pattern). A command that ends with a status
// other than 0 before that has failed, with the code of its "error" line or 651.
//
// An entry may name the network interface its link brings up (Interface=ppp0), or the command may
// report it as the NAME of a "device" line (when the kernel has an interface of that name). Then the
// kernel decides: the connection is made when that interface is up and running with an IPv4
// address (also while the command still runs and says nothing, as wvdial does), and it waits at
// most 30 s for that after the command's word (718 after that); the device is the interface, the IP
// projection its addresses; and the connection drops (628) when the interface goes down or away,
// whether or not the command still runs. The interface is watched through netlink (without it,
// once a second).
//
// Hang-up ends the dial command's process group (TERM, KILL after 3 s) and then runs the entry's
// hang-up command, if any (without the password, at most 10 s); then the handle is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialup/rasapi.h"

namespace rasapi32 {

struct DialRequest {
    std::string entry_name;
    std::string phonebook;  // host path, for the command's environment
    std::string dial_command;
    std::string hang_up_command;
    std::string phone_number;
    std::string user_name;
    std::string password;
    std::string device_type;
    std::string device_name;
    std::string interface_name;  // the entry's Interface key
    rasapi::RasWindow notifier;  // post == nullptr: no notifications
    rasapi::UINT message = 0;
    ~DialRequest();  // wipes the password
};

struct ActiveConnection {
    rasapi::HRASCONN handle = 0;
    std::string entry_name, device_type, device_name;
};

// Starts the dial command; with `synchronous` waits until it connected or failed. The handle is
// set whenever the command was started, also when the dial then failed.
rasapi::DWORD dial(DialRequest& request, bool synchronous, rasapi::HRASCONN& handle);
rasapi::DWORD connection_status(rasapi::HRASCONN handle, rasapi::RASCONNSTATUSA& status);
rasapi::DWORD hang_up(rasapi::HRASCONN handle);
rasapi::DWORD projection_info(rasapi::HRASCONN handle, rasapi::DWORD projection, void* info,
                              rasapi::DWORD* size);
// Connections being dialled or up, in the order they were made.
std::vector<ActiveConnection> active_connections();

// Where the output lines of the commands go (process-wide; null: nowhere). The sink is called from
// the service's threads, line by line, before the reports that the line causes are posted.
void set_output_sink(rasapi::CommandOutputSink sink, void* context);

}  // namespace rasapi32
