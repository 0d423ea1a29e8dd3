#pragma once
// The bar at the bottom of a watched folder's pane: one capsule with a
// progress bar (busy while the folder is scanned, empty and dimmed while
// paused or waiting for power or Wi-Fi) and one or two lines of state. No
// buttons.

#include <memory>

#include <QWidget>

#include "presentation/upload_pane/watched_folder_status_model.h"

class QLabel;
class QProgressBar;

namespace tolvane::shell {

class WatchedFolderStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit WatchedFolderStatusBar(std::shared_ptr<WatchedFolderStatusModel> model, QWidget* parent = nullptr);

private:
    void refresh();

    std::shared_ptr<WatchedFolderStatusModel> model_;
    QProgressBar* progress_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    AccessoryChangeSignal::Subscription changes_;
};

}  // namespace tolvane::shell
