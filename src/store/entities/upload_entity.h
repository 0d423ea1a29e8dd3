#pragma once
// One manual upload of one local file into one gallery. Its key is the
// file's path followed directly by the gallery's uri.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/stack/managed_object.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class UploadAlbumEntity;

class UploadEntity final : public ManagedObject {
public:
    struct Attribute {
        enum : std::size_t {
            sourceFileURL,
            destinationFileName,
            uniqueIdentifier,
            rawStatus,
            rawDuplicateStrategy,
            dateStarted,
            rawDateFinished,
            errorMessage,
            albumImageUri,
            duplicateImageUri,
            md5,
            numberOfRetries,
            album,
            resendNotBefore,
            inFlightSince,
            wholeBodySeconds,
            replacesImageUri,
            imagesBesideChoice,
            changedSendMD5,
            inFlightMD5,
        };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "UploadEntity";
    // The stored count of rows per gallery (group: its key, 0 for none) and
    // status (value), kept by the schema's triggers (tolvane_model.cpp).
    static constexpr const char* statusTally = "UploadEntity_statusTally";

    enum class DuplicateUploadStrategy : std::int16_t { unknown = 0, replaceOriginal = 1, allowDuplicate = 2 };

    // The row's key for a file and a gallery.
    static std::string uniqueIdentifierFor(const std::filesystem::path& file, const std::string& albumUri);

    // The row of the file in the gallery, whatever its status; else a new
    // unsaved row with the file, key, gallery (found or created) and start
    // time set. Nothing when the store cannot be read or the gallery cannot
    // be had; then nothing was inserted. Enters the context itself.
    static std::shared_ptr<UploadEntity> findOrCreate(const std::filesystem::path& file, const std::string& albumUri,
                                                      TNManagedObjectContext& context);
    // findOrCreate for many files of one gallery at once: the rows in the
    // order of `files` (a file named twice gets the same row), with one read
    // of the store for all their keys and one for the gallery, in place of
    // two per file. Empty when the store cannot be read or the gallery
    // cannot be had; then nothing was inserted. Enters the context itself.
    static std::vector<std::shared_ptr<UploadEntity>> findOrCreateAll(const std::vector<std::filesystem::path>& files,
                                                                      const std::string& albumUri,
                                                                      TNManagedObjectContext& context);

    // The local file (stored as its path).
    std::filesystem::path sourceFileURL() const { return text(Attribute::sourceFileURL); }
    void setSourceFileURL(const std::filesystem::path& file) { setText(Attribute::sourceFileURL, file.string()); }
    std::optional<std::string> destinationFileName() const { return optionalText(Attribute::destinationFileName); }
    void setDestinationFileName(std::optional<std::string> value) {
        setText(Attribute::destinationFileName, std::move(value));
    }
    std::string uniqueIdentifier() const { return text(Attribute::uniqueIdentifier); }
    void setUniqueIdentifier(const std::string& value) { setText(Attribute::uniqueIdentifier, value); }
    // The upload status code's raw value.
    std::int16_t rawStatus() const { return int16(Attribute::rawStatus); }
    void setRawStatus(std::int16_t value) { setInt16(Attribute::rawStatus, value); }
    std::int16_t rawDuplicateStrategy() const { return int16(Attribute::rawDuplicateStrategy); }
    void setRawDuplicateStrategy(std::int16_t value) { setInt16(Attribute::rawDuplicateStrategy, value); }
    // Nothing for a raw value that names no strategy.
    std::optional<DuplicateUploadStrategy> duplicateStrategy() const;
    // Seconds since 2001-01-01 UTC.
    double dateStarted() const { return real(Attribute::dateStarted); }
    void setDateStarted(double value) { setReal(Attribute::dateStarted, value); }
    double rawDateFinished() const { return real(Attribute::rawDateFinished); }  // 0 while not ended
    void setRawDateFinished(double value) { setReal(Attribute::rawDateFinished, value); }
    std::optional<std::string> errorMessage() const { return optionalText(Attribute::errorMessage); }
    void setErrorMessage(std::optional<std::string> value) { setText(Attribute::errorMessage, std::move(value)); }
    std::optional<std::string> albumImageUri() const { return optionalText(Attribute::albumImageUri); }
    void setAlbumImageUri(std::optional<std::string> value) { setText(Attribute::albumImageUri, std::move(value)); }
    std::optional<std::string> duplicateImageUri() const { return optionalText(Attribute::duplicateImageUri); }
    void setDuplicateImageUri(std::optional<std::string> value) {
        setText(Attribute::duplicateImageUri, std::move(value));
    }
    std::optional<std::string> md5() const { return optionalText(Attribute::md5); }
    void setMd5(std::optional<std::string> value) { setText(Attribute::md5, std::move(value)); }
    std::int16_t numberOfRetries() const { return int16(Attribute::numberOfRetries); }
    void setNumberOfRetries(std::int16_t value) { setInt16(Attribute::numberOfRetries, value); }

    // While set, the row is not sent: a copy an abandoned transfer sent (its
    // process killed, its transfer cancelled) may still reach the service
    // until then. Cleared when the moment has passed.
    std::optional<WallTime> resendNotBefore() const { return date(Attribute::resendNotBefore); }
    void setResendNotBefore(std::optional<WallTime> value) { setDate(Attribute::resendNotBefore, value); }

    // Since when the file may be on its way (in_flight.h): set, and saved,
    // before its body may leave the process.
    std::optional<WallTime> inFlightSince() const { return date(Attribute::inFlightSince); }
    void setInFlightSince(std::optional<WallTime> value) { setDate(Attribute::inFlightSince, value); }
    // The pace its transfer achieved: seconds for the whole body, when
    // measured.
    std::optional<double> wholeBodySeconds() const {
        const double seconds = real(Attribute::wholeBodySeconds);
        return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    }
    void setWholeBodySeconds(std::optional<double> value) { setReal(Attribute::wholeBodySeconds, value.value_or(0.0)); }

    // The image the row's own earlier send left at the service while its
    // file was being written to (in_flight.h, rule 5): its next send
    // replaces that image. Cleared once the file's whole version is up.
    std::optional<std::string> replacesImageUri() const { return optionalText(Attribute::replacesImageUri); }
    void setReplacesImageUri(std::optional<std::string> value) {
        setText(Attribute::replacesImageUri, std::move(value));
    }

    // The images the check under the row's "Upload anyway" found at the
    // service, beside which its copy went (in_flight.h, rule 3): once the
    // choice is set aside, an image its next check finds beyond these is
    // the row's own copy. Nothing when no such check was made since the
    // row's last upload.
    std::optional<std::vector<std::string>> imagesBesideChoice() const;
    void setImagesBesideChoice(const std::optional<std::vector<std::string>>& images);

    // The MD5 of the bytes its own earlier send sent whole while its file was
    // being written to, when no answer named the image they made (rule 5):
    // its next send asks the duplicate check by it for the image to replace.
    std::optional<std::string> changedSendMD5() const { return optionalText(Attribute::changedSendMD5); }
    void setChangedSendMD5(std::optional<std::string> value) { setText(Attribute::changedSendMD5, std::move(value)); }
    // The MD5 of the version whose body went under the mark (the one its
    // passed check asked by), kept and cleared with the mark (in_flight.h).
    std::optional<std::string> inFlightMD5() const { return optionalText(Attribute::inFlightMD5); }
    void setInFlightMD5(std::optional<std::string> value) { setText(Attribute::inFlightMD5, std::move(value)); }

    std::shared_ptr<UploadAlbumEntity> album() const;
    void setAlbum(const std::shared_ptr<UploadAlbumEntity>& album);
};

}  // namespace tolvane
