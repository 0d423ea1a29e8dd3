// The account's tree as the source list lays it out, read from a store:
// the order of the rows, which folder each lies under, a damaged tree that
// must still end, and the memory of the read given back afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/quiet_memory_return.h"
#include "presentation/account_tree.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/stack/data_manager.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

// Each test opens a new store in its own temporary folder and starts with one root folder.
class AccountTreeTest : public testing::Test {
protected:
    void SetUp() override {
        // Main-queue work queued by the code under test then runs on the test's thread when the
        // test pumps the queue.
        mainQueue().adoptCurrentThread();
        store = DataManager::open(dir.path() / "Tolvane.sqlite");
        context = store->mainContext();
        root = folder("root", "Root", nullptr);
    }

    std::shared_ptr<Folder> folder(const std::string& uri, const char* name, const std::shared_ptr<Folder>& parent) {
        auto made = URIEntity::fetchOrCreate<Folder>("/api/v2/node/" + uri, true, *context);
        made->setName(std::string(name));
        if (parent) made->setParent(parent);
        return made;
    }
    std::shared_ptr<UploadAlbumEntity> gallery(const std::string& uri, const char* name,
                                               const std::shared_ptr<Folder>& parent) {
        auto made = URIEntity::fetchOrCreate<UploadAlbumEntity>("/api/v2/node/" + uri, true, *context);
        made->setName(std::string(name));
        // Only galleries get a node ID, and it is the same text as their URI.
        made->setNodeID(uri);
        made->setParent(parent);
        return made;
    }
    // Each row as "name<parent's name" ("" for the root's children).
    std::vector<std::string> described(const AccountTree& tree) {
        std::vector<std::string> names;
        for (const auto& row : tree.rows) {
            auto object = context->existingObject(row.id);
            const auto nameOf = [](const std::shared_ptr<ManagedObject>& node) -> std::string {
                if (auto f = std::dynamic_pointer_cast<Folder>(node)) return f->name().value_or("");
                if (auto g = std::dynamic_pointer_cast<UploadAlbumEntity>(node)) return g->name().value_or("");
                return "?";
            };
            // isFolder must agree with the class of the stored object.
            EXPECT_EQ(row.isFolder, std::dynamic_pointer_cast<Folder>(object) != nullptr);
            // parent is −1 for the root's children, otherwise the index of an earlier row.
            EXPECT_LT(row.parent, static_cast<int>(names.size())) << "a row follows its folder's";
            const std::string above =
                row.parent < 0 ? "" : nameOf(context->existingObject(tree.rows[static_cast<std::size_t>(row.parent)].id));
            names.push_back(nameOf(object) + "<" + above);
        }
        return names;
    }

    TempDir dir;
    std::shared_ptr<DataManager> store;
    std::shared_ptr<TNManagedObjectContext> context;
    std::shared_ptr<Folder> root;
};

TEST_F(AccountTreeTest, FoldersComeBeforeGalleriesEachByNameAndEveryRowNamesItsFolder) {
    auto trips = folder("trips", "Trips", root);
    auto archive = folder("archive", "Archive", root);
    gallery("zoo", "Zoo", root);
    gallery("beach", "Beach", root);
    gallery("rome", "Rome", trips);
    auto old = folder("old", "Old", archive);
    gallery("paris", "Paris", old);
    gallery("oslo", "Oslo", archive);
    // Outside the account's root: a second root's gallery has no row.
    gallery("stray", "Stray", folder("other", "Other root", nullptr));
    context->save();

    const auto tree = readAccountTree(*context, root->objectID());
    // The stray gallery and its separate root do not appear, and every row comes after its
    // folder's row.
    EXPECT_EQ(described(tree), (std::vector<std::string>{"Archive<", "Trips<", "Beach<", "Zoo<", "Rome<Trips",
                                                         "Old<Archive", "Oslo<Archive", "Paris<Old"}));
}

TEST_F(AccountTreeTest, AnEmptyOrMissingRootHasNoRows) {
    context->save();
    EXPECT_TRUE(readAccountTree(*context, root->objectID()).rows.empty());
    // An ID that was never made: the read gives no rows rather than failing.
    const ObjectID missing{&Folder::entityDescription(), 4242};
    EXPECT_TRUE(readAccountTree(*context, missing).rows.empty());
}

TEST_F(AccountTreeTest, AFolderThatLiesUnderItselfIsEnteredOnce) {
    auto a = folder("a", "A", root);
    auto b = folder("b", "B", a);
    gallery("g", "G", b);
    context->save();
    // A damaged store: the root lies under B, below itself.
    root->setParent(b);
    context->save();
    const auto tree = readAccountTree(*context, root->objectID());
    // Root shows up once, as a row under B, and its children are not entered again, so the read
    // ends.
    EXPECT_EQ(described(tree), (std::vector<std::string>{"A<", "B<A", "Root<B", "G<B"}));
}

TEST_F(AccountTreeTest, ReadingTheTreeOffTheMainThreadGivesItsMemoryBackOnceQuiet) {
    for (int index = 0; index < 50; ++index) gallery("g" + std::to_string(index), "G", root);
    context->save();
    ManualClock clock;
    int returns = 0;
    // Time moves only when the ManualClock advances. The callback counts each time memory is given
    // back after 2 s of quiet.
    QuietMemoryReturn memory(mainQueue(), std::chrono::seconds(2), [&] { ++returns; }, clock);
    // The hook is global, so it is removed once the tree arrives and later tests never see it.
    setQuietMemoryReturnForTesting(&memory);
    std::optional<AccountTree> arrived;
    // The tree arrives through the callback, which runUntil drives by pumping the main queue.
    loadAccountTree(store, root->objectID(), [&](std::optional<AccountTree> tree) { arrived = std::move(tree); });
    EXPECT_TRUE(mainQueue().runUntil([&] { return arrived.has_value(); }));
    setQuietMemoryReturnForTesting(nullptr);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->rows.size(), 50u);
    EXPECT_EQ(returns, 0) << "not while the program is still busy";
    clock.advance(std::chrono::seconds(2));
    mainQueue().runPending();
    // Moving the clock 2 s and running what is pending leads to exactly one return.
    EXPECT_EQ(returns, 1) << "the rows the read left free stay resident for the session";
}

}  // namespace
}  // namespace tolvane::test
