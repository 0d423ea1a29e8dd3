#pragma once
// The right side of the main window: the grid of one UploadDataSource, the
// empty view laid over it when there is nothing to list, and the status
// bar the source asks for, laid over the grid's bottom (the grid keeps its
// last tiles clear of it). The pane is the source's delegate; the source
// holds it weakly, so a source that outlives the pane talks to no one.
//
// Widgets come from outside: the status bar from the accessory factory
// (the shell turns the source's headless model into its widget), a tile's
// context menu from the menu factory. Dropped files go to `filesDropped`
// while drops are accepted (a gallery's pane; never a watched folder's).
// At sign-out the pane lets go of its source on the next main-queue turn.
//
// Main-thread widget.

#include <QWidget>
#include <QPointer>
#include <memory>

#include "presentation/upload_pane/upload_data_source.h"
#include "platform/notification_center.h"
#include "shell/upload_pane/upload_grid_view.h"

namespace tolvane::shell {

class EmptyView;

class UploadPane : public QWidget {
    Q_OBJECT

public:
    using AccessoryFactory =
        std::function<QWidget*(const std::shared_ptr<UploadPaneAccessory>& accessory, QWidget* parent)>;

    explicit UploadPane(QWidget* parent = nullptr);
    ~UploadPane() override;

    // Shows `source` from the top (or, with none, the no-selection state).
    void setDataSource(std::shared_ptr<UploadDataSource> source);
    const std::shared_ptr<UploadDataSource>& dataSource() const { return source_; }
    // Decides the empty state and whether the grid shows; the sources' reload
    // comes here too.
    void updateEmptyView();

    void setAccessoryFactory(AccessoryFactory factory) { accessoryFactory_ = std::move(factory); }
    void setMenuFactory(UploadGridView::MenuFactory factory) { grid_->setMenuFactory(std::move(factory)); }
    void setAcceptsFileDrops(bool accepts) { grid_->setAcceptsFileDrops(accepts); }
    void setFilesDropped(UploadGridView::FilesDropped handler) { grid_->setFilesDropped(std::move(handler)); }

    UploadGridView* grid() const { return grid_; }
    EmptyView* emptyView() const { return emptyView_; }
    QWidget* accessoryHolder() const { return accessoryHolder_; }
    // The status bar shown, if any.
    QWidget* accessoryView() const { return accessory_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Delegate;

    void installAccessory(QWidget* view);
    void removeAccessory();
    void layoutOverlays();
    void userLoggedOut();

    std::shared_ptr<UploadDataSource> source_;
    std::shared_ptr<Delegate> delegate_;
    UploadGridView* grid_ = nullptr;
    EmptyView* emptyView_ = nullptr;
    QWidget* accessoryHolder_ = nullptr;
    QPointer<QWidget> accessory_;
    AccessoryFactory accessoryFactory_;
    ScopedObserver loggedOutObserver_;
    ScopedObserver foldersChangedObservers_[3];
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::shell
