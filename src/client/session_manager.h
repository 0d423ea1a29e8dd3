#pragma once
// The URL session: runs HTTP requests on libcurl's multi interface on a
// network thread of its own, and reports each task's outcome once, with
// its body, on the manager's serial delegate executor (progress there too).
//
//   TNSDKSessionManager manager(URLSessionConfiguration::defaultConfiguration(), true);
//   auto task = manager.dataTask(request, "uid", [](SessionResponse& r) { ... });
//   // task->cancel() from any thread; the handler then sees a cancelled error.
//
// Redirects are followed only to https on the same host and port (at most
// 10); any other redirect is handed back as the 3xx reply, so the
// Authorization header never leaves the host it was signed for. Peer and
// host verification are always on; the configuration may name the CA file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/client_error.h"
#include "client/url_request.h"
#include "platform/executor.h"

namespace tolvane {

// The largest reply body a data or upload task takes in; a longer one ends
// the transfer with URLErrorCode::responseTooLarge. Replies of the service
// are small; this only stops a broken or hostile server from filling memory.
inline constexpr std::int64_t kMaximumResponseBodyBytes = 64LL * 1024 * 1024;

// The cap of the service's JSON replies (the request queue's session): a
// parsed reply costs several times its text, so it is held well below the
// cap of other replies. The service's largest replies are a few hundred KiB.
inline constexpr std::int64_t kMaximumJSONReplyBytes = 16LL * 1024 * 1024;

struct URLSessionConfiguration {
    long httpMaximumConnectionsPerHost = 6;
    // Default time-out of a request whose own timeoutInterval is 0: how long
    // a transfer may go without any progress. A transfer that sends a body
    // moves as its host acknowledges the body or its reply arrives, never by
    // the bytes its connection's buffers took (transfer_idleness.h).
    double timeoutIntervalForRequest = 60;
    // How long a whole transfer may take, however steadily it moves (a
    // reply trickling a few bytes a second never trips the idle limit);
    // 0: no overall limit. A request's own totalTimeoutInterval wins.
    double timeoutIntervalForResource = 0;
    // Cap of a reply body kept in memory (download tasks, which stream to
    // their file, are not capped).
    std::int64_t maximumResponseBodyBytes = kMaximumResponseBodyBytes;
    // Trusted certificate authorities (PEM file); the system's when empty.
    std::optional<std::filesystem::path> caFile;
    // Close connections abortively (SO_LINGER with a zero time: the kernel
    // resets the connection and drops what is still in its send buffer).
    // For upload sessions: a transfer abandoned mid-body, by a cancel or by
    // the process being killed, must not go on delivering the body on its
    // own, or the service may store a file the process never heard of.
    bool abortiveClose = false;
    // Network threads the session spreads its transfers over, each with its
    // own libcurl loop and connections; a new task goes to the thread with
    // the fewest transfers under way. One thread sends every body in turns:
    // a transfer about to start waits for the others' turn, a pass that
    // reads and encrypts a piece of each body, before its request goes out.
    // Only for sessions whose handlers run on the network thread
    // (SessionHandlerThread); any other session has one. Handlers of
    // different tasks then run at once on different threads, and the
    // delegate executor is the first thread's alone: a session whose
    // handlers share state through that executor (the request queue's
    // bookkeeping) keeps one thread.
    std::size_t networkThreads = 1;

    // In the internal environment only, "TOLVANE_CA_FILE" of the
    // information keys (the environment variable of that name wins) names
    // the CA file; production always uses the system's authorities.
    static URLSessionConfiguration defaultConfiguration();
};

// Where a session runs its handlers (response, progress, redirect).
enum class SessionHandlerThread {
    // A serial executor of the session's own, "TNSDKSessionManager.delegateQueue".
    delegateExecutor,
    // The network thread itself, between turns of its loop: a reply is
    // handled where it arrives, with no hand-over between threads. Only for
    // handlers that never block and are quick (the request queue's
    // bookkeeping): no transfer moves while one runs. The delegate executor
    // then runs its tasks on the network thread too, and drops what it is
    // given once the session has stopped.
    networkThread,
};

class TNSessionTask;
namespace session_detail {
class Engine;
}

// What the transfer itself measured (the last request sent, redirects
// not included): seconds from the start of the request to the end of the
// reply, and the body bytes sent.
struct TransferMetrics {
    double requestStartSeconds = 0;  // from the transfer's start until the request began to go out
    double responseEndSeconds = 0;   // from the transfer's start until the reply ended
    std::int64_t requestBodyBytesSent = 0;
    long connectionsOpened = 0;  // connections made for it (0: it reused one kept open)
};

// The outcome of one task.
struct SessionResponse {
    std::optional<URLRequest> urlRequest;        // the request last sent (after followed redirects)
    std::optional<HTTPURLResponse> urlResponse;  // none when no HTTP reply arrived
    std::optional<std::string> responseData;     // the body; empty (not none) when nothing arrived
    std::shared_ptr<TNSessionTask> sessionTask;
    std::optional<ClientError> error;            // transport failures, cancellation, time-outs
    std::optional<TransferMetrics> metrics;      // none when nothing went on the wire
    // A file body read to its end for sending: the MD5 (lowercase hex) of
    // the bytes that went, which a file written to meanwhile no longer holds.
    std::optional<std::string> sentFileMD5;
};

// The handler is the outcome's only reader: it may move the body out.
using ResponseHandler = std::function<void(SessionResponse&)>;
// Bytes in this step, bytes so far, bytes expected in total (-1 unknown).
using ProgressHandler = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
// Decides about a proposed redirect that passed the same-host check: call
// the continuation with the request to send, or nothing to stop there.
using RedirectHandler = std::function<void(const HTTPURLResponse&, const URLRequest&,
                                           std::function<void(std::optional<URLRequest>)>)>;

enum class TaskState { running, suspended, canceling, completed };

// How much of a request's body was read for sending when it was stopped.
enum class BodyGone { none, part, whole };

class TNSessionTask : public std::enable_shared_from_this<TNSessionTask> {
public:
    ~TNSessionTask();

    std::uint64_t taskIdentifier() const { return identifier_; }
    const std::string& taskDescription() const { return description_; }
    TaskState state() const { return state_.load(); }
    bool wasCancelled() const { return wasCancelled_.load(); }

    // Any thread. resume() starts a task not yet started (or continues a
    // suspended one); cancel() ends it with a cancelled error.
    void resume();
    void suspend();
    void cancel();
    // Reads no more of the request's body from now on (the transfer fails
    // if it still wants some). Answers how much of it had been read for
    // sending: none can have put nothing on its way, and only a whole body
    // can make a whole copy at the other end (connections close abortively).
    // Any thread; the network thread reads under the same atomic step, so
    // the answer holds against a read that starts at once.
    BodyGone stopBody();
    // The network thread, before it reads body bytes: false once stopped.
    bool mayReadBody();
    // The network thread, once the body's last byte was read for sending.
    void bodyWhollyRead();

    // The body received so far (copy).
    std::string responseData() const;
    void append(std::string_view bytes);

private:
    friend class session_detail::Engine;
    friend class TNSDKSessionManager;
    TNSessionTask(std::uint64_t identifier, URLRequest request, std::string description,
                  std::weak_ptr<session_detail::Engine> engine);

    const std::uint64_t identifier_;
    const std::string description_;
    std::weak_ptr<session_detail::Engine> engine_;
    std::atomic<TaskState> state_{TaskState::suspended};
    std::atomic<bool> wasCancelled_{false};
    std::mutex runMutex_;  // resume() and suspend(), one at a time
    bool started_ = false;  // under runMutex_
    // The request body: not read yet, partly or wholly read for sending, or
    // stopped.
    enum BodyState : int { bodyUnread, bodyRead, bodyWhole, bodyStopped };
    std::atomic<int> bodyState_{bodyUnread};

    // Set at creation, read by the network thread afterwards.
    URLRequest originalRequest_;
    ResponseHandler responseHandler_;
    ProgressHandler progressHandler_;
    RedirectHandler redirectHandler_;
    std::optional<std::filesystem::path> downloadTargetLocation_;

    mutable std::mutex dataMutex_;  // the body arrives on the network thread
    std::string responseData_;
};

// Whether a task made by a session that starts its tasks at once starts at
// once too. A caller that must be able to call its transfer off before any
// of the body is read (an upload stopped as it begins) takes it suspended
// and resumes it itself.
enum class TaskStart { asTheSessionDoes, suspended };

class TNSDKSessionManager {
public:
    // `handlers` says where handlers run (see SessionHandlerThread).
    TNSDKSessionManager(URLSessionConfiguration configuration, bool startImmediately,
                        SessionHandlerThread handlers = SessionHandlerThread::delegateExecutor);
    // Cancels what is outstanding; their handlers still run (cancelled) before
    // the destructor returns.
    ~TNSDKSessionManager();
    TNSDKSessionManager(const TNSDKSessionManager&) = delete;
    TNSDKSessionManager& operator=(const TNSDKSessionManager&) = delete;

    std::shared_ptr<TNSessionTask> dataTask(URLRequest request, std::optional<std::string> taskDescription,
                                            ResponseHandler responseHandler);
    // Sends the file as the body (streamed, with progress). Nothing, and a
    // log line, when the file does not exist.
    std::shared_ptr<TNSessionTask> uploadTask(const URLRequest& request, const std::filesystem::path& fromFile,
                                              std::optional<std::string> taskDescription,
                                              ResponseHandler responseHandler, ProgressHandler progressHandler,
                                              TaskStart start = TaskStart::asTheSessionDoes);
    // Sends request.httpBody (or request.httpBodyFile) with progress.
    std::shared_ptr<TNSessionTask> uploadTask(const URLRequest& request, std::optional<std::string> taskDescription,
                                              ResponseHandler responseHandler, ProgressHandler progressHandler,
                                              TaskStart start = TaskStart::asTheSessionDoes);
    // Streams the reply body into a temporary file beside `target` as it
    // arrives (no cap, nothing held in memory: the response's data stays
    // empty) and renames it over `target` when a 2xx reply ends whole;
    // otherwise `target` stays as it was. A file that cannot be made or
    // written ends the task with URLErrorCode::cannotWriteFile. No folder
    // is made.
    std::shared_ptr<TNSessionTask> downloadTask(const URLRequest& request, const std::filesystem::path& target,
                                                std::optional<std::string> taskDescription,
                                                RedirectHandler redirectHandler, ResponseHandler responseHandler,
                                                ProgressHandler progressHandler);

    // The tasks the table holds (started or not, not yet completed).
    std::vector<std::shared_ptr<TNSessionTask>> tasks() const;
    // Records of tasks that completed without a response handler (the last 100).
    std::vector<SessionResponse> previousBackgroundResponses() const;

    // Where handlers run: one serial executor per manager (with handlers on
    // the network thread, the first network thread's commands).
    Executor& delegateExecutor();
    const URLSessionConfiguration& configuration() const { return configuration_; }

private:
    std::shared_ptr<TNSessionTask> makeTask(URLRequest request, std::optional<std::string> taskDescription,
                                            ResponseHandler responseHandler, ProgressHandler progressHandler,
                                            RedirectHandler redirectHandler,
                                            std::optional<std::filesystem::path> downloadTarget,
                                            TaskStart start = TaskStart::asTheSessionDoes);

    // The network thread with the fewest transfers under way, the first
    // among equals.
    const std::shared_ptr<session_detail::Engine>& leastBusyEngine() const;

    URLSessionConfiguration configuration_;
    bool startImmediately_;
    // One per network thread (see URLSessionConfiguration::networkThreads).
    std::vector<std::shared_ptr<session_detail::Engine>> engines_;
    // A task is counted on its thread before the next one chooses.
    std::mutex choosing_;
};

}  // namespace tolvane
