#pragma once
// The source list's rows as a Qt item model: the account's folders and
// galleries under the first section, the watched folders under the second.
// The tree's shape (which item sits where) is kept as a snapshot, so an
// index stays cheap to find; everything a row shows (name, deletion,
// progress, error) is read afresh from the services whenever the view asks,
// so only the rows drawn are read.
//
// The account's part of the shape is read off the main thread
// (presentation/account_tree.h) and arrives in one model reset: a window
// with thousands of galleries paints before they are read. Until it
// arrives the rows shown before stay (none at the first start), and
// isLoading() says so; a read asked for while one is on its way is made
// once more after it, and an answer for an account that is gone is dropped.
// The watched folders are in memory and change their rows at once.
//
// Reloads follow the notifications: a watched folder added, removed or
// moved, the account's content changed, and uploads paused, resumed or
// cleared rebuild the tree; a folder's error or volume change redraws its
// row; an automatic upload started or ended, a scan started or ended, a
// folder's count or settings changed redraw the watched folders' rows
// (whether files wait to be sent again); an upload queued, started or
// completed for a gallery redraws that gallery and its ancestor folders only,
// at most once a frame (shell/common/frame_pacer.h): while uploads drain, a
// gallery's files start and end many times a frame, and each frame's redraw
// reads the rows as they are then, so the last state always shows.
// Observers may be called on any thread; they hop to the main queue before
// touching the model.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>

#include "autoupload/auto_upload_folder.h"
#include "presentation/account_tree.h"
#include "presentation/source_item.h"
#include "presentation/source_row_progress.h"
#include "platform/notification_center.h"
#include "shell/common/frame_pacer.h"
#include "store/stack/object_id.h"

namespace tolvane {
class DataManager;
class FolderManager;
class UploadManager;
class UserSiteManager;
}  // namespace tolvane

namespace tolvane::shell {

struct SourceListServices {
    std::shared_ptr<DataManager> dataManager;
    std::shared_ptr<UserSiteManager> userSiteManager;
    std::shared_ptr<FolderManager> folderManager;
    std::shared_ptr<UploadManager> uploadManager;
    // A watched folder's automatic-upload state (empty: rows show none).
    std::function<std::optional<AutoUploadWorkState>(const AutoUploadFolderRef&)> watchedFolderState;
    // Reads the tree under a root folder and answers on the main queue
    // (empty: loadAccountTree over `dataManager`). Tests hold the answer.
    std::function<void(const ObjectID& root, std::function<void(std::optional<AccountTree>)> done)> treeReader;
    // Whether someone is signed in; none while that is still being read
    // (the stored sign-in on its way from the keyring), which reads as
    // loading. While nobody is, the folders a past session stored are
    // nobody's: the account's section stays empty. Empty: the stored tree
    // always shows.
    std::function<std::optional<bool>()> signedIn;
};

enum class SourceRowKind { header, folder, gallery, watchedFolder };

class SourceListModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // SourceRowKind as int
        DeletedRole,                  // bool: deleted on the service (dimmed)
        PieRole,                      // RowPie, or no value when the row shows no pie
        SubtitleRole,                 // a watched folder's full path
        ErrorRole,                    // a watched folder's error text, or no value
        SectionRole,                  // TopLevelItem as int
        WaitingRole,                  // a watched folder's notice: files waiting and why, or files not sent; or no value
        MarkRole,                     // RowMark as int: the mark beside a watched folder's notice; or no value
    };
    // The mark a watched folder's row shows beside its notice.
    enum class RowMark { filesWait = 1, notSent = 2 };

    explicit SourceListModel(SourceListServices services, QObject* parent = nullptr);
    ~SourceListModel() override;

    // Nothing for an invalid index.
    std::optional<SourceItem> itemForIndex(const QModelIndex& index) const;
    // Invalid when the item has no row (the root folder has none).
    QModelIndex indexForItem(const SourceItem& item) const;
    // The section an index lies in.
    std::optional<TopLevelItem> sectionOf(const QModelIndex& index) const;

    // Takes the account's root folder from the site manager again and reads
    // its tree anew (off the main thread; without a root folder, at once).
    void reloadSiteContent();
    // Reads the tree under the root folder taken last time anew.
    void reloadAll();
    // The item's row and what lies under it; the root folder, which has no
    // row, reads everything.
    void reload(const SourceItem& item);
    // Whether the account's tree is being read: the rows shown may be
    // older than the store (or missing, at the first start).
    bool isLoading() const { return readInFlight_; }
    // Runs `then` once the reads asked for so far have arrived and the rows
    // show them; at once when none is on its way.
    void whenLoaded(std::function<void()> then);
    // Redraws each gallery's row and the rows of its ancestor folders, each
    // row once.
    void redrawGalleries(const std::vector<ObjectID>& galleries);

    // What a folder's or gallery's row shows, read in one go (a paint reads
    // it once rather than once per role); none for other rows.
    struct NodeLook {
        QString name;
        bool deleted = false;
        std::optional<RowPie> pie;
    };
    std::optional<NodeLook> nodeLook(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The one column's title: never drawn (the header is hidden), but read
    // out by assistive technology, which would otherwise say "1".
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A reload names the row it wants selected ("autoUploadFolderAdded"
    // names the new folder); the view selects it when it has a row.
    void selectionRequested(const tolvane::SourceItem& item);

private:
    struct Node;
    // Every row again from the account's tree read last and the watched
    // folders, in one reset; reads nothing from the store.
    void rebuild();
    // Starts reading the account's tree (see the top comment).
    void readTree();
    void treeArrived(std::uint64_t generation, std::optional<AccountTree> tree);
    Node* nodeFor(const SourceItem& item) const;
    QModelIndex indexOf(const Node* node) const;
    // How a notification reaches its handler: always through a main-queue
    // turn of its own, or, for a handler that only notes what the next
    // frame redraws, at once when posted on the main thread.
    enum class Delivery { nextTurn, atOnceOnMain };
    void observe(const char* name, void (SourceListModel::*handler)(const Notification&),
                 Delivery delivery = Delivery::nextTurn);
    void folderAddedOrRemoved(const Notification& note);
    void folderErrorStateChanged(const Notification& note);
    void watchedFoldersProgressed(const Notification& note);
    void redrawWatchedFolders();
    // The folder's waiting sentence, or no value.
    QVariant waitingText(const AutoUploadFolderRef& folder) const;
    QVariant rowMark(const AutoUploadFolderRef& folder) const;
    QVariant rowDescription(const AutoUploadFolderRef& folder) const;
    void manualUploadBeganOrEnded(const Notification& note);
    void wholeListChanged(const Notification& note);
    void watchedFolderMoved(const Notification& note);

    SourceListServices services_;
    std::optional<ObjectID> rootFolder_;
    AccountTree accountTree_;
    std::uint64_t readGeneration_ = 0;  // an answer of an older one is dropped
    bool readInFlight_ = false;
    bool readAgain_ = false;
    std::vector<std::function<void()>> whenLoaded_;
    std::unique_ptr<Node> root_;
    std::unordered_map<ObjectID, Node*, ObjectIDHash> nodesByID_;
    std::unordered_map<const AutoUploadFolder*, Node*> watchedNodes_;
    std::vector<ScopedObserver> observers_;
    // Galleries whose rows the next frame redraws, in the order news came.
    std::vector<ObjectID> redrawsDue_;
    // The next frame redraws every watched folder's row.
    bool watchedRedrawDue_ = false;
    std::unique_ptr<FramePacer> redrawPacer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::shell

Q_DECLARE_METATYPE(tolvane::RowPie)
Q_DECLARE_METATYPE(tolvane::SourceItem)
