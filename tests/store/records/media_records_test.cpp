// The user, image and size records: what they read, what they leave absent
// and what refuses them.
#include "store/records/media_records.h"

#include <gtest/gtest.h>

#include "store/records/record_log_capture.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Each test in this fixture sends the system log to its own temporary folder, so
// uncategorisedErrors() returns only the error lines this test's records wrote.
class MediaRecordsTest : public test::RecordLogTest {};

// Only the Uri varies between callers. The thumbnail test uses it to decide whether this size is
// the small one, and checks Url and Height 300 against what it reads back.
json smallSize(const std::string& uri) {
    return {{"Uri", uri}, {"Url", "https://photos.example/S/a.jpg"}, {"Ext", "jpg"}, {"Height", 300}, {"Width", 400}};
}

// The size object is buried at Uris.ImageSizes.ImageSizes.Uris.LargestImage.LargestImage: each
// Uris entry holds its expanded object under the same name as the entry, and the record reads that
// exact path.
json image(const std::string& uri, const json& largest) {
    return {{"Uri", uri},
            {"ImageKey", "k1"},
            {"Uris", {{"ImageSizes", {{"ImageSizes", {{"Uris", {{"LargestImage", {{"LargestImage", largest}}}}}}}}}}}};
}

TEST_F(MediaRecordsTest, TypedReadingsFollowTheRecordRules) {
    // Each row gives a JSON value and what each typed reader should return for it; nullopt means
    // that reader refuses the value rather than converting it.
    struct Case {
        json value;
        std::optional<std::int32_t> int32;
        std::optional<std::int64_t> int64;
        std::optional<bool> boolean;
        std::optional<std::string> text;
    };
    // The rows mark the edges of each reader. 600.0 is read as 600 because it is whole, but 600.5
    // is not read at all. "600" is only text. 2147483648 is one past the largest 32-bit value, so
    // only jsonInt64 takes it, while -2147483648 is the smallest 32-bit value and fits both. 2^63
    // as a double and the largest unsigned 64-bit value are refused by both. 1 reads as true but 2
    // is no Boolean, and "true" stays text.
    const Case cases[] = {
        {600, 600, 600, std::nullopt, std::nullopt},
        {600.0, 600, 600, std::nullopt, std::nullopt},
        {600.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"600", std::nullopt, std::nullopt, std::nullopt, "600"},
        {5000000000LL, std::nullopt, 5000000000LL, std::nullopt, std::nullopt},
        {2147483648.0, std::nullopt, 2147483648LL, std::nullopt, std::nullopt},
        {-2147483648LL, -2147483648LL, -2147483648LL, std::nullopt, std::nullopt},
        {9223372036854775808.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {18446744073709551615ULL, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {false, std::nullopt, std::nullopt, false, std::nullopt},
        {1, 1, 1, true, std::nullopt},
        {2, 2, 2, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt, "true"},
        {nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The dumped value names the failing row in the test output.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(jsonInt32(c.value), c.int32);
        EXPECT_EQ(jsonInt64(c.value), c.int64);
        EXPECT_EQ(jsonBool(c.value), c.boolean);
        EXPECT_EQ(jsonText(c.value), c.text);
    }
}

// valueAtKeyPath descends through objects only. A missing key, a string in the middle of the path,
// or an array root gives nullptr rather than throwing.
TEST_F(MediaRecordsTest, KeyPathsStopAtMissingKeysAndNonObjects) {
    const json object = {{"Uris", {{"Node", {{"Uri", "/api/v2/node/r"}}}, {"List", json::array({1})}, {"Text", "x"}}}};
    ASSERT_NE(valueAtKeyPath(object, "Uris.Node.Uri"), nullptr);
    EXPECT_EQ(*valueAtKeyPath(object, "Uris.Node.Uri"), "/api/v2/node/r");
    EXPECT_EQ(valueAtKeyPath(object, "Uris.Missing.Uri"), nullptr);
    EXPECT_EQ(valueAtKeyPath(object, "Uris.Text.Uri"), nullptr);
    // A numeric segment is not taken as an array index, so paths never reach into lists.
    EXPECT_EQ(valueAtKeyPath(object, "Uris.List.0"), nullptr);
    EXPECT_EQ(valueAtKeyPath(json::array(), "Uris"), nullptr);
}

// A Uri alone is enough to make the record; every other member is optional and stays empty.
TEST_F(MediaRecordsTest, AUserWithOnlyAUriHasEveryFieldAbsent) {
    const auto user = APIResponseUserObject::make({{"Uri", "/api/v2/user/jo"}});
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uri(), "/api/v2/user/jo");
    EXPECT_FALSE(user->username || user->name || user->refTag || user->webUri || user->passwordHint ||
                 user->accountStatus || user->plan || user->isTrial || user->unlockUri || user->rootUri);
    EXPECT_FALSE(user->bioMedia || user->coverMedia);
}

// Members are read by their JSON type. A member of the wrong type is left absent without refusing
// the record.
TEST_F(MediaRecordsTest, AUserRecordReadsItsMembersAndSkipsWrongTypes) {
    const json object = {{"Uri", "/api/v2/user/jo"},
                         {"NickName", "jo"},
                         {"Name", "Jo Doe"},
                         {"AccountStatus", "Active"},
                         {"IsTrial", "true"},
                         {"Plan", 3},
                         {"Uris", {{"Node", {{"Uri", "/api/v2/node/root"}}}, {"UnlockUser", {{"Uri", "/u"}}}}}};
    const auto user = APIResponseUserObject::make(object);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, "jo");
    EXPECT_EQ(user->name, "Jo Doe");
    EXPECT_EQ(user->accountStatus, "Active");
    EXPECT_EQ(user->rootUri, "/api/v2/node/root");
    EXPECT_EQ(user->unlockUri, "/u");
    EXPECT_FALSE(user->isTrial);  // text, not a Boolean
    EXPECT_FALSE(user->plan);     // a number, not text

    // A real Boolean false is kept as false, which shows isTrial tells false apart from missing.
    auto withFalse = object;
    withFalse["IsTrial"] = false;
    EXPECT_EQ(APIResponseUserObject::make(withFalse)->isTrial, false);
}

// A missing Uri, a numeric Uri, or a value that is not an object all make make() return null. Each
// refusal writes one log entry, so three calls give three entries.
TEST_F(MediaRecordsTest, ObjectsWithoutAStringUriMakeNoRecordAndLogOnce) {
    EXPECT_FALSE(APIResponseUserObject::make({{"NickName", "jo"}}));
    EXPECT_FALSE(APIResponseMediaSizeObject::make({{"Uri", 12}}));
    EXPECT_FALSE(APIResponseMediaObject::make(json::array()));
    // Where the log goes to the system journal, the file holds nothing to read back, so the log
    // checks are skipped.
    if (!logIsReadable()) GTEST_SKIP() << "entries go to the journal here";
    const auto errors = uncategorisedErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], R"(Failed to decode JSON Dictionary: {"NickName":"jo"})");
}

// User media are built only from the nested Uris.Image.Uri. The bio object has its own Uri but no
// Image link, so it is dropped. The cover's own Uri is replaced by the linked one, and its IsVideo
// true makes it a movie record.
TEST_F(MediaRecordsTest, UserImagesCountOnlyWithTheirImageUri) {
    const json bioWithoutImageUri = {{"Uri", "/api/v2/image/own"}};
    const json cover = {{"Uri", "/api/v2/image/ignored"},
                        {"IsVideo", true},
                        {"Uris", {{"Image", {{"Uri", "/api/v2/image/cover-1"}}}}}};
    const auto user = APIResponseUserObject::make(
        {{"Uri", "/api/v2/user/jo"},
         {"Uris", {{"BioImage", {{"BioImage", bioWithoutImageUri}}}, {"CoverImage", {{"CoverImage", cover}}}}}});
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->bioMedia);
    ASSERT_TRUE(user->coverMedia);
    EXPECT_EQ(user->coverMedia->uri(), "/api/v2/image/cover-1");
    EXPECT_TRUE(std::dynamic_pointer_cast<const APIResponseMovieObject>(user->coverMedia));
}

// The size name must match as a whole: ImageSizeSmallish begins with ImageSizeSmall but is not
// taken. A bare name and a full size-details address both qualify.
TEST_F(MediaRecordsTest, TheThumbnailIsTheLargestImageNamedSmall) {
    struct Case {
        std::string sizeUri;
        bool thumb;
    };
    const Case cases[] = {
        {"/api/v2/image/a-0!sizedetails?MaxSize=ImageSizeSmall", true},
        {"ImageSizeSmall", true},
        {"/api/v2/image/a-0!sizedetails?MaxSize=ImageSizeMedium", false},
        {"/api/v2/image/a-0!sizedetails?MaxSize=ImageSizeSmallish", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeUri);
        // Each case builds a fresh image, so earlier rows cannot leak into the thumbnail seen
        // here.
        const auto media = APIResponseMediaObject::make(image("/api/v2/image/a-0", smallSize(c.sizeUri)));
        ASSERT_TRUE(media);
        EXPECT_EQ(media->imageKey, "k1");
        ASSERT_EQ(static_cast<bool>(media->thumbObject), c.thumb);
        if (c.thumb) {
            EXPECT_EQ(media->thumbObject->url, "https://photos.example/S/a.jpg");
            EXPECT_EQ(media->thumbObject->height, 300);
        }
    }
    if (!logIsReadable()) GTEST_SKIP() << "entries go to the journal here";
    EXPECT_TRUE(uncategorisedErrors().empty());  // a size of another name is ignored silently
}

TEST_F(MediaRecordsTest, AnImageWithoutSizesIsKeptAndLogged) {
    // An image without its size tree is still made and keeps members such as WebUri; only the
    // thumbnail is absent, and the gap is logged.
    const auto media = APIResponseMediaObject::make({{"Uri", "/api/v2/image/b-0"}, {"WebUri", "https://w/b"}});
    ASSERT_TRUE(media);
    EXPECT_FALSE(media->thumbObject);
    EXPECT_EQ(media->webUri, "https://w/b");
    if (!logIsReadable()) GTEST_SKIP() << "entries go to the journal here";
    EXPECT_EQ(uncategorisedErrors(), std::vector<std::string>{"Missing required image sizes for /api/v2/image/b-0"});
}

TEST_F(MediaRecordsTest, SizesFallBackToRequestedDimensionsOnlyWithoutHeight) {
    // A Height that is present but null counts as present. Height stays absent and Width 400 is
    // kept; the requested dimensions are not used.
    const auto nullHeight = APIResponseMediaSizeObject::make(
        {{"Uri", "/s"}, {"Height", nullptr}, {"Width", 400}, {"RequestedWidth", 9}, {"RequestedHeight", 9}});
    ASSERT_TRUE(nullHeight);
    EXPECT_FALSE(nullHeight->height);
    EXPECT_EQ(nullHeight->width, 400);

    // With the Height key absent, both dimensions come from the requested ones, height 8 and width
    // 9, even though Width 400 is present. A Size of 5000000000 survives because it is read as
    // 64-bit.
    const auto requested = APIResponseMediaSizeObject::make(
        {{"Uri", "/s"}, {"Width", 400}, {"RequestedWidth", 9}, {"RequestedHeight", 8}, {"Size", 5000000000LL}});
    ASSERT_TRUE(requested);
    EXPECT_EQ(requested->height, 8);
    EXPECT_EQ(requested->width, 9);
    EXPECT_EQ(requested->size, 5000000000LL);
}

TEST_F(MediaRecordsTest, VideosTakeTheLastSizeNamed1920) {
    // Builds a video from a full image with a thumbnail, adds LargestVideo under its doubled key,
    // and lets makeMediaRecord pick the class from IsVideo.
    const auto video = [](const json& largestVideo) {
        json object = image("/api/v2/image/v-0", smallSize("ImageSizeSmall"));
        object["IsVideo"] = true;
        object["Uris"]["LargestVideo"] = {{"LargestVideo", largestVideo}};
        return makeMediaRecord(object);
    };
    const json first = {{"Uri", "/v!largestvideo=VideoSize1920"}, {"Duration", 1.5}, {"Url", "first"}};
    const json second = {{"Uri", "/v!largestvideo=VideoSize1920"}, {"Duration", 2.5}, {"Bitrate", 800}, {"Url", "second"}};
    const json other = {{"Uri", "/v!largestvideo=VideoSize640"}, {"Url", "other"}};

    // Two entries are named VideoSize1920. The later one, "second", wins over "first", and both
    // the display size and the original size come from it, with duration 2.5 and bitrate 800.
    const auto both = std::dynamic_pointer_cast<const APIResponseMovieObject>(video(json::array({first, other, second})));
    ASSERT_TRUE(both);
    ASSERT_TRUE(both->displayVideoSize && both->originalVideoSize);
    EXPECT_EQ(both->displayVideoSize->url, "second");
    EXPECT_EQ(both->originalVideoSize->duration, 2.5);
    EXPECT_EQ(both->originalVideoSize->bitrate, 800.0);
    EXPECT_TRUE(both->thumbObject);

    // A single object in place of a list is read the same way.
    const auto single = std::dynamic_pointer_cast<const APIResponseMovieObject>(video(first));
    ASSERT_TRUE(single && single->displayVideoSize);
    EXPECT_EQ(single->displayVideoSize->url, "first");

    // Entries that are not objects, such as 3 and "x", are skipped, and so is a size of another
    // name; the movie is still made with no video sizes.
    const auto none = std::dynamic_pointer_cast<const APIResponseMovieObject>(video(json::array({other, 3, "x"})));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->displayVideoSize || none->originalVideoSize);
}

TEST_F(MediaRecordsTest, OnlyATrueIsVideoMakesAMovie) {
    // 1 counts as true here, matching jsonBool above.
    for (const json& flag : {json(true), json(1)}) {
        EXPECT_TRUE(std::dynamic_pointer_cast<const APIResponseMovieObject>(
            makeMediaRecord({{"Uri", "/i"}, {"IsVideo", flag}})));
    }
    // False, the text "true" and null all give a plain media record rather than a refusal.
    for (const json& flag : {json(false), json("true"), json(nullptr)}) {
        const auto media = makeMediaRecord({{"Uri", "/i"}, {"IsVideo", flag}});
        ASSERT_TRUE(media);
        EXPECT_FALSE(std::dynamic_pointer_cast<const APIResponseMovieObject>(media));
    }
}

// A record that needs one value, to see the missing-value report itself.
class NeedsHeight final : public APIResponseObject {
public:
    // make hands the key to the constructor through build. The constructor reports that key
    // unconditionally, so every make of this type is refused and only the report's wording is
    // tested.
    static std::shared_ptr<const NeedsHeight> make(const nlohmann::json& object, std::string key) {
        return build<NeedsHeight>(object, std::move(key));
    }
    // The ConstructionKey is the one build supplies. The base constructor receives the object
    // before the report is made.
    NeedsHeight(ConstructionKey k, const nlohmann::json& object, std::string key) : APIResponseObject(k, object) {
        reportMissingValue(key);
    }
    // This name appears in the report after "Type: <".
    std::string_view className() const override { return "NeedsHeight"; }
};

// The three calls cover a missing member, a member of the wrong type, and the Uri member itself.
TEST_F(MediaRecordsTest, AMissingValueReportRefusesTheRecordAndNamesIt) {
    EXPECT_FALSE(NeedsHeight::make({{"Uri", "/api/v2/x"}}, "Height"));
    EXPECT_FALSE(NeedsHeight::make({{"Uri", "/api/v2/x"}, {"Height", "tall"}}, "Height"));
    EXPECT_FALSE(NeedsHeight::make({{"Uri", "/api/v2/x"}}, "Uri"));
    if (!logIsReadable()) GTEST_SKIP() << "entries go to the journal here";
    const auto errors = uncategorisedErrors();
    ASSERT_EQ(errors.size(), 3u);
    // A missing member is reported as "Field is missing", followed by the record's Uri as its base
    // endpoint.
    EXPECT_TRUE(errors[0].starts_with(
        R"(Missing value for key: "Height". Field is missing. Base endpoint: "/api/v2/x". Type: <NeedsHeight: )"))
        << errors[0];
    // A member that is present but unreadable is quoted back as the unexpected value.
    EXPECT_TRUE(errors[1].starts_with(R"(Missing value for key: "Height". Unexpected value: "tall". Base endpoint: )"))
        << errors[1];
    // When the reported key is Uri itself, its value appears as the unexpected value and no base
    // endpoint follows.
    EXPECT_TRUE(errors[2].starts_with(R"(Missing value for key: "Uri". Unexpected value: "/api/v2/x". Type: <NeedsHeight: )"))
        << errors[2];
}

}  // namespace
}  // namespace tolvane
