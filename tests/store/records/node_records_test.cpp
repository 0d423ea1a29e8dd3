// Node records: which objects make which record, and what they answer.
#include "store/records/node_records.h"

#include <gtest/gtest.h>

#include "store/records/record_log_capture.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Same log capture as the media tests, so each test sees only its own refusals.
class NodeRecordsTest : public test::RecordLogTest {};

// Builds a node that satisfies every required member. Security and privacy differ from their
// effective values, so the test can tell which member each accessor reads.
json node(const std::string& type = "Folder") {
    return {{"Uri", "/api/v2/node/n1"},       {"Name", "Trip"},
            {"NodeID", "n1"},                 {"UrlName", "Trip"},
            {"WebUri", "https://jo.example/Trip"}, {"Type", type},
            {"SecurityType", "None"},         {"EffectiveSecurityType", "Password"},
            {"Privacy", "Unlisted"},          {"EffectivePrivacy", "Private"}};
}

// Adds the inline album a gallery record needs. Passing text as the image count checks that a bad
// count does not refuse the record.
json withAlbum(json object, json imageCount = 7) {
    object["Uris"]["Album"] = {{"Uri", "/api/v2/album/a1"},
                               {"Album", {{"Uri", "/api/v2/album/a1"}, {"ImageCount", imageCount}}}};
    return object;
}

// The record is used through the Node interface. Service text maps to enumerators, for example
// "Unlisted" to unlisted and "Private" to private_. With no HasChildren member, hasChildren() is
// false.
TEST_F(NodeRecordsTest, ANodeAnswersTheNodeInterface) {
    const auto record = APIResponseNodeObject::make(node());
    ASSERT_TRUE(record);
    const Node& asNode = *record;
    EXPECT_EQ(asNode.uri(), "/api/v2/node/n1");
    EXPECT_EQ(asNode.name(), "Trip");
    EXPECT_EQ(asNode.nodeID(), "n1");
    EXPECT_EQ(asNode.urlName(), "Trip");
    EXPECT_EQ(asNode.nodeType(), NodeType::folder);
    EXPECT_EQ(asNode.privacyLevel(), NodePrivacyLevel::unlisted);
    EXPECT_EQ(asNode.effectivePrivacyLevel(), NodePrivacyLevel::private_);
    EXPECT_EQ(asNode.securityType(), NodeSecurityType::none);
    EXPECT_EQ(asNode.effectiveSecurityType(), NodeSecurityType::password);
    EXPECT_FALSE(asNode.hasChildren());
    EXPECT_FALSE(record->highlightMedia());
}

// The table separates optional members, whose bad or missing value leaves the record made, from
// required ones, whose bad or missing value refuses it.
TEST_F(NodeRecordsTest, RequiredMembersRefuseOptionalOnesDoNot) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool made;
    };
    const Case cases[] = {
        {"unknown privacy", [](json& o) { o["Privacy"] = "Secret"; }, true},
        {"HasChildren as text", [](json& o) { o["HasChildren"] = "yes"; }, true},
        {"no EffectivePrivacy", [](json& o) { o.erase("EffectivePrivacy"); }, true},
        {"unknown type", [](json& o) { o["Type"] = "System"; }, false},
        {"no UrlName", [](json& o) { o.erase("UrlName"); }, false},
        {"unknown security", [](json& o) { o["SecurityType"] = "Secret"; }, false},
        {"Name as number", [](json& o) { o["Name"] = 3; }, false},
        {"no Uri", [](json& o) { o.erase("Uri"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json object = node();
        c.change(object);
        const auto record = APIResponseNodeObject::make(object);
        EXPECT_EQ(static_cast<bool>(record), c.made);
        // An unknown privacy text leaves the level absent instead of refusing the node.
        if (record && std::string(c.what) == "unknown privacy") {
            EXPECT_FALSE(record->privacyLevel());
        }
    }
}

// A plain node record accepts an Album-typed object without its album, but the gallery record does
// not.
TEST_F(NodeRecordsTest, AGalleryRecordNeedsItsInlineAlbum) {
    EXPECT_TRUE(APIResponseNodeObject::make(node("Album")));
    EXPECT_FALSE(APIResponseAlbumNodeObject::make(node("Album")));

    const auto gallery = APIResponseAlbumNodeObject::make(withAlbum(node("Album")));
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->uri(), "/api/v2/node/n1");
    EXPECT_EQ(gallery->albumUri(), "/api/v2/album/a1");
    EXPECT_EQ(gallery->imageCount(), 7);

    // An ImageCount of "many" leaves imageCount() empty while the gallery itself is kept.
    const auto uncounted = APIResponseAlbumNodeObject::make(withAlbum(node("Album"), "many"));
    ASSERT_TRUE(uncounted);
    EXPECT_FALSE(uncounted->imageCount());

    // The class follows the caller, not "Type".
    EXPECT_TRUE(APIResponseAlbumNodeObject::make(withAlbum(node("Folder"))));
    // The folder record likewise accepts an Album-typed object.
    EXPECT_TRUE(APIResponseFolderObject::make(node("Album")));
}

// Without a count, a folder reports 0 children. The count passed to make is stored as given, and a
// count does not rescue an object that lacks required members.
TEST_F(NodeRecordsTest, AFolderCountsItsChildrenOnlyWhenTold) {
    const auto folder = APIResponseFolderObject::make(node());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->childCount(), 0);
    EXPECT_FALSE(folder->hasChildren());

    auto object = node();
    object["HasChildren"] = true;
    const auto counted = APIResponseFolderObject::make(object, 5000);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->childCount(), 5000);
    EXPECT_EQ(counted->hasChildren(), true);
    EXPECT_FALSE(APIResponseFolderObject::make(json{{"Uri", "/x"}}, 3));
}

// The highlight is read from Uris.HighlightImage.Image. A linked Image uri replaces the object's
// own Uri, and the own Uri is used only when no link exists. With neither, or with an array, there
// is no highlight, but the node is still made.
TEST_F(NodeRecordsTest, HighlightImagesTakeTheImageUriAndNeverRefuseTheNode) {
    struct Case {
        const char* what;
        json highlight;
        std::optional<std::string> mediaUri;
        bool movie;
    };
    const Case cases[] = {
        {"image uri only", {{"Uris", {{"Image", {{"Uri", "/api/v2/image/h-0"}}}}}}, "/api/v2/image/h-0", false},
        {"own uri replaced", {{"Uri", "/own"}, {"Uris", {{"Image", {{"Uri", "/api/v2/image/h-1"}}}}}}, "/api/v2/image/h-1", false},
        {"own uri kept", {{"Uri", "/own"}}, "/own", false},
        {"video", {{"Uri", "/own"}, {"IsVideo", true}}, "/own", true},
        {"neither uri", {{"ImageKey", "k"}}, std::nullopt, false},
        {"array", json::array({{{"Uri", "/own"}}}), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json object = withAlbum(node("Album"));
        object["Uris"]["HighlightImage"] = {{"Image", c.highlight}};
        // Both records are upcast to the shared base so one loop checks each of them against the
        // same case.
        for (const auto& record : {std::shared_ptr<const APIResponseNodeObject>(APIResponseAlbumNodeObject::make(object)),
                                   std::shared_ptr<const APIResponseNodeObject>(APIResponseFolderObject::make(object))}) {
            ASSERT_TRUE(record);
            ASSERT_EQ(static_cast<bool>(record->highlightMedia()), c.mediaUri.has_value());
            if (!c.mediaUri) continue;
            EXPECT_EQ(record->highlightMedia()->uri(), *c.mediaUri);
            EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<const APIResponseMovieObject>(record->highlightMedia())),
                      c.movie);
        }
        // The plain node record never reads it.
        EXPECT_FALSE(APIResponseNodeObject::make(object)->highlightMedia());
    }
}

// makeSiteNode picks the record class from Type and writes Type's text to the out parameter. A
// Page gives no node but still records "Page", and a missing Type clears the parameter.
TEST_F(NodeRecordsTest, SiteNodesAreChosenByType) {
    std::optional<std::string> type;
    EXPECT_TRUE(std::dynamic_pointer_cast<const TNFolder>(makeSiteNode(node("Folder"), &type)));
    EXPECT_EQ(type, "Folder");
    EXPECT_TRUE(std::dynamic_pointer_cast<const TNAlbum>(makeSiteNode(withAlbum(node("Album")), &type)));
    // An Album type without its inline album gives no node, since the gallery record refuses it.
    EXPECT_FALSE(makeSiteNode(node("Album"), &type));  // a gallery without its album
    EXPECT_FALSE(makeSiteNode(node("Page"), &type));
    EXPECT_EQ(type, "Page");
    auto untyped = node();
    untyped.erase("Type");
    EXPECT_FALSE(makeSiteNode(untyped, &type));
    EXPECT_FALSE(type);
}

// The refused gallery produces exactly one decode-failure entry, not one for each member it lacks.
TEST_F(NodeRecordsTest, ARefusedGalleryIsLoggedOnceForItsFirstDecode) {
    EXPECT_FALSE(APIResponseAlbumNodeObject::make(node("Album")));
    if (!logIsReadable()) GTEST_SKIP() << "entries go to the journal here";
    const auto errors = uncategorisedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to decode JSON Dictionary: ")) << errors[0];
}

}  // namespace
}  // namespace tolvane
