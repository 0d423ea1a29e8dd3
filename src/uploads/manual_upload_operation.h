#pragma once
// What the upload manager needs of the operation that sends one file: the
// scheduled operation itself (an AsynchronousOperation that is also a
// NetworkOperation named "FileUploadOperation"), its progress and its
// outcome. The maker is a service of the container; the application's maker
// builds the transport's file upload on a session of its own.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/session_manager.h"
#include "core/files/file_providers.h"
#include "core/perishable.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_operation.h"
#include "transport/operation/runnable_conditions.h"

namespace tolvane {

// An image the upload replaces that is known only after the upload was
// made, before it starts (what a check run first found). Any thread.
class LaterImageChoice {
public:
    void choose(std::string imageUri) {
        std::lock_guard lock(mutex_);
        image_ = std::move(imageUri);
    }
    std::optional<std::string> chosen() const {
        std::lock_guard lock(mutex_);
        return image_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> image_;
};

// Where the file goes: into a gallery (its node's uri) or over an existing
// image (its uri), replacing it. A gallery's upload with `laterImage` goes
// over the image chosen there by the time it starts, when one is.
struct ManualUploadTarget {
    enum class Kind { node, image };
    Kind kind = Kind::node;
    std::string uri;
    std::shared_ptr<LaterImageChoice> laterImage{};

    static ManualUploadTarget node(std::string uri) { return {Kind::node, std::move(uri), nullptr}; }
    static ManualUploadTarget image(std::string uri) { return {Kind::image, std::move(uri), nullptr}; }
    bool operator==(const ManualUploadTarget&) const = default;
};

struct ManualUploadResponse {
    std::optional<std::string> albumImageUri;  // the new image within the gallery
    std::optional<std::string> imageUri;       // the image itself
};

struct ManualUploadFailure {
    std::string description;         // what the row keeps and the tile shows
    bool credentialRefused = false;  // the host refused the account's credential
    // The file was written to while it went, and the service's answer named
    // the image it made of the bytes that went (in_flight.h, rule 5).
    std::optional<std::string> imageLeftByChangedSend;
    // The file was written to while it went whole, and no answer named an
    // image: the MD5 of the bytes that went (in_flight.h, rule 5).
    std::optional<std::string> bytesLeftByChangedSend;
    // The file was written to while it was read out, and the body's end was
    // withheld: nothing of it can land (in_flight.h, rule 5).
    bool leftNoCopy = false;
    // The whole body went and no answer came: a copy may still be crossing
    // (in_flight.h, rule 2).
    bool wholeBodyWentUnanswered = false;
};

using ManualUploadOutcome = Result<ManualUploadResponse, ManualUploadFailure>;

inline constexpr const char* fileUploadOperationIdentifier = "FileUploadOperation";

class ManualUploadOperation {
public:
    virtual ~ManualUploadOperation() = default;
    // The operation to schedule; it keeps this object's state alive.
    virtual std::shared_ptr<AsynchronousOperation> operation() const = 0;
    // Called on the transfer's thread with the fraction sent (0.0 to 1.0).
    virtual void setProgressHandler(std::function<void(double)> handler) = 0;
    // Empty when the upload did not run to its end (cancelled, skipped).
    virtual std::optional<ManualUploadOutcome> outcome() const = 0;
    // Cancels the upload, and answers how much of the file may have gone to
    // the service: only then can a copy still land, and only a whole one
    // makes a copy. An upload that cannot tell answers "whole" for every
    // transfer under way. Any thread.
    virtual BodyGone cancelAndTellHowMuchOfBodyWent() {
        const bool underWay = operation()->isExecuting();
        operation()->cancel();
        return underWay ? BodyGone::whole : BodyGone::none;
    }
};

class ManualUploadOperationMaker {
public:
    virtual ~ManualUploadOperationMaker() = default;
    // One upload of the file `fileSource` hands out, named `fileName` at
    // the service, tagged `tag`, run under `conditions`.
    virtual std::shared_ptr<ManualUploadOperation> make(std::shared_ptr<FileURLProvider> fileSource,
                                                        ManualUploadTarget target, std::string fileName,
                                                        OperationInfo tag, RunnableConditions conditions) = 0;
};

}  // namespace tolvane
