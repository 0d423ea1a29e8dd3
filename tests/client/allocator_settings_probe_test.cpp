// Who sets the allocator's thresholds. A setting made while other threads
// allocate races with them and overrides what the host chose, so only a
// program's main() makes it, once (keepFreedMemoryForReuse); a session,
// however early, leaves the allocator alone.
//
// This file defines mallopt() for its whole executable, in place of the C
// library's, to see every call: it is an executable of its own.
#include <malloc.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/api_request.h"
#include "client/session_manager.h"
#include "platform/allocator_tuning.h"
#include "support/standin_fixture.h"

namespace {
std::mutex settingsMutex;
std::vector<std::pair<int, int>> settingsMade;

std::vector<std::pair<int, int>> settings() {
    std::lock_guard lock(settingsMutex);
    return settingsMade;
}
}  // namespace

extern "C" int mallopt(int parameter, int value) {
    std::lock_guard lock(settingsMutex);
    settingsMade.emplace_back(parameter, value);
    return 1;
}

namespace tolvane {
namespace {

class AllocatorSettingsTest : public test::StandinTest {};

TEST_F(AllocatorSettingsTest, ASessionMakingRequestsLeavesTheAllocatorAlone) {
    TNSDKSessionManager manager{standin.sessionConfiguration(), true};
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/private"), HTTPMethod::Get, standin.issueToken());
    ASSERT_TRUE(request);
    auto urlRequest = request->urlRequest();
    ASSERT_TRUE(urlRequest);
    std::promise<SessionResponse> done;
    auto answer = done.get_future();
    manager.dataTask(*urlRequest, std::nullopt, [&done](const SessionResponse& response) { done.set_value(response); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get().error);
    EXPECT_TRUE(settings().empty());
}

TEST_F(AllocatorSettingsTest, MainsOneCallSetsBothThresholdsUnlessTheHostChoseThem) {
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_") ||
        std::getenv("GLIBC_TUNABLES")) {
        GTEST_SKIP() << "the environment sets the allocator's thresholds itself";
    }
    keepFreedMemoryForReuse();
    keepFreedMemoryForReuse();  // once per process
    const std::vector<std::pair<int, int>> expected{{M_MMAP_THRESHOLD, 1 << 20}, {M_TRIM_THRESHOLD, 2 << 20}};
    EXPECT_EQ(settings(), expected);
}

}  // namespace
}  // namespace tolvane
