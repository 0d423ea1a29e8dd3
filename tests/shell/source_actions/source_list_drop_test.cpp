// Drops on the source list's rows, with the QMimeData a file manager sends.

#include <fstream>

#include "autoupload/auto_upload_folder.h"
#include "shell/source_actions/source_list_drop_controller.h"
#include "source_actions_qt_fixture.h"
#include "store/entities/folder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using shell::SourceListDropController;

// The controller is built over the fixture's roads and a recording host; the root-folder getter
// reads rootFolder at call time, so a test can set it after SetUp, and each user message is
// recorded as "title: text".
class SourceListDropTest : public test::SourceActionsQtTest {
protected:
    void SetUp() override {
        SourceActionsQtTest::SetUp();
        makeRoads(host);
        controller = std::make_unique<SourceListDropController>(
            account, roads, [this] { return rootFolder; },
            [this](const std::string& title, const std::string& text) { messages.push_back(title + ": " + text); });
    }
    void TearDown() override {
        // The controller is reset before the fixture tears down the roads and folder manager it
        // was given.
        controller.reset();
        SourceActionsQtTest::TearDown();
    }
    // Starts a drag and waits for its items, as the view's next move would.
    void drag(const QMimeData& data) {
        controller->dragEntered(data);
        // dragEntered does not read the items on this thread; items() stays empty until the main
        // queue delivers them, so each test waits before validating.
        ASSERT_TRUE(mainQueue().runUntil([&] { return controller->items().has_value(); }));
    }
    bool drop(const std::optional<SourceItem>& target, const QMimeData& data) {
        bool finished = false;
        const bool taken = controller->acceptDrop(target, data, [&] { finished = true; });
        // The completion callback arrives through the main queue; the extra runPending lets work
        // it posted finish before the test checks.
        EXPECT_TRUE(mainQueue().runUntil([&] { return finished; }));
        mainQueue().runPending();
        return taken;
    }
    fs::path image(const std::string& name) { return writeFile(name, "image"); }
    fs::path folder(const std::string& name) {
        fs::create_directories(dir / name);
        return dir / name;
    }

    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::unique_ptr<SourceListDropController> controller;
    std::optional<ObjectID> rootFolder;
    std::vector<std::string> messages;
    // The gallery row is made from the fixture's gallery on each call; siteFolderRow names folder
    // 9, which nothing in these tests creates.
    const SourceItem galleryRow() const { return SourceItem{GalleryItem{gallery->objectID()}}; }
    const SourceItem siteFolderRow{FolderItem{ObjectID{&Folder::entityDescription(), 9}}};
};

TEST_F(SourceListDropTest, ImagesOnAGalleryAreCopiedAndQueued) {
    const auto data = mime({image("a.jpg"), image("b.png"), writeFile("notes.txt", "x")});
    controller->dragEntered(*data);
    // Until the items are read, validateDrop refuses, so a drag that is still being read is never
    // accepted.
    EXPECT_FALSE(controller->validateDrop(galleryRow(), 2).accepted) << "refused until the items are read";
    ASSERT_TRUE(mainQueue().runUntil([&] { return controller->items().has_value(); }));
    const auto decision = controller->validateDrop(galleryRow(), 2);
    EXPECT_TRUE(decision.accepted);
    EXPECT_EQ(decision.target, galleryRow());
    // On a gallery the child index the view proposed is kept.
    EXPECT_EQ(decision.childIndex, 2);

    EXPECT_TRUE(drop(galleryRow(), *data));
    // Only the two images are queued in the gallery.
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 2; })) << "the text file is left out";
    EXPECT_EQ(analytics->events.back().screenName, "Drag and Drop");
    EXPECT_TRUE(messages.empty());
}

TEST_F(SourceListDropTest, AFolderAmongImagesIsRefusedEverywhere) {
    // The watched-folder row is made but never added to the folder manager.
    const auto trip = std::make_shared<SourceItem>(WatchedFolderItem{AutoUploadFolder::make(folder("Watched"))});
    const auto data = mime({image("a.jpg"), folder("Inner"), image("b.jpg")});
    drag(*data);
    // A root folder is set, so the site section's refusal comes from the mixed items and not from
    // a missing root.
    rootFolder = ObjectID{&Folder::entityDescription(), 1};
    for (const auto& row : std::vector<std::optional<SourceItem>>{
             SourceItem{TopLevelItem::manualUpload}, SourceItem{TopLevelItem::autoUpload}, siteFolderRow,
             galleryRow(), *trip, std::nullopt}) {
        // The failure output shows the row's variant index, or 99 for a drop outside any row.
        EXPECT_FALSE(controller->validateDrop(row, 0).accepted) << (row ? row->index() : 99);
        EXPECT_FALSE(drop(row, *data));
    }
    EXPECT_TRUE(folders->folders().empty());
    EXPECT_TRUE(gallery->uploads().empty());
}

TEST_F(SourceListDropTest, TwoFoldersOnAWatchedFolderGoToTheSectionAndAreBothAdded) {
    const auto watched = AutoUploadFolder::make(folder("Watched"));
    folders->add(watched);
    const SourceItem row{WatchedFolderItem{watched}};
    const auto data = mime({folder("One"), folder("Two")});
    drag(*data);
    // A drop on a watched folder's own row (child index -1) is redirected to the top of the
    // auto-upload section, at child 0.
    const auto decision = controller->validateDrop(row, -1);
    EXPECT_TRUE(decision.accepted);
    EXPECT_EQ(decision.target, SourceItem{TopLevelItem::autoUpload});
    EXPECT_EQ(decision.childIndex, 0);

    EXPECT_TRUE(drop(decision.target, *data));
    std::vector<fs::path> watchedPaths;
    for (const auto& each : folders->folders()) watchedPaths.push_back(each->url());
    // The existing folder comes first, then the dropped folders in the order they were dropped.
    EXPECT_EQ(watchedPaths, (std::vector<fs::path>{dir / "Watched", dir / "One", dir / "Two"}));
    // The engagement counter rises once for each added folder, here 2.
    EXPECT_EQ(defaults->integer(RatingsPromptCalculator::counterKey(
                  RatingsPromptCalculator::EngagementEvent::addAutoUploadFolder)),
              2);
}

TEST_F(SourceListDropTest, NothingTheTableRefusesIsTakenOnAFolderRow) {
    // Each pair holds the dropped paths and whether a site folder row should take them.
    std::vector<std::pair<std::vector<fs::path>, bool>> drags{
        {{image("a.jpg")}, false},
        {{image("b.jpg"), folder("Mixed")}, false},
        {{folder("Import")}, true},
    };
    std::vector<std::pair<std::vector<fs::path>, FolderItem>> imported;
    // The importer is replaced by one that records each call, so imports are counted and not run.
    roads->setFolderImporter([&](std::vector<fs::path> folders, FolderItem parent) {
        imported.emplace_back(std::move(folders), parent);
    });
    for (const auto& [paths, accepted] : drags) {
        const auto data = mime(paths);
        drag(*data);
        const auto decision = controller->validateDrop(siteFolderRow, 3);
        EXPECT_EQ(decision.accepted, accepted) << paths.front();
        if (accepted) {
            // An accepted drop lands on the folder's own row (-1), not at the proposed index 3.
            EXPECT_EQ(decision.childIndex, -1) << "on the folder's row";
        }
        EXPECT_EQ(drop(siteFolderRow, *data), accepted) << paths.front();
    }
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].first, (std::vector<fs::path>{dir / "Import"}));
    EXPECT_EQ(imported[0].second, std::get<FolderItem>(siteFolderRow));
    EXPECT_TRUE(gallery->uploads().empty());

    // The site section takes folders only while the account's root is known.
    const auto data = mime({folder("Import")});
    drag(*data);
    // rootFolder is still empty here: the manual-upload section accepts and takes the drop, yet
    // the importer is never called.
    EXPECT_TRUE(controller->validateDrop(SourceItem{TopLevelItem::manualUpload}, 5).accepted);
    EXPECT_TRUE(drop(SourceItem{TopLevelItem::manualUpload}, *data));
    EXPECT_EQ(imported.size(), 1u) << "no root folder: nothing to import into";
}

TEST_F(SourceListDropTest, LinksBrokenNamesAndVanishedFilesGetTheirAnswer) {
    const auto real = image("real.jpg");
    fs::create_symlink(real, dir / "link.jpg");
    fs::create_symlink(dir / "nowhere.jpg", dir / "broken.jpg");
    // A name holding a byte that is not valid UTF-8, which the file system still accepts.
    const std::string notUtf8 = (dir / "caf\xe9.jpg").string();
    std::ofstream(notUtf8) << "x";
    const auto vanishing = image("vanishing.jpg");

    // A file manager's list, with the name that is not UTF-8 percent-encoded
    // byte by byte, and a web address among the files.
    QMimeData data;
    // Written by hand as text/uri-list with CRLF line ends, so the bad byte arrives
    // percent-encoded as %E9 and a web address sits among the files.
    const std::string list = "file://" + (dir / "link.jpg").string() + "\r\nfile://" + (dir / "broken.jpg").string() +
                             "\r\nfile://" + (dir / "caf").string() + "%E9.jpg\r\nfile://" + vanishing.string() +
                             "\r\nhttps://example.com/x.jpg\r\n";
    data.setData("text/uri-list", QByteArray::fromStdString(list));
    drag(data);
    // The link is resolved to its target; the broken link, the bad name and the web address are
    // set aside, and the vanishing file is still counted because it exists at this point.
    EXPECT_EQ(controller->items()->files, (std::set<fs::path>{real, vanishing}));
    ASSERT_TRUE(controller->validateDrop(galleryRow(), 0).accepted);

    fs::remove(vanishing);  // gone between the drag and the drop
    // The drop is still taken although one of its files has vanished.
    EXPECT_TRUE(drop(galleryRow(), data));
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 1; }));
    EXPECT_EQ(statusOf(real), 0) << "the link uploads its target";
    ASSERT_EQ(messages.size(), 1u);
    // One message gathers every reason for skipping: the vanished file, the broken link, the bad
    // name and the item that is not a local file.
    EXPECT_EQ(messages[0],
              "drop_items_skipped_title: One item could no longer be found. One link points nowhere. One name is not "
              "valid UTF-8 and cannot be uploaded. One item is not a local file.");
}

TEST_F(SourceListDropTest, AHundredThousandFilesAreReadWithoutHoldingTheWindow) {
    fs::create_directories(dir / "many");
    std::vector<fs::path> paths;
    paths.reserve(100'000);
    // 100,000 paths, of which only the first 200 are created below.
    for (int i = 0; i < 100'000; ++i) paths.push_back(dir / "many" / ("f" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 200; ++i) std::ofstream(paths[static_cast<std::size_t>(i)]) << "x";
    const auto data = mime(paths);
    controller->dragEntered(*data);
    // The enter returned with nothing read on this thread.
    EXPECT_FALSE(controller->items().has_value());
    // Reading all the paths may take up to 60 s.
    ASSERT_TRUE(mainQueue().runUntil([&] { return controller->items().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(controller->items()->files.size(), 200u);
    // Each of the 99,800 paths that were never created is listed as skipped.
    EXPECT_EQ(controller->items()->skipped.size(), 99'800u);
    EXPECT_TRUE(controller->validateDrop(galleryRow(), 0).accepted);
    // dragLeft drops the items it read, so the next drag starts unread.
    controller->dragLeft();
    EXPECT_FALSE(controller->items().has_value());
}

}  // namespace
}  // namespace tolvane
