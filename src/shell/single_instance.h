#pragma once
// One running copy per user and store: two would run two upload engines
// over the same rows. Ownership itself is the store's lock
// (platform/ownership_lock.h), taken before this socket listens; the
// socket only carries a later start's request ("activate", "pause" or
// "resume") to the owner, which brings its window to the front.
//
// The socket lives in a folder only the user can own (checked with lstat:
// not a link, not another user's, not writable by others); both ends check
// that the peer runs as the same user (SO_PEERCRED). A live copy's socket
// is never removed. Connections are bounded in number and idle time, and
// a request is read up to its line end, at most kMaxRequestBytes.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace tolvane::shell {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 8;
    static constexpr int kMaxRequestBytes = 64;
    static constexpr auto kIdleLimit = std::chrono::seconds(2);

    // `socketDir`: where the socket lives (made 0700).
    explicit SingleInstance(QString socketDir, QObject* parent = nullptr);
    ~SingleInstance() override;
    // $XDG_RUNTIME_DIR/tolvane, or tolvane-<uid> in the temporary folder.
    static QString defaultSocketDir();

    // True when another copy (of this user) answered and took the request.
    bool handOverToRunningInstance(const QByteArray& request = "activate");
    // Starts listening; false (logged) when the folder is refused, a live
    // copy owns the socket, or listen() fails. `onRequest` gets each known
    // request another start handed over; requests that come before it is
    // set (setRequestHandler) wait for it.
    bool listen(std::function<void(const QByteArray& request)> onRequest = {});
    void setRequestHandler(std::function<void(const QByteArray& request)> onRequest);
    static bool isKnownRequest(const QByteArray& request);

    // Why the last hand-over or listen() failed, for a person to read:
    // the refused folder and why, a live copy on the socket, or listen()'s
    // error; empty when it did not fail.
    QString failure() const { return failure_; }
    // True when that failure was the socket's folder being refused.
    bool folderRefused() const { return folderRefused_; }

    QString socketPath() const;
    int openConnections() const { return connections_; }

private:
    void accept(QLocalSocket* socket);
    void deliver(const QByteArray& request);
    bool folderUsable(const char* what);

    QString socketDir_;
    QLocalServer* server_ = nullptr;
    std::function<void(const QByteArray&)> onRequest_;
    std::vector<QByteArray> waiting_;
    int connections_ = 0;
    QString failure_;
    bool folderRefused_ = false;
};

// The user id at the other end of a local socket, or -1.
long peerUserId(int socketDescriptor);

}  // namespace tolvane::shell
