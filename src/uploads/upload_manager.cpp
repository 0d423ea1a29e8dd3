// The upload manager's life: start-up on the main thread, its observers, and
// pausing. The queue, one upload's road, the user's actions and the queries
// live in upload_manager_*.cpp beside it.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"
#include "store/account/authenticated_user_manager.h"

namespace tolvane {

using namespace upload_manager_detail;

std::string UploadDestinationWrapper::albumUri() const {
    if (const auto* album = std::get_if<ApiAlbum>(&value)) return album->album ? album->album->uri() : std::string();
    return std::get<Entity>(value).albumUri;
}

// ---------------------------------------------------------------------------
// Life cycle

std::shared_ptr<UploadManager> UploadManager::create(std::shared_ptr<UploadAnalytics> analytics,
                                                     Dependencies::Container& container) {
    requireMainThread("UploadManager::create");
    std::shared_ptr<UploadManager> manager(new UploadManager(std::move(analytics), container));
    manager->start();
    return manager;
}

UploadManager::UploadManager(std::shared_ptr<UploadAnalytics> analytics, Dependencies::Container& container)
    : analytics_(analytics ? std::move(analytics) : std::make_shared<NoUploadAnalytics>()),
      container_(container),
      dataManager_(Dependencies::Name(), container),
      networkManager_(Dependencies::Name(), container),
      mainQueueContext_(Dependencies::Name("mainContext"), container),
      uploadLimitsManager_(Dependencies::Name(), container),
      apiManager_(Dependencies::Name("apiNodeStore"), container),
      uploadMaker_(Dependencies::Name(), container) {
    // Nothing uploads until the schedule has looked at the user's pause.
    pause_ = UploadPause::userRequested();
}

void UploadManager::start() {
    std::weak_ptr<UploadManager> weak = weak_from_this();
    logoutObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            UploadNotification::userLoggedOut, nullptr, nullptr, [weak](const Notification& note) {
                std::optional<std::string> refusedAccount;
                if (const auto* account = note.value<std::string>(kSignInRefusedAccountKey)) refusedAccount = *account;
                auto run = [weak, refusedAccount] {
                    if (auto self = weak.lock()) self->handleLogout(refusedAccount);
                };
                if (isMainThread()) run();
                else mainQueue().async(run);
            }));
    // Handled before the sign-in's refresh starts storing the account's
    // galleries (it is posted on the main thread, which the refresh's start
    // waits behind).
    signInObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(UploadNotification::userLoggedIn, [weak](const Notification&) {
            auto run = [weak] {
                if (auto self = weak.lock()) self->handleSignIn();
            };
            if (isMainThread()) run();
            else mainQueue().async(run);
        }));
    limitsObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(kUploadLimitsChangedNotification, [weak](const Notification&) {
            mainQueue().async([weak] {
                if (auto self = weak.lock()) self->pumpQueue();
            });
        }));
    // The last run may have been killed while it sent some of these rows.
    holdRowsLeftInFlight();
    resetInProgressUploads();
    armResendTimer();
    logger().debug(LogSystem::uploadManager, "UploadManager initialized.");
}

UploadManager::~UploadManager() {
    resendTimer_.reset();
    logoutObserver_.reset();
    signInObserver_.reset();
    limitsObserver_.reset();
    waitForReleasedRuns();
}

std::shared_ptr<TNManagedObjectContext> UploadManager::mainContext() const { return mainQueueContext_.wrappedValue(); }

// ---------------------------------------------------------------------------
// Pause

void UploadManager::setPause(std::optional<UploadPause> pause) {
    const bool wasPaused = pause_.has_value();
    pause_ = std::move(pause);
    if (!wasPaused && pause_) {
        cancelAllOperations();
        resetInProgressUploads();
    } else if (wasPaused && !pause_) {
        armResendTimer();  // held rows are asked again from now on
        pumpQueue();
    }
}

void UploadManager::stopForQuit() {
    requireMainThread("UploadManager::stopForQuit");
    logger().debug(LogSystem::uploadManager, "Stopping manual uploads: the program ends.");
    if (!pause_) pause_ = UploadPause::userRequested();
    cancelAllOperations();
    resetInProgressUploads();
    // Ends reported before the stop that are not saved yet.
    saveMainContext("the stopped uploads");
}

}  // namespace tolvane
