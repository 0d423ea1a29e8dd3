/*
 * Sends synthetic key, pointer and button events to an X server through the XTest extension, over
 * a connection opened in the constructor and closed in the destructor. Each sending method first
 * checks that connection. It maps a keysym to the server's keycode, sends the press and then the
 * release, and calls XSync so the server has handled them before returning. It returns false when
 * there is no connection, no keycode, or a fake-event call returns zero. focusWindow reads the
 * server's input focus.
 */
#include "x_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane::test {

XKeyboard::XKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XKeyboard::~XKeyboard() {
    if (display_) XCloseDisplay(display_);
}

bool XKeyboard::press(Key key) {
    if (!display_) return false;
    // Every value that is not tab, space or escape becomes Return, so returnKey lands here.
    const KeySym symbol = key == Key::tab      ? XK_Tab
                          : key == Key::space  ? XK_space
                          : key == Key::escape ? XK_Escape
                                               : XK_Return;
    // A keysym with no key in the server's keymap gives 0, and nothing is sent.
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) return false;
    const bool sent =
        XTestFakeKeyEvent(display_, code, True, CurrentTime) && XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    return sent;
}

bool XKeyboard::type(const std::string& text) {
    if (!display_) return false;
    for (const char c : text) {
        // No modifier is ever pressed, so only Shift-free characters are accepted. Anything else
        // returns false, after the earlier characters have already been sent.
        const bool unshifted = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!unshifted) return false;
        // These keysyms are the characters' own codes (XK_a is 'a', XK_minus '-').
        const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(c));
        if (code == 0) return false;
        if (!XTestFakeKeyEvent(display_, code, True, CurrentTime) || !XTestFakeKeyEvent(display_, code, False, CurrentTime)) {
            return false;
        }
    }
    XSync(display_, False);
    return true;
}

bool XKeyboard::pressWithControl(char letter) {
    if (!display_ || letter < 'a' || letter > 'z') return false;
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    // Keysyms a to z are consecutive: 'c' gives XK_a + 2, which is XK_c.
    const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(XK_a + (letter - 'a')));
    if (control == 0 || code == 0) return false;
    // The chord order is Control down, letter down, letter up, Control up.
    const bool sent = XTestFakeKeyEvent(display_, control, True, CurrentTime) &&
                      XTestFakeKeyEvent(display_, code, True, CurrentTime) &&
                      XTestFakeKeyEvent(display_, code, False, CurrentTime) &&
                      XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
    return sent;
}

bool XKeyboard::pointAt(int x, int y) {
    if (!display_) return false;
    const bool sent = XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    return sent;
}

bool XKeyboard::click(int x, int y) {
    if (!display_) return false;
    const bool sent = XTestFakeMotionEvent(display_, -1, x, y, CurrentTime) &&
                      XTestFakeButtonEvent(display_, 1, True, CurrentTime) &&
                      XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    return sent;
}

unsigned long XKeyboard::focusWindow() {
    if (!display_) return 0;
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display_, &focus, &revertTo);
    // PointerRoot (focus follows the pointer) is reported as 0, like no focus.
    return focus == PointerRoot ? 0 : focus;
}

}  // namespace tolvane::test
