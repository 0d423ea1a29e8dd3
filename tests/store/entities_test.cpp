// The stored entities: keys, fetch-or-create, updates from the service's
// records, the folder's children order and the automatic-upload rows.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/model/node_basic.h"
#include "api/tq_api_stored_token.h"
#include "core/logging/log_system.h"
#include "platform/clock.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/entities/machine_learning_entity.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/store_error.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::StoreTest;

BasicNode node(std::string uri, std::string name, std::optional<NodePrivacyLevel> privacy,
               NodeSecurityType security = NodeSecurityType::none, NodeType type = NodeType::album) {
    const std::string nodeID = "nodeid-" + uri;
    const std::string webUri = "https://web" + uri;
    return BasicNode(NodePrivacyLevel::private_, NodeSecurityType::grant, true, std::move(name), nodeID, type, privacy,
                     security, "Url-Name", webUri, uri);
}

// Each test gets its own private context from the fixture's manager, and `on` runs the given work
// on that context's queue through performAndWait and hands back whatever the work returns. Entity
// getters and setters are called inside `on`, while the static fetch-or-create helpers that enter
// the context themselves are called from the test thread.
class EntitiesTest : public StoreTest {
protected:
    std::shared_ptr<TNManagedObjectContext> context_ = manager().newPrivateContext();

    template <typename Work>
    auto on(Work&& work) {
        return context_->performAndWait(std::forward<Work>(work));
    }
};

// Children are listed with subfolders first, then galleries, each group sorted by name. A missing
// name comes first, and capitals come before lower case ("A" before "b", "B" before "a"). The
// decomposed "e\xCC\x81" is expected after "f", so the order cannot be a plain byte comparison of
// the stored name, which would put "e" before "f".
TEST_F(EntitiesTest, FolderChildrenAreSubfoldersThenGalleriesEachInPlainTextOrder) {
    on([&] {
        auto parent = URIEntity::fetchOrCreate<Folder>("/root", true, *context_);
        auto addFolder = [&](const char* uri, std::optional<std::string> name) {
            auto folder = URIEntity::fetchOrCreate<Folder>(uri, true, *context_);
            folder->setName(std::move(name));
            folder->setParent(parent);
        };
        auto addGallery = [&](const char* uri, std::optional<std::string> name) {
            auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(uri, true, *context_);
            gallery->setName(std::move(name));
            gallery->setParent(parent);
        };
        addFolder("/f/b", "b");
        addFolder("/f/A", "A");
        addFolder("/f/none", std::nullopt);
        // Composed, "é" (U+00E9) sorts after "f"; decomposed bytes would not.
        addFolder("/f/e-acute", "e\xCC\x81");
        addFolder("/f/f", "f");
        addGallery("/g/a", "a");
        addGallery("/g/B", "B");
        context_->save();

        auto names = [](const auto& children) {
            std::vector<std::string> result;
            for (const auto& child : children) {
                if (auto folder = std::dynamic_pointer_cast<Folder>(child)) {
                    result.push_back("folder " + folder->name().value_or("<none>"));
                } else if (auto gallery = std::dynamic_pointer_cast<UploadAlbumEntity>(child)) {
                    result.push_back("gallery " + gallery->name().value_or("<none>"));
                }
            }
            return result;
        };
        EXPECT_EQ(names(parent->children()),
                  (std::vector<std::string>{"folder <none>", "folder A", "folder b", "folder f",
                                            "folder e\xCC\x81", "gallery B", "gallery a"}));
    });
}

// A raw privacy of 2 is set first so that a node without privacy must visibly overwrite it. The
// expected 0 shows that no privacy is stored as public rather than left as it was.
TEST_F(EntitiesTest, FolderUpdateWritesOnlyWhatDiffersAndStoresPublicWithoutPrivacy) {
    on([&] {
        auto folder = URIEntity::fetchOrCreate<Folder>("/f", true, *context_);
        folder->setRawPrivacyLevel(2);
        folder->update(node("/f", "Trips", std::nullopt, NodeSecurityType::none, NodeType::folder));
        EXPECT_EQ(folder->rawPrivacyLevel(), 0);
        EXPECT_EQ(folder->name(), "Trips");
        EXPECT_EQ(folder->webUri(), "https://web/f");
        context_->save();
        // The same node again after the save differs in nothing, so no attribute is written and
        // the context stays clean.
        folder->update(node("/f", "Trips", std::nullopt, NodeSecurityType::none, NodeType::folder));
        EXPECT_FALSE(context_->hasChanges());
        // Only the privacy differs here (unlisted becomes raw 1), so the name must not be marked
        // changed even though the node carries it again.
        folder->update(node("/f", "Trips", NodePrivacyLevel::unlisted, NodeSecurityType::none, NodeType::folder));
        EXPECT_TRUE(folder->isChanged(Folder::Attribute::rawPrivacyLevel));
        EXPECT_FALSE(folder->isChanged(Folder::Attribute::name));
        EXPECT_EQ(folder->rawPrivacyLevel(), 1);
    });
}

// The node's effective values are private and grant, but its own are unlisted and password. The
// stored codes 1 and 1 show that update keeps the node's own pair. Passing no highlight image
// clears the earlier address instead of keeping it, and update reports true.
TEST_F(EntitiesTest, GalleryUpdateWritesTheNodesOwnValuesAndClearsAMissingHighlight) {
    on([&] {
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/X", true, *context_);
        gallery->setHighlightImageUrl("https://old");
        EXPECT_TRUE(gallery->update(node("/album/X", "Summer", NodePrivacyLevel::unlisted, NodeSecurityType::password),
                                    std::nullopt));
        EXPECT_EQ(gallery->name(), "Summer");
        EXPECT_EQ(gallery->nodeID(), "nodeid-/album/X");
        EXPECT_EQ(gallery->webUri(), "https://web/album/X");
        EXPECT_EQ(gallery->rawPrivacyLevel(), 1);  // not the effective "private"
        EXPECT_EQ(gallery->rawSecurityType(), 1);  // not the effective "grant"
        EXPECT_FALSE(gallery->highlightImageUrl());
    });
}

// A gallery node without privacy is refused in two ways. update returns false and keeps the stored
// name. createOrUpdate returns nothing and inserts no row. Both refusals leave the context clean,
// and only a node that has privacy creates a gallery.
TEST_F(EntitiesTest, AGalleryNodeWithoutPrivacyChangesNothingAndInsertsNothing) {
    on([&] {
        auto stored = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/X", true, *context_);
        stored->setName("Kept");
        context_->save();
        EXPECT_FALSE(stored->update(node("/album/X", "Other", std::nullopt), "https://img"));
        EXPECT_EQ(stored->name(), "Kept");
        EXPECT_FALSE(context_->hasChanges());

        EXPECT_FALSE(UploadAlbumEntity::createOrUpdate(node("/album/new", "New", std::nullopt), std::nullopt,
                                                       *context_));
        EXPECT_FALSE(context_->hasChanges());
        auto made = UploadAlbumEntity::createOrUpdate(node("/album/new", "New", NodePrivacyLevel::public_),
                                                      "https://img", *context_);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->name(), "New");
        EXPECT_EQ(made->highlightImageUrl(), "https://img");
    });
    // Log checks run only where the log can be read back. The two refused calls above are expected
    // to give exactly two error lines.
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, DefaultLogs::global);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0],
                  "Can't update UploadAlbumEntity without privacy value on the album. Does the album belong to the "
                  "user?");
    }
}

// Stored codes 0 to 2 map to public, unlisted and private for privacy, and to none, password and
// grant for security. Codes out of range, such as 7/5 or -1/-3, give no privacy and security none.
// The effective privacy equals the node's own, and an unset name comes out as "".
TEST_F(EntitiesTest, AGalleryAsANodeMapsStoredCodesAndGivesUpOutsideItsContext) {
    struct Case {
        std::int16_t privacy;
        std::int16_t security;
        std::optional<NodePrivacyLevel> expectedPrivacy;
        NodeSecurityType expectedSecurity;
    };
    const std::vector<Case> cases{
        {0, 0, NodePrivacyLevel::public_, NodeSecurityType::none},
        {1, 1, NodePrivacyLevel::unlisted, NodeSecurityType::password},
        {2, 2, NodePrivacyLevel::private_, NodeSecurityType::grant},
        {7, 5, std::nullopt, NodeSecurityType::none},
        {-1, -3, std::nullopt, NodeSecurityType::none},
    };
    std::shared_ptr<UploadAlbumEntity> gallery;
    on([&] {
        gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/X", true, *context_);
        gallery->setNodeID("abc");
    });
    // Each case sets the raw codes inside the context, then reads asBasicNode from the test
    // thread, so the same gallery object is reused across all cases.
    for (const auto& c : cases) {
        on([&] {
            gallery->setRawPrivacyLevel(c.privacy);
            gallery->setRawSecurityType(c.security);
        });
        // From this (non-context) thread: it enters the context itself.
        auto basic = gallery->asBasicNode();
        ASSERT_TRUE(basic);
        EXPECT_EQ(basic->privacyLevel(), c.expectedPrivacy) << c.privacy;
        EXPECT_EQ(basic->effectivePrivacyLevel(), c.expectedPrivacy) << c.privacy;
        EXPECT_EQ(basic->securityType(), c.expectedSecurity) << c.security;
        EXPECT_EQ(basic->nodeType(), NodeType::album);
        EXPECT_EQ(basic->name(), "");
        EXPECT_EQ(basic->nodeID(), "abc");
        EXPECT_EQ(basic->uri(), "/album/X");
    }
    // Once the gallery is deleted in its context, asBasicNode gives nothing, even when asked from
    // outside the context.
    on([&] { context_->deleteObject(gallery); });
    EXPECT_FALSE(gallery->asBasicNode());
}

// A freshly inserted gallery answers with an empty set of uploads, not with nothing, so callers
// can iterate it at once.
TEST_F(EntitiesTest, ANewGalleryHasAnEmptySetOfUploads) {
    on([&] {
        auto gallery = context_->insertNew<UploadAlbumEntity>();
        EXPECT_TRUE(gallery->uploads().empty());
    });
}

// The clock is set 1000 seconds past 978307200 on the Unix scale, and dateStarted reads 1000.0. So
// dateStarted counts seconds from that point, not from the Unix epoch. The key joins path and
// gallery URI with nothing between: "/Users/a/b.jpg" + "/api/v2/album/X".
TEST_F(EntitiesTest, AnUploadIsKeyedByPathAndGalleryUri) {
    ManualClock clock(WallTime(std::chrono::seconds(978307200 + 1000)));
    // A process-wide clock is installed here, so it is reset to nullptr further down to keep it
    // from reaching later tests.
    setCurrentClock(&clock);
    on([&] {
        auto upload = UploadEntity::findOrCreate("/Users/a/b.jpg", "/api/v2/album/X", *context_);
        ASSERT_TRUE(upload);
        EXPECT_EQ(upload->uniqueIdentifier(), "/Users/a/b.jpg/api/v2/album/X");
        EXPECT_EQ(upload->sourceFileURL(), "/Users/a/b.jpg");
        // findOrCreate also makes the gallery from its URI when none exists. That is why two
        // gallery rows are counted at the end.
        EXPECT_EQ(upload->album()->uri(), "/api/v2/album/X");
        EXPECT_DOUBLE_EQ(upload->dateStarted(), 1000.0);
        EXPECT_EQ(upload->rawStatus(), 0);

        // Same file, same gallery: the same row, before and after a save.
        EXPECT_EQ(UploadEntity::findOrCreate("/Users/a/b.jpg", "/api/v2/album/X", *context_), upload);
        context_->save();
        // Changing the status between saves must not change the key, so the lookup after the
        // second save still returns this same object.
        upload->setRawStatus(4);
        context_->save();
        EXPECT_EQ(UploadEntity::findOrCreate("/Users/a/b.jpg", "/api/v2/album/X", *context_), upload);
        // Same file, another gallery: a second row.
        auto other = UploadEntity::findOrCreate("/Users/a/b.jpg", "/api/v2/album/Y", *context_);
        EXPECT_NE(other, upload);
        context_->save();
    });
    setCurrentClock(nullptr);
    // Two uploads, one per gallery, and two galleries made on the way; the repeated lookups added
    // nothing.
    EXPECT_EQ(sqlCount("UploadEntity"), 2);
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 2);
}

// With the upload table gone, the lookup fails. findOrCreate then returns nothing and leaves no
// pending insert, not even the gallery it would otherwise have made.
TEST_F(EntitiesTest, AnUploadThatCannotBeLookedUpInsertsNothing) {
    sql(R"(DROP TABLE "UploadEntity")");
    on([&] {
        EXPECT_FALSE(UploadEntity::findOrCreate("/Users/a/b.jpg", "/api/v2/album/X", *context_));
        EXPECT_FALSE(context_->hasChanges());
    });
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, LogSystem::network);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], "failed to create UploadEntity");
    }
}

// Raw codes 0, 1 and 2 each map to a case whose underlying value is the same number. Any other
// code, such as 3, gives no case rather than a default.
TEST_F(EntitiesTest, UnknownDuplicateStrategiesGiveNoCase) {
    on([&] {
        auto upload = context_->insertNew<UploadEntity>();
        for (std::int16_t raw : {0, 1, 2}) {
            upload->setRawDuplicateStrategy(raw);
            ASSERT_TRUE(upload->duplicateStrategy());
            EXPECT_EQ(static_cast<std::int16_t>(*upload->duplicateStrategy()), raw);
        }
        upload->setRawDuplicateStrategy(3);
        EXPECT_FALSE(upload->duplicateStrategy());
    });
}

TEST_F(EntitiesTest, AutoUploadRowsStoreTheMediaTypeAndAreSavedAtOnce) {
    struct Case {
        const char* path;
        FileType type;
        std::int16_t expected;
    };
    const std::vector<Case> cases{{"/w/a.jpg", FileType::image, 0},
                                  {"/w/a.cr2", FileType::raw, 0},
                                  {"/w/a.xmp", FileType::sidecar, 0},
                                  {"/w/a.mov", FileType::video, 1}};
    for (const auto& c : cases) {
        auto row = AutoUploadMediaEntity::fetchOrCreate(c.path, c.type, *context_);
        ASSERT_TRUE(row);
        on([&] {
            EXPECT_EQ(row->rawMediaType(), c.expected) << c.path;
            EXPECT_FALSE(row->isUploaded());
            EXPECT_FALSE(row->objectID().isTemporary()) << "saved at once";
        });
        EXPECT_EQ(AutoUploadMediaEntity::fetchOrCreate(c.path, FileType::image, *context_), row);
    }
    EXPECT_EQ(sqlCount("AutoUploadMediaEntity"), 4);
}

// Only paths lying under the folder as a whole path component are deleted. "Photos Archive",
// "Photosx.jpg" and a path that merely contains the folder further in all stay. A fresh reader
// context counts each path straight from the store.
TEST_F(EntitiesTest, RemovingAWatchedFolderDeletesOnlyTheRowsInsideIt) {
    const std::vector<std::pair<std::string, bool>> paths{
        {"/home/a/Photos/x.jpg", true},
        {"/home/a/Photos/sub/y.jpg", true},
        {"/home/a/Photos Archive/x.jpg", false},
        {"/Volumes/b/home/a/Photos/y.jpg", false},
        {"/home/a/Photosx.jpg", false},
        {"/home/a/Other/z.jpg", false},
    };
    for (const auto& [path, inside] : paths) AutoUploadMediaEntity::fetchOrCreate(path, FileType::image, *context_);
    // Both spellings, with and without a trailing slash, must select the same rows. The first pass
    // deletes 2 and the second finds none left, which matches the two log lines expected below.
    for (const std::string folder : {"/home/a/Photos", "/home/a/Photos/"}) {
        on([&] { AutoUploadMediaEntity::deleteAll(folder, *context_); });
        auto reader = manager().newPrivateContext();
        reader->performAndWait([&] {
            for (const auto& [path, inside] : paths) {
                FetchRequest request(AutoUploadMediaEntity::entityDescription());
                request.whereText(AutoUploadMediaEntity::Attribute::localIdentifier, path);
                EXPECT_EQ(reader->count(request), inside ? 0u : 1u) << folder << " / " << path;
            }
        });
    }
    if (logIsReadable()) {
        const auto lines = logged(LogLevel::info, LogSystem::autoBackup);
        EXPECT_EQ(lines, (std::vector<std::string>{"Deleted 2 auto upload entities.", "Deleted 0 auto upload entities."}));
    }
}

// A file counts as modified only when its date is more than one second past the stored one. +1s is
// false, +1001ms is true, and +1000001us, just one microsecond over, is true. An older or equal
// date, or a date missing on either side, is false. The sub-second part of `stored` makes the
// microsecond case depend on how precisely storage keeps it.
TEST_F(EntitiesTest, AFileIsModifiedOnlyWhenMoreThanOneSecondNewer) {
    const WallTime stored = WallTime(std::chrono::seconds(1700000000)) + 123456789ns;
    struct Case {
        std::optional<WallTime> storedDate;
        std::optional<WallTime> fileDate;
        bool modified;
    };
    const std::vector<Case> cases{
        {stored, stored + 1s, false},
        {stored, stored + 1001ms, true},
        {stored, stored + 1000001us, true},
        {stored, stored - 5s, false},
        {stored, stored, false},
        {std::nullopt, stored + 10s, false},
        {stored, std::nullopt, false},
    };
    auto row = AutoUploadMediaEntity::fetchOrCreate("/w/a.jpg", FileType::image, *context_);
    for (const auto& c : cases) {
        on([&] {
            row->setModificationDate(c.storedDate);
            context_->save();
        });
        // Read back through another context: the stored form decides.
        auto reader = manager().newPrivateContext();
        reader->performAndWait([&] {
            auto stored = reader->existing<AutoUploadMediaEntity>(row->objectID());
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->isModified(c.fileDate), c.modified);
        });
    }
}

// imageToReplace gives the row's image only when the image came from this file's own upload
// (plain, changing, or an unknown origin) and no other row holds the same image. An image from
// another file is never replaced.
TEST_F(EntitiesTest, AWatchedFilesNextVersionReplacesOnlyItsOwnImageThatNoOtherFileHolds) {
    using Origin = AutoUploadMediaEntity::ImageOrigin;
    struct Case {
        Origin origin;
        bool heldByAnother;  // another file's record holds the same image
        bool replaces;
    };
    // `unknown` is what a row of an older store reads: its own upload unless
    // another record shares its image (a copy the duplicate check matched).
    const std::vector<Case> cases{
        {Origin::ownUpload, false, true},
        {Origin::ownUploadOfAChangingFile, false, true},
        {Origin::unknown, false, true},
        {Origin::anotherFile, false, false},
        {Origin::ownUpload, true, false},
        {Origin::unknown, true, false},
        {Origin::ownUploadOfAChangingFile, true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        // Each case uses its own image URI, so rows left from earlier cases never count as another
        // holder of this case's image.
        const std::string image = "/api/v2/image/I" + std::to_string(i) + "-0";
        auto row = AutoUploadMediaEntity::fetchOrCreate("/w/" + std::to_string(i) + ".jpg", FileType::image, *context_);
        on([&] {
            row->setImageUri(image);
            row->setImageOrigin(c.origin);
            if (c.heldByAnother) {
                // The copy shares the image with origin anotherFile, like a file that the
                // duplicate check matched to an existing upload. Its presence alone must stop the
                // replacement.
                auto copy = AutoUploadMediaEntity::fetchOrCreate("/w/" + std::to_string(i) + " copy.jpg",
                                                                 FileType::image, *context_);
                copy->setImageUri(image);
                copy->setImageOrigin(Origin::anotherFile);
            }
            context_->save();
        });
        auto reader = manager().newPrivateContext();
        reader->performAndWait([&] {
            auto stored = reader->existing<AutoUploadMediaEntity>(row->objectID());
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->imageOrigin(), c.origin);
            EXPECT_EQ(stored->imageToReplace(*reader), c.replaces ? std::optional<std::string>(image) : std::nullopt);
        });
    }
    // Without an image nothing is replaced.
    auto bare = AutoUploadMediaEntity::fetchOrCreate("/w/bare.jpg", FileType::image, *context_);
    // A row whose image was never set has nothing to replace, whatever its origin.
    on([&] { EXPECT_FALSE(bare->imageToReplace(*context_)); });
}

// fetch only looks and returns nothing before creation. fetchOrCreate makes the row with version
// 0, not uploaded, as a photo, and saves it at once, so the context is clean. The second call
// finds that saved row, leaving a single row in the table.
TEST_F(EntitiesTest, AnalysisRowsAreMadeWithVersionZeroAndSaved) {
    EXPECT_FALSE(MachineLearningEntity::fetch("img-1", *context_));
    auto row = MachineLearningEntity::fetchOrCreate("img-1", *context_);
    ASSERT_TRUE(row);
    on([&] {
        EXPECT_EQ(row->assetVersion(), 0);
        EXPECT_FALSE(row->isUploaded());
        EXPECT_EQ(row->mediaType, SupportedMediaType::photo);
        EXPECT_FALSE(context_->hasChanges());
    });
    EXPECT_EQ(MachineLearningEntity::fetchOrCreate("img-1", *context_), row);
    EXPECT_EQ(sqlCount("MachineLearningEntity"), 1);
}

TEST_F(EntitiesTest, AnAnalysisRowWhoseSaveFailsIsNotReturned) {
    // The trigger aborts every insert, so the save inside fetchOrCreate fails. The row is then not
    // handed back, and the failure is logged under machine learning.
    sql(R"(CREATE TRIGGER refuse BEFORE INSERT ON "MachineLearningEntity" BEGIN SELECT RAISE(ABORT, 'no'); END)");
    EXPECT_FALSE(MachineLearningEntity::fetchOrCreate("img-1", *context_));
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, LogSystem::machineLearning);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], "failed to save newly created MachineLearningEntity");
    }
}

// A preset found nowhere is inserted but not saved, with only its URI set and the defaults of an
// empty title and not default. The second lookup returns that unsaved object. With its table
// dropped the lookup throws StoreError, unlike the upload lookup, which returns nothing.
TEST_F(EntitiesTest, ANewPresetIsUnsavedWithOnlyItsUri) {
    on([&] {
        auto preset = GalleryPresetEntity::findOrCreate("/preset/1", *context_);
        EXPECT_TRUE(preset->isInserted());
        EXPECT_EQ(preset->uri(), "/preset/1");
        EXPECT_EQ(preset->title(), "");
        EXPECT_FALSE(preset->isDefault());
        EXPECT_EQ(GalleryPresetEntity::findOrCreate("/preset/1", *context_), preset);
    });
    sql(R"(DROP TABLE "GalleryPreset")");
    on([&] { EXPECT_THROW(GalleryPresetEntity::findOrCreate("/preset/2", *context_), StoreError); });
}

// Every field is filled, so the update test can clear single fields and see which clears write and
// which are ignored.
UserRecordValues userRecord() {
    UserRecordValues record;
    record.uri = "/api/v2/user/anna";
    record.username = "anna";
    record.rootUri = "/api/v2/node/root";
    record.webUri = "https://anna.example";
    record.refTag = "ref";
    record.accountStatus = "Active";
    record.isTrial = true;
    record.bioImageURL = "https://bio";
    record.coverImageURL = "https://cover";
    return record;
}

// The first call creates and saves the row and reports that through the flag. On update, a missing
// bio image clears the stored address, while a missing ref tag keeps "ref". Scanning every
// property index shows that bioImageURL is the only one marked changed. A second createOrUpdate
// with the same URI returns the same object, keeping one row.
TEST_F(EntitiesTest, SigningInTwiceKeepsOneUserRowAndWritesOnlyWhatChanged) {
    on([&] {
        bool saved = false;
        auto user = UserEntity::createOrUpdate(userRecord(), *context_, &saved);
        ASSERT_TRUE(user);
        EXPECT_TRUE(saved);
        EXPECT_EQ(user->username(), "anna");
        EXPECT_EQ(user->rootNodeUri(), "/api/v2/node/root");
        EXPECT_TRUE(user->isTrial());

        auto record = userRecord();
        record.bioImageURL.reset();  // an image without its size record clears the address
        record.refTag.reset();       // a value the record lacks keeps the stored one
        std::vector<std::size_t> changed;
        user->update(record);
        for (std::size_t i = 0; i < UserEntity::entityDescription().properties().size(); ++i) {
            if (user->isChanged(i)) changed.push_back(i);
        }
        EXPECT_EQ(changed, std::vector<std::size_t>{UserEntity::Attribute::bioImageURL});
        EXPECT_EQ(user->refTag(), "ref");
        EXPECT_EQ(UserEntity::createOrUpdate(record, *context_), user);
        EXPECT_FALSE(user->bioImageURL());
    });
    EXPECT_EQ(sqlCount("UserEntity"), 1);
}

// The user is stored with authenticated left false, yet current() finds it once a stored token
// exists and finds nothing without one. The token source is reset to empty afterwards so later
// tests see no override.
TEST_F(EntitiesTest, TheCurrentUserNeedsAStoredTokenButNotTheAuthenticatedFlag) {
    on([&] { UserEntity::createOrUpdate(userRecord(), *context_); });  // authenticated stays false
    TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(); });
    EXPECT_FALSE(UserEntity::current(*context_));
    TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(OAuthCredential{"k", "s"}); });
    auto user = UserEntity::current(*context_);
    TQAPI::setStoredTokenSourceForTesting({});
    ASSERT_TRUE(user);
    on([&] { EXPECT_FALSE(user->authenticated()); });
}

// Status texts must match exactly, so lower-case "active" and the unknown "Expired" map to
// nothing. "NotAvailable" maps to unavailable, whose case name differs from the raw text, just as
// unknown's raw text is "Unknown".
TEST_F(EntitiesTest, AccountStatusTextsMatchExactly) {
    EXPECT_EQ(accountStatusFromRawValue("PastDue"), AccountStatus::pastDue);
    EXPECT_EQ(accountStatusFromRawValue("NotAvailable"), AccountStatus::unavailable);
    EXPECT_FALSE(accountStatusFromRawValue("active"));
    EXPECT_FALSE(accountStatusFromRawValue("Expired"));
    EXPECT_EQ(caseName(AccountStatus::unavailable), "unavailable");
    EXPECT_EQ(rawValue(AccountStatus::unknown), "Unknown");
}

}  // namespace
}  // namespace tolvane
