#pragma once
// The main window's application menu: the menu bar's commands carried out
// on the window (its upload roads, its source list's selection, node
// creation and folder import) and on the application's services. What
// belongs to the running application (preferences, quit) comes as hooks.

#include <functional>
#include <string>

#include <QUrl>

#include "presentation/application_services.h"
#include "shell/app_menu/application_menu_bar.h"

namespace tolvane::shell {

class MainWindow;

struct WindowMenuHooks {
    std::function<void()> openPreferences;
    std::function<void()> quit;
    // Opens a web page; empty: the desktop's browser.
    std::function<void(const QUrl&)> openUrl;
    // The text for the clipboard; empty: the system clipboard.
    std::function<void(const QString&)> copyText;
};

// Builds the menu on the window's menu bar; the window owns it.
ApplicationMenuBar* installApplicationMenu(MainWindow& window, const ApplicationServices& services,
                                           WindowMenuHooks hooks = {});

// Opens an address only when it is a plain https link (safeHttpsLink):
// addresses from the service's replies are hostile, and "file:" or a
// scheme handler must not be reachable through them. Returns whether it
// was opened.
bool openHttpsLink(const std::string& address, const std::function<void(const QUrl&)>& open = {});

}  // namespace tolvane::shell
