/*
 * Checks how node, album, album-node and folder-node records decode from JSON through
 * TQAPIResponseObject::decode. A required field that is missing, null, of the wrong type or an
 * unknown enum value makes decode return nothing, while a bad optional field only leaves that
 * field empty. An album node needs the album object nested under Uris.Album.Album, and decode also
 * takes raw text, refusing text that isn't JSON.
 */
#include "api/tq_api_response_object.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using nlohmann::json;

// A node with every field set; each test changes one copy. Privacy and EffectivePrivacy, and
// SecurityType and EffectiveSecurityType, hold different values, so each accessor is seen to read
// its own key.
json nodeObject() {
    return json{{"Uri", "/api/v2/node/abc"},
                {"EffectivePrivacy", "Unlisted"},
                {"EffectiveSecurityType", "None"},
                {"HasChildren", true},
                {"Name", "Trip"},
                {"NodeID", "abc"},
                {"Type", "Album"},
                {"Privacy", "Private"},
                {"SecurityType", "Password"},
                {"UrlName", "Trip"},
                {"WebUri", "https://jo.example/Trip"}};
}

TEST(TQAPIResponseNodeTest, DecodesEveryField) {
    const auto node = TQAPIResponseObject::decode<TQAPIResponseNode>(nodeObject());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->uri(), "/api/v2/node/abc");
    EXPECT_EQ(node->effectivePrivacyLevel(), NodePrivacyLevel::unlisted);
    EXPECT_EQ(node->effectiveSecurityType(), NodeSecurityType::none);
    EXPECT_EQ(node->hasChildren(), true);
    EXPECT_EQ(node->name(), "Trip");
    EXPECT_EQ(node->nodeID(), "abc");
    EXPECT_EQ(node->nodeType(), NodeType::album);
    EXPECT_EQ(node->privacyLevel(), NodePrivacyLevel::private_);
    EXPECT_EQ(node->securityType(), NodeSecurityType::password);
    EXPECT_EQ(node->urlName(), "Trip");
    EXPECT_EQ(node->webUri(), "https://jo.example/Trip");
}

TEST(TQAPIResponseNodeTest, OptionalFieldsNeverFailTheRecord) {
    json object = nodeObject();
    object.erase("EffectivePrivacy");
    object["Privacy"] = "Secret";
    // "Secret" is no known privacy level and "yes" is a string where a bool belongs, yet the
    // record still decodes, with these fields left empty.
    object["HasChildren"] = "yes";
    const auto node = TQAPIResponseObject::decode<TQAPIResponseNode>(object);
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->effectivePrivacyLevel().has_value());
    EXPECT_FALSE(node->privacyLevel().has_value());
    EXPECT_FALSE(node->hasChildren().has_value());
}

TEST(TQAPIResponseNodeTest, RequiredFieldProblemsGiveNoRecord) {
    // Each breakage goes into a fresh copy, so only one required field is wrong at a time. Uri
    // belongs to the base record, so base fields are checked as well.
    const std::vector<std::pair<std::string, json>> breakages = {
        {"SecurityType", nullptr},   // null
        {"Type", "Gallery"},         // unknown kind
        {"SecurityType", "Grant"},   // unknown security type
        {"Name", 42},                // wrong type
        {"Uri", nullptr},            // base record's key
    };
    for (const auto& [key, value] : breakages) {
        json object = nodeObject();
        object[key] = value;
        EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseNode>(object)) << key;
    }
    json missing = nodeObject();
    missing.erase("SecurityType");
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseNode>(missing));
}

TEST(TQAPIResponseAlbumTest, ImageCountIsOptionalUriIsNot) {
    const auto album = TQAPIResponseObject::decode<TQAPIResponseAlbum>(json{{"Uri", "/api/v2/album/x"}});
    ASSERT_TRUE(album);
    EXPECT_FALSE(album->imageCount().has_value());
    const auto counted =
        TQAPIResponseObject::decode<TQAPIResponseAlbum>(json{{"Uri", "/api/v2/album/x"}, {"ImageCount", 7}});
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->imageCount(), 7);
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseAlbum>(json{{"ImageCount", 7}}));
}

TEST(TQAPIResponseAlbumNodeTest, ReadsTheInlineAlbum) {
    json object = nodeObject();
    // The album node reads albumUri from Uris.Album.Uri and imageCount from the nested Album
    // object, while uri stays the node's own.
    object["Uris"] = {{"Album", {{"Uri", "/api/v2/album/x"}, {"Album", {{"Uri", "/api/v2/album/x"}, {"ImageCount", 3}}}}}};
    const auto node = TQAPIResponseObject::decode<TQAPIResponseAlbumNode>(object);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->albumUri(), "/api/v2/album/x");
    EXPECT_EQ(node->imageCount(), 3);
    EXPECT_EQ(node->uri(), "/api/v2/node/abc");

    // Only the link, without the album object itself: no record.
    object["Uris"] = {{"Album", {{"Uri", "/api/v2/album/x"}}}};
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseAlbumNode>(object));
}

TEST(TQAPIResponseFolderNodeTest, ChildCountIsNeverReadFromTheReply) {
    json object = nodeObject();
    object["Type"] = "Folder";
    // The reply's ChildCount of 5 is ignored; only setChildCount fills the value.
    object["ChildCount"] = 5;
    const auto folder = TQAPIResponseObject::decode<TQAPIResponseFolderNode>(object);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->childCount().has_value());
    folder->setChildCount(2);
    EXPECT_EQ(folder->childCount(), 2);
}

TEST(TQAPIResponseObjectTest, DecodesFromTextAndRefusesBrokenText) {
    EXPECT_TRUE(TQAPIResponseObject::decode<TQAPIResponseAlbum>(std::string_view(R"({"Uri":"/a"})")));
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseAlbum>(std::string_view("not json")));
    // Bytes that aren't valid UTF-8 are refused like any other text that isn't JSON.
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseAlbum>(std::string_view("\xff\xfe")));
}

}  // namespace
}  // namespace tolvane
