/*
 * Keeps a snapshot of whether someone is signed in and has a root folder, worked out again on one
 * serial executor after each sign-in, refresh or sign-out notification. Work on the executor holds
 * only the shared State, never the object, and touches the snapshot only under State's mutex. A
 * sign-out clears the snapshot and raises a counter at once, so an answer begun before it is
 * thrown away.
 */
#include "presentation/signed_in_facts.h"

#include "presentation/sign_in_verification.h"

namespace tolvane {

namespace {
// Process-wide and never destroyed: an update may wait on a keyring that
// does not answer (up to its time limit), and quitting must not wait for it.
SerialExecutor& factsExecutor() {
    static auto* executor = new SerialExecutor("com.tolvane.SignedInFacts");
    return *executor;
}
}  // namespace

std::shared_ptr<SignedInFacts> SignedInFacts::create(std::shared_ptr<AuthenticatedUserManager> users,
                                                     NotificationCenter& center) {
    std::shared_ptr<SignedInFacts> facts(new SignedInFacts(std::move(users)));
    facts->observe(center);
    facts->update();
    return facts;
}

SignedInFacts::SignedInFacts(std::shared_ptr<AuthenticatedUserManager> users)
    : state_(std::make_shared<State>()) {
    state_->users = std::move(users);
}

SignedInFacts::~SignedInFacts() = default;

void SignedInFacts::observe(NotificationCenter& center) {
    // Weak, so the centre's closures never keep the facts alive; a notification after they are
    // gone does nothing.
    std::weak_ptr<SignedInFacts> weak = weak_from_this();
    auto again = [weak](const Notification&) {
        if (auto facts = weak.lock()) facts->update();
    };
    observers_.emplace_back(center, center.addObserver(kUserLoggedInNotification, again));
    observers_.emplace_back(center, center.addObserver(kUserDataRefreshNotification, again));
    observers_.emplace_back(center, center.addObserver(kUserLoggedOutNotification, [weak](const Notification&) {
        auto facts = weak.lock();
        if (!facts) return;
        {
            std::lock_guard lock(facts->state_->mutex);
            facts->state_->snapshot = {};
            // Cleared and counted before update() reads the counter, so any update already queued
            // carries the old count and cannot write back its answer.
            ++facts->state_->signOuts;
        }
        facts->update();
    }));
}

SignedInFacts::Snapshot SignedInFacts::current() const {
    std::lock_guard lock(state_->mutex);
    return state_->snapshot;
}

void SignedInFacts::update() {
    std::uint64_t signOuts = 0;
    {
        std::lock_guard lock(state_->mutex);
        signOuts = state_->signOuts;
    }
    factsExecutor().async([state = state_, signOuts] {
        if (!state->users) return;
        Snapshot answer;
        answer.signedIn = state->users->currentUserObjectID().has_value();
        answer.hasRootFolder = answer.signedIn && !state->users->rootFolderObjectIDs().empty();
        std::lock_guard lock(state->mutex);
        // Example: update reads signOuts 3, then a sign-out empties the snapshot and makes it 4;
        // when the work ends, 3 differs from 4 and the stale signed-in answer is dropped.
        if (signOuts == state->signOuts) state->snapshot = answer;
    });
}

void SignedInFacts::waitForUpdates() {
    // The executor is serial, so an empty sync block returns only after every earlier async update
    // has run.
    factsExecutor().sync([] {});
}

}  // namespace tolvane
