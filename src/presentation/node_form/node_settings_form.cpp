/*
 * Holds the state of the settings form for a new node and keeps its fields consistent as they
 * change. appear seeds the visibility from the parent and selects the default preset. Each setter
 * checks whether its field may change, stores the value and notifies onChange. visibilityChanged
 * and presetChanged bring visibility, access and the selected preset into agreement, and create
 * copies the result into NodeCreationValues, dropping what no longer applies.
 * nodeCreationBodyParameters turns such values into the name and value pairs of a request body.
 */
#include "presentation/node_form/node_settings_form.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/string_helpers.h"

namespace tolvane {

namespace {

// True when the text holds nothing but white space and line breaks (Unicode
// White_Space). Bytes that are not UTF-8 count as content.
bool isBlank(std::string_view text) {
    // ICU offsets are 32-bit, hence the clamp to INT32_MAX. U8_NEXT yields a negative code point
    // for an ill-formed sequence, and that counts as content. Empty text is blank, so an empty
    // name disables creation.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

std::optional<NodePrivacyLevel> presetPrivacy(const NodeFormPreset& preset) {
    return nodePrivacyLevelFromRaw(preset.rawPrivacyLevel);
}

}  // namespace

// Only 0, 1 and 2 are known; anything else, such as 3 or -1, gives nullopt, and each caller
// chooses its own fallback.
std::optional<NodePrivacyLevel> nodePrivacyLevelFromRaw(int raw) {
    switch (raw) {
        case 0: return NodePrivacyLevel::public_;
        case 1: return NodePrivacyLevel::unlisted;
        case 2: return NodePrivacyLevel::private_;
        default: return std::nullopt;
    }
}

std::vector<std::pair<std::string, std::string>> nodeCreationBodyParameters(NodeType type,
                                                                            const NodeCreationValues& values) {
    // These four pairs are always sent; the optional ones follow only when non-empty.
    std::vector<std::pair<std::string, std::string>> parameters{
        {"Name", values.name},
        {"Type", std::string(rawValue(type))},
        {"Privacy", std::string(rawValue(values.visibility))},
        {"SecurityType", std::string(rawValue(values.access))},
    };
    // Empty texts say nothing: an empty password is no password.
    if (values.password && !values.password->empty()) parameters.emplace_back("Password", *values.password);
    if (values.passwordHint && !values.passwordHint->empty()) parameters.emplace_back("PasswordHint", *values.passwordHint);
    if (values.presetURI && !values.presetURI->empty()) parameters.emplace_back("AlbumTemplateUri", *values.presetURI);
    return parameters;
}

NodeSettingsForm::NodeSettingsForm(NodeType type, int parentRawPrivacyLevel, std::vector<NodeFormPreset> presets)
    : type_(type),
      // An unknown stored level locks the form like a private parent: the
      // form never makes a node more visible than its parent may allow.
      parentPrivacy_(nodePrivacyLevelFromRaw(parentRawPrivacyLevel).value_or(NodePrivacyLevel::private_)),
      presets_(std::move(presets)) {
    // The sort is stable and compares titles as bytes, so equal titles keep their stored order. It
    // runs before any index is taken, because selectedPreset_ indexes the sorted vector.
    std::stable_sort(presets_.begin(), presets_.end(),
                     [](const NodeFormPreset& a, const NodeFormPreset& b) { return a.title < b.title; });
}

void NodeSettingsForm::appear() {
    // The order matters. visibilityChanged runs before a preset is selected, so it cannot drop
    // that preset; presetChanged may then move the visibility to the preset's. Example: an
    // unlisted parent with a default preset at raw 0 opens as public.
    visibility_ = parentPrivacy_;
    visibilityChanged();
    const auto isDefault = std::find_if(presets_.begin(), presets_.end(),
                                        [](const NodeFormPreset& preset) { return preset.isDefault; });
    selectedPreset_ = isDefault == presets_.end()
                          ? std::nullopt
                          : std::optional<std::size_t>(static_cast<std::size_t>(isDefault - presets_.begin()));
    if (showsPresetPicker()) presetChanged();
    changed();
}

void NodeSettingsForm::setName(std::string name) {
    name_ = std::move(name);
    changed();
}

// nullopt clears the selection, and an index past the end is ignored.
void NodeSettingsForm::selectPreset(std::optional<std::size_t> index) {
    if (!showsPresetPicker() || !presetPickerEnabled()) return;
    if (index && *index >= presets_.size()) return;
    selectedPreset_ = index;
    presetChanged();
    changed();
}

void NodeSettingsForm::setVisibility(NodePrivacyLevel visibility) {
    // Setting the current value returns early, so onChange is not fired.
    if (!visibilityEnabled() || visibility == visibility_) return;
    visibility_ = visibility;
    visibilityChanged();
    changed();
}

void NodeSettingsForm::setAccess(NodeSecurityType access) {
    // grant is never accepted from the form.
    if (!accessEnabled() || access == NodeSecurityType::grant) return;
    access_ = access;
    changed();
}

void NodeSettingsForm::setPassword(std::string password) {
    password_ = std::move(password);
    changed();
}

void NodeSettingsForm::setPasswordHint(std::string hint) {
    passwordHint_ = std::move(hint);
    changed();
}

void NodeSettingsForm::presetChanged() {
    if (parentIsPrivate() || !selectedPreset_) return;
    // A preset of an unknown privacy leaves the visibility as it is.
    const auto privacy = presetPrivacy(presets_[*selectedPreset_]);
    if (!privacy || *privacy == visibility_) return;
    visibility_ = *privacy;
    visibilityChanged();
}

void NodeSettingsForm::visibilityChanged() {
    // Private forces access to none. In the check that follows, a preset of unknown privacy yields
    // nullopt, which never equals a visibility, so it is dropped on any visibility change.
    if (visibility_ == NodePrivacyLevel::private_) access_ = NodeSecurityType::none;
    // A preset stays selected only while the visibility agrees with it, so
    // switching to public never leaves an unlisted preset behind.
    if (selectedPreset_ && presetPrivacy(presets_[*selectedPreset_]) != visibility_) selectedPreset_.reset();
}

void NodeSettingsForm::changed() {
    if (onChange) onChange();
}

std::string NodeSettingsForm::nameTitle() const {
    // The key is built from the display word, for example "Gallery Name:".
    return localized(displayWord(type_) + " Name:");
}

std::optional<std::string> NodeSettingsForm::privateParentNotice() const {
    if (!parentIsPrivate()) return std::nullopt;
    // For an album this reads "This gallery is located in a folder set to Private...".
    const std::string word = asciiLowercased(displayWord(type_));
    return "This " + word +
           " is located in a folder set to Private so it is also Private. If you want to change this, you must "
           "first set the folder this " +
           word + " is located in to Public or Unlisted.";
}

bool NodeSettingsForm::createEnabled() const {
    // Blank means empty or white space only, so "  " cannot be created.
    return !isBlank(name_);
}

std::optional<NodeCreationValues> NodeSettingsForm::create() const {
    if (!createEnabled()) return std::nullopt;
    NodeCreationValues values;
    values.name = name_;
    values.visibility = visibility_;
    values.access = access_;
    // The password protects only a node that is reachable at all; a private
    // node or one open to anyone must not carry a password the user no
    // longer sees.
    if (access_ == NodeSecurityType::password && visibility_ != NodePrivacyLevel::private_) {
        values.password = password_;
        values.passwordHint = passwordHint_;
    }
    // Presets apply only to albums, so a folder never carries a preset URI even when one is
    // selected.
    if (type_ == NodeType::album && selectedPreset_) values.presetURI = presets_[*selectedPreset_].uri;
    return values;
}

// The user's words: the album type shows as "Gallery"; any value outside the listed enumerators
// falls back to "Folder".
std::string NodeSettingsForm::displayWord(NodeType type) {
    switch (type) {
        case NodeType::folder: return "Folder";
        case NodeType::album: return "Gallery";
        case NodeType::page: return "Page";
    }
    return "Folder";
}

std::string NodeSettingsForm::label(NodePrivacyLevel visibility) {
    switch (visibility) {
        case NodePrivacyLevel::public_: return "Public (Anyone)";
        case NodePrivacyLevel::unlisted: return "Unlisted (Anyone with the Link)";
        case NodePrivacyLevel::private_: return "Private (Only Me)";
    }
    return {};
}

std::string NodeSettingsForm::label(NodeSecurityType access) {
    switch (access) {
        case NodeSecurityType::none: return "Anyone";
        case NodeSecurityType::password: return "People with Password";
        case NodeSecurityType::grant: return "Grant";
    }
    return {};
}

std::string NodeSettingsForm::label(const NodeFormPreset& preset) {
    // The default preset is marked in its label, for example "Wedding (Default)".
    return preset.isDefault ? preset.title + " (Default)" : preset.title;
}

}  // namespace tolvane
