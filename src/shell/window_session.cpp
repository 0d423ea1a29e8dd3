#include "shell/window_session.h"
#include "shell/upload_pane_wiring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/application_services.h"
#include "presentation/launch_at_login.h"
#include "presentation/launch_sequence.h"
#include "client/client_configuration.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "platform/bundle_info.h"
#include "platform/graphics_drivers.h"
#include "platform/main_queue.h"
#include "platform/ownership_lock.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"
#include "store/stack/data_manager.h"
#include "analysis/machine_learning_manager.h"
#include "vision/lazy_engines.h"
#include "shell/common/alerts.h"
#include "shell/common/popup_accessibility.h"
#include "shell/first_paint_report.h"
#include "shell/main_queue_binding.h"
#include "shell/main_window.h"
#include "shell/main_window_menus.h"
#include "shell/main_window_tray.h"
#include "shell/seatless_wayland.h"
#include "shell/secret_store_release.h"
#include "shell/store_failure_dialog.h"
#include "shell/store_ownership_alerts.h"
#include "shell/preferences/preferences_wiring.h"
#include "shell/quit_watch.h"
#include "shell/tray/status_tray_wiring.h"
#include "shell/shell_text.h"
#include "shell/single_instance.h"
#include "shell/termination_quit.h"
#include "shell/store_not_saved_alert.h"
#include "shell/upload_auth_error_alert.h"
#include "store/application_store.h"
#include "uploads/upload_notifications.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::shell {

namespace {
bool nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

QByteArray requestFromArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pause") == 0) return "pause";
        if (std::strcmp(argv[i], "--resume") == 0) return "resume";
    }
    return "activate";
}

void raise(QWidget* window) { bringToFront(*window); }
}  // namespace

// The store's file, when the application group's container can be found
// (without one, opening the store stops the process with its own message).
static std::optional<std::filesystem::path> applicationStoreFileIfAny() {
    try {
        return applicationStoreFile();
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::app, "No application group container for the store lock: {}", error.what());
        return std::nullopt;
    }
}

// Takes the store for this process, or says why not: the holder's copy
// took the request (status 0), the person quit while another program held
// the store (kExitStoreHeld), or the lock file cannot be used (status 1,
// after an alert that says why and where). Nothing when `ownership` is set.
static std::optional<int> takeStoreOwnership(const std::filesystem::path& store, const QByteArray& request,
                                             SingleInstance& instance, std::shared_ptr<OwnershipLock>& ownership) {
    const auto lockFile = OwnershipLock::lockFileFor(store);
    auto refuse = [&lockFile](const std::string& reason) {
        TNLogger::shared().error(LogSystem::app, "Cannot lock the object store: {}: {}", lockFile.string(), reason);
        std::fprintf(stderr, "tolvane: cannot lock the store: the lock file %s cannot be used: %s\n",
                     lockFile.c_str(), reason.c_str());
        std::unique_ptr<QMessageBox> box(makeStoreLockRefusedAlert(lockFile, reason));
        // Nothing runs without the store: waiting here is the point, until
        // the person quits or a quit signal comes.
        closeOnTerminationRequest(box.get());
        if (!terminationRequested()) box->exec();
        return 1;
    };
    auto attempt = OwnershipLock::acquire(lockFile, "tolvane");
    if (attempt.error) return refuse(attempt.reason);
    if (attempt.lock) {
        ownership = std::move(attempt.lock);
        return std::nullopt;
    }
    if (instance.handOverToRunningInstance(request)) {
        std::printf("tolvane: already running; the request went to that window.\n");
        return 0;
    }
    // Said where a person who started from the menu sees it: who holds the
    // store, and why a running window could not be brought forward.
    const StoreHolder holder{attempt.holder, attempt.holderPid, attempt.holderProgram};
    const QString handOverFailure = instance.folderRefused() ? instance.failure() : QString();
    std::fprintf(stderr, "tolvane: the store %s is in use by %s; waiting for it.%s%s\n", store.c_str(),
                 attempt.holder.c_str(), handOverFailure.isEmpty() ? "" : " Its window cannot be brought forward: ",
                 handOverFailure.toStdString().c_str());
    TNLogger::shared().info(LogSystem::app, "The store is in use by {}; waiting for it or for the person to quit.",
                            attempt.holder);
    // A copy of the application that took the store a moment ago listens
    // soon: the request is offered again while the alert waits.
    // Also when the holder is not known yet: a copy that took the lock a
    // moment ago writes who it is just after, and one started at the same
    // moment reads an empty lock file.
    std::function<bool()> handOver;
    if (attempt.holderProgram == "tolvane" || attempt.holderProgram.empty()) {
        handOver = [dir = SingleInstance::defaultSocketDir(), request] {
            SingleInstance probe(dir);
            return probe.handOverToRunningInstance(request);
        };
    }
    auto waited = waitForStore(lockFile, holder, store, handOverFailure, std::move(handOver));
    if (waited.handedOver) {
        std::printf("tolvane: already running; the request went to that window.\n");
        return 0;
    }
    if (!waited.refusal.empty()) return refuse(waited.refusal);
    if (!waited.lock) return kExitStoreHeld;
    ownership = std::move(waited.lock);
    return std::nullopt;
}

bool hasDisplay() {
    return nonEmptyEnv("DISPLAY") || nonEmptyEnv("WAYLAND_DISPLAY") || nonEmptyEnv("QT_QPA_PLATFORM");
}

int runShellApplication(int argc, char** argv, const ShellOptions& options) {
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "tolvane: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set). "
                     "Start it from a desktop session.\n");
        return 3;
    }
    // Decided before Qt connects to the compositor: see seatless_wayland.h.
    SeatlessWaylandInputContext seatlessInputContext;
    QApplication app(argc, argv);
    KeepGraphicsDriversOnExit keepGraphicsDrivers;
    seatlessInputContext.restoreEnvironment();
    // Before anything asks for the application's accessible object.
    listPopupsInApplicationAccessible();
    // Closing the window hides it: uploads and watched folders go on until
    // Quit (menu, tray, Ctrl+Q).
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("tolvane");
    QApplication::setApplicationDisplayName("Tolvane");
    QGuiApplication::setDesktopFileName(LaunchAtLogin::desktopId);
    QApplication::setWindowIcon(QIcon::fromTheme(LaunchAtLogin::desktopId));
    // A logout, a shutdown or Ctrl+C ends the window as Quit does.
    quitOnTerminationSignals();

    const QByteArray request = requestFromArguments(argc, argv);
    SingleInstance instance(SingleInstance::defaultSocketDir());
    // Ownership first: the store's lock decides which of two starts runs,
    // however close together they come; only then does the owner listen.
    // The queue is bound first: a start that waits for the store polls by
    // the process clock while its alert is up.
    bindMainQueueToQt();
    std::shared_ptr<OwnershipLock> ownership;
    if (auto store = applicationStoreFileIfAny()) {
        std::optional<int> refused = takeStoreOwnership(*store, request, instance, ownership);
        if (refused) return *refused;
    }
    if (seatlessInputContext.applied()) {
        TNLogger::shared().info(LogSystem::app, "The compositor has no seat; text input goes through Qt's compose context.");
    }
    // Requests that come while the window is made wait for it. Without
    // the socket this copy still owns the store alone (the lock does
    // that), but later starts cannot bring it forward: the window says so.
    const bool listening = instance.listen();
    if (!listening) {
        TNLogger::shared().error(LogSystem::app, "Later starts cannot hand their requests over to this window.");
    }

    // Nothing works without the store; a person who started from the menu
    // learns what failed and where the file is.
    if (auto failure = DataManager::openShared()) {
        showStoreFailure(*failure);
        TNLogger::shared().flush();
        return kExitStoreFailed;
    }

    const bool hasConsumerCredential = installClientCredentialFromConfiguration();
    // No keyring prompt before the window: calls made meanwhile (off the
    // main thread; it never asks) wait until the window is on screen.
    holdDesktopSecretStore();

    auto& container = Dependencies::Container::shared();
    ApplicationServiceOptions serviceOptions;
    // The engines load on the first analysis, on an analysis thread. A
    // classifier of the user's own is named by a setting.
    vision::AnalyzerSettings analyzerSettings;
    // Outside files are decoded and their tags read in the picture workers,
    // so a library that crashes or runs away on one costs that file only.
    analyzerSettings.pictureWorkers = vision::worker::analysisPictureWorkers();
    if (auto model = UserDefaults::standard()->string("imageClassifierModel"); model && !model->empty()) {
        analyzerSettings.classifierDescription = *model;
    }
    // Nobody waits for an analysis: its engines compute in the background,
    // on no more threads than the processors we may use, and leave the
    // uploads and the window the processor.
    analyzerSettings.engineThreads = vision::analysisEngineThreads(MachineLearningManager::kAnalysisQueueWidth);
    serviceOptions.imageAnalysis = {vision::makeLazyImageAnalyzer(std::move(analyzerSettings)),
                                    vision::makeLazyReverseGeocoder({})};
    auto services = registerApplicationServices(container, std::move(serviceOptions));
    announceLaunch(services);

    // Launch at login is shared by the first-run prompt and the preferences.
    auto launchAtLogin = std::make_shared<LaunchAtLogin>(QCoreApplication::applicationFilePath().toStdString());

    auto* window = new MainWindow(services, loginViewSheetFactory());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    installFirstPaintReport(window);
    instance.setRequestHandler([window, services](const QByteArray& what) {
        TNLogger::shared().info(LogSystem::app, "Another start asked to {}; the window comes to the front.",
                                what.toStdString());
        if (what == "pause") services.uploadScheduler->setUserPaused(true);
        if (what == "resume") services.uploadScheduler->setUserPaused(false);
        raise(window);
    });
    window->show();
    releaseSecretStoreOnceExposed(window);
    if (request == "pause") services.uploadScheduler->setUserPaused(true);
    if (request == "resume") services.uploadScheduler->setUserPaused(false);

    if (!listening) {
        window->showStartUpAlert(text("instance_listen_failed_title"),
                                 text("instance_listen_failed_msg").arg(instance.failure()));
    }
    // What keeps the application from working is said in the window.
    if (!hasConsumerCredential) {
        const auto& bundle = mainBundle();
        const QString suffix = bundle.isInsideEnvironment() ? "_INSIDE" : "";
        window->showStartUpAlert(text("consumer_credential_missing_title"),
                  text("consumer_credential_missing_msg")
                      .arg("TN_API_CONSUMER_KEY" + suffix, "TN_API_CONSUMER_SECRET" + suffix,
                           qtext(mainBundlePath())));
    } else if (options.offerLaunchAtLogin) {
        auto defaults = services.groupDefaults;
        if (!defaults->boolValue(kHasSeenLaunchAtLoginPromptKey) && !launchAtLogin->isEnabled()) {
            window->askStartUpQuestion(text("enable_launch_at_login_title"), text("enable_launch_at_login_msg"),
                                       text("enable"), text("not_now"), [defaults, launchAtLogin](bool enable) {
                                           // Closed by a quit (the menu, a signal, a logout), the
                                           // question was not answered: it is asked again next start.
                                           if (isQuitting()) {
                                               TNLogger::shared().info(
                                                   LogSystem::app,
                                                   "The start-at-login question was closed by a quit; it is "
                                                   "asked again next start.");
                                               return;
                                           }
                                           promptForLaunchAtLogin(*defaults, *launchAtLogin, [enable] { return enable; });
                                       });
        }
    }

    // The preferences window is made on first use and kept, so its tab and
    // fields stay as the user left them; what it edits outlives it.
    StatusItemSetting statusItemSetting(services.groupDefaults);
    SchedulePreferences schedule = schedulePreferencesFor(services);
    std::unique_ptr<PreferencesWindow> preferences;
    auto openPreferences = [&] {
        if (!preferences) {
            preferences = std::make_unique<PreferencesWindow>(
                preferencesServicesFor(services, statusItemSetting, launchAtLogin.get(), schedule));
        }
        raise(preferences.get());
    };
    // A sign-in read late (a slow keyring) or recovered through Try Again
    // reaches a preferences window made before it.
    QObject::connect(window, &MainWindow::signInRead, window, [&preferences] {
        if (preferences) preferences->refreshAccount();
    });
    auto& center = NotificationCenter::defaultCenter();
    ScopedObserver signedInObserver(center, center.addObserver(kUserLoggedInNotification, [&preferences](const Notification&) {
        // Posted on whichever thread signed in; the window is the main thread's.
        mainQueue().async([&preferences] {
            if (preferences) preferences->refreshAccount();
        });
    }));

    auto* menuBar = installApplicationMenu(*window, services, WindowMenuHooks{openPreferences, [] { QCoreApplication::quit(); }, {}, {}});
    window->setUploadPaneFactories(applicationUploadPaneFactories(*window, services));
    // Sign-out keeps the user's tray choice; the checkbox re-reads it.
    ScopedObserver signedOutObserver(center, center.addObserver(kUserLoggedOutNotification, [&statusItemSetting](const Notification&) {
        mainQueue().async([&statusItemSetting] { statusItemSetting.handleLogout(); });
    }));

    // The tray item. Without a tray host (some desktops, the offscreen
    // platform) it simply never shows; the window and its menus still work.
    StatusTrayActions trayActions = statusTrayActionsFor(services);
    connectTrayToWindow(trayActions, *window, *menuBar, [] { QCoreApplication::quit(); });
    // The storage entry only for an account known not to have the product:
    // the window's answer, unknown while offline and after a sign-out.
    trayActions.showStorageOffer = [window] { return window->userSubscribesToVault() == false; };
    trayActions.openStorageOffer = [] { openHttpsLink(storageProductAddress()); };
    trayActions.copyDebugLogs = [] {
        copyDebugLogsAsync([](std::string logText) { QGuiApplication::clipboard()->setText(QString::fromStdString(logText)); });
    };
    StatusTrayItem tray(statusItemSetting, trayActions);
    tray.observeUploads();
    window->setTrayShown([&tray] { return trayIsShown(tray); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        TNLogger::shared().info(LogSystem::app, "No system tray on this desktop; the tray item stays hidden.");
    }

    // One alert and one sign-out while one alert is up.
    UploadAuthErrorAlert authErrorAlert(window, services.userManager);
    // A full disk or a damaged store is said, never shown as uploads done.
    StoreNotSavedAlert storeNotSavedAlert(window, applicationStoreFileIfAny().value_or("Tolvane.sqlite"));

    services.autoUploadManager->configureMediaProviders();
    TNLogger::shared().debug(LogSystem::app, "Application did finish launching.");

    // The image analysis kill switch is read again whenever the application
    // comes to the front.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged,
                     [analysis = services.machineLearningManager](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive && analysis) analysis->refreshFeatureFlag();
                     });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [services] { terminateApplication(services); });
    // A signal that came while a start-up alert waited ended that alert's
    // loop only: the application ends here as its Quit would.
    int status = 0;
    if (terminationRequested()) terminateApplication(services);
    else status = app.exec();
    signedInObserver = ScopedObserver();
    signedOutObserver = ScopedObserver();
    preferences.reset();
    delete window;
    // The process ends without closing the store's connections: its log is
    // copied into the store file and emptied here, as a close would, and no
    // thread still running (a scan, a transfer cut off by the quit) writes
    // into it again before the process ends.
    static std::unique_lock<StoreWriteLock> noMoreWrites;
    noMoreWrites = DataManager::shared().persistentStore()->checkpointAndHoldWrites();
    TNLogger::shared().flush();
    return status;
}

}  // namespace tolvane::shell
