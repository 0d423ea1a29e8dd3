#include "store/entities/tolvane_model.h"

#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/entities/machine_learning_entity.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"

namespace tolvane {

namespace {
PropertyDescription textAttribute(const char* name, bool indexed = false) {
    return {name, PropertyKind::text, indexed, {}, DeleteRule::nullify};
}
PropertyDescription int16Attribute(const char* name) { return {name, PropertyKind::int16, false, {}, DeleteRule::nullify}; }
PropertyDescription booleanAttribute(const char* name) {
    return {name, PropertyKind::boolean, false, {}, DeleteRule::nullify};
}
PropertyDescription realAttribute(const char* name) { return {name, PropertyKind::real, false, {}, DeleteRule::nullify}; }
PropertyDescription dateAttribute(const char* name) { return {name, PropertyKind::date, false, {}, DeleteRule::nullify}; }
PropertyDescription toOneRelationship(const char* name, const char* target, DeleteRule onTargetDeleted) {
    return {name, PropertyKind::toOne, true, target, onTargetDeleted};
}
template <typename T>
EntityDescription::Maker maker() {
    return [] { return std::make_shared<T>(); };
}

// Version 1. A later version adds a step; steps are never edited once
// released, since stores of that version already exist.
constexpr const char* kSchemaVersion1 = R"sql(
CREATE TABLE "Folder" (
  "id" INTEGER PRIMARY KEY,
  "uri" TEXT,
  "name" TEXT,
  "webUri" TEXT,
  "rawPrivacyLevel" INTEGER NOT NULL DEFAULT 0,
  "deletedExternally" INTEGER NOT NULL DEFAULT 0,
  "parent" INTEGER REFERENCES "Folder"("id") ON DELETE CASCADE
);
CREATE INDEX "Folder_uri" ON "Folder"("uri");
CREATE INDEX "Folder_parent" ON "Folder"("parent");

CREATE TABLE "UploadAlbumEntity" (
  "id" INTEGER PRIMARY KEY,
  "uri" TEXT,
  "name" TEXT,
  "nodeID" TEXT,
  "webUri" TEXT,
  "highlightImageUrl" TEXT,
  "rawPrivacyLevel" INTEGER NOT NULL DEFAULT 0,
  "rawSecurityType" INTEGER NOT NULL DEFAULT 0,
  "rawStatus" INTEGER NOT NULL DEFAULT 0,
  "deletedExternally" INTEGER NOT NULL DEFAULT 0,
  "parent" INTEGER REFERENCES "Folder"("id") ON DELETE SET NULL
);
CREATE INDEX "UploadAlbumEntity_uri" ON "UploadAlbumEntity"("uri");
CREATE INDEX "UploadAlbumEntity_parent" ON "UploadAlbumEntity"("parent");

CREATE TABLE "UploadEntity" (
  "id" INTEGER PRIMARY KEY,
  "sourceFileURL" TEXT,
  "destinationFileName" TEXT,
  "uniqueIdentifier" TEXT,
  "rawStatus" INTEGER NOT NULL DEFAULT 0,
  "rawDuplicateStrategy" INTEGER NOT NULL DEFAULT 0,
  "dateStarted" REAL NOT NULL DEFAULT 0,
  "rawDateFinished" REAL NOT NULL DEFAULT 0,
  "errorMessage" TEXT,
  "albumImageUri" TEXT,
  "duplicateImageUri" TEXT,
  "md5" TEXT,
  "numberOfRetries" INTEGER NOT NULL DEFAULT 0,
  "album" INTEGER REFERENCES "UploadAlbumEntity"("id") ON DELETE CASCADE
);
CREATE INDEX "UploadEntity_uniqueIdentifier" ON "UploadEntity"("uniqueIdentifier");
CREATE INDEX "UploadEntity_album" ON "UploadEntity"("album");

CREATE TABLE "UserEntity" (
  "id" INTEGER PRIMARY KEY,
  "uri" TEXT,
  "authenticated" INTEGER NOT NULL DEFAULT 0,
  "username" TEXT,
  "name" TEXT,
  "rootNodeUri" TEXT,
  "status" TEXT,
  "isTrial" INTEGER NOT NULL DEFAULT 0,
  "assistant" INTEGER NOT NULL DEFAULT 0,
  "identityID" TEXT,
  "webUri" TEXT,
  "bioImageURL" TEXT,
  "coverImageURL" TEXT,
  "refTag" TEXT
);
CREATE INDEX "UserEntity_uri" ON "UserEntity"("uri");

CREATE TABLE "AutoUploadMediaEntity" (
  "id" INTEGER PRIMARY KEY,
  "localIdentifier" TEXT,
  "isUploaded" INTEGER NOT NULL DEFAULT 0,
  "errorCount" INTEGER NOT NULL DEFAULT 0,
  "modificationDate" REAL,
  "imageUri" TEXT,
  "rawMediaType" INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX "AutoUploadMediaEntity_localIdentifier" ON "AutoUploadMediaEntity"("localIdentifier");

CREATE TABLE "MachineLearningEntity" (
  "id" INTEGER PRIMARY KEY,
  "localIdentifier" TEXT,
  "assetVersion" INTEGER NOT NULL DEFAULT 0,
  "faceDetectionDate" REAL,
  "objectDetectionDate" REAL,
  "textDetectionDate" REAL,
  "imageUri" TEXT,
  "macOSMajorVersion" INTEGER NOT NULL DEFAULT 0,
  "macOSMinorVersion" INTEGER NOT NULL DEFAULT 0,
  "macOSPatchVersion" INTEGER NOT NULL DEFAULT 0,
  "isUploaded" INTEGER NOT NULL DEFAULT 0,
  "errorCount" INTEGER NOT NULL DEFAULT 0,
  "rawMediaType" INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX "MachineLearningEntity_localIdentifier" ON "MachineLearningEntity"("localIdentifier");

CREATE TABLE "GalleryPreset" (
  "id" INTEGER PRIMARY KEY,
  "uri" TEXT,
  "title" TEXT,
  "isDefault" INTEGER NOT NULL DEFAULT 0,
  "rawPrivacyLevel" INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX "GalleryPreset_uri" ON "GalleryPreset"("uri");
)sql";

// Version 2: when an upload abandoned mid-transfer may have landed by.
constexpr const char* kSchemaVersion2 = R"sql(
ALTER TABLE "UploadEntity" ADD COLUMN "resendNotBefore" REAL;
)sql";

// Version 3: the queue's reads go by index. The pump and the digests read
// ahead ask for the newest rows of a status that are not held back; the
// window counts a gallery's rows by status. The gallery's index of
// version 1 is the first column of the new one.
constexpr const char* kSchemaVersion3 = R"sql(
CREATE INDEX "UploadEntity_queue" ON "UploadEntity"("rawStatus", "resendNotBefore", "dateStarted");
CREATE INDEX "UploadEntity_album_rawStatus" ON "UploadEntity"("album", "rawStatus");
DROP INDEX "UploadEntity_album";
)sql";

// Version 4: how many upload rows each gallery holds per status, kept by
// triggers in the transaction that changes the rows. The window reads a
// gallery's counts after every finished upload (its bar, the tray's line,
// the source list's pie); counted from the rows, that cost grew with the
// gallery. A row without a gallery counts under group 0. Lines that reach
// zero stay (a gallery has a handful of statuses).
constexpr const char* kSchemaVersion4 = R"sql(
CREATE TABLE "UploadEntity_statusTally" (
  "group" INTEGER NOT NULL,
  "value" INTEGER NOT NULL,
  "rows" INTEGER NOT NULL,
  PRIMARY KEY ("group", "value")
) WITHOUT ROWID;
INSERT INTO "UploadEntity_statusTally" ("group", "value", "rows")
  SELECT COALESCE("album", 0), "rawStatus", COUNT(*) FROM "UploadEntity" GROUP BY 1, 2;
CREATE TRIGGER "UploadEntity_statusTally_insert" AFTER INSERT ON "UploadEntity" BEGIN
  INSERT INTO "UploadEntity_statusTally" ("group", "value", "rows") VALUES (COALESCE(NEW."album", 0), NEW."rawStatus", 1)
    ON CONFLICT ("group", "value") DO UPDATE SET "rows" = "rows" + 1;
END;
CREATE TRIGGER "UploadEntity_statusTally_delete" AFTER DELETE ON "UploadEntity" BEGIN
  UPDATE "UploadEntity_statusTally" SET "rows" = "rows" - 1
    WHERE "group" = COALESCE(OLD."album", 0) AND "value" = OLD."rawStatus";
END;
CREATE TRIGGER "UploadEntity_statusTally_update" AFTER UPDATE OF "album", "rawStatus" ON "UploadEntity"
  WHEN OLD."album" IS NOT NEW."album" OR OLD."rawStatus" IS NOT NEW."rawStatus" BEGIN
  UPDATE "UploadEntity_statusTally" SET "rows" = "rows" - 1
    WHERE "group" = COALESCE(OLD."album", 0) AND "value" = OLD."rawStatus";
  INSERT INTO "UploadEntity_statusTally" ("group", "value", "rows") VALUES (COALESCE(NEW."album", 0), NEW."rawStatus", 1)
    ON CONFLICT ("group", "value") DO UPDATE SET "rows" = "rows" + 1;
END;
)sql";

// Version 5: a watched file's version that failed or was refused (its size
// and modification date), so it is judged again once either changes; when
// its upload was handed on, and until when a copy of an upload cut off
// mid-way may still land.
constexpr const char* kSchemaVersion5 = R"sql(
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "failedModificationDate" REAL;
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "failedSize" REAL NOT NULL DEFAULT 0;
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "sendStarted" REAL;
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "resendNotBefore" REAL;
CREATE INDEX "AutoUploadMediaEntity_sendStarted" ON "AutoUploadMediaEntity"("sendStarted") WHERE "sendStarted" IS NOT NULL;
)sql";

// Version 6: when the file of a manual upload carrying a duplicate choice
// was let go, so a run that did not end tells a row that sent nothing from
// one whose copy may have landed.
constexpr const char* kSchemaVersion6 = R"sql(
ALTER TABLE "UploadEntity" ADD COLUMN "sendStarted" REAL;
)sql";

// Version 7: where a watched file's image came from (0: not known, a row of
// an older store; 1: its own upload; 2: another file's, found by the
// duplicate check; 3: its own upload of a file that changed while it was
// sent), and the records holding an image found by it. The watched files an
// older version refused or gave up are judged once more: its content check
// refused real recordings and it gave up files still being copied, and
// those rows know no version that a change could be told from.
constexpr const char* kSchemaVersion7 = R"sql(
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "imageOrigin" INTEGER NOT NULL DEFAULT 0;
CREATE INDEX "AutoUploadMediaEntity_imageUri" ON "AutoUploadMediaEntity"("imageUri") WHERE "imageUri" IS NOT NULL;
UPDATE "AutoUploadMediaEntity" SET "errorCount" = 0, "failedModificationDate" = NULL, "failedSize" = 0
  WHERE "errorCount" > 0 AND "isUploaded" = 0;
)sql";

// Version 8: both roads mark what may have left the process under one name
// (since when a row's file may be on its way), and keep with the mark the
// pace its transfer achieved (seconds for the whole body; 0: not measured),
// so a row left in flight is held as long as its copy could take to land.
// Earlier versions marked only manual rows carrying a choice: a plain row
// they left uploading or preparing may have sent its file, so it is marked
// (at the reference date) and the next start holds it.
constexpr const char* kSchemaVersion8 = R"sql(
DROP INDEX "AutoUploadMediaEntity_sendStarted";
ALTER TABLE "AutoUploadMediaEntity" RENAME COLUMN "sendStarted" TO "inFlightSince";
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "wholeBodySeconds" REAL NOT NULL DEFAULT 0;
CREATE INDEX "AutoUploadMediaEntity_inFlightSince" ON "AutoUploadMediaEntity"("inFlightSince") WHERE "inFlightSince" IS NOT NULL;
ALTER TABLE "UploadEntity" RENAME COLUMN "sendStarted" TO "inFlightSince";
ALTER TABLE "UploadEntity" ADD COLUMN "wholeBodySeconds" REAL NOT NULL DEFAULT 0;
UPDATE "UploadEntity" SET "inFlightSince" = 0
    WHERE "inFlightSince" IS NULL AND "rawDuplicateStrategy" = 0 AND "rawStatus" IN (1, 11);
)sql";

// Version 9: the manual uploads an older version failed (5) because its
// content check refused a real photo or video, or because it could not
// read a file still being copied, are judged once more, as a person's
// Retry would put them back (UploadManager::retryUploads): queued (0), not
// finished, no message. A row keeps no code of why it failed, only its
// message: these are every sentence those versions stored for a file
// refused or unreadable at its check (and the keys they show when the
// string table lacks them). Every other failure (sign-in, the service, a
// cancel) and every other status stays as it is; a file that is gone
// fails again with today's words.
constexpr const char* kSchemaVersion9 = R"sql(
UPDATE "UploadEntity" SET "rawStatus" = 0, "rawDateFinished" = 0, "errorMessage" = NULL
  WHERE "rawStatus" = 5 AND "errorMessage" IN (
    'The file could not be read.',
    'Not sent: the file''s content is not the kind of file its name says (a name ending in .jpg on something that is no JPEG picture, for example).',
    'Not sent: the file''s content is no picture or video (a text, an archive or a key under a photo''s name, for example).',
    'Not sent: the file''s content is not a picture or video (a text, an archive or a key under a photo''s name, for example).',
    'Not sent: the picture or video is damaged or cut short, so nothing in it can be shown or played.',
    'Not sent: the file is empty, so there is nothing to upload.',
    'upload_file_access_error', 'upload_file_not_its_kind', 'upload_file_damaged', 'upload_file_empty');
)sql";

// Version 10: the image a manual upload's own send left at the service while
// its file was being written to, which the row's next send replaces.
constexpr const char* kSchemaVersion10 = R"sql(
ALTER TABLE "UploadEntity" ADD COLUMN "replacesImageUri" TEXT;
)sql";

// Version 11: the images a manual upload's "Upload anyway" went beside, by
// which its own copy is told from them once its choice was set aside.
constexpr const char* kSchemaVersion11 = R"sql(
ALTER TABLE "UploadEntity" ADD COLUMN "imagesBesideChoice" TEXT;
)sql";

// Version 12: the digest of the bytes a send whose file changed while it went
// sent whole, with no answer naming the image they made (a lost reply): the
// next send asks the duplicate check by it for the image to replace.
constexpr const char* kSchemaVersion12 = R"sql(
ALTER TABLE "UploadEntity" ADD COLUMN "changedSendMD5" TEXT;
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "changedSendMD5" TEXT;
)sql";

// Version 13: the digest of the version whose body went under a row's mark:
// a file changed after its body went asks by it for the image to replace.
constexpr const char* kSchemaVersion13 = R"sql(
ALTER TABLE "UploadEntity" ADD COLUMN "inFlightMD5" TEXT;
ALTER TABLE "AutoUploadMediaEntity" ADD COLUMN "inFlightMD5" TEXT;
)sql";

// Version 14: a gallery's rows of a status in the order the window lists
// them, newest start first, by index: a gallery opened reads its first
// screen's rows without reading every row's start. The index of version 3
// is the first two columns of the new one.
constexpr const char* kSchemaVersion14 = R"sql(
CREATE INDEX "UploadEntity_album_rawStatus_dateStarted" ON "UploadEntity"("album", "rawStatus", "dateStarted");
DROP INDEX "UploadEntity_album_rawStatus";
)sql";
}  // namespace

const EntityDescription& Folder::entityDescription() {
    static const EntityDescription description(
        "Folder",
        {textAttribute("uri", true), textAttribute("name"), textAttribute("webUri"), int16Attribute("rawPrivacyLevel"), booleanAttribute("deletedExternally"),
         toOneRelationship("parent", "Folder", DeleteRule::cascade)},
        maker<Folder>());
    return description;
}

const EntityDescription& UploadAlbumEntity::entityDescription() {
    static const EntityDescription description(
        "UploadAlbumEntity",
        {textAttribute("uri", true), textAttribute("name"), textAttribute("nodeID"), textAttribute("webUri"), textAttribute("highlightImageUrl"),
         int16Attribute("rawPrivacyLevel"), int16Attribute("rawSecurityType"), int16Attribute("rawStatus"), booleanAttribute("deletedExternally"),
         toOneRelationship("parent", "Folder", DeleteRule::nullify)},
        maker<UploadAlbumEntity>());
    return description;
}

const EntityDescription& UploadEntity::entityDescription() {
    static const EntityDescription description(
        "UploadEntity",
        {textAttribute("sourceFileURL"), textAttribute("destinationFileName"), textAttribute("uniqueIdentifier", true), int16Attribute("rawStatus"),
         int16Attribute("rawDuplicateStrategy"), realAttribute("dateStarted"), realAttribute("rawDateFinished"), textAttribute("errorMessage"),
         textAttribute("albumImageUri"), textAttribute("duplicateImageUri"), textAttribute("md5"), int16Attribute("numberOfRetries"),
         toOneRelationship("album", "UploadAlbumEntity", DeleteRule::cascade), dateAttribute("resendNotBefore"),
         dateAttribute("inFlightSince"), realAttribute("wholeBodySeconds"), textAttribute("replacesImageUri"),
         textAttribute("imagesBesideChoice"),
         textAttribute("changedSendMD5"), textAttribute("inFlightMD5")},
        maker<UploadEntity>());
    return description;
}

const EntityDescription& UserEntity::entityDescription() {
    static const EntityDescription description(
        "UserEntity",
        {textAttribute("uri", true), booleanAttribute("authenticated"), textAttribute("username"), textAttribute("name"), textAttribute("rootNodeUri"),
         textAttribute("status"), booleanAttribute("isTrial"), booleanAttribute("assistant"), textAttribute("identityID"), textAttribute("webUri"),
         textAttribute("bioImageURL"), textAttribute("coverImageURL"), textAttribute("refTag")},
        maker<UserEntity>());
    return description;
}

const EntityDescription& AutoUploadMediaEntity::entityDescription() {
    static const EntityDescription description(
        "AutoUploadMediaEntity",
        {textAttribute("localIdentifier", true), booleanAttribute("isUploaded"), int16Attribute("errorCount"), dateAttribute("modificationDate"),
         textAttribute("imageUri"), int16Attribute("rawMediaType"), dateAttribute("failedModificationDate"),
         realAttribute("failedSize"), dateAttribute("inFlightSince"), dateAttribute("resendNotBefore"),
         int16Attribute("imageOrigin"), realAttribute("wholeBodySeconds"), textAttribute("changedSendMD5"),
         textAttribute("inFlightMD5")},
        maker<AutoUploadMediaEntity>());
    return description;
}

const EntityDescription& MachineLearningEntity::entityDescription() {
    static const EntityDescription description(
        "MachineLearningEntity",
        {textAttribute("localIdentifier", true), int16Attribute("assetVersion"), dateAttribute("faceDetectionDate"),
         dateAttribute("objectDetectionDate"), dateAttribute("textDetectionDate"), textAttribute("imageUri"), int16Attribute("macOSMajorVersion"),
         int16Attribute("macOSMinorVersion"), int16Attribute("macOSPatchVersion"), booleanAttribute("isUploaded"), int16Attribute("errorCount"),
         int16Attribute("rawMediaType")},
        maker<MachineLearningEntity>());
    return description;
}

const EntityDescription& GalleryPresetEntity::entityDescription() {
    static const EntityDescription description(
        "GalleryPreset", {textAttribute("uri", true), textAttribute("title"), booleanAttribute("isDefault"), int16Attribute("rawPrivacyLevel")},
        maker<GalleryPresetEntity>());
    return description;
}

const ObjectModel& tolvaneModel() {
    static const ObjectModel model(
        {&Folder::entityDescription(), &UploadAlbumEntity::entityDescription(), &UploadEntity::entityDescription(),
         &UserEntity::entityDescription(), &AutoUploadMediaEntity::entityDescription(),
         &MachineLearningEntity::entityDescription(), &GalleryPresetEntity::entityDescription()},
        {{1, kSchemaVersion1}, {2, kSchemaVersion2}, {3, kSchemaVersion3}, {4, kSchemaVersion4}, {5, kSchemaVersion5},
         {6, kSchemaVersion6}, {7, kSchemaVersion7}, {8, kSchemaVersion8}, {9, kSchemaVersion9},
         {10, kSchemaVersion10}, {11, kSchemaVersion11}, {12, kSchemaVersion12}, {13, kSchemaVersion13},
         {14, kSchemaVersion14}});
    return model;
}

}  // namespace tolvane
