#pragma once
// The remotely controlled switches the application understands. On the wire
// and in storage a flag is named by its dotted text; names are matched whole,
// exactly and case-sensitively, and unknown names are ignored.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

enum class FeatureFlagKey {
    autoBackupFolderName,
    autoBackupConcurrentUploads,
    autoBackupMaxMediaPerGallery,
    autoBackupMinBatteryLevel,
    autoBackupShowDebugLog,
    autoBackupShowSettings,
    autoBackupSummaryDeliveryFrequencyType,
    autoBackupVideoDisabled,
    autoBackupVideoEnabled,
    autoBackupVideoEnabledBackground,
    autoBackupVideoMaxFileSize,
    discoverAutoBackupPrompt,
    discoverAutoBackupPromptAllowDisable,
    discoverAutoBackupPromptFrequency,
    forceShowWelcomeCard,
    forceShowWhatsNew,
    intercomEnabled,
    logSystemEnabled,
    machineLearningEnabled,
    showSDCardImportButton,
    uploadHEIC,
    enableReportContent,
    simpleUploadingExperiment,
    macAutoUploadShowSetting,
    macCopyLogsOnExit,
    macMachineLearningEnabled,
    macAppStoreEndOfLifeMsg,
    testBoolean,
    testDouble,
    testInt,
    testString,
};

// The dotted name, for example "apps.mac.machine-learning.enable".
std::string_view dottedName(FeatureFlagKey key);
// The key whose dotted name is exactly `text`; none for any other text.
std::optional<FeatureFlagKey> featureFlagKeyFromDottedName(std::string_view text);

class FeatureFlagKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key from a single coded value; throws FeatureFlagKeyError with
// "Feature flag key must be a String." or "Unexpected feature flag key: <text>".
FeatureFlagKey decodeFeatureFlagKey(const nlohmann::json& value);

}  // namespace tolvane
