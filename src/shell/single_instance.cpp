#include "shell/single_instance.h"

#include <sys/stat.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "core/logging/log_system.h"
#include "platform/app_paths.h"

namespace tolvane::shell {

namespace {
constexpr int kConnectTimeoutMs = 1000;
}  // namespace

SingleInstance::SingleInstance(QString socketDir, QObject* parent) : QObject(parent), socketDir_(std::move(socketDir)) {}

QString SingleInstance::defaultSocketDir() {
    return QString::fromStdString((xdgRuntimeDir() / "tolvane").string());
}

QString SingleInstance::socketPath() const { return socketDir_ + "/instance.socket"; }

bool SingleInstance::isKnownRequest(const QByteArray& request) {
    return request == "activate" || request == "pause" || request == "resume";
}

bool SingleInstance::handOverToRunningInstance(const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(request + '\n');
    socket.flush();
    socket.waitForBytesWritten(kConnectTimeoutMs);
    // The answer says the running copy took it; a stale socket says nothing.
    if (!socket.waitForReadyRead(kConnectTimeoutMs)) return false;
    return socket.readAll().startsWith("ok");
}

bool SingleInstance::listen(std::function<void(const QByteArray&)> onRequest) {
    onRequest_ = std::move(onRequest);
    if (auto error = createPrivateDirectories(socketDir_.toStdString())) {
        TNLogger::shared().error(LogSystem::app, "Cannot make the instance folder: {}", error.message());
        return false;
    }
    ::chmod(socketDir_.toLocal8Bit().constData(), 0700);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        // A socket left by a copy that crashed: nobody answered the hand-over.
        QLocalServer::removeServer(socketPath());
        if (!server_->listen(socketPath())) {
            TNLogger::shared().error(LogSystem::app, "Cannot listen for other starts: {}",
                                     server_->errorString().toStdString());
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (auto* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // Only the one known request, of bounded size, is read.
                const auto request = socket->read(64).trimmed();
                if (isKnownRequest(request)) {
                    socket->write("ok\n");
                    socket->flush();
                    if (onRequest_) onRequest_(request);
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace tolvane::shell
