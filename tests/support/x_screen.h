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

struct XTopLevel {
    std::uint32_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    std::string name;  // WM_NAME, empty when unset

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

private:
    explicit XScreen(void* connection, std::uint32_t root);
    void* connection_;
    std::uint32_t root_;
};

}  // namespace tolvane::test
