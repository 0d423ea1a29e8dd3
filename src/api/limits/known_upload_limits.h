#pragma once
// The account's upload limits as far as they are known right now, for
// classifying files without ever waiting for the service: a tile, the
// upload pump and a folder scan read what is at hand (the built-in defaults
// until the first answer) and go on.
//
// A read that finds the limits missing or older than the refresh interval
// asks the provider's completion form once (never its blocking form); a
// failed answer is kept for a back-off that doubles up to the refresh
// interval, so a silent service is not asked again by every file. When an
// answer changes what files classify as, or ends the wait for the first
// one, kUploadLimitsChangedNotification is posted on the answering thread:
// observers hop to the main queue and classify again.
//
// Safe to use from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/limits/upload_limits_provider.h"
#include "platform/clock.h"
#include "platform/notification_center.h"

namespace tolvane {

inline constexpr const char* kUploadLimitsChangedNotification = "UploadLimitsManager.limitsChanged";
// userInfo bool: whether files may now be of another kind (false: the first
// answer failed, so the defaults go on deciding).
inline constexpr const char* kUploadLimitsKindsChangedKey = "kindsChanged";

// Whether two answers classify every extension alike (same kinds, same
// accepted extensions); the other fields do not matter for classifying.
bool classifyAlike(const UploadLimitsPtr& a, const UploadLimitsPtr& b);

class KnownUploadLimits final : public std::enable_shared_from_this<KnownUploadLimits> {
public:
    static constexpr std::chrono::seconds refreshInterval{600};
    static constexpr std::chrono::seconds firstBackOff{30};

    struct Reading {
        UploadLimitsPtr limits;  // none: the built-in defaults apply
        // False while the account's first answer is still awaited: a file
        // the defaults refuse may yet be taken once it comes.
        bool settled = true;
    };

    static std::shared_ptr<KnownUploadLimits> create(std::shared_ptr<UploadLimitsProvider> provider,
                                                     NotificationCenter& center = NotificationCenter::defaultCenter());

    // Never waits. `username` is already trimmed.
    Reading read(const std::string& username);
    // What a clear() outdates: pass it back to remember().
    std::uint64_t ticket() const;
    // Keeps an answer fetched elsewhere (a blocking read of the limits),
    // unless a clear() came since `ticket` was taken.
    void remember(std::uint64_t ticket, const std::string& username, UploadLimitsPtr answer);
    // Forgets everything (sign-out); answers on their way land nowhere.
    void clear();

private:
    KnownUploadLimits(std::shared_ptr<UploadLimitsProvider> provider, NotificationCenter& center)
        : provider_(std::move(provider)), center_(center) {}
    // Under the lock: starts over for another account.
    void adopt(const std::string& username);
    // Drops what was known and outdates answers on their way (lock held).
    void forgetAnswers();
    void answered(std::uint64_t generation, const std::string& username, UploadLimitsPtr answer, bool fromRefresh);

    const std::shared_ptr<UploadLimitsProvider> provider_;
    NotificationCenter& center_;

    mutable std::mutex mutex_;
    std::optional<std::string> username_;
    UploadLimitsPtr limits_;
    std::optional<MonoTime> answeredAt_;
    std::optional<MonoTime> askAgainAt_;  // after a failed answer
    std::chrono::seconds backOff_ = firstBackOff;
    bool settled_ = false;
    bool refreshing_ = false;
    std::uint64_t generation_ = 0;  // another account or a clear() outdates answers on their way
    std::uint64_t clears_ = 0;
};

}  // namespace tolvane
