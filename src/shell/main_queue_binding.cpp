#include "shell/main_queue_binding.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/main_queue.h"

namespace tolvane::shell {

void bindMainQueueToQt() {
    mainQueue().adoptCurrentThread();
    mainQueue().bindPoster([](Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [task = std::move(task)] { task(); },
                                  Qt::QueuedConnection);
    });
}

}  // namespace tolvane::shell
