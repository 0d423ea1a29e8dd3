#include "client/session_manager.h"

#include <cstdlib>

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

void TNSessionTask::resume() {
    auto engine = engine_.lock();
    if (!engine) return;
    if (!started_.exchange(true)) {
        TaskState expected = TaskState::suspended;
        if (state_.compare_exchange_strong(expected, TaskState::running)) engine->start(shared_from_this());
        return;
    }
    TaskState expected = TaskState::suspended;
    if (state_.compare_exchange_strong(expected, TaskState::running)) engine->setPaused(shared_from_this(), false);
}

void TNSessionTask::suspend() {
    auto engine = engine_.lock();
    if (!engine || !started_.load()) return;
    TaskState expected = TaskState::running;
    if (state_.compare_exchange_strong(expected, TaskState::suspended)) engine->setPaused(shared_from_this(), true);
}

void TNSessionTask::cancel() {
    auto engine = engine_.lock();
    if (!engine) return;
    TaskState state = state_.load();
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
    return responseData_;
}

void TNSessionTask::append(std::string_view bytes) {
    std::lock_guard lock(dataMutex_);
    responseData_.append(bytes);
}

// TNSDKSessionManager

TNSDKSessionManager::TNSDKSessionManager(URLSessionConfiguration configuration, bool startImmediately,
                                         SessionHandlerThread handlers)
    : configuration_(std::move(configuration)), startImmediately_(startImmediately),
      engine_(std::make_shared<session_detail::Engine>(configuration_, handlers)) {}

TNSDKSessionManager::~TNSDKSessionManager() {
    // Here, not in the engine's destructor: another thread may hold the
    // engine a moment longer, and the handlers must not wait for it.
    engine_->shutdown();
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::makeTask(URLRequest request,
                                                             std::optional<std::string> taskDescription,
                                                             ResponseHandler responseHandler,
                                                             ProgressHandler progressHandler,
                                                             RedirectHandler redirectHandler,
                                                             std::optional<std::filesystem::path> downloadTarget) {
    std::shared_ptr<TNSessionTask> task(new TNSessionTask(engine_->nextIdentifier(), std::move(request),
                                                          taskDescription.value_or(std::string()), engine_));
    task->responseHandler_ = std::move(responseHandler);
    task->progressHandler_ = std::move(progressHandler);
    task->redirectHandler_ = std::move(redirectHandler);
    task->downloadTargetLocation_ = std::move(downloadTarget);
    engine_->registerTask(task);
    if (startImmediately_) task->resume();
    return task;
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::dataTask(URLRequest request,
                                                             std::optional<std::string> taskDescription,
                                                             ResponseHandler responseHandler) {
    return makeTask(std::move(request), std::move(taskDescription), std::move(responseHandler), nullptr, nullptr,
                    std::nullopt);
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::uploadTask(const URLRequest& request,
                                                               const std::filesystem::path& fromFile,
                                                               std::optional<std::string> taskDescription,
                                                               ResponseHandler responseHandler,
                                                               ProgressHandler progressHandler) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(fromFile, error)) {
        systemLogGeneral(LogLevel::error, fmt::format("[eror] upload file does not exist at {}", fromFile.string()));
        return nullptr;
    }
    URLRequest withFile = request;
    withFile.httpBodyFile = fromFile;
    return makeTask(std::move(withFile), std::move(taskDescription), std::move(responseHandler), std::move(progressHandler),
                    nullptr, std::nullopt);
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::uploadTask(const URLRequest& request,
                                                               std::optional<std::string> taskDescription,
                                                               ResponseHandler responseHandler,
                                                               ProgressHandler progressHandler) {
    if (request.httpBodyFile) {
        return uploadTask(request, *request.httpBodyFile, std::move(taskDescription), std::move(responseHandler),
                          std::move(progressHandler));
    }
    return makeTask(request, std::move(taskDescription), std::move(responseHandler), std::move(progressHandler), nullptr,
                    std::nullopt);
}

std::shared_ptr<TNSessionTask> TNSDKSessionManager::downloadTask(const URLRequest& request,
                                                                 const std::filesystem::path& target,
                                                                 std::optional<std::string> taskDescription,
                                                                 RedirectHandler redirectHandler,
                                                                 ResponseHandler responseHandler,
                                                                 ProgressHandler progressHandler) {
    return makeTask(request, std::move(taskDescription), std::move(responseHandler), std::move(progressHandler),
                    std::move(redirectHandler), target);
}

std::vector<std::shared_ptr<TNSessionTask>> TNSDKSessionManager::tasks() const { return engine_->tasks(); }

std::vector<SessionResponse> TNSDKSessionManager::previousBackgroundResponses() const {
    return engine_->previousResponses();
}

Executor& TNSDKSessionManager::delegateExecutor() { return engine_->delegateExecutor(); }

}  // namespace tolvane
