#pragma once
// The bar at the bottom of a gallery's upload pane: a capsule with the
// progress bar and the status line, and a capsule with the add, more and
// share buttons. The more button opens the gallery menu above itself, the
// share button a menu whose entry copies the gallery's address; both are
// built when clicked, so their enabling reflects the sections at that
// moment.

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "presentation/upload_pane/gallery_status_model.h"

class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace tolvane::shell {

class GalleryStatusBar : public QWidget {
    Q_OBJECT
public:
    using OpenLink = std::function<void(const std::string&)>;

    // `openLink` opens an address the menu chose (the browser by default).
    GalleryStatusBar(std::shared_ptr<GalleryStatusModel> model, QWidget* parent = nullptr, OpenLink openLink = {});

    // The menus as the buttons show them; each is deleted when it closes.
    QMenu* showMoreMenu();
    QMenu* showShareMenu();

private:
    void refresh();

    std::shared_ptr<GalleryStatusModel> model_;
    OpenLink openLink_;
    QProgressBar* progress_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    QToolButton* shareButton_ = nullptr;
    AccessoryChangeSignal::Subscription changes_;
};

// Opens an address with the desktop's handler for https.
void openLinkInBrowser(const std::string& link);

}  // namespace tolvane::shell
