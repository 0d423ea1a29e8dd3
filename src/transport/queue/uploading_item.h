#pragma once
// How a host feeds the upload queue: items (one file to upload with its
// status) and a provider that finds the item of an upload identifier when
// the session reports on a task. The queue and its coordinator only call
// these; the host implements them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "transport/upload/upload_errors.h"
#include "transport/upload/uploading_item_status.h"

namespace tolvane {

class TQUploadingItem {
public:
    // Called once, from any thread: success lets the queue upload the file
    // at filePath(); on failure, a preparation error entityNotInMemory asks
    // for another try later, anything else ends the item in error.
    using PrepareCompletion = std::function<void(bool success, std::optional<UploadError> error)>;

    virtual ~TQUploadingItem() = default;
    virtual std::string filename() const = 0;        // the name the service is told
    virtual std::string destinationUri() const = 0;  // the gallery
    // Unique among one queue's items; never changes.
    virtual std::string uploadIdentifier() const = 0;
    virtual std::optional<std::string> filePath() const = 0;
    virtual std::int64_t fileSize() const = 0;
    // Reads back what update() stored last.
    virtual TQUploadingItemStatus status() const = 0;
    virtual void update(TQUploadingItemStatus status, std::optional<std::string> message) = 0;
    virtual void prepare(PrepareCompletion completion) = 0;
};

class TQUploadingItemProvider {
public:
    virtual ~TQUploadingItemProvider() = default;
    // The item that owns the identifier (the queue's own object when the
    // queue holds it), or nullptr; may throw when it cannot look.
    virtual std::shared_ptr<TQUploadingItem> item(const std::string& uploadIdentifier) = 0;
};

// True for the preparation error that asks the queue to try the item later.
inline bool isEntityNotInMemory(const std::optional<UploadError>& error) {
    return error && error->kind == UploadError::Kind::preparation && error->preparation &&
           error->preparation->kind == UploadPreparationError::Kind::entityNotInMemory;
}

}  // namespace tolvane
