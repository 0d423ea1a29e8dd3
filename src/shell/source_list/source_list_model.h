#pragma once
// The source list's rows as a Qt item model: the account's folders and
// galleries under the first section, the watched folders under the second.
// The tree's shape (which item sits where) is read from the store and the
// watched-folder list on every reload and kept as a snapshot, so an index
// stays cheap to find; everything a row shows (name, deletion, progress,
// error) is read afresh from the services whenever the view asks.
//
// Reloads follow the notifications: a watched folder added, removed or
// moved, the account's content changed, and uploads paused, resumed or
// cleared rebuild the tree; a folder's error or volume change redraws its
// row; an automatic upload started or ended redraws the watched folders'
// rows (whether files wait to be sent again); an upload queued, started or
// completed for a gallery redraws that gallery and its ancestor folders only. Observers may be called on any
// thread; they hop to the main queue before touching the model.

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>

#include "autoupload/auto_upload_folder.h"
#include "presentation/source_item.h"
#include "presentation/source_row_progress.h"
#include "platform/notification_center.h"
#include "store/stack/object_id.h"

namespace tolvane {
class DataManager;
class FolderManager;
class UploadManager;
class UserSiteManager;
class TNManagedObjectContext;
}  // namespace tolvane

namespace tolvane::shell {

struct SourceListServices {
    std::shared_ptr<DataManager> dataManager;
    std::shared_ptr<UserSiteManager> userSiteManager;
    std::shared_ptr<FolderManager> folderManager;
    std::shared_ptr<UploadManager> uploadManager;
    // A watched folder's automatic-upload state (empty: rows show none).
    std::function<std::optional<AutoUploadWorkState>(const AutoUploadFolderRef&)> watchedFolderState;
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
        WaitingRole,                  // a watched folder's files waiting to be sent again, and why; or no value
    };

    explicit SourceListModel(SourceListServices services, QObject* parent = nullptr);
    ~SourceListModel() override;

    // Nothing for an invalid index.
    std::optional<SourceItem> itemForIndex(const QModelIndex& index) const;
    // Invalid when the item has no row (the root folder has none).
    QModelIndex indexForItem(const SourceItem& item) const;
    // The section an index lies in.
    std::optional<TopLevelItem> sectionOf(const QModelIndex& index) const;

    // Takes the account's root folder from the site manager again and
    // rebuilds every row.
    void reloadSiteContent();
    // Rebuilds every row from the root folder taken last time.
    void reloadAll();
    // The item's row and what lies under it; the root folder, which has no
    // row, rebuilds everything.
    void reload(const SourceItem& item);
    // Redraws each gallery's row and the rows of its ancestor folders.
    void redrawGalleries(const std::vector<ObjectID>& galleries);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A reload names the row it wants selected ("autoUploadFolderAdded"
    // names the new folder); the view selects it when it has a row.
    void selectionRequested(const tolvane::SourceItem& item);

private:
    struct Node;
    void rebuild();
    // Everything under the root folder, as rows under `parent`.
    void addAccountTree(Node& parent, TNManagedObjectContext& context, const ObjectID& rootFolder);
    Node* nodeFor(const SourceItem& item) const;
    QModelIndex indexOf(const Node* node) const;
    void observe(const char* name, void (SourceListModel::*handler)(const Notification&));
    void folderAddedOrRemoved(const Notification& note);
    void folderErrorStateChanged(const Notification& note);
    void watchedFoldersProgressed(const Notification& note);
    // The folder's waiting sentence, or no value.
    QVariant waitingText(const AutoUploadFolderRef& folder) const;
    void manualUploadBeganOrEnded(const Notification& note);
    void wholeListChanged(const Notification& note);

    SourceListServices services_;
    std::optional<ObjectID> rootFolder_;
    std::unique_ptr<Node> root_;
    std::unordered_map<ObjectID, Node*, ObjectIDHash> nodesByID_;
    std::unordered_map<const AutoUploadFolder*, Node*> watchedNodes_;
    std::vector<ScopedObserver> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::shell

Q_DECLARE_METATYPE(tolvane::RowPie)
Q_DECLARE_METATYPE(tolvane::SourceItem)
