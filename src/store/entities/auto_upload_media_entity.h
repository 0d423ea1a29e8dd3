#pragma once
// One file met in a watched folder: whether its current version has been
// uploaded, how often uploading it failed, and what its last upload was.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/model/file_type.h"
#include "platform/clock.h"
#include "store/stack/managed_object.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class AutoUploadMediaEntity final : public ManagedObject {
public:
    struct Attribute {
        enum : std::size_t {
            localIdentifier,
            isUploaded,
            errorCount,
            modificationDate,
            imageUri,
            rawMediaType,
            failedModificationDate,
            failedSize,
            inFlightSince,
            resendNotBefore,
            imageOrigin,
            wholeBodySeconds,
            changedSendMD5,
            inFlightMD5
        };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "AutoUploadMediaEntity";

    // The file's row; else a new row (not uploaded; media type 1 for a
    // video, 0 otherwise) that is saved at once. Nothing when the store
    // cannot be read. Enters the context itself.
    static std::shared_ptr<AutoUploadMediaEntity> fetchOrCreate(const std::filesystem::path& file, FileType type,
                                                                TNManagedObjectContext& context);

    // The file's row, or nothing: none stored, or the store cannot be read
    // (logged). Never makes a row, so a late report about a file whose row
    // went with a sign-out cannot bring it back. Enters the context itself.
    static std::shared_ptr<AutoUploadMediaEntity> fetchExisting(const std::filesystem::path& file,
                                                                TNManagedObjectContext& context);

    // Deletes the rows of every file inside the folder (at any depth) and
    // saves. Only paths under "<folder>/" match, so a sibling folder whose
    // name merely starts the same keeps its rows. Logs the count, and an
    // error when the fetch or the save fails. Runs on the context's executor.
    static void deleteAll(const std::string& folderPath, TNManagedObjectContext& context);

    std::string localIdentifier() const { return text(Attribute::localIdentifier); }
    void setLocalIdentifier(const std::string& value) { setText(Attribute::localIdentifier, value); }
    bool isUploaded() const { return boolean(Attribute::isUploaded); }
    void setIsUploaded(bool value) { setBoolean(Attribute::isUploaded, value); }
    std::int16_t errorCount() const { return int16(Attribute::errorCount); }
    void setErrorCount(std::int16_t value) { setInt16(Attribute::errorCount, value); }
    std::optional<WallTime> modificationDate() const { return date(Attribute::modificationDate); }
    void setModificationDate(std::optional<WallTime> value) { setDate(Attribute::modificationDate, value); }
    std::optional<std::string> imageUri() const { return optionalText(Attribute::imageUri); }
    void setImageUri(std::optional<std::string> value) { setText(Attribute::imageUri, std::move(value)); }
    std::int16_t rawMediaType() const { return int16(Attribute::rawMediaType); }
    void setRawMediaType(std::int16_t value) { setInt16(Attribute::rawMediaType, value); }

    // Where the record's image came from. A row stored before this was kept
    // reads `unknown`: its image counts as its own only while no other
    // record holds it (the copy's record, which the duplicate check gave the
    // original's image, shares it with the original's).
    enum class ImageOrigin : std::int16_t {
        unknown = 0,
        ownUpload = 1,    // this file's upload made it
        anotherFile = 2,  // the duplicate check found it: another file's upload
        // This file's upload made it, but the file changed while it was sent:
        // the image holds a version the file no longer is, and is replaced by
        // the whole file once the file settles.
        ownUploadOfAChangingFile = 3
    };
    ImageOrigin imageOrigin() const;
    void setImageOrigin(ImageOrigin origin) { setInt16(Attribute::imageOrigin, static_cast<std::int16_t>(origin)); }
    // The image the file's next version replaces: the record's own upload,
    // held by no other record. None when the next version must go as a new
    // image (the image is another file's, or shared, or unknown). Reads the
    // store; runs on the context's executor.
    std::optional<std::string> imageToReplace(TNManagedObjectContext& context) const;
    // Whether what the service holds is not the file's last version: the
    // file changed while its upload was sent.
    bool sentWhileChanging() const { return imageOrigin() == ImageOrigin::ownUploadOfAChangingFile; }

    // The version of the file (size and modification date) whose failures
    // errorCount counts; none when not known (a row of an older store).
    struct Version {
        std::uint64_t size = 0;
        WallTime modificationDate;
    };
    std::optional<Version> failedVersion() const;
    void setFailedVersion(std::optional<Version> version);
    // Whether the file as it is now is the version that failed: only then do
    // its failures count against it. An unknown side is never the same.
    bool isFailedVersion(std::uint64_t size, std::optional<WallTime> modificationDate) const;

    // Since when the file may be on its way (in_flight.h): set, and saved,
    // before its upload is handed to the scheduler; cleared once the
    // upload's end is recorded. Still set at start: the last run ended
    // mid-way.
    std::optional<WallTime> inFlightSince() const { return date(Attribute::inFlightSince); }
    void setInFlightSince(std::optional<WallTime> value) { setDate(Attribute::inFlightSince, value); }
    // The pace its transfer achieved: seconds for the whole body, when
    // measured.
    std::optional<double> wholeBodySeconds() const {
        const double seconds = real(Attribute::wholeBodySeconds);
        return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    }
    void setWholeBodySeconds(std::optional<double> value) { setReal(Attribute::wholeBodySeconds, value.value_or(0.0)); }
    // Until when a copy of an upload cut off mid-way may still land: the
    // file is not offered before then. Kept once past, until the file's next
    // duplicate check answers or its next transfer begins: a copy that check
    // finds is the file's own late copy (in_flight.h, rule 4; on this road
    // the mark is set for a batch before the checks, so the hold carries it).
    std::optional<WallTime> resendNotBefore() const { return date(Attribute::resendNotBefore); }
    void setResendNotBefore(std::optional<WallTime> value) { setDate(Attribute::resendNotBefore, value); }

    // The MD5 of the bytes the file's send sent whole while the file was
    // being written to, when no answer named the image they made (a lost
    // reply; in_flight.h, rule 5): the next send asks the duplicate check by
    // it for the image to replace. Cleared once that check answered.
    std::optional<std::string> changedSendMD5() const { return optionalText(Attribute::changedSendMD5); }
    void setChangedSendMD5(std::optional<std::string> value) { setText(Attribute::changedSendMD5, std::move(value)); }
    // The MD5 of the version whose body went under the mark (the one its
    // passed check asked by), kept and cleared with the mark (in_flight.h).
    std::optional<std::string> inFlightMD5() const { return optionalText(Attribute::inFlightMD5); }
    void setInFlightMD5(std::optional<std::string> value) { setText(Attribute::inFlightMD5, std::move(value)); }

    // True when the file's modification date lies more than 1.0 s after the
    // stored one; false when either date is missing.
    bool isModified(std::optional<WallTime> fileModificationDate) const;
};

}  // namespace tolvane
