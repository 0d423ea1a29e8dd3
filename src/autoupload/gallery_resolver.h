#pragma once
// The galleries automatic uploads go into, resolved once and then reused.
//
// Making sure a gallery path exists (CreateNodeOperation) costs about eight
// requests: node reads, creations answered "already exists" and child
// listings. Every file of a watched folder goes into the same gallery, so
// the first file of a folder resolves the path and the files after it share
// that creation while it runs, then the node it produced. A path is resolved
// again only when its gallery is known to be gone (the duplicate check says
// its scope is invalid, the upload that its target is unknown) or full (the
// next resolution makes the numbered sibling), when its creation failed or
// was cancelled, or after `clear()` (sign-out).
//
// Threads: main thread only; the nodes it hands out are immutable.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/duplicates/duplicate_check_error.h"
#include "api/model/node_protocols.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

class CreateNodeOperation;

class GalleryResolver {
public:
    struct Resolution {
        // What the duplicate check and the upload read the gallery from.
        std::shared_ptr<NodeProvider> gallery;
        // The creation to wait for; none when the gallery is already known.
        std::shared_ptr<CreateNodeOperation> creation;
        // The creation was made by this call: the caller schedules it.
        bool isNewCreation = false;
    };
    using MakeCreation = std::function<std::shared_ptr<CreateNodeOperation>()>;

    // The key of a path below an account's root node.
    static std::string keyOf(const std::string& rootNodeUri, const std::vector<std::string>& path);

    // The known gallery, the creation still on its way, or a new one from
    // `make` (which must not return null).
    Resolution resolve(const std::string& key, const MakeCreation& make);
    // The creation's end has been handled on the main queue (a refused
    // sign-in noted there): if it failed, the next file tries again.
    void creationEnded(const CreateNodeOperation& creation);
    // The gallery at `nodeUri` is gone or full: its paths resolve again.
    void forget(const std::string& nodeUri);
    void clear() { entries_.clear(); }
    std::size_t knownGalleryCount() const;

private:
    struct Entry {
        std::shared_ptr<CreateNodeOperation> creation;
        std::shared_ptr<NodeProvider> known;
        bool creationEnded = false;
    };
    std::unordered_map<std::string, Entry> entries_;
};

// Whether a failure says the gallery the file was meant for no longer takes
// files: gone from the service, or at its capacity.
bool saysGalleryIsGone(const DuplicateCheckFailure& failure);
bool saysGalleryIsGone(const UploadFailure& failure);

}  // namespace tolvane
