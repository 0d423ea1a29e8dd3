#pragma once
// An X server of the test's own (Xvfb) on a free display, for tests that
// run the application on a real window system: real windows, window-modal
// sheets, popups and the pointer. The server ends with this object.

#include <optional>
#include <string>

#include "support/server_process.h"

namespace tolvane::test {

// Whether a window manager runs on the server: without one, nothing draws
// a window's frame and title, and nothing places or stacks windows but the
// application itself.
enum class WindowManager { none, openbox };

class XvfbDisplay {
public:
    // Starts Xvfb with one screen of the given size, and the window manager
    // on it (ready once this returns); started() tells whether both run
    // (Xvfb or the window manager may not be installed).
    explicit XvfbDisplay(const std::string& screen = "1280x900x24", WindowManager manager = WindowManager::none);
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool started() const { return display_.has_value(); }
    // ":N", the value for DISPLAY.
    std::string name() const { return display_ ? ":" + std::to_string(*display_) : std::string(); }
    // Why it did not start, for a skip's message.
    const std::string& failure() const { return failure_; }

    // The path of the Xvfb executable, or nothing when it is not installed.
    static std::optional<std::string> executable();
    // ASAN_OPTIONS for a Qt program on X: Qt's keyboard set-up
    // (libxkbcommon-x11) hands strndup a buffer with no NUL inside its
    // bounds, which strict string checks would report against that library,
    // not this program. Everything else stays as the test run set it.
    static std::string sanitizerOptionsForXClients();

private:
    void startWindowManager();

    ServerProcess server_;  // stopped with this object
    ServerProcess windowManager_;  // declared after the server: stopped first
    std::optional<int> display_;
    std::string failure_;
};

}  // namespace tolvane::test
