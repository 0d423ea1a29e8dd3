#pragma once
// The analysis record of one image: when each detection was recorded, on
// which system version, and whether its metadata reached the service.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/entities/supported_media_type.h"
#include "platform/clock.h"
#include "store/stack/managed_object.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class MachineLearningEntity final : public ManagedObject {
public:
    struct Attribute {
        enum : std::size_t {
            localIdentifier,
            assetVersion,
            faceDetectionDate,
            objectDetectionDate,
            textDetectionDate,
            imageUri,
            macOSMajorVersion,
            macOSMinorVersion,
            macOSPatchVersion,
            isUploaded,
            errorCount,
            rawMediaType,
        };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "MachineLearningEntity";

    // The first row with the identifier; nothing when there is none or the
    // read fails. Enters the context itself.
    static std::shared_ptr<MachineLearningEntity> fetch(const std::string& localIdentifier,
                                                        TNManagedObjectContext& context);
    // The row, else a new one of version 0 (saved). Enters the context.
    static std::shared_ptr<MachineLearningEntity> fetchOrCreate(const std::string& localIdentifier,
                                                                TNManagedObjectContext& context);
    // Inserts and saves a row (version, identifier, not uploaded). When the
    // save fails the error is logged and nothing is returned; the complete
    // new row stays in the context for its next save. Runs on the context's
    // executor.
    static std::shared_ptr<MachineLearningEntity> create(std::int16_t assetVersion, const std::string& localIdentifier,
                                                         TNManagedObjectContext& context);

    std::string localIdentifier() const { return text(Attribute::localIdentifier); }
    void setLocalIdentifier(const std::string& value) { setText(Attribute::localIdentifier, value); }
    std::int16_t assetVersion() const { return int16(Attribute::assetVersion); }
    void setAssetVersion(std::int16_t value) { setInt16(Attribute::assetVersion, value); }
    std::optional<WallTime> faceDetectionDate() const { return date(Attribute::faceDetectionDate); }
    void setFaceDetectionDate(std::optional<WallTime> value) { setDate(Attribute::faceDetectionDate, value); }
    std::optional<WallTime> objectDetectionDate() const { return date(Attribute::objectDetectionDate); }
    void setObjectDetectionDate(std::optional<WallTime> value) { setDate(Attribute::objectDetectionDate, value); }
    std::optional<WallTime> textDetectionDate() const { return date(Attribute::textDetectionDate); }
    void setTextDetectionDate(std::optional<WallTime> value) { setDate(Attribute::textDetectionDate, value); }
    std::optional<std::string> imageUri() const { return optionalText(Attribute::imageUri); }
    void setImageUri(std::optional<std::string> value) { setText(Attribute::imageUri, std::move(value)); }
    std::int16_t macOSMajorVersion() const { return int16(Attribute::macOSMajorVersion); }
    void setMacOSMajorVersion(std::int16_t value) { setInt16(Attribute::macOSMajorVersion, value); }
    std::int16_t macOSMinorVersion() const { return int16(Attribute::macOSMinorVersion); }
    void setMacOSMinorVersion(std::int16_t value) { setInt16(Attribute::macOSMinorVersion, value); }
    std::int16_t macOSPatchVersion() const { return int16(Attribute::macOSPatchVersion); }
    void setMacOSPatchVersion(std::int16_t value) { setInt16(Attribute::macOSPatchVersion, value); }
    bool isUploaded() const { return boolean(Attribute::isUploaded); }
    void setIsUploaded(bool value) { setBoolean(Attribute::isUploaded, value); }
    std::int16_t errorCount() const { return int16(Attribute::errorCount); }
    void setErrorCount(std::int16_t value) { setInt16(Attribute::errorCount, value); }
    std::int16_t rawMediaType() const { return int16(Attribute::rawMediaType); }
    void setRawMediaType(std::int16_t value) { setInt16(Attribute::rawMediaType, value); }

    // Not stored: the kind of media analysed (photo for a new object).
    SupportedMediaType mediaType = SupportedMediaType::photo;
};

}  // namespace tolvane
