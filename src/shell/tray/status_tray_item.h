#pragma once
// The optional tray item. Its menu leads with the uploads' status line (an
// enabled entry, so the arrow keys and a screen reader reach it, which does
// nothing but close the menu when chosen), then
// open, pause or resume, preferences, and quit last. While the menu is open
// it also holds the storage-product entry (when the account qualifies) and,
// when Alt is held as it opens (where the desktop reports modifiers), the
// debug-log copy; both go again when it closes.
//
// Entries added while the menu is open are placed relative to a marker (the
// separator before quit) and to the last entry, never at fixed indexes, so
// a menu with fewer entries still keeps quit last.
//
// The line is read again after upload notifications: at most once a frame
// while uploads drain (each read of the line asks the store three times,
// and a drain brings many notifications a frame), the last notification's
// state always shown within a frame of it. Entries follow the application
// menu's rules, read as the menu opens and, while it is open, with the
// line.
//
// Shown per StatusItemSetting. Main-thread object.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "presentation/status_item_setting.h"
#include "platform/notification_center.h"

class QAction;
class QMenu;

namespace tolvane {

namespace shell {
class FramePacer;
}

namespace StatusTrayTag {
inline constexpr int storageSeparator = 93;
inline constexpr int storageEntry = 94;
inline constexpr int debugLogs = 95;
}  // namespace StatusTrayTag

struct StatusTrayActions {
    std::function<std::string()> statusText;  // required
    std::function<void()> openWindow;         // empty: no entry
    std::function<bool()> isPaused;           // with setPaused: the Pause/Resume entry
    std::function<void(bool)> setPaused;
    std::function<bool()> pauseEnabled;       // empty: always enabled
    std::function<void()> openPreferences;    // empty: no entry
    // The menus' rule for Preferences (nobody signed in: disabled, never an
    // entry that does nothing); empty: always enabled.
    std::function<bool()> preferencesEnabled;
    std::function<void()> quit;               // required
    std::function<bool()> showStorageOffer;   // empty: never
    std::function<void()> openStorageOffer;
    std::function<void()> copyDebugLogs;
    // The modifiers held as the menu opens; empty: asks the desktop.
    std::function<Qt::KeyboardModifiers()> keyboardModifiers;
};

class StatusTrayItem : public QObject {
    Q_OBJECT
public:
    StatusTrayItem(StatusItemSetting& setting, StatusTrayActions actions, QObject* parent = nullptr);
    ~StatusTrayItem() override;

    // Observes the upload notifications on `center`: the line is refreshed
    // on the main queue, also for those posted on other threads, at most
    // once a frame (shell/common/frame_pacer.h) for all the notifications
    // that arrived meanwhile, reading the state as it is then.
    void observeUploads(NotificationCenter& center = NotificationCenter::defaultCenter());

    QMenu* menu() const { return menu_; }
    // The tray icon while shown, else null.
    QSystemTrayIcon* trayIcon() const { return icon_; }
    // Reads the line and the entries' states now.
    void refreshStatusLine();

    // What the menu does as it opens and closes (tests call them directly).
    // Opening reads the line at once, whatever frame is waiting.
    void menuWillOpen();
    void menuDidClose();

private:
    // The line alone: all a closed menu shows of the uploads (its text,
    // and the icon's tooltip).
    void refreshLine();
    // The entries follow the menus' rules; nobody sees them while the menu
    // is closed, so a frame reads them only while it is open, and opening
    // reads them at once.
    void refreshEntries();
    void buildMenu();
    void uploadsChanged();
    void updateVisibility(bool shown);
    QAction* actionWithTag(int tag) const;
    void insertBefore(QAction* before, QAction* action);

    StatusItemSetting& setting_;
    StatusTrayActions actions_;
    QMenu* menu_ = nullptr;
    QAction* statusLine_ = nullptr;
    QAction* pauseResume_ = nullptr;
    QAction* preferences_ = nullptr;
    QAction* marker_ = nullptr;
    QPointer<QSystemTrayIcon> icon_;
    bool menuOpen_ = false;
    // Before the observers: they are removed first, the pacer after them.
    std::unique_ptr<shell::FramePacer> linePacer_;
    std::vector<ScopedObserver> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // A refresh is queued on the main queue and has not run yet.
    std::shared_ptr<std::atomic<bool>> refreshQueued_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tolvane
