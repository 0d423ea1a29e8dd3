/*
 * Tracks one account's limits behind one mutex. read decides under the lock whether to ask, and
 * calls the provider outside it. Every reply passes through answered, which drops it when the
 * generation or user name has moved on. remember takes the same path as long as its ticket of the
 * clear count still matches.
 */
#include "api/limits/known_upload_limits.h"

#include <algorithm>

namespace tolvane {

bool classifyAlike(const UploadLimitsPtr& a, const UploadLimitsPtr& b) {
    if (a == b) return true;
    for (FileType kind : allFileTypes) {
        // An empty answer has no limit for any kind, so it matches only an answer that has none
        // either.
        const UploadLimitPtr none;
        const auto& left = a ? a->uploadLimit(kind) : none;
        const auto& right = b ? b->uploadLimit(kind) : none;
        if (!left != !right) return false;
        if (left && left->acceptedFileExtensions() != right->acceptedFileExtensions()) return false;
    }
    return true;
}

std::shared_ptr<KnownUploadLimits> KnownUploadLimits::create(std::shared_ptr<UploadLimitsProvider> provider,
                                                             NotificationCenter& center) {
    // Made with new because the constructor is private; shared ownership is needed for
    // weak_from_this in read.
    return std::shared_ptr<KnownUploadLimits>(new KnownUploadLimits(std::move(provider), center));
}

void KnownUploadLimits::adopt(const std::string& username) {
    forgetAnswers();
    username_ = username;
}

void KnownUploadLimits::forgetAnswers() {
    limits_.reset();
    answeredAt_.reset();
    askAgainAt_.reset();
    backOff_ = firstBackOff;
    settled_ = false;
    refreshing_ = false;
    // Outdates replies to asks made before this point, since answered compares the generation.
    ++generation_;
}

KnownUploadLimits::Reading KnownUploadLimits::read(const std::string& username) {
    std::uint64_t generation = 0;
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        if (username_ != username) adopt(username);
        const MonoTime now = currentClock().monotonicNow();
        const bool backingOff = askAgainAt_ && now < *askAgainAt_;
        const bool stale = !answeredAt_ || now - *answeredAt_ >= refreshInterval;
        // With the defaults, a failed answer at 0 s blocks asking until 30 s, and a good one at 0
        // s is reused until 600 s.
        if (!refreshing_ && !backingOff && stale) {
            refreshing_ = true;
            ask = true;
            generation = generation_;
        }
    }
    if (ask && provider_) {
        // Never under the lock: a provider with the answer at hand calls
        // back before this returns.
        std::weak_ptr<KnownUploadLimits> weak = weak_from_this();
        provider_->uploadLimits(username, [weak, generation, username](UploadLimitsPtr answer) {
            if (auto self = weak.lock()) self->answered(generation, username, std::move(answer), true);
        });
    }
    std::lock_guard lock(mutex_);
    if (username_ != username) return {nullptr, false};  // another account took over meanwhile
    return {limits_, settled_};
}

std::uint64_t KnownUploadLimits::ticket() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

void KnownUploadLimits::remember(std::uint64_t ticket, const std::string& username, UploadLimitsPtr answer) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A clear came since the ticket was taken, so the answer is dropped.
        if (ticket != clears_) return;
        if (username_ != username) adopt(username);
        generation = generation_;
    }
    answered(generation, username, std::move(answer), false);
}

void KnownUploadLimits::answered(std::uint64_t generation, const std::string& username, UploadLimitsPtr answer,
                                 bool fromRefresh) {
    bool changed = false;
    bool kindsChanged = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || username_ != username) return;
        // Only a reply to read's own ask ends the refresh; an answer through remember leaves a
        // pending ask in place.
        if (fromRefresh) refreshing_ = false;
        const MonoTime now = currentClock().monotonicNow();
        if (answer) {
            kindsChanged = !classifyAlike(limits_, answer);
            // The first answer always notifies; later ones notify only when classification
            // differs.
            changed = !settled_ || kindsChanged;
            limits_ = std::move(answer);
            answeredAt_ = now;
            askAgainAt_.reset();
            backOff_ = firstBackOff;
        } else {
            // The last good answer, if any, stays in use.
            changed = !settled_;
            askAgainAt_ = now + backOff_;
            // Successive failures wait 30, 60, 120, 240 and 480 s, then 600 s each time.
            backOff_ = std::min(backOff_ * 2, std::chrono::duration_cast<std::chrono::seconds>(refreshInterval));
        }
        settled_ = true;
    }
    if (changed) center_.post(kUploadLimitsChangedNotification, this, UserInfo{{kUploadLimitsKindsChangedKey, kindsChanged}});
}

void KnownUploadLimits::clear() {
    std::lock_guard lock(mutex_);
    forgetAnswers();
    username_.reset();
    // Voids tickets handed out earlier, so a blocking fetch begun before sign-out cannot reinstate
    // the old account through remember.
    ++clears_;
}

}  // namespace tolvane
