/*
 * Builds the two-tab preferences window and writes every edit straight into the injected services:
 * the General tab's checkboxes into the launch-at-login and status-item settings, the Schedule
 * tab's controls into SchedulePreferences. The account's name, site button and picture are read
 * from services_.account at construction and again on each show, and the picture is fetched
 * asynchronously and used only if its address is still the current one. Callbacks that can run
 * after the window is gone hold a weak copy of alive_ and do nothing once it has expired. Stored
 * values are loaded with signals blocked, so loading is never written back as an edit, and hiding
 * tells the schedule model the pane is closing.
 */
#include "shell/preferences/preferences_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "presentation/launch_at_login.h"
#include "presentation/preferences_tab_memory.h"
#include "core/string_helpers.h"
#include "shell/common/alerts.h"
#include "shell/preferences/avatar_image.h"

namespace tolvane {

namespace {

// Side of the fixed-size avatar label and of the placeholder; setAvatar scales fetched pictures to
// the label's size, so both match.
constexpr int avatarSide = 64;

QString text(const char* key) { return QString::fromStdString(localized(key)); }

// TimeOfDay keeps only hour and minute, so seconds are dropped in both directions, matching the
// HH:mm editors.
QTime qtTime(TimeOfDay time) { return QTime(time.hour, time.minute); }
TimeOfDay timeOfDay(QTime time) { return {time.hour(), time.minute()}; }

// The grey square goes through circularAvatar so the placeholder has the same round shape as a
// real picture.
QPixmap placeholderAvatar() {
    QPixmap pixmap(avatarSide, avatarSide);
    pixmap.fill(Qt::lightGray);
    return circularAvatar(pixmap, pixmap.size());
}

// A sheet on the preferences window, with the keyboard on "No": signing
// out is not taken for a stray Return.
void askBeforeSigningOut(QWidget* window, std::function<void(bool yes)> answered) {
    QMessageBox* box = shell::makeQuestion(window, text("alert_logout_title"), text("alert_logout_msg"),
                                           text("alert_yes"), text("alert_no"), std::move(answered));
    box->setObjectName(QStringLiteral("signOutQuestion"));
    // A few words in its title bar, by which a window manager tells it apart.
    shell::setAlertHeading(box, text("alert_logout_title"), text("alert_logout_window_title"));
    box->setIcon(QMessageBox::Warning);
    // Makes the escape button also the default button, so Return and Escape both give the same
    // answer.
    box->setDefaultButton(qobject_cast<QPushButton*>(box->escapeButton()));
    box->open();
}

// A plain QWidget reads as a "filler" to assistive technology, even as a
// window of its own: Preferences is a window, and says so.
QAccessibleInterface* preferencesWindowAccessible(const QString& className, QObject* object) {
    auto* window = qobject_cast<PreferencesWindow*>(object);
    // Qt asks the factory about every object; anything that is not exactly this class gets null
    // and is left to the other factories.
    if (!window || className != QLatin1String(PreferencesWindow::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(window, QAccessible::Window);
}

void installPreferencesAccessibility() {
    // The static local's initializer runs once per process, so the factory is installed once
    // however many windows are made.
    static const bool installed = [] {
        QAccessible::installFactory(preferencesWindowAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

PreferencesWindow::PreferencesWindow(PreferencesServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    installPreferencesAccessibility();
    setAccessibleName(QStringLiteral("Preferences"));
    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName(QStringLiteral("Preferences tabs"));
    tabs_->addTab(makeGeneralTab(), text("preferences_general"));
    tabs_->addTab(makeScheduleTab(), text("preferences_schedule"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);

    // The tabs exist by now, and the currentChanged connection below comes after this call, so
    // neither adding tabs nor restoring the tab is recorded as a choice; without groupDefaults the
    // first tab stays.
    if (services_.groupDefaults) tabs_->setCurrentIndex(restoredPreferencesTab(*services_.groupDefaults, tabs_->count()));
    // The window is the preferences, whichever tab is open (Qt adds the
    // application's name after it).
    setWindowTitle(text("preferences_window_title"));
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Only the user's own choices: the selection made while the window
        // is built or hidden is not one.
        if (services_.groupDefaults) rememberPreferencesTab(*services_.groupDefaults, index, isVisible());
    });
    // Both the platform's Close shortcut and Escape close the window, which reaches hideEvent
    // below.
    new QShortcut(QKeySequence::Close, this, this, &QWidget::close);
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);

    // The status item's observer gets only a weak reference, so a notification after this window
    // is destroyed touches nothing.
    std::weak_ptr<bool> alive = alive_;
    // statusItem is dereferenced without a check here and in makeGeneralTab, so it must be set.
    services_.statusItem->observe([this, alive](bool shown) {
        if (alive.lock()) showStatusItem_->setChecked(shown);
    });
    // Both run after the tabs are built because they write into the widgets those functions
    // create.
    refreshAccount();
    loadSchedule();
}

QWidget* PreferencesWindow::makeGeneralTab() {
    auto* page = new QWidget;
    avatar_ = new QLabel(page);
    avatar_->setAccessibleName(QStringLiteral("Account picture"));
    avatar_->setFixedSize(avatarSide, avatarSide);
    avatar_->setPixmap(placeholderAvatar());
    // No fixed accessible name: a screen reader reads the label's own text
    // (the account's name); the description says what it is.
    name_ = new QLabel(page);
    name_->setAccessibleDescription(QStringLiteral("Account name"));
    openSite_ = new QPushButton(text("preferences_open_site"), page);
    openSite_->setAccessibleName(text("preferences_open_site"));
    auto* signOutButton = new QPushButton(text("preferences_sign_out"), page);
    signOutButton->setAccessibleName(text("preferences_sign_out"));
    launchAtLogin_ = new QCheckBox(text("preferences_launch_at_login"), page);
    launchAtLogin_->setAccessibleName(text("preferences_launch_at_login"));
    showStatusItem_ = new QCheckBox(text("preferences_show_status_item"), page);
    showStatusItem_->setAccessibleName(text("preferences_show_status_item"));

    auto* account = new QHBoxLayout;
    account->addWidget(avatar_);
    auto* nameAndLinks = new QVBoxLayout;
    nameAndLinks->addWidget(name_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openSite_);
    buttons->addWidget(signOutButton);
    buttons->addStretch();
    nameAndLinks->addLayout(buttons);
    account->addLayout(nameAndLinks, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(account);
    layout->addSpacing(12);
    layout->addWidget(launchAtLogin_);
    layout->addWidget(showStatusItem_);
    layout->addStretch();

    connect(openSite_, &QPushButton::clicked, this, [this] {
        // An empty account function or an address that safeHttpsLink rejects leaves the click with
        // no effect; an injected openAddress replaces the default browser.
        const auto address = safeHttpsLink(services_.account ? services_.account().webUri : std::nullopt);
        if (!address) return;
        const QString link = QString::fromStdString(*address);
        if (services_.openAddress) services_.openAddress(link);
        else QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
    });
    connect(signOutButton, &QPushButton::clicked, this, &PreferencesWindow::signOut);

    // Without a LaunchAtLogin the box is both disabled and unchecked.
    launchAtLogin_->setEnabled(services_.launchAtLogin != nullptr);
    launchAtLogin_->setChecked(services_.launchAtLogin && services_.launchAtLogin->isEnabled());
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        if (!services_.launchAtLogin) return;
        services_.launchAtLogin->setEnabled(on);
        // Show what holds: a write that failed leaves the box as it was.
        const QSignalBlocker block(launchAtLogin_);
        launchAtLogin_->setChecked(services_.launchAtLogin->isEnabled());
    });
    // statusItem is the one source of truth: the observer above sets the box from outside changes,
    // and the comparison below keeps that echoed toggle from being written back as a second
    // setEnabled.
    showStatusItem_->setChecked(services_.statusItem->isEnabled());
    connect(showStatusItem_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != services_.statusItem->isEnabled()) services_.statusItem->setEnabled(on);
    });
    return page;
}

QWidget* PreferencesWindow::makeScheduleTab() {
    auto* page = new QWidget;
    useSchedule_ = new QCheckBox(text("preferences_use_schedule"), page);
    useSchedule_->setAccessibleName(text("preferences_use_schedule"));
    start_ = new QTimeEdit(page);
    start_->setAccessibleName(text("preferences_from"));
    end_ = new QTimeEdit(page);
    end_->setAccessibleName(text("preferences_until"));
    // 24-hour hours and minutes, with no seconds, since TimeOfDay holds nothing finer.
    for (QTimeEdit* edit : {start_, end_}) edit->setDisplayFormat(QStringLiteral("HH:mm"));
    auto* times = new QFormLayout;
    times->addRow(text("preferences_from"), start_);
    times->addRow(text("preferences_until"), end_);

    auto* days = new QGridLayout;
    const QLocale locale;
    for (int weekday = 0; weekday < 7; ++weekday) {
        // Stored Sunday first; Qt counts Monday 1 ... Sunday 7.
        const QString name = locale.dayName(weekday == 0 ? 7 : weekday, QLocale::LongFormat);
        days_[weekday] = new QCheckBox(name, page);
        days_[weekday]->setAccessibleName(name);
        // Four columns: indices 0–3 fill row 0 and 4–6 row 1, e.g. index 5 lands at row 1, column
        // 1.
        days->addWidget(days_[weekday], weekday / 4, weekday % 4);
        connect(days_[weekday], &QCheckBox::toggled, this,
                [this, weekday](bool on) { services_.schedule->setDayEnabled(weekday, on); });
    }
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(useSchedule_);
    layout->addLayout(times);
    layout->addWidget(new QLabel(text("preferences_on_days"), page));
    layout->addLayout(days);
    layout->addStretch();

    // Each control writes through to the schedule at once; there is no apply or cancel step.
    connect(useSchedule_, &QCheckBox::toggled, this, [this](bool on) { services_.schedule->setScheduleEnabled(on); });
    connect(start_, &QTimeEdit::timeChanged, this,
            [this](QTime time) { services_.schedule->setStartTime(timeOfDay(time)); });
    connect(end_, &QTimeEdit::timeChanged, this, [this](QTime time) { services_.schedule->setEndTime(timeOfDay(time)); });
    return page;
}

void PreferencesWindow::loadSchedule() {
    // Loading what is stored is no change by the user.
    SchedulePreferences& schedule = *services_.schedule;
    // The blockers last until the function returns; each day box is blocked only for its own
    // iteration.
    const QSignalBlocker a(useSchedule_), b(start_), c(end_);
    useSchedule_->setChecked(schedule.isScheduleEnabled());
    start_->setTime(qtTime(schedule.startTime()));
    end_->setTime(qtTime(schedule.endTime()));
    for (int weekday = 0; weekday < 7; ++weekday) {
        const QSignalBlocker block(days_[weekday]);
        days_[weekday]->setChecked(schedule.isDayEnabled(weekday));
    }
}

void PreferencesWindow::refreshAccount() {
    // Without an account function a default AccountSummary is shown, which disables the site
    // button and keeps the placeholder.
    const AccountSummary account = services_.account ? services_.account() : AccountSummary{};
    name_->setText(QString::fromStdString(accountDisplayName(account)));
    openSite_->setEnabled(safeHttpsLink(account.webUri).has_value());

    const auto picture = safeHttpsLink(account.bioImageURL);
    // The placeholder is put back only when the address is gone or has changed, so reopening for
    // the same account keeps the picture already shown.
    if (!picture || *picture != avatarURL_) avatar_->setPixmap(placeholderAvatar());
    // Cleared when there is no picture, so any late answer for an earlier address no longer
    // matches and is dropped.
    avatarURL_ = picture.value_or(std::string());
    // A fetch starts on every refresh that has an address, including the one already shown.
    if (!picture || !services_.fetchImage) return;
    std::weak_ptr<bool> alive = alive_;
    // The address is captured by value so the answer can be compared with avatarURL_ as it is when
    // the answer arrives.
    services_.fetchImage(*picture, [this, alive, url = *picture](std::optional<RemoteImage> image) {
        // Another account (or none) may be shown by now.
        if (alive.expired() || url != avatarURL_ || !image || !image->data) return;
        QPixmap pixmap;
        // The format is detected from the bytes; data that fails to decode leaves the placeholder
        // in place.
        if (pixmap.loadFromData(reinterpret_cast<const uchar*>(image->data->data()),
                                static_cast<uint>(image->data->size()))) {
            setAvatar(pixmap);
        }
    });
}

void PreferencesWindow::setAvatar(const QPixmap& image) {
    if (image.isNull()) return;  // the placeholder stays
    avatar_->setPixmap(circularAvatar(image, avatar_->size()));
}

void PreferencesWindow::signOut() {
    std::weak_ptr<bool> alive = alive_;
    // The question is asynchronous, so the answer may come after the window is destroyed; it then
    // does nothing.
    auto answered = [this, alive](bool yes) {
        if (alive.expired()) return;
        // Hands over the answer together with the logout, close and signed-out actions;
        // signOutAfterConfirmation decides which of them run.
        signOutAfterConfirmation({
            [yes] { return yes; },
            [this] {
                if (services_.logout) services_.logout();
            },
            [this] { close(); },
            [this] {
                if (services_.signedOut) services_.signedOut();
            },
        });
    };
    // An injected confirmation replaces the built-in question box entirely.
    if (services_.confirmSignOut) {
        services_.confirmSignOut(this, std::move(answered));
    } else {
        askBeforeSigningOut(this, std::move(answered));
    }
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rereads the account on each show, so a picture fetch can start on every opening that has a
    // picture address.
    refreshAccount();
}

void PreferencesWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Runs on every hide, whether by a shortcut, the window manager or a close.
    services_.schedule->paneWillClose();
}

}  // namespace tolvane
