#pragma once
// What the upload tests share: the stand-in with a known token, one session,
// file providers that count releases or answer late, and a way to run an
// operation and wait (bounded, for the network) for its end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "api/tq_api_stored_token.h"
#include "core/logging/tn_logger.h"
#include "core/user_agent.h"
#include "standin/routes_upload.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "transport/upload/file_upload_operation.h"

namespace tolvane::test {

// Hands out one file; counts how often it is told to let it go.
class CountingFileProvider final : public FileURLProvider {
public:
    explicit CountingFileProvider(std::filesystem::path file) : file_(std::move(file)) {}
    explicit CountingFileProvider(std::error_code error) : error_(error) {}
    void fileURL(Completion completion) override {
        ++asked;
        if (error_) {
            completion(ProviderResult<std::filesystem::path>::failure(error_));
        } else {
            completion(ProviderResult<std::filesystem::path>::success(file_));
        }
    }
    void releaseFileURL() override { ++releases; }

    std::atomic<int> asked{0};
    std::atomic<int> releases{0};

private:
    std::filesystem::path file_;
    std::error_code error_;
};

// Answers only when the test says so, as a provider copying a large file would.
class LateFileProvider final : public FileURLProvider {
public:
    explicit LateFileProvider(std::filesystem::path file) : file_(std::move(file)) {}
    void fileURL(Completion completion) override {
        std::lock_guard lock(mutex_);
        pending_ = std::move(completion);
        asked_.notify_all();
    }
    bool waitUntilAsked(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return asked_.wait_for(lock, timeout, [&] { return static_cast<bool>(pending_); });
    }
    void answer() {
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::move(pending_);
        }
        completion(ProviderResult<std::filesystem::path>::success(file_));
    }
    void releaseFileURL() override { ++releases; }
    std::atomic<int> releases{0};

private:
    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable asked_;
    Completion pending_;
};

class UploadStandinTest : public StandinTest {
protected:
    void SetUp() override {
        const auto token = standin.issueToken();
        TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
        area = standin::uploadArea(standin.server());
        ASSERT_NE(area, nullptr);
        // A user agent of our own, so the two headers that carry it are not empty.
        previousProduct_ = TQNetworking::productToken();
        TQNetworking::setProductToken("TolvaneTest/1.0-7");
    }
    void TearDown() override {
        if (area) area->releaseStalled();
        session.reset();  // runs what is outstanding before the token source goes
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        TQNetworking::setProductToken(previousProduct_);
        TNLogger::shared().flush();
    }

private:
    std::optional<std::string> previousProduct_;

protected:

    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        auto path = files / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::shared_ptr<FileUploadOperation> fileUpload(std::shared_ptr<FileURLProvider> provider,
                                                    const std::string& filename,
                                                    UploadDestination destination = UploadDestination::node(
                                                        "/api/v2/node/abc"),
                                                    TQAPI::UploadType type = TQAPI::UploadType::manual) {
        return FileUploadOperation::make(std::move(provider),
                                         std::make_shared<FixedUploadDestination>(std::move(destination)), filename,
                                         session, OperationInfo{std::string("row-1")}, RunnableConditions(), type);
    }

    // Starts the operation on this thread and waits for its completion block.
    // Returns how many times the block ran by then.
    static void runToEnd(const std::shared_ptr<AbstractUploadOperation>& operation,
                         std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto finished = std::make_shared<std::promise<void>>();
        operation->setCompletionBlock([finished] { finished->set_value(); });
        operation->start();
        ASSERT_EQ(finished->get_future().wait_for(timeout), std::future_status::ready);
        ASSERT_TRUE(operation->isFinished());
    }

    TempDir files;
    std::shared_ptr<standin::UploadArea> area;
    std::shared_ptr<TNSDKSessionManager> session =
        std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
};

}  // namespace tolvane::test
