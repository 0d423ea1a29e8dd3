// What the reachability monitor makes of the NetworkManager daemon's
// properties and of the kernel's route messages, and when it announces a
// change.

#include <sys/socket.h>
#include <unistd.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/network_reachability.h"
#include "platform/notification_center.h"

namespace tolvane {
namespace {

using namespace reachability_detail;
using RC = ReachabilityConnection;

TEST(NetworkReachabilityTest, DaemonPropertiesGiveTheConnection) {
    struct Case {
        std::uint32_t state, connectivity, metered;
        RC expected;
    };
    const Case cases[] = {
        {70, 4, 2, RC::wifi},         // global, full, not metered
        {70, 4, 4, RC::wifi},         // guessed not metered
        {70, 4, 0, RC::wifi},         // metered unknown
        {70, 4, 1, RC::cellular},     // metered
        {70, 4, 3, RC::cellular},     // guessed metered
        {70, 0, 2, RC::wifi},         // connectivity checks off: the state decides
        {70, 2, 2, RC::unavailable},  // captive portal
        {70, 3, 2, RC::unavailable},  // limited
        {60, 4, 2, RC::unavailable},  // site only
        {20, 1, 2, RC::unavailable},  // disconnected
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connectionFromDaemon(c.state, c.connectivity, c.metered), c.expected)
            << c.state << "/" << c.connectivity << "/" << c.metered;
    }
}

// One RTM_NEWROUTE message as the kernel lays it out.
std::vector<std::uint8_t> routeMessage(unsigned char dstLength, unsigned char table, unsigned char type,
                                       std::uint16_t messageType = RTM_NEWROUTE) {
    std::vector<std::uint8_t> bytes(NLMSG_SPACE(sizeof(rtmsg)));
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    header.nlmsg_type = messageType;
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = dstLength;
    route.rtm_table = table;
    route.rtm_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &route, sizeof route);
    return bytes;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(NetworkReachabilityTest, ADefaultUnicastRouteOfTheMainTableMeansReachable) {
    auto local = routeMessage(24, RT_TABLE_MAIN, RTN_UNICAST);
    auto defaultRoute = routeMessage(0, RT_TABLE_MAIN, RTN_UNICAST);
    auto inLocalTable = routeMessage(0, RT_TABLE_LOCAL, RTN_UNICAST);
    auto unreachable = routeMessage(0, RT_TABLE_MAIN, RTN_UNREACHABLE);
    auto deleted = routeMessage(0, RT_TABLE_MAIN, RTN_UNICAST, RTM_DELROUTE);

    auto withDefault = joined({local, defaultRoute});
    EXPECT_TRUE(netlinkMessagesHoldDefaultRoute(withDefault.data(), withDefault.size()));
    auto without = joined({local, inLocalTable, unreachable, deleted});
    EXPECT_FALSE(netlinkMessagesHoldDefaultRoute(without.data(), without.size()));
}

TEST(NetworkReachabilityTest, TruncatedOrLyingMessagesAreNeverReadPastTheirEnd) {
    auto defaultRoute = routeMessage(0, RT_TABLE_MAIN, RTN_UNICAST);
    // Cut inside the route body: the header claims more than arrived.
    EXPECT_FALSE(netlinkMessagesHoldDefaultRoute(defaultRoute.data(), NLMSG_HDRLEN + 2));
    // A header whose length is too short to hold a route.
    auto shortHeader = defaultRoute;
    nlmsghdr header{};
    std::memcpy(&header, shortHeader.data(), sizeof header);
    header.nlmsg_len = NLMSG_HDRLEN + 1;
    std::memcpy(shortHeader.data(), &header, sizeof header);
    EXPECT_FALSE(netlinkMessagesHoldDefaultRoute(shortHeader.data(), shortHeader.size()));
    // A header that claims more than the buffer.
    auto longHeader = defaultRoute;
    header.nlmsg_len = 4096;
    std::memcpy(longHeader.data(), &header, sizeof header);
    EXPECT_FALSE(netlinkMessagesHoldDefaultRoute(longHeader.data(), longHeader.size()));
    EXPECT_FALSE(netlinkMessagesHoldDefaultRoute(nullptr, 100));
}

TEST(NetworkReachabilityTest, AManualMonitorAnnouncesChangesOnlyWhileItsNotifierRuns) {
    ManualNetworkReachability monitor(RC::unavailable);
    int posts = 0;
    auto& center = NotificationCenter::defaultCenter();
    ScopedObserver observer(center, center.addObserver(networkReachabilityChangedNotification, &monitor, nullptr,
                                                       [&](const Notification&) { ++posts; }));
    monitor.setConnection(RC::wifi);
    EXPECT_EQ(posts, 0);
    monitor.startNotifier();
    monitor.setConnection(RC::cellular);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(monitor.currentConnection(), RC::cellular);
    monitor.stopNotifier();
    monitor.setConnection(RC::unavailable);
    EXPECT_EQ(posts, 1);
}

// The scheduler and the window's menus ask after every upload; without a
// notifier each question goes to the daemon (three calls) or the kernel.
// Listening, the system's monitor keeps a reachable answer until it hears
// of a change; stopped, it asks again.
TEST(NetworkReachabilityTest, AListeningSystemMonitorAnswersFromMemory) {
    auto monitor = makeSystemNetworkReachability();
    auto asked = systemNetworkQuestions();
    (void)monitor->currentConnection();
    (void)monitor->currentConnection();
    EXPECT_EQ(systemNetworkQuestions() - asked, 2U) << "not listening: each question asks";

    monitor->startNotifier();
    // The notifier listens once its thread has subscribed; until then the
    // monitor asks as before. A question that asks nothing shows it
    // listens; a generous bound for a loaded machine to start the thread.
    bool listening = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!listening && std::chrono::steady_clock::now() < giveUp) {
        asked = systemNetworkQuestions();
        (void)monitor->currentConnection();  // keeps its answer once listening
        listening = systemNetworkQuestions() == asked;
        if (!listening) std::this_thread::yield();
    }
    if (!listening) {
        // Without the daemon the notifier watches the kernel's route events:
        // only a system where those cannot be watched excuses it.
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        const bool watchable = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        if (!watchable) GTEST_SKIP() << "the kernel's route events cannot be watched here";
        if (monitor->currentConnection() == RC::unavailable) {
            GTEST_SKIP() << "no network here: an unavailable answer is asked again every time";
        }
        FAIL() << "the monitor kept asking while its notifier listened";
    }
    const RC kept = monitor->currentConnection();
    asked = systemNetworkQuestions();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(monitor->currentConnection(), kept);
    EXPECT_EQ(systemNetworkQuestions(), asked);

    monitor->stopNotifier();
    (void)monitor->currentConnection();
    EXPECT_EQ(systemNetworkQuestions() - asked, 1U) << "stopped: it asks again";
}

}  // namespace
}  // namespace tolvane
