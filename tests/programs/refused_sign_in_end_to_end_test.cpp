// A refused sign-in in a window started signed in from its store, as every
// start after the first is: a first start signs in through the sheet (the
// keyring keeps the sign-in) and watches a folder, and is ended; the next
// start is signed in from the keyring, photos dropped on a gallery are
// answered 401 by the service, the alert's sign-out follows, and the same
// account signs in again through the sheet. The refused photos are then
// stored once each, and the folder is still watched: a photo written into
// it reaches the service, and the settings still list it.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "autoupload/auto_upload_folder.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "core/dependencies/dependencies.h"
#include "core/identity/app_group.h"
#include "core/identity/tq_networking.h"
#include "platform/user_defaults.h"
#include "shell/main_window.h"
#include "shell/shell_text.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "store/account/authenticated_user_manager.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/end_to_end_limits.h"
#include "support/media_bytes.h"
#include "support/own_session_keyring.h"
#include "uploads/upload_manager.h"

namespace tolvane::test {
namespace refused_sign_in_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";
const std::vector<std::string> kPhotos = {"refused-1.jpg", "refused-2.jpg", "refused-3.jpg"};

// ---------------------------------------------------------------------------
// Inside the application's process

template <typename T>
std::shared_ptr<T> service() {
    return Dependencies::Container::shared().resolveDependency<T>();
}

// Says how many folders are watched and how many have their providers,
// whenever that changes.
void reportWatching() {
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [] {
        static std::string last;
        auto folders = service<FolderManager>();
        auto automatic = service<AutoUploadManager>();
        if (!folders || !automatic) return;
        const auto now = fmt::format("watching folders={} providers={}", folders->folders().size(),
                                     automatic->mediaProviders().size());
        if (now != last) say(last = now);
    });
    reporter->start(20);
}

// First start: signs in through the sheet and watches the folder
// E2E_WATCHED, as the source list's Add does; the test process ends it.
void signInAndWatchAFolder() {
    if (const auto signedIn = signIn(kEmail, kPassword); !signedIn.window) return say("failed: " + signedIn.failure);
    service<FolderManager>()->add(AutoUploadFolder::make(environment("E2E_WATCHED")));
    say("signed-in");
    reportWatching();
}

QMessageBox* visibleRefusalAlert() {
    for (auto* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text() == shell::text("upload_auth_error")) return box;
    }
    return nullptr;
}

// Next start: signed in from the keyring with no sheet, drops the photos
// of E2E_MEDIA_DIR on the gallery, answers the refusal's alert once the
// test process made the file E2E_GO and the photos were all answered, and
// signs in again through the sheet.
void dropBeRefusedAndSignInAgain() {
    shell::MainWindow* window = nullptr;
    const bool restored = waitFor([&] {
        window = mainWindow();
        return window && TQNetworking::sessionToken().isKnown() && TQNetworking::sessionToken().token() &&
               !window->signInDialog() && !window->sourceList()->sourceModel()->isLoading() &&
               rowNamed(*window->sourceList()->sourceModel(), kGallery).isValid();
    });
    if (!restored) return say("failed: the kept sign-in did not sign in");
    say("restored");
    reportWatching();
    window->resize(1000, 760);
    if (!chooseSourceRow(*window, kGallery)) return say("failed: the pane shows no gallery");
    QDir media(QString::fromStdString(environment("E2E_MEDIA_DIR")));
    QStringList files;
    for (const auto& name : media.entryList(QDir::Files, QDir::Name)) files << media.absoluteFilePath(name);
    dropFiles(*window, *window->uploadPane(), files);

    QMessageBox* alert = nullptr;
    if (!waitFor([&] { return (alert = visibleRefusalAlert()) != nullptr; })) return say("failed: no refusal alert");
    say("alert");
    const std::filesystem::path go = environment("E2E_GO");
    if (!waitFor([&] { return std::filesystem::exists(go); })) return say("failed: never told to go on");
    // Pressed once every photo had its answer: a transfer the sign-out cut
    // off would wait out its late copy first (late_copy_window.h).
    if (!waitFor([] { return service<UploadManager>()->runningRowCount() == 0; })) {
        return say("failed: the refused photos never settled");
    }
    QTest::mouseClick(alert->defaultButton(), Qt::LeftButton);
    if (const auto signedIn = signIn(kEmail, kPassword); !signedIn.window) return say("failed: " + signedIn.failure);
    // What the sign-out left of the watched folders, before anything else.
    say(fmt::format("signed-in-again folders={}", service<FolderManager>()->folders().size()));
}

TEST(RefusedSignInProcess, DISABLED_SignsInAndWatchesAFolder) { runTheApplicationWithItsKeyring(&signInAndWatchAFolder); }
TEST(RefusedSignInProcess, DISABLED_IsRefusedAndSignsInAgain) {
    runTheApplicationWithItsKeyring(&dropBeRefusedAndSignInAgain);
}

// ---------------------------------------------------------------------------
// The test process

class RefusedSignInEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        ApplicationUnderTest::SetUp();
        ASSERT_TRUE(keyring.started()) << keyring.failure();
        std::string failure;
        ASSERT_TRUE(keyring.startUnlocked(failure)) << failure;
        addNode(addSignInAccount(kEmail, kPassword), kGallery, "Album");
        answerLaunchAtLoginOffer();
        uploads = standin::uploadArea(standin->server());
        watched = runtime.path() / "Pictures";
        media = runtime.path() / "media";
        go = runtime.path() / "go";
        std::filesystem::create_directories(watched);
        std::filesystem::create_directories(media);
        for (const auto& name : kPhotos) std::ofstream(media / name, std::ios::binary) << mediaBytes(name, name);
    }

    void startApplication(const std::string& process) {
        auto environment = offscreenPlatform();
        environment["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
        environment["E2E_WATCHED"] = watched.string();
        environment["E2E_MEDIA_DIR"] = media.string();
        environment["E2E_GO"] = go.string();
        ApplicationUnderTest::startApplication("RefusedSignInProcess." + process, environment);
    }

    // How many images the service made of `name`.
    int imagesOf(const std::string& name) const {
        int count = 0;
        for (const auto& image : uploads->images()) count += image.filename == name;
        return count;
    }

    OwnSessionKeyring keyring;
    std::shared_ptr<standin::UploadArea> uploads;
    std::filesystem::path watched, media, go;
};

TEST_F(RefusedSignInEndToEndTest, StartedSignedInFromItsStoreTheSameAccountKeepsItsRefusedFilesAndWatchedFolder) {
    startApplication("DISABLED_SignsInAndWatchesAFolder");
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    ASSERT_TRUE(lineStartingWith("watching folders=1 providers=1")) << seen;
    const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
    while (!keyring.searchFinds({{"account", "tolvaneLogin"}}) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(keyring.searchFinds({{"account", "tolvaneLogin"}})) << "the keyring kept no sign-in\n" << seen;

    // The service refuses the sign-in on the photos' uploads.
    standin::UploadScript refused;
    refused.reply = standin::Reply::json(401, {{"Code", 401}, {"Message", "Unauthorized"}});
    for (const auto& name : kPhotos) uploads->script(name, refused);
    startApplication("DISABLED_IsRefusedAndSignsInAgain");
    ASSERT_TRUE(lineStartingWith("restored")) << seen;
    ASSERT_TRUE(lineStartingWith("alert")) << seen;
    ASSERT_TRUE(uploads->images().empty());
    // From now on the service takes them.
    for (const auto& name : kPhotos) uploads->script(name, standin::UploadScript{});
    std::ofstream(go) << "go";
    const auto again = lineStartingWith("signed-in-again");
    ASSERT_TRUE(again) << seen;
    ASSERT_EQ(*again, "signed-in-again folders=1") << "the refusal's sign-out gave up the watched folder";

    // The refused photos go again; the folder is still watched.
    const auto allStored = [&] {
        for (const auto& name : kPhotos) {
            if (imagesOf(name) == 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(drainUntil(allStored, kEndToEndStepLimit)) << "the refused photos never went again:\n" << seen;
    std::ofstream(watched / "later.jpg", std::ios::binary) << mediaBytes("later.jpg", "written after the sign-in");
    EXPECT_TRUE(drainUntil([&] { return imagesOf("later.jpg") == 1; }, kEndToEndStepLimit))
        << "the watched folder's photo never went:\n" << seen << engineLog();
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));

    for (const auto& name : kPhotos) EXPECT_EQ(imagesOf(name), 1) << name;
    // The settings as the next start reads them.
    const auto folders = FolderManager(std::make_shared<UserDefaults>(appGroupUserDefaults()->file())).folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.front()->url().string(), watched.string());
}

}  // namespace
}  // namespace refused_sign_in_e2e
}  // namespace tolvane::test
