#pragma once
// The preferences window: General (the account's picture, name and site,
// sign-out, start at login, the tray item) and Schedule (the weekly window
// for automatic uploads). It opens on the tab chosen last; the title follows
// the tab. Every widget has an accessible name and a keyboard mnemonic.
//
// The avatar is fetched through `fetchImage` (the remote image cache) for
// the account's picture address, so the window itself never touches the
// network; an answer for an account that is no longer shown is dropped.
// Main-thread object.

#include <array>
#include <functional>
#include <memory>

#include <QWidget>

#include "presentation/general_preferences.h"
#include "presentation/schedule_preferences.h"
#include "presentation/status_item_setting.h"
#include "imagecache/remote_image.h"
#include "platform/user_defaults.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimeEdit;

namespace tolvane {

class LaunchAtLogin;

struct PreferencesServices {
    std::shared_ptr<UserDefaults> groupDefaults;  // the remembered tab
    StatusItemSetting* statusItem = nullptr;      // required
    LaunchAtLogin* launchAtLogin = nullptr;       // none: the switch is off and disabled
    SchedulePreferences* schedule = nullptr;      // required
    std::function<AccountSummary()> account;      // the signed-in user's row, read afresh
    std::function<void()> logout;
    std::function<void()> signedOut;               // analytics
    // Asks whether to sign out; `answered` runs once, with true for "alert_yes".
    // Empty: a window-modal question with "alert_yes" and "alert_no".
    std::function<void(QWidget* parent, std::function<void(bool yes)> answered)> confirmSignOut;
    // Empty: the default browser.
    std::function<void(const QString& address)> openAddress;
    // The picture at an https address; `done` runs once, on the main thread.
    // Empty: the placeholder stays.
    std::function<void(const std::string& url, std::function<void(std::optional<RemoteImage>)> done)> fetchImage;
};

class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindow(PreferencesServices services, QWidget* parent = nullptr);

    // Shows the user's name and site again (after a sign-in).
    void refreshAccount();
    // The downloaded picture, or a null pixmap to keep the placeholder.
    void setAvatar(const QPixmap& image);

    QTabWidget* tabs() const { return tabs_; }

protected:
    // Each opening reads the account afresh: a sign-in read or recovered
    // since the window was made shows, never the account as it was then.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeGeneralTab();
    QWidget* makeScheduleTab();
    void loadSchedule();
    void signOut();

    PreferencesServices services_;
    QTabWidget* tabs_ = nullptr;
    QLabel* avatar_ = nullptr;
    QLabel* name_ = nullptr;
    QPushButton* openSite_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QCheckBox* showStatusItem_ = nullptr;
    QCheckBox* useSchedule_ = nullptr;
    QTimeEdit* start_ = nullptr;
    QTimeEdit* end_ = nullptr;
    std::array<QCheckBox*, 7> days_{};
    std::string avatarURL_;  // the address whose picture is shown or on its way
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
