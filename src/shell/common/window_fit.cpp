/*
 * Makes a window's client rectangle fit, with its frame, inside a screen's available area, and
 * sizes a not-yet-shown window for its parent's screen. fitWithin first limits the size to the
 * room the frame leaves, then clamps the position so both borders stay inside; fitToItsScreen
 * feeds it the screen under the window's centre and the window-manager margins once they are
 * known. sizeWithin caps a wanted size by the same room but lets the window's own least size win.
 */
#include "shell/common/window_fit.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tolvane::shell {

namespace {

// `value` moved into [low, high]; `low` wins when the range is empty.
int clampedToWindowFit(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

QRect fitWithin(const QRect& client, const QMargins& frame, const QRect& available) {
    // Width and height never drop below 1, even when the frame is larger than the area.
    const int width = std::max(1, std::min(client.width(), available.width() - frame.left() - frame.right()));
    const int height = std::max(1, std::min(client.height(), available.height() - frame.top() - frame.bottom()));
    // With available (0,0,1280,800), frame (4,32,4,4) and client (1200,700,900,600), the size
    // stays 900x600 and the position becomes (376,196).
    const int x = clampedToWindowFit(client.x(), available.left() + frame.left(),
                                     available.left() + available.width() - frame.right() - width);
    const int y = clampedToWindowFit(client.y(), available.top() + frame.top(),
                                     available.top() + available.height() - frame.bottom() - height);
    return QRect(x, y, width, height);
}

QMargins assumedFrame() { return QMargins(4, 32, 4, 4); }

void fitToItsScreen(QWidget& window) {
    // screenAt gives null when the centre lies on no screen.
    QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
    if (!screen) screen = window.screen();
    if (!screen) return;
    QMargins frame = assumedFrame();
    // Margins are known only once the window is shown; null margins mean the window manager has
    // not reported them yet.
    if (window.isVisible() && window.windowHandle()) {
        const QMargins known = window.windowHandle()->frameMargins();
        if (!known.isNull()) frame = known;
    }
    const QRect fitted = fitWithin(window.geometry(), frame, screen->availableGeometry());
    // The smallest size the window allows may itself be too large here.
    window.setMinimumSize(window.minimumSize().boundedTo(fitted.size()));
    // The minimum is lowered first because setGeometry would otherwise raise a smaller fitted size
    // back up to it.
    if (fitted != window.geometry()) window.setGeometry(fitted);
}

QSize sizeWithin(const QSize& wanted, const QSize& least, const QMargins& frame, const QRect& available) {
    const QSize room(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom());
    // least is applied after room, so it wins: with wanted 600x450, least 500x400 and room
    // 300x400, the result is 500x400.
    return wanted.boundedTo(room).expandedTo(least).expandedTo(QSize(1, 1));
}

void sizeForParentScreen(QWidget& window, const QSize& wanted) {
    // The parent's top-level window, whose screen is used.
    const QWidget* parent = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QScreen* screen = parent ? QGuiApplication::screenAt(parent->geometry().center()) : nullptr;
    if (!screen && parent) screen = parent->screen();
    if (!screen) screen = window.screen();
    if (!screen) return;
    QMargins frame = assumedFrame();
    if (parent && parent->windowHandle() && !parent->windowHandle()->frameMargins().isNull()) {
        frame = parent->windowHandle()->frameMargins();
    }
    // The larger of the layout's hint and any explicit minimum, in each dimension.
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    window.resize(sizeWithin(wanted, least, frame, screen->availableGeometry()));
}

}  // namespace tolvane::shell
