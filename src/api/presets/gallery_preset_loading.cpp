#include "api/presets/gallery_preset_loading.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "api/presets/album_template_replies.h"
#include "api/presets/album_template_requests.h"
#include "api/limits/response_executor_guard.h"

namespace tolvane {

namespace {

// What the two reply handlers and the waiting caller share. Handlers run on
// the queue's response executor, one after the other; the caller waits on
// `changed`. Once the caller has given up (`abandoned`), late replies leave
// the manager alone and no retry is sent.
struct LoadState {
    explicit LoadState(const std::string& username) : manager(std::make_shared<GalleryPresetManager>(username)) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<GalleryPresetManager> manager;
    int pendingReplies = 0;
    std::optional<GalleryPresetLoadResult> outcome;
    bool timedOut = false;
    bool abandoned = false;

    void leave() {
        --pendingReplies;
        changed.notify_all();
    }
};

// A refusal (401, 404, 500 ...) carries a JSON envelope too; it must not
// pass for an account without templates.
bool isReadableReply(const TQAPIResponsePtr& response) {
    if (!response || !response->json()) return false;
    const auto& http = response->httpResponse();
    return !http || http->statusCode < 400;
}

void handleAccountReply(const std::shared_ptr<LoadState>& state, const TQAPIResponsePtr& response) {
    std::lock_guard lock(state->mutex);
    if (state->abandoned) return;
    if (!isReadableReply(response)) {
        state->outcome = GalleryPresetLoadResult::failure(GalleryPresetError::remoteError);
    } else {
        addAccountTemplates(*state->manager, *response->json());
        state->outcome = GalleryPresetLoadResult::success(state->manager);
    }
    state->leave();
}

void sendSystemDefaultRequest(const std::weak_ptr<TQAPIManager>& apiManager, const std::shared_ptr<LoadState>& state,
                              int retriesLeft);

void handleSystemDefaultReply(const std::weak_ptr<TQAPIManager>& apiManager, const std::shared_ptr<LoadState>& state,
                              int retriesLeft, const TQAPIResponsePtr& response) {
    std::unique_lock lock(state->mutex);
    if (state->abandoned) return;
    std::optional<GalleryPreset> preset;
    if (response && response->json()) preset = systemDefaultTemplate(*response->json());
    if (preset) {
        state->manager->systemPreset = preset;
        state->manager->addPreset(*preset);
        state->leave();
        return;
    }
    if (retriesLeft > 0) {
        // The group stays entered: the retry's reply comes back here.
        lock.unlock();
        sendSystemDefaultRequest(apiManager, state, retriesLeft - 1);
        return;
    }
    state->leave();  // a missing system default never fails the load
}

// The reply handlers hold the queue weakly: a queue must never be released
// from its own executor, which runs them.
void sendSystemDefaultRequest(const std::weak_ptr<TQAPIManager>& apiManager, const std::shared_ptr<LoadState>& state,
                              int retriesLeft) {
    auto queue = apiManager.lock();
    if (!queue) {
        std::lock_guard lock(state->mutex);
        state->leave();
        return;
    }
    queue->send(TQAPI::systemDefaultAlbumTemplateRequest(), /*priority=*/true,
                     [apiManager, state, retriesLeft](const TQAPIResponsePtr& response) {
                         handleSystemDefaultReply(apiManager, state, retriesLeft, response);
                     });
}

}  // namespace

void GalleryPresetManager::load(const std::string& username, const GalleryPresetLoadCompletion& completion) {
    load(username, completion, GalleryPresetLoadOptions{});
}

void GalleryPresetManager::load(const std::string& username, const GalleryPresetLoadCompletion& completion,
                                const GalleryPresetLoadOptions& options) {
    auto apiManager = options.apiManager ? options.apiManager : TQAPIManager::shared();
    if (refusesBlockingWaitHere(*apiManager, "GalleryPresetManager::load")) {
        // The answer of a wait that ran out.
        completion(GalleryPresetLoadResult::failure(GalleryPresetError::remoteError));
        return;
    }
    if (username.empty()) {
        completion(GalleryPresetLoadResult::failure(GalleryPresetError::internalError));
        return;
    }
    Clock& clock = options.clock ? *options.clock : currentClock();

    auto state = std::make_shared<LoadState>(username);
    state->pendingReplies = 2;
    std::weak_ptr<LoadState> weakState = state;
    const auto alarm = clock.callAt(clock.monotonicNow() + options.waitLimit, [weakState] {
        if (auto waiting = weakState.lock()) {
            std::lock_guard lock(waiting->mutex);
            waiting->timedOut = true;
            waiting->changed.notify_all();
        }
    });

    sendSystemDefaultRequest(apiManager, state, GalleryPresetLoadOptions::systemDefaultRetries);
    apiManager->send(TQAPI::albumTemplatesRequest(username), /*priority=*/true,
                     [state](const TQAPIResponsePtr& response) { handleAccountReply(state, response); });

    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->pendingReplies == 0 || state->timedOut; });
    clock.cancel(alarm);
    if (state->pendingReplies > 0) {
        state->abandoned = true;
        lock.unlock();
        completion(GalleryPresetLoadResult::failure(GalleryPresetError::remoteError));
        return;
    }
    auto& manager = *state->manager;
    if (!manager.selected) manager.selected = manager.systemPreset;
    auto outcome = state->outcome ? *state->outcome : GalleryPresetLoadResult::failure(GalleryPresetError::internalError);
    lock.unlock();
    completion(std::move(outcome));
}

}  // namespace tolvane
