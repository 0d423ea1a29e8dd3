#include "shell/seatless_wayland.h"

#include <cstdlib>
#include <cstring>

#include <wayland-client.h>

namespace tolvane::shell {

namespace {
constexpr const char* kInputModule = "QT_IM_MODULE";
// Qt's own fallback context: dead keys and compose sequences, no server.
constexpr const char* kComposeModule = "compose";

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}
void onGlobalRemoved(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemoved};

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}
}  // namespace

WaylandSeat probeWaylandSeat() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return WaylandSeat::noCompositor;
    bool seat = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &seat);
    // Globals are announced in answer to get_registry, so one round trip
    // sees them all; a compositor that hangs up counts as none.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return WaylandSeat::noCompositor;
    return seat ? WaylandSeat::present : WaylandSeat::none;
}

bool needsInputContextWithoutSeat(const EnvironmentReader& environment, const std::function<WaylandSeat()>& probe) {
    // A module the user chose is Qt's business, and it never goes through
    // the Wayland input context.
    if (environment(kInputModule)) return false;
    const auto platform = environment("QT_QPA_PLATFORM").value_or("");
    if (!platform.empty() && !platform.starts_with("wayland")) return false;
    // A socket handed over by the parent may be taken only once, by Qt.
    if (const auto handed = environment("WAYLAND_SOCKET"); handed && !handed->empty()) return false;
    const auto display = environment("WAYLAND_DISPLAY").value_or("");
    if (display.empty() && platform.empty()) return false;  // Qt starts on X11
    return probe() == WaylandSeat::none;
}

SeatlessWaylandInputContext::SeatlessWaylandInputContext() {
    applied_ = needsInputContextWithoutSeat(processEnvironment, probeWaylandSeat);
    if (applied_) ::setenv(kInputModule, kComposeModule, 1);
}

void SeatlessWaylandInputContext::restoreEnvironment() {
    if (!applied_ || restored_) return;
    restored_ = true;
    ::unsetenv(kInputModule);
}

}  // namespace tolvane::shell
