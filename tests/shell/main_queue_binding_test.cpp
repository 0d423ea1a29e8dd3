#include "shell/main_queue_binding.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "shell_test_application.h"

namespace tolvane {
namespace {

using test::shellTestApplication;

// Turns the event loop until `done` or the deadline (real time: it bounds a
// wait for other threads, never a timer).
bool turnUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Counts the events that reach any object on the GUI thread by type.
class EventCounter final : public QObject {
public:
    EventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int turns = 0;
    int metaCalls = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == shell::mainQueueTurnEventType()) ++turns;
        if (event->type() == QEvent::MetaCall) ++metaCalls;
        return QObject::eventFilter(watched, event);
    }
};

class MainQueueBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellTestApplication();
        // Nothing left over from an earlier test runs in this one.
        mainQueue().adoptCurrentThread();
        mainQueue().bindPoster({});
        mainQueue().runPending();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        QCoreApplication::processEvents();
        mainQueue().bindPoster({});
        mainQueue().runPending();
    }
};

// Tasks from two threads and from tasks themselves, drained over many small
// turns: each poster's tasks run in the order it posted them, on the GUI
// thread, and a task posted by a task runs after those posted before it.
TEST_F(MainQueueBindingTest, TurnsKeepEachPostersOrderAcrossBatches) {
    shell::bindMainQueueToQt({7, std::chrono::hours(1)});
    constexpr int perThread = 2000;
    std::vector<int> seen[2];
    std::vector<int> chain;
    std::atomic<bool> offMainThread{false};
    auto post = [&](int poster) {
        for (int i = 0; i < perThread; ++i) {
            mainQueue().async([&, poster, i] {
                if (!isMainThread()) offMainThread = true;
                seen[poster].push_back(i);
            });
        }
    };
    std::thread first(post, 0), second(post, 1);
    // From the main thread: each link posts the next behind what is queued.
    std::function<void(int)> link = [&](int n) {
        chain.push_back(n);
        if (n < 300) mainQueue().async([&, n] { link(n + 1); });
    };
    mainQueue().async([&] { link(0); });
    first.join();
    second.join();
    ASSERT_TRUE(turnUntil([&] {
        return seen[0].size() == perThread && seen[1].size() == perThread && chain.size() == 301;
    }));
    EXPECT_FALSE(offMainThread);
    for (const auto& order : seen) {
        for (int i = 0; i < perThread; ++i) ASSERT_EQ(order[i], i) << "out of order at " << i;
    }
    for (int i = 0; i <= 300; ++i) ASSERT_EQ(chain[i], i);
}

// A burst of tasks posted from another thread costs one posted event, not
// one per task.
TEST_F(MainQueueBindingTest, ABurstCostsOneEvent) {
    shell::bindMainQueueToQt();
    EventCounter counter;
    constexpr int burst = 400;
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < burst; ++i) mainQueue().async([&] { ++ran; });
    });
    worker.join();
    ASSERT_TRUE(turnUntil([&] { return ran == burst; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.metaCalls, 0);
    // One turn, or two should the machine be slow enough to end the first
    // by its time bound.
    EXPECT_GE(counter.turns, 1);
    EXPECT_LE(counter.turns, 2) << "events per task, not per burst";
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
}

class PaintCounter final : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// A flood of tasks that never lets the queue run dry: Qt's own timers and
// paints still get their turns while it goes on, whichever bound ends a turn.
TEST_F(MainQueueBindingTest, AFloodOfTasksLeavesTimersAndPaintsTheirTurns) {
    struct Case {
        const char* name;
        shell::MainQueueTurnLimits limits;
    };
    const Case cases[] = {
        {"by count", {64, std::chrono::hours(1)}},
        {"by time", {1u << 30, std::chrono::milliseconds(1)}},
    };
    PaintCounter widget;
    widget.resize(50, 50);
    widget.show();
    ASSERT_TRUE(turnUntil([&] { return widget.paints > 0; }));
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        shell::bindMainQueueToQt(entry.limits);
        constexpr long floodLength = 2'000'000;
        long flooded = 0;
        long timerAt = -1, paintAt = -1;
        const int paintsBefore = widget.paints;
        std::function<void()> flood = [&] {
            ++flooded;
            if (widget.paints > paintsBefore && paintAt < 0) paintAt = flooded;
            const bool bothSeen = timerAt >= 0 && paintAt >= 0;
            if (!bothSeen && flooded < floodLength) mainQueue().async(flood);
        };
        mainQueue().async(flood);
        QTimer::singleShot(0, [&] { timerAt = flooded; });
        widget.update();
        ASSERT_TRUE(turnUntil([&] { return mainQueue().pendingCount() == 0 && flooded > 0; }, std::chrono::seconds(120)));
        EXPECT_GE(timerAt, 0);
        EXPECT_GE(paintAt, 0);
        EXPECT_LT(timerAt, floodLength) << "the timer waited for the flood to end";
        EXPECT_LT(paintAt, floodLength) << "the paint waited for the flood to end";
    }
}

// A task that waits in an event loop of its own for a task queued behind it
// (a modal alert answered by a later report) is not left waiting.
TEST_F(MainQueueBindingTest, ATaskWaitingInANestedLoopLetsLaterTasksRun) {
    shell::bindMainQueueToQt();
    bool answered = false, outerEnded = false, guardFired = false;
    std::vector<int> order;
    mainQueue().async([&] {
        order.push_back(0);
        QEventLoop loop;
        // Only a guard against hanging the suite: the answer comes first.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
            guardFired = true;
            loop.quit();
        });
        guard.start(std::chrono::seconds(20));
        QObject::connect(qApp, &QObject::objectNameChanged, &loop, &QEventLoop::quit);
        loop.exec();
        outerEnded = true;
    });
    mainQueue().async([&] {
        order.push_back(1);
        answered = true;
        qApp->setObjectName(qApp->objectName() + "x");
    });
    mainQueue().async([&] { order.push_back(2); });
    ASSERT_TRUE(turnUntil([&] { return outerEnded && order.size() == 3; }, std::chrono::seconds(60)));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(guardFired) << "the tasks behind the waiting one did not run";
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace tolvane
