#include "platform/network_reachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/notification_center.h"

namespace tolvane {

void ManualNetworkReachability::setConnection(ReachabilityConnection connection) {
    connection_ = connection;
    if (notifying_) NotificationCenter::defaultCenter().post(networkReachabilityChangedNotification, this);
}

namespace reachability_detail {

ReachabilityConnection connectionFromDaemon(std::uint32_t state, std::uint32_t connectivity, std::uint32_t metered) {
    // With connectivity checking turned off the daemon reports "unknown"
    // connectivity and relies on its state alone; a known connectivity
    // below full (none, portal, limited) wins over the state.
    bool global = state == kStateConnectedGlobal && (connectivity == kConnectivityFull || connectivity == 0);
    if (!global) return ReachabilityConnection::unavailable;
    bool isMetered = metered == kMeteredYes || metered == kMeteredGuessYes;
    return isMetered ? ReachabilityConnection::cellular : ReachabilityConnection::wifi;
}

bool netlinkMessagesHoldDefaultRoute(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes) return false;
    // NLMSG_OK checks each header against what is left before it is read.
    auto remaining = static_cast<int>(std::min<std::size_t>(length, 1u << 30));
    for (auto* header = reinterpret_cast<const nlmsghdr*>(bytes); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        rtmsg route;
        std::memcpy(&route, NLMSG_DATA(header), sizeof route);
        if (route.rtm_dst_len == 0 && route.rtm_type == RTN_UNICAST && route.rtm_table == RT_TABLE_MAIN) return true;
    }
    return false;
}

}  // namespace reachability_detail

namespace {

using namespace reachability_detail;
using namespace std::chrono_literals;

std::atomic<std::uint64_t> askedSystemAboutNetwork{0};

constexpr const char* kDaemonService = "org.freedesktop.NetworkManager";
constexpr const char* kDaemonPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDaemonInterface = "org.freedesktop.NetworkManager";

// A netlink route socket; -1 when the kernel refuses one.
int openRouteSocket(std::uint32_t groups) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{1, 0};  // a dump answers at once; never hang a caller
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool kernelHasDefaultRoute() {
    int fd = openRouteSocket(0);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    bool found = false;
    if (::send(fd, &request, request.header.nlmsg_len, 0) >= 0) {
        std::vector<std::uint8_t> buffer(32 * 1024);
        bool done = false;
        while (!done && !found) {
            ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            found = netlinkMessagesHoldDefaultRoute(buffer.data(), static_cast<std::size_t>(got));
            int remaining = static_cast<int>(got);
            for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) done = true;
            }
        }
    }
    ::close(fd);
    return found;
}

// Reads the three properties; nothing when the daemon does not answer.
std::optional<ReachabilityConnection> askDaemon(sd_bus* bus) {
    std::uint32_t values[3] = {};
    const char* names[3] = {"State", "Connectivity", "Metered"};
    for (int i = 0; i < 3; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int status = sd_bus_get_property_trivial(bus, kDaemonService, kDaemonPath, kDaemonInterface, names[i], &error,
                                                 'u', &values[i]);
        sd_bus_error_free(&error);
        if (status < 0) return std::nullopt;
    }
    return connectionFromDaemon(values[0], values[1], values[2]);
}

sd_bus* openSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, 2'000'000);  // microseconds
    return bus;
}

class SystemNetworkReachability final : public NetworkReachability {
public:
    SystemNetworkReachability() {
        bus_ = openSystemBus();
        if (bus_ && !askDaemon(bus_)) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }

    ~SystemNetworkReachability() override {
        stopNotifier();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    ReachabilityConnection currentConnection() const override {
        // While the notifier listens, an answer holds until it hears of a
        // change: the scheduler and the window's menus ask on every upload
        // notification, and each question is three calls to the daemon.
        std::uint64_t seen = answer_.load();
        const bool listening = listening_.load();
        if (listening && (seen & kAnswerMask) != 0) return answerIn(seen);
        const ReachabilityConnection answer = ask();
        // Kept only when no change was heard while asking (the generation
        // moved on) and nobody kept one meanwhile. "Unavailable" is never
        // kept: a daemon or a route dump that failed to answer in time says
        // so too, and nothing would correct it before the next change.
        if (listening && answer != ReachabilityConnection::unavailable) {
            answer_.compare_exchange_strong(seen, (seen & ~kAnswerMask) | answerBits(answer));
        }
        return answer;
    }

    void startNotifier() override {
        std::lock_guard lock(notifierMutex_);
        if (notifier_.joinable()) return;
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) return;
        bool useDaemon = false;
        {
            std::lock_guard busLock(busMutex_);
            useDaemon = bus_ != nullptr;
        }
        notifier_ = std::thread([this, useDaemon] {
            if (!useDaemon || !watchDaemon()) watchRoutes();
        });
    }

    void stopNotifier() override {
        std::lock_guard lock(notifierMutex_);
        if (!notifier_.joinable()) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
        notifier_.join();
        ::close(stopFd_);
        stopFd_ = -1;
    }

private:
    // The kept answer: its generation above the low byte, which holds the
    // connection plus one (0: none kept).
    static constexpr std::uint64_t kAnswerMask = 0xff;
    static std::uint64_t answerBits(ReachabilityConnection connection) {
        return static_cast<std::uint64_t>(connection) + 1;
    }
    static ReachabilityConnection answerIn(std::uint64_t state) {
        return static_cast<ReachabilityConnection>((state & kAnswerMask) - 1);
    }

    ReachabilityConnection ask() const {
        askedSystemAboutNetwork.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(busMutex_);  // one sd-bus connection is not for several threads at once
            if (bus_) {
                if (auto answer = askDaemon(bus_)) return *answer;
            }
        }
        return kernelHasDefaultRoute() ? ReachabilityConnection::wifi : ReachabilityConnection::unavailable;
    }

    // Drops the kept answer (a new generation), so the next question asks.
    void forgetAnswer() {
        std::uint64_t state = answer_.load();
        while (!answer_.compare_exchange_weak(state, ((state >> 8) + 1) << 8)) {
        }
    }

    void setListening(bool listening) {
        forgetAnswer();
        listening_.store(listening);
        forgetAnswer();
    }

    void postChange() {
        forgetAnswer();
        NotificationCenter::defaultCenter().post(networkReachabilityChangedNotification, this);
    }

    // Waits for `fd` or the stop signal; false once stopped.
    bool waitFor(int fd, std::uint64_t timeoutMicros) {
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
        int timeout = timeoutMicros == UINT64_MAX ? -1 : static_cast<int>(std::min<std::uint64_t>(timeoutMicros / 1000, 60'000));
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return false;
        return (fds[1].revents & POLLIN) == 0;
    }

    // The daemon's property changes; false when the bus could not be watched.
    bool watchDaemon() {
        sd_bus* bus = openSystemBus();
        if (!bus) return false;
        sd_bus_slot* slot = nullptr;
        int status = sd_bus_match_signal(
            bus, &slot, kDaemonService, kDaemonPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            [](sd_bus_message*, void* self, sd_bus_error*) {
                static_cast<SystemNetworkReachability*>(self)->postChange();
                return 0;
            },
            this);
        if (status < 0) {
            sd_bus_flush_close_unref(bus);
            return false;
        }
        setListening(true);
        bool running = true;
        while (running) {
            while ((status = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (status < 0) break;  // the bus went away: stop watching rather than spin
            std::uint64_t timeout = UINT64_MAX;
            sd_bus_get_timeout(bus, &timeout);
            running = waitFor(sd_bus_get_fd(bus), timeout);
        }
        setListening(false);
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        return true;
    }

    void watchRoutes() {
        int fd = openRouteSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        setListening(true);
        std::vector<std::uint8_t> buffer(16 * 1024);
        while (waitFor(fd, UINT64_MAX)) {
            bool changed = false;
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) changed = true;
            if (changed) postChange();  // the scheduler asks again; a burst is one notice
        }
        setListening(false);
        ::close(fd);
    }

    mutable std::mutex busMutex_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> listening_{false};
    mutable std::atomic<std::uint64_t> answer_{0};

    std::mutex notifierMutex_;
    std::thread notifier_;
    int stopFd_ = -1;
};

}  // namespace

std::uint64_t reachability_detail::systemNetworkQuestions() {
    return askedSystemAboutNetwork.load(std::memory_order_relaxed);
}

std::shared_ptr<NetworkReachability> makeSystemNetworkReachability() {
    return std::make_shared<SystemNetworkReachability>();
}

}  // namespace tolvane
