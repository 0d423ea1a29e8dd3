/*
 * FileType has four kinds, listed in allFileTypes in the order image, RAW, sidecar, video. Each
 * kind has a raw-value text that converts both ways and is also decoded from JSON.
 */
#include "api/model/file_type.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

TEST(FileTypeTest, RawValuesRoundTripInCaseOrder) {
    const std::vector<std::pair<FileType, std::string>> expected{
        {FileType::image, "Image"}, {FileType::raw, "RAW"}, {FileType::sidecar, "Sidecar"}, {FileType::video, "Video"}};
    // Checking the size first stops the loop from indexing past either list if the number of kinds
    // changes.
    ASSERT_EQ(allFileTypes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(allFileTypes[i], expected[i].first);
        EXPECT_EQ(rawValue(expected[i].first), expected[i].second);
        EXPECT_EQ(fileTypeFromRawValue(expected[i].second), expected[i].first);
    }
}

// Lookup is exact: other casings and the empty text give nullopt.
TEST(FileTypeTest, RawValueIsCaseSensitive) {
    EXPECT_EQ(fileTypeFromRawValue("IMAGE"), std::nullopt);
    EXPECT_EQ(fileTypeFromRawValue("raw"), std::nullopt);
    EXPECT_EQ(fileTypeFromRawValue(""), std::nullopt);
}

// decodeFileType tells a text naming no kind, which raises FileTypeUnknownValueError, apart from a
// value that is not text at all, which surfaces as nlohmann's type_error.
TEST(FileTypeTest, DecodingTellsUnknownTextFromWrongType) {
    EXPECT_EQ(decodeFileType(nlohmann::json("Sidecar")), FileType::sidecar);
    EXPECT_THROW(decodeFileType(nlohmann::json("Audio")), FileTypeUnknownValueError);
    EXPECT_THROW(decodeFileType(nlohmann::json(3)), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tolvane
