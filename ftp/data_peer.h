// Who may open an active-mode data connection: the server that the control connection reached,
// and nobody else on the host or the network. The office listens for that connection; any process
// that reaches the port first could otherwise feed it a download or take an upload.
#pragma once

#include <sys/socket.h>

#include <string>

namespace ftp::detail {

// The address of the server at the other end of the control connection.
struct ServerAddress {
    sockaddr_storage addr{};
    bool known = false;
};

// The peer of a connected socket; unknown when the socket has none.
ServerAddress peer_of(int fd);

// Makes a listening socket drop every packet that does not come from the server, before the
// system completes a connection with its sender: another host's connection attempt never reaches
// accept(). False when the filter could not be attached (or the server is not known).
bool admit_only_server(int fd, const ServerAddress& server);

// Whether the peer of an accepted socket is the server (the address alone: the server chooses its
// data port). `peer` receives the peer's address as text.
bool peer_is_server(int fd, const ServerAddress& server, std::string& peer);

}  // namespace ftp::detail
