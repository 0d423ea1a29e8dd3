#pragma once
// Qt's Wayland input context (the one Qt picks when QT_IM_MODULE is unset
// and the compositor offers a text-input protocol) takes for granted that
// the compositor has a seat: every call it answers reads the text input of
// the display's default input device, which is null when no wl_seat was
// announced. An empty QLineEdit drawing its cursor asks it for the input
// direction, so a focused, empty field crashes the process on such a
// compositor (a headless or remote session, a kiosk). QDialog's show sends a
// focus-in to the field the sign-in sheet focused even though the window
// system never activated the window, which is how the sheet gets there.
//
// Without a seat there is no keyboard and no input method to talk to, so
// the process uses Qt's compose context instead, as on X11 without an input
// method server. With a seat, and on X11, nothing changes.

#include <functional>
#include <optional>
#include <string>

namespace tolvane::shell {

enum class WaylandSeat { none, present, noCompositor };

// Connects to the compositor Qt would connect to (WAYLAND_DISPLAY), reads
// its globals in one round trip, and hangs up.
WaylandSeat probeWaylandSeat();

// Reads one environment variable; nothing when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char*)>;

// Whether this start should leave Qt's Wayland input context aside: Qt is
// going to run on Wayland, nobody chose an input module, and the compositor
// has no seat. `probe` is asked only when the rest holds.
bool needsInputContextWithoutSeat(const EnvironmentReader& environment, const std::function<WaylandSeat()>& probe);

// Made before QApplication: when needsInputContextWithoutSeat holds, sets
// QT_IM_MODULE to Qt's compose context for Qt's start-up. Call
// restoreEnvironment() once QApplication exists (Qt reads the variable only
// then), so the browser and the other programs this process starts inherit
// the user's environment.
class SeatlessWaylandInputContext {
public:
    SeatlessWaylandInputContext();
    ~SeatlessWaylandInputContext() { restoreEnvironment(); }
    SeatlessWaylandInputContext(const SeatlessWaylandInputContext&) = delete;
    SeatlessWaylandInputContext& operator=(const SeatlessWaylandInputContext&) = delete;

    bool applied() const { return applied_; }
    void restoreEnvironment();

private:
    bool applied_ = false;
    bool restored_ = false;
};

}  // namespace tolvane::shell
