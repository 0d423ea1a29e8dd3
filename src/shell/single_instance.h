#pragma once
// One running copy per user and store: two would run two upload engines
// over the same rows. The first start listens on a local socket in a 0700
// folder of the runtime directory; a later start connects, hands over its
// request ("activate", "pause" or "resume") and exits, and the first brings its window to the
// front.

#include <functional>

#include <QObject>
#include <QString>

class QLocalServer;

namespace tolvane::shell {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `socketDir`: where the socket lives (made 0700).
    explicit SingleInstance(QString socketDir, QObject* parent = nullptr);
    static QString defaultSocketDir();  // $XDG_RUNTIME_DIR/tolvane

    // True when another copy answered and took the request: exit now.
    bool handOverToRunningInstance(const QByteArray& request = "activate");
    // Starts listening; false (logged) when the socket cannot be made.
    // `onRequest` gets each known request another start handed over.
    bool listen(std::function<void(const QByteArray& request)> onRequest);
    static bool isKnownRequest(const QByteArray& request);

    QString socketPath() const;

private:
    QString socketDir_;
    QLocalServer* server_ = nullptr;
    std::function<void(const QByteArray&)> onRequest_;
};

}  // namespace tolvane::shell
