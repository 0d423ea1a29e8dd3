#include "api/model/magic_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

TEST(MagicBytesTest, ReadsHexPairsTolerantly) {
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases{
        {"", {}},
        {"FFD8FF", {0xFF, 0xD8, 0xFF}},
        {"ffd8", {0xFF, 0xD8}},
        {"0A", {0x0A}},
        {"zz", {0x00}},       // no leading hex digit reads as 0
        {"4z", {0x04}},       // reading stops at the first other character
        {" 9", {0x09}},       // leading white space is skipped
        {"ABC", {0xAB, 0x0C}},  // a lone last digit reads as one digit
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(magicBytesFromHexText(text).bytes, bytes) << text;
    }
}

TEST(MagicBytesTest, DecodingAValueThatIsNoTextFails) {
    EXPECT_EQ(decodeMagicBytes(nlohmann::json("4949")).bytes, (std::vector<std::uint8_t>{0x49, 0x49}));
    EXPECT_THROW(decodeMagicBytes(nlohmann::json(12)), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tolvane
