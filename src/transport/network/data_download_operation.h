#pragma once
// Fetches one URL into memory. After the operation has finished, `data()`
// holds the body of a 2xx reply, or `error()` says why there is none (the
// transfer failed, was cancelled, or the server answered another status).
// Bodies are capped by the session (64 MiB); a longer one is an error.
//
//   auto download = DataDownloadOperation::make("https://host/file", "owner-tag");
//   download->setCompletionBlock([weak = std::weak_ptr(download)] { ... weak.lock()->data() ... });
//   networkManager.addOperation(download);

#include <memory>
#include <optional>
#include <string>

#include "transport/network/download_operation.h"

namespace tolvane {

class DataDownloadOperation final : public DownloadOperation {
public:
    static constexpr const char* kIdentifier = "DataDownloadOperation";
    static std::shared_ptr<DataDownloadOperation> make(std::string url, std::string info);

    std::string identifier() const override { return kIdentifier; }
    std::optional<std::string> data() const;
    // Clears data and error; retry count, run time and state stay.
    void reset() override;

private:
    DataDownloadOperation(std::string url, std::string info) : DownloadOperation(std::move(url), std::move(info)) {}
    std::optional<DownloadError> handleReply(const SessionResponse& response) override;

    mutable std::mutex dataMutex_;
    std::optional<std::string> data_;
};

}  // namespace tolvane
