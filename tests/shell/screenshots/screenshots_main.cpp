// Renders the shell's screens into PNG files: each sign-in screen, the wait
// sheet, the empty view in its states, the main window after sign-in and
// its source list with uploads, a deleted gallery and a watched folder in
// error, each row's menu open, the node settings form, and the upload pane
// of a gallery with every section filled and of a watched folder mid-upload.
// Usage: tolvane_shell_screenshots <output folder>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTabWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>

#include "api/signin/signin_api.h"
#include "imagecache/remote_image_cache.h"
#include "presentation/application_services.h"
#include "presentation/wait_titles.h"
#include "platform/clock.h"
#include "platform/graphics_drivers.h"
#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "autoupload/auto_upload_folder.h"
#include "shell/empty_view.h"
#include "shell/source_list/source_list_delegate.h"
#include "shell/source_list/source_list_view.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "uploads/upload_status.h"
#include "presentation/launch_at_login.h"
#include "shell/preferences/preferences_wiring.h"
#include "shell/seatless_wayland.h"
#include "shell/tray/status_tray_wiring.h"
#include "shell/upload_pane_wiring.h"
#include "shell/main_queue_binding.h"
#include "shell/main_window.h"
#include "shell/main_window_menus.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "shell/nodeform/node_settings_view.h"
#include "shell/signin/login_view.h"
#include "shell/shell_text.h"
#include "shell/store_failure_dialog.h"
#include "shell/store_ownership_alerts.h"
#include "shell/wait_sheet.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "upload_pane_bar_screens.h"
#include "screenshots/screen_photos.h"
#include "screenshots/upload_pane_screens.h"
#include "screenshots/window_upload_pane_screen.h"
#include "standin/routes_upload.h"

using namespace tolvane;

namespace {

std::filesystem::path outputDir;
// Put before every file's name (scripts/screenshots.sh marks the Wayland
// rendering so).
std::string namePrefix;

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
    const auto file = outputDir / (namePrefix + name + ".png");
    if (!widget || !widget->grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "could not render %s\n", name);
        return;
    }
    std::printf("%s\n", file.c_str());
}

// The screen under `area`: for what is a window of its own over another
// (an alert on its window, a tooltip).
void saveScreenArea(const QRect& area, const char* name) {
    settle();
    const auto file = outputDir / (namePrefix + name + ".png");
    if (!QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
             .save(QString::fromStdString(file.string()))) {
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
    // The tree is read off the main thread.
    settleUntil([&] { return !list->sourceModel()->isLoading(); });
    list->expandAll();
    if (auto holidays = storedGallery(*context, "Holidays 2026")) list->setSelectedItem(GalleryItem{holidays->objectID()});
    save(&window, "13-main-window-source-list");
    save(list, "14-source-list");

    // A folder's error from the system can be long: its tooltip wraps.
    std::string reason = "The folder could not be read:";
    for (int i = 0; i < 12; ++i) reason += " the disk that holds it stopped answering";
    camera->setError(FolderError::readError(std::make_error_code(std::errc::io_error), reason));
    settle();
    const QModelIndex cameraRow = list->sourceModel()->indexForItem(WatchedFolderItem{camera});
    const QPoint badge = shell::SourceListDelegate::badgeRect(list->visualRect(cameraRow)).center();
    QHelpEvent overBadge(QEvent::ToolTip, badge, list->viewport()->mapToGlobal(badge));
    QApplication::sendEvent(list->viewport(), &overBadge);
    QWidget* tip = nullptr;
    settleUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
        return tip != nullptr;
    });
    if (tip) saveScreenArea(window.frameGeometry().united(tip->geometry()), "14b-source-list-error-tooltip");
    QToolTip::hideText();
    camera->setError(FolderError::notAttached());
    settle();
}

// Each menu of the menu bar as it opens over the window: File with a site
// folder chosen (its creation entries name it), the others with a gallery
// chosen. A menu is a window of its own, so the screen is photographed.
void menuScreens(shell::MainWindow& window, const ApplicationServices& services) {
    auto* bar = window.findChild<shell::ApplicationMenuBar*>();
    if (!bar) return;
    auto context = services.dataManager->mainContext();
    FetchRequest request(Folder::entityDescription());
    request.whereText(Folder::Attribute::name, "Archive");
    const auto folders = context->fetch<Folder>(request);
    const struct {
        QMenu* menu;
        const char* name;
        bool folderChosen;
    } menus[] = {{bar->fileMenu(), "22-menu-file", true},
                 {bar->uploadsMenu(), "23-menu-uploads", false},
                 {bar->windowMenu(), "24-menu-window", false},
                 {bar->helpMenu(), "25-menu-help", false}};
    for (const auto& each : menus) {
        if (each.folderChosen && !folders.empty()) window.sourceList()->setSelectedItem(FolderItem{folders.front()->objectID()});
        if (!each.folderChosen) {
            if (auto holidays = storedGallery(*context, "Holidays 2026")) {
                window.sourceList()->setSelectedItem(GalleryItem{holidays->objectID()});
            }
        }
        window.menuBar()->setActiveAction(each.menu->menuAction());
        settleUntil([&] { return each.menu->isVisible(); });
        settle();
        const QRect area = window.frameGeometry().united(each.menu->geometry());
        const auto file = outputDir / (std::string(each.name) + ".png");
        if (window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                .save(QString::fromStdString(file.string()))) {
            std::printf("%s\n", file.c_str());
        } else {
            std::fprintf(stderr, "could not render %s\n", each.name);
        }
        each.menu->hide();
        settle();
    }
    bar->choose(AppMenuCommand::openAboutPanel);
    settle();
    if (auto* about = window.findChild<QMessageBox*>("aboutBox")) {
        save(about, "26-about-box");
        about->close();
    }
}

// The row under `name` right-clicked as a user does (the press selects it,
// the window turns it into a context-menu event), pictured from the screen
// so the menu's popup is in the picture with the window beneath it.
void rowMenuScreen(shell::MainWindow& window, const QString& name, const char* file) {
    auto* list = window.sourceList();
    const auto rows = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                           Qt::MatchExactly | Qt::MatchRecursive);
    if (rows.isEmpty()) {
        std::fprintf(stderr, "no row %s for %s\n", qPrintable(name), file);
        return;
    }
    list->scrollTo(rows.front());
    const QPoint onRow = list->viewport()->mapTo(&window, list->visualRect(rows.front()).center());
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, onRow);
    QWidget* menu = nullptr;
    settleUntil([&] { return (menu = QApplication::activePopupWidget()) != nullptr; });
    if (!menu) {
        std::fprintf(stderr, "no menu for %s\n", file);
        return;
    }
    settle();
    const QRect area = window.frameGeometry().united(menu->geometry());
    const auto path = outputDir / (std::string(file) + ".png");
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.save(QString::fromStdString(path.string()))) std::printf("%s\n", path.c_str());
    else std::fprintf(stderr, "could not render %s\n", file);
    menu->close();
    settle();
}

// Each kind of row with its menu open: an uploading gallery, a folder of
// the account, and the watched folder whose volume is gone. Section titles
// have no menu.
void rowMenuScreens(shell::MainWindow& window) {
    window.activateWindow();
    settle();
    rowMenuScreen(window, QStringLiteral("Holidays 2026"), "15a-menu-gallery");
    rowMenuScreen(window, QStringLiteral("Archive"), "15b-menu-folder");
    rowMenuScreen(window, QStringLiteral("Camera Roll"), "15c-menu-watched-folder-in-error");
}

// The node form as a sheet of the window, a refused creation's alert, the
// import's wait sheet, a refused import and a finished one.
void creationScreens(shell::MainWindow& window, const std::filesystem::path& scratch) {
    auto visibleAlert = [&]() -> QMessageBox* {
        for (auto* box : window.findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    };
    auto dismissAlerts = [&] {
        for (auto* box : window.findChildren<QMessageBox*>()) box->accept();
        settle();
    };
    window.beginNodeCreation(NodeType::album, std::nullopt);
    settleUntil([&] { return window.nodeFormDialog() != nullptr && window.nodeFormDialog()->isVisible(); });
    if (auto* form = window.nodeFormDialog() ? window.nodeFormDialog()->findChild<NodeSettingsView*>() : nullptr) {
        QTest::keyClicks(form->nameField(), "Family");  // taken: the service refuses it
        save(window.nodeFormDialog(), "27-node-form-sheet");
        QTest::mouseClick(form->createButton(), Qt::LeftButton);
    }
    settleUntil([&] { return visibleAlert() != nullptr; });
    save(visibleAlert(), "28-create-failure-alert");
    dismissAlerts();

    {
        auto* wait = new shell::WaitSheet(shell::text("import_wait_message"), {}, &window);
        wait->open();
        save(wait, "29-import-wait-sheet");
        delete wait;
    }
    const auto nested = scratch / "import" / "Azores";
    std::filesystem::create_directories(nested / "Flores");
    std::ofstream(nested / "IMG_1.jpg") << "image";
    window.importFolders({nested}, std::nullopt);
    settleUntil([&] { return visibleAlert() != nullptr; });
    save(visibleAlert(), "29a-import-refused-alert");
    dismissAlerts();

    const auto madeira = scratch / "import" / "Madeira";
    std::filesystem::create_directories(madeira);
    // Photos, as a person imports them: a folder of text files would show
    // only the content check's refusals.
    constexpr int kPhotos = 12;
    for (int i = 1; i <= kPhotos; ++i) screenshots::writeGrainyPhoto(madeira / ("IMG_" + std::to_string(i) + ".jpg"), 60 + i);
    window.importFolders({madeira}, std::nullopt);
    settleUntil([&] { return !window.isImportingFolders() && window.waitSheet() == nullptr; });
    settle();
    dismissAlerts();  // the resume prompt, when uploading is paused
    auto* grid = window.uploadPane() ? window.uploadPane()->grid() : nullptr;
    const bool sent = grid && settleUntil([&] {
        int done = 0;
        for (const auto& path : grid->visibleTiles()) {
            const auto* content = grid->visibleContent(path);
            if (content && content->status.kind == UploadStatus::Kind::completed) ++done;
        }
        return done == kPhotos && screenshots::thumbnailsIn(*grid);
    });
    if (!sent) std::fprintf(stderr, "29b-import-done-gallery-selected: the imported photos were not all sent\n");
    save(&window, "29b-import-done-gallery-selected");
}

}  // namespace

// The first start of an installation without the service's key, as
// start-up shows it: the window, the sign-in sheet, and the alert saying
// where the key goes on top of the sheet. Photographed from the screen (no
// window manager), so a window mapped over another shows as it does.
void firstStartWithoutServiceKey(const ApplicationServices& services) {
    shell::MainWindow window(services, shell::loginViewSheetFactory());
    window.show();
    window.showLoginSheetIfSignedOut();
    QMessageBox* alert = window.showStartUpAlert(
        shell::text("consumer_credential_missing_title"),
        shell::text("consumer_credential_missing_msg")
            .arg("TN_API_CONSUMER_KEY", "TN_API_CONSUMER_SECRET", "/usr/share/tolvane/Info.json"));
    settleUntil([&] { return alert->isVisible() && window.signInDialog() && window.signInDialog()->isVisible(); });
    settle(60);
    const QRect area = window.frameGeometry().united(window.signInDialog()->frameGeometry()).united(alert->frameGeometry());
    const auto file = outputDir / "00-first-start-no-service-key.png";
    if (window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QString::fromStdString(file.string()))) {
        std::printf("%s\n", file.c_str());
    } else {
        std::fprintf(stderr, "could not render 00-first-start-no-service-key\n");
    }
    alert->close();
    settle();
}

// The alert of a start that finds the store held by the upload command,
// as it first shows and once the person chose to wait; then the alerts of
// a lock file that cannot be used and of a store that cannot be opened.
// Photographed from the screen with their frames, as the window manager
// (when one runs) draws their titles.
void startUpStoreAlerts(const std::filesystem::path& storeFile) {
    auto photograph = [](QMessageBox& box, const char* name) {
        settleUntil([&] { return box.isVisible() && box.windowHandle() && box.windowHandle()->isExposed(); });
        settle(30);
        saveScreenArea(box.frameGeometry(), name);
    };
    const shell::StoreHolder holder{"process 4242 (tolvane-upload)", 4242, "tolvane-upload"};
    std::unique_ptr<QMessageBox> box(shell::makeStoreHeldAlert(holder, storeFile, {}));
    box->show();
    photograph(*box, "00b-store-held-alert");
    if (auto* wait = box->findChild<QAbstractButton*>("waitForStore")) wait->click();
    photograph(*box, "00c-store-held-alert-waiting");
    box->close();
    std::unique_ptr<QMessageBox> refused(shell::makeStoreLockRefusedAlert(
        std::filesystem::path(storeFile.string() + ".lock"), "it is a link, not a file of its own"));
    refused->show();
    photograph(*refused, "00d-store-lock-refused-alert");
    refused->close();
    std::unique_ptr<QMessageBox> failed(shell::makeStoreFailureDialog(
        DataManager::OpenFailure{"unable to open database file", storeFile}));
    failed->show();
    photograph(*failed, "00e-store-open-failed-alert");
    failed->close();
    settle();
}

// The two choosers over the signed-in window, as the window manager frames
// them on the screen (Qt's own dialog: the one whose size is the window's).
void chooserScreens(shell::MainWindow& window, const ApplicationServices& services) {
    auto context = services.dataManager->mainContext();
    struct Chooser {
        const char* name;
        const char* file;
    };
    auto photograph = [&window](const Chooser& chooser) {
        QFileDialog* dialog = nullptr;
        settleUntil([&] { return (dialog = window.findChild<QFileDialog*>(chooser.name)) && dialog->isVisible(); });
        if (!dialog) return void(std::fprintf(stderr, "no chooser %s\n", chooser.name));
        settleUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); });
        settle(30);
        saveScreenArea(dialog->screen()->geometry(), chooser.file);
        QTest::keyClick(dialog, Qt::Key_Escape);
        settle();
    };
    if (auto* add = window.sourceList()->addButton(TopLevelItem::autoUpload)) add->click();
    photograph({"watchedFolderChooser", "22-watch-folder-chooser"});
    if (auto family = storedGallery(*context, "Family")) window.sourceList()->setSelectedItem(GalleryItem{family->objectID()});
    QToolButton* upload = nullptr;
    settleUntil([&] {
        auto* accessory = window.uploadPane()->accessoryView();
        upload = accessory ? accessory->findChild<QToolButton*>(QStringLiteral("addButton")) : nullptr;
        return upload && upload->isVisible();
    });
    if (upload) upload->click();
    photograph({"uploadMediaChooser", "23-upload-chooser"});
}

int main(int argc, char** argv) {
    // --sign-in-only <prefix>: only the window signed out and its sign-in
    // sheet; --choosers-only <prefix>: those, then the window signed in and
    // its choosers; --prefix <prefix>: every screen. The files' names prefixed.
    const bool signInOnly = argc == 4 && std::string_view(argv[2]) == "--sign-in-only";
    const bool choosersOnly = argc == 4 && std::string_view(argv[2]) == "--choosers-only";
    const bool prefixed = argc == 4 && std::string_view(argv[2]) == "--prefix";
    if (argc != 2 && !signInOnly && !choosersOnly && !prefixed) {
        std::fprintf(stderr, "usage: tolvane_shell_screenshots <output folder> [--sign-in-only | --choosers-only | "
                             "--prefix <name prefix>]\n");
        return 2;
    }
    outputDir = argv[1];
    if (argc == 4) namePrefix = argv[3];
    std::filesystem::create_directories(outputDir);
    // As the application starts: a seatless compositor must not crash the sheet.
    shell::SeatlessWaylandInputContext seatlessInputContext;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    KeepGraphicsDriversOnExit keepGraphicsDrivers;
    seatlessInputContext.restoreEnvironment();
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

    // Photographed from the screen, which a Wayland client cannot read.
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) firstStartWithoutServiceKey(services);
    startUpStoreAlerts(dir.path() / "Tolvane.sqlite");

    auto window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    shell::installApplicationMenu(*window, services);
    window->show();
    settleUntil([&] { return window->signInDialog() != nullptr; });
    auto* sheet = window->signInDialog();
    save(window.get(), "01-main-window-signed-out");
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
        // The window and its sheet as the window manager frames them.
        settleUntil([&] { return sheet->isVisible() && sheet->windowHandle() && sheet->windowHandle()->isExposed(); });
        settle(30);
        saveScreenArea(window->frameGeometry().united(sheet->frameGeometry()), "01a-window-and-sheet-framed");
    }
    save(sheet, "02-signin-email");
    if (signInOnly) {
        window.reset();
        settle();
        TQAPI::setSignInQueueForTesting(nullptr);
        return 0;
    }

    auto submit = [&](const char* name, const QString& value) {
        QLineEdit* edit = nullptr;
        settleUntil([&] { return (edit = field(sheet, name)) != nullptr; });
        if (!edit) return;
        edit->setFocus();
        QTest::keyClicks(edit, value);
        QTest::keyClick(edit, Qt::Key_Return);
    };
    if (choosersOnly) {
        window->setUploadPaneFactories(shell::applicationUploadPaneFactories(*window, services));
        submit("EMAIL", "jo@example.com");
        settleUntil([&] { return field(sheet, "PASSWORD") != nullptr; });
        submit("PASSWORD", "secret");
        settleUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; });
        settle();
        saveScreenArea(window->screen()->geometry(), "08-main-window-signed-in-screen");
        chooserScreens(*window, services);
        window.reset();
        settle();
        TQAPI::setSignInQueueForTesting(nullptr);
        services.autoUploadManager->cancelAllOperations();
        return 0;
    }
    // No password yet: the set-password screen.
    submit("EMAIL", "new@example.com");
    settleUntil([&] { return screenOf(sheet) == LoginScreen::passwordEmailSent; });
    save(sheet, "03-signin-set-password");
    window.reset();
    settle();

    // The one-time code screen.
    window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    shell::installApplicationMenu(*window, services);
    window->show();
    settleUntil([&] { return window->signInDialog() != nullptr; });
    sheet = window->signInDialog();
    submit("EMAIL", "otp@example.com");
    submit("PASSWORD", "wrong");
    settleUntil([&] { return alertShown(sheet); });
    save(sheet, "04-signin-password-refused");
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
        // The refusal is an alert, a window of its own over the sheet: from
        // the screen, as the person sees both.
        QMessageBox* refusal = nullptr;
        for (auto* box : sheet->findChildren<QMessageBox*>()) {
            if (box->isVisible()) refusal = box;
        }
        if (refusal) {
            settleUntil([&] { return refusal->windowHandle() && refusal->windowHandle()->isExposed(); });
            settle(30);
            saveScreenArea(sheet->frameGeometry().united(refusal->frameGeometry()), "04a-signin-password-refused-alert");
        }
    }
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

    // Signing in: the password screen, then the wait sheet, then the window,
    // whose upload pane shows the chosen gallery as the application's does.
    window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    shell::installApplicationMenu(*window, services);
    window->setUploadPaneFactories(shell::applicationUploadPaneFactories(*window, services));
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
    rowMenuScreens(*window);
    menuScreens(*window, services);
    creationScreens(*window, dir.path());
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) chooserScreens(*window, services);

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
        // The account's picture, served by the stand-in and fetched through
        // a remote image cache that trusts it, as the running application's
        // cache fetches it from the service.
        QImage portrait(240, 240, QImage::Format_RGB32);
        portrait.fill(QColor(0x2e, 0x7d, 0x6b));
        {
            QPainter painter(&portrait);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(QColor(0xf2, 0xd5, 0xb6));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRect(75, 40, 90, 100));
            painter.drawEllipse(QRect(35, 150, 170, 160));
        }
        QByteArray portraitBytes;
        QBuffer portraitBuffer(&portraitBytes);
        portraitBuffer.open(QIODevice::WriteOnly);
        portrait.save(&portraitBuffer, "PNG");
        standin.server().addRoute("GET", "/avatars/jo\\.png", standin::Auth::none,
                                  [png = portraitBytes.toStdString()](const auto&, const auto&) {
                                      return standin::Reply::text(200, png, "image/png");
                                  });
        TNRemoteImageCache::Options avatarCache;
        avatarCache.folder = dir.path() / "avatar-cache";
        avatarCache.session = standin.sessionConfiguration();
        TNRemoteImageCache avatars(avatarCache);
        PreferencesServices preferenceServices = preferencesServicesFor(services, trayShown, &launch, schedule);
        preferenceServices.account = [inner = preferenceServices.account, url = standin.apiURL("/avatars/jo.png")] {
            AccountSummary summary = inner ? inner() : AccountSummary{};
            summary.bioImageURL = url;
            return summary;
        };
        preferenceServices.fetchImage = [&avatars](const std::string& url,
                                                   std::function<void(std::optional<RemoteImage>)> done) {
            avatars.getImage(url, [done = std::move(done)](std::optional<RemoteImage> image, std::optional<ClientError>) {
                done(std::move(image));
            });
        };
        PreferencesWindow preferences(std::move(preferenceServices));
        preferences.resize(520, 360);
        preferences.show();
        settle();
        settleUntil([&] {
            const auto* picture = preferences.findChild<QLabel*>();
            for (auto* label : preferences.findChildren<QLabel*>()) {
                if (label->accessibleName() == "Account picture") picture = label;
            }
            const QImage shown = picture->pixmap().toImage();
            return shown.pixelColor(shown.width() / 2, shown.height() / 8) == QColor(0x2e, 0x7d, 0x6b);
        });
        save(&preferences, "17-preferences-general");
        // The sign-out question on the window, answered "No".
        for (auto* button : preferences.findChildren<QPushButton*>()) {
            if (button->accessibleName() == shell::text("preferences_sign_out")) button->click();
        }
        QMessageBox* question = nullptr;
        settleUntil([&] { return (question = preferences.findChild<QMessageBox*>("signOutQuestion")) && question->isVisible(); });
        if (question) {
            saveScreenArea(preferences.frameGeometry().united(question->frameGeometry()), "17b-preferences-sign-out-question");
            question->escapeButton()->click();
            settle();
        }
        preferences.tabs()->setCurrentIndex(1);
        settle();
        save(&preferences, "18-preferences-schedule");
    }
    screens::renderUploadPaneBars(save);
    screenshots::windowUploadPaneScreen(*window, services, *standin::uploadArea(standin.server()), dir.path(), save,
                                        settleUntil);

    window.reset();
    settle();
    TQAPI::setSignInQueueForTesting(nullptr);
    services.autoUploadManager->cancelAllOperations();
    return 0;
}
