#include "store/account/site_fetcher.h"

#include <set>
#include <unordered_set>

#include "core/logging/log_system.h"
#include "store/account/bounded_reply_wait.h"
#include "store/account/executor_call.h"
#include "store/account/user_data_refresh_error.h"
#include "store/entities/user_entity.h"
#include "store/records/read_requests.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {

using nlohmann::json;

TNLogger& logger() { return TNLogger::shared(); }

UserDataRefreshError siteError() { return UserDataRefreshError(UserManagerError::unknown); }

// Store work on the scratch context; a store failure becomes the refresh's
// error.
template <typename Work>
auto inContext(TNManagedObjectContext& context, Work&& work) {
    try {
        return context.performAndWait(std::forward<Work>(work));
    } catch (const StoreError& error) {
        throw UserDataRefreshError::store(error.what());
    }
}

std::string nameOrUnknown(const std::optional<std::string>& name) { return name.value_or("unknown"); }

}  // namespace

// Runs `work`, which may queue store work, and waits for all of it: the
// queued blocks use this fetcher, so they finish before the call ends. The
// first failure, of `work` or of a block, is the one thrown.
template <typename Work>
void SiteFetcher::storingBehind(Work&& work) {
    {
        std::lock_guard lock(storeFailureMutex_);
        storeFailure_ = nullptr;  // each run reports its own failure
    }
    try {
        work();
    } catch (...) {
        try {
            finishQueuedStores();
        } catch (...) {
        }
        throw;
    }
    finishQueuedStores();
}

SiteFetcher::SiteFetcher(ObjectID userObjectID, std::shared_ptr<TNManagedObjectContext> scratchContext,
                         std::shared_ptr<TQAPIManager> queue, std::chrono::nanoseconds replyWaitLimit)
    : userObjectID_(userObjectID),
      scratchContext_(std::move(scratchContext)),
      queue_(std::move(queue)),
      replyWaitLimit_(replyWaitLimit),
      executor_(std::make_unique<SerialExecutor>("com.tolvane.SiteFetcher")) {}

SiteFetcher::~SiteFetcher() {
    // The maps hold objects of the scratch context: they are let go on its
    // executor, where everything of the context happens.
    scratchContext_->performAndWait([&] {
        galleriesByURI_.clear();
        foldersByURI_.clear();
    });
}

std::size_t SiteFetcher::unseenFolderCount() const {
    return callOn(*executor_, [&] { return foldersByURI_.size(); });
}

std::size_t SiteFetcher::unseenGalleryCount() const {
    return callOn(*executor_, [&] { return galleriesByURI_.size(); });
}

void SiteFetcher::loadExisting() {
    callOn(*executor_, [&] { inContext(*scratchContext_, [&] { mapExisting(); }); });
}

// Inside the scratch context's executor.
void SiteFetcher::mapExisting() {
    const auto folders = scratchContext_->fetch<Folder>(FetchRequest(Folder::entityDescription()));
    foldersByURI_.clear();
    for (const auto& folder : folders) foldersByURI_.emplace(folder->uri(), folder);  // the first one wins
    const auto galleries =
        scratchContext_->fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()));
    galleriesByURI_.clear();
    for (const auto& gallery : galleries) galleriesByURI_.emplace(gallery->uri(), gallery);
    sparedSubtrees_.clear();
    sparedChildrenOf_.clear();
    logger().debug(LogSystem::node, "Existing data store contains {} folders and {} galleries.", folders.size(),
                   galleries.size());
}

TQAPIResponsePtr SiteFetcher::sendAndWait(const TQAPIRequestPtr& request) {
    auto response = sendAndWaitBounded(queue_, request, replyWaitLimit_, "SiteFetcher");
    if (!response) {
        logger().error(LogSystem::node, "No reply from the service; the site could not be read.");
        throw siteError();
    }
    return response;
}

SiteFetcher::RootTarget SiteFetcher::readRootTarget() {
    std::optional<RootTarget> target;
    inContext(*scratchContext_, [&] {
        std::shared_ptr<UserEntity> user;
        try {
            user = scratchContext_->existing<UserEntity>(userObjectID_);
        } catch (const StoreError&) {
            user = nullptr;  // a failed lookup counts as no user
        }
        if (user) target = RootTarget{user->rootNodeUri().value_or(""), user->username()};
    });
    if (!target) throw siteError();
    return std::move(*target);
}

std::shared_ptr<const TNFolder> SiteFetcher::requestRootNode(const std::string& rootUri) {
    auto request = makeNodeRequest(rootUri);
    if (!request) {
        logger().error(LogSystem::node, "Couldn't fetch root node.");
        throw siteError();
    }
    const auto response = sendAndWait(request);
    const auto& body = response->json();
    const json* node = body ? valueAtKeyPath(*body, "Response.Node") : nullptr;
    std::shared_ptr<const TNFolder> root;
    // Only a readable 200 reply holding a folder counts as the root.
    if (!response->error() && response->responseCode() == 200 && node && node->is_object()) {
        root = TNFolder::make(*node);
    }
    if (!root) {
        logger().error(LogSystem::node, "Couldn't fetch root node.");
        throw siteError();
    }
    return root;
}

// Inside the scratch context's executor.
std::shared_ptr<Folder> SiteFetcher::storeRootNode(const TNFolder& root, const std::string& username) {
    auto folder = URIEntity::fetchOrCreate<Folder>(root.uri(), true, *scratchContext_);
    folder->update(root);
    folder->setDeletedExternally(false);
    logger().debug(LogSystem::node, "Fetched root node for user {}.", username);
    return folder;
}

ObjectID SiteFetcher::fetchRootNode() {
    return callOn(*executor_, [&] {
        const RootTarget target = readRootTarget();
        const auto root = requestRootNode(target.rootUri);
        return inContext(*scratchContext_, [&] { return storeRootNode(*root, target.username)->objectID(); });
    });
}

void SiteFetcher::fetchAll() {
    callOn(*executor_, [&] {
        const auto started = std::chrono::steady_clock::now();
        const ObjectID rootID = fetchRootNode();
        const auto rootUri = inContext(*scratchContext_, [&]() -> std::optional<std::string> {
            const auto root = scratchContext_->existing<Folder>(rootID);
            if (!root) return std::nullopt;
            return root->uri();
        });
        if (!rootUri) {
            logger().error(LogSystem::node, "Couldn't fetch root node.");
            throw siteError();
        }
        foldersByURI_.erase(*rootUri);
        logger().debug(LogSystem::node, "Beginning recursive node fetch.");
        storingBehind([&] { walk(*rootUri); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        logger().debug(LogSystem::node, "Node fetching completed without error ({:.2f} seconds).", seconds);
    });
}

void SiteFetcher::loadExistingAndFetchAll() {
    callOn(*executor_, [&] {
        const auto started = std::chrono::steady_clock::now();
        const RootTarget target = readRootTarget();
        storingBehind([&] {
            // The map is made while the root is on its way; everything
            // stored later queues behind it.
            queueStoreWork([this] { mapExisting(); });
            const auto root = requestRootNode(target.rootUri);
            queueStoreWork([this, root, username = target.username] {
                storeRootNode(*root, username);
                foldersByURI_.erase(root->uri());  // the root is never stale
            });
            logger().debug(LogSystem::node, "Beginning recursive node fetch.");
            walk(root->uri());
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        logger().debug(LogSystem::node, "Node fetching completed without error ({:.2f} seconds).", seconds);
    });
}

std::vector<std::shared_ptr<const APIResponseNodeObject>> SiteFetcher::fetchAllChildPages(const std::string& folderUri) {
    return callOn(*executor_, [&] {
        std::vector<std::shared_ptr<const APIResponseNodeObject>> all;
        long long start = 1;
        while (true) {
            const ChildPage page = fetchChildPage(folderUri, start, kPageSize);
            logger().debug(LogSystem::node, "Fetched {} child nodes for {}, current index is {} and total count is {}.",
                           page.records.size(), folderUri, start, page.total);
            all.insert(all.end(), page.records.begin(), page.records.end());
            const long long next = start + kPageSize;
            if (next > page.total) return all;
            start = next;
        }
    });
}

SiteFetcher::ChildPage SiteFetcher::fetchChildPage(const std::string& folderUri, long long start, long long count) {
    return callOn(*executor_, [&] {
        auto request = makeChildrenPageRequest(folderUri, start, count);
        if (!request) {
            logger().error(LogSystem::node, "Couldn't read the children of {}: no request could be made.", folderUri);
            throw siteError();
        }
        ChildPage page = parseChildPage(folderUri, *sendAndWait(request));
        // A page inside the total that lists nothing cannot be right; going
        // on would let a wrong total drive request after request. Every
        // listed node counts, pages and nodes that make no record included.
        if (page.listed == 0 && start <= page.total) {
            logger().error(LogSystem::node, "Couldn't read the children of {}: the page at {} is empty.", folderUri,
                           start);
            throw siteError();
        }
        return page;
    });
}

namespace {

// The error of a page that cannot be read, logged.
UserDataRefreshError unreadablePage(const std::string& folderUri, const char* why) {
    logger().error(LogSystem::node, "Couldn't read the children of {}: {}.", folderUri, why);
    return siteError();
}

std::optional<std::string> childType(const json& child) {
    const auto found = child.find("Type");
    return found != child.end() ? jsonText(*found) : std::nullopt;
}

// The uri a listed node gives, when it gives one as text.
std::optional<std::string> listedUri(const json& child) {
    const auto found = child.find("Uri");
    return found != child.end() ? jsonText(*found) : std::nullopt;
}

// A listed child as a record; nothing for a node of another type (logged at
// debug level) and for a folder or gallery that makes no record (logged as
// an error; the caller keeps what is stored of it).
std::shared_ptr<const APIResponseNodeObject> childRecord(const std::string& folderUri, const json& child) {
    if (!child.is_object()) throw unreadablePage(folderUri, "a listed node is no object");
    std::optional<std::string> type;
    auto record = makeSiteNode(child, &type);
    if (record) return record;
    if (type == "Folder" || type == "Album") {
        logger().error(LogSystem::node, "Couldn't read the {} {} listed in {}; what is stored of it is kept.",
                       type == "Folder" ? "folder" : "gallery", listedUri(child).value_or("without a uri"), folderUri);
    } else {
        logger().debug(LogSystem::node, "Unhandled node type `{}`.", type.value_or("nil"));
    }
    return nullptr;
}

}  // namespace

SiteFetcher::PageEnvelope SiteFetcher::checkedEnvelope(const std::string& folderUri, const TQAPIResponse& response) {
    if (response.error()) throw unreadablePage(folderUri, "the request failed");
    const auto& body = response.json();
    if (!body || !body->is_object()) throw unreadablePage(folderUri, "the reply is no JSON object");
    if (response.responseCode() != 200) throw unreadablePage(folderUri, "the reply's code is not 200");
    const json* total = valueAtKeyPath(*body, "Response.Pages.Total");
    const auto totalCount = total ? jsonInt64(*total) : std::nullopt;
    if (!totalCount || *totalCount < 0) throw unreadablePage(folderUri, "the reply has no page total");
    const json* nodes = valueAtKeyPath(*body, "Response.Node");
    if (!nodes && *totalCount == 0) return {*totalCount, nullptr};  // an empty folder may leave the list out
    if (!nodes || !nodes->is_array()) throw unreadablePage(folderUri, "the reply has no list of nodes");
    return {*totalCount, nodes};
}

SiteFetcher::ChildPage SiteFetcher::parseChildPage(const std::string& folderUri, const TQAPIResponse& response) {
    const PageEnvelope envelope = checkedEnvelope(folderUri, response);
    ChildPage page;
    page.total = envelope.total;
    if (!envelope.nodes) return page;
    page.listed = envelope.nodes->size();
    for (const auto& child : *envelope.nodes) {
        if (auto record = childRecord(folderUri, child)) page.records.push_back(std::move(record));
    }
    return page;
}

SiteFetcher::PageRead SiteFetcher::readPageForStore(const std::string& folderUri, long long start) {
    PageRead page;
    page.folderUri = folderUri;
    page.request = makeChildrenPageRequest(folderUri, start, kPageSize);
    if (!page.request) {
        logger().error(LogSystem::node, "Couldn't read the children of {}: no request could be made.", folderUri);
        throw siteError();
    }
    page.response = sendAndWait(page.request);
    const PageEnvelope envelope = checkedEnvelope(folderUri, *page.response);
    page.total = envelope.total;
    page.nodes = envelope.nodes;
    std::size_t listed = 0;
    if (page.nodes) {
        listed = page.nodes->size();
        // Only the folders are read here, since the walk goes into them
        // next; the galleries are read where they are stored. A folder that
        // makes no record keeps its slot (empty), so the store matches the
        // records to the list.
        for (const auto& child : *page.nodes) {
            if (!child.is_object()) throw unreadablePage(folderUri, "a listed node is no object");
            const auto type = childType(child);
            if (type == "Folder") {
                page.folders.push_back(childRecord(folderUri, child));
            } else if (type == "Album") {
                ++page.galleryNodes;
            }
        }
    }
    // A page inside the total that lists nothing cannot be right; going on
    // would let a wrong total drive request after request. Every listed node
    // counts: a folder may hold only pages.
    if (listed == 0 && start <= page.total) {
        logger().error(LogSystem::node, "Couldn't read the children of {}: the page at {} is empty.", folderUri, start);
        throw siteError();
    }
    return page;
}

void SiteFetcher::fetchChildren(const std::string& folderUri) {
    callOn(*executor_, [&] { storingBehind([&] { walk(folderUri); }); });
}


// Depth first with an explicit stack (the tree's depth comes from the
// service, so no recursion): a folder's subtree is read before its next
// sibling, and a folder reached twice is walked once. Each page's children
// are stored in one block queued on the scratch context's executor, so the
// store works on one page while the next one is on its way; blocks run in
// the order of the pages, a folder's own page before its children's. Runs
// inside storingBehind, which waits for the blocks.
void SiteFetcher::walk(const std::string& rootUri) {
    struct Frame {
        std::vector<std::string> folders;  // sub-folders still to walk
        std::size_t next = 0;
    };
    std::set<std::string> walked{rootUri};
    std::vector<Frame> stack;
    const auto open = [&](const std::string& uri) {
        Frame frame;
        std::size_t found = 0;
        for (long long start = 1;; start += kPageSize) {
            throwIfStoreFailed();  // no further requests once the store has failed
            PageRead page = readPageForStore(uri, start);
            const std::size_t children = page.folders.size() + page.galleryNodes;
            logger().debug(LogSystem::node, "Fetched {} child nodes for {}, current index is {} and total count is {}.",
                           children, uri, start, page.total);
            for (const auto& folder : page.folders) {
                if (folder) frame.folders.push_back(folder->uri());
            }
            found += children;
            const bool last = start + kPageSize > page.total;
            queueStorePage(std::move(page));
            if (last) break;
        }
        logger().debug(LogSystem::node, "Found {} children for node {}.", found, uri);
        stack.push_back(std::move(frame));
    };
    open(rootUri);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.folders.size()) {
            stack.pop_back();
            continue;
        }
        const std::string folder = frame.folders[frame.next++];
        if (walked.insert(folder).second) open(folder);  // may grow the stack: `frame` is not used after this
    }
}

void SiteFetcher::queueStoreWork(std::function<void()> work) {
    scratchContext_->perform([this, work = std::move(work)] {
        if (hasStoreFailure()) return;  // nothing more is stored after a failure
        try {
            work();
        } catch (const StoreError& error) {
            keepStoreFailure(std::make_exception_ptr(UserDataRefreshError::store(error.what())));
        } catch (...) {
            keepStoreFailure(std::current_exception());
        }
    });
}

void SiteFetcher::queueStorePage(PageRead page) {
    // The page's reply (and the request holding it) goes with the block and
    // is let go there, on the thread that reads it.
    auto held = std::make_shared<PageRead>(std::move(page));
    queueStoreWork([this, held] {
        const PageRead page = std::move(*held);
        storePage(page);
    });
}

// Inside the scratch context's executor.
void SiteFetcher::storePage(const PageRead& page) {
    if (!page.nodes) return;
    // Every record of the page is made before anything is stored, in the
    // order of the list. A folder or gallery that makes no record (logged
    // when it was read) counts as seen: what is stored of it, and under it,
    // is kept as it is (see spareUnread).
    std::vector<std::shared_ptr<const APIResponseNodeObject>> records;
    records.reserve(page.folders.size() + page.galleryNodes);
    std::size_t nextFolder = 0;
    for (const auto& child : *page.nodes) {
        const auto type = childType(child);
        std::shared_ptr<const APIResponseNodeObject> record;
        if (type == "Folder") {
            if (nextFolder < page.folders.size()) record = page.folders[nextFolder++];
        } else {
            record = childRecord(page.folderUri, child);
        }
        if (record) {
            records.push_back(std::move(record));
        } else if (type == "Folder" || type == "Album") {
            const auto uri = listedUri(child);
            if (!uri) {
                sparedChildrenOf_.insert(page.folderUri);  // which stored child it is cannot be told
            } else if (type == "Folder") {
                sparedSubtrees_.insert(*uri);
            } else {
                galleriesByURI_.erase(*uri);
            }
        }
    }
    const auto parent = URIEntity::fetchOrCreate<Folder>(page.folderUri, true, *scratchContext_);
    // The galleries not mapped from the store are looked up with one read
    // for the whole page, not one per gallery.
    std::vector<std::string> unmapped;
    for (const auto& record : records) {
        if (std::dynamic_pointer_cast<const TNFolder>(record)) continue;
        const auto mapped = galleriesByURI_.find(record->uri());
        if (mapped == galleriesByURI_.end() || mapped->second->isDeleted()) unmapped.push_back(record->uri());
    }
    auto galleries = URIEntity::fetchByURIs<UploadAlbumEntity>(unmapped, *scratchContext_);
    for (const auto& record : records) {
        if (std::dynamic_pointer_cast<const TNFolder>(record)) {
            storeFolder(*record, parent);
        } else {
            storeGallery(*record, parent, galleries);
        }
    }
}

bool SiteFetcher::hasStoreFailure() const {
    std::lock_guard lock(storeFailureMutex_);
    return storeFailure_ != nullptr;
}

void SiteFetcher::keepStoreFailure(std::exception_ptr failure) {
    std::lock_guard lock(storeFailureMutex_);
    if (!storeFailure_) storeFailure_ = std::move(failure);
}

void SiteFetcher::throwIfStoreFailed() {
    std::exception_ptr failure;
    {
        std::lock_guard lock(storeFailureMutex_);
        failure = storeFailure_;
    }
    if (failure) std::rethrow_exception(failure);
}

void SiteFetcher::finishQueuedStores() {
    scratchContext_->performAndWait([] {});  // the executor runs blocks in order: every queued one is done
    throwIfStoreFailed();
}

void SiteFetcher::storeFolder(const APIResponseNodeObject& record, const std::shared_ptr<Folder>& parent) {
    // A stored folder not yet seen in this run is in the map already: no
    // need to ask the store for it again.
    std::shared_ptr<Folder> folder;
    if (const auto unseen = foldersByURI_.find(record.uri()); unseen != foldersByURI_.end()) {
        if (!unseen->second->isDeleted()) folder = unseen->second;
        foldersByURI_.erase(unseen);
    }
    if (!folder) folder = URIEntity::fetchOrCreate<Folder>(record.uri(), true, *scratchContext_);
    folder->update(record);
    folder->setParent(parent);
    folder->setDeletedExternally(false);  // seen on the site again
    logger().debug(LogSystem::node, "Processed folder `{}` ({}).", nameOrUnknown(folder->name()), record.uri());
}

void SiteFetcher::storeGallery(const APIResponseNodeObject& record, const std::shared_ptr<Folder>& parent,
                               GalleriesByURI& folderGalleries) {
    const auto& highlight = record.highlightMedia();
    const std::optional<std::string> highlightUrl =
        highlight && highlight->thumbObject ? highlight->thumbObject->url : std::nullopt;
    // Seen on the site, whatever happens below: never stale in this run. A
    // stored gallery not yet seen is in the map already; else the folder's
    // look-up found it, or it is new. Whatever is used is kept for the
    // folder, so a uri listed twice finds its row again.
    std::shared_ptr<UploadAlbumEntity> gallery;
    if (const auto unseen = galleriesByURI_.find(record.uri()); unseen != galleriesByURI_.end()) {
        if (!unseen->second->isDeleted()) gallery = unseen->second;
        galleriesByURI_.erase(unseen);
    }
    if (!gallery) {
        if (const auto found = folderGalleries.find(record.uri());
            found != folderGalleries.end() && !found->second->isDeleted()) {
            gallery = found->second;
        }
    }
    if (gallery) {
        if (!gallery->update(record, highlightUrl)) return;  // refused and logged; the row stays as it was
    } else {
        // Refuses a node it cannot store (logged) before inserting anything.
        gallery = UploadAlbumEntity::insertNew(record, highlightUrl, *scratchContext_);
        if (!gallery) return;
    }
    folderGalleries.insert_or_assign(record.uri(), gallery);
    gallery->setParent(parent);
    gallery->setDeletedExternally(false);  // seen on the site again
    logger().debug(LogSystem::node, "Processed gallery `{}` ({}).", nameOrUnknown(gallery->name()), record.uri());
}

// Inside the scratch context's executor. Takes a stored folder, and what is
// stored under it, out of the stale maps.
void SiteFetcher::spareStoredSubtree(const std::shared_ptr<Folder>& top) {
    std::vector<std::shared_ptr<Folder>> toVisit{top};
    std::unordered_set<ObjectID, ObjectIDHash> visited;  // a damaged store may hold a cycle
    while (!toVisit.empty()) {
        const auto folder = toVisit.back();
        toVisit.pop_back();
        if (folder->isDeleted() || !visited.insert(folder->objectID()).second) continue;
        foldersByURI_.erase(folder->uri());
        for (const auto& gallery : folder->galleries()) galleriesByURI_.erase(gallery->uri());
        for (const auto& child : folder->folders()) toVisit.push_back(child);
    }
}

// Inside the scratch context's executor. What the walk could not read is
// never stale: a listed folder that made no record keeps its stored subtree,
// and a folder whose list held a node without a uri keeps every stored child
// not seen in this run, with their subtrees.
void SiteFetcher::spareUnread() {
    for (const auto& uri : sparedSubtrees_) {
        if (const auto folder = URIEntity::fetchOrCreate<Folder>(uri, false, *scratchContext_)) spareStoredSubtree(folder);
    }
    for (const auto& uri : sparedChildrenOf_) {
        const auto parent = URIEntity::fetchOrCreate<Folder>(uri, false, *scratchContext_);
        if (!parent) continue;
        for (const auto& gallery : parent->galleries()) galleriesByURI_.erase(gallery->uri());
        for (const auto& child : parent->folders()) {
            if (foldersByURI_.contains(child->uri())) spareStoredSubtree(child);
        }
    }
}

// Inside the scratch context's executor, after the galleries' stale pass:
// every folder that holds a gallery at any depth, and every folder above
// one spared as unread, since deleting it would take those along.
std::unordered_set<ObjectID, ObjectIDHash> SiteFetcher::foldersToKeep() {
    std::unordered_set<ObjectID, ObjectIDHash> keep;
    const auto keepUpFrom = [&](std::shared_ptr<Folder> folder) {
        // Upwards until a folder already kept (a cycle ends there too).
        while (folder && !folder->isDeleted() && keep.insert(folder->objectID()).second) folder = folder->parent();
    };
    const auto galleries =
        scratchContext_->fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()));
    for (const auto& gallery : galleries) {
        // The parent's id first: most galleries share their parent with one
        // already counted, and need not be read.
        const auto* parentKey = std::get_if<std::int64_t>(&gallery->value(UploadAlbumEntity::Attribute::parent));
        if (parentKey == nullptr || keep.contains(ObjectID{&Folder::entityDescription(), *parentKey})) continue;
        keepUpFrom(gallery->parent());
    }
    for (const auto& uri : sparedSubtrees_) keepUpFrom(URIEntity::fetchOrCreate<Folder>(uri, false, *scratchContext_));
    return keep;
}

void SiteFetcher::removeStaleEntities() {
    callOn(*executor_, [&] {
        inContext(*scratchContext_, [&] {
            spareUnread();
            for (const auto& [uri, gallery] : galleriesByURI_) {
                if (gallery->isDeleted()) continue;
                if (gallery->uploads().empty()) {
                    gallery->setParent(nullptr);
                    logger().debug(LogSystem::node, "Removing stale gallery ({}).", nameOrUnknown(gallery->name()));
                    scratchContext_->deleteObject(gallery);
                } else {
                    logger().debug(LogSystem::node, "Can't remove gallery ({}) because it still has uploads.",
                                   nameOrUnknown(gallery->name()));
                    gallery->setDeletedExternally(true);
                }
            }
            if (foldersByURI_.empty()) return;
            // A stale folder goes with its sub-folders (cascade), and the
            // galleries in any of them would lose their parent: a folder that
            // holds a gallery at any depth stays, marked.
            const auto keep = foldersToKeep();
            for (const auto& [uri, folder] : foldersByURI_) {
                if (folder->isDeleted()) continue;  // went with a stale parent
                if (!keep.contains(folder->objectID())) {
                    logger().debug(LogSystem::node, "Removing stale folder ({}).", nameOrUnknown(folder->name()));
                    scratchContext_->deleteObject(folder);
                } else {
                    logger().debug(LogSystem::node, "Can't remove folder ({}) because it still has galleries.",
                                   nameOrUnknown(folder->name()));
                    folder->setDeletedExternally(true);
                }
            }
        });
    });
}

}  // namespace tolvane
