// The service's connections: one dial command per connection, run by a thread of the service.
//
// The dial command (/bin/sh -c, in its own process group, stdin /dev/null) gets RAS_ENTRY,
// RAS_PHONEBOOK, RAS_PHONE, RAS_USER and RAS_PASSWORD in its environment and may report on its
// standard output, one line each:
//   state N            a progress state (RASCS value, decimal or 0x hex) before the connection
//   connected          the link is up; the command keeps running while it is, and its end
//                      later means the line dropped (error 628)
//   error N            the error code to report when the command fails
//   device TYPE NAME   the device type and name of the link
//   ip CLIENT SERVER | ip-error N | ip-none       IP projection (default: projected, no addresses)
//   ipx ADDRESS | ipx-error N | ipx-none           IPX projection (default: not configured)
//   nbf LANA | nbf-error N | nbf-none              NetBIOS projection (default: not configured)
// Other lines are ignored. A command that ends with status 0 before saying "connected" has made
// the link and the link stays up until hang-up; one that ends otherwise has failed, with the code of
// its "error" line or 651. Hang-up ends the dial command's process group (TERM, KILL after 3 s) and
// then runs the entry's hang-up command, if any (at most 10 s); then the handle is released.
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

}  // namespace rasapi32
