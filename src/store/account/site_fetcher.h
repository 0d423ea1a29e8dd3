#pragma once
// Mirrors the account's tree of folders and galleries into the scratch
// context of one refresh of the signed-in account's data. It maps what the
// store holds, reads the account's root node, walks the tree depth first
// (each folder's children in pages of 200, a folder's whole subtree before
// its next sibling), and stores every folder and gallery under its parent.
// What was stored before but not seen in the run is then deleted when it is
// empty, or kept and marked as deleted on the site when it still holds
// content: a gallery with uploads, a folder with a gallery at any depth
// (deleting the folder would take its sub-folders along and leave their
// galleries without a parent). The fetcher never saves; its owner decides.
//
// A root or a children page that cannot be read (transport error, error
// reply, JSON that is no page, a "Code" other than 200, a page inside the
// total that lists nothing) ends the walk with an error: the refresh then
// saves nothing, so an unreadable page never makes the stored tree look
// stale. One listed folder or gallery that makes no record does not: it is
// logged and counts as seen, and what is stored of it (for a folder, its
// whole stored subtree) is kept as it is; a listed node without a uri keeps
// every stored child of its folder that the run did not see.
// A node seen again loses its "deleted on the site" mark.
//
// An owner object: its operations run one at a time on its own executor;
// callers on other threads wait for them. Replies are awaited for a bounded
// time, never on the request queue's response executor, and the scratch
// context is only ever entered through its own executor. The walk hands each
// page to the scratch context's executor and reads the next one meanwhile,
// so a sync takes about as long as its requests; it returns (or throws) only
// once every page it read is stored, and a store failure ends it like an
// unreadable page.

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/tq_api_manager.h"
#include "platform/executor.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/records/node_records.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class SiteFetcher {
public:
    static constexpr long long kPageSize = 200;
    // A little over the queue's own limit for one exchange, which completes
    // every request first; this only guards against a reply that never comes.
    static constexpr std::chrono::seconds kDefaultReplyWaitLimit{150};

    struct ChildPage {
        std::vector<std::shared_ptr<const APIResponseNodeObject>> records;
        long long total = 0;
        std::size_t listed = 0;  // nodes in the reply's list, of every type
    };

    SiteFetcher(ObjectID userObjectID, std::shared_ptr<TNManagedObjectContext> scratchContext,
                std::shared_ptr<TQAPIManager> queue,
                std::chrono::nanoseconds replyWaitLimit = kDefaultReplyWaitLimit);
    ~SiteFetcher();
    SiteFetcher(const SiteFetcher&) = delete;
    SiteFetcher& operator=(const SiteFetcher&) = delete;

    // Each runs on the fetcher's executor; the caller waits. Failures throw
    // UserDataRefreshError (unknown for the site, a store error otherwise).
    void loadExisting();
    ObjectID fetchRootNode();
    void fetchAll();
    // loadExisting() then fetchAll() in one run, the map made while the
    // root is being read: what a refresh does.
    void loadExistingAndFetchAll();
    std::vector<std::shared_ptr<const APIResponseNodeObject>> fetchAllChildPages(const std::string& folderUri);
    ChildPage fetchChildPage(const std::string& folderUri, long long start, long long count);
    // One folder's subtree, stored into the scratch context.
    void fetchChildren(const std::string& folderUri);
    // The stale pass, inside perform-and-wait on the scratch context.
    void removeStaleEntities();

    // What has not been seen in this run yet (tests and diagnostics).
    std::size_t unseenFolderCount() const;
    std::size_t unseenGalleryCount() const;
    const std::shared_ptr<TNManagedObjectContext>& scratchContext() const { return scratchContext_; }
    const ObjectID& userObjectID() const { return userObjectID_; }

private:
    // A children page as the walk reads it: checked, its folders made into
    // records, its galleries left in the reply for the store to read.
    struct PageRead {
        std::string folderUri;
        TQAPIRequestPtr request;  // holds the reply too
        TQAPIResponsePtr response;
        const nlohmann::json* nodes = nullptr;  // into the reply; none for an empty folder
        long long total = 0;
        // One per listed folder, in list order; empty for one that made no record.
        std::vector<std::shared_ptr<const APIResponseNodeObject>> folders;
        std::size_t galleryNodes = 0;
    };
    struct PageEnvelope {
        long long total = 0;
        const nlohmann::json* nodes = nullptr;
    };

    struct RootTarget {
        std::string rootUri;
        std::string username;
    };

    TQAPIResponsePtr sendAndWait(const TQAPIRequestPtr& request);
    // The signed-in user's root node uri (failure: the site's error).
    RootTarget readRootTarget();
    std::shared_ptr<const TNFolder> requestRootNode(const std::string& rootUri);
    // The reply's page total and list of nodes; an unreadable page throws.
    static PageEnvelope checkedEnvelope(const std::string& folderUri, const TQAPIResponse& response);
    ChildPage parseChildPage(const std::string& folderUri, const TQAPIResponse& response);
    PageRead readPageForStore(const std::string& folderUri, long long start);
    // On the scratch context's executor.
    void mapExisting();
    std::shared_ptr<Folder> storeRootNode(const TNFolder& root, const std::string& username);
    void storeFolder(const APIResponseNodeObject& record, const std::shared_ptr<Folder>& parent);
    using GalleriesByURI = std::unordered_map<std::string, std::shared_ptr<UploadAlbumEntity>>;
    // `folderGalleries`: the rows of the page's galleries found by uri.
    void storeGallery(const APIResponseNodeObject& record, const std::shared_ptr<Folder>& parent,
                      GalleriesByURI& folderGalleries);
    void walk(const std::string& rootUri);
    // The walk's store work, queued on the scratch context in page order.
    // A failure is kept (the first one) and ends the walk: the blocks after
    // it store nothing, and the walk sends no further request.
    template <typename Work>
    void storingBehind(Work&& work);
    void queueStoreWork(std::function<void()> work);
    void queueStorePage(PageRead page);
    void storePage(const PageRead& page);
    // The stale pass's parts, on the scratch context's executor.
    void spareStoredSubtree(const std::shared_ptr<Folder>& top);
    void spareUnread();
    std::unordered_set<ObjectID, ObjectIDHash> foldersToKeep();
    bool hasStoreFailure() const;
    void keepStoreFailure(std::exception_ptr failure);
    void throwIfStoreFailed();
    // Waits for every queued block, then rethrows a kept failure.
    void finishQueuedStores();

    const ObjectID userObjectID_;
    const std::shared_ptr<TNManagedObjectContext> scratchContext_;
    const std::shared_ptr<TQAPIManager> queue_;
    const std::chrono::nanoseconds replyWaitLimit_;
    // Touched only by store work on the scratch context's executor, which the
    // operation running on executor_ queues and waits for: never by two
    // threads at once.
    std::map<std::string, std::shared_ptr<UploadAlbumEntity>> galleriesByURI_;
    std::map<std::string, std::shared_ptr<Folder>> foldersByURI_;
    // Listed folders that made no record, and folders whose list held a
    // folder or gallery without a uri: what is stored there is never stale.
    std::set<std::string> sparedSubtrees_;
    std::set<std::string> sparedChildrenOf_;
    mutable std::mutex storeFailureMutex_;
    std::exception_ptr storeFailure_;  // guarded by storeFailureMutex_
    std::unique_ptr<SerialExecutor> executor_;
};

}  // namespace tolvane
