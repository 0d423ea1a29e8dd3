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

class FramePacer;

class WatchedFolderStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit WatchedFolderStatusBar(std::shared_ptr<WatchedFolderStatusModel> model, QWidget* parent = nullptr);
    ~WatchedFolderStatusBar() override;

private:
    void refresh();

    std::shared_ptr<WatchedFolderStatusModel> model_;
    QProgressBar* progress_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    // The model's state is asked at most once a frame, when the bar will
    // show it: a drain tells the model of a file's start and end many times
    // a frame, and each ask reads the folder's files. Destroyed after the
    // subscriptions that request its frames.
    std::unique_ptr<FramePacer> readPacer_;
    AccessoryChangeSignal::Subscription changes_;
    AccessoryChangeSignal::Subscription stale_;
};

}  // namespace tolvane::shell
