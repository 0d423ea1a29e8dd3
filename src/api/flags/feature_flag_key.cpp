/*
 * Maps each feature flag key to its dotted name and back through one fixed table, and decodes a
 * key from a single JSON value. Both lookups walk the table in order and compare names exactly and
 * case-sensitively, so a name that differs in case or has extra whitespace finds nothing.
 * decodeFeatureFlagKey builds on the reverse lookup and turns each failure into a
 * FeatureFlagKeyError. The table and the enumeration must be kept in step: a new enumerator needs
 * a row here, and a name listed twice would resolve to its first row.
 */
#include "api/flags/feature_flag_key.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using K = FeatureFlagKey;

// Holds one row per enumerator, 31 in all. The size written in the type makes the compiler reject
// a row too many, but it does not catch a row too few.
constexpr std::array<std::pair<FeatureFlagKey, std::string_view>, 31> kDottedNames{{
    {K::autoBackupFolderName, "apps.ios.auto-backup-folder-name"},
    {K::autoBackupConcurrentUploads, "apps.ios.auto-backup-concurrent-uploads"},
    {K::autoBackupMaxMediaPerGallery, "apps.ios.auto-backup-max-media-per-gallery"},
    {K::autoBackupMinBatteryLevel, "apps.ios.auto-backup-min-battery-level"},
    {K::autoBackupShowDebugLog, "apps.ios.auto-backup-show-debug-log"},
    {K::autoBackupShowSettings, "apps.ios.auto-backup-show-settings"},
    {K::autoBackupSummaryDeliveryFrequencyType, "apps.ios.notification.auto-backup-summary.delivery-frequency-type"},
    {K::autoBackupVideoDisabled, "apps.ios.auto-backup-video-disabled"},
    {K::autoBackupVideoEnabled, "apps.ios.auto-backup-video-enabled"},
    {K::autoBackupVideoEnabledBackground, "apps.ios.auto-backup-video-enabled-background"},
    {K::autoBackupVideoMaxFileSize, "apps.ios.auto-backup.video-max-size"},
    {K::discoverAutoBackupPrompt, "apps.ios.auto-backup-discovery-prompt"},
    {K::discoverAutoBackupPromptAllowDisable, "apps.ios.auto-backup-discovery-prompt.disable"},
    {K::discoverAutoBackupPromptFrequency, "apps.ios.auto-backup-discovery-prompt.frequency"},
    {K::forceShowWelcomeCard, "apps.ios.welcome.display-override"},
    {K::forceShowWhatsNew, "apps.ios.whats-new.always-show"},
    {K::intercomEnabled, "apps.ios.enable-intercom"},
    {K::logSystemEnabled, "apps.ios.logsystem-enabled"},
    {K::machineLearningEnabled, "apps.ios.machine-learning.enable"},
    {K::showSDCardImportButton, "apps.ios.sdcardimport.enable"},
    {K::uploadHEIC, "apps.ios.heic-upload-enabled"},
    {K::enableReportContent, "apps.ios.report-content-link-enabled"},
    {K::simpleUploadingExperiment, "apps.ios.experiment.velrith-upload"},
    {K::macAutoUploadShowSetting, "apps.mac.auto-upload-show-settings"},
    {K::macCopyLogsOnExit, "apps.mac.copy-logs-to-clipboard-on-exit"},
    {K::macMachineLearningEnabled, "apps.mac.machine-learning.enable"},
    {K::macAppStoreEndOfLifeMsg, "apps.mac.appstore-eol-msg"},
    {K::testBoolean, "apps.ios.test-boolean"},
    {K::testDouble, "apps.ios.test-double"},
    {K::testInt, "apps.ios.test-int"},
    {K::testString, "apps.ios.test-string"},
}};

}  // namespace

std::string_view dottedName(FeatureFlagKey key) {
    // Uses a linear scan, which is cheap for 31 rows and needs no second index kept in step.
    for (const auto& [candidate, name] : kDottedNames) {
        if (candidate == key) return name;
    }
    return {};
}

// Works as the inverse of dottedName. For example, "apps.mac.machine-learning.enable" yields
// macMachineLearningEnabled, while "Apps.mac.machine-learning.enable" or a bare prefix such as
// "apps.mac" yields none.
std::optional<FeatureFlagKey> featureFlagKeyFromDottedName(std::string_view text) {
    for (const auto& [key, name] : kDottedNames) {
        if (name == text) return key;
    }
    return std::nullopt;
}

FeatureFlagKey decodeFeatureFlagKey(const nlohmann::json& value) {
    // Refuses numbers, booleans, null, lists and objects before any text is compared.
    if (!value.is_string()) throw FeatureFlagKeyError("Feature flag key must be a String.");
    // get_ref borrows the stored string instead of copying it; it would throw for a non-string,
    // which the check above rules out.
    const auto& text = value.get_ref<const std::string&>();
    if (auto key = featureFlagKeyFromDottedName(text)) return *key;
    // Puts the offending text into the message whole, for example "Unexpected feature flag key:
    // apps.ios.unknown".
    throw FeatureFlagKeyError("Unexpected feature flag key: " + text);
}

}  // namespace tolvane
