#pragma once
// The form in which a new gallery, folder or page is named and configured
// before it is created, without widgets: its fields, which of them are
// shown and enabled, the reactions between visibility, access and the
// gallery preset, and the values Create hands over. The Qt form shows this
// model's state and forwards every edit to it.
//
//   NodeSettingsForm form(NodeType::album, parentRawPrivacy, presets);
//   form.appear();                 // parent's privacy, default preset
//   form.setName("Trips");
//   if (auto values = form.create()) { ... create the node ... }

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/model/node_enums.h"

namespace tolvane {

// One gallery preset as the form offers it (the stored preset's fields).
struct NodeFormPreset {
    std::string title;
    std::string uri;
    int rawPrivacyLevel = 0;  // as stored: 0 public, 1 unlisted, 2 private; anything else is unknown
    bool isDefault = false;
};

// What Create hands to node creation. Password and hint are present only
// when they take effect (password access on a node that is not private), the
// preset only for a gallery: a folder has no gallery settings to apply.
struct NodeCreationValues {
    std::string name;  // as typed, not trimmed
    std::optional<std::string> presetURI;
    NodePrivacyLevel visibility = NodePrivacyLevel::public_;
    NodeSecurityType access = NodeSecurityType::none;
    std::optional<std::string> password;
    std::optional<std::string> passwordHint;
};

// The body parameters of the creation request for these values ("Name",
// "Type", "Privacy", "SecurityType", then "Password", "PasswordHint" and
// "AlbumTemplateUri" only when present and not empty): what the creation
// request of UserSiteManager sends for them.
std::vector<std::pair<std::string, std::string>> nodeCreationBodyParameters(NodeType type,
                                                                            const NodeCreationValues& values);

class NodeSettingsForm {
public:
    // `presets` in any order: the form sorts them by title. A parent privacy
    // outside 0..2 is treated as private, the safe reading.
    NodeSettingsForm(NodeType type, int parentRawPrivacyLevel, std::vector<NodeFormPreset> presets);

    // Called after every change of the form's state (the widgets refresh).
    std::function<void()> onChange;

    // The form is shown: visibility becomes the parent's, the first default
    // preset is selected, and both reactions run.
    void appear();

    // Edits. Those of a disabled control are ignored.
    void setName(std::string name);
    void selectPreset(std::optional<std::size_t> index);  // index into presets()
    void setVisibility(NodePrivacyLevel visibility);
    void setAccess(NodeSecurityType access);  // none and password only
    void setPassword(std::string password);
    void setPasswordHint(std::string hint);

    // State.
    NodeType nodeType() const { return type_; }
    const std::vector<NodeFormPreset>& presets() const { return presets_; }
    const std::string& name() const { return name_; }
    std::optional<std::size_t> selectedPreset() const { return selectedPreset_; }
    NodePrivacyLevel visibility() const { return visibility_; }
    NodeSecurityType access() const { return access_; }
    const std::string& password() const { return password_; }
    const std::string& passwordHint() const { return passwordHint_; }
    bool parentIsPrivate() const { return parentPrivacy_ == NodePrivacyLevel::private_; }

    // What is shown and enabled.
    std::string nameTitle() const;  // "Gallery Name:", "Folder Name:", "Page Name:"
    bool showsPresetPicker() const { return type_ == NodeType::album; }
    bool presetPickerEnabled() const { return !presets_.empty(); }
    bool visibilityEnabled() const { return !parentIsPrivate(); }
    bool accessEnabled() const { return visibility_ != NodePrivacyLevel::private_; }
    bool showsPasswordFields() const { return access_ == NodeSecurityType::password; }
    std::optional<std::string> privateParentNotice() const;
    bool createEnabled() const;

    // The values to create with, or nothing while Create is disabled.
    std::optional<NodeCreationValues> create() const;

    // Choice labels, shown as they stand (never translated).
    static std::string displayWord(NodeType type);  // "Folder", "Gallery", "Page"
    static std::string label(NodePrivacyLevel visibility);
    static std::string label(NodeSecurityType access);
    static std::string label(const NodeFormPreset& preset);  // title [+ " (Default)"]
    static constexpr NodePrivacyLevel kVisibilityChoices[] = {NodePrivacyLevel::public_, NodePrivacyLevel::unlisted,
                                                              NodePrivacyLevel::private_};
    static constexpr NodeSecurityType kAccessChoices[] = {NodeSecurityType::none, NodeSecurityType::password};

private:
    void presetChanged();
    void visibilityChanged();
    void changed();

    const NodeType type_;
    const NodePrivacyLevel parentPrivacy_;
    std::vector<NodeFormPreset> presets_;
    std::string name_;
    std::optional<std::size_t> selectedPreset_;
    NodePrivacyLevel visibility_ = NodePrivacyLevel::public_;
    NodeSecurityType access_ = NodeSecurityType::none;
    std::string password_;
    std::string passwordHint_;
};

// A stored raw privacy level (0, 1, 2), or nothing for any other number.
std::optional<NodePrivacyLevel> nodePrivacyLevelFromRaw(int raw);

}  // namespace tolvane
