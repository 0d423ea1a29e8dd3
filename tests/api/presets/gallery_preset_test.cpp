/*
 * Checks GalleryPreset::fromDictionary, which turns one album-template JSON object into a preset
 * or nothing, and the preset's equality operator. Required "Uri" and "Name" text decides whether a
 * preset exists at all; every other member has a type it must match or it falls back to the more
 * restrictive value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/presets/gallery_preset.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Numeric flags count when nonzero: "IsDefault": 1 and "AllowDownloads": 2 both read as true;
// "Privacy" is matched as raw text, here "Unlisted".
TEST(GalleryPresetTest, ReadsEveryMemberOfATemplate) {
    auto preset = GalleryPreset::fromDictionary(json::parse(R"({
        "Uri": "/api/v2/albumtemplate/T-1", "Name": "Clients",
        "IsDefault": 1, "Privacy": "Unlisted", "AllowDownloads": 2,
        "Watermark": true, "WatermarkUri": "/api/v2/watermark/W-1", "Printable": true})"));
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->uri(), "/api/v2/albumtemplate/T-1");
    EXPECT_EQ(preset->title(), "Clients");
    EXPECT_TRUE(preset->isDefault);
    EXPECT_EQ(preset->privacy, NodePrivacyLevel::unlisted);
    EXPECT_TRUE(preset->allowDownload);
    EXPECT_TRUE(preset->applyWatermark);
    EXPECT_EQ(preset->waterMarkURI, "/api/v2/watermark/W-1");
    EXPECT_TRUE(preset->printable);
}

// A string "yes" is not a default flag, "public" does not match the raw value, 0 disallows
// downloads, and the watermark URI is ignored because "Watermark" is false.
TEST(GalleryPresetTest, MissingOrMistypedMembersFallBackToTheRestrictiveSettings) {
    auto preset = GalleryPreset::fromDictionary(json::parse(R"({
        "Uri": "/api/v2/albumtemplate/T-2", "Name": "Plain",
        "IsDefault": "yes", "Privacy": "public", "AllowDownloads": 0,
        "Watermark": false, "WatermarkUri": "/api/v2/watermark/W-1", "Printable": 1})"));
    ASSERT_TRUE(preset);
    EXPECT_FALSE(preset->isDefault);
    EXPECT_EQ(preset->privacy, NodePrivacyLevel::private_) << "raw values match case-sensitively";
    EXPECT_FALSE(preset->allowDownload);
    EXPECT_FALSE(preset->applyWatermark);
    EXPECT_EQ(preset->waterMarkURI, std::nullopt) << "no watermark, so its URI is not taken";
    EXPECT_FALSE(preset->printable) << "printing is a boolean member, not a number";
}

// When both members are present, "AlbumTemplateUri" gives the preset's URI instead of "Uri".
TEST(GalleryPresetTest, TemplateUriWinsOverTheObjectUri) {
    auto preset = GalleryPreset::fromDictionary(json::parse(
        R"({"Uri": "/api/v2/user/jo!albumtemplate/1", "AlbumTemplateUri": "/api/v2/albumtemplate/T-9", "Name": "A"})"));
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->uri(), "/api/v2/albumtemplate/T-9");
}

// Cases: only "AlbumTemplateUri" (not enough without "Uri"), no "Name", a numeric "Uri", a null
// "Name", and an array instead of an object.
TEST(GalleryPresetTest, ObjectsWithoutUriOrNameGiveNoPreset) {
    for (const char* text : {R"({"AlbumTemplateUri": "/api/v2/albumtemplate/T-9", "Name": "A"})",
                             R"({"Uri": "/api/v2/albumtemplate/T-9"})", R"({"Uri": 7, "Name": "A"})",
                             R"({"Uri": "/u", "Name": null})", R"(["Uri", "Name"])"}) {
        EXPECT_FALSE(GalleryPreset::fromDictionary(json::parse(text))) << text;
    }
}

// Title, default flag, watermark and printable are ignored by ==; only URI, privacy and
// allowDownload are compared.
TEST(GalleryPresetTest, EqualityLooksAtUriPrivacyAndDownloadsOnly) {
    GalleryPreset a("/t/1", "First");
    GalleryPreset b("/t/1", "Second");
    b.isDefault = true;
    b.applyWatermark = true;
    b.printable = true;
    EXPECT_EQ(a, b);
    b.allowDownload = true;
    EXPECT_NE(a, b);
    GalleryPreset c("/t/1", "First");
    c.privacy = NodePrivacyLevel::public_;
    EXPECT_NE(a, c);
    EXPECT_NE(a, GalleryPreset("/t/2", "First"));
}

}  // namespace
}  // namespace tolvane
