/*
 * Walks this process's open descriptors and, for each socket connected to an IPv4 peer on the
 * given port, reports whether its SO_LINGER setting makes close reset the connection.
 */
#include "support/connection_lingering.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>
#include <filesystem>
#include <string>

namespace tolvane::test {

std::vector<bool> abortiveConnectionsTo(int port) {
    std::vector<bool> found;
    // The iterator's own descriptor appears here too; getpeername fails on it, as on files and
    // unconnected sockets, so those are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port) {
            continue;
        }
        linger option{};
        socklen_t size = sizeof option;
        if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &option, &size) != 0) continue;
        found.push_back(option.l_onoff == 1 && option.l_linger == 0);
    }
    return found;
}

}  // namespace tolvane::test
