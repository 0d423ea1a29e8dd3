// The account's row as a later start finds it: an earlier run (the command
// on the window's store, or an older version of it) left the row with the
// account's name alone, short of its web address and pictures. The start's
// refresh asks the service for them, so Preferences shows the account's
// picture and its site again without a new sign-in.

#include <QPushButton>

#include "main_window_fixture.h"
#include "core/string_helpers.h"
#include "presentation/launch_at_login.h"
#include "presentation/status_item_setting.h"
#include "shell/preferences/preferences_wiring.h"
#include "store/entities/user_entity.h"

namespace tolvane::test {
namespace {

using MainWindowAccountRowTest = MainWindowTest;

TEST_F(MainWindowAccountRowTest, AStartCompletesARowShortOfItsAddressesAndPreferencesShowsThem) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; }));
    const auto user = services.userManager->currentUserObjectID();
    ASSERT_TRUE(user.has_value());
    window.reset();
    pump();

    // What an earlier run left: the row with the name alone.
    auto context = services.dataManager->mainContext();
    context->performAndWait([&] {
        auto row = context->existing<UserEntity>(*user);
        ASSERT_TRUE(row);
        ASSERT_TRUE(row->webUri().has_value()) << "the sign-in stored no web address: nothing to lose";
        row->setWebUri(std::nullopt);
        row->setBioImageURL(std::nullopt);
        row->setCoverImageURL(std::nullopt);
        context->save();
    });

    // The next start.
    TQNetworking::sessionToken().forget();
    openWindow();
    clock.advance(std::chrono::milliseconds(250));  // the first refresh's moment
    StatusItemSetting statusItem(services.groupDefaults);
    LaunchAtLogin launch("/usr/bin/tolvane", dir.path() / "autostart");
    SchedulePreferences schedule = schedulePreferencesFor(services);
    PreferencesServices prefs = preferencesServicesFor(services, statusItem, &launch, schedule);
    ASSERT_TRUE(pumpUntil([&] {
        const auto account = prefs.account();
        return account.webUri.has_value() && account.bioImageURL.has_value();
    })) << "the start did not ask the service for the account's addresses";
    std::vector<std::string> asked;
    prefs.fetchImage = [&](const std::string& url, std::function<void(std::optional<RemoteImage>)>) {
        asked.push_back(url);
    };
    PreferencesWindow preferences(std::move(prefs));
    QPushButton* openSite = nullptr;
    for (auto* button : preferences.findChildren<QPushButton*>()) {
        if (button->accessibleName().toStdString() == localized("preferences_open_site")) openSite = button;
    }
    ASSERT_NE(openSite, nullptr);
    EXPECT_TRUE(openSite->isEnabled()) << "Open Your Site stays grey";
    ASSERT_EQ(asked.size(), 1u) << "no picture of the account is fetched";
    EXPECT_TRUE(asked.front().starts_with("https://")) << asked.front();
}

}  // namespace
}  // namespace tolvane::test
