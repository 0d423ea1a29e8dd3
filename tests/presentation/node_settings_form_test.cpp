/*
 * Drives NodeSettingsForm directly, without any service, from a node type, the parent's raw
 * privacy and a preset list, calling appear before any edit. The tests check the starting
 * visibility and preset, and how a private or unknown parent locks visibility and access. They
 * also check how visibility, access and preset choices reset one another, when creation is
 * enabled, and which keys nodeCreationBodyParameters yields for each combination. indexOf and
 * parameterMap turn the sorted presets and the parameter list into values the assertions can
 * compare.
 */
#include "presentation/node_form/node_settings_form.h"

#include <map>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

constexpr int kPublic = 0, kUnlisted = 1, kPrivate = 2;

// Family is the only default and Secret the only private one, so picking each shows how a preset's
// privacy moves visibility.
std::vector<NodeFormPreset> samplePresets() {
    // Out of title order on purpose: the form sorts them.
    return {{"Weddings", "/api/v2/template/3", kUnlisted, false},
            {"Family", "/api/v2/template/1", kPublic, true},
            {"Secret", "/api/v2/template/2", kPrivate, false}};
}

// Position of a title among the form's sorted presets, or nullopt when no preset has it.
std::optional<std::size_t> indexOf(const NodeSettingsForm& form, const std::string& title) {
    for (std::size_t i = 0; i < form.presets().size(); ++i)
        if (form.presets()[i].title == title) return i;
    return std::nullopt;
}

// Comparing as a map ignores order; a repeated key would keep its last value.
std::map<std::string, std::string> parameterMap(NodeType type, const NodeCreationValues& values) {
    std::map<std::string, std::string> map;
    for (const auto& [name, value] : nodeCreationBodyParameters(type, values)) map[name] = value;
    return map;
}

TEST(NodeSettingsFormTest, GalleryUnderPublicParentOpensWithDefaultPresetAndItsPrivacy) {
    NodeSettingsForm form(NodeType::album, kPublic, samplePresets());
    form.appear();
    // Sorted by title, Family leads Secret and Weddings.
    ASSERT_EQ(form.presets().front().title, "Family");
    EXPECT_EQ(form.selectedPreset(), indexOf(form, "Family"));
    EXPECT_EQ(form.visibility(), NodePrivacyLevel::public_);
    EXPECT_TRUE(form.visibilityEnabled());
    EXPECT_FALSE(form.privateParentNotice());
    EXPECT_EQ(NodeSettingsForm::label(form.presets().front()), "Family (Default)");
    EXPECT_EQ(form.nameTitle(), "Gallery Name:");
}

TEST(NodeSettingsFormTest, PrivateParentLocksVisibilityAndAccessAndShowsTheNotice) {
    NodeSettingsForm form(NodeType::album, kPrivate, samplePresets());
    form.appear();
    EXPECT_EQ(form.visibility(), NodePrivacyLevel::private_);
    EXPECT_FALSE(form.visibilityEnabled());
    EXPECT_FALSE(form.accessEnabled());
    EXPECT_EQ(form.privateParentNotice(),
              "This gallery is located in a folder set to Private so it is also Private. If you want to change "
              "this, you must first set the folder this gallery is located in to Public or Unlisted.");

    form.setVisibility(NodePrivacyLevel::public_);
    form.setAccess(NodeSecurityType::password);
    for (const char* title : {"Family", "Weddings", "Secret"}) {
        // Even public Family and unlisted Weddings leave visibility Private here, yet each stays
        // selected.
        form.selectPreset(indexOf(form, title));
        EXPECT_EQ(form.visibility(), NodePrivacyLevel::private_) << title;
        EXPECT_EQ(form.selectedPreset(), indexOf(form, title)) << "a preset chosen here stays selected";
    }
    EXPECT_EQ(form.access(), NodeSecurityType::none);
}

TEST(NodeSettingsFormTest, UnknownParentPrivacyIsTreatedAsPrivate) {
    // 7 is none of 0, 1 or 2 and is handled as private; the notice says "folder" because the type
    // is a folder.
    NodeSettingsForm form(NodeType::folder, 7, {});
    form.appear();
    EXPECT_EQ(form.visibility(), NodePrivacyLevel::private_);
    EXPECT_FALSE(form.visibilityEnabled());
    EXPECT_EQ(form.privateParentNotice()->substr(0, 12), "This folder ");
}

TEST(NodeSettingsFormTest, CreateFollowsTheTrimmedName) {
    struct Case {
        std::string name;
        bool enabled;
    } cases[] = {{"", false},        {"   ", false},        {" \n\t\r\n ", false}, {"\u3000\u00a0", false},
                 {"  Trips  ", true}, {"\nTrips\n", true}, {"x", true}};
    // Blank names, including the ideographic and no-break spaces, keep create disabled; others are
    // handed over with their surrounding whitespace.
    for (const auto& c : cases) {
        NodeSettingsForm form(NodeType::album, kPublic, samplePresets());
        form.appear();
        form.setName(c.name);
        EXPECT_EQ(form.createEnabled(), c.enabled) << '"' << c.name << '"';
        const auto values = form.create();
        ASSERT_EQ(values.has_value(), c.enabled) << '"' << c.name << '"';
        if (values) {
            EXPECT_EQ(values->name, c.name) << "handed over as typed";
        }
    }
}

TEST(NodeSettingsFormTest, UnlistedPresetSetsUnlistedAndSwitchingToPublicClearsIt) {
    NodeSettingsForm form(NodeType::album, kPublic, samplePresets());
    form.appear();
    // Weddings is unlisted, so picking it sets Unlisted; changing visibility by hand then
    // deselects it, and no template URI goes out.
    form.selectPreset(indexOf(form, "Weddings"));
    EXPECT_EQ(form.visibility(), NodePrivacyLevel::unlisted);
    form.setVisibility(NodePrivacyLevel::public_);
    EXPECT_EQ(form.selectedPreset(), std::nullopt);
    form.setName("Trip");
    EXPECT_EQ(form.create()->presetURI, std::nullopt);
}

TEST(NodeSettingsFormTest, PrivateVisibilityResetsPasswordAccess) {
    NodeSettingsForm form(NodeType::album, kPublic, samplePresets());
    form.appear();
    form.setAccess(NodeSecurityType::password);
    EXPECT_TRUE(form.showsPasswordFields());
    form.setPassword("hunter2");
    // Private resets password access to None, disables access and hides the password fields.
    form.setVisibility(NodePrivacyLevel::private_);
    EXPECT_EQ(form.access(), NodeSecurityType::none);
    EXPECT_FALSE(form.showsPasswordFields());
    EXPECT_FALSE(form.accessEnabled());
}

TEST(NodeSettingsFormTest, WithoutPresetsThePickerIsDisabledAndNoPresetIsSent) {
    NodeSettingsForm form(NodeType::album, kPublic, {});
    form.appear();
    EXPECT_FALSE(form.presetPickerEnabled());
    form.setName("Trip");
    const auto parameters = parameterMap(NodeType::album, *form.create());
    EXPECT_FALSE(parameters.contains("AlbumTemplateUri"));
}

// The password and hint reach creation only where they take effect, and
// only a gallery carries a preset.
TEST(NodeSettingsFormTest, CreationParametersCarryOnlyWhatApplies) {
    // Under a private parent the default preset stays but password access is refused, so
    // SecurityType is None with no password keys.
    struct Case {
        const char* what;
        NodeType type;
        int parent;
        std::optional<NodePrivacyLevel> visibility;
        NodeSecurityType access;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"gallery, anyone", NodeType::album, kPublic, std::nullopt, NodeSecurityType::none,
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Public"}, {"SecurityType", "None"},
          {"AlbumTemplateUri", "/api/v2/template/1"}}},
        {"gallery, password", NodeType::album, kPublic, std::nullopt, NodeSecurityType::password,
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Public"}, {"SecurityType", "Password"},
          {"Password", "hunter2"}, {"PasswordHint", "the usual"}, {"AlbumTemplateUri", "/api/v2/template/1"}}},
        {"gallery, password then private", NodeType::album, kPublic, NodePrivacyLevel::private_,
         NodeSecurityType::password,
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Private"}, {"SecurityType", "None"}}},
        {"gallery under private parent", NodeType::album, kPrivate, std::nullopt, NodeSecurityType::password,
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Private"}, {"SecurityType", "None"},
          {"AlbumTemplateUri", "/api/v2/template/1"}}},
        {"folder, anyone", NodeType::folder, kPublic, std::nullopt, NodeSecurityType::none,
         {{"Name", "Trip"}, {"Type", "Folder"}, {"Privacy", "Public"}, {"SecurityType", "None"}}},
        {"folder, password", NodeType::folder, kUnlisted, std::nullopt, NodeSecurityType::password,
         {{"Name", "Trip"}, {"Type", "Folder"}, {"Privacy", "Unlisted"}, {"SecurityType", "Password"},
          {"Password", "hunter2"}, {"PasswordHint", "the usual"}}},
    };
    for (const auto& c : cases) {
        NodeSettingsForm form(c.type, c.parent, samplePresets());
        form.appear();
        form.setName("Trip");
        form.setAccess(c.access);
        form.setPassword("hunter2");
        form.setPasswordHint("the usual");
        // Visibility is set last, so a change to Private also clears the preset picked at appear,
        // as the third case expects.
        if (c.visibility) form.setVisibility(*c.visibility);
        ASSERT_TRUE(form.create()) << c.what;
        EXPECT_EQ(parameterMap(c.type, *form.create()), c.expected) << c.what;
    }
}

TEST(NodeSettingsFormTest, EveryChangeIsReported) {
    NodeSettingsForm form(NodeType::album, kPublic, samplePresets());
    int changes = 0;
    // onChange is set before appear; three reports are expected in all from appear, setName and
    // setVisibility.
    form.onChange = [&] { ++changes; };
    form.appear();
    form.setName("a");
    form.setVisibility(NodePrivacyLevel::unlisted);
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace tolvane
