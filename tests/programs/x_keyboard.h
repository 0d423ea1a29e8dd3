#pragma once
// Key presses as a keyboard makes them, through the X server's test
// extension (XTest): they go where the server's input focus is, through
// the whole of the application's input handling.

#include <string>

typedef struct _XDisplay Display;

namespace tolvane::test {

class XKeyboard {
public:
    enum class Key { tab, space, returnKey, escape };

    // Connects to the X server `display` (":N").
    explicit XKeyboard(const std::string& display);
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    // Presses and lets go of `key`; false when the server took neither.
    bool press(Key key);
    // Types `text` key by key: lowercase letters, digits and '-' only (keys
    // typed without Shift); false when the server took any of them not.
    bool type(const std::string& text);
    // Presses `letter` (a to z) with Control held, as Ctrl+A selects all.
    bool pressWithControl(char letter);
    // The window the server gives key presses to now (0 when none).
    unsigned long focusWindow();
    // Moves the pointer to (x, y) of the screen without a click: with no
    // window manager the keys go to the window under it.
    bool pointAt(int x, int y);
    // Moves the pointer to (x, y) of the screen and clicks its first
    // button there, as a mouse does; false when the server took none.
    bool click(int x, int y);

private:
    Display* display_ = nullptr;
};

}  // namespace tolvane::test
