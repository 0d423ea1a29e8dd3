#include "shell/store_failure_dialog.h"

#include <memory>

#include <QMessageBox>
#include <QPushButton>

#include "platform/file_manager_reveal.h"
#include "shell/common/alert_focus.h"
#include "shell/common/alerts.h"
#include "shell/shell_text.h"
#include "shell/termination_quit.h"

namespace tolvane::shell {

namespace {

// The advice never risks the person's queue: a newer release's store is
// kept for that release, and a file that is no store at all is not blamed
// on a second copy running.
const char* adviceKey(DataManager::OpenFailure::Kind kind) {
    using Kind = DataManager::OpenFailure::Kind;
    switch (kind) {
        case Kind::newerRelease:
            return "store_open_failed_newer_msg";
        case Kind::notAStore:
            return "store_open_failed_not_a_store_msg";
        case Kind::notOpened:
            break;
    }
    return "store_open_failed_msg";
}

}  // namespace

QMessageBox* makeStoreFailureDialog(const DataManager::OpenFailure& failure) {
    auto* box = new QMessageBox(QMessageBox::Critical, QString(), QString(), QMessageBox::NoButton);
    setAlertHeading(box, text("store_open_failed_title"), text("store_open_failed_window_title"));
    box->setObjectName("storeFailureDialog");
    const QString location = QString::fromStdString(failure.location.string());
    box->setInformativeText(text(adviceKey(failure.kind)).arg(QString::fromStdString(failure.reason), location));
    // The path can be selected and copied into a bug report or a terminal.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* reveal = box->addButton(text("store_open_failed_show"), QMessageBox::ActionRole);
    reveal->setObjectName("showStoreInFiles");
    reveal->setAccessibleName(reveal->text());
    auto* quit = box->addButton(text("menu_quit"), QMessageBox::AcceptRole);
    quit->setAccessibleName(quit->text());
    box->setDefaultButton(quit);
    box->setEscapeButton(quit);
    keepKeyboardWithAlert(box);
    // Showing the folder keeps the dialog up: the person still has to quit.
    keepAlertUpOnPress(box, reveal);
    QObject::connect(reveal, &QPushButton::clicked, box,
                     [path = failure.location] { revealInFileManagerAsync(path); });
    return box;
}

void showStoreFailure(const DataManager::OpenFailure& failure) {
    std::unique_ptr<QMessageBox> box(makeStoreFailureDialog(failure));
    // Nothing else runs without the store: waiting here is the point, until
    // the person quits or a quit signal (a logout) comes, as its Quit.
    closeOnTerminationRequest(box.get());
    if (!terminationRequested()) box->exec();
}

}  // namespace tolvane::shell
