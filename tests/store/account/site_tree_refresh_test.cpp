// The account tree's refresh where the site holds what the walk does not
// store: folders of pages only, nodes that make no record, and galleries
// kept for their uploads deep inside a folder gone from the site.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_refresh_fixture.h"
#include "core/logging/log_system.h"
#include "store/account/site_fetcher.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::AccountRefreshTest;

class SiteTreeRefreshTest : public AccountRefreshTest {
protected:
    // The folder's first children page as the stand-in serves it.
    nlohmann::json childrenPage(const std::string& folderUri) {
        const auto reply = sendAndWaitBounded(queue, makeChildrenPageRequest(folderUri, 1, SiteFetcher::kPageSize), 30s,
                                              "test");
        EXPECT_TRUE(reply && reply->json());
        return reply && reply->json() ? *reply->json() : nlohmann::json::object();
    }
    // From now on the folder's children are `page`.
    void serveChildren(const std::string& folderUri, const nlohmann::json& page) {
        standin.server().setFault(folderUri + "!children", standin::Fault::reply(200, page.dump()));
    }
    static nlohmann::json* listed(nlohmann::json& page, const std::string& uri) {
        for (auto& node : page["Response"]["Node"]) {
            if (node.value("Uri", "") == uri) return &node;
        }
        return nullptr;
    }
    void addUpload(const std::string& galleryUri, const std::string& file) {
        auto main = manager().mainContext();
        ASSERT_TRUE(UploadEntity::findOrCreate(file, galleryUri, *main));
        main->save();
    }
    // The stored row's parent uri ("" for none, "gone" when no row).
    template <typename T>
    std::string storedParent(const std::string& uri) {
        auto context = manager().newPrivateContext();
        return context->performAndWait([&]() -> std::string {
            const auto row = URIEntity::fetchOrCreate<T>(uri, false, *context);
            if (!row) return "gone";
            const auto parent = row->parent();
            return parent ? parent->uri() : "";
        });
    }
    template <typename T>
    bool markedDeleted(const std::string& uri) {
        auto context = manager().newPrivateContext();
        return context->performAndWait([&] {
            const auto row = URIEntity::fetchOrCreate<T>(uri, false, *context);
            return row && row->deletedExternally();
        });
    }
};

TEST_F(SiteTreeRefreshTest, AFolderOfPagesOnlyIsReadLikeAnyOther) {
    const std::string about = area->addNode(rootUri, "About", "Folder");
    area->addNode(about, "Team", "Page");
    area->addNode(about, "History", "Page");
    area->addNode(rootUri, "Beach", "Album");

    ASSERT_FALSE(refresh());
    EXPECT_EQ(storedURIs<Folder>(), (std::set<std::string>{rootUri, about}));
    EXPECT_EQ(storedURIs<UploadAlbumEntity>().size(), 1u);
    EXPECT_EQ(pageRequests(about).size(), 1u);

    // The page by page form agrees: a page that lists only pages is a page.
    auto scratch = manager().newPrivateContext();
    SiteFetcher fetcher(userID, scratch, queue);
    const auto page = fetcher.fetchChildPage(about, 1, SiteFetcher::kPageSize);
    EXPECT_TRUE(page.records.empty());
    EXPECT_EQ(page.total, 2);
    EXPECT_EQ(page.listed, 2u);
}

// A folder gone from the site goes with its sub-folders: one that still
// holds a gallery kept for its uploads, at any depth, stays (marked) with
// every folder above it, so the gallery keeps its place.
TEST_F(SiteTreeRefreshTest, AStaleFolderAboveAGalleryKeptForItsUploadsStays) {
    const std::string old = area->addNode(rootUri, "Old", "Folder");
    const std::string mid = area->addNode(old, "Mid", "Folder");
    const std::string deep = area->addNode(mid, "Deep", "Folder");
    const std::string kept = area->addNode(deep, "Kept", "Album");
    const std::string bare = area->addNode(mid, "Bare", "Album");
    const std::string emptySide = area->addNode(old, "Empty side", "Folder");
    const std::string emptyBelow = area->addNode(emptySide, "Empty below", "Folder");
    const std::string loose = area->addNode(rootUri, "Loose", "Folder");
    area->addNode(area->addNode(loose, "Loose inside", "Folder"), "Loose kept", "Album");
    ASSERT_FALSE(refresh());
    addUpload(kept, "/home/jo/Pictures/a.jpg");

    area->setHidden(old, true);
    ASSERT_FALSE(refresh());
    EXPECT_EQ(storedParent<UploadAlbumEntity>(kept), deep);
    EXPECT_EQ(storedParent<Folder>(deep), mid);
    EXPECT_EQ(storedParent<Folder>(mid), old);
    EXPECT_EQ(storedParent<Folder>(old), rootUri);
    for (const auto& uri : {old, mid, deep}) EXPECT_TRUE(markedDeleted<Folder>(uri)) << uri;
    EXPECT_TRUE(markedDeleted<UploadAlbumEntity>(kept));
    // What held nothing worth keeping went.
    EXPECT_EQ(storedParent<UploadAlbumEntity>(bare), "gone");
    EXPECT_EQ(storedParent<Folder>(emptySide), "gone");
    EXPECT_EQ(storedParent<Folder>(emptyBelow), "gone");
    // A folder gone from the site whose galleries hold no uploads still goes whole.
    area->setHidden(loose, true);
    ASSERT_FALSE(refresh());
    EXPECT_EQ(storedParent<Folder>(loose), "gone");
    EXPECT_EQ(storedURIs<UploadAlbumEntity>(), std::set<std::string>{kept});

    // Back on the site: nothing is marked any more.
    area->setHidden(old, false);
    ASSERT_FALSE(refresh());
    for (const auto& uri : {old, mid, deep}) EXPECT_FALSE(markedDeleted<Folder>(uri)) << uri;
    EXPECT_FALSE(markedDeleted<UploadAlbumEntity>(kept));
}

// One node the records cannot read (a value the service never sent before)
// no longer stops every refresh of the account: it is logged and counts as
// seen, so what is stored of it, and under it, stays as it was.
TEST_F(SiteTreeRefreshTest, ANodeThatMakesNoRecordIsKeptAsStoredAndTheRefreshGoesOn) {
    struct Case {
        const char* what;
        const char* brokenType;          // the listed node made unreadable
        bool dropUri;                    // ... and without its uri
    };
    const std::vector<Case> cases{
        {"a gallery with an unknown security type", "Album", false},
        {"a folder with an unknown security type", "Folder", false},
        {"a gallery without a uri", "Album", true},
    };
    std::vector<std::string> expectedErrors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string trips = area->addNode(rootUri, std::string("Trips ") + c.what, "Folder");
        const std::string odd = area->addNode(trips, "Odd", c.brokenType);
        std::string inOdd;
        if (std::string(c.brokenType) == "Folder") inOdd = area->addNode(odd, "Inside odd", "Album");
        const std::string good = area->addNode(trips, "Good", "Album");
        const std::string leaving = area->addNode(trips, "Leaving", "Album");
        ASSERT_FALSE(refresh());

        // "Leaving" goes from the site, "New" arrives, and "Odd" comes with
        // a value the records do not know.
        area->setHidden(leaving, true);
        const std::string fresh = area->addNode(trips, "New", "Album");
        auto page = childrenPage(trips);
        auto* broken = listed(page, odd);
        ASSERT_NE(broken, nullptr);
        (*broken)["SecurityType"] = "Sideways";
        if (c.dropUri) broken->erase("Uri");
        serveChildren(trips, page);

        const auto failure = refresh();
        standin.server().clearFaults();
        EXPECT_FALSE(failure) << failure->what();
        const auto galleries = storedURIs<UploadAlbumEntity>();
        EXPECT_TRUE(galleries.contains(fresh)) << "the refresh went on past the node";
        EXPECT_TRUE(galleries.contains(good));
        EXPECT_EQ(storedParent<UploadAlbumEntity>(good), trips);
        if (std::string(c.brokenType) == "Album") {
            EXPECT_EQ(storedParent<UploadAlbumEntity>(odd), trips) << "never stale";
            EXPECT_FALSE(markedDeleted<UploadAlbumEntity>(odd));
        } else {
            EXPECT_EQ(storedParent<Folder>(odd), trips) << "never stale";
            EXPECT_EQ(storedParent<UploadAlbumEntity>(inOdd), odd) << "its stored subtree stays";
        }
        // Without a uri the node could be any stored child of the folder, so
        // none of them is taken for stale in this run.
        EXPECT_EQ(galleries.contains(leaving), c.dropUri);
        expectedErrors.push_back(std::string("Couldn't read the ") +
                                 (std::string(c.brokenType) == "Album" ? "gallery " : "folder ") +
                                 (c.dropUri ? std::string("without a uri") : odd) + " listed in " + trips +
                                 "; what is stored of it is kept.");
    }
    if (!logIsReadable()) GTEST_SKIP() << "The log goes to the journal here: its error lines cannot be checked.";
    const auto errors = logged(LogLevel::error, LogSystem::node);
    for (const auto& expected : expectedErrors) {
        EXPECT_NE(std::find(errors.begin(), errors.end(), expected), errors.end()) << expected;
    }
}

}  // namespace
}  // namespace tolvane
