#pragma once
// The sockets of one engine's connections, so that an upload can read what
// the host acknowledged on its own connection while it goes. libcurl names a
// transfer's socket only once the transfer is done; it does name the
// addresses of the connection a request is about to be sent on, reused or
// new, and that finds the socket here. Network thread only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace tolvane::session_detail {

class ConnectionSockets {
public:
    // Each socket opened gets a serial of its own: a socket number is used
    // again once closed, a serial never.
    void opened(curl_socket_t socket);
    void closed(curl_socket_t socket);
    // The serial of the open socket connected from `localPort` to
    // `remoteAddress`:`remotePort`; 0 when none of ours is.
    std::uint64_t find(int localPort, std::string_view remoteAddress, int remotePort) const;
    // The bytes the host acknowledged on that socket so far; empty when the
    // socket closed or the system does not say.
    std::optional<std::uint64_t> acknowledgedBytes(std::uint64_t serial) const;
    // The bytes written into that socket that its host has not acknowledged
    // yet; empty when the socket closed or the system does not say.
    std::optional<std::uint64_t> unacknowledgedBytes(std::uint64_t serial) const;
    // Whether that socket's host advertises a closed receive window (it is
    // there, answering, and takes nothing more); empty when the socket
    // closed or the system does not say.
    std::optional<bool> hostWindowClosed(std::uint64_t serial) const;

private:
    struct Open {
        curl_socket_t socket;
        std::uint64_t serial;
    };
    std::vector<Open> open_;
    std::uint64_t lastSerial_ = 0;
};

// libcurl's socket callbacks; their data is the engine's ConnectionSockets.
curl_socket_t openConnectionSocket(void* sockets, curlsocktype purpose, curl_sockaddr* address);
int closeConnectionSocket(void* sockets, curl_socket_t socket);

}  // namespace tolvane::session_detail
