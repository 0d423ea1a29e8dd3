// Downloads from the stand-in: what counts as a download, and that a file
// download replaces its destination whole or leaves it alone.

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "standin/routes_download.h"
#include "standin/streaming_routes.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "transport/network/data_download_operation.h"
#include "transport/network/file_download_operation.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names are sorted so a folder's contents compare as a vector whatever order the directory
// iterator gives.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadTest : public test::StandinTest {
protected:
    // Starts the operation here and waits for its completion block; returns
    // how often the block ran (once, or something is wrong).
    int runToEnd(const std::shared_ptr<DownloadOperation>& operation, const std::function<void()>& whileRunning = {}) {
        // The promise is set only by the first call, since setting it twice would throw; any later
        // calls still show in the count.
        auto finished = std::make_shared<std::promise<void>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        operation->setCompletionBlock([finished, calls] {
            if (calls->fetch_add(1) == 0) finished->set_value();
        });
        operation->start();
        if (whileRunning) whileRunning();
        // Waits up to 20 seconds; a timed-out wait fails the expectation, but the test goes on to
        // check the state.
        EXPECT_EQ(finished->get_future().wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(operation->isFinished());
        return calls->load();
    }

    // Every route lives under /standin/download/; for "file/N" the body is N bytes, as the size
    // check below relies on.
    std::string url(const std::string& path) const { return standin.apiURL("/standin/download/" + path); }

    test::TempDir folder;
};

TEST_F(DownloadTest, DataDownloadKeepsOnlyTheBodyOfASuccessfulReply) {
    struct Case {
        std::string path;
        bool hasData;
        std::optional<DownloadError::Kind> error;
        long status;
    };
    // Status 0 marks a transport failure, where no HTTP status arrived.
    const std::vector<Case> cases{
        {"file/70000", true, std::nullopt, 0},
        {"file/0", true, std::nullopt, 0},
        // An error page has a body, but it is not what was asked for.
        {"missing", false, DownloadError::Kind::httpStatus, 404},
        {"nothing/here", false, DownloadError::Kind::httpStatus, 404},
        {"reset/70000", false, DownloadError::Kind::transport, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto download = DataDownloadOperation::make(url(c.path), "tag");
        EXPECT_EQ(runToEnd(download), 1);
        EXPECT_EQ(download->data().has_value(), c.hasData);
        if (c.hasData) {
            // The size is the number after the first slash: "file/70000" gives 70000, and "file/0"
            // gives 0, whose empty body still counts as data.
            const auto size = std::stoul(c.path.substr(c.path.find('/') + 1));
            EXPECT_EQ(*download->data(), standin::downloadBody(size));
        }
        ASSERT_EQ(download->error().has_value(), c.error.has_value());
        if (c.error) {
            EXPECT_EQ(download->error()->kind, *c.error);
            EXPECT_EQ(download->error()->statusCode, c.status);
        }
    }
}

TEST_F(DownloadTest, DataDownloadIsAPlainGetWithItsIdentityAndReset) {
    auto download = DataDownloadOperation::make(url("file/10"), "owner");
    EXPECT_EQ(download->identifier(), "DataDownloadOperation");
    EXPECT_EQ(download->info(), OperationInfo{std::string("owner")});
    EXPECT_EQ(download->allowedConditions(), RunnableConditions::defaultConditions());
    runToEnd(download);
    auto seen = standin.server().requests("/standin/download/file/10");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The download goes out unsigned.
    EXPECT_FALSE(seen[0].signed_);
    ASSERT_TRUE(download->data());
    download->reset();
    EXPECT_FALSE(download->data());
    EXPECT_TRUE(download->isFinished());  // reset leaves the state alone
}

TEST_F(DownloadTest, FileDownloadReplacesAnExistingFileWhole) {
    auto destination = folder.path() / "photo.bin";
    std::ofstream(destination) << "old content";
    // The destination already holds "old content", which the download must replace in full.
    auto download = FileDownloadOperation::make(url("file/300000"), destination, "tag");
    EXPECT_EQ(runToEnd(download), 1);
    EXPECT_FALSE(download->error());
    EXPECT_EQ(readFile(destination), standin::downloadBody(300000));
    // Nothing else is left beside it.
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"photo.bin"});
}

TEST_F(DownloadTest, AFileDownloadLargerThanTheReplyCapStreamsToItsFile) {
    // Past the cap on replies held in memory: a file's body never is.
    const std::size_t size = static_cast<std::size_t>(kMaximumResponseBodyBytes) + 5 * 1024 * 1024 + 3;
    auto destination = folder.path() / "video.bin";
    std::ofstream(destination) << "old content";
    // The loop below makes no assumption that the size is a whole number of MiB: each step
    // compares min(1 MiB, remaining) bytes.
    auto download = FileDownloadOperation::make(url("large/" + std::to_string(size)), destination, "tag");
    EXPECT_EQ(runToEnd(download), 1);
    ASSERT_FALSE(download->error()) << download->error()->description();
    ASSERT_EQ(std::filesystem::file_size(destination), size);
    std::ifstream in(destination, std::ios::binary);
    std::vector<char> got(1 << 20), expected(1 << 20);
    // Each step reads the next chunk from the file and compares it with the pattern generated for
    // that same offset.
    for (std::size_t offset = 0; offset < size; offset += got.size()) {
        const std::size_t count = std::min(got.size(), size - offset);
        in.read(got.data(), static_cast<std::streamsize>(count));
        standin::patternBytes(offset, expected.data(), count);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count), expected.begin()))
            << "differs in the MiB at " << offset;
    }
    // No partial or temporary file remains beside the result.
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"video.bin"});
}

TEST_F(DownloadTest, FailedFileDownloadsLeaveTheDestinationAsItWas) {
    struct Case {
        std::string path;
        DownloadError::Kind error;
    };
    const std::vector<Case> cases{
        {"missing", DownloadError::Kind::httpStatus},
        {"reset/300000", DownloadError::Kind::transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto destination = folder.path() / "kept.bin";
        std::ofstream(destination) << "old content";
        auto absent = folder.path() / "absent.bin";
        // Each failure is tried against an existing file and against a path with nothing at it:
        // the first keeps its old content and the second is never created.
        for (const std::filesystem::path& target : {destination, absent}) {
            auto download = FileDownloadOperation::make(url(c.path), target, "tag");
            EXPECT_EQ(runToEnd(download), 1);
            ASSERT_TRUE(download->error());
            EXPECT_EQ(download->error()->kind, c.error);
        }
        EXPECT_EQ(readFile(destination), "old content");
        EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"kept.bin"});
    }
}

TEST_F(DownloadTest, FileDownloadIntoAMissingFolderFailsWithAFileError) {
    auto destination = folder.path() / "no-such-folder" / "file.bin";
    auto download = FileDownloadOperation::make(url("file/100"), destination, "tag");
    // The missing folder is not created along the way; the download fails with the file error for
    // a missing path.
    EXPECT_EQ(runToEnd(download), 1);
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->kind, DownloadError::Kind::file);
    EXPECT_EQ(download->error()->fileError, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no-such-folder"));
}

TEST_F(DownloadTest, CancellingARunningDownloadEndsItOnceWithNothingWritten) {
    auto destination = folder.path() / "slow.bin";
    auto download = FileDownloadOperation::make(url("slow/200000"), destination, "tag");
    // Polls for up to ten seconds until some bytes have arrived; progress then lies strictly
    // between 0 and 1, so the cancel hits a transfer in flight.
    const int calls = runToEnd(download, [&] {
        // Some bytes have arrived: the transfer is under way.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (download->progress().value_or(0) <= 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GT(download->progress().value_or(0), 0);
        EXPECT_LT(download->progress().value_or(1), 1);
        download->cancel();
    });
    // The cancel ends the download exactly once, with a cancellation error and no file, partial or
    // whole, left in the folder.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(download->error());
    EXPECT_TRUE(download->error()->isCancelled());
    EXPECT_FALSE(download->destinationExists());
    EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST_F(DownloadTest, ACancelledDownloadNeverSendsItsRequest) {
    auto download = DataDownloadOperation::make(url("file/10"), "tag");
    // Cancelled before it starts, the operation still runs its completion block once, yet its
    // request never reaches the server.
    download->cancel();
    EXPECT_EQ(runToEnd(download), 1);
    EXPECT_FALSE(download->data());
    EXPECT_TRUE(standin.server().requests("/standin/download/file/10").empty());
}

TEST_F(DownloadTest, ResetRemovesTheDownloadedFileAndClearsTheError) {
    auto destination = folder.path() / "file.bin";
    auto download = FileDownloadOperation::make(url("file/10"), destination, "tag");
    runToEnd(download);
    ASSERT_TRUE(download->destinationExists());
    // reset deletes the downloaded file and clears the error.
    download->reset();
    EXPECT_FALSE(download->destinationExists());
    EXPECT_FALSE(download->error());

    // A failed download leaves no file, so its reset has nothing to delete.
    auto failed = FileDownloadOperation::make(url("missing"), folder.path() / "other.bin", "tag");
    runToEnd(failed);
    ASSERT_TRUE(failed->error());
    failed->reset();  // nothing to remove: no complaint
    EXPECT_FALSE(failed->error());
}

}  // namespace
}  // namespace tolvane
