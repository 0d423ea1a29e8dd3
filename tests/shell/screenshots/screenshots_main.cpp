// Renders the shell's screens into PNG files: each sign-in screen, the wait
// sheet, the empty view in its states, the main window after sign-in and
// its source list with uploads, a deleted gallery and a watched folder in
// error, the node settings form, and the upload pane of a gallery with
// every section filled and of a watched folder mid-upload.
// Usage: tolvane_shell_screenshots <output folder>

#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>

#include "api/signin/signin_api.h"
#include "application/application_services.h"
#include "application/wait_titles.h"
#include "platform/clock.h"
#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "autoupload/auto_upload_folder.h"
#include "shell/empty_view.h"
#include "shell/source_list/source_list_view.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "uploads/upload_status.h"
#include "application/launch_at_login.h"
#include "shell/preferences/preferences_wiring.h"
#include "shell/tray/status_tray_wiring.h"
#include "shell/main_queue_binding.h"
#include "shell/main_window.h"
#include "shell/nodeform/node_settings_view.h"
#include "shell/signin/login_view.h"
#include "shell/shell_text.h"
#include "shell/wait_sheet.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "screenshots/upload_pane_screens.h"

using namespace tolvane;

namespace {

std::filesystem::path outputDir;

void settle(int rounds = 30) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainQueue().runPending();
    }
}

bool settleUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 600 && !done(); ++i) {
        settle(1);
        mainQueue().runUntil(done, std::chrono::milliseconds(20));
    }
    return done();
}

void save(QWidget* widget, const char* name) {
    settle();
    const auto file = outputDir / (std::string(name) + ".png");
    if (!widget || !widget->grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "could not render %s\n", name);
        return;
    }
    std::printf("%s\n", file.c_str());
}

LoginScreen screenOf(QWidget* sheet) {
    auto* view = sheet ? sheet->findChild<shell::LoginView*>() : nullptr;
    return view ? view->model().viewState().screen : LoginScreen::loading;
}

bool alertShown(QWidget* root) {
    for (auto* box : root->findChildren<QMessageBox*>()) {
        if (box->isVisible()) return true;
    }
    return false;
}

QLineEdit* field(QWidget* root, const char* name) {
    for (auto* edit : root->findChildren<QLineEdit*>()) {
        if (edit->isVisible() && edit->accessibleName() == name) return edit;
    }
    return nullptr;
}

std::shared_ptr<UploadAlbumEntity> storedGallery(TNManagedObjectContext& context, const char* name) {
    FetchRequest request(UploadAlbumEntity::entityDescription());
    request.whereText(UploadAlbumEntity::Attribute::name, name);
    auto found = context.fetch<UploadAlbumEntity>(request);
    return found.empty() ? nullptr : found.front();
}

// The source list with open folders, a gallery uploading (three of five
// files done), one deleted on the service, and a watched folder whose
// volume is gone beside one that works.
void sourceListScreens(shell::MainWindow& window, const ApplicationServices& services,
                       const std::filesystem::path& dir) {
    auto context = services.dataManager->mainContext();
    if (auto holidays = storedGallery(*context, "Holidays 2026")) {
        for (int i = 0; i < 5; ++i) {
            auto upload = context->insertNew<UploadEntity>();
            const auto file = (dir / ("IMG_" + std::to_string(i) + ".JPG")).string();
            upload->setSourceFileURL(file);
            upload->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, holidays->uri()));
            upload->setAlbum(holidays);
            upload->setRawStatus(i < 3 ? UploadCode::success : UploadCode::uploading);
        }
    }
    if (auto portraits = storedGallery(*context, "Portraits")) portraits->setDeletedExternally(true);
    context->save();
    std::filesystem::create_directories(dir / "Pictures");
    std::filesystem::create_directories(dir / "Camera Roll");
    services.folderManager->add(AutoUploadFolder::make(dir / "Pictures"));
    auto camera = AutoUploadFolder::make(dir / "Camera Roll");
    services.folderManager->add(camera);
    camera->setError(FolderError::notAttached());
    settle();

    auto* list = window.sourceList();
    list->reloadSiteContent();
    list->expandAll();
    if (auto holidays = storedGallery(*context, "Holidays 2026")) list->setSelectedItem(GalleryItem{holidays->objectID()});
    save(&window, "13-main-window-source-list");
    save(list, "14-source-list");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvane_shell_screenshots <output folder>\n");
        return 2;
    }
    outputDir = argv[1];
    std::filesystem::create_directories(outputDir);
    QApplication app(argc, argv);
    mainQueue().adoptCurrentThread();
    setSharedSecretStore(std::make_shared<InMemorySecretStore>());
    test::TempDir dir;
    test::IsolatedHome home;
    test::StandinService standin;
    auto signin = standin::signinArea(standin.server());
    auto account = standin::accountArea(standin.server());
    standin::AccountUser user;
    user.nickName = "jo";
    const auto root = account->addAccount("unused", user);
    for (const char* name : {"Family", "Holidays 2026", "Portraits"}) account->addNode(root, name, "Album", 12);
    const auto archive = account->addNode(root, "Archive", "Folder");
    account->addNode(archive, "2019", "Album", 40);
    const auto scans = account->addNode(archive, "Scans", "Folder");
    account->addNode(scans, "Letters", "Album", 8);
    account->setAccountForOtherTokens("jo");
    standin::duplicatesPresetsArea(standin.server())->setAccountTemplates("jo", nlohmann::json::array());
    signin->addAccount({.email = "jo@example.com", .password = "secret"});
    signin->addAccount({.email = "otp@example.com", .password = "secret", .oneTimeCode = "123456"});
    signin->addAccount({.email = "new@example.com", .password = "", .loginOptions = {}});
    auto queue = TQAPIManager::create(standin.sessionConfiguration());
    TQAPI::setSignInQueueForTesting(queue);

    Dependencies::Container container;
    ApplicationServiceOptions options;
    options.dataManager = DataManager::open(dir.path() / "Tolvane.sqlite");
    options.groupDefaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    options.reachability = std::make_shared<ManualNetworkReachability>();
    options.apiManager = queue;
    options.uploadSession = std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
    auto services = registerApplicationServices(container, options);

    auto window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    window->show();
    settleUntil([&] { return window->signInDialog() != nullptr; });
    auto* sheet = window->signInDialog();
    save(window.get(), "01-main-window-signed-out");
    save(sheet, "02-signin-email");

    auto submit = [&](const char* name, const QString& value) {
        QLineEdit* edit = nullptr;
        settleUntil([&] { return (edit = field(sheet, name)) != nullptr; });
        if (!edit) return;
        edit->setFocus();
        QTest::keyClicks(edit, value);
        QTest::keyClick(edit, Qt::Key_Return);
    };
    // No password yet: the set-password screen.
    submit("EMAIL", "new@example.com");
    settleUntil([&] { return screenOf(sheet) == LoginScreen::passwordEmailSent; });
    save(sheet, "03-signin-set-password");
    window.reset();
    settle();

    // The one-time code screen.
    window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    window->show();
    settleUntil([&] { return window->signInDialog() != nullptr; });
    sheet = window->signInDialog();
    submit("EMAIL", "otp@example.com");
    submit("PASSWORD", "wrong");
    settleUntil([&] { return alertShown(sheet); });
    save(sheet, "04-signin-password-refused");
    for (auto* box : sheet->findChildren<QMessageBox*>()) box->accept();
    settle();
    QLineEdit* password = field(sheet, "PASSWORD");
    if (password) {
        password->clear();
        QTest::keyClicks(password, "secret");
        QTest::keyClick(password, Qt::Key_Return);
    }
    settleUntil([&] { return screenOf(sheet) == LoginScreen::enterOTP; });
    save(sheet, "05-signin-one-time-code");
    window.reset();
    settle();

    // Signing in: the password screen, then the wait sheet, then the window.
    window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    window->show();
    settleUntil([&] { return window->signInDialog() != nullptr; });
    sheet = window->signInDialog();
    submit("EMAIL", "jo@example.com");
    settleUntil([&] { return field(sheet, "PASSWORD") != nullptr; });
    save(sheet, "06-signin-password");
    submit("PASSWORD", "secret");
    settleUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; });
    settle();
    save(window.get(), "08-main-window-signed-in");
    sourceListScreens(*window, services, dir.path());

    {
        // A sheet of its own (the sign-in's refresh ends too fast to catch).
        auto* wait = new shell::WaitSheet(shell::text("refreshing_wait_message"),
                                          WaitTitles::refreshAlternateTitles(), window.get());
        wait->open();
        wait->rotateAltTitle();
        save(wait, "07-wait-sheet");
        save(window.get(), "07-wait-sheet-on-window");
        delete wait;
    }

    shell::EmptyView empty;
    empty.resize(680, 480);
    empty.show();
    save(&empty, "09-empty-no-selection");
    empty.setState(EmptyState::emptyUploadQueue("Holidays 2026", NodePrivacyLevel::unlisted));
    save(&empty, "10-empty-gallery");
    empty.setState(EmptyState::of(EmptyState::Kind::maxDepthExceeded));
    save(&empty, "11-empty-too-deep");
    empty.setState(EmptyState::of(EmptyState::Kind::disconnected));
    save(&empty, "12-empty-disconnected");
    screenshots::uploadPaneScreens(dir.path(), save, settleUntil);

    {
        const std::vector<NodeFormPreset> presets{{"Family", "/api/v2/template/1", 0, true},
                                                  {"Clients", "/api/v2/template/2", 1, false}};
        NodeSettingsView gallery(std::make_unique<NodeSettingsForm>(NodeType::album, 0, presets));
        gallery.show();
        QTest::keyClicks(gallery.nameField(), "Trips");
        gallery.accessPicker()->setFocus();
        QTest::keyClick(gallery.accessPicker(), Qt::Key_Down);
        save(&gallery, "20-node-form-gallery-password");
        NodeSettingsView locked(std::make_unique<NodeSettingsForm>(NodeType::folder, 2, presets));
        locked.show();
        save(&locked, "21-node-form-folder-private-parent");
        // The tray menu as it opens with the storage offer and Alt held.
        StatusItemSetting trayShown(services.groupDefaults);
        StatusTrayActions actions = statusTrayActionsFor(services);
        actions.openWindow = [] {};
        actions.openPreferences = [] {};
        actions.quit = [] {};
        actions.showStorageOffer = [] { return true; };
        actions.keyboardModifiers = [] { return Qt::KeyboardModifiers(Qt::AltModifier); };
        StatusTrayItem tray(trayShown, actions);
        tray.menu()->popup(QPoint(40, 40));
        settle();
        save(tray.menu(), "16-tray-menu");
        tray.menu()->hide();

        LaunchAtLogin launch("/usr/bin/tolvane", dir.path() / "autostart");
        SchedulePreferences schedule = schedulePreferencesFor(services);
        PreferencesWindow preferences(preferencesServicesFor(services, trayShown, &launch, schedule));
        preferences.resize(520, 360);
        preferences.show();
        settle();
        save(&preferences, "17-preferences-general");
        preferences.tabs()->setCurrentIndex(1);
        settle();
        save(&preferences, "18-preferences-schedule");
    }

    window.reset();
    settle();
    TQAPI::setSignInQueueForTesting(nullptr);
    services.autoUploadManager->cancelAllOperations();
    return 0;
}
