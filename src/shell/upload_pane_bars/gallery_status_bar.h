#pragma once
// The bar at the bottom of a gallery's upload pane: a capsule with the
// progress bar and the status line, and a capsule with the add, more and
// share buttons. The more button opens the gallery menu above itself, the
// share button a menu whose entry copies the gallery's address; both are
// built when clicked, so their enabling reflects the sections at that
// moment.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "presentation/upload_pane/gallery_status_model.h"

class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace tolvane::shell {

class FramePacer;

class GalleryStatusBar : public QWidget {
    Q_OBJECT
public:
    using OpenLink = std::function<void(const std::string&)>;

    // `openLink` opens an address the menu chose (the browser by default).
    GalleryStatusBar(std::shared_ptr<GalleryStatusModel> model, QWidget* parent = nullptr, OpenLink openLink = {});
    ~GalleryStatusBar() override;

    // The menus as the buttons show them; each is deleted when it closes.
    QMenu* showMoreMenu();
    QMenu* showShareMenu();

private:
    void refresh();

    std::shared_ptr<GalleryStatusModel> model_;
    OpenLink openLink_;
    QProgressBar* progress_ = nullptr;
    std::optional<int> shownStep_;  // the value and tooltip set last
    QLabel* stateLabel_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    QToolButton* shareButton_ = nullptr;
    // The model's state is asked at most once a frame, when the bar will
    // show it: a drain tells the model of a file's start and end many times
    // a frame, and each ask reads the upload queue. Destroyed after the
    // subscriptions that request its frames.
    std::unique_ptr<FramePacer> readPacer_;
    AccessoryChangeSignal::Subscription changes_;
    AccessoryChangeSignal::Subscription stale_;
};

// Opens an address with the desktop's handler for https.
void openLinkInBrowser(const std::string& link);

}  // namespace tolvane::shell
