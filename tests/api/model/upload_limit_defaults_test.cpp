/*
 * Pins the built-in default limits. Their uri is "default", and they hold only an image limit and
 * a video limit. The test fixes their extension counts, their file-type counts and their numeric
 * bounds.
 */
#include <gtest/gtest.h>

#include "api/model/upload_limits.h"

namespace tolvane {
namespace {

TEST(UploadLimitDefaultsTest, ImageAndVideoOnlyWithGifAcceptedByExtension) {
    const auto& limits = BaseUploadLimits::defaultLimits();
    EXPECT_EQ(limits->uri(), "default");
    ASSERT_EQ(limits->allUploadLimits().size(), 2u);
    EXPECT_FALSE(limits->rawUploadLimit());
    EXPECT_FALSE(limits->sidecarUploadLimit());

    const auto& image = *limits->imageUploadLimit();
    EXPECT_EQ(image.type(), FileType::image);
    EXPECT_TRUE(image.acceptedFileExtensions().count("gif"));
    // The image limit accepts gif by extension, but gif has no entry among the four accepted file
    // types, so its extension set and its file-type list differ.
    EXPECT_EQ(image.acceptedFileTypes().size(), 4u);  // gif has no file-type entry
    EXPECT_TRUE(image.acceptedMimeTypes().empty());
    // 524288000 equals 500 × 1024 × 1024.
    EXPECT_EQ(image.maxSize(), 524288000u);
    EXPECT_EQ(image.maxPixels(), 4000000000u);

    const auto& video = *limits->videoUploadLimit();
    EXPECT_EQ(video.type(), FileType::video);
    EXPECT_EQ(video.acceptedFileExtensions().size(), 13u);
    EXPECT_EQ(video.acceptedFileTypes().size(), 13u);
    EXPECT_EQ(video.maxDuration(), 1320u);
    // 3221225472 equals 3 × 1024 × 1024 × 1024.
    EXPECT_EQ(video.maxSize(), 3221225472u);
    EXPECT_EQ(video.minHeight(), 240u);
    EXPECT_EQ(video.minWidth(), 320u);

    // This is the union of the extensions of both limits.
    EXPECT_EQ(limits->allAcceptedFileExtensions().size(), 18u);
}

}  // namespace
}  // namespace tolvane
