// Importing local folders as galleries, against the stand-in: hidden
// entries are left out, a folder holding a folder is refused before the
// service hears of it, twelve images make one gallery with twelve uploads,
// a gallery made but not readable is reported as a half-done import, and a
// refusal is shown in the service's words.
#include "presentation/node_creation/folder_import.h"

#include <fstream>

#include "presentation/node_creation/folder_listing.h"
#include "presentation/node_creation/node_creation_flow.h"
#include "core/string_helpers.h"
#include "node_creation_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Privacy levels as passed to addFolder and addPreset. The last test expects kUnlisted to be sent
// as "Unlisted" and kPublic as "Public".
constexpr int kPublic = 0, kUnlisted = 1, kPrivate = 2;

// Creates or overwrites a file holding a single byte.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// Returns the folder's path, so a case can create a folder and name it in one expression.
fs::path makeFolder(const fs::path& at, const std::vector<std::string>& files) {
    fs::create_directories(at);
    for (const auto& file : files) touch(at / file);
    return at;
}

// images(12) gives IMG_1001.jpg through IMG_1012.jpg. The 1000 offset keeps every name the same
// width, so byte order matches number order.
std::vector<std::string> images(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("IMG_" + std::to_string(1000 + i) + ".jpg");
    return names;
}

class FolderImportTest : public test::SiteAccountTest {
protected:
    struct Queued {
        GalleryItem gallery;
        std::vector<fs::path> files;
    };

    // fileType goes by the lower-cased extension: jpg and png are images, mov is video, and
    // anything else is std::nullopt, so "A.JPG" counts as an image. queueUploads records each
    // call.
    FolderImport::Services services() {
        FolderImport::Services s;
        s.dataManager = dataManager;
        s.siteManager = site;
        s.fileType = [](const fs::path& file) -> std::optional<FileType> {
            const auto extension = asciiLowercased(pathExtension(file.string()));
            if (extension == "jpg" || extension == "png") return FileType::image;
            if (extension == "mov") return FileType::video;
            return std::nullopt;
        };
        s.queueUploads = [this](GalleryItem gallery, std::vector<fs::path> files) {
            queued.push_back({gallery, std::move(files)});
        };
        return s;
    }
    // Starts an import and turns the main queue for up to 30 seconds until the completion callback
    // fills result. The import handle lives until return; the concurrency test shows that dropping
    // it early ends the import without a result. On a timeout the expectation fails and an empty
    // result is returned.
    FolderImportResult run(std::vector<fs::path> folders, std::optional<FolderImport::Services> with = std::nullopt,
                           std::optional<ObjectID> parent = std::nullopt) {
        std::optional<FolderImportResult> result;
        auto import = FolderImport::start(with ? std::move(*with) : services(), std::move(folders),
                                          parent.value_or(rootFolder),
                                          [&](const FolderImportResult& r) { result = r; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return result.has_value(); }, 30s));
        return result.value_or(FolderImportResult{});
    }
    // Returns an empty string when the gallery is not stored or has no name.
    std::string galleryName(const ObjectID& id) {
        const auto gallery = dataManager->mainContext()->existing<UploadAlbumEntity>(id);
        return gallery && gallery->name() ? *gallery->name() : std::string();
    }

    test::TempDir local;
    std::vector<Queued> queued;
};

TEST(FolderListingTest, HiddenEntriesAreLeftOutAndFoldersFound) {
    test::TempDir dir;
    // ".DS_Store" and "._a.jpg" are hidden and left out. "b.jpg" is created first but listed
    // second, so files come sorted by name.
    const auto plain = makeFolder(dir / "Plain", {"b.jpg", "a.jpg", ".DS_Store", "._a.jpg"});
    fs::create_directories(plain / ".git");
    auto listing = listFolderForImport(plain);
    EXPECT_FALSE(listing.error);
    EXPECT_FALSE(listing.hasSubfolder) << "a hidden folder is no subfolder";
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_EQ(listing.files[0].filename(), "a.jpg");
    EXPECT_EQ(listing.files[1].filename(), "b.jpg");

    const auto nested = makeFolder(dir / "Nested", {"a.jpg"});
    fs::create_directories(nested / "More");
    EXPECT_TRUE(listFolderForImport(nested).hasSubfolder);

    const auto linked = makeFolder(dir / "Linked", {"a.jpg"});
    fs::create_directories(linked / ".inner");
    // A relative link that resolves inside the folder counts as a subfolder even though its
    // target, ".inner", is hidden.
    fs::create_directory_symlink(".inner", linked / "within");
    fs::create_symlink(dir / "missing.jpg", linked / "broken.jpg");
    listing = listFolderForImport(linked);
    EXPECT_TRUE(listing.hasSubfolder) << "a link to a folder inside counts as one";
    EXPECT_EQ(listing.files.size(), 1u) << "a broken link is no file";

    const auto leaving = makeFolder(dir / "Leaving", {"a.jpg"});
    fs::create_directory_symlink(nested, leaving / "elsewhere");
    EXPECT_FALSE(listFolderForImport(leaving).hasSubfolder) << "a link to a folder outside is not followed";

    EXPECT_TRUE(listFolderForImport(dir / "absent").error);
    // The second argument bounds the entries: five images against a bound of 4 is an error.
    EXPECT_TRUE(listFolderForImport(makeFolder(dir / "Big", images(5)), 4).error) << "more than the bound";
}

TEST(FolderListingTest, OnlyLinksToFilesInsideTheFolderAreListed) {
    test::TempDir dir;
    const auto folder = makeFolder(dir / "Trip", {"a.jpg", ".hidden.jpg"});
    makeFolder(dir / "Trip 2", {"near.jpg"});
    std::ofstream(dir / "secret") << "key";
    std::ofstream(dir / "outside.jpg") << "x";
    fs::create_symlink("../secret", folder / "photo.jpg");
    fs::create_symlink(dir / "outside.jpg", folder / "x.jpg");
    fs::create_symlink("../Trip 2/near.jpg", folder / "prefix.jpg");
    fs::create_symlink("x.jpg", folder / "chain.jpg");
    fs::create_symlink("a.jpg", folder / "same.jpg");
    fs::create_symlink(".hidden.jpg", folder / "shown.jpg");
    fs::create_symlink("../Trip/a.jpg", folder / "roundabout.jpg");
    // photo.jpg and x.jpg lead outside. prefix.jpg leads into "Trip 2", which shares the "Trip"
    // prefix but is a sibling folder. chain.jpg ends outside through x.jpg. same.jpg,
    // roundabout.jpg (out and back in) and shown.jpg stay inside. shown.jpg is listed under its
    // visible name while ".hidden.jpg" itself is not.
    const std::vector<std::string> expected{"a.jpg", "roundabout.jpg", "same.jpg", "shown.jpg"};
    auto names = [](const FolderListing& listing) {
        std::vector<std::string> result;
        for (const auto& file : listing.files) result.push_back(file.filename().string());
        return result;
    };
    EXPECT_EQ(names(listFolderForImport(folder)), expected);
    // The chosen folder itself may be reached through a link.
    fs::create_directory_symlink(folder, dir / "alias");
    // Listing through the alias gives the same names as listing the folder itself.
    EXPECT_EQ(names(listFolderForImport(dir / "alias")), expected);
}

// Of 14 entries, ".DS_Store" is hidden and "notes.txt" has no file type, so 12 uploads go to a
// single gallery named after the folder and placed under the root. The request asks for an album
// with SecurityType "None" and no password.
TEST_F(FolderImportTest, TwelveImagesMakeOneGalleryHoldingTwelveUploads) {
    auto names = images(12);
    names.push_back(".DS_Store");
    names.push_back("notes.txt");
    const auto folder = makeFolder(local / "Summer 2026", names);
    const auto result = run({folder});
    EXPECT_FALSE(result.error) << result.message;
    ASSERT_EQ(result.galleries.size(), 1u);
    EXPECT_EQ(galleryName(result.galleries[0]), "Summer 2026");
    const auto gallery = dataManager->mainContext()->existing<UploadAlbumEntity>(result.galleries[0]);
    EXPECT_EQ(gallery->parent()->objectID(), rootFolder);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].gallery.gallery, result.galleries[0]);
    EXPECT_EQ(queued[0].files.size(), 12u);
    for (const auto& file : queued[0].files) EXPECT_EQ(file.extension(), ".jpg") << file;
    const auto bodies = creations(rootUri);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["Name"], "Summer 2026");
    EXPECT_EQ(bodies[0]["Type"], "Album");
    EXPECT_EQ(bodies[0]["SecurityType"], "None");
    EXPECT_FALSE(bodies[0].contains("Password"));
}

// Each case fails before any gallery is created. "Documents" holds only non-media files and a
// hidden image. "Existing" clashes with a stored gallery. The missing folder and the folder with
// the odd name both end as unreadable with the generic message.
TEST_F(FolderImportTest, EachRefusalBeforeCreationLeavesTheServiceUntouched) {
    const auto nested = makeFolder(local / "Nested", images(2));
    fs::create_directories(nested / "Sub");
    const auto documents = makeFolder(local / "Documents", {"a.txt", "b.pdf", ".hidden.jpg"});
    const auto existing = makeFolder(local / "Existing", images(1));
    {
        // A gallery of that name already stored in the parent.
        auto context = dataManager->mainContext();
        auto gallery = context->insertNew<UploadAlbumEntity>();
        gallery->setUri(area->addNode(rootUri, "Existing", "Album"));
        gallery->setName("Existing");
        gallery->setParent(context->existing<Folder>(rootFolder));
        context->save();
    }
    struct Case {
        fs::path folder;
        FolderImportError error;
        const char* key;
    } cases[] = {
        {nested, FolderImportError::containsNestedFolders, "folder_import_nested_folders"},
        {documents, FolderImportError::noValidMedia, "folder_import_no_media"},
        {existing, FolderImportError::duplicateName, "folder_import_duplicate"},
        {local / "Absent", FolderImportError::unreadable, "folder_import_error_unknown"},
        {makeFolder(local / "Bad\xff\xfename", images(1)), FolderImportError::unreadable,
         "folder_import_error_unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const auto result = run({c.folder});
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.message, localized(c.key));
        // Every failure names the folder it stopped at.
        EXPECT_EQ(result.failedFolder, c.folder);
        EXPECT_TRUE(result.galleries.empty());
    }
    EXPECT_TRUE(creations(rootUri).empty()) << "the service received nothing";
    EXPECT_TRUE(queued.empty());
}

TEST_F(FolderImportTest, ASubfolderOfTheSameNameDoesNotBlockTheGallery) {
    // Stored only: whether the service takes the name is the service's call.
    auto context = dataManager->mainContext();
    auto folder = context->insertNew<Folder>();
    folder->setUri(rootUri + "-trips");
    folder->setName("Trips");
    folder->setParent(context->existing<Folder>(rootFolder));
    context->save();
    // Only a stored Folder named "Trips" exists, and the test expects the import to go ahead.
    const auto result = run({makeFolder(local / "Trips", images(1))});
    EXPECT_FALSE(result.error) << result.message;
    EXPECT_EQ(result.galleries.size(), 1u);
}

// "Second" holds a subfolder and stops the import. "First" has already been made and queued;
// "Third" is never created.
TEST_F(FolderImportTest, TheFirstFailureEndsTheImportAndKeepsWhatWasMade) {
    const auto first = makeFolder(local / "First", images(2));
    const auto second = makeFolder(local / "Second", images(1));
    fs::create_directories(second / "Sub");
    const auto third = makeFolder(local / "Third", images(3));
    const auto result = run({first, second, third});
    EXPECT_EQ(result.error, FolderImportError::containsNestedFolders);
    EXPECT_EQ(result.failedFolder, second);
    ASSERT_EQ(result.galleries.size(), 1u);
    EXPECT_EQ(galleryName(result.galleries[0]), "First");
    const auto bodies = creations(rootUri);
    ASSERT_EQ(bodies.size(), 1u) << "the third folder is never looked at";
    EXPECT_EQ(queued.size(), 1u);
}

TEST_F(FolderImportTest, AGalleryMadeButNotReadableIsReportedAsHalfDone) {
    auto with = services();
    // Reading the gallery back yields nothing, so the import cannot hand it files.
    with.lookUpGallery = [](const ObjectID&) { return std::shared_ptr<UploadAlbumEntity>(); };
    const auto result = run({makeFolder(local / "Lost", images(3))}, std::move(with));
    EXPECT_EQ(result.error, FolderImportError::halfDone);
    EXPECT_EQ(result.message, formatWithArgument(localized("folder_import_half_done"), "Lost"));
    EXPECT_NE(result.message.find("Lost"), std::string::npos);
    EXPECT_TRUE(queued.empty()) << "no files go to a gallery that could not be read";
    // What was made stays: on the service and in the store.
    EXPECT_EQ(creations(rootUri).size(), 1u);
    // The half-done gallery stays in the store under the root folder.
    const auto galleries = dataManager->mainContext()->existing<Folder>(rootFolder)->galleries();
    ASSERT_EQ(galleries.size(), 1u);
    EXPECT_EQ(galleries[0]->name(), "Lost");
}

TEST_F(FolderImportTest, ARefusalOfTheServiceIsShownInItsOwnWords) {
    area->failNext(rootUri + "!children", standin::ScriptedFailure::status(400));
    auto result = run({makeFolder(local / "Refused", images(1))});
    EXPECT_EQ(result.error, FolderImportError::creationFailed);
    EXPECT_EQ(result.message, "Injected failure");

    // With room for no children, the root refuses the second import, and the service's sentence
    // becomes the message.
    area->setMaxChildren(0);
    result = run({makeFolder(local / "Full", images(1))});
    EXPECT_EQ(result.message, "This folder is full; galleries and subfolders cannot be added.");
    EXPECT_TRUE(queued.empty());
}

// Without a preset, the gallery takes its parent folder's Unlisted privacy and no template. Once
// "Family" is added with its last argument true, the next gallery under the same unlisted folder
// is sent as Public with Family's template URI.
TEST_F(FolderImportTest, TheGalleryTakesTheDefaultPresetElseTheParentsPrivacy) {
    const auto unlisted = addFolder("Unlisted", kUnlisted);
    auto result = run({makeFolder(local / "NoPreset", images(1))}, std::nullopt, unlisted);
    ASSERT_FALSE(result.error) << result.message;
    const auto unlistedUri = dataManager->mainContext()->existing<Folder>(unlisted)->uri();
    auto bodies = creations(unlistedUri);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["Privacy"], "Unlisted");
    EXPECT_FALSE(bodies[0].contains("AlbumTemplateUri"));

    addPreset("Secret", "/api/v2/template/2", kPrivate, false);
    addPreset("Family", "/api/v2/template/1", kPublic, true);
    result = run({makeFolder(local / "WithPreset", images(1))}, std::nullopt, unlisted);
    ASSERT_FALSE(result.error) << result.message;
    bodies = creations(unlistedUri);
    ASSERT_EQ(bodies.size(), 2u);
    // bodies[1] is the second creation under the unlisted folder, the one made with the preset.
    EXPECT_EQ(bodies[1]["Privacy"], "Public");
    EXPECT_EQ(bodies[1]["AlbumTemplateUri"], "/api/v2/template/1");
}

}  // namespace
}  // namespace tolvane
