/*
 * Joins the tray's Open, Preferences and Quit entries to the main window and the application menu,
 * brings a window forward, and reports whether a tray icon is really on screen.
 */
#include "shell/main_window_tray.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include "shell/app_menu/application_menu_bar.h"
#include "shell/main_window.h"

namespace tolvane::shell {

void bringToFront(QWidget& window) {
    window.show();
    // Only the minimised bit is cleared, so a maximised or full-screen window keeps that state
    // while being made active.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    window.activateWindow();
}

void connectTrayToWindow(StatusTrayActions& actions, MainWindow& window, ApplicationMenuBar& menu,
                         std::function<void()> quit) {
    // Both guards turn null once their widget is deleted, so a tray entry chosen afterwards does
    // nothing.
    QPointer<MainWindow> windowGuard(&window);
    QPointer<ApplicationMenuBar> menuGuard(&menu);
    actions.openWindow = [windowGuard] {
        if (windowGuard) bringToFront(*windowGuard);
    };
    actions.openPreferences = [menuGuard] {
        if (menuGuard) menuGuard->choose(AppMenuCommand::openPreferences);
    };
    actions.quit = std::move(quit);
}

bool trayIsShown(const StatusTrayItem& tray) {
    return tray.trayIcon() != nullptr && tray.trayIcon()->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace tolvane::shell
