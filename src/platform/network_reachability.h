#pragma once
// Whether the machine can reach the internet now, and over what kind of
// link. The operation scheduler asks on demand; a monitor whose notifier has
// been started also posts networkReachabilityChangedNotification (object:
// the monitor) on the default notification centre when something changed.
//
// On a desktop the answer comes from the NetworkManager daemon over the
// system D-Bus (global connectivity; a metered connection counts as
// cellular, since that is what it costs the user). Where no such daemon is
// on the bus (servers, containers, other network stacks) the kernel's
// routing table decides: a default route means reachable, reported as Wi-Fi.
// While its notifier listens, the system's monitor keeps its last answer
// until it hears of a change, so asking costs nothing between changes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvane {

enum class ReachabilityConnection { unavailable, wifi, cellular };

inline constexpr const char* networkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class NetworkReachability {
public:
    virtual ~NetworkReachability() = default;
    // Read at the call; never blocks for long.
    virtual ReachabilityConnection currentConnection() const = 0;
    // Begins posting change notifications; a second call does nothing.
    virtual void startNotifier() = 0;
    virtual void stopNotifier() = 0;
};

// The monitor the application uses: the NetworkManager daemon when it is on
// the system bus, else the kernel's routing table.
std::shared_ptr<NetworkReachability> makeSystemNetworkReachability();

// A monitor driven by hand, for tests and for tools without a network.
class ManualNetworkReachability final : public NetworkReachability {
public:
    explicit ManualNetworkReachability(ReachabilityConnection connection = ReachabilityConnection::wifi)
        : connection_(connection) {}
    ReachabilityConnection currentConnection() const override { return connection_.load(); }
    // Changes the answer and, when the notifier runs, posts the change on
    // the calling thread.
    void setConnection(ReachabilityConnection connection);
    void startNotifier() override { notifying_ = true; }
    void stopNotifier() override { notifying_ = false; }

private:
    std::atomic<ReachabilityConnection> connection_;
    std::atomic<bool> notifying_{false};
};

namespace reachability_detail {

// NetworkManager's own numbers (its D-Bus interface documents them).
inline constexpr std::uint32_t kStateConnectedGlobal = 70;
inline constexpr std::uint32_t kConnectivityFull = 4;
inline constexpr std::uint32_t kMeteredYes = 1;
inline constexpr std::uint32_t kMeteredGuessYes = 3;

// The answer for the daemon's "State", "Connectivity" and "Metered"
// properties: reachable only with global connectivity (a captive portal or
// a link without internet is not); metered (sure or guessed) is cellular.
ReachabilityConnection connectionFromDaemon(std::uint32_t state, std::uint32_t connectivity, std::uint32_t metered);

// True when a netlink RTM_NEWROUTE dump (or event batch) in `bytes` holds a
// default route (destination length 0) of the main table that is a unicast
// route. Malformed or truncated messages are skipped, never read past.
bool netlinkMessagesHoldDefaultRoute(const std::uint8_t* bytes, std::size_t length);

// How often the system's monitors have asked the daemon or the kernel so
// far (tests: a listening monitor answers from memory).
std::uint64_t systemNetworkQuestions();

}  // namespace reachability_detail

}  // namespace tolvane
