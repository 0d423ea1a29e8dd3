#pragma once
// What the metadata upload operation asks of its owner: send the bytes as an
// image's metadata, and record an image whose metadata the service accepted.
// The operation knows neither the service's addresses nor the store.

#include <functional>
#include <optional>
#include <string>

#include "api/tq_error.h"
#include "core/perishable.h"

namespace tolvane {

struct MLUploadFailure {
    enum class Kind {
        invalidResponseCode,  // the reply's "Code" was not 200, or came with an error
        unknown,              // the reply carried no "Code"
    };
    Kind kind = Kind::unknown;
    long long statusCode = 0;  // invalidResponseCode only
    std::optional<TQError> error;
};

using MLUploadResult = Result<bool, MLUploadFailure>;

class MLEntryRecorder {
public:
    virtual ~MLEntryRecorder() = default;
    virtual void recordEntry(const std::string& assetIdentifier, const std::string& imageURI) = 0;
    // The completion runs once, on a thread of the sender's choosing.
    virtual void upload(const std::string& imageKey, const std::string& data,
                        std::function<void(const MLUploadResult&)> completion) = 0;
};

}  // namespace tolvane
