/*
 * Fetches a URL's body into memory: the base operation runs the GET, and the reply handler below
 * stores the body under its own lock so that data() can copy it out.
 */
#include "transport/network/data_download_operation.h"

#include "core/logging/tn_logger.h"
#include "transport/network/download_reply.h"
#include "transport/operation/network_error.h"

namespace tolvane {

std::shared_ptr<DataDownloadOperation> DataDownloadOperation::make(std::string url, std::string info) {
    return std::shared_ptr<DataDownloadOperation>(new DataDownloadOperation(std::move(url), std::move(info)));
}

std::optional<std::string> DataDownloadOperation::data() const {
    std::lock_guard lock(dataMutex_);
    return data_;
}

void DataDownloadOperation::reset() {
    {
        std::lock_guard lock(dataMutex_);
        data_.reset();
    }
    clearRun();
}

std::optional<DownloadError> DataDownloadOperation::handleReply(const SessionResponse& response) {
    if (auto failure = downloadFailure(response)) {
        TNLogger::shared().error(NetworkLogging::networkManager, "DataDownloadOperation: Unable to download data");
        return failure;
    }
    std::lock_guard lock(dataMutex_);
    // A 2xx reply with no body stores an empty string, so data() is present but empty; after a
    // failed run data() stays absent.
    data_ = response.responseData.value_or(std::string());
    return std::nullopt;
}

}  // namespace tolvane
