#pragma once
// The signed-in account as the source list's drops and menus need it: the
// user name and the account's upload limits, kept from the sign-in so that
// no drag, drop or menu ever reads the store or asks the service on the
// main thread. Loaded off the main thread at construction, after every
// sign-in and every refresh of the account ("UserLoggedInNotification",
// "AuthenticatedUserManager.userDataRefresh"), and forgotten at sign-out.
// Until the first load ends nobody counts as signed in, so file drops are
// refused rather than waited for.
//
// Main-thread object; the values may be read from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/limits/upload_limits_manager.h"
#include "presentation/source_actions/drop_validation.h"
#include "platform/executor.h"
#include "platform/notification_center.h"
#include "store/stack/data_manager.h"

namespace tolvane {

class SignedInUploadAccount : public std::enable_shared_from_this<SignedInUploadAccount> {
public:
    // Reads the signed-in user's name; runs on a background thread.
    using UsernameReader = std::function<std::optional<std::string>()>;

    // The user name is read with `readUsername` (none: the user row marked
    // signed in, in the store's read-only context).
    static std::shared_ptr<SignedInUploadAccount> create(std::shared_ptr<DataManager> dataManager,
                                                         std::shared_ptr<UploadLimitsManager> limits,
                                                         NotificationCenter& center = NotificationCenter::defaultCenter(),
                                                         UsernameReader readUsername = {});
    ~SignedInUploadAccount();

    std::optional<std::string> username() const;
    // The account's limits; none while unknown (the built-in defaults apply).
    UploadLimitsPtr limits() const;
    // Whether the account takes RAW files (its limits have a RAW limit).
    bool allowsRawUploading() const;
    // The kind of a file by its extension; none when nobody is signed in or
    // no kind takes it. Never waits.
    std::optional<FileType> fileType(const std::filesystem::path& file) const;
    AcceptedFileTest acceptedFileTest() const;

    // Loads again off the main thread; `changed` runs on the main queue after
    // each load that ended.
    void reload();
    void setChangedHandler(std::function<void()> changed) { changed_ = std::move(changed); }
    // Main thread: a load is in flight.
    bool isLoading() const { return loadsInFlight_ > 0; }
    // Main thread: runs `then` now when no load is in flight, else once the
    // loads have ended (a request made just after start-up waits for the
    // name instead of finding nobody signed in).
    void whenLoaded(std::function<void()> then);

private:
    SignedInUploadAccount(std::shared_ptr<DataManager> dataManager, std::shared_ptr<UploadLimitsManager> limits,
                          UsernameReader readUsername);
    void observe(NotificationCenter& center);
    void clear();
    void store(std::uint64_t generation, std::optional<std::string> username, UploadLimitsPtr limits);

    std::shared_ptr<DataManager> dataManager_;
    std::shared_ptr<UploadLimitsManager> limitsManager_;
    UsernameReader readUsername_;
    std::function<void()> changed_;
    std::vector<ScopedObserver> observers_;
    std::uint64_t generation_ = 0;  // main thread: a sign-out outdates loads in flight
    int loadsInFlight_ = 0;
    std::vector<std::function<void()>> whenLoaded_;

    mutable std::mutex mutex_;
    std::optional<std::string> username_;
    UploadLimitsPtr limits_;
};

}  // namespace tolvane
