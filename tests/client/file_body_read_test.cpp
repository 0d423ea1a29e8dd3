// One read of an upload's file body: the bytes before the body's end go as
// they are asked for; its end waits while bytes of the body are still on
// their way to the host, and goes only while the file is still the version
// its transfer began with. A body that is all end goes once checked.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/file_body_read.h"

namespace tolvane::session_detail {
namespace file_body_read_test {
namespace {

using namespace std::chrono_literals;

// A file in memory read from a position, and a connection that says how
// much is on its way; counts what the read asked.
class FakeBodyFile final : public BodyFileSide {
public:
    std::string content;
    std::size_t position = 0;
    std::optional<std::uint64_t> onTheirWay;
    bool asItWas = true;
    bool readFails = false;
    int reads = 0;
    mutable int versionChecks = 0;

    std::ptrdiff_t read(char* into, std::size_t count) override {
        ++reads;
        if (readFails) return -1;
        const std::size_t got = std::min(count, content.size() - std::min(position, content.size()));
        content.copy(into, got, position);
        position += got;
        return static_cast<std::ptrdiff_t>(got);
    }
    std::optional<std::uint64_t> bytesOnTheirWay() const override { return onTheirWay; }
    bool isAsItWas() const override {
        ++versionChecks;
        return asItWas;
    }
};

std::string bytesOfSize(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

struct Case {
    const char* name;
    std::int64_t size;
    std::int64_t offset;
    std::size_t wanted;
    std::optional<std::uint64_t> onTheirWay;
    bool asItWas;
    std::size_t fileBytes;  // what the file holds now (less than size: it shrank)
    BodyRead expected;
    bool checked;  // the file's version was asked
};

constexpr std::int64_t kBig = 100'000;
constexpr std::int64_t kEndAt = kBig - kBodyEndBytes;
constexpr BodyRead bytes(std::size_t count) { return {BodyReadAnswer::bytes, count}; }
constexpr BodyRead kWait{BodyReadAnswer::wait, 0};
constexpr BodyRead kChanged{BodyReadAnswer::changed, 0};

const Case kCases[] = {
    // Before the end: plain bytes, whatever is on its way, never checked.
    {"BeforeTheEndGoesAsAsked", kBig, 0, 65'536, 5'000, false, kBig, bytes(65'536), false},
    {"BeforeTheEndStopsShortOfTheEnd", kBig, 50'000, 65'536, 5'000, true, kBig, bytes(kEndAt - 50'000), false},
    // The end of a body some of which went before.
    {"TheEndWaitsWhileBytesAreOnTheirWay", kBig, kEndAt, 65'536, 1, true, kBig, kWait, false},
    {"TheEndGoesOnceTheHostHoldsEverything", kBig, kEndAt, 65'536, 0, true, kBig, bytes(kBodyEndBytes), true},
    {"TheEndGoesWhereTheSystemDoesNotSay", kBig, kEndAt, 65'536, std::nullopt, true, kBig, bytes(kBodyEndBytes), true},
    {"TheEndOfAChangedFileIsWithheld", kBig, kEndAt, 65'536, 0, false, kBig, kChanged, true},
    // Read in two turns: the end's first bytes are not its last.
    {"TheEndsFirstBytesGoUnchecked", kBig, kEndAt, 10'000, 0, false, kBig, bytes(10'000), false},
    {"TheEndsLastBytesWaitForTheFirst", kBig, kEndAt + 10'000, 65'536, 7'000, true, kBig, kWait, false},
    // A body that is all end: nothing of it is on its way, only the request
    // head, which a host acknowledges late.
    {"ASmallBodyGoesAtOnceOnceChecked", 8'192, 0, 65'536, 600, true, 8'192, bytes(8'192), true},
    {"ASmallChangedBodyIsWithheld", 8'192, 0, 65'536, 600, false, 8'192, kChanged, true},
    {"AnEmptyBodyEndsAtOnce", 0, 0, 65'536, 600, false, 0, bytes(0), false},
    {"AnEndedBodyEndsWithoutLooking", kBig, kBig, 65'536, 600, false, kBig, bytes(0), false},
    // A file that shrank ends early: checked, however far its body went.
    {"AFileThatShrankIsChecked", kBig, 0, 65'536, 0, false, 0, kChanged, true},
    // Grown meanwhile: never past the size the request announced.
    {"AGrownFileStopsAtTheAnnouncedSize", 8'192, 0, 65'536, 0, true, 20'000, bytes(8'192), true},
};

class FileBodyReadTest : public testing::TestWithParam<Case> {};

TEST_P(FileBodyReadTest, AnswersBytesWaitOrChanged) {
    const Case& c = GetParam();
    FakeBodyFile file;
    const std::string whole = bytesOfSize(std::max<std::size_t>(c.fileBytes, static_cast<std::size_t>(c.size)));
    file.content = whole.substr(0, c.fileBytes);
    file.position = std::min(static_cast<std::size_t>(c.offset), c.fileBytes);
    file.onTheirWay = c.onTheirWay;
    file.asItWas = c.asItWas;
    std::vector<char> buffer(c.wanted);

    const BodyRead read = readFileBody(file, c.size, c.offset, buffer.data(), c.wanted);

    EXPECT_EQ(read.answer, c.expected.answer);
    EXPECT_EQ(read.count, c.expected.count);
    EXPECT_EQ(file.versionChecks > 0, c.checked);
    // A wait reads nothing, so the same bytes are read when it is asked again.
    if (read.answer == BodyReadAnswer::wait) {
        EXPECT_EQ(file.reads, 0);
    }
    // The bytes handed on are the file's from the body's offset.
    if (read.answer == BodyReadAnswer::bytes && read.count > 0) {
        EXPECT_EQ(std::string(buffer.data(), read.count), whole.substr(static_cast<std::size_t>(c.offset), read.count));
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, FileBodyReadTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FileBodyReadFailureTest, AReadErrorFailsTheBody) {
    for (const std::int64_t offset : {std::int64_t{0}, kEndAt}) {
        FakeBodyFile file;
        file.content = bytesOfSize(kBig);
        file.position = static_cast<std::size_t>(offset);
        file.onTheirWay = 0;
        file.readFails = true;
        std::vector<char> buffer(65'536);
        EXPECT_EQ(readFileBody(file, kBig, offset, buffer.data(), buffer.size()).answer, BodyReadAnswer::failed)
            << "at " << offset;
    }
}

// A whole body read turn by turn as libcurl asks: its end goes only after a
// turn in which nothing was on its way, however the connection drains.
TEST(FileBodyReadTurnsTest, TheEndGoesOnlyOnceTheConnectionDrained) {
    FakeBodyFile file;
    file.content = bytesOfSize(kBig);
    std::vector<char> buffer(30'000);
    std::int64_t offset = 0;
    std::string sent;
    int waits = 0;
    while (offset < kBig) {
        // What went last turn is on its way for three turns.
        const BodyRead read = readFileBody(file, kBig, offset, buffer.data(), buffer.size());
        if (read.answer == BodyReadAnswer::wait) {
            ++waits;
            ASSERT_LT(waits, 10);
            file.onTheirWay = *file.onTheirWay > 1'000 ? *file.onTheirWay / 4 : 0;
            continue;
        }
        ASSERT_EQ(read.answer, BodyReadAnswer::bytes);
        ASSERT_GT(read.count, 0u);
        if (offset + static_cast<std::int64_t>(read.count) == kBig) {
            EXPECT_EQ(file.onTheirWay, 0u);
        }
        sent.append(buffer.data(), read.count);
        offset += static_cast<std::int64_t>(read.count);
        file.onTheirWay = read.count;
    }
    EXPECT_EQ(sent, file.content);
    EXPECT_GT(waits, 0);
    EXPECT_EQ(file.versionChecks, 1);
}

TEST(NextLookAtBodyEndTest, StartsUnderAMillisecondAndGrowsToAShortCap) {
    EXPECT_LT(nextLookAtBodyEnd(0), 1ms);
    auto previous = nextLookAtBodyEnd(0);
    for (int looks = 1; looks < 40; ++looks) {
        const auto next = nextLookAtBodyEnd(looks);
        EXPECT_GE(next, previous) << looks;
        EXPECT_LT(next, 20ms) << looks;
        previous = next;
    }
    EXPECT_GT(previous, nextLookAtBodyEnd(0) * 8);
}

}  // namespace
}  // namespace file_body_read_test
}  // namespace tolvane::session_detail
