// The preferences over the running application's services: the avatar
// comes through the image fetch and replaces the placeholder (an answer for
// an account no longer shown is dropped), sign-out sends the logout event
// and then "User.Logout", and only the schedule's switch is tracked.

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

#include "presentation/app_events.h"
#include "presentation/launch_at_login.h"
#include "shell/preferences/preferences_window.h"
#include "shell/preferences/preferences_wiring.h"
#include "shell/shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Events and signals go into one ordered list of steps, so a test can check which came first.
class RecordingAnalytics final : public UploadAnalytics {
public:
    void track(const AppEvent& event) override { steps.push_back("event " + event.action); events.push_back(event); }
    void signal(const std::string& name, const std::map<std::string, std::string>&) override {
        steps.push_back("signal " + name);
    }
    std::vector<AppEvent> events;
    std::vector<std::string> steps;
};

// Encodes a 40×40 image of one colour as PNG in memory and returns those bytes as a shared string.
std::shared_ptr<const std::string> pngOf(QColor colour) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::make_shared<const std::string>(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

class PreferencesWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shellTestApplication();
        // The services share the test's defaults and recording analytics, so what the wiring does
        // shows up in them.
        services.groupDefaults = defaults;
        services.appAnalytics = analytics;
    }
    // Takes the label named "Account picture" if there is one, otherwise the first label in the
    // window, and reads the colour at the centre of its pixmap.
    QColor avatarCentre(PreferencesWindow& window) {
        auto* label = window.findChild<QLabel*>();
        for (auto* candidate : window.findChildren<QLabel*>()) {
            if (candidate->accessibleName() == "Account picture") label = candidate;
        }
        const QImage shown = label->pixmap().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    }

    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    ApplicationServices services;
    StatusItemSetting statusItem{defaults};
    LaunchAtLogin launch{"/usr/bin/tolvane", dir.path() / "autostart"};
};

TEST_F(PreferencesWiringTest, TheAvatarIsFetchedForTheShownAccountOnly) {
    SchedulePreferences schedule = schedulePreferencesFor(services);
    PreferencesServices prefs = preferencesServicesFor(services, statusItem, &launch, schedule);
    ASSERT_TRUE(prefs.fetchImage) << "the avatar is fetched through the image cache";
    AccountSummary account{"Ada", "ada", std::nullopt, "https://photos.example.com/ada.png"};
    prefs.account = [&] { return account; };
    std::vector<std::pair<std::string, std::function<void(std::optional<RemoteImage>)>>> asked;
    // The real fetch is swapped for a recorder once its presence is checked; each request keeps
    // its callback, so the test decides when each answer arrives.
    prefs.fetchImage = [&](const std::string& url, std::function<void(std::optional<RemoteImage>)> done) {
        asked.emplace_back(url, std::move(done));
    };
    PreferencesWindow window(std::move(prefs));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "https://photos.example.com/ada.png");
    // The colour shown before any answer is the placeholder the later checks compare against.
    const QColor placeholder = avatarCentre(window);

    asked[0].second(imageFromData(pngOf(Qt::green)));
    EXPECT_EQ(avatarCentre(window), QColor(Qt::green));

    // Another account signs in; the first account's late answer is dropped.
    account = {"Bo", "bo", std::nullopt, "https://photos.example.com/bo.png"};
    // Refreshing for Bo asks again and shows the placeholder until Bo's answer comes; Ada's late
    // red answer must leave it unchanged.
    window.refreshAccount();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(avatarCentre(window), placeholder);
    asked[0].second(imageFromData(pngOf(Qt::red)));
    EXPECT_EQ(avatarCentre(window), placeholder);
    asked[1].second(imageFromData(pngOf(Qt::blue)));
    EXPECT_EQ(avatarCentre(window), QColor(Qt::blue));

    // No picture address, or not https: nothing is fetched.
    account.bioImageURL = "http://photos.example.com/bo.png";
    window.refreshAccount();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(avatarCentre(window), placeholder);
}

TEST_F(PreferencesWiringTest, SignOutSendsTheLogoutEventThenTheUsageSignal) {
    SchedulePreferences schedule = schedulePreferencesFor(services);
    PreferencesServices prefs = preferencesServicesFor(services, statusItem, &launch, schedule);
    ASSERT_TRUE(prefs.signedOut);
    prefs.signedOut();
    // The logout event must come before the "User.Logout" signal, exactly once each.
    EXPECT_EQ(analytics->steps, (std::vector<std::string>{"event " + AppEvents::logout().action, "signal User.Logout"}));
    ASSERT_EQ(analytics->events.size(), 1u);
    EXPECT_EQ(analytics->events[0], AppEvents::logout());
}

TEST_F(PreferencesWiringTest, OnlyTheScheduleSwitchIsTrackedWithItsNewState) {
    SchedulePreferences schedule = schedulePreferencesFor(services);
    // Changes to a day or to the start time send no events; only switching the schedule on or off
    // is tracked, with its new state.
    schedule.setDayEnabled(2, false);
    schedule.setStartTime({7, 30});
    EXPECT_TRUE(analytics->events.empty());
    schedule.setScheduleEnabled(true);
    schedule.setScheduleEnabled(false);
    EXPECT_EQ(analytics->events,
              (std::vector<AppEvent>{AppEvents::uploadScheduleConfigured(true), AppEvents::uploadScheduleConfigured(false)}));
}

}  // namespace
}  // namespace tolvane
