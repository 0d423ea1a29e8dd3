#include "shell/source_list/source_list_model.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <QString>

#include "autoupload/auto_upload_folder.h"
#include "autoupload/folder_manager.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "shell/shell_text.h"
#include "store/account/user_site_manager.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_notifications.h"

namespace tolvane::shell {

struct SourceListModel::Node {
    SourceItem item;
    SourceRowKind kind = SourceRowKind::header;
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;

    Node* add(SourceItem childItem, SourceRowKind childKind) {
        auto child = std::make_unique<Node>();
        child->item = std::move(childItem);
        child->kind = childKind;
        child->parent = this;
        child->row = static_cast<int>(children.size());
        children.push_back(std::move(child));
        return children.back().get();
    }
};

namespace {

const QString& headerTitle(TopLevelItem section) {
    // Upper-cased after localisation, so a translation in lower case still
    // reads as a section title.
    static const QString site = text("site").toUpper();
    static const QString autoUpload = text("auto-upload").toUpper();
    return section == TopLevelItem::manualUpload ? site : autoUpload;
}

}  // namespace

SourceListModel::SourceListModel(SourceListServices services, QObject* parent)
    : QAbstractItemModel(parent), services_(std::move(services)) {
    qRegisterMetaType<tolvane::RowPie>();
    qRegisterMetaType<tolvane::SourceItem>();
    observe(FolderManagerNotification::folderAdded, &SourceListModel::folderAddedOrRemoved);
    observe(FolderManagerNotification::folderRemoved, &SourceListModel::folderAddedOrRemoved);
    observe(AutoUploadFolderNotification::folderEncounteredError, &SourceListModel::folderErrorStateChanged);
    observe(AutoUploadFolderNotification::volumeMounted, &SourceListModel::folderErrorStateChanged);
    observe(AutoUploadFolderNotification::volumeUnmounted, &SourceListModel::folderErrorStateChanged);
    observe(AutoUploadFolderNotification::folderMoved, &SourceListModel::watchedFolderMoved);
    // Whatever can change a watched folder's work state redraws the watched
    // rows, as it refreshes the folder's bar and the tray: a file's end
    // alone is not enough. The last failed file's end asks for a scan at
    // once, so the row drawn then reads "scanning"; only the scan's end
    // leaves the files waiting, and a row not redrawn then would lack its
    // waiting badge until something else repainted it.
    for (const char* name : {UploadNotification::autoUploadStarted, UploadNotification::autoUploadCompleted,
                             UploadNotification::mediaProviderScanStarted, UploadNotification::mediaProviderScanFinished,
                             UploadNotification::mediaProviderCountUpdated, FolderManagerNotification::folderChanged,
                             FolderManagerNotification::includeRawChanged, AutoUploadFolderNotification::changeNoticed}) {
        observe(name, &SourceListModel::watchedFoldersProgressed, Delivery::atOnceOnMain);
    }
    for (const char* name : {UploadNotification::uploadsQueued, UploadNotification::uploadsCleared,
                             UploadNotification::uploadingPaused, UploadNotification::uploadingResumed}) {
        observe(name, &SourceListModel::manualUploadBeganOrEnded);
    }
    // A drain posts a row's start and end on the main thread, two for every
    // file: each only notes its gallery for the next frame, so it is noted
    // where it is posted rather than in a main-queue turn of its own (the
    // window paid an event of the loop and a copy of the news per file).
    for (const char* name : {UploadNotification::uploadStarted, UploadNotification::uploadCompleted}) {
        observe(name, &SourceListModel::manualUploadBeganOrEnded, Delivery::atOnceOnMain);
    }
    observe(kSiteContentChangedNotification, &SourceListModel::wholeListChanged);
    redrawPacer_ = std::make_unique<FramePacer>([this] {
        redrawGalleries(std::exchange(redrawsDue_, {}));
        if (std::exchange(watchedRedrawDue_, false)) redrawWatchedFolders();
    });
    // The sections and the watched folders at once; the account's rows
    // when they have been read.
    rebuild();
    reloadSiteContent();
}

SourceListModel::~SourceListModel() {
    observers_.clear();
    redrawPacer_.reset();
    alive_.reset();
}

void SourceListModel::observe(const char* name, void (SourceListModel::*handler)(const Notification&),
                              Delivery delivery) {
    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    observers_.emplace_back(center, center.addObserver(name, nullptr, nullptr, [this, alive, handler,
                                                                               delivery](const Notification& note) {
        // Posters may be on any thread: the model is touched on the main
        // queue only, and only while it lives. The observer goes before the
        // model does (the destructor), so one on the main thread finds it.
        if (delivery == Delivery::atOnceOnMain && isMainThread()) {
            (this->*handler)(note);
            return;
        }
        mainQueue().async([this, alive, handler, note] {
            if (!alive.expired()) (this->*handler)(note);
        });
    }));
}

// MARK: - Reloads

void SourceListModel::reloadSiteContent() {
    // Which folder is the account's root is a read of a few rows; the tree
    // under it is read off the main thread.
    std::optional<ObjectID> root;
    const auto signedIn = services_.signedIn ? services_.signedIn() : std::optional<bool>(true);
    if (!signedIn) {
        // Who is signed in is not known yet: no account's rows, and loading
        // until it is (a read on its way is for an account that may not be).
        if (rootFolder_) {
            rootFolder_.reset();
            accountTree_ = AccountTree{};
            rebuild();
        }
        ++readGeneration_;
        readInFlight_ = true;
        readAgain_ = false;
        return;
    }
    if (services_.userSiteManager && *signedIn) {
        try {
            const auto roots = services_.userSiteManager->rootFolders();
            if (!roots.empty()) root = roots.front()->objectID();
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::ui, "The source list could not read the root folders: {}", error.what());
        }
    }
    if (root != rootFolder_) {
        // Another account (or none): a read on its way is for the old one.
        rootFolder_ = root;
        ++readGeneration_;
        readInFlight_ = false;
        readAgain_ = false;
    }
    readTree();
}

void SourceListModel::reloadAll() { readTree(); }

void SourceListModel::reload(const SourceItem& item) {
    // The tree's shape below any row may have changed; a snapshot read
    // whole costs about what the row and its children would, and keeps
    // every index consistent.
    (void)item;
    readTree();
}

void SourceListModel::whenLoaded(std::function<void()> then) {
    if (!readInFlight_) {
        then();
        return;
    }
    whenLoaded_.push_back(std::move(then));
}

void SourceListModel::readTree() {
    if (!rootFolder_ || !services_.dataManager) {
        // Nothing to read: no account, so no rows of one, at once.
        ++readGeneration_;
        readInFlight_ = false;
        readAgain_ = false;
        treeArrived(readGeneration_, AccountTree{});
        return;
    }
    if (readInFlight_) {
        // What the store holds now is read once the read on its way is in.
        readAgain_ = true;
        return;
    }
    readInFlight_ = true;
    const auto generation = ++readGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto arrived = [this, alive, generation](std::optional<AccountTree> tree) {
        if (!alive.expired()) treeArrived(generation, std::move(tree));
    };
    if (services_.treeReader) {
        services_.treeReader(*rootFolder_, std::move(arrived));
    } else {
        loadAccountTree(services_.dataManager, *rootFolder_, std::move(arrived));
    }
}

void SourceListModel::treeArrived(std::uint64_t generation, std::optional<AccountTree> tree) {
    if (generation != readGeneration_) return;
    // Read again: still loading while these rows show.
    const bool again = std::exchange(readAgain_, false);
    readInFlight_ = again;
    // A tree that could not be read shows no account rows (logged).
    accountTree_ = tree ? std::move(*tree) : AccountTree{};
    rebuild();
    if (again) {
        readInFlight_ = false;
        readTree();
        return;
    }
    auto waiting = std::move(whenLoaded_);
    whenLoaded_.clear();
    for (auto& then : waiting) then();
}

void SourceListModel::rebuild() {
    beginResetModel();
    nodesByID_.clear();
    watchedNodes_.clear();
    root_ = std::make_unique<Node>();
    Node* manual = root_->add(TopLevelItem::manualUpload, SourceRowKind::header);
    Node* automatic = root_->add(TopLevelItem::autoUpload, SourceRowKind::header);
    std::vector<Node*> added;
    added.reserve(accountTree_.rows.size());
    nodesByID_.reserve(accountTree_.rows.size());
    for (const auto& row : accountTree_.rows) {
        // Every row follows its folder's (account_tree.h).
        Node* above = row.parent < 0 ? manual : added[static_cast<std::size_t>(row.parent)];
        Node* node = above->add(row.isFolder ? SourceItem(FolderItem{row.id}) : SourceItem(GalleryItem{row.id}),
                                row.isFolder ? SourceRowKind::folder : SourceRowKind::gallery);
        nodesByID_[row.id] = node;
        added.push_back(node);
    }
    if (services_.folderManager) {
        for (const auto& folder : services_.folderManager->folders()) {
            Node* node = automatic->add(WatchedFolderItem{folder}, SourceRowKind::watchedFolder);
            watchedNodes_[folder.get()] = node;
        }
    }
    endResetModel();
}

void SourceListModel::redrawGalleries(const std::vector<ObjectID>& galleries) {
    std::unordered_set<const Node*> redrawn;
    for (const auto& gallery : galleries) {
        auto found = nodesByID_.find(gallery);
        if (found == nodesByID_.end()) continue;
        // The gallery, then each folder above it; a folder's pie sums its
        // galleries. The section header is no folder and shows no pie.
        for (const Node* node = found->second; node && node->kind != SourceRowKind::header; node = node->parent) {
            if (!redrawn.insert(node).second) continue;
            const auto index = indexOf(node);
            emit dataChanged(index, index);
        }
    }
}

// MARK: - Notifications

void SourceListModel::folderAddedOrRemoved(const Notification& note) {
    // The watched folders are in memory: their rows change at once.
    rebuild();
    if (const auto* folder = note.value<AutoUploadFolderRef>(FolderManagerNotification::folderKey); folder && *folder) {
        emit selectionRequested(WatchedFolderItem{*folder});
        return;
    }
    if (services_.folderManager && !services_.folderManager->folders().empty()) {
        emit selectionRequested(WatchedFolderItem{services_.folderManager->folders().front()});
    }
}

void SourceListModel::folderErrorStateChanged(const Notification& note) {
    auto found = watchedNodes_.find(static_cast<const AutoUploadFolder*>(note.object));
    if (found == watchedNodes_.end()) return;
    const auto index = indexOf(found->second);
    emit dataChanged(index, index);
}

void SourceListModel::watchedFoldersProgressed(const Notification&) {
    // The notification names a file, not its folder: every watched row may
    // have files that began or stopped waiting. An automatic drain brings
    // a start and an end per file, many a frame, and each redraw asks the
    // folder's state: the rows are redrawn once a frame, as it is then.
    watchedRedrawDue_ = true;
    redrawPacer_->request();
}

void SourceListModel::redrawWatchedFolders() {
    for (const auto& [folder, node] : watchedNodes_) {
        const auto index = indexOf(node);
        emit dataChanged(index, index);
    }
}

QVariant SourceListModel::waitingText(const AutoUploadFolderRef& folder) const {
    if (!services_.watchedFolderState) return {};
    const auto text = watchedRowWaitText(services_.watchedFolderState(folder));
    return text ? QVariant(qtext(*text)) : QVariant();
}

QVariant SourceListModel::rowMark(const AutoUploadFolderRef& folder) const {
    if (!services_.watchedFolderState) return {};
    const auto state = services_.watchedFolderState(folder);
    if (!state) return {};
    if (state->kind == AutoUploadWorkState::Kind::retrying && state->retryingFiles > 0) {
        return static_cast<int>(RowMark::filesWait);
    }
    if (state->givenUp > 0) return static_cast<int>(RowMark::notSent);
    return {};
}

QVariant SourceListModel::rowDescription(const AutoUploadFolderRef& folder) const {
    if (!services_.watchedFolderState) return {};
    const auto text = watchedRowDescription(services_.watchedFolderState(folder));
    return text ? QVariant(qtext(*text)) : QVariant();
}

void SourceListModel::manualUploadBeganOrEnded(const Notification& note) {
    std::vector<ObjectID> galleries;
    try {
        if (const auto* upload = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload); upload && *upload) {
            if (auto album = (*upload)->album()) galleries.push_back(album->objectID());
        } else if (const auto* albums =
                       note.value<std::vector<std::shared_ptr<UploadAlbumEntity>>>(UploadNotificationKey::albums)) {
            for (const auto& album : *albums) {
                if (album) galleries.push_back(album->objectID());
            }
        }
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "The source list could not read an upload's gallery: {}", error.what());
    }
    // Pause, resume and a clear without galleries (sign-out) touch every
    // row; the tree's shape stays. Rebuilt in a turn of its own: a row's
    // news may be noted in the middle of its poster's work.
    if (galleries.empty()) {
        std::weak_ptr<bool> alive = alive_;
        mainQueue().async([this, alive] {
            if (!alive.expired()) rebuild();
        });
        return;
    }
    for (auto& gallery : galleries) {
        if (std::find(redrawsDue_.begin(), redrawsDue_.end(), gallery) == redrawsDue_.end()) {
            redrawsDue_.push_back(std::move(gallery));
        }
    }
    redrawPacer_->request();
}

void SourceListModel::wholeListChanged(const Notification&) { readTree(); }

void SourceListModel::watchedFolderMoved(const Notification&) { rebuild(); }

// MARK: - Items and indexes

std::optional<SourceItem> SourceListModel::itemForIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    return static_cast<const Node*>(index.internalPointer())->item;
}

SourceListModel::Node* SourceListModel::nodeFor(const SourceItem& item) const {
    if (const auto* section = std::get_if<TopLevelItem>(&item)) {
        return root_->children[*section == TopLevelItem::manualUpload ? 0 : 1].get();
    }
    if (const auto* folder = std::get_if<FolderItem>(&item)) {
        auto found = nodesByID_.find(folder->folder);
        return found == nodesByID_.end() ? nullptr : found->second;
    }
    if (const auto* gallery = std::get_if<GalleryItem>(&item)) {
        auto found = nodesByID_.find(gallery->gallery);
        return found == nodesByID_.end() ? nullptr : found->second;
    }
    const auto& watched = std::get<WatchedFolderItem>(item);
    auto found = watchedNodes_.find(watched.folder.get());
    return found == watchedNodes_.end() ? nullptr : found->second;
}

QModelIndex SourceListModel::indexForItem(const SourceItem& item) const {
    const Node* node = nodeFor(item);
    return node ? indexOf(node) : QModelIndex();
}

QModelIndex SourceListModel::indexOf(const Node* node) const {
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

std::optional<TopLevelItem> SourceListModel::sectionOf(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    const Node* node = static_cast<const Node*>(index.internalPointer());
    while (node->parent && node->parent != root_.get()) node = node->parent;
    return std::get<TopLevelItem>(node->item);
}

int SourceListModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const Node* node = parent.isValid() ? static_cast<const Node*>(parent.internalPointer()) : root_.get();
    return static_cast<int>(node->children.size());
}

int SourceListModel::columnCount(const QModelIndex&) const { return 1; }

QModelIndex SourceListModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = parent.isValid() ? static_cast<const Node*>(parent.internalPointer()) : root_.get();
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex SourceListModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const Node* node = static_cast<const Node*>(index.internalPointer());
    if (!node->parent || node->parent == root_.get()) return {};
    return indexOf(node->parent);
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Node* node = static_cast<const Node*>(index.internalPointer());
    // Section rows are titles: they cannot be selected, and the keyboard
    // passes over them.
    if (node->kind == SourceRowKind::header) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->children.empty()) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

// MARK: - What a row shows

std::optional<SourceListModel::NodeLook> SourceListModel::nodeLook(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || !services_.dataManager) return std::nullopt;
    const Node* node = static_cast<const Node*>(index.internalPointer());
    if (node->kind != SourceRowKind::folder && node->kind != SourceRowKind::gallery) return std::nullopt;
    try {
        auto context = services_.dataManager->mainContext();
        NodeLook look;
        std::optional<std::string> name;
        std::optional<UploadWorkState> state;
        if (node->kind == SourceRowKind::folder) {
            auto folder = context->existing<Folder>(std::get<FolderItem>(node->item).folder);
            if (!folder) return std::nullopt;
            name = folder->name();
            look.deleted = folder->deletedExternally();
            if (!look.deleted && services_.uploadManager) state = services_.uploadManager->workStateForFolder(*folder);
        } else {
            auto gallery = context->existing<UploadAlbumEntity>(std::get<GalleryItem>(node->item).gallery);
            if (!gallery) return std::nullopt;
            name = gallery->name();
            look.deleted = gallery->deletedExternally();
            if (!look.deleted && services_.uploadManager) state = services_.uploadManager->workStateForAlbum(*gallery);
        }
        look.name = qtext(name.value_or(std::string()));
        look.pie = rowPieFor(state);
        return look;
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "The source list could not read a row: {}", error.what());
        return std::nullopt;
    }
}

QVariant SourceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section != 0 || orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text("source_list_name");
    return {};
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = static_cast<const Node*>(index.internalPointer());
    if (role == KindRole) return static_cast<int>(node->kind);
    if (role == SectionRole) return static_cast<int>(*sectionOf(index));
    try {
        switch (node->kind) {
            case SourceRowKind::header: {
                const auto section = std::get<TopLevelItem>(node->item);
                if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return headerTitle(section);
                return {};
            }
            case SourceRowKind::watchedFolder: {
                const auto& folder = std::get<WatchedFolderItem>(node->item).folder;
                if (!folder) return {};
                switch (role) {
                    case Qt::DisplayRole: return qtext(folder->displayName());
                    case SubtitleRole: return QString::fromStdString(folder->url().string());
                    case Qt::AccessibleTextRole: return qtext(folder->displayName());
                    case ErrorRole: {
                        const auto error = folder->error();
                        if (!error) return {};
                        return qtext(error->errorDescription());
                    }
                    case WaitingRole: return waitingText(folder);
                    case MarkRole: return rowMark(folder);
                    case Qt::AccessibleDescriptionRole: {
                        // The error first: a folder that cannot be read sends nothing.
                        if (const auto error = folder->error()) return qtext(error->errorDescription());
                        return rowDescription(folder);
                    }
                    default: return {};
                }
            }
            case SourceRowKind::folder:
            case SourceRowKind::gallery: break;
        }
        if (!services_.dataManager) return {};
        auto context = services_.dataManager->mainContext();
        std::optional<std::string> name;
        bool deleted = false;
        std::optional<UploadWorkState> state;
        const bool wantsPie = role == PieRole;
        if (node->kind == SourceRowKind::folder) {
            auto folder = context->existing<Folder>(std::get<FolderItem>(node->item).folder);
            if (!folder) return {};
            name = folder->name();
            deleted = folder->deletedExternally();
            if (wantsPie && !deleted && services_.uploadManager) state = services_.uploadManager->workStateForFolder(*folder);
        } else {
            auto gallery = context->existing<UploadAlbumEntity>(std::get<GalleryItem>(node->item).gallery);
            if (!gallery) return {};
            name = gallery->name();
            deleted = gallery->deletedExternally();
            if (wantsPie && !deleted && services_.uploadManager) state = services_.uploadManager->workStateForAlbum(*gallery);
        }
        switch (role) {
            case Qt::DisplayRole: return qtext(name.value_or(std::string()));
            case Qt::AccessibleTextRole: return qtext(name.value_or(std::string()));
            case Qt::AccessibleDescriptionRole: {
                QString kind = text(node->kind == SourceRowKind::folder ? "source_list_folder" : "source_list_gallery");
                if (deleted) kind += QStringLiteral(", ") + text("source_list_deleted");
                return kind;
            }
            case DeletedRole: return deleted;
            case PieRole: {
                const auto pie = rowPieFor(state);
                return pie ? QVariant::fromValue(*pie) : QVariant();
            }
            default: return {};
        }
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "The source list could not read a row: {}", error.what());
        return {};
    }
}

}  // namespace tolvane::shell
