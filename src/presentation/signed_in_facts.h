#pragma once
// What the menus and the tray need to know of the signed-in account (is
// anyone signed in, is the account's root folder stored), kept in memory.
// Finding it out asks the session's token and waits on the object store:
// fine on a thread of its own, too slow for the main thread on every upload
// notification and every menu opening. It is worked out again off the main
// thread once at the start and on sign-in, sign-out and every account
// refresh; readers get the last answer at once. A sign-out counts at once,
// before the new answer arrives, so no menu offers an account that is gone.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/executor.h"
#include "platform/notification_center.h"
#include "store/account/authenticated_user_manager.h"

namespace tolvane {

class SignedInFacts : public std::enable_shared_from_this<SignedInFacts> {
public:
    struct Snapshot {
        bool signedIn = false;
        bool hasRootFolder = false;
        bool operator==(const Snapshot&) const = default;
    };

    // Observes `center` and starts the first update.
    static std::shared_ptr<SignedInFacts> create(std::shared_ptr<AuthenticatedUserManager> users,
                                                 NotificationCenter& center = NotificationCenter::defaultCenter());
    ~SignedInFacts();
    SignedInFacts(const SignedInFacts&) = delete;
    SignedInFacts& operator=(const SignedInFacts&) = delete;

    // The last answer. Any thread; never waits.
    Snapshot current() const;
    // Works the facts out again on the facts' own thread. Any thread.
    void update();
    // Returns once the updates asked for so far have ended (tests).
    void waitForUpdates();

private:
    // Shared with the work on the executor, which never holds the object
    // itself (its last reference must not end on its own thread).
    struct State {
        std::shared_ptr<AuthenticatedUserManager> users;
        std::mutex mutex;
        Snapshot snapshot;
        std::uint64_t signOuts = 0;  // an answer begun before a sign-out is dropped
    };

    explicit SignedInFacts(std::shared_ptr<AuthenticatedUserManager> users);
    void observe(NotificationCenter& center);

    std::shared_ptr<State> state_;
    std::vector<ScopedObserver> observers_;
};

}  // namespace tolvane
