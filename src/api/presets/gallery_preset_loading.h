#pragma once
// Loading the presets of one account: the account's album templates and the
// service's system default, fetched together through the shared request
// queue. The caller's thread blocks until both have been answered, for at
// most `waitLimit`; the wait ends with remoteError when time runs out.
//
// load() must never run on the queue's response executor: that executor
// delivers the replies it waits for, so the wait could never end. There it
// logs a fault and completes with remoteError at once, as a wait that ran
// out does, instead of blocking every other completion of the queue.

#include <chrono>
#include <memory>
#include <string>

#include "api/presets/gallery_preset_manager.h"
#include "api/tq_api_manager.h"
#include "platform/clock.h"

namespace tolvane {

struct GalleryPresetLoadOptions {
    // Two replies plus up to three retries of the system default in a row.
    static constexpr std::chrono::seconds defaultWaitLimit{30};
    // How often an unreadable system default is asked for again.
    static constexpr int systemDefaultRetries = 3;

    std::shared_ptr<TQAPIManager> apiManager;  // the shared queue when empty
    std::chrono::nanoseconds waitLimit = defaultWaitLimit;
    Clock* clock = nullptr;  // the process clock when null
};

// GalleryPresetManager::load calls its completion once, on the calling
// thread, before returning: success with the manager, internalError for an
// empty user name (nothing is sent), remoteError when the account's templates
// could not be read (no JSON, or a refusal with HTTP status 400 or more) or
// the wait ran out. A system default that stays unreadable never fails the
// load; the manager then has no system preset.

}  // namespace tolvane
