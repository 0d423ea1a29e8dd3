/*
 * Tests the shell's single-instance guard, which works over a Unix-domain socket in a folder: a
 * first copy listens, and each later start hands its request to it and is told to exit. The tests
 * also check the folder's mode, taking over a socket nobody listens on, refusing to take a live
 * copy's socket, reading requests up to their line end, and limits on idle connections in number
 * and in time. Each test first makes the shared QApplication, because the listener is served by
 * Qt's event loop. The hand-over blocks, so the handing side always runs on another thread or in
 * another process. Two tests fork a child that becomes another user, and they skip unless run as
 * root.
 */
#include "shell/single_instance.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <thread>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

// Runs Qt's events until `done` (the hand-over blocks its own thread, so it
// runs on another while this one serves the socket).
bool serveUntil(const std::function<bool()>& done) {
    // The 10 s bound keeps a hand-over that never answers from hanging the test; the closing
    // done() reports whether the condition holds, not whether time ran out.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 10'000) {
        // Each pass processes events for up to 10 ms so the listener can accept and read; the
        // yield gives the handing thread time to run.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return done();
}

TEST(SingleInstance, ASecondStartHandsItsRequestToTheFirstAndIsToldToExit) {
    shellTestApplication();
    TempDir dir;
    // The socket folder is two levels under the fresh temp directory, so the stat below checks the
    // mode that listen left on it.
    const QString socketDir = QString::fromStdString((dir.path() / "run" / "tolvane").string());
    shell::SingleInstance first(socketDir);
    std::vector<QByteArray> received;
    ASSERT_TRUE(first.listen([&](const QByteArray& request) { received.push_back(request); }));

    struct stat info{};
    ASSERT_EQ(::stat(socketDir.toLocal8Bit().constData(), &info), 0);
    // Only the permission bits are compared: 0700 gives the owner full access and gives group and
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the socket's folder is the user's alone";

    // Two rounds with different requests show that one listener serves several hand-overs and
    // delivers each request whole.
    for (const QByteArray& request : {QByteArray("activate"), QByteArray("pause")}) {
        // -1 means the second start has not finished yet; it becomes 1 or 0 from the hand-over's
        // result, which tells serveUntil when to stop.
        std::atomic<int> handedOver{-1};
        std::thread second([&] {
            shell::SingleInstance again(socketDir);
            handedOver = again.handOverToRunningInstance(request) ? 1 : 0;
        });
        // This thread serves before it joins, because the hand-over waits for an answer that only
        // this thread's event loop produces.
        const bool answered = serveUntil([&] { return handedOver.load() != -1; });
        second.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(handedOver.load(), 1) << "the second start exits";
        // The hand-over can return before the request reaches the handler, so events are pumped
        // again until the latest recorded request matches.
        ASSERT_TRUE(serveUntil([&] { return !received.empty() && received.back() == request; }));
    }
    // One delivery per hand-over, with no duplicates.
    EXPECT_EQ(received.size(), 2u);
}

TEST(SingleInstance, AStaleSocketOfACrashedCopyIsTakenOver) {
    shellTestApplication();
    TempDir dir;
    const QString socketDir = QString::fromStdString((dir.path() / "tolvane").string());
    // The folder is made here because the socket is bound by hand below, before any SingleInstance
    // has made it.
    QDir().mkpath(socketDir);
    {
        // A socket file nobody listens on any more, as a killed copy leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding without listen and then closing leaves the socket file on disk with nothing
        // accepting, so a connect to it is refused.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A temporary SingleInstance only supplies the path, so the stale file lies exactly where
        // the real copies look.
        const auto path = shell::SingleInstance(socketDir).socketPath().toStdString();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(std::filesystem::exists(path));
    }
    shell::SingleInstance probe(socketDir);
    // The probe must fail rather than wait, which leaves this start free to become the first copy.
    EXPECT_FALSE(probe.handOverToRunningInstance()) << "nobody answers a stale socket";
    shell::SingleInstance next(socketDir);
    // listen succeeds even though a file already lies at the socket path.
    EXPECT_TRUE(next.listen({}));
}

// A raw client that connects and sends nothing (or `text`).
int connectRaw(const std::string& path, const std::string& text = {}) {
    // SOCK_CLOEXEC keeps the descriptor out of processes the tests fork.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // On a failed connect the socket is closed and -1 returned, so callers can assert on the
    // result.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // An empty text sends nothing, which leaves the connection idle for the limit tests.
    if (!text.empty()) (void)!::write(fd, text.data(), text.size());
    return fd;
}

TEST(SingleInstance, ALiveCopysSocketIsNeverRemovedAndStillTakesRequests) {
    shellTestApplication();
    TempDir dir;
    const QString socketDir = QString::fromStdString((dir.path() / "tolvane").string());
    shell::SingleInstance first(socketDir);
    std::vector<QByteArray> received;
    ASSERT_TRUE(first.listen([&](const QByteArray& request) { received.push_back(request); }));
    shell::SingleInstance second(socketDir);
    // While the first copy's listener is alive, a second listen must fail rather than replace its
    // socket.
    EXPECT_FALSE(second.listen({})) << "a second listener would take the first one's socket";

    std::atomic<int> handedOver{-1};
    // A third start still reaches the first copy, which proves the refused listen left the socket
    // in place; the bool converts to 1 or 0.
    std::thread third([&] { handedOver = shell::SingleInstance(socketDir).handOverToRunningInstance("resume"); });
    ASSERT_TRUE(serveUntil([&] { return handedOver.load() != -1; }));
    third.join();
    EXPECT_EQ(handedOver.load(), 1);
    ASSERT_TRUE(serveUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<QByteArray>{"resume"});
}

TEST(SingleInstance, RequestsBeforeTheHandlerWaitForItAndARequestIsReadToItsLineEnd) {
    shellTestApplication();
    TempDir dir;
    const QString socketDir = QString::fromStdString((dir.path() / "tolvane").string());
    shell::SingleInstance first(socketDir);
    // No handler yet: requests that arrive now are held until one is set.
    ASSERT_TRUE(first.listen());
    // A request in pieces, then one too long to be ours.
    const int pieces = connectRaw(first.socketPath().toStdString(), "pa");
    ASSERT_GE(pieces, 0);
    // Waits until the connection is accepted, so the rest of the request arrives on a connection
    // that is already open.
    ASSERT_TRUE(serveUntil([&] { return first.openConnections() == 1; }));
    (void)!::write(pieces, "use\n", 4);
    // 200 'a's followed by "pause\n" make one 205-character line, which must not be delivered as a
    // request.
    const int tooLong = connectRaw(first.socketPath().toStdString(), std::string(200, 'a') + "pause\n");
    ASSERT_GE(tooLong, 0);
    // Zero open connections means both were read to their line ends and then closed by the
    // listener.
    ASSERT_TRUE(serveUntil([&] { return first.openConnections() == 0; }));
    std::vector<QByteArray> received;
    // The held request is delivered inside this call, since the check below runs without pumping
    // events; only the assembled "pause" arrives.
    first.setRequestHandler([&](const QByteArray& request) { received.push_back(request); });
    EXPECT_EQ(received, std::vector<QByteArray>{"pause"});
    ::close(pieces);
    ::close(tooLong);
}

TEST(SingleInstance, IdleConnectionsAreBoundedInNumberAndTime) {
    shellTestApplication();
    // Idle limits are timed through the main queue and the current clock, so this thread becomes
    // the main queue and a manual clock is installed.
    mainQueue().adoptCurrentThread();
    ManualClock clock;
    setCurrentClock(&clock);
    TempDir dir;
    const QString socketDir = QString::fromStdString((dir.path() / "tolvane").string());
    {
        shell::SingleInstance first(socketDir);
        ASSERT_TRUE(first.listen({}));
        std::vector<int> idle;
        // Four connections over the cap, each one silent.
        for (int i = 0; i < shell::SingleInstance::kMaxConnections + 4; ++i) {
            idle.push_back(connectRaw(first.socketPath().toStdString()));
        }
        // Every connection is taken and the extras closed at once.
        serveUntil([&] { return first.openConnections() == shell::SingleInstance::kMaxConnections; });
        // Twenty more passes give the listener time to keep any extra connection it wrongly
        // accepted, so the count below is a settled value, not a passing one.
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(first.openConnections(), shell::SingleInstance::kMaxConnections);

        // Just short of the limit nothing closes; at it, every idle one does.
        auto settle = [&] {
            // Runs main-queue tasks (which the clock's advance makes due), processes Qt events and
            // flushes deferred deletes, so closed connections leave the count.
            for (int i = 0; i < 20; ++i) {
                mainQueue().runPending();
                QApplication::processEvents(QEventLoop::AllEvents, 5);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        // One millisecond short of kIdleLimit: nothing may close yet.
        clock.advance(shell::SingleInstance::kIdleLimit - std::chrono::milliseconds(1));
        settle();
        EXPECT_EQ(first.openConnections(), shell::SingleInstance::kMaxConnections);
        // Reaching exactly kIdleLimit closes every idle connection, so a connection idle for the
        // full limit is closed.
        clock.advance(std::chrono::milliseconds(1));
        settle();
        EXPECT_EQ(first.openConnections(), 0) << "idle connections outlive their limit";
        // The client ends are closed only now, so the count above measured the listener's own
        // closing.
        for (int fd : idle) ::close(fd);
    }
    setCurrentClock(nullptr);
}

// Another local user who made the socket's folder first, or who answers on
// the socket, is not believed. That needs a second user: run as root, a
// child gives up root for nobody.
bool runAsNobody(const std::function<bool()>& work) {
    // In the child, supplementary groups are dropped first, then the group, then the user, because
    // once the user changes the process can no longer change its groups; a failed step exits with
    // 2.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    // True only when the child exited normally with 0; a failed drop (2), false work (1) or death
    // by a signal all give false.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstance, AFolderAnotherUserMadeFirstIsRefusedOnBothSides) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user (nobody)";
    shellTestApplication();
    TempDir dir;
    ::chmod(dir.path().c_str(), 0711);  // nobody must reach the shared folder inside
    // Walks from the temp dir's parent up to, but not including, the root; a folder without the
    // others-search bit would keep the second user out, so the test skips rather than fails.
    for (auto folder = dir.path().parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
            GTEST_SKIP() << folder << " is closed to other users, so the second user cannot reach the test's folder";
        }
    }
    const auto shared = dir.path() / "tmp";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const auto folder = shared / "tolvane-0";
    // The second user makes the folder with the expected mode 0700 but is its owner.
    ASSERT_TRUE(runAsNobody([&] { return ::mkdir(folder.c_str(), 0700) == 0; }));
    shell::SingleInstance instance(QString::fromStdString(folder.string()));
    // The start must refuse the folder on both sides: no hand-over, a failure naming another user,
    // no listen and no socket file.
    EXPECT_FALSE(instance.handOverToRunningInstance()) << "a request went into another user's folder";
    EXPECT_TRUE(instance.folderRefused());
    EXPECT_TRUE(instance.failure().contains("belongs to another user")) << instance.failure().toStdString();
    EXPECT_FALSE(instance.listen({})) << "listened in another user's folder";
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.socket"));
}

TEST(SingleInstance, AnAnswerFromAnotherUsersProcessIsNotBelieved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user (nobody)";
    shellTestApplication();
    TempDir dir;
    const auto folder = dir.path() / "tolvane";
    const QString socketDir = QString::fromStdString(folder.string());
    // The folder belongs to this user, so the only foreign element is the socket's peer.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = shell::SingleInstance(socketDir).socketPath().toStdString();
    // The socket is bound here (the folder is this user's) and listened on
    // by a child that became nobody: the kernel records nobody as its peer.
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // This process binds, because nobody could not create a file in root's 0700 folder; the child
    // only listens and answers.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int listening[2] = {-1, -1};
    // The pipe tells the parent when the child listens, so the hand-over cannot race a connect
    // that is refused.
    ASSERT_EQ(::pipe(listening), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        if (::listen(server, 4) != 0) ::_exit(3);
        (void)!::write(listening[1], "l", 1);
        // The child answers "ok\n" to the first client; that answer must be rejected because of
        // the peer's user.
        const int client = ::accept(server, nullptr, nullptr);
        (void)!::write(client, "ok\n", 3);
        ::_exit(0);
    }
    ::close(server);
    ::close(listening[1]);
    // The parent closed its own write end, so a child that exits early makes this read return 0
    // and fail instead of hanging.
    char ready = 0;
    ASSERT_EQ(::read(listening[0], &ready, 1), 1) << "the child never listened";
    ::close(listening[0]);
    shell::SingleInstance start(socketDir);
    // The kernel records nobody as the listening peer, so the answer is not believed and the
    // hand-over fails.
    EXPECT_FALSE(start.handOverToRunningInstance());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tolvane::test
