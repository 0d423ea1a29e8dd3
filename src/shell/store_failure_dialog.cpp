#include "shell/store_failure_dialog.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/file_manager_reveal.h"
#include "shell/common/alert_focus.h"
#include "shell/shell_text.h"

namespace tolvane::shell {

QMessageBox* makeStoreFailureDialog(const DataManager::OpenFailure& failure) {
    auto* box = new QMessageBox(QMessageBox::Critical, text("store_open_failed_title"),
                                text("store_open_failed_title"), QMessageBox::NoButton);
    box->setObjectName("storeFailureDialog");
    const QString location = QString::fromStdString(failure.location.string());
    box->setInformativeText(text("store_open_failed_msg").arg(QString::fromStdString(failure.reason), location));
    // The path can be selected and copied into a bug report or a terminal.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* reveal = box->addButton(text("store_open_failed_show"), QMessageBox::ActionRole);
    box->addButton(text("menu_quit"), QMessageBox::AcceptRole);
    keepKeyboardWithAlert(box);
    QObject::disconnect(reveal, nullptr, box, nullptr);  // showing the folder keeps the dialog up
    QObject::connect(reveal, &QPushButton::clicked, box,
                     [path = failure.location] { revealInFileManagerAsync(path); });
    return box;
}

void showStoreFailure(const DataManager::OpenFailure& failure) {
    QMessageBox* box = makeStoreFailureDialog(failure);
    box->exec();  // nothing else runs without the store: waiting here is the point
    delete box;
}

}  // namespace tolvane::shell
