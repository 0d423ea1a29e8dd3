#pragma once
// A window opens whole on the screen it opens on: its frame (the window
// manager's title bar and borders around it) inside the screen's available
// area (without panels), whatever the screen's size and scale. Geometry in
// Qt's device-independent pixels, as QScreen::availableGeometry() gives it,
// so the same at 100 % and at 200 %.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace tolvane::shell {

// The client rectangle `client` made to fit: no larger than asked, its
// frame (`frame` around it) inside `available`, moved only as far as that
// takes.
QRect fitWithin(const QRect& client, const QMargins& frame, const QRect& available);

// What a frame takes before the window manager has said (a title bar and
// thin borders); a window once shown knows its own.
QMargins assumedFrame();

// Fits the top-level `window` to the available area of the screen it opens
// on (the one under its middle, else its own), lowering its minimum size
// where the screen is smaller. Main thread.
void fitToItsScreen(QWidget& window);

// The size `wanted` made to fit, with its frame, within `available`, but
// never below `least` (what keeps the window's content whole, its buttons'
// texts among it): a window cut short by the screen is better than one
// whose buttons say half their word.
QSize sizeWithin(const QSize& wanted, const QSize& least, const QMargins& frame, const QRect& available);

// Sizes the top-level `window` (not yet shown) at `wanted` made to fit the
// available area of the screen its parent's window is on, never below its
// layout's smallest size. Main thread.
void sizeForParentScreen(QWidget& window, const QSize& wanted);

}  // namespace tolvane::shell
