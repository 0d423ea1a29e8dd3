/*
 * Checks that FolderWatchNameConverter gives display and URL names numbered by overflow, and that
 * supported media types map to and from raw integer values.
 */
#include <gtest/gtest.h>

#include "autoupload/folder_watch_name_converter.h"
#include "store/entities/supported_media_type.h"

namespace tolvane {
namespace {

TEST(FolderWatchNameConverterTest, NumberedNamesAndUrlNames) {
    FolderWatchNameConverter converter;
    struct Case {
        int overflow;
        const char* display;
        const char* folderURL;
        const char* albumURL;
    };
    // Overflow 0 and 1 both give the plain name, and from 2 on a "-n" suffix is added; album URL
    // names also carry a prefix.
    const Case cases[] = {
        {0, "Trip", "Trip", "Photos-from-folder-Trip"},
        {1, "Trip", "Trip", "Photos-from-folder-Trip"},
        {2, "Trip-2", "Trip-2", "Photos-from-folder-Trip-2"},
        {10, "Trip-10", "Trip-10", "Photos-from-folder-Trip-10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(converter.folderName("Trip", c.overflow), c.display);
        EXPECT_EQ(converter.albumName("Trip", c.overflow), c.display);
        EXPECT_EQ(converter.folderURLName("Trip", c.overflow), c.folderURL);
        EXPECT_EQ(converter.albumURLName("Trip", c.overflow), c.albumURL);
    }
    EXPECT_EQ(converter.albumURLName("2024", 2), "Photos-from-folder-2024-2");
}

TEST(FolderWatchNameConverterTest, NumberedSiblingsOfALongNameKeepDistinctUrlNames) {
    FolderWatchNameConverter converter;
    const std::string longName(80, 'a');
    // For an 80-character name the numbered URL names must still differ and keep their "-2"
    // suffix.
    const auto first = converter.albumURLName(longName, 1);
    const auto second = converter.albumURLName(longName, 2);
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.ends_with("-2")) << second;
    EXPECT_NE(converter.folderURLName(longName, 1), converter.folderURLName(longName, 3));
}

TEST(SupportedMediaTypeTest, RawValues) {
    EXPECT_EQ(supportedMediaTypeFromRawValue(0), SupportedMediaType::photo);
    EXPECT_EQ(supportedMediaTypeFromRawValue(1), SupportedMediaType::video);
    EXPECT_EQ(supportedMediaTypeFromRawValue(2), SupportedMediaType::sidecar);
    // Values outside 0 to 2, including -1, give an empty result.
    EXPECT_FALSE(supportedMediaTypeFromRawValue(3));
    EXPECT_FALSE(supportedMediaTypeFromRawValue(-1));
    EXPECT_EQ(rawValue(SupportedMediaType::video), 1);
}

}  // namespace
}  // namespace tolvane
