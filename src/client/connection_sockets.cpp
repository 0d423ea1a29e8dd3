/*
 * Tracks the sockets libcurl opens for connections and asks the kernel about them. libcurl's open
 * and close socket callbacks feed ConnectionSockets, which gives each new socket a serial. find
 * maps a connection's local port and peer address to that serial. The byte and window queries look
 * the socket up by serial again on each call, so a socket closed in between answers nothing rather
 * than another socket's figures.
 */
#include "client/connection_sockets.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane::session_detail {
namespace {

// The port and numeric address of a socket address, IPv4 or IPv6.
bool portAndAddress(const sockaddr_storage& address, int& port, char (&text)[INET6_ADDRSTRLEN]) {
    // Any family other than IPv4 and IPv6 reports false.
    if (address.ss_family == AF_INET) {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(inet.sin_port);
        return inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text) != nullptr;
    }
    if (address.ss_family == AF_INET6) {
        const auto& inet6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(inet6.sin6_port);
        return inet_ntop(AF_INET6, &inet6.sin6_addr, text, sizeof text) != nullptr;
    }
    return false;
}

// Only the local port is compared, not the local address, while the peer must match in both
// address text and port.
bool connectedAs(curl_socket_t socket, int localPort, std::string_view remoteAddress, int remotePort) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (!portAndAddress(address, port, text) || port != localPort) return false;
    // getsockname overwrote length, so it is reset before getpeername uses it as the buffer size.
    length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    // The address is compared as text, so the caller must pass it in the form inet_ntop writes,
    // such as "::1".
    return portAndAddress(address, port, text) && port == remotePort && remoteAddress == text;
}

}  // namespace

// Serials start at 1, which leaves 0 free as find's answer for no match.
void ConnectionSockets::opened(curl_socket_t socket) { open_.push_back({socket, ++lastSerial_}); }

void ConnectionSockets::closed(curl_socket_t socket) {
    // Removes every entry with that socket number.
    std::erase_if(open_, [socket](const Open& open) { return open.socket == socket; });
}

// A linear scan with two system calls per socket; the first match wins.
std::uint64_t ConnectionSockets::find(int localPort, std::string_view remoteAddress, int remotePort) const {
    for (const auto& open : open_) {
        if (connectedAs(open.socket, localPort, remoteAddress, remotePort)) return open.serial;
    }
    return 0;
}

std::optional<std::uint64_t> ConnectionSockets::acknowledgedBytes(std::uint64_t serial) const {
    const auto found = std::find_if(open_.begin(), open_.end(), [serial](const Open& open) { return open.serial == serial; });
    // Serial 0 never matches an entry, so it gives nothing, as does any closed socket.
    if (serial == 0 || found == open_.end()) return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(found->socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // An older kernel fills less of the record than it has.
    if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
    // A running total for the connection's whole life, not for the current request.
    return info.tcpi_bytes_acked;
}

std::optional<std::uint64_t> ConnectionSockets::unacknowledgedBytes(std::uint64_t serial) const {
    const auto found = std::find_if(open_.begin(), open_.end(), [serial](const Open& open) { return open.serial == serial; });
    if (serial == 0 || found == open_.end()) return std::nullopt;
    int queued = 0;  // sent and not acknowledged, and not sent yet
    // A negative count from the kernel is treated as unknown.
    if (ioctl(found->socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::uint64_t>(queued);
}

std::optional<bool> ConnectionSockets::hostWindowClosed(std::uint64_t serial) const {
    const auto found = std::find_if(open_.begin(), open_.end(), [serial](const Open& open) { return open.serial == serial; });
    if (serial == 0 || found == open_.end()) return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(found->socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // An older kernel does not report the window it was offered.
    if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return std::nullopt;
    // True only for a window of exactly zero bytes.
    return info.tcpi_snd_wnd == 0;
}

curl_socket_t openConnectionSocket(void* sockets, curlsocktype purpose, curl_sockaddr* address) {
    // Not inherited by the programs this process starts: a connection a
    // child kept open would outlive this process's end.
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
    // Only sockets opened for a connection (CURLSOCKTYPE_IPCXN) are tracked; other sockets are
    // returned untracked.
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<ConnectionSockets*>(sockets)->opened(socket);
    return socket;
}

int closeConnectionSocket(void* sockets, curl_socket_t socket) {
    // The entry is removed whatever close returns.
    static_cast<ConnectionSockets*>(sockets)->closed(socket);
    return ::close(socket);
}

}  // namespace tolvane::session_detail
