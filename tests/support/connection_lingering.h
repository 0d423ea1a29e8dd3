#pragma once
// How this process's open connections to a port close: read off its own
// sockets, for tests of which connections close abortively.

#include <vector>

namespace tolvane::test {

// The lingering of this process's open connections to `port` on loopback:
// one entry per socket, true when it closes abortively (SO_LINGER on, zero
// seconds: a close resets the connection).
std::vector<bool> abortiveConnectionsTo(int port);

}  // namespace tolvane::test
