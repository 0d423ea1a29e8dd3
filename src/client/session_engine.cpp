#include "client/session_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "client/file_body_read.h"
#include "client/refused_tokens.h"
#include "client/session_transfer.h"
#include "client/transfer_idleness.h"
#include "client/url_text.h"
#include "platform/app_paths.h"
#include "platform/system_log.h"

namespace tolvane::session_detail {

namespace {
constexpr int kMaximumRedirects = 10;
constexpr std::size_t kKeptPreviousResponses = 100;
constexpr std::size_t kMaximumIdleHandles = 16;
constexpr long kFileUploadBufferBytes = 256 * 1024;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->receivedBodyBytes += static_cast<std::int64_t>(length);
    if (transfer->download) {
        if (transfer->download->write(data, length)) {
            transfer->downloadWriteFailed = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        return length;
    }
    if (transfer->maximumBodyBytes >= 0 && transfer->receivedBodyBytes > transfer->maximumBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    transfer->task->append(std::string_view(data, length));
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        transfer->responseHeaders.clear();  // a new reply (after 100 Continue)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        transfer->responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

// The transfer's open file and connection, as a body read asks about them.
class TransferBodyFile final : public BodyFileSide {
public:
    explicit TransferBodyFile(Transfer& transfer) : transfer_(transfer) {}
    std::ptrdiff_t read(char* into, std::size_t count) override {
        const std::size_t got = std::fread(into, 1, count, transfer_.file);
        if (got == 0 && std::ferror(transfer_.file)) return -1;
        return static_cast<std::ptrdiff_t>(got);
    }
    std::optional<std::uint64_t> bytesOnTheirWay() const override {
        return transfer_.engine->connectionSockets().unacknowledgedBytes(transfer_.connection);
    }
    bool isAsItWas() const override {
        try {
            return transfer_.bodyFileVersion && fileIdentityOf(fileno(transfer_.file)) == *transfer_.bodyFileVersion;
        } catch (const std::system_error&) {
            return false;
        }
    }

private:
    Transfer& transfer_;
};

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // A body stopped by its owner is not read any more (its task says
    // whether some went before).
    if (transfer->task && !transfer->task->mayReadBody()) return CURL_READFUNC_ABORT;
    std::size_t got = 0;
    if (transfer->file) {
        TransferBodyFile side(*transfer);
        const BodyRead read = readFileBody(side, transfer->bodySize, transfer->bodyOffset, buffer, size * count);
        switch (read.answer) {
            case BodyReadAnswer::wait:
                // Looked at again by Engine::releaseWithheldEnds.
                if (!transfer->withholdingEnd) transfer->endLooks = 0;
                transfer->withholdingEnd = true;
                return CURL_READFUNC_PAUSE;
            case BodyReadAnswer::changed:
                transfer->bodyFileChanged = true;
                return CURL_READFUNC_ABORT;
            case BodyReadAnswer::failed: return CURL_READFUNC_ABORT;
            case BodyReadAnswer::bytes: break;
        }
        transfer->withholdingEnd = false;
        got = read.count;
        if (transfer->bodyDigest) transfer->bodyDigest->update(reinterpret_cast<const std::uint8_t*>(buffer), got);
    } else {
        auto remaining = transfer->memoryBody.size() - static_cast<std::size_t>(transfer->bodyOffset);
        got = std::min(size * count, remaining);
        std::memcpy(buffer, transfer->memoryBody.data() + transfer->bodyOffset, got);
    }
    transfer->bodyOffset += static_cast<std::int64_t>(got);
    if (transfer->task && transfer->bodyOffset >= transfer->bodySize) transfer->task->bodyWhollyRead();
    return got;
}

int onSeek(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > transfer->bodySize) return CURL_SEEKFUNC_CANTSEEK;
    if (transfer->file && std::fseek(transfer->file, static_cast<long>(offset), SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
    transfer->bodyOffset = offset;
    // Sent again from its start: the digest starts again; from elsewhere,
    // it could not say what went.
    if (transfer->file && !transfer->knownBodyDigest) {
        transfer->bodyDigest = offset == 0 ? std::make_unique<Md5Digest>() : nullptr;
    }
    return CURL_SEEKFUNC_OK;
}

// Finds the connection a request is about to go on, reused or new.
int onRequestReady(void* user, char* remoteAddress, char*, int remotePort, int localPort) {
    auto* transfer = static_cast<Transfer*>(user);
    auto& sockets = transfer->engine->connectionSockets();
    transfer->connection = sockets.find(localPort, remoteAddress ? remoteAddress : "", remotePort);
    transfer->acknowledgedBefore = sockets.acknowledgedBytes(transfer->connection).value_or(0);
    // A connection made or found for it: that moved.
    if (transfer->idleness) transfer->idleness->moved(TransferIdleness::Clock::now());
    return CURL_PREREQFUNC_OK;
}

// How much of an upload's body the host has: the bytes it acknowledged on
// the connection since the request began, never more than was sent. On a
// slow link the connection's buffers take a photo in a second while the link
// needs a minute; the bytes sent would say it had gone. Where the system
// does not say, the bytes sent.
curl_off_t bodyBytesArrived(const Transfer& transfer, std::optional<std::uint64_t> acknowledged, curl_off_t sent) {
    if (!acknowledged || *acknowledged < transfer.acknowledgedBefore) return sent;
    const auto since = *acknowledged - transfer.acknowledgedBefore;
    return std::min<curl_off_t>(sent, static_cast<curl_off_t>(std::min<std::uint64_t>(since, std::numeric_limits<curl_off_t>::max())));
}

int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t uploadNow) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->reportsUpload) {
        transfer->engine->reportProgress(*transfer, downloadNow, downloadTotal > 0 ? downloadTotal : -1);
        return 0;
    }
    const auto acknowledged = transfer->engine->connectionSockets().acknowledgedBytes(transfer->connection);
    if (transfer->idleness) {
        // A transfer the link is still carrying is not idle, however long
        // ago its last byte went into the connection's buffers.
        const auto now = TransferIdleness::Clock::now();
        const auto carried = acknowledged ? *acknowledged : static_cast<std::uint64_t>(std::max<curl_off_t>(uploadNow, 0));
        if (transfer->paused) {
            transfer->idleness->moved(now);
        } else if (transfer->idleness->idleAt(carried, static_cast<std::uint64_t>(std::max<curl_off_t>(downloadNow, 0)), now)) {
            transfer->idle = true;
            // Told apart from a link that went quiet while the socket is
            // still open: a closed window is the host's own answer.
            const auto& sockets = transfer->engine->connectionSockets();
            const auto waiting = sockets.unacknowledgedBytes(transfer->connection);
            transfer->hostStoppedTaking =
                waiting && *waiting > 0 && sockets.hostWindowClosed(transfer->connection).value_or(false);
            return 1;  // libcurl ends the transfer; onTransferDone says why
        }
    }
    transfer->engine->reportProgress(*transfer, bodyBytesArrived(*transfer, acknowledged, uploadNow), transfer->bodySize);
    return 0;
}

ClientError errorFor(CURLcode code, const char* detail) {
    URLErrorCode kind = URLErrorCode::unknown;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: kind = URLErrorCode::timedOut; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: kind = URLErrorCode::cannotConnectToHost; break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: kind = URLErrorCode::secureConnectionFailed; break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: kind = URLErrorCode::networkConnectionLost; break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: kind = URLErrorCode::badURL; break;
        case CURLE_READ_ERROR: kind = URLErrorCode::fileDoesNotExist; break;
        default: break;
    }
    std::string description = curl_easy_strerror(code);
    if (detail && *detail) description += std::string(": ") + detail;
    auto error = ClientError::url(kind, std::move(description));
    error.userInfo["curlCode"] = std::to_string(static_cast<int>(code));
    return error;
}

// Every socket of an abortively closing session lingers for zero seconds:
// closing it, or the process ending, resets the connection at once.
int lingerForZeroSeconds(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    const linger option{1, 0};
    if (::setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof option) != 0) {
        systemLogGeneral(LogLevel::error, "Cannot make an upload connection close abortively");
    }
    return CURL_SOCKOPT_OK;
}

ClientError downloadWriteError(const std::error_code& error, const std::filesystem::path& target) {
    auto failure = ClientError::url(URLErrorCode::cannotWriteFile,
                                    fmt::format("cannot write the download to '{}': {}", target.string(), error.message()));
    failure.userInfo["errno"] = std::to_string(error.value());
    return failure;
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect proposes: 303, and 301/302 after a POST, turn into a
// GET without a body; 307 and 308 repeat the method and body.
URLRequest redirectedRequest(const URLRequest& previous, const std::string& location, long status) {
    URLRequest next = previous;
    next.url = location;
    bool toGet = status == 303 || ((status == 301 || status == 302) && previous.httpMethod == "POST");
    if (toGet && previous.httpMethod != "HEAD") {
        next.httpMethod = "GET";
        next.httpBody.reset();
        next.httpBodyFile.reset();
        next.setValue(std::nullopt, "Content-Type");
        next.setValue(std::nullopt, "Content-Length");
    }
    return next;
}

// Only https on the same host and port: the Authorization header and the
// body were meant for that server alone.
bool isAllowedRedirect(const std::string& from, const std::string& to) {
    auto a = urlParts(from);
    auto b = urlParts(to);
    return a && b && b->scheme == "https" && a->host == b->host && a->port == b->port;
}
}  // namespace

Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    if (file) std::fclose(file);
}

namespace {
// The delegate executor of a session whose handlers run on its network
// thread: tasks become commands of that thread's loop.
class NetworkThreadExecutor final : public Executor {
public:
    explicit NetworkThreadExecutor(Engine& engine) : engine_(engine) {}
    void async(Task task) override { engine_.submit(std::move(task)); }
    bool isCurrent() const override { return engine_.isNetworkThread(); }

private:
    Engine& engine_;
};
}  // namespace

Engine::Engine(URLSessionConfiguration configuration, SessionHandlerThread handlers)
    : configuration_(std::move(configuration)),
      handlersOnNetworkThread_(handlers == SessionHandlerThread::networkThread),
      delegate_(handlersOnNetworkThread_
                    ? std::unique_ptr<Executor>(std::make_unique<NetworkThreadExecutor>(*this))
                    : std::unique_ptr<Executor>(std::make_unique<SerialExecutor>("TNSDKSessionManager.delegateQueue"))) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    lookTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, configuration_.httpMaximumConnectionsPerHost);
    // The network thread starts with the first command: a session that is
    // made at start-up and never used keeps no thread.
}

void Engine::startNetworkThreadLocked() {
    if (networkStarted_) return;
    networkStarted_ = true;
    // The thread holds its engine (when someone shares it): a handler on
    // this thread that drops the last other holder (ending its session
    // manager) cannot free the loop it runs in. Without any other holder the
    // engine then ends here, as the thread's last step.
    network_ = std::thread([this, keep = weak_from_this().lock()]() mutable {
        networkThreadID_ = std::this_thread::get_id();
        run();
        keep.reset();
    });
}

Engine::~Engine() {
    stopNetwork();
    // Ending as its own network thread's last step: nobody is left to join it.
    if (network_.joinable()) network_.detach();
    // Every transfer ended with the network thread; the handles go before
    // the share they point to.
    for (CURL* easy : idleHandles_) curl_easy_cleanup(easy);
    idleHandles_.clear();
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
    if (lookTimer_ >= 0) close(lookTimer_);
    if (delegate_->isCurrent()) {
        // Destroyed by a handler on the delegate thread: that thread cannot
        // join itself, so another one waits for it to drain and end.
        std::thread([delegate = std::move(delegate_)]() mutable { delegate.reset(); }).detach();
    }
}

void Engine::stopNetwork() {
    {
        std::lock_guard lock(commandMutex_);
        if (!stopping_) {
            stopping_ = true;
            commands_.push_back([this] { cancelAll(); });
        }
        // Tasks made but never started still hear of their end, on the
        // network thread as every handler does.
        startNetworkThreadLocked();
    }
    curl_multi_wakeup(multi_);
    // Asked on the network thread itself (a handler ending its session, or
    // the engine's end as the thread's last step), nothing can wait for the
    // thread: its loop runs the cancellations, their handlers, and ends.
    if (isNetworkThread()) return;
    if (network_.joinable()) network_.join();
}

void Engine::shutdown() {
    stopNetwork();
    // Handlers on the network thread all ran before it ended.
    if (!handlersOnNetworkThread_ && !delegate_->isCurrent()) delegate_->sync([] {});
}

void Engine::registerTask(const std::shared_ptr<TNSessionTask>& task) {
    std::unique_lock lock(tableMutex_);
    table_[task->taskIdentifier()] = task;
}

std::shared_ptr<TNSessionTask> Engine::lookup(std::uint64_t identifier) const {
    std::shared_lock lock(tableMutex_);
    auto it = table_.find(identifier);
    return it == table_.end() ? nullptr : it->second;
}

void Engine::unregisterTask(std::uint64_t identifier) {
    std::unique_lock lock(tableMutex_);
    table_.erase(identifier);
}

std::vector<std::shared_ptr<TNSessionTask>> Engine::tasks() const {
    std::shared_lock lock(tableMutex_);
    std::vector<std::shared_ptr<TNSessionTask>> list;
    for (const auto& [identifier, task] : table_) list.push_back(task);
    return list;
}

std::size_t Engine::unfinishedTaskCount() const {
    std::shared_lock lock(tableMutex_);
    return static_cast<std::size_t>(std::count_if(table_.begin(), table_.end(), [](const auto& entry) {
        return entry.second->state() != TaskState::completed;
    }));
}

std::vector<SessionResponse> Engine::previousResponses() const {
    std::lock_guard lock(previousMutex_);
    return {previousResponses_.begin(), previousResponses_.end()};
}

bool Engine::submit(std::function<void()> command) {
    bool wake = false;
    {
        std::lock_guard lock(commandMutex_);
        // While it stops, the network thread runs what it queues itself
        // (a handler's follow-up work) until nothing is left.
        if (stopping_ && !isNetworkThread()) return false;
        startNetworkThreadLocked();
        // Only a thread asleep in poll needs waking, and only once: a
        // thread that is awake takes the command before it polls again, so a
        // burst of starts costs at most one wake-up instead of one each.
        wake = polling_ && !wakeSent_;
        if (wake) wakeSent_ = true;
        commands_.push_back(std::move(command));
    }
    if (wake) curl_multi_wakeup(multi_);
    return true;
}

void Engine::start(std::shared_ptr<TNSessionTask> task) {
    submit([this, task] {
        if (task->state() == TaskState::canceling || task->state() == TaskState::completed) return;
        if (isSignedWithRefusedToken(task->originalRequest_)) {
            // The service refused this token already: answered as it would
            // be, without another attempt (refused_tokens.h).
            complete(task, SessionResponse{task->originalRequest_,
                                           HTTPURLResponse{task->originalRequest_.url, kRefusedStatusCode, {}, true},
                                           std::string(kRefusedReplyBody), task, std::nullopt, std::nullopt, std::nullopt});
            return;
        }
        startTransfer(task, task->originalRequest_, 0);
    });
}

void Engine::cancel(std::shared_ptr<TNSessionTask> task) {
    submit([this, task] {
        auto transfer = takeTransfer(task->taskIdentifier());
        if (transfer) {
            finish(std::move(transfer), ClientError::url(URLErrorCode::cancelled, "cancelled"));
            return;
        }
        // Never started (or already done): report the cancellation once.
        if (task->state() != TaskState::completed) {
            complete(task, SessionResponse{task->originalRequest_, std::nullopt, task->responseData(), task,
                                           ClientError::url(URLErrorCode::cancelled, "cancelled"), std::nullopt, std::nullopt});
        }
    });
}

void Engine::setPaused(std::shared_ptr<TNSessionTask> task, bool paused) {
    submit([this, task, paused] {
        auto it = transfers_.find(task->taskIdentifier());
        if (it == transfers_.end()) return;
        // A pause is no idleness: the idle limit counts again from its end.
        it->second->paused = paused;
        if (it->second->idleness) it->second->idleness->moved(TransferIdleness::Clock::now());
        curl_easy_pause(it->second->easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
    });
}

std::optional<std::chrono::microseconds> Engine::releaseWithheldEnds() {
    std::optional<std::chrono::microseconds> nextLook;
    for (auto& [identifier, transfer] : transfers_) {
        if (!transfer->withholdingEnd || transfer->paused) continue;
        const auto onTheirWay = connectionSockets().unacknowledgedBytes(transfer->connection);
        if (onTheirWay && *onTheirWay > 0) {
            const auto wait = nextLookAtBodyEnd(transfer->endLooks++);
            nextLook = nextLook ? std::min(*nextLook, wait) : wait;
            continue;
        }
        // Its read comes with the next turn, which libcurl makes at once.
        transfer->withholdingEnd = false;
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    }
    return nextLook;
}

void Engine::pollFor(std::optional<std::chrono::microseconds> nextLook) {
    if (!nextLook) {
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        return;
    }
    if (lookTimer_ < 0) {
        // No timer: the loop's shortest turn.
        curl_multi_poll(multi_, nullptr, 0, 1, nullptr);
        return;
    }
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(nextLook->count() / 1'000'000);
    at.it_value.tv_nsec = static_cast<long>(nextLook->count() % 1'000'000) * 1000;
    timerfd_settime(lookTimer_, 0, &at, nullptr);
    curl_waitfd timer{lookTimer_, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi_, &timer, 1, 1000, nullptr);
    std::uint64_t expirations = 0;
    if (::read(lookTimer_, &expirations, sizeof expirations) < 0) {
        // Not expired yet (woken by the network or a command): disarmed.
        const itimerspec never{};
        timerfd_settime(lookTimer_, 0, &never, nullptr);
    }
}

void Engine::continueRedirect(std::uint64_t identifier, std::optional<URLRequest> request) {
    submit([this, identifier, request = std::move(request)] {
        auto it = waiting_.find(identifier);
        if (it == waiting_.end()) return;  // cancelled meanwhile
        auto transfer = std::move(it->second);
        waiting_.erase(it);
        // A handler may hand back another request; it still may not leave the host.
        if (!request || !isAllowedRedirect(transfer->request.url, request->url)) {
            finish(std::move(transfer), std::nullopt);  // stop here: the 3xx reply is the answer
            return;
        }
        {
            std::lock_guard lock(transfer->task->dataMutex_);
            transfer->task->responseData_.clear();
        }
        startTransfer(transfer->task, *request, transfer->redirectCount + 1);
    });
}

std::unique_ptr<Transfer> Engine::takeTransfer(std::uint64_t identifier) {
    for (auto* map : {&transfers_, &waiting_}) {
        auto it = map->find(identifier);
        if (it == map->end()) continue;
        auto transfer = std::move(it->second);
        map->erase(it);
        if (map == &transfers_) curl_multi_remove_handle(multi_, transfer->easy);
        return transfer;
    }
    return nullptr;
}

CURL* Engine::takeEasyHandle() {
    if (idleHandles_.empty()) return curl_easy_init();
    CURL* easy = idleHandles_.back();
    idleHandles_.pop_back();
    return easy;
}

// Called once the transfer is off the multi handle and its results are read.
void Engine::recycleEasyHandle(Transfer& transfer) {
    CURL* easy = std::exchange(transfer.easy, nullptr);
    if (!easy) return;
    if (idleHandles_.size() >= kMaximumIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // Back to default options (the share is set again with the next use);
    // nothing of this transfer's request stays on it.
    curl_easy_reset(easy);
    idleHandles_.push_back(easy);
}

void Engine::reportProgress(Transfer& transfer, std::int64_t now, std::int64_t total) {
    if (!transfer.task->progressHandler_) return;
    if (now != transfer.posting.latest()) {
        std::lock_guard lock(transfer.progress->mutex);
        transfer.progress->now = now;
        transfer.progress->total = total;
    }
    // A report per buffer would wake the handler's thread thousands of times
    // a second on a fast link (progress_posting.h).
    if (transfer.posting.take(now, std::chrono::steady_clock::now())) postProgress(transfer);
}

void Engine::flushProgress(Transfer& transfer) {
    if (!transfer.task->progressHandler_ || !transfer.posting.owes()) return;
    postProgress(transfer);
}

void Engine::postProgress(Transfer& transfer) {
    transfer.posting.posted();
    {
        std::lock_guard lock(transfer.progress->mutex);
        if (transfer.progress->posted) return;  // the queued delivery reads the latest figures
        transfer.progress->posted = true;
    }
    if (handlersOnNetworkThread_) {
        // Handlers run here anyway: delivered at once, so a transfer's last
        // progress always comes before its reply, as a serial delegate
        // executor keeps them in order.
        deliverProgress(*transfer.task, *transfer.progress);
        return;
    }
    delegate_->async([task = transfer.task, progress = transfer.progress] { deliverProgress(*task, *progress); });
}

void Engine::deliverProgress(TNSessionTask& task, ProgressMailbox& progress) {
    std::int64_t latest = 0;
    std::int64_t expected = -1;
    {
        std::lock_guard lock(progress.mutex);
        progress.posted = false;
        latest = progress.now;
        expected = progress.total;
    }
    if (latest == progress.delivered) return;
    const std::int64_t step = latest - progress.delivered;
    progress.delivered = latest;
    // The reply's delivery drops the handlers: nothing is reported after it.
    if (task.progressHandler_) task.progressHandler_(step, latest, expected);
}

void Engine::startTransfer(const std::shared_ptr<TNSessionTask>& task, const URLRequest& request, int redirectCount) {
    auto transfer = std::make_unique<Transfer>();
    transfer->engine = this;
    transfer->task = task;
    transfer->request = request;
    transfer->redirectCount = redirectCount;
    transfer->reportsUpload = request.httpBodyFile.has_value() || request.httpBody.has_value();

    if (request.httpBodyFile) {
        transfer->file = std::fopen(request.httpBodyFile->c_str(), "rb");
        try {
            // The open file's own version: its size is the body's.
            if (transfer->file) transfer->bodyFileVersion = fileIdentityOf(fileno(transfer->file));
        } catch (const std::system_error&) {
        }
        if (!transfer->file || !transfer->bodyFileVersion) {
            finish(std::move(transfer), ClientError::url(URLErrorCode::fileDoesNotExist,
                                                         "cannot read upload file " + request.httpBodyFile->string()));
            return;
        }
        transfer->bodySize = static_cast<std::int64_t>(transfer->bodyFileVersion->size);
        // A whole body is the version opened (its end goes only while the
        // file is that version): a digest of it that came along is its own.
        if (request.httpBodyFileDigest && request.httpBodyFileDigest->version == *transfer->bodyFileVersion) {
            transfer->knownBodyDigest = request.httpBodyFileDigest->md5;
        } else {
            transfer->bodyDigest = std::make_unique<Md5Digest>();
        }
    } else if (request.httpBody) {
        transfer->memoryBody = *transfer->request.httpBody;
        transfer->bodySize = static_cast<std::int64_t>(transfer->memoryBody.size());
    }
    // Whoever built the request, a line break in a header would let its text
    // add headers of its own on the wire.
    for (const auto& [name, value] : request.headers) {
        if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) {
            finish(std::move(transfer), ClientError::url(URLErrorCode::invalidHeader,
                                                         "a header holds a line break or NUL; request not sent"));
            return;
        }
    }

    if (task->downloadTargetLocation_) {
        transfer->download = std::make_unique<FileReplacement>(*task->downloadTargetLocation_);
        if (auto error = transfer->download->open()) {
            finish(std::move(transfer), downloadWriteError(error, *task->downloadTargetLocation_));
            return;
        }
    }

    CURL* easy = takeEasyHandle();
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are judged here, see onTransferDone
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (configuration_.caFile) curl_easy_setopt(easy, CURLOPT_CAINFO, configuration_.caFile->c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (configuration_.abortiveClose) curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, lingerForZeroSeconds);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openConnectionSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &sockets_);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeConnectionSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets_);
    if (transfer->reportsUpload) {
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onRequestReady);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    }

    double timeout = request.timeoutInterval > 0 ? request.timeoutInterval : configuration_.timeoutIntervalForRequest;
    auto timeoutSeconds = std::max(1L, static_cast<long>(timeout));
    // An idle limit, not a total one: a large upload may take long while it moves.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    if (transfer->reportsUpload) {
        // A body's transfer moves as its host acknowledges it (see
        // onProgress); libcurl's limit would count the bytes written.
        transfer->idleness.emplace(std::chrono::seconds(timeoutSeconds), TransferIdleness::Clock::now());
    } else {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    }
    // And an overall one, so a reply that trickles cannot hold its slot for ever.
    const double total =
        request.totalTimeoutInterval > 0 ? request.totalTimeoutInterval : configuration_.timeoutIntervalForResource;
    if (total > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(total, 86400.0 * 365) * 1000));
    }
    if (!task->downloadTargetLocation_ && configuration_.maximumResponseBodyBytes >= 0) {
        transfer->maximumBodyBytes = configuration_.maximumResponseBodyBytes;
        // Ends at once a reply that announces more.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->maximumBodyBytes));
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    if (task->progressHandler_ || transfer->idleness) {
        // Only when someone listens or the idle limit needs it: libcurl
        // calls it many times a transfer, and at least once a second.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    }

    const std::string& method = request.httpMethod.empty() ? std::string("GET") : request.httpMethod;
    if (transfer->bodySize >= 0) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, transfer.get());
        // A file goes out in larger pieces than libcurl's 64 KiB: a quarter
        // of the reads, loop turns and progress reports for the same bytes.
        if (transfer->file) curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kFileUploadBufferBytes);
        if (method == "PUT") {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer->bodySize));
        } else {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->bodySize));
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (headerNameEquals(name, "Content-Type")) hasContentType = true;
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headerList = curl_slist_append(transfer->headerList, line.c_str());
    }
    // No invented headers: no 100-continue wait, no form type on a raw body.
    transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");
    if (!hasContentType) transfer->headerList = curl_slist_append(transfer->headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

    curl_multi_add_handle(multi_, easy);
    transfers_[task->taskIdentifier()] = std::move(transfer);
}

void Engine::onTransferDone(CURL* easy, CURLcode result) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
    auto transfer = takeTransfer(raw->task->taskIdentifier());
    if (!transfer) return;
    flushProgress(*transfer);  // before the reply or the redirect that follows
    if (transfer->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        {
            // What arrived is no answer; do not hand on a truncated body.
            std::lock_guard lock(transfer->task->dataMutex_);
            transfer->task->responseData_.clear();
            transfer->task->responseData_.shrink_to_fit();
        }
        const auto description = fmt::format("the reply is longer than {} bytes", transfer->maximumBodyBytes);
        systemLogGeneral(LogLevel::error, "Reply refused: " + description);
        finish(std::move(transfer), ClientError::url(URLErrorCode::responseTooLarge, description));
        return;
    }
    if (transfer->downloadWriteFailed) {
        auto error = downloadWriteError(transfer->download->write(nullptr, 0),  // the first failure, kept
                                        *transfer->task->downloadTargetLocation_);
        finish(std::move(transfer), std::move(error));
        return;
    }
    if (transfer->bodyFileChanged) {
        finish(std::move(transfer), ClientError::url(URLErrorCode::bodyFileChanged,
                                                     "the file changed while it was sent; its end was withheld"));
        return;
    }
    if (transfer->idle && transfer->hostStoppedTaking) {
        const auto detail = fmt::format("the host took nothing more of the body for {} s",
                                        transfer->idleness->limit().count() / 1000);
        finish(std::move(transfer), ClientError::url(URLErrorCode::hostStoppedTaking, detail));
        return;
    }
    if (transfer->idle) {
        const auto detail = fmt::format("nothing moved for {} s", transfer->idleness->limit().count() / 1000);
        finish(std::move(transfer), errorFor(CURLE_OPERATION_TIMEDOUT, detail.c_str()));
        return;
    }
    if (result != CURLE_OK) {
        finish(std::move(transfer), errorFor(result, transfer->errorBuffer));
        return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    auto location = HTTPURLResponse{"", status, transfer->responseHeaders}.value("Location");
    if (!isRedirectStatus(status) || !location || transfer->redirectCount >= kMaximumRedirects) {
        finish(std::move(transfer), std::nullopt);
        return;
    }
    auto target = resolveURL(transfer->request.url, *location);
    if (!target || !isAllowedRedirect(transfer->request.url, *target)) {
        // Handed back as it is: the caller sees the 3xx reply, nothing is sent elsewhere.
        systemLogGeneral(LogLevel::notice, "Redirect to another host or scheme not followed");
        finish(std::move(transfer), std::nullopt);
        return;
    }
    URLRequest next = redirectedRequest(transfer->request, *target, status);
    auto task = transfer->task;
    if (task->redirectHandler_) {
        HTTPURLResponse response{transfer->request.url, status, transfer->responseHeaders};
        std::uint64_t identifier = task->taskIdentifier();
        waiting_[identifier] = std::move(transfer);
        std::weak_ptr<Engine> weak = weak_from_this();
        delegate_->async([task, response, next, identifier, weak] {
            task->redirectHandler_(response, next, [weak, identifier](std::optional<URLRequest> decided) {
                if (auto engine = weak.lock()) engine->continueRedirect(identifier, std::move(decided));
            });
        });
        return;
    }
    {
        std::lock_guard lock(task->dataMutex_);
        task->responseData_.clear();  // the redirect's own body is not the answer
    }
    int count = transfer->redirectCount + 1;
    recycleEasyHandle(*transfer);
    transfer.reset();
    startTransfer(task, next, count);
}

void Engine::finish(std::unique_ptr<Transfer> transfer, std::optional<ClientError> error) {
    flushProgress(*transfer);
    SessionResponse response;
    response.sessionTask = transfer->task;
    response.error = std::move(error);
    long status = 0;
    if (transfer->easy) curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (transfer->easy) {
        curl_off_t start = 0, end = 0, sent = 0;
        if (curl_easy_getinfo(transfer->easy, CURLINFO_PRETRANSFER_TIME_T, &start) == CURLE_OK &&
            curl_easy_getinfo(transfer->easy, CURLINFO_TOTAL_TIME_T, &end) == CURLE_OK &&
            curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && start > 0) {
            long connections = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connections);
            response.metrics = TransferMetrics{static_cast<double>(start) / 1e6, static_cast<double>(end) / 1e6,
                                               static_cast<std::int64_t>(sent), connections};
        }
    }
    if (status > 0 && !(response.error && response.error->isCancelled())) {
        char* effective = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
        response.urlResponse = HTTPURLResponse{effective ? effective : transfer->request.url, status,
                                               std::move(transfer->responseHeaders)};
    }
    {
        // Moved, not copied: the body may be tens of megabytes.
        std::lock_guard lock(transfer->task->dataMutex_);
        response.responseData = std::move(transfer->task->responseData_);
        transfer->task->responseData_.clear();
    }

    if (transfer->file && transfer->bodyOffset >= transfer->bodySize) {
        if (transfer->knownBodyDigest) {
            response.sentFileMD5 = std::move(transfer->knownBodyDigest);
        } else if (transfer->bodyDigest) {
            response.sentFileMD5 = transfer->bodyDigest->finalHex();
        }
    }
    response.urlRequest = std::move(transfer->request);  // the transfer ends here

    // A download becomes the target only when it is what was asked for: a
    // whole 2xx reply. Anything else leaves the target as it was (the
    // temporary file goes with the transfer).
    const auto& target = transfer->task->downloadTargetLocation_;
    if (target && transfer->download && !response.error && status >= 200 && status <= 299) {
        if (auto error = transfer->download->commit()) {
            systemLogGeneral(LogLevel::error, fmt::format("[error] failed to move downloaded file to target location at "
                                                          "'{}': {}",
                                                          target->string(), error.message()));
            response.error = downloadWriteError(error, *target);
        }
    }
    auto task = transfer->task;
    recycleEasyHandle(*transfer);
    transfer.reset();
    complete(task, std::move(response));
}

void Engine::complete(const std::shared_ptr<TNSessionTask>& task, SessionResponse response) {
    task->state_ = TaskState::completed;
    completed_.emplace_back(task, std::move(response));
}

// Hands every outcome gathered in this turn of the loop to the delegate
// executor as one task: replies that arrive together wake it once, not once
// each. Order is kept.
void Engine::deliverCompleted() {
    if (completed_.empty()) return;
    std::weak_ptr<Engine> weak = weak_from_this();
    if (handlersOnNetworkThread_) {
        for (auto& [task, response] : std::exchange(completed_, {})) deliver(weak, task, response);
        return;
    }
    delegate_->async([this, weak, batch = std::exchange(completed_, {})]() mutable {
        for (auto& [task, response] : batch) deliver(weak, task, response);
    });
}

void Engine::deliver(const std::weak_ptr<Engine>& weak, const std::shared_ptr<TNSessionTask>& task,
                     SessionResponse& response) {
    if (task->responseHandler_) {
        task->responseHandler_(response);
    } else if (auto engine = weak.lock()) {
        std::lock_guard lock(previousMutex_);
        previousResponses_.push_back(std::move(response));
        if (previousResponses_.size() > kKeptPreviousResponses) previousResponses_.pop_front();
    }
    // The handlers are done: dropping them breaks cycles through captures
    // that hold the task (a runner's task keeps its session task).
    task->responseHandler_ = nullptr;
    task->progressHandler_ = nullptr;
    task->redirectHandler_ = nullptr;
    if (auto engine = weak.lock()) engine->unregisterTask(task->taskIdentifier());
}

void Engine::cancelAll() {
    std::vector<std::uint64_t> identifiers;
    for (const auto& [identifier, transfer] : transfers_) identifiers.push_back(identifier);
    for (const auto& [identifier, transfer] : waiting_) identifiers.push_back(identifier);
    for (auto identifier : identifiers) {
        if (auto transfer = takeTransfer(identifier)) {
            transfer->task->wasCancelled_ = true;
            finish(std::move(transfer), ClientError::url(URLErrorCode::cancelled, "cancelled"));
        }
    }
    // Tasks that never started still hear of their end.
    for (const auto& task : tasks()) {
        TaskState state = task->state();
        if (state == TaskState::completed) continue;
        task->wasCancelled_ = true;
        complete(task, SessionResponse{task->originalRequest_, std::nullopt, task->responseData(), task,
                                       ClientError::url(URLErrorCode::cancelled, "cancelled"), std::nullopt, std::nullopt});
    }
}

void Engine::run() {
    while (true) {
        std::vector<std::function<void()>> commands;
        bool stopping;
        {
            std::lock_guard lock(commandMutex_);
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands) command();
        deliverCompleted();
        if (stopping) {
            std::lock_guard lock(commandMutex_);
            if (commands_.empty()) break;
            continue;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) onTransferDone(message->easy_handle, message->data.result);
        }
        deliverCompleted();
        {
            std::lock_guard lock(commandMutex_);
            if (!commands_.empty()) continue;  // more to do before sleeping
            polling_ = true;
        }
        // A withheld end is looked at again soon: the host's
        // acknowledgement wakes no poll.
        pollFor(releaseWithheldEnds());
        std::lock_guard lock(commandMutex_);
        polling_ = false;
        wakeSent_ = false;
    }
}

}  // namespace tolvane::session_detail
