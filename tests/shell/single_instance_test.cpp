#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <thread>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

// Runs Qt's events until `done` (the hand-over blocks its own thread, so it
// runs on another while this one serves the socket).
bool serveUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 10'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return done();
}

TEST(SingleInstance, ASecondStartHandsItsRequestToTheFirstAndIsToldToExit) {
    shellTestApplication();
    TempDir dir;
    const QString socketDir = QString::fromStdString((dir.path() / "run" / "tolvane").string());
    shell::SingleInstance first(socketDir);
    std::vector<QByteArray> received;
    ASSERT_TRUE(first.listen([&](const QByteArray& request) { received.push_back(request); }));

    struct stat info{};
    ASSERT_EQ(::stat(socketDir.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the socket's folder is the user's alone";

    for (const QByteArray request : {QByteArray("activate"), QByteArray("pause")}) {
        std::atomic<int> handedOver{-1};
        std::thread second([&] {
            shell::SingleInstance again(socketDir);
            handedOver = again.handOverToRunningInstance(request) ? 1 : 0;
        });
        const bool answered = serveUntil([&] { return handedOver.load() != -1; });
        second.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(handedOver.load(), 1) << "the second start exits";
        ASSERT_TRUE(serveUntil([&] { return !received.empty() && received.back() == request; }));
    }
    EXPECT_EQ(received.size(), 2u);
}

TEST(SingleInstance, AStaleSocketOfACrashedCopyIsTakenOver) {
    shellTestApplication();
    TempDir dir;
    const QString socketDir = QString::fromStdString((dir.path() / "tolvane").string());
    QDir().mkpath(socketDir);
    {
        // A socket file nobody listens on any more, as a killed copy leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = shell::SingleInstance(socketDir).socketPath().toStdString();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(std::filesystem::exists(path));
    }
    shell::SingleInstance probe(socketDir);
    EXPECT_FALSE(probe.handOverToRunningInstance()) << "nobody answers a stale socket";
    shell::SingleInstance next(socketDir);
    EXPECT_TRUE(next.listen({}));
}

}  // namespace
}  // namespace tolvane::test
