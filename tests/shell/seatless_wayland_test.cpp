// Which starts leave Qt's Wayland input context aside (only Wayland, no
// input module chosen, a compositor without a seat), and the probe and the
// environment change against a real seatless compositor (Weston headless).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "shell/seatless_wayland.h"
#include "support/temp_dir.h"
#include "support/weston_compositor.h"

namespace tolvane::test {
namespace {

using shell::WaylandSeat;

// `environment` is all that the variable lookup sees. `seat` is what the probe answers, `expected`
// is the decision, and `probes` says whether the probe must be called exactly once (true) or never
// (false).
struct SeatCase {
    const char* name;
    std::map<std::string, std::string> environment;
    WaylandSeat seat;
    bool expected;
    bool probes;
};

class SeatlessDecision : public ::testing::TestWithParam<SeatCase> {};

TEST_P(SeatlessDecision, LeavesTheWaylandContextAsideOnlyWithoutASeat) {
    const auto& param = GetParam();
    int probes = 0;
    // The lookup answers std::nullopt for a variable that is not in the map and the mapped string
    // otherwise, so a variable that is present but empty stays distinct from one that is absent.
    const bool needed = shell::needsInputContextWithoutSeat(
        [&](const char* name) -> std::optional<std::string> {
            const auto found = param.environment.find(name);
            if (found == param.environment.end()) return std::nullopt;
            return found->second;
        },
        [&] {
            // The call count shows whether the decision was taken from the environment alone.
            ++probes;
            return param.seat;
        });
    EXPECT_EQ(needed, param.expected);
    EXPECT_EQ(probes, param.probes ? 1 : 0) << "the compositor was asked when it should not have been, or not at all";
}

// Only the cases that select Wayland, either by platform name or by a WAYLAND_DISPLAY with no
// platform set, reach the probe. In those the seat answer decides: none leaves the context aside,
// while present or noCompositor keeps it. A chosen input module (even an empty one), another
// platform or a handed-over WAYLAND_SOCKET decides without probing.
INSTANTIATE_TEST_SUITE_P(
    Starts, SeatlessDecision,
    ::testing::Values(
        SeatCase{"WaylandWithoutSeat", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                 WaylandSeat::none, true, true},
        SeatCase{"DefaultPlatformWithWaylandDisplay", {{"WAYLAND_DISPLAY", "wayland-1"}}, WaylandSeat::none, true, true},
        SeatCase{"WaylandEglWithoutSeat", {{"QT_QPA_PLATFORM", "wayland-egl"}}, WaylandSeat::none, true, true},
        SeatCase{"WaylandWithSeat", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                 WaylandSeat::present, false, true},
        SeatCase{"NoCompositor", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}},
                 WaylandSeat::noCompositor, false, true},
        SeatCase{"InputModuleChosen",
                 {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"QT_IM_MODULE", "ibus"}},
                 WaylandSeat::none, false, false},
        SeatCase{"EmptyInputModuleIsAChoiceToo",
                 {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"QT_IM_MODULE", ""}},
                 WaylandSeat::none, false, false},
        SeatCase{"X11ChosenInAWaylandSession", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                 WaylandSeat::none, false, false},
        SeatCase{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, WaylandSeat::none, false, false},
        SeatCase{"X11Session", {{"DISPLAY", ":0"}}, WaylandSeat::none, false, false},
        SeatCase{"HandedOverSocketIsLeftToQt",
                 {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"WAYLAND_SOCKET", "5"}},
                 WaylandSeat::none, false, false}),
    [](const ::testing::TestParamInfo<SeatCase>& info) { return std::string(info.param.name); });

class SeatlessCompositor : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the tests below always run with a started
        // compositor.
        if (!compositor.started()) GTEST_SKIP() << "no Wayland compositor: " << compositor.failure();
    }
    WestonCompositor compositor;
};

TEST_F(SeatlessCompositor, TheProbeSeesNoSeatAndNoCompositorWhereNoneListens) {
    {
        ScopedEnv display("WAYLAND_DISPLAY", compositor.displayName());
        EXPECT_EQ(shell::probeWaylandSeat(), WaylandSeat::none);
    }
    TempDir empty;
    // A socket path inside an empty temporary directory, where nothing listens.
    ScopedEnv display("WAYLAND_DISPLAY", (empty / "wayland-nobody").string());
    EXPECT_EQ(shell::probeWaylandSeat(), WaylandSeat::noCompositor);
}

TEST_F(SeatlessCompositor, QtStartsWithTheComposeContextAndChildrenInheritTheUsersEnvironment) {
    ScopedEnv platform("QT_QPA_PLATFORM", "wayland");
    ScopedEnv display("WAYLAND_DISPLAY", compositor.displayName());
    ScopedEnv module("QT_IM_MODULE", "");
    ::unsetenv("QT_IM_MODULE");
    shell::SeatlessWaylandInputContext context;
    ASSERT_TRUE(context.applied());
    // The module is set in the process environment while the context applies, so it is seen before
    // Qt starts.
    const char* during = std::getenv("QT_IM_MODULE");
    ASSERT_NE(during, nullptr);
    EXPECT_STREQ(during, "compose");
    context.restoreEnvironment();
    // After restoreEnvironment the variable is absent again, as it was before, so children do not
    // inherit "compose".
    EXPECT_EQ(std::getenv("QT_IM_MODULE"), nullptr);
}

TEST_F(SeatlessCompositor, AChosenInputModuleIsKept) {
    ScopedEnv platform("QT_QPA_PLATFORM", "wayland");
    ScopedEnv display("WAYLAND_DISPLAY", compositor.displayName());
    ScopedEnv module("QT_IM_MODULE", "ibus");
    {
        shell::SeatlessWaylandInputContext context;
        EXPECT_FALSE(context.applied());
    }
    // The context has been destroyed at this point, and the user's value is still in place.
    EXPECT_STREQ(std::getenv("QT_IM_MODULE"), "ibus");
}

}  // namespace
}  // namespace tolvane::test
