#include "shell/main_queue_binding.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include "platform/main_queue.h"

namespace tolvane::shell {

namespace {

// Lives on the GUI thread as a child of the application; its events are the
// main queue's turns.
class MainQueueTurns final : public QObject {
public:
    explicit MainQueueTurns(MainQueueTurnLimits limits) : QObject(QCoreApplication::instance()), limits_(limits) {
        // A task that waits in an event loop of its own (a modal alert)
        // holds the turn that runs it: the nested loop gives the tasks
        // behind it a turn before it sleeps.
        if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                if (depth_ > 0 && mainQueue().pendingCount() > 0) postTurn();
            });
        }
    }

    ~MainQueueTurns() override {
        // Under the queue's lock: no thread posts to this object once it goes.
        mainQueue().bindWaker(nullptr);
    }

    void setLimits(MainQueueTurnLimits limits) { limits_ = limits; }

    void bind() {
        mainQueue().bindWaker([this] { postTurn(); });
    }

    // Any thread.
    void postTurn() {
        // Ahead of paints and other posted events already waiting: a row's
        // report on the main queue frees its place for the next row. Events
        // posted while Qt delivers others wait for its next pass, so a flood
        // never keeps timers or input from theirs.
        QCoreApplication::postEvent(this, new QEvent(mainQueueTurnEventType()), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != mainQueueTurnEventType()) return QObject::event(event);
        ++depth_;
        const bool left = mainQueue().runBatch(limits_.maxTasks, limits_.budget);
        --depth_;
        if (left) postTurn();
        return true;
    }

private:
    MainQueueTurnLimits limits_;
    int depth_ = 0;
};

QPointer<MainQueueTurns>& turns() {
    static QPointer<MainQueueTurns> current;
    return current;
}

}  // namespace

QEvent::Type mainQueueTurnEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void bindMainQueueToQt(MainQueueTurnLimits limits) {
    mainQueue().adoptCurrentThread();
    auto& current = turns();
    if (current) {
        current->setLimits(limits);
    } else {
        current = new MainQueueTurns(limits);
    }
    current->bind();
}

}  // namespace tolvane::shell
