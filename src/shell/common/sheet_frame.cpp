#include "shell/common/sheet_frame.h"

#include <algorithm>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

namespace tolvane::shell {

void frameAsSheet(QDialog& sheet) {
    // A dialog that customises its frame and asks for no title, no menu and
    // no buttons: Qt asks the window manager for no decoration. On Wayland
    // Qt draws the frame itself (the compositor may offer none), and only a
    // frameless window goes without its minimise, maximise and close.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) flags |= Qt::FramelessWindowHint;
    sheet.setWindowFlags(flags);
    sheet.setWindowModality(Qt::WindowModal);
}

QSize sheetSizeWithin(const QSize& wanted, const QRect& available) {
    const int width = std::max(1, std::min(wanted.width(), available.width() - 2 * kSheetScreenMargin));
    const int height = std::max(1, std::min(wanted.height(), available.height() - 2 * kSheetScreenMargin));
    return QSize(width, height);
}

void sizeSheetForItsScreen(QDialog& sheet, const QSize& wanted) {
    const QWidget* window = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    QScreen* screen = window ? QGuiApplication::screenAt(window->geometry().center()) : nullptr;
    if (!screen && window) screen = window->screen();
    if (!screen) screen = sheet.screen();
    sheet.setFixedSize(screen ? sheetSizeWithin(wanted, screen->availableGeometry()) : wanted);
}

}  // namespace tolvane::shell
