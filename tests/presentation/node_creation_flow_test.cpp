// Making a gallery or folder from the node settings form, against the
// stand-in: what the service receives is what the form hands over (no
// password for "Anyone" or a private node, no preset for a folder), and
// each refusal reaches the user in its own words.
#include "presentation/node_creation/node_creation_flow.h"

#include <map>

#include "core/string_helpers.h"
#include "node_creation_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Raw privacy numbers as stored on folders and presets; addFolder and addPreset take them, and a
// stored gallery's rawPrivacyLevel is compared with kPrivate.
constexpr int kPublic = 0, kUnlisted = 1, kPrivate = 2;

class NodeCreationFlowTest : public test::SiteAccountTest {
protected:
    // A new flow per call, over the fixture's data manager and site manager with a null third
    // service.
    NodeCreationFlow flow() { return NodeCreationFlow({dataManager, site, nullptr}); }

    // Starts the flow's asynchronous creation and pumps the main queue until the handler sets
    // outcome, for at most 30 seconds; on timeout a default outcome comes back, so later checks
    // fail instead of throwing.
    NodeCreationOutcome create(NodeType type, const ObjectID& parent, const NodeCreationValues& values) {
        std::optional<NodeCreationOutcome> outcome;
        flow().create(type, parent, values, [&](const NodeCreationOutcome& o) { outcome = o; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }, 30s));
        return outcome.value_or(NodeCreationOutcome{});
    }
    // The form as the user leaves it: a name, then `edit`.
    NodeCreationValues fill(NodeType type, const ObjectID& parent, const std::function<void(NodeSettingsForm&)>& edit) {
        // The form comes from the flow for this parent, so it starts from the parent's stored
        // privacy and the stored presets.
        auto form = flow().makeForm(type, parent);
        EXPECT_TRUE(form);
        // makeForm can refuse, for instance when the parent is a gallery as the last test shows;
        // empty values are then returned after the failed expectation.
        if (!form) return {};
        form->appear();
        form->setName("Trip");
        edit(*form);
        // create() yields values only for a non-blank name; "Trip" set above keeps it filled
        // before edit runs.
        return *form->create();
    }
};

TEST_F(NodeCreationFlowTest, TheServiceReceivesExactlyWhatTheFormHandsOver) {
    // Family is the default, so galleries below carry its template URI unless the form has dropped
    // the selection; Weddings is unlisted and not default.
    addPreset("Family", "/api/v2/template/1", kPublic, true);
    addPreset("Weddings", "/api/v2/template/3", kUnlisted, false);
    // Each case applies `edit` after the name is set and lists every key and string value expected
    // in the POST body.
    struct Case {
        const char* what;
        NodeType type;
        std::function<void(NodeSettingsForm&)> edit;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"a password typed, then access back to Anyone", NodeType::album,
         [](NodeSettingsForm& form) {
             form.setAccess(NodeSecurityType::password);
             form.setPassword("hunter2");
             form.setPasswordHint("the usual");
             // Back to Anyone after typing a password: neither Password nor PasswordHint may reach
             // the body.
             form.setAccess(NodeSecurityType::none);
         },
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Public"}, {"SecurityType", "None"},
          {"AlbumTemplateUri", "/api/v2/template/1"}}},
        {"a password, then private", NodeType::album,
         [](NodeSettingsForm& form) {
             form.setAccess(NodeSecurityType::password);
             form.setPassword("hunter2");
             // Changing visibility clears the default preset, so no AlbumTemplateUri is expected,
             // and Private turns access back to None.
             form.setVisibility(NodePrivacyLevel::private_);
         },
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Private"}, {"SecurityType", "None"}}},
        {"password access", NodeType::album,
         [](NodeSettingsForm& form) {
             form.setAccess(NodeSecurityType::password);
             form.setPassword("hunter2");
             form.setPasswordHint("the usual");
         },
         {{"Name", "Trip"}, {"Type", "Album"}, {"Privacy", "Public"}, {"SecurityType", "Password"},
          {"Password", "hunter2"}, {"PasswordHint", "the usual"}, {"AlbumTemplateUri", "/api/v2/template/1"}}},
        {"a folder while a default preset exists", NodeType::folder, [](NodeSettingsForm&) {},
         {{"Name", "Trip"}, {"Type", "Folder"}, {"Privacy", "Public"}, {"SecurityType", "None"}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A parent of its own per case (Parent0, Parent1, ...) keeps one POST per parent and
        // avoids duplicate-name refusals between cases.
        const std::string parentName = "Parent" + std::to_string(index++);
        const auto parent = addFolder(parentName, kPublic);
        auto values = fill(c.type, parent, c.edit);
        const auto outcome = create(c.type, parent, values);
        EXPECT_TRUE(outcome.created) << outcome.detail;
        const auto parentUri = dataManager->mainContext()->existing<Folder>(parent)->uri();
        const auto bodies = creations(parentUri);
        ASSERT_EQ(bodies.size(), 1u);
        std::map<std::string, std::string> received;
        // Each body value is read as a string; json::get throws on any other type.
        for (const auto& [key, value] : bodies[0].items()) received[key] = value.get<std::string>();
        EXPECT_EQ(received, c.expected);
        // The request is the form's parameters, nothing added or dropped.
        std::map<std::string, std::string> formParameters;
        // The body must equal nodeCreationBodyParameters' output exactly.
        for (const auto& [key, value] : nodeCreationBodyParameters(c.type, values)) formParameters[key] = value;
        EXPECT_EQ(received, formParameters);
    }
}

TEST_F(NodeCreationFlowTest, ACreatedNodeIsStoredUnderItsParentAndReportedOnce) {
    const auto parent = addFolder("Trips", kPublic);
    int reports = 0;
    std::optional<NodeCreationOutcome> outcome;
    flow().create(NodeType::album, parent, fill(NodeType::album, parent, [](NodeSettingsForm&) {}),
                  [&](const NodeCreationOutcome& o) {
                      ++reports;
                      outcome = o;
                  });
    ASSERT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }, 30s));
    // Draining again after the first report lets a late second call of the handler show up as
    // reports == 2.
    mainQueue().runPending();
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(outcome->created);
    EXPECT_EQ(outcome->parent, parent);
    // created holds the new node's object ID, found in the main context as a gallery under the
    // folder it was made in.
    const auto gallery = dataManager->mainContext()->existing<UploadAlbumEntity>(*outcome->created);
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->name(), "Trip");
    EXPECT_EQ(gallery->parent()->objectID(), parent);
}

TEST_F(NodeCreationFlowTest, EachRefusalIsExplainedInItsOwnWords) {
    const auto parent = addFolder("Trips", kPublic);
    const auto parentUri = dataManager->mainContext()->existing<Folder>(parent)->uri();
    const auto values = fill(NodeType::album, parent, [](NodeSettingsForm&) {});
    ASSERT_TRUE(create(NodeType::album, parent, values).created);

    // The same values under the same parent are expected to be refused as a duplicate; the message
    // is the localized format with "Gallery" put in.
    const auto duplicate = create(NodeType::album, parent, values);
    EXPECT_FALSE(duplicate.created);
    EXPECT_EQ(duplicate.message, formatWithArgument(localized("create_node_error_format"), "Gallery"));
    EXPECT_EQ(duplicate.detail, "This name already exists. Please choose a different name.");

    // With the limit at one child, already taken by Trip, a new name is refused as full; restoring
    // 1000 lets the later requests through.
    area->setMaxChildren(1);
    auto other = values;
    other.name = "Other";
    const auto full = create(NodeType::album, parent, other);
    EXPECT_EQ(full.detail, "This folder is full; galleries and subfolders cannot be added.");
    area->setMaxChildren(1000);

    area->failNext(parentUri + "!children", standin::ScriptedFailure::status(400));
    const auto refused = create(NodeType::folder, parent, other);
    EXPECT_EQ(refused.message, formatWithArgument(localized("create_node_error_format"), "Folder"));
    EXPECT_EQ(refused.detail, "Injected failure");

    // A reset connection carries no server text, so the generic unknown-error detail is shown.
    area->failNext(parentUri + "!children", standin::ScriptedFailure::reset());
    EXPECT_EQ(create(NodeType::album, parent, other).detail,
              "An unknown error occurred. Please try again and contact support if the problem persists.");
}

TEST_F(NodeCreationFlowTest, TheFormStartsFromTheParentsPrivacyAndTheStoredPresets) {
    addPreset("Family", "/api/v2/template/1", kUnlisted, true);
    const auto privateParent = addFolder("Hidden", kPrivate);
    auto form = flow().makeForm(NodeType::album, privateParent);
    ASSERT_TRUE(form);
    form->appear();
    // A parent stored with raw privacy 2 makes the form private, although the default preset is
    // unlisted.
    EXPECT_TRUE(form->parentIsPrivate());
    EXPECT_EQ(form->visibility(), NodePrivacyLevel::private_);
    ASSERT_EQ(form->presets().size(), 1u);
    EXPECT_EQ(form->presets()[0].uri, "/api/v2/template/1");

    // No parent falls back to the stored root folder; a given parent passes through unchanged.
    EXPECT_EQ(flow().resolveParent(std::nullopt), rootFolder);
    EXPECT_EQ(flow().resolveParent(privateParent), privateParent);
    // No name typed yet, so nothing is handed over.
    EXPECT_FALSE(form->create()) << "no name typed";
    form->setName("X");
    const auto made = create(NodeType::album, privateParent, *form->create()).created;
    ASSERT_TRUE(made);
    EXPECT_EQ(dataManager->mainContext()->existing<UploadAlbumEntity>(*made)->rawPrivacyLevel(), kPrivate);
    EXPECT_FALSE(flow().makeForm(NodeType::album, *made)) << "a gallery is no folder to create in";
}

// Only the first %@ is replaced; with no placeholder the argument is appended after a space.
TEST(FormatWithArgumentTest, ReplacesTheFirstPlaceholderOrAppends) {
    EXPECT_EQ(formatWithArgument("The %@ could not be created.", "Album"), "The Album could not be created.");
    EXPECT_EQ(formatWithArgument("%@ and %@", "A"), "A and %@");
    EXPECT_EQ(formatWithArgument("No placeholder", "A"), "No placeholder A");
}

}  // namespace
}  // namespace tolvane
