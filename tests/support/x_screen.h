#pragma once
// The screen of an X server as a person in front of it sees it, read from
// outside the application: the top-level windows in their stacking order
// and the pixels the server shows. Tests use it to check that what should
// be on top is on top, painted and focused, which an in-process grab of a
// widget cannot tell.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// A window on the screen: under a window manager, its frame (a child of
// the root) and the application's window inside it (`client`), whose title
// the frame draws; without one, both are the same window.
struct XTopLevel {
    std::uint32_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // the frame's, as on the screen
    bool viewable = false;
    std::string name;  // the client's _NET_WM_NAME, else WM_NAME; empty when unset
    std::uint32_t client = 0;
    int clientWidth = 0, clientHeight = 0;
    // What the window manager draws around the client (_NET_FRAME_EXTENTS):
    // the top one holds the title bar; all zero without a frame.
    int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
    // The actions the window manager offers the window (_NET_WM_ALLOWED_ACTIONS,
    // such as "_NET_WM_ACTION_CLOSE"); empty without a window manager.
    std::vector<std::string> allowedActions;

    bool contains(const XTopLevel& other) const {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
};

// A rectangle of the screen, 8-bit red, green, blue per pixel.
struct XScreenArea {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    // Distinct colours in the area: 1 for a blank (never painted) window.
    std::size_t distinctColours() const;
    // The share of pixels that are pure black.
    double blackShare() const;
};

class XScreen {
public:
    // Connects to `display` (":N"); nothing when no server answers there.
    static std::unique_ptr<XScreen> connect(const std::string& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // The root's children, bottom first (the last one is on top).
    std::vector<XTopLevel> topLevels();
    // The screen's pixels in the given rectangle, as the server composes
    // them (the root's contents, children included).
    std::optional<XScreenArea> read(int x, int y, int width, int height);
    // The window that has the keyboard focus (0 when none).
    std::uint32_t focus();
    // Whether a window manager runs on the screen (_NET_SUPPORTING_WM_CHECK
    // names a window that names itself).
    bool windowManagerRunning();

private:
    explicit XScreen(void* connection, std::uint32_t root);
    void* connection_;
    std::uint32_t root_;
};

}  // namespace tolvane::test
