#pragma once
// A slow uplink between the programs under test and the stand-in: a relay on
// loopback that the programs reach in place of the stand-in (aimPrograms).
// Only connections to the upload host (told by the name their TLS hello
// asks for) go over the slow link; the others pass as they come.
//
// On the slow link the relay takes the program's bytes at `bytesPerSecond`
// through a small receive buffer, so what the program's kernel sees
// acknowledged is what the link carried, however much its own buffers took.
// Each byte then waits in the link's queue behind the ones before it, at
// most `queueBytes` of them at the link's rate, before it reaches the
// stand-in: a bulk transfer fills the queue, a handshake does not. A program
// that resets its connection does not call back what the link carries:
// those bytes still reach the stand-in, as a cut-off transfer's last bytes
// do on a real slow link.
//
// As a buffering proxy (`forwardBytesPerSecond`), the relay takes the
// program's bytes at `bytesPerSecond` and carries them on to the stand-in
// at the slower forward rate, however many it holds: the program sees its
// body acknowledged at the proxy's pace, and its copy arrives long after.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane::test {

// The server name a TLS ClientHello asks for; empty while `hello` is not a
// whole hello record, or when it names none.
std::optional<std::string> serverNameOfHello(std::string_view hello);
// Whether `hello` holds a whole first record (or can never be a hello).
bool helloIsComplete(std::string_view hello);

class SlowUplink {
public:
    SlowUplink(int standinPort, std::uint64_t bytesPerSecond, std::uint64_t queueBytes);
    struct BufferingProxy {
        std::uint64_t forwardBytesPerSecond;
    };
    SlowUplink(int standinPort, std::uint64_t bytesPerSecond, BufferingProxy proxy);
    ~SlowUplink();
    SlowUplink(const SlowUplink&) = delete;
    SlowUplink& operator=(const SlowUplink&) = delete;

    int port() const { return port_; }
    // Sets the test process's information keys so that programs set up
    // after this (their information file is written from those keys) reach
    // the stand-in through the relay. The stand-in fixture puts the keys
    // back when it goes.
    void aimPrograms() const;
    // The bytes the slow link took from programs so far.
    std::uint64_t bytesCarried() const { return carried_.load(); }
    // Waits until the slow link has taken at least `bytes` in all and then
    // took nothing for `quiet`: a transfer's last byte went over the link.
    bool waitUntilCarriedAndQuiet(std::uint64_t bytes, std::chrono::milliseconds quiet,
                                  std::chrono::seconds limit) const;

private:
    SlowUplink(int standinPort, std::uint64_t bytesPerSecond, std::uint64_t queueBytes, std::uint64_t forwardRate);
    void acceptLoop();
    void relay(int fromProgram);

    const int standinPort_;
    const std::uint64_t rate_;
    const std::uint64_t queueBytes_;
    const std::uint64_t forwardRate_ = 0;  // a buffering proxy's, or 0
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> carried_{0};
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tolvane::test
