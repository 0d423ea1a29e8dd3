/*
 * Lets a later start pass a one-line request to the copy already running, over a local socket in a
 * per-user folder. handOverToRunningInstance() connects, checks that the peer is the same user,
 * writes the request and waits for "ok". listen() starts the server, filters each connection by
 * count and user, and gives each one an idle timer; accept() then reads a single line from it.
 * Known requests go through deliver(), which queues them in waiting_ until setRequestHandler()
 * supplies a handler.
 */
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include <QVariant>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "core/logging/log_system.h"
#include "platform/app_paths.h"
#include "platform/main_queue.h"
#include "platform/private_folder.h"
#include "platform/timer.h"

namespace tolvane::shell {

namespace {
constexpr int kConnectTimeoutMs = 1000;
// The owner answers from its event loop, which may be busy starting up.
constexpr int kAnswerTimeoutMs = 5000;

// Whether a copy listens on `path` now: a stale socket refuses at once, a
// live one accepts (or has a full backlog).
bool someoneListens(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which address{} provides; a longer path counts
    // as no one listening.
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // errno is saved first because close() may change it.
    const int error = errno;
    ::close(fd);
    // A connect that was accepted, is still pending, or hit a full backlog means a live listener;
    // a refusal or any other error means none.
    return result == 0 || error == EAGAIN || error == EINPROGRESS;
}
}  // namespace

long peerUserId(int socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return -1;
    }
    return static_cast<long>(credentials.uid);
}

// The idle limit of each connection, by the process clock.
struct ConnectionTimers {
    // An entry is erased when its socket is destroyed, and that also drops the entry's timer.
    std::map<QLocalSocket*, std::unique_ptr<Timer>> byConnection;
};

SingleInstance::SingleInstance(QString socketDir, QObject* parent) : QObject(parent), socketDir_(std::move(socketDir)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketDir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return QString::fromStdString((std::filesystem::path(runtime) / "tolvane").string());
    }
    // A shared temporary folder: the name is the user's, the checks make
    // sure the folder is too.
    return QString::fromStdString(
        (std::filesystem::temp_directory_path() / ("tolvane-" + std::to_string(::geteuid()))).string());
}

bool SingleInstance::folderUsable(const char* what) {
    const auto why = preparePrivateFolder(socketDir_.toStdString());
    // Reset on every check, so it reflects only the latest call.
    folderRefused_ = !why.empty();
    if (why.empty()) return true;
    TNLogger::shared().error(LogSystem::app, "The instance folder is refused ({}): {}", what, why);
    failure_ = QString::fromStdString(why);
    return false;
}

QString SingleInstance::socketPath() const { return socketDir_ + "/instance.socket"; }

bool SingleInstance::isKnownRequest(const QByteArray& request) {
    return request == "activate" || request == "pause" || request == "resume";
}

bool SingleInstance::handOverToRunningInstance(const QByteArray& request) {
    failure_.clear();
    if (!folderUsable("hand-over")) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // If no connection comes within a second, there is no copy to hand over to, and failure()
    // stays empty.
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    // Only a copy of this user takes the request and is believed.
    if (peerUserId(static_cast<int>(socket.socketDescriptor())) != static_cast<long>(::geteuid())) {
        TNLogger::shared().error(LogSystem::app, "The instance socket belongs to another user; not handed over.");
        return false;
    }
    socket.write(request + '\n');
    socket.flush();
    socket.waitForBytesWritten(kConnectTimeoutMs);
    // The answer says the running copy took it; a stale socket says nothing.
    QByteArray answer;
    // Reads until a newline or 16 bytes arrive; a copy that stays silent for five seconds makes
    // the hand-over return false.
    while (!answer.contains('\n') && answer.size() < 16 && socket.waitForReadyRead(kAnswerTimeoutMs)) {
        answer += socket.read(16 - answer.size());
    }
    return answer.startsWith("ok\n");
}

bool SingleInstance::listen(std::function<void(const QByteArray&)> onRequest) {
    onRequest_ = std::move(onRequest);
    failure_.clear();
    if (!folderUsable("listen")) return false;
    const auto path = socketPath().toStdString();
    // This check runs before the removeServer() call below, so a live copy's socket file is never
    // deleted.
    if (someoneListens(path)) {
        TNLogger::shared().error(LogSystem::app, "Another copy listens on {}; its socket is left alone.", path);
        failure_ = QString::fromStdString(path + ": another program listens there");
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kMaxConnections);
    // Nobody listens there: a socket left by a copy that crashed.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath())) {
        TNLogger::shared().error(LogSystem::app, "Cannot listen for other starts: {}", server_->errorString().toStdString());
        failure_ = socketPath() + ": " + server_->errorString();
        return false;
    }
    auto timers = std::make_shared<ConnectionTimers>();
    connect(server_, &QLocalServer::newConnection, this, [this, timers] {
        // Takes every pending connection, since one signal may stand for several.
        while (auto* socket = server_->nextPendingConnection()) {
            // A socket over the limit, or from another user, is closed unread and never counted.
            if (connections_ >= kMaxConnections ||
                peerUserId(static_cast<int>(socket->socketDescriptor())) != static_cast<long>(::geteuid())) {
                // Refused: closed at once, nothing is written to it.
                socket->close();
                socket->deleteLater();
                continue;
            }
            ++connections_;
            QPointer<QLocalSocket> guarded(socket);
            // The QPointer skips closing a socket that is already destroyed when the idle limit
            // passes.
            timers->byConnection[socket] = Timer::once(mainQueue(), kIdleLimit, [guarded] {
                if (guarded) guarded->close();  // idle too long
            });
            // The slot is freed on destruction rather than on disconnection, so the count includes
            // a socket until its deleteLater() runs.
            connect(socket, &QObject::destroyed, this, [this, timers, socket] {
                --connections_;
                timers->byConnection.erase(socket);
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            accept(socket);
        }
    });
    return true;
}

void SingleInstance::accept(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // Read up to the line's end; a longer line is no request of ours.
        auto buffer = socket->property("request").toByteArray();
        // Reads at most one byte past the limit, enough to tell that a line is too long; with 10
        // bytes already buffered, up to 55 more are read.
        buffer += socket->read(kMaxRequestBytes + 1 - buffer.size());
        const auto end = buffer.indexOf('\n');
        if (end < 0 && buffer.size() <= kMaxRequestBytes) {
            socket->setProperty("request", buffer);
            return;
        }
        // A line over the limit becomes an empty request, which isKnownRequest() rejects; trimming
        // drops surrounding whitespace such as a carriage return.
        const auto request = end < 0 ? QByteArray() : buffer.left(end).trimmed();
        if (isKnownRequest(request)) {
            socket->write("ok\n");
            socket->flush();
            deliver(request);
        }
        // Disconnects after one line either way; an unknown request gets no "ok", so the sender's
        // hand-over returns false.
        socket->disconnectFromServer();
    });
}

void SingleInstance::deliver(const QByteArray& request) {
    if (onRequest_) {
        onRequest_(request);
    } else {
        // Requests that come before any handler is set are kept in arrival order.
        waiting_.push_back(request);
    }
}

void SingleInstance::setRequestHandler(std::function<void(const QByteArray&)> onRequest) {
    onRequest_ = std::move(onRequest);
    // waiting_ is moved out first, so that deliver() can queue the requests again if the new
    // handler is empty, instead of looping over a vector it is also growing.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& request : waiting) deliver(request);
}

}  // namespace tolvane::shell
