/*
 * Implements the session's public side: the default configuration, the task's state changes, and
 * the manager that spreads tasks over engines. The manager makes one engine per network thread,
 * and more than one only when handlers run on the network thread. makeTask picks the least busy
 * engine, takes an identifier from the first engine's counter, fills in the handlers, registers
 * the task and may resume it. A task holds only a weak reference to its engine, so resume, suspend
 * and cancel do nothing once the engine is gone. Otherwise they change the atomic state and pass
 * the work to the engine.
 */
#include "client/session_manager.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "client/session_engine.h"
#include "platform/bundle_info.h"
#include "platform/system_log.h"

namespace tolvane {

URLSessionConfiguration URLSessionConfiguration::defaultConfiguration() {
    URLSessionConfiguration configuration;
    // Production always trusts the system's authorities: a variable in the
    // environment must not be able to vouch for another server.
    if (!mainBundle().isInsideEnvironment()) return configuration;
    // An empty variable counts as unset, so the bundle key is consulted next.
    if (const char* file = std::getenv("TOLVANE_CA_FILE"); file && *file) {
        configuration.caFile = std::filesystem::path(file);
    } else if (auto fromBundle = mainBundle().string("TOLVANE_CA_FILE"); fromBundle && !fromBundle->empty()) {
        configuration.caFile = std::filesystem::path(*fromBundle);
    }
    return configuration;
}

// TNSessionTask

TNSessionTask::TNSessionTask(std::uint64_t identifier, URLRequest request, std::string description,
                             std::weak_ptr<session_detail::Engine> engine)
    : identifier_(identifier), description_(std::move(description)), engine_(std::move(engine)),
      originalRequest_(std::move(request)) {}

TNSessionTask::~TNSessionTask() = default;

// One at a time: the first resume must both claim the start and hand it to
// the engine before another resume or a suspend looks. Apart, a resume from
// a pause's end could find the start claimed but the task still suspended,
// take it for a paused one, and the task would never start. The engine gets
// starts and pauses in the order they were decided.
void TNSessionTask::resume() {
    // Locking first also keeps the engine alive through start or setPaused; a task whose engine is
    // gone stays suspended.
    auto engine = engine_.lock();
    if (!engine) return;
    std::lock_guard lock(runMutex_);
    TaskState expected = TaskState::suspended;
    // Only suspended moves to running. A second resume, or one after cancel or completion, returns
    // here with nothing sent. The compare-exchange is still needed under runMutex_ because
    // cancel() changes state_ without that lock.
    if (!state_.compare_exchange_strong(expected, TaskState::running)) return;
    // started_ tells the first start from the end of a pause; only the first calls engine->start.
    if (!started_) {
        started_ = true;
        engine->start(shared_from_this());
    } else {
        engine->setPaused(shared_from_this(), false);
    }
}

void TNSessionTask::suspend() {
    auto engine = engine_.lock();
    if (!engine) return;
    std::lock_guard lock(runMutex_);
    // A suspend before the first start leaves started_ false, so a later resume still starts the
    // task rather than unpausing it.
    if (!started_) return;
    TaskState expected = TaskState::running;
    // Only a running task becomes suspended; a canceling or completed one is left as it is.
    if (state_.compare_exchange_strong(expected, TaskState::suspended)) engine->setPaused(shared_from_this(), true);
}

BodyGone TNSessionTask::stopBody() {
    // The exchange stops the body whatever came before and answers from the earlier value. A
    // second call sees bodyStopped and answers none.
    switch (bodyState_.exchange(bodyStopped)) {
        case bodyRead: return BodyGone::part;
        case bodyWhole: return BodyGone::whole;
        default: return BodyGone::none;
    }
}

bool TNSessionTask::mayReadBody() {
    int state = bodyUnread;
    // On failure the compare-exchange loads the current value into state. For example, a first
    // call turns unread into read and returns true, later calls see read or whole and return true,
    // and stopped returns false.
    return bodyState_.compare_exchange_strong(state, bodyRead) || state == bodyRead || state == bodyWhole;
}

void TNSessionTask::bodyWhollyRead() {
    int state = bodyRead;
    // Only read becomes whole; a body stopped meanwhile stays stopped.
    bodyState_.compare_exchange_strong(state, bodyWhole);
}

void TNSessionTask::cancel() {
    auto engine = engine_.lock();
    if (!engine) return;
    TaskState state = state_.load();
    // compare_exchange_weak may fail spuriously and reloads state, so the loop retries until it
    // wins or sees canceling or completed. Only the winner sets wasCancelled_ and calls
    // engine->cancel, so that happens at most once per task.
    while (state == TaskState::running || state == TaskState::suspended) {
        if (state_.compare_exchange_weak(state, TaskState::canceling)) {
            wasCancelled_ = true;
            engine->cancel(shared_from_this());
            return;
        }
    }
}

std::string TNSessionTask::responseData() const {
    std::lock_guard lock(dataMutex_);
    // A copy under the lock, because the network thread appends concurrently.
    return responseData_;
}

void TNSessionTask::append(std::string_view bytes) {
    std::lock_guard lock(dataMutex_);
    responseData_.append(bytes);
}

// TNSDKSessionManager

TNSDKSessionManager::TNSDKSessionManager(URLSessionConfiguration configuration, bool startImmediately,
                                         SessionHandlerThread handlers)
    : configuration_(std::move(configuration)), startImmediately_(startImmediately) {
    // Handlers on a serial executor of the session's own are ordered among
    // all its tasks: that needs one thread.
    const std::size_t threads =
        handlers == SessionHandlerThread::networkThread ? std::clamp<std::size_t>(configuration_.networkThreads, 1, 16) : 1;
    // Written back so configuration() and every engine see the count actually used.
    configuration_.networkThreads = threads;
    // Each thread starts with its first task: threads a session never needs
    // are never made.
    for (std::size_t i = 0; i < threads; ++i) {
        engines_.push_back(std::make_shared<session_detail::Engine>(configuration_, handlers));
    }
}

TNSDKSessionManager::~TNSDKSessionManager() {
    // Here, not in the engine's destructor: another thread may hold the
    // engine a moment longer, and the handlers must not wait for it.
    for (const auto& engine : engines_) engine->shutdown();
}

const std::shared_ptr<session_detail::Engine>& TNSDKSessionManager::leastBusyEngine() const {
    // Counting walks the engine's whole table: with one engine there is no
    // choice to make, and a session holding many tasks would pay for each.
    if (engines_.size() == 1) return engines_.front();
    // The loop stops once an engine with no unfinished tasks is found. The strict comparison keeps
    // the first among equals. With counts 2, 0, 0 it picks the second engine and never counts the
    // third.
    const std::shared_ptr<session_detail::Engine>* chosen = &engines_.front();
    std::size_t fewest = (*chosen)->unfinishedTaskCount();
    for (std::size_t i = 1; i < engines_.size() && fewest > 0; ++i) {
        const std::size_t count = engines_[i]->unfinishedTaskCount();
        if (count < fewest) {
            fewest = count;
            chosen = &engines_[i];
        }
    }
    return *chosen;
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::makeTask(URLRequest request,
                                                             std::optional<std::string> taskDescription,
                                                             ResponseHandler responseHandler,
                                                             ProgressHandler progressHandler,
                                                             RedirectHandler redirectHandler,
                                                             std::optional<std::filesystem::path> downloadTarget,
                                                             TaskStart start) {
    std::shared_ptr<TNSessionTask> task;
    {
        // The lock covers both the count and registerTask, so two concurrent makeTask calls cannot
        // both pick the same idle engine.
        std::lock_guard lock(choosing_);
        const auto& engine = leastBusyEngine();
        // Identifiers come from the first thread's count: unique in the session.
        task.reset(new TNSessionTask(engines_.front()->nextIdentifier(), std::move(request),
                                     taskDescription.value_or(std::string()), engine));
        // The handlers are filled in before registerTask and resume make the task reachable by the
        // network thread.
        task->responseHandler_ = std::move(responseHandler);
        task->progressHandler_ = std::move(progressHandler);
        task->redirectHandler_ = std::move(redirectHandler);
        task->downloadTargetLocation_ = std::move(downloadTarget);
        engine->registerTask(task);
    }
    // The resume runs outside choosing_. A task made suspended, or by a session that does not
    // start at once, waits for its caller's resume().
    if (startImmediately_ && start == TaskStart::asTheSessionDoes) task->resume();
    return task;
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::dataTask(URLRequest request,
                                                             std::optional<std::string> taskDescription,
                                                             ResponseHandler responseHandler) {
    // With no download target the body is kept in memory, under the configured cap.
    return makeTask(std::move(request), std::move(taskDescription), std::move(responseHandler), nullptr, nullptr,
                    std::nullopt);
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::uploadTask(const URLRequest& request,
                                                               const std::filesystem::path& fromFile,
                                                               std::optional<std::string> taskDescription,
                                                               ResponseHandler responseHandler,
                                                               ProgressHandler progressHandler, TaskStart start) {
    std::error_code error;
    // The error_code overload does not throw. A missing path, a directory or an unreadable path
    // gives false, and no task is registered.
    if (!std::filesystem::is_regular_file(fromFile, error)) {
        systemLogGeneral(LogLevel::error, fmt::format("[eror] upload file does not exist at {}", fromFile.string()));
        return nullptr;
    }
    URLRequest withFile = request;
    withFile.httpBodyFile = fromFile;
    return makeTask(std::move(withFile), std::move(taskDescription), std::move(responseHandler), std::move(progressHandler),
                    nullptr, std::nullopt, start);
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::uploadTask(const URLRequest& request,
                                                               std::optional<std::string> taskDescription,
                                                               ResponseHandler responseHandler,
                                                               ProgressHandler progressHandler, TaskStart start) {
    // A file body goes through the file overload so its existence is checked; otherwise httpBody
    // is sent from memory.
    if (request.httpBodyFile) {
        return uploadTask(request, *request.httpBodyFile, std::move(taskDescription), std::move(responseHandler),
                          std::move(progressHandler), start);
    }
    return makeTask(request, std::move(taskDescription), std::move(responseHandler), std::move(progressHandler), nullptr,
                    std::nullopt, start);
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::downloadTask(const URLRequest& request,
                                                                 const std::filesystem::path& target,
                                                                 std::optional<std::string> taskDescription,
                                                                 RedirectHandler redirectHandler,
                                                                 ResponseHandler responseHandler,
                                                                 ProgressHandler progressHandler) {
    // The default start applies, so a download starts at once when the session does.
    return makeTask(request, std::move(taskDescription), std::move(responseHandler), std::move(progressHandler),
                    std::move(redirectHandler), target);
}

std::vector<std::shared_ptr<TNSessionTask>> TNSDKSessionManager::tasks() const {
    std::vector<std::shared_ptr<TNSessionTask>> all;
    for (const auto& engine : engines_) {
        // Each engine's table is read separately, so the result is not one snapshot across
        // engines.
        auto some = engine->tasks();
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

std::vector<SessionResponse> TNSDKSessionManager::previousBackgroundResponses() const {
    std::vector<SessionResponse> all;
    for (const auto& engine : engines_) {
        auto some = engine->previousResponses();
        // The returned vector is this function's own, so its records are moved rather than copied.
        all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return all;
}

// Only the first engine's executor is returned.
Executor& TNSDKSessionManager::delegateExecutor() { return engines_.front()->delegateExecutor(); }

}  // namespace tolvane
