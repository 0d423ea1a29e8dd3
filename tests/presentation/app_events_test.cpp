// The texts collectors and log readers see: every analytics event as the
// tracker takes it, the places, the usage signals and the log categories.

#include "presentation/app_events.h"

#include <gtest/gtest.h>

#include "presentation/trackable_app_event.h"
#include "presentation/usage_signals.h"
#include "core/logging/log_system.h"

namespace tolvane {
namespace {

// The texts one event must produce. An empty optional means the tracker gets no label, value or
// place.
struct EventCase {
    AppEvent event;
    const char* category;
    const char* action;
    std::optional<std::string> label;
    std::optional<double> value;
    std::optional<std::string> screenName;
};

TEST(AppEventsTest, EveryEventReachesTheTrackerWithItsTextsValueAndPlace) {
    const std::vector<EventCase> cases = {
        {AppEvents::uploadsQueued(3, ScreenName::dragAndDrop), "Upload", "Added to Queue", std::nullopt, 3.0,
         "Drag and Drop"},
        {AppEvents::autoUploadMediaQueued(12), "Upload", "Auto Upload Media Queued", std::nullopt, 12.0, std::nullopt},
        {AppEvents::uploadComplete(FileType::raw, true), "Upload", "Upload Complete", "RAW (Auto Upload)",
         std::nullopt, std::nullopt},
        {AppEvents::uploadComplete(FileType::video, false), "Upload", "Upload Complete", "Video (Manual Upload)",
         std::nullopt, std::nullopt},
        {AppEvents::uploadError("The file is gone."), "Upload", "Upload Error", "The file is gone.", std::nullopt,
         std::nullopt},
        {AppEvents::clearCompletedUploads(ScreenName::mainMenu), "Upload", "Clear Upload Log", std::nullopt,
         std::nullopt, "Main Menu"},
        {AppEvents::uploadScheduleConfigured(true), "Settings", "Configure Upload Schedule", "Enabled", std::nullopt,
         std::nullopt},
        {AppEvents::uploadScheduleConfigured(false), "Settings", "Configure Upload Schedule", "Disabled",
         std::nullopt, std::nullopt},
        {AppEvents::appLaunch(), "App Open", "Launch", std::nullopt, std::nullopt, std::nullopt},
        {AppEvents::logout(), "Logout", "Logout", std::nullopt, std::nullopt, std::nullopt},
        {AppEvents::openOnlineHelp(), "Settings", "Help", std::nullopt, std::nullopt, std::nullopt},
        {AppEvents::forgotPassword(), "Login", "Forgot Password", std::nullopt, std::nullopt, std::nullopt},
        {AppEvents::startFreeTrial(), "Trial", "Trial Sign Up", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& item : cases) {
        // Each event is checked as the tracker receives it, wrapped in TrackableAppEvent.
        const TrackableAppEvent event(item.event);
        SCOPED_TRACE(std::string(item.category) + " / " + item.action);
        EXPECT_EQ(event.category(), item.category);
        EXPECT_EQ(event.action(), item.action);
        EXPECT_EQ(event.label(), item.label);
        EXPECT_EQ(event.value(), item.value);
        EXPECT_EQ(event.screenName(), item.screenName);
        // None of these events carries a property, node, media or contexts, and each is credited
        // to the user.
        EXPECT_EQ(event.property(), std::nullopt);
        EXPECT_EQ(event.node(), nullptr);
        EXPECT_FALSE(event.media().has_value());
        EXPECT_EQ(event.contexts(), nullptr);
        EXPECT_EQ(event.source(), AnalyticsSource::user);
    }
}

// Matching is exact: a change of case, a trailing space or an empty text gives no place.
TEST(AppEventsTest, APlaceIsMadeOnlyFromItsExactRawText) {
    const std::vector<std::pair<std::string, std::optional<ScreenName>>> cases = {
        {"Main Menu", ScreenName::mainMenu},       {"Accessory Bar", ScreenName::accessoryBar},
        {"Source List", ScreenName::sourceList},   {"Detail View", ScreenName::detailView},
        {"Drag and Drop", ScreenName::dragAndDrop}, {"main menu", std::nullopt},
        {"Main Menu ", std::nullopt},              {"", std::nullopt},
    };
    for (const auto& [text, place] : cases) EXPECT_EQ(screenNameFromRawValue(text), place) << '"' << text << '"';
}

// Records what would be sent, so the test can compare it in order.
class RecordingClient final : public UsageSignalClient {
public:
    void initialize(const std::string& id) override { appID = id; }
    void send(const std::string& name, const std::map<std::string, std::string>& parameters) override {
        sent.push_back({name, parameters});
    }
    std::string appID;
    std::vector<Analytics::Signal> sent;
};

TEST(UsageSignalsTest, EachSignalGoesOutWithItsNameAndTextParameters) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    const std::vector<Analytics::Signal> expected = {
        {"Upload.ResolveDuplicates", {{"Count", "2"}, {"Strategy", "Allow Duplicate"}}},
        {"Upload.ResolveDuplicates", {{"Count", "0"}, {"Strategy", "Replace Original"}}},
        {"Upload.ResolveDuplicates", {{"Count", "1234"}, {"Strategy", "Unknown"}}},
        {"App.Launched", {}},
        {"User.Logout", {}},
        {"Site.CreateGallery", {}},
        {"Site.CreateFolder", {}},
    };
    auto client = std::make_shared<RecordingClient>();
    const Analytics usageSignals(client);
    usageSignals.send(Analytics::Signal::resolveDuplicates(2, Strategy::allowDuplicate));
    usageSignals.send(Analytics::Signal::resolveDuplicates(0, Strategy::replaceOriginal));
    // Counts go out as decimal text, and the unknown strategy goes out as "Unknown".
    usageSignals.send(Analytics::Signal::resolveDuplicates(1234, Strategy::unknown));
    usageSignals.send(Analytics::Signal::appLaunched());
    usageSignals.send(Analytics::Signal::userLogout());
    usageSignals.send(Analytics::Signal::createGallery());
    usageSignals.send(Analytics::Signal::createFolder());
    // The whole sequence is compared, so order, names and every parameter must match.
    EXPECT_EQ(client->sent, expected);
}

TEST(UsageSignalsTest, TheIdentifierIsAnUpperCaseUUID) {
    const std::string id = Analytics::usageSignalAppID;
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8-4-4-4-12.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << i;
        } else {
            // Letters must be upper-case A to F. The version digit is not checked.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << i;
        }
    }
}

// Byte for byte, pictographs with their variation selectors (U+FE0F,
// EF B8 8F): a log reader filters by these names.
TEST(LogSystemTest, CategoryNamesAreExactUtf8Texts) {
    // Six bytes: a three-byte character followed by the three-byte variation selector, repeated
    // five times to begin the ratings name.
    const std::string star = "\xE2\xAD\x90\xEF\xB8\x8F";
    const std::vector<std::pair<const LoggingSystem*, std::string>> cases = {
        {&LogSystem::app, "\xF0\x9F\x93\xB1 App Event"},
        {&LogSystem::ui, "\xF0\x9F\x8E\xA8 User Interface"},
        {&LogSystem::autoBackup, "\xF0\x9F\xA4\x96 Auto Backup"},
        {&LogSystem::mediaProvider, "\xF0\x9F\x93\xA4 Auto Backup Media Provider"},
        {&LogSystem::node, "\xF0\x9F\x94\x97 Node CRUD"},
        {&LogSystem::folderManager, "\xF0\x9F\x93\x82 Folder Manager"},
        {&LogSystem::fileAccess, "\xF0\x9F\x92\xBD File Access"},
        {&LogSystem::network, "\xF0\x9F\x93\xA1 Network"},
        {&LogSystem::uploadManager, "\xF0\x9F\x93\xA0 Upload Manager"},
        {&LogSystem::uploadScheduler, "\xE2\x8F\xB0 Upload Scheduler"},
        {&LogSystem::ratingsPrompt, star + star + star + star + star + " Ratings Prompt"},
        {&LogSystem::machineLearning, "\xF0\x9F\xA4\x96 Machine Learning"},
    };
    for (const auto& [category, name] : cases) {
        // A name differing by even one byte would not match a reader's filter, and every category
        // must also be enabled.
        EXPECT_EQ(category->categoryName, name);
        EXPECT_TRUE(category->isEnabled) << name;
    }
}

}  // namespace
}  // namespace tolvane
