/*
 * Keeps the signed-in user's name and upload limits cached behind a mutex, so readers on any
 * thread get them without waiting on the store or the limits provider. create builds the account,
 * subscribes it to sign-in, refresh and sign-out notifications, and starts a first load. Each
 * reload reads the name and then the limits on its own serial executor, then hands both back to
 * the main queue. There, store keeps them only if no clear has bumped the generation in the
 * meantime. A count of loads in flight lets whenLoaded hold its callbacks until every pending load
 * has come back.
 */
#include "presentation/source_actions/signed_in_upload_account.h"

#include "presentation/sign_in_verification.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/user_entity.h"

namespace tolvane {

namespace {

// Loads wait on the store and on the limits provider: never on the main
// thread, and never on an executor the process joins at exit.
Executor& loadExecutor() {
    // Allocated once and never freed, so no destructor runs for it when statics are torn down.
    static auto* executor = new SerialExecutor("SignedInUploadAccount.load");
    return *executor;
}

}  // namespace

std::shared_ptr<SignedInUploadAccount> SignedInUploadAccount::create(std::shared_ptr<DataManager> dataManager,
                                                                     std::shared_ptr<UploadLimitsManager> limits,
                                                                     NotificationCenter& center,
                                                                     UsernameReader readUsername) {
    // The constructor is private, so the shared_ptr is built from new. observe and reload use
    // weak_from_this, which only works once a shared_ptr owns the object, so they run here and not
    // in the constructor.
    std::shared_ptr<SignedInUploadAccount> account(
        new SignedInUploadAccount(std::move(dataManager), std::move(limits), std::move(readUsername)));
    account->observe(center);
    account->reload();
    return account;
}

SignedInUploadAccount::SignedInUploadAccount(std::shared_ptr<DataManager> dataManager,
                                             std::shared_ptr<UploadLimitsManager> limits, UsernameReader readUsername)
    : dataManager_(std::move(dataManager)), limitsManager_(std::move(limits)), readUsername_(std::move(readUsername)) {
    if (!readUsername_) {
        // The default reader captures the data manager by value, not this, so it can run on the
        // load executor after the account is gone. A missing data manager, no current user or an
        // empty name all mean nobody is signed in. A store error is logged and also yields none.
        readUsername_ = [dataManager = dataManager_]() -> std::optional<std::string> {
            if (!dataManager) return std::nullopt;
            auto context = dataManager->readOnly();
            return context->performAndWait([&]() -> std::optional<std::string> {
                try {
                    auto user = UserEntity::current(*context);
                    if (!user || user->username().empty()) return std::nullopt;
                    return user->username();
                } catch (const std::exception& error) {
                    TNLogger::shared().error(LogSystem::ui, "Could not read the signed-in user: {}", error.what());
                    return std::nullopt;
                }
            });
        };
    }
}

SignedInUploadAccount::~SignedInUploadAccount() = default;

void SignedInUploadAccount::observe(NotificationCenter& center) {
    std::weak_ptr<SignedInUploadAccount> weak = weak_from_this();
    // Wraps a member function so the notification hops to the main queue and calls it only if the
    // account still lives; reload requires the main thread whatever thread posted.
    auto onMain = [weak](void (SignedInUploadAccount::*method)()) {
        return [weak, method](const Notification&) {
            mainQueue().async([weak, method] {
                if (auto self = weak.lock()) ((*self).*method)();
            });
        };
    };
    // Sign-in and data refresh both start a new load; sign-out clears at once without loading.
    observers_.emplace_back(center, center.addObserver(kUserLoggedInNotification, onMain(&SignedInUploadAccount::reload)));
    observers_.emplace_back(center,
                            center.addObserver(kUserDataRefreshNotification, onMain(&SignedInUploadAccount::reload)));
    observers_.emplace_back(center,
                            center.addObserver(kUserLoggedOutNotification, onMain(&SignedInUploadAccount::clear)));
}

std::optional<std::string> SignedInUploadAccount::username() const {
    std::lock_guard lock(mutex_);
    return username_;
}

UploadLimitsPtr SignedInUploadAccount::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

// No limits (nothing loaded yet, or signed out) means no RAW.
bool SignedInUploadAccount::allowsRawUploading() const {
    const auto limits = this->limits();
    return limits && limits->rawUploadLimit() != nullptr;
}

std::optional<FileType> SignedInUploadAccount::fileType(const std::filesystem::path& file) const {
    // The limits pointer is copied under the lock and the lock released before classifying, so the
    // classification never holds the mutex.
    std::unique_lock lock(mutex_);
    if (!username_) return std::nullopt;
    const auto limits = limits_;
    lock.unlock();
    return UploadLimitsManager::fileType(file, limits);
}

AcceptedFileTest SignedInUploadAccount::acceptedFileTest() const {
    std::unique_lock lock(mutex_);
    // Nobody signed in gives a test that refuses every file. Otherwise the test keeps its own copy
    // of the limits pointer, so a later reload or sign-out does not change what it accepts.
    if (!username_) return [](const std::filesystem::path&) { return false; };
    auto limits = limits_;
    return [limits](const std::filesystem::path& file) { return UploadLimitsManager::fileType(file, limits).has_value(); };
}

void SignedInUploadAccount::reload() {
    requireMainThread("SignedInUploadAccount::reload");
    // Example: a reload taken at generation 3, then a sign-out bumps it to 4 before the answer
    // arrives; store then drops that answer.
    const auto generation = generation_;
    ++loadsInFlight_;
    std::weak_ptr<SignedInUploadAccount> weak = weak_from_this();
    loadExecutor().async([weak, generation, read = readUsername_, limitsManager = limitsManager_] {
        auto username = read();
        UploadLimitsPtr limits;
        // The provider's answer-now form is called here, on the load executor, never on the main
        // thread.
        if (username && limitsManager) limits = limitsManager->uploadLimits(*username);
        mainQueue().async([weak, generation, username = std::move(username), limits = std::move(limits)]() mutable {
            if (auto self = weak.lock()) self->store(generation, std::move(username), std::move(limits));
        });
    });
}

void SignedInUploadAccount::store(std::uint64_t generation, std::optional<std::string> username,
                                  UploadLimitsPtr limits) {
    // Decremented for every answer, outdated ones included, so a sign-out during a load does not
    // leave whenLoaded callers waiting for ever.
    --loadsInFlight_;
    // A sign-out since the load began: what it read belongs to nobody.
    if (generation == generation_) {
        {
            std::lock_guard lock(mutex_);
            username_ = std::move(username);
            limits_ = std::move(limits);
        }
        if (changed_) changed_();
    }
    if (loadsInFlight_ == 0) {
        // Moved out before running, so a callback that calls whenLoaded or reload again adds to a
        // fresh list instead of the one being walked.
        auto waiting = std::move(whenLoaded_);
        whenLoaded_.clear();
        for (auto& then : waiting) then();
    }
}

void SignedInUploadAccount::whenLoaded(std::function<void()> then) {
    requireMainThread("SignedInUploadAccount::whenLoaded");
    if (!then) return;
    // With no load in flight, `then` runs before whenLoaded returns.
    if (loadsInFlight_ == 0) then();
    else whenLoaded_.push_back(std::move(then));
}

void SignedInUploadAccount::clear() {
    // Bumping the generation outdates every load in flight; the values are dropped at once instead
    // of waiting for those loads. loadsInFlight_ is left alone, since each outdated load still
    // comes back through store.
    ++generation_;
    {
        std::lock_guard lock(mutex_);
        username_.reset();
        limits_.reset();
    }
    if (changed_) changed_();
}

}  // namespace tolvane
