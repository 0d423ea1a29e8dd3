/*
 * Checks the raw-value tables of NodePrivacyLevel, NodeSecurityType and NodeType, and their JSON
 * decoding through get<T>. It also checks how bad input is reported. An unknown privacy or
 * security word raises that enum's own unknown-value error. A non-text value raises
 * JSONDecodingError. An unknown node kind raises JSONDecodingError of kind dataCorrupted.
 */
#include "api/model/node_enums.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/tq_json_decoding.h"

namespace tolvane {
namespace {

TEST(NodeEnumsTest, RawValuesRoundTripExactly) {
    for (auto level : allNodePrivacyLevels) {
        EXPECT_EQ(nodePrivacyLevelFromRawValue(rawValue(level)), level);
        // A privacy level's description is exactly its raw value.
        EXPECT_EQ(description(level), rawValue(level));
    }
    for (auto type : allNodeSecurityTypes) EXPECT_EQ(nodeSecurityTypeFromRawValue(rawValue(type)), type);
    // The raw value is the full word "GrantAccess", not the enumerator's name.
    EXPECT_EQ(rawValue(NodeSecurityType::grant), "GrantAccess");
    EXPECT_EQ(nodeTypeFromRawValue("Page"), NodeType::page);
    EXPECT_FALSE(nodeTypeFromRawValue("page").has_value());
    EXPECT_FALSE(nodePrivacyLevelFromRawValue("public").has_value());
}

TEST(NodeEnumsTest, PrivacyLevelDecodesOnlyItsThreeWords) {
    using nlohmann::json;
    EXPECT_EQ(json("Public").get<NodePrivacyLevel>(), NodePrivacyLevel::public_);
    EXPECT_EQ(json("Unlisted").get<NodePrivacyLevel>(), NodePrivacyLevel::unlisted);
    EXPECT_EQ(json("Private").get<NodePrivacyLevel>(), NodePrivacyLevel::private_);
    for (const char* word : {"public", "PRIVATE", "Secret", ""}) {
        EXPECT_THROW((void)json(word).get<NodePrivacyLevel>(), NodePrivacyLevelUnknownValue) << word;
    }
    // A number instead of text fails as a general decoding error, not as an unknown value.
    EXPECT_THROW((void)json(3).get<NodePrivacyLevel>(), JSONDecodingError);
}

TEST(NodeEnumsTest, SecurityTypeNeedsTheFullWord) {
    using nlohmann::json;
    EXPECT_EQ(json("GrantAccess").get<NodeSecurityType>(), NodeSecurityType::grant);
    // The prefix "Grant" is not accepted.
    EXPECT_THROW((void)json("Grant").get<NodeSecurityType>(), NodeSecurityTypeUnknownValue);
}

TEST(NodeEnumsTest, UnknownNodeKindIsCorruptedData) {
    // try/catch is used instead of EXPECT_THROW so the error's kind can be inspected; FAIL runs
    // only if decoding returned normally.
    try {
        (void)nlohmann::json("Gallery").get<NodeType>();
        FAIL() << "decoded an unknown kind";
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.kind(), JSONDecodingError::Kind::dataCorrupted);
    }
}

}  // namespace
}  // namespace tolvane
