/*
 * Builds the application menu for the main window. installApplicationMenu gives ApplicationMenuBar
 * a set of hooks: one reads the menu's facts from the services and the source list's selection,
 * and one carries out each AppMenuCommand on the window, its UploadRoads or the services. The
 * hooks hold the window through a QPointer, so a command that arrives after the window is gone
 * does nothing. Both links the menu opens go through openHttpsLink, which refuses anything but a
 * plain https address.
 */
#include "shell/main_window_menus.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>

#include "presentation/app_events.h"
#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/general_preferences.h"
#include "presentation/source_actions/upload_roads.h"
#include "core/logging/log_system.h"
#include "shell/common/alert_focus.h"
#include "platform/bundle_info.h"
#include "shell/main_window.h"
#include "shell/shell_text.h"
#include "shell/source_list/source_list_view.h"

namespace tolvane::shell {

namespace {

void raise(QWidget& window) {
    window.show();
    // Only the minimized bit is cleared and the active bit is added, so a maximized or full-screen
    // window keeps its state.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    window.activateWindow();
}

// The parent a creation or import goes into: the selected site folder, or
// the root folder (none) when nothing is selected.
std::optional<FolderItem> selectedParent(MainWindow& window) {
    const auto selection = window.sourceList()->selectedItem();
    if (selection) {
        // Only a site folder becomes the parent; a selected gallery, watched folder or other item
        // gives the root folder.
        if (const auto* folder = std::get_if<FolderItem>(&*selection)) return *folder;
    }
    return std::nullopt;
}

void showAboutBox(QWidget& window) {
    const auto& bundle = mainBundle();
    const QString version = qtext(aboutVersionText(bundle.bundleIdentifier(), bundle.shortVersion(), bundle.build()));
    // The box's text is rich text with a bold name, so both the name and the version are
    // HTML-escaped. "Tolvane" stands in when the bundle has no display name.
    auto* box = new QMessageBox(QMessageBox::NoIcon, text("about_title"),
                                QStringLiteral("<b>%1</b><br>%2").arg(qtext(bundle.string("CFBundleDisplayName").value_or("Tolvane")).toHtmlEscaped(),
                                                                      version.toHtmlEscaped()),
                                QMessageBox::Ok, &window);
    box->setObjectName("aboutBox");
    if (!QApplication::windowIcon().isNull()) box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // Wide enough that the lines read as sentences, not a column of words.
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 320px; }"));
    box->setInformativeText(text("about_text"));
    // open() shows the box window-modal without blocking the menu's call, and the box deletes
    // itself once it is answered.
    box->setAttribute(Qt::WA_DeleteOnClose);
    keepKeyboardWithAlert(box);
    box->open();
}

}  // namespace

bool openHttpsLink(const std::string& address, const std::function<void(const QUrl&)>& open) {
    // There are two gates. safeHttpsLink must accept the address, and a strict QUrl parse must
    // give https with a host. Only the first refusal is logged; a refusal at either gate returns
    // false and opens nothing.
    const auto checked = safeHttpsLink(address);
    if (!checked) {
        TNLogger::shared().error(LogSystem::ui, "A link that is not a plain https address was not opened.");
        return false;
    }
    const QUrl url(QString::fromStdString(*checked), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return false;
    // An empty open hook falls back to the desktop's default handler.
    if (open) open(url);
    else QDesktopServices::openUrl(url);
    return true;
}

ApplicationMenuBar* installApplicationMenu(MainWindow& window, const ApplicationServices& services,
                                           WindowMenuHooks hooks) {
    ApplicationMenuHooks menuHooks;
    QPointer<MainWindow> guard(&window);
    // The facts are read each time they are asked for. Once the window is gone, they are read with
    // no selection.
    menuHooks.facts = [guard, services] {
        return readAppMenuFacts(services, guard ? guard->sourceList()->selectedItem() : std::nullopt);
    };
    menuHooks.perform = [guard, services, hooks](AppMenuCommand command) {
        if (!guard) return;
        MainWindow& window = *guard;
        switch (command) {
            case AppMenuCommand::chooseFilesForUpload:
                raise(window);
                // With no target gallery or folder and the main menu as the screen. While the
                // window has no UploadRoads, this command only raises the window.
                if (window.uploadRoads()) window.uploadRoads()->uploadMedia(std::nullopt, std::nullopt, ScreenName::mainMenu);
                return;
            case AppMenuCommand::addAutoUploadFolder:
                raise(window);
                if (window.uploadRoads()) window.uploadRoads()->chooseWatchedFolder();
                return;
            case AppMenuCommand::createGallery:
                // Creation and import do not raise the window here; they take their parent from
                // the list's selection at the moment of the command.
                window.beginNodeCreation(NodeType::album, selectedParent(window));
                return;
            case AppMenuCommand::createFolder:
                window.beginNodeCreation(NodeType::folder, selectedParent(window));
                return;
            case AppMenuCommand::importFolders:
                window.beginFolderImport(selectedParent(window));
                return;
            case AppMenuCommand::pauseOrResume:
                pauseOrResumeUploads(services);
                return;
            case AppMenuCommand::retryAllUploadAlbums:
                retryAllUploadAlbums(services);
                return;
            case AppMenuCommand::clearCompletedUploads:
                clearCompletedUploads(services);
                return;
            case AppMenuCommand::openMainWindow:
                raise(window);
                return;
            case AppMenuCommand::openPreferences:
                if (hooks.openPreferences) hooks.openPreferences();
                return;
            case AppMenuCommand::openOnlineSupport:
                // The online-help event is tracked only when the link was actually opened and
                // analytics are present.
                if (openHttpsLink(onlineSupportAddress(), hooks.openUrl) && services.appAnalytics) {
                    services.appAnalytics->track(AppEvents::openOnlineHelp());
                }
                return;
            case AppMenuCommand::openVaultLandingURL:
                openHttpsLink(storageProductAddress(), hooks.openUrl);
                return;
            case AppMenuCommand::copyDebugLogs:
                copyDebugLogsAsync([copy = hooks.copyText](std::string logText) {
                    const QString value = QString::fromStdString(logText);
                    // An empty copyText hook falls back to the system clipboard.
                    if (copy) copy(value);
                    else QGuiApplication::clipboard()->setText(value);
                });
                return;
            case AppMenuCommand::openAboutPanel:
                showAboutBox(window);
                return;
        }
    };
    menuHooks.closeWindow = [guard] {
        // This goes through MainWindow's closeEvent, which hides the window rather than ending the
        // application.
        if (guard) guard->close();
    };
    menuHooks.quit = hooks.quit;
    // The bar is parented to the window, so Qt deletes it with the window; the caller does not own
    // the returned pointer.
    return new ApplicationMenuBar(window.menuBar(), std::move(menuHooks), &window);
}

}  // namespace tolvane::shell
