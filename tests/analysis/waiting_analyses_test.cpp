// The waiting list of image analyses keeps hand-offs in order and refuses,
// keeping nothing, what it cannot hold: an over-long field, or one more
// than the most it keeps waiting.

#include <gtest/gtest.h>

#include <string>

#include "analysis/waiting_analyses.h"

namespace tolvane {
namespace {

ImageAnalysisRequest request(const std::string& name) {
    return ImageAnalysisRequest{"id-" + name, "/api/v2/image/" + name, "/photos/" + name + ".jpg"};
}

TEST(WaitingAnalysesTest, KeepsOrderAndRefusesWhatItCannotHold) {
    WaitingAnalyses waiting(3);
    EXPECT_TRUE(waiting.push(request("a")));
    EXPECT_TRUE(waiting.push(request("b")));
    EXPECT_FALSE(waiting.push(ImageAnalysisRequest{std::string(WaitingAnalyses::kLongestField + 1, 'x'), "/u", "/p"}));
    EXPECT_TRUE(waiting.push(request("c")));
    EXPECT_FALSE(waiting.push(request("d"))) << "a fourth beyond the most waiting";
    EXPECT_EQ(waiting.size(), 3u);

    for (const char* name : {"a", "b", "c"}) {
        auto next = waiting.pop();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->identifier, std::string("id-") + name);
        EXPECT_EQ(next->imageURI, std::string("/api/v2/image/") + name);
        EXPECT_EQ(next->file, std::string("/photos/") + name + ".jpg");
    }
    EXPECT_FALSE(waiting.pop().has_value());
    EXPECT_EQ(waiting.bytesHeld(), 0u);
    EXPECT_TRUE(waiting.push(request("e"))) << "a place freed is taken again";
}

}  // namespace
}  // namespace tolvane
