// Look-ups of many keys at once (whereTextIn, URIEntity::fetchByURIs) and
// counts: both must give what one fetch per key, or fetch().size(), would,
// with a context's unsaved inserts, changes and deletes taken into account.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/entities/folder.h"
#include "store/stack/store_error.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

// Helpers shared by the tests below. urisOf lists fetched folders' uris in fetch order, so a whole
// result's order can be checked with one EXPECT_EQ. folders() builds a fresh, unfiltered Folder
// request on each call, so each case adds its own conditions.
class FetchManyAndCountTest : public StoreTest {
protected:
    static std::vector<std::string> urisOf(const std::vector<std::shared_ptr<Folder>>& folders) {
        std::vector<std::string> uris;
        for (const auto& folder : folders) uris.push_back(folder->uri());
        return uris;
    }
    static FetchRequest folders() { return FetchRequest(Folder::entityDescription()); }
};

TEST_F(FetchManyAndCountTest, CountsAgreeWithFetchesBeforeAndAfterUnsavedChanges) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (const char* uri : {"/a", "/b", "/c", "/d"}) context->insertNew<Folder>()->setUri(uri);
        context->save();
    });
    struct Case {
        const char* what;
        FetchRequest request;
        // Each case is checked at both points: count must equal the expected number and also
        // execute(request).size().
        std::size_t stored;   // with nothing unsaved: SQLite counts
        std::size_t changed;  // after the unsaved changes below
    };
    // Trace of the uri-list case: stored finds /a, /b and /c, giving 3, with the repeated /c
    // counted once and /e and /x absent. After the changes, /a is renamed away and /b is deleted,
    // leaving /c plus the unsaved /e, so 2.
    const std::vector<Case> cases{
        {"all", folders(), 4, 4},
        {"a uri whose row is renamed", folders().whereText(Folder::Attribute::uri, "/a"), 1, 0},
        {"the new name of that row", folders().whereText(Folder::Attribute::uri, "/renamed"), 0, 1},
        {"a deleted row", folders().whereText(Folder::Attribute::uri, "/b"), 1, 0},
        {"an unsaved insert", folders().whereText(Folder::Attribute::uri, "/e"), 0, 1},
        {"a list of uris", folders().whereTextIn(Folder::Attribute::uri, {"/a", "/b", "/c", "/e", "/x", "/c"}), 3, 2},
        {"a prefix", folders().whereHasPrefix(Folder::Attribute::uri, "/re"), 0, 1},
        {"a name nobody has", folders().whereText(Folder::Attribute::name, "Trips"), 0, 1},
        {"a limit", folders().limitedTo(2), 2, 2},
        {"a limit above the count", folders().limitedTo(9), 4, 4},
    };
    context->performAndWait([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(context->count(c.request), c.stored);
            EXPECT_EQ(context->count(c.request), context->execute(c.request).size());
        }
        // /a was saved above, so this returns its row. The rename moves it out of the /a, list and
        // count-all-by-uri cases and into the /renamed and "/re" prefix cases, without changing
        // the total.
        URIEntity::fetchOrCreate<Folder>("/a", false, *context)->setUri("/renamed");
        context->deleteObject(URIEntity::fetchOrCreate<Folder>("/b", false, *context));
        // The insert sets both uri and name, so it enters the /e, uri-list and "Trips" cases at
        // once. Together with the delete of /b, the "all" count stays at 4.
        auto added = context->insertNew<Folder>();
        added->setUri("/e");
        added->setName("Trips");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(context->count(c.request), c.changed);
            EXPECT_EQ(context->count(c.request), context->execute(c.request).size());
        }
    });
    // Nothing of it was saved: another context counts the stored rows.
    auto other = manager().newPrivateContext();
    // Counts here must equal the stored column, because the first context never saved. Its
    // inserts, renames and deletes stay visible only to that context.
    other->performAndWait([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(other->count(c.request), c.stored);
        }
    });
}

TEST_F(FetchManyAndCountTest, AListOfUrisFindsStoredRowsByIdThenUnsavedOnesAsSingleFetchesWould) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (const char* uri : {"/a", "/b", "/c", "/d"}) context->insertNew<Folder>()->setUri(uri);
        context->save();
        // State before the list fetch: /c now reads /moved, /d is deleted, /f and then /e are new,
        // and /b is changed but keeps its uri.
        URIEntity::fetchOrCreate<Folder>("/c", false, *context)->setUri("/moved");  // stored as /c, now elsewhere
        context->deleteObject(URIEntity::fetchOrCreate<Folder>("/d", false, *context));
        context->insertNew<Folder>()->setUri("/f");
        context->insertNew<Folder>()->setUri("/e");
        URIEntity::fetchOrCreate<Folder>("/b", false, *context)->setName("kept");  // changed, still /b

        const std::vector<std::string> asked{"/f", "/e", "/d", "/c", "/b", "/a", "/b", "/nowhere"};
        // The asked list mixes new uris, a deleted one, a moved one, a repeat (/b twice) and one
        // that never existed.
        const auto found = context->fetch<Folder>(folders().whereTextIn(Folder::Attribute::uri, asked));
        // Stored rows by id, then unsaved inserts in the order they were made.
        EXPECT_EQ(urisOf(found), (std::vector<std::string>{"/a", "/b", "/f", "/e"}));
        for (const auto& uri : asked) {
            SCOPED_TRACE(uri);
            // For /c, /d and /nowhere both this and the list lookup give null. For the rest, the
            // list must return the same shared object the single fetch does.
            const auto single = URIEntity::fetchOrCreate<Folder>(uri, false, *context);
            const auto inList = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f->uri() == uri; });
            EXPECT_EQ(single, inList == found.end() ? nullptr : *inList);  // the very same objects
        }
        // An empty uri list must fetch nothing rather than every folder.
        EXPECT_TRUE(context->fetch<Folder>(folders().whereTextIn(Folder::Attribute::uri, {})).empty());
    });
}

TEST_F(FetchManyAndCountTest, AListLongerThanOneStatementTakesIsReadInSlicesAndStillInIdOrder) {
    // stored is even, so exactly stored / 2 rows have an even index.
    const std::size_t stored = kMaxInListValues * 2 + 100;
    std::vector<std::string> asked;
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (std::size_t i = 0; i < stored; ++i) {
            context->insertNew<Folder>()->setUri("/folder/" + std::to_string(i));
        }
        context->save();
    });
    // Every other row, backwards, each asked twice, and some that are not stored.
    for (std::size_t i = stored + 50; i-- > 0;) {
        if (i % 2 == 0) {
            asked.push_back("/folder/" + std::to_string(i));
            asked.push_back("/folder/" + std::to_string(i));
        }
    }
    ASSERT_GT(asked.size(), 2 * kMaxInListValues);
    auto reader = manager().newPrivateContext();
    reader->performAndWait([&] {
        auto request = folders().whereTextIn(Folder::Attribute::uri, asked);
        const auto found = reader->fetch<Folder>(request);
        ASSERT_EQ(found.size(), stored / 2);
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Rows were inserted in index order, so id order puts /folder/0, /folder/2, /folder/4
            // and so on at positions 0, 1, 2, even though the list was asked backwards.
            ASSERT_EQ(found[i]->uri(), "/folder/" + std::to_string(2 * i));  // id order across the slices
        }
        EXPECT_EQ(reader->count(request), stored / 2);
        request.limitedTo(kMaxInListValues + 3);
        const auto limited = reader->fetch<Folder>(request);
        ASSERT_EQ(limited.size(), kMaxInListValues + 3);
        // With a limit of kMaxInListValues + 3, the last row is at position kMaxInListValues + 2,
        // so its uri index is twice that. The limit cuts across a slice boundary.
        EXPECT_EQ(limited.back()->uri(), "/folder/" + std::to_string(2 * (kMaxInListValues + 2)));
        EXPECT_EQ(reader->count(request), kMaxInListValues + 3);
    });
}

TEST_F(FetchManyAndCountTest, FetchByUrisTakesTheFirstRowOfAUriAndReportsAFailedRead) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        // Two saved rows share /twice. The one saved first, named "first", must win, matching what
        // fetchOrCreate returns for that uri.
        auto first = context->insertNew<Folder>();
        first->setUri("/twice");
        first->setName("first");
        auto second = context->insertNew<Folder>();
        second->setUri("/twice");
        second->setName("second");
        context->save();
        context->insertNew<Folder>()->setUri("/unsaved");

        // /absent gets no entry in the map, so the result has 2 keys. /unsaved is found among the
        // context's inserts.
        const auto found = URIEntity::fetchByURIs<Folder>({"/twice", "/unsaved", "/absent"}, *context);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found.at("/twice")->name(), "first");
        EXPECT_EQ(found.at("/twice"), URIEntity::fetchOrCreate<Folder>("/twice", false, *context));
        EXPECT_TRUE(found.at("/unsaved")->isInserted());
        EXPECT_FALSE(found.contains("/absent"));
    });
    // A read that fails is an error here, never "no row" (which would lead
    // the caller to insert a second row of the uri).
    sql(R"(ALTER TABLE "Folder" RENAME TO "FolderAway")");
    auto reader = manager().newPrivateContext();
    reader->performAndWait([&] {
        EXPECT_THROW(URIEntity::fetchByURIs<Folder>({"/twice"}, *reader), StoreError);
        EXPECT_THROW(reader->count(folders()), StoreError);
    });
    // Restores the table name once the failing reads have been checked.
    sql(R"(ALTER TABLE "FolderAway" RENAME TO "Folder")");
}

}  // namespace
}  // namespace tolvane
