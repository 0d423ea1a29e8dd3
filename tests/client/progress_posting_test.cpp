// When a transfer's progress goes to its handler: figures closer together
// than the interval wait, and one that waited goes out with a later report
// even when that report brings nothing new.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/progress_posting.h"

namespace tolvane::session_detail {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressPosting::Clock;

struct Report {
    std::int64_t figure;
    std::chrono::milliseconds at;
    bool posts;
};

struct Case {
    const char* name;
    std::vector<Report> reports;
};

class ProgressPostingTest : public testing::TestWithParam<Case> {};

TEST_P(ProgressPostingTest, PostsWhenTheIntervalAllowsAndNeverLosesTheLastFigure) {
    ProgressPosting posting(20ms);
    const auto start = Clock::now();
    for (const auto& report : GetParam().reports) {
        SCOPED_TRACE(testing::Message() << report.figure << " at " << report.at.count() << " ms");
        const bool posts = posting.take(report.figure, start + report.at);
        EXPECT_EQ(posts, report.posts);
        if (posts) posting.posted();
    }
}

const Case kCases[] = {
    {"TheFirstFigurePostsAtOnce", {{1000, 100ms, true}}},
    {"NothingYetPostsNothing", {{0, 100ms, false}, {0, 200ms, false}}},
    {"ACloseFigureWaitsForTheInterval", {{1000, 100ms, true}, {2000, 105ms, false}, {3000, 121ms, true}}},
    // The transfer's last bytes came just after a post, and then the reply
    // kept it waiting: libcurl's next reports repeat the figure.
    {"AFigureThatWaitedGoesWithARepeatOfIt",
     {{1000, 100ms, true}, {2000, 105ms, false}, {2000, 1105ms, true}, {2000, 2105ms, false}}},
    {"APostedFigureIsNotPostedAgain", {{1000, 100ms, true}, {1000, 500ms, false}}},
};

INSTANTIATE_TEST_SUITE_P(Reports, ProgressPostingTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ProgressPosting, TheTransfersEndFlushesOnlyAFigureThatWaited) {
    ProgressPosting posting(20ms);
    const auto start = Clock::now();
    EXPECT_FALSE(posting.owes());
    ASSERT_TRUE(posting.take(1000, start));
    posting.posted();
    EXPECT_FALSE(posting.owes());
    EXPECT_FALSE(posting.take(2000, start + 1ms));
    EXPECT_TRUE(posting.owes());
    posting.posted();
    EXPECT_FALSE(posting.owes());
}

}  // namespace
}  // namespace tolvane::session_detail
