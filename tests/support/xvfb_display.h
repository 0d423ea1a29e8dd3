#pragma once
// An X server of the test's own (Xvfb) on a free display, for tests that
// run the application on a real window system: real windows, window-modal
// sheets, popups and the pointer. The server ends with this object.

#include <optional>
#include <string>

#include "support/server_process.h"

namespace tolvane::test {

class XvfbDisplay {
public:
    // Starts Xvfb with one screen of the given size; started() tells whether
    // it runs (Xvfb may not be installed).
    explicit XvfbDisplay(const std::string& screen = "1280x900x24");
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
    ServerProcess server_;  // stopped with this object
    std::optional<int> display_;
    std::string failure_;
};

}  // namespace tolvane::test
