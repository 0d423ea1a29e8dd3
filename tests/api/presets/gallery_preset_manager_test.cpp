/*
 * Checks how GalleryPresetManager files presets and picks a selection, and how the album-template
 * reply readers fill it. addPreset keys presets by URI, appends titles to a display sequence
 * (defaults go to its front), and points each title at the URI that last used it.
 * setSelectedPresetName resolves a title through that map and falls back to the system preset or
 * the account default when the title or its preset cannot be found. addAccountTemplates and
 * systemDefaultTemplate read parsed JSON replies and file or return nothing when the reply's shape
 * is wrong.
 */
#include <deque>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/presets/album_template_replies.h"
#include "api/presets/gallery_preset_manager.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Sets only URI, title and the default flag; every other member stays as the two-argument
// constructor leaves it.
GalleryPreset preset(const std::string& uri, const std::string& title, bool isDefault = false) {
    GalleryPreset p(uri, title);
    p.isDefault = isDefault;
    return p;
}

// Non-default titles are appended in call order, while a default title is pushed in front, so
// "Two" leads although it was added second.
TEST(GalleryPresetManagerTest, DefaultsGoToTheFrontOfTheSequence) {
    GalleryPresetManager manager("jo");
    manager.addPreset(preset("/t/1", "One"));
    manager.addPreset(preset("/t/2", "Two", true));
    manager.addPreset(preset("/t/3", "Three"));
    EXPECT_EQ(manager.sequence, (std::deque<std::string>{"Two", "One", "Three"}));
    EXPECT_EQ(manager.presets.size(), 3u);
    EXPECT_EQ(manager.nameToURI.at("Two"), "/t/2");
}

// The sequence is not deduplicated: both "Same" entries stay, and re-adding /t/1 under a new title
// does not remove its earlier "Same" entry.
TEST(GalleryPresetManagerTest, ALaterPresetTakesOverItsUriAndTitle) {
    GalleryPresetManager manager("jo");
    manager.addPreset(preset("/t/1", "Same"));
    manager.addPreset(preset("/t/2", "Same"));
    auto replacement = preset("/t/1", "Other");
    replacement.allowDownload = true;
    manager.addPreset(replacement);
    EXPECT_EQ(manager.sequence, (std::deque<std::string>{"Same", "Same", "Other"}));
    // The title map keeps the last URI filed under a title, so "Same" now points at /t/2.
    EXPECT_EQ(manager.nameToURI.at("Same"), "/t/2");
    // Presets are keyed by URI, so the third call replaces /t/1 instead of adding a third entry.
    EXPECT_EQ(manager.presets.size(), 2u);
    // The replacement's members win, including its allowDownload.
    EXPECT_TRUE(manager.presets.at("/t/1").allowDownload);
}

// Fallback order: a known title with a filed preset is taken; an unknown title gives the system
// preset; a title whose URI has no preset gives the account default, or the system preset when
// there is none.
TEST(GalleryPresetManagerTest, SelectingByNameFallsBackInOrder) {
    GalleryPresetManager manager("jo");
    auto system = preset("/t/system", "System");
    auto account = preset("/t/default", "Mine", true);
    // The system preset is both assigned and filed, so its title resolves like any other.
    manager.systemPreset = system;
    manager.addPreset(system);
    manager.addPreset(account);
    manager.defaultPreset = account;
    manager.addPreset(preset("/t/other", "Other"));

    manager.setSelectedPresetName("Other");
    EXPECT_EQ(manager.selectedPresetName(), "Other");

    // "Nobody knows" is absent from nameToURI, so the system preset wins even though an account
    // default exists.
    manager.setSelectedPresetName("Nobody knows");
    EXPECT_EQ(manager.selectedPresetName(), "System");

    // Maps a title to a URI that was never filed, to reach the branch that uses the account
    // default.
    manager.nameToURI["Orphan"] = "/t/gone";
    manager.setSelectedPresetName("Orphan");
    EXPECT_EQ(manager.selectedPresetName(), "Mine");
    manager.defaultPreset.reset();
    manager.setSelectedPresetName("Orphan");
    EXPECT_EQ(manager.selectedPresetName(), "System");

    // Clearing the selection leaves no name at all rather than falling back.
    manager.setSelectedPresetName(std::nullopt);
    EXPECT_EQ(manager.selected, std::nullopt);
    EXPECT_EQ(manager.selectedPresetName(), std::nullopt);
}

// The entry without "Uri" is skipped; "IsDefault" counts whether it is 1 or true. A goes to the
// front, B is appended, then C goes in front of A, and C, the last default, becomes the default
// preset.
TEST(AlbumTemplateRepliesTest, AccountTemplatesFileEveryPresetAndTheLastDefault) {
    GalleryPresetManager manager("jo");
    addAccountTemplates(manager, json::parse(R"({"Code": 200, "Response": {"AlbumTemplate": [
        {"Uri": "/t/a", "Name": "A", "IsDefault": 1},
        {"Name": "No uri"},
        {"Uri": "/t/b", "Name": "B"},
        {"Uri": "/t/c", "Name": "C", "IsDefault": true}]}})"));
    EXPECT_EQ(manager.sequence, (std::deque<std::string>{"C", "A", "B"}));
    EXPECT_EQ(manager.presets.size(), 3u);
    ASSERT_TRUE(manager.defaultPreset);
    EXPECT_EQ(manager.defaultPreset->uri(), "/t/c");
    // The test selects nothing, yet the reported selection is the default's title C.
    EXPECT_EQ(manager.selectedPresetName(), "C");
}

// Cases: no "AlbumTemplate" member, an object instead of a list, a list with one non-object
// element (which drops the valid A as well), and a top-level array.
TEST(AlbumTemplateRepliesTest, MalformedAccountListsFileNothing) {
    for (const char* text : {R"({"Response": {}})", R"({"Response": {"AlbumTemplate": {"Uri": "/t/a", "Name": "A"}}})",
                             R"({"Response": {"AlbumTemplate": [{"Uri": "/t/a", "Name": "A"}, 5]}})", R"([])"}) {
        GalleryPresetManager manager("jo");
        addAccountTemplates(manager, json::parse(text));
        EXPECT_TRUE(manager.presets.empty()) << text;
        EXPECT_TRUE(manager.sequence.empty()) << text;
    }
}

// The system default comes only from an object under "AlbumTemplateSystemDefault"; "Privacy":
// "Public" maps to public_.
TEST(AlbumTemplateRepliesTest, SystemDefaultIsReadFromItsOwnMember) {
    auto system = systemDefaultTemplate(json::parse(
        R"({"Response": {"AlbumTemplateSystemDefault": {"Uri": "/t/s", "Name": "Standard", "Privacy": "Public"}}})"));
    ASSERT_TRUE(system);
    EXPECT_EQ(system->uri(), "/t/s");
    EXPECT_EQ(system->privacy, NodePrivacyLevel::public_);

    // A list, an object without "Uri", or an error envelope without "Response" each yield no
    // preset.
    EXPECT_FALSE(systemDefaultTemplate(json::parse(R"({"Response": {"AlbumTemplateSystemDefault": [{"Uri": "/t/s", "Name": "S"}]}})")));
    EXPECT_FALSE(systemDefaultTemplate(json::parse(R"({"Response": {"AlbumTemplateSystemDefault": {"Name": "S"}}})")));
    EXPECT_FALSE(systemDefaultTemplate(json::parse(R"({"Code": 500, "Message": "oops"})")));
}

}  // namespace
}  // namespace tolvane
