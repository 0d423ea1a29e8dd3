/*
 * Tests TQAPIResponseUploadLimits::decode, which reads a reply holding a Uri and a
 * UserUploadLimits list. Each entry in the list gives a Type, AcceptedFileTypes and
 * AdditionalKnownFileTypes. Decoding is lenient per limit: an entry with an unknown or broken part
 * is dropped while the others decode. A reply missing its list or its Uri throws. The helpers
 * below build the JSON pieces the tests vary.
 */
#include "api/model/upload_limits_decoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// Every file type built here carries one magic-byte text and offset 0, so the tests vary only the
// extension and the MIME type.
json fileType(const std::string& extension, const std::string& mime) {
    return {{"Extension", extension}, {"Mime", mime}, {"MagicBytes", {"FFD8FF"}}, {"ByteOffset", 0}};
}

// The known list defaults to an empty array because a limit without that member is skipped
// entirely, as the test further down shows.
json limit(const std::string& type, json accepted, json known = json::array()) {
    return {{"Type", type}, {"AcceptedFileTypes", std::move(accepted)}, {"AdditionalKnownFileTypes", std::move(known)}};
}

json response(json limits) {
    return {{"Uri", "/api/v2/user/ana!uploadlimits"}, {"UserUploadLimits", std::move(limits)}};
}

TEST(UploadLimitsDecodingTest, DecodesAFullReplyWithSetsDerivedAsSent) {
    json image = limit("Image", {fileType("JPG", "image/jpeg"), fileType("png", "image/png")},
                       {fileType("bmp", "image/bmp")});
    image["MaxSize"] = 524288000;
    image["MaxPixels"] = 4000000000LL;
    json video = limit("Video", {fileType("mov", "video/quicktime")});
    video["MaxDuration"] = 1320;
    video["MinHeight"] = 240;
    video["MinWidth"] = 320;

    // The extension and MIME sets come from the accepted file types, and the additional-known sets
    // come from the known list. allAcceptedFileExtensions joins only the accepted ones, so "bmp"
    // is left out.
    const auto limits = TQAPIResponseUploadLimits::decode(response({image, video}));

    EXPECT_EQ(limits->uri(), "/api/v2/user/ana!uploadlimits");
    ASSERT_EQ(limits->allUploadLimits().size(), 2u);
    ASSERT_TRUE(limits->imageUploadLimit());
    ASSERT_TRUE(limits->videoUploadLimit());
    EXPECT_FALSE(limits->rawUploadLimit());
    EXPECT_FALSE(limits->sidecarUploadLimit());
    const auto& imageLimit = *limits->imageUploadLimit();
    // Texts are kept exactly as the service sends them.
    EXPECT_EQ(imageLimit.acceptedFileExtensions(), (std::set<std::string>{"JPG", "png"}));
    EXPECT_EQ(imageLimit.acceptedMimeTypes(), (std::set<std::string>{"image/jpeg", "image/png"}));
    EXPECT_EQ(imageLimit.additionalKnownFileExtensions(), (std::set<std::string>{"bmp"}));
    EXPECT_EQ(imageLimit.additionalKnownMimeTypes(), (std::set<std::string>{"image/bmp"}));
    EXPECT_EQ(imageLimit.maxSize(), 524288000u);
    EXPECT_EQ(imageLimit.maxPixels(), 4000000000u);
    EXPECT_EQ(imageLimit.maxDuration(), std::nullopt);
    // The text "FFD8FF" is read as three bytes.
    EXPECT_EQ(imageLimit.acceptedFileTypes()[0].magicBytes[0].bytes, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}));
    const auto& videoLimit = *limits->videoUploadLimit();
    EXPECT_EQ(videoLimit.maxDuration(), 1320u);
    EXPECT_EQ(videoLimit.minHeight(), 240u);
    EXPECT_EQ(videoLimit.minWidth(), 320u);
    EXPECT_EQ(limits->allAcceptedFileExtensions(), (std::set<std::string>{"JPG", "png", "mov"}));
}

// An empty list is valid: no limits at all, and uploadLimit returns null for every kind.
TEST(UploadLimitsDecodingTest, EmptyListDecodesToNoLimits) {
    const auto limits = TQAPIResponseUploadLimits::decode(response(json::array()));
    EXPECT_TRUE(limits->allUploadLimits().empty());
    EXPECT_TRUE(limits->allAcceptedFileExtensions().empty());
    for (FileType kind : allFileTypes) EXPECT_FALSE(limits->uploadLimit(kind));
}

// The "Audio" entry is dropped without harming the RAW entry after it.
TEST(UploadLimitsDecodingTest, UnknownLimitTypeIsSkippedAndOthersDecode) {
    const auto limits = TQAPIResponseUploadLimits::decode(
        response({limit("Audio", {fileType("mp3", "audio/mpeg")}), limit("RAW", {fileType("dng", "image/x-dng")})}));
    ASSERT_EQ(limits->allUploadLimits().size(), 1u);
    EXPECT_EQ(limits->allUploadLimits()[0]->type(), FileType::raw);
    EXPECT_TRUE(limits->rawUploadLimit());
    EXPECT_EQ(limits->allAcceptedFileExtensions(), (std::set<std::string>{"dng"}));
}

TEST(UploadLimitsDecodingTest, BadFileTypeDropsItsWholeLimit) {
    // Each of these breaks one file type, and with it its limit.
    const std::vector<json> brokenTypes{
        {{"Mime", "image/png"}},                      // no extension
        {{"Extension", "png"}},                       // no MIME type
        {{"Extension", 7}, {"Mime", "image/png"}},    // extension not a text
    };
    // One broken file type voids the whole image limit, while the video limit in the same reply
    // still decodes.
    for (const auto& broken : brokenTypes) {
        const auto limits = TQAPIResponseUploadLimits::decode(
            response({limit("Image", {fileType("jpg", "image/jpeg"), broken}), limit("Video", {fileType("mov", "v")})}));
        EXPECT_FALSE(limits->imageUploadLimit()) << broken.dump();
        EXPECT_TRUE(limits->videoUploadLimit()) << broken.dump();
        EXPECT_EQ(limits->allAcceptedFileExtensions(), (std::set<std::string>{"mov"})) << broken.dump();
    }
}

// A missing known list, a missing Type, or a Type that is not text each cause the entry to be
// skipped.
TEST(UploadLimitsDecodingTest, LimitWithoutItsListsOrTypeIsSkipped) {
    json noKnown = {{"Type", "Image"}, {"AcceptedFileTypes", json::array()}};
    json noType = {{"AcceptedFileTypes", json::array()}, {"AdditionalKnownFileTypes", json::array()}};
    json typeNotText = limit("Image", json::array());
    typeNotText["Type"] = 1;
    const auto limits = TQAPIResponseUploadLimits::decode(response({noKnown, noType, typeNotText}));
    EXPECT_TRUE(limits->allUploadLimits().empty());
}

// Both image entries stay in allUploadLimits, in order. imageUploadLimit points at the later one,
// and the extension union includes both.
TEST(UploadLimitsDecodingTest, LaterLimitOfTheSameKindTakesTheSlot) {
    const auto limits = TQAPIResponseUploadLimits::decode(
        response({limit("Image", {fileType("jpg", "a")}), limit("Image", {fileType("png", "b")})}));
    ASSERT_EQ(limits->allUploadLimits().size(), 2u);
    EXPECT_EQ(limits->imageUploadLimit(), limits->allUploadLimits()[1]);
    EXPECT_EQ(limits->allAcceptedFileExtensions(), (std::set<std::string>{"jpg", "png"}));
}

// MaxSize is kept only when it reads as an unsigned integer: 100.0 counts, while -1, 1.5, "100"
// and null read as absent. In every case the limit itself still decodes.
TEST(UploadLimitsDecodingTest, OptionalNumbersThatAreNotUnsignedReadAsAbsent) {
    const std::vector<std::pair<json, std::optional<std::uint64_t>>> cases{
        {-1, std::nullopt}, {1.5, std::nullopt}, {"100", std::nullopt}, {nullptr, std::nullopt},
        {0, 0u},            {100, 100u},         {100.0, 100u},
    };
    for (const auto& [value, expected] : cases) {
        json image = limit("Image", {fileType("jpg", "image/jpeg")});
        image["MaxSize"] = value;
        const auto limits = TQAPIResponseUploadLimits::decode(response({image}));
        ASSERT_TRUE(limits->imageUploadLimit()) << value.dump();
        EXPECT_EQ(limits->imageUploadLimit()->maxSize(), expected) << value.dump();
    }
}

// Without ByteOffset the offset is 0, and without MagicBytes the list is empty. One number among
// the magic texts empties the whole list but keeps the offset. A negative offset reads as 0.
TEST(UploadLimitsDecodingTest, FileTypeFallbacks) {
    const auto withoutOffset = decodeFileTypeInfo({{"Extension", "jpg"}, {"Mime", "image/jpeg"}});
    EXPECT_EQ(withoutOffset.magicBytesOffset, 0u);
    EXPECT_TRUE(withoutOffset.magicBytes.empty());

    const auto numberAmongTexts =
        decodeFileTypeInfo({{"Extension", "cr2"}, {"Mime", "m"}, {"MagicBytes", {"4949", 5, "4D4D"}}, {"ByteOffset", 8}});
    EXPECT_TRUE(numberAmongTexts.magicBytes.empty());
    EXPECT_EQ(numberAmongTexts.magicBytesOffset, 8u);

    const auto negativeOffset = decodeFileTypeInfo({{"Extension", "x"}, {"Mime", "m"}, {"ByteOffset", -4}});
    EXPECT_EQ(negativeOffset.magicBytesOffset, 0u);
}

// Decoding throws in four cases: no list, a list that is text, no Uri, and an array instead of an
// object.
TEST(UploadLimitsDecodingTest, RecordWithoutUsableListOrUriFails) {
    EXPECT_ANY_THROW(TQAPIResponseUploadLimits::decode({{"Uri", "/u"}}));
    EXPECT_ANY_THROW(TQAPIResponseUploadLimits::decode({{"Uri", "/u"}, {"UserUploadLimits", "none"}}));
    EXPECT_ANY_THROW(TQAPIResponseUploadLimits::decode({{"UserUploadLimits", json::array()}}));
    EXPECT_ANY_THROW(TQAPIResponseUploadLimits::decode(json::array()));
}

}  // namespace
}  // namespace tolvane
