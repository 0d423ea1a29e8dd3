// A fetch with a limit is limited in SQLite, yet gives exactly what sorting
// every matching row would, cut to the limit: the same rows in the same
// order, with the context's unsaved inserts, changes and deletes (which may
// move a row into or out of the first rows) taken into account. And it reads
// only about the rows it returns.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/entities/upload_entity.h"
#include "store/stack/persistent_store.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;
using Attribute = UploadEntity::Attribute;

class LimitedFetchTest : public StoreTest {
protected:
    static FetchRequest uploads() { return FetchRequest(UploadEntity::entityDescription()); }

    // Few distinct values, so that ties (broken by id, then by the order
    // unsaved objects were made) are the rule rather than the exception.
    static void randomize(UploadEntity& row, std::mt19937& random) {
        row.setRawStatus(static_cast<std::int16_t>(random() % 3));
        row.setDateStarted(static_cast<double>(random() % 4));
        row.setNumberOfRetries(static_cast<std::int16_t>(random() % 2));
        if (random() % 3 == 0) {
            row.setResendNotBefore(WallTime{} + std::chrono::seconds(random() % 2));
        } else {
            row.setResendNotBefore(std::nullopt);
        }
    }

    void storeRandomRows(std::size_t count, std::mt19937& random) {
        auto context = manager().newPrivateContext();
        context->performAndWait([&] {
            for (std::size_t i = 0; i < count; ++i) {
                auto row = context->insertNew<UploadEntity>();
                row->setUniqueIdentifier("row-" + std::to_string(i));
                randomize(*row, random);
            }
            context->save();
        });
    }

    // What the context holds unsaved: rows changed (some read earlier and
    // left as they were, which only registers them), deleted and new.
    static void makeRandomChanges(TNManagedObjectContext& context, std::mt19937& random) {
        auto stored = context.fetch<UploadEntity>(uploads());
        for (const auto& row : stored) {
            switch (random() % 8) {
                case 0: randomize(*row, random); break;
                case 1: row->setRawStatus(static_cast<std::int16_t>(random() % 3)); break;
                case 2: context.deleteObject(row); break;
                default: break;
            }
        }
        const auto inserts = random() % 5;
        for (std::size_t i = 0; i < inserts; ++i) {
            auto row = context.insertNew<UploadEntity>();
            row->setUniqueIdentifier("new-" + std::to_string(i));
            randomize(*row, random);
        }
    }

    static std::vector<FetchRequest> requests() {
        return {
            // The pump's read: the newest of a status that is not held back.
            uploads().where(Attribute::rawStatus, StoredValue(std::int64_t{0})).whereNil(Attribute::resendNotBefore)
                .sortedBy(Attribute::dateStarted, false),
            uploads().where(Attribute::rawStatus, StoredValue(std::int64_t{1})).sortedBy(Attribute::dateStarted),
            uploads().sortedBy(Attribute::numberOfRetries).sortedBy(Attribute::dateStarted, false),
            uploads().sortedBy(Attribute::resendNotBefore, false),
            uploads().whereNotNil(Attribute::resendNotBefore).sortedBy(Attribute::resendNotBefore),
            uploads().where(Attribute::rawStatus, StoredValue(std::int64_t{2})),  // unsorted: by id, then new ones
        };
    }

    // The first `limit` of the unlimited fetch: the reference.
    static std::vector<std::shared_ptr<ManagedObject>> firstOfAll(TNManagedObjectContext& context,
                                                                  FetchRequest request, std::size_t limit) {
        request.limit = 0;
        auto all = context.execute(request);
        if (all.size() > limit) all.resize(limit);
        return all;
    }
};

TEST_F(LimitedFetchTest, GivesTheFirstRowsOfTheUnlimitedFetchWhateverIsUnsaved) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 4; ++round) {
        storeRandomRows(6 + random() % 24, random);
        for (int trial = 0; trial < 6; ++trial) {
            auto context = manager().newPrivateContext();
            context->performAndWait([&] {
                // Half the trials read before they change: held, unchanged
                // objects are then met among the stored rows too.
                if (trial % 2 == 0) (void)context->execute(uploads());
                if (trial > 0) makeRandomChanges(*context, random);
                const auto all = requests();
                for (std::size_t r = 0; r < all.size(); ++r) {
                    for (const std::size_t limit : {1, 3, 8, 200}) {
                        SCOPED_TRACE("round " + std::to_string(round) + " trial " + std::to_string(trial) +
                                     " request " + std::to_string(r) + " limit " + std::to_string(limit));
                        FetchRequest limited = all[r];
                        limited.limit = limit;
                        const auto expected = firstOfAll(*context, all[r], limit);
                        ASSERT_EQ(context->execute(limited), expected);
                        ASSERT_EQ(context->count(limited), expected.size());
                    }
                    FetchRequest unlimited = all[r];
                    ASSERT_EQ(context->count(unlimited), context->execute(unlimited).size());
                }
                context->rollback();
            });
        }
        // The next round starts from other stored rows.
        auto cleaner = manager().newPrivateContext();
        cleaner->performAndWait([&] {
            for (const auto& row : cleaner->fetch<UploadEntity>(uploads())) cleaner->deleteObject(row);
            cleaner->save();
        });
    }
}

TEST_F(LimitedFetchTest, DistinctValuesAreThoseOfTheFetchWhateverIsUnsaved) {
    std::mt19937 random(7);
    storeRandomRows(40, random);
    const auto distinctOfFetch = [](TNManagedObjectContext& context, const FetchRequest& request, std::size_t property) {
        std::vector<StoredValue> values;
        for (const auto& object : context.execute(request)) values.push_back(object->value(property));
        std::sort(values.begin(), values.end(), storedValueLess);
        values.erase(std::unique(values.begin(), values.end()), values.end());
        return values;
    };
    struct Case {
        const char* what;
        FetchRequest request;
        std::size_t property;
    };
    const std::vector<Case> cases{
        {"retries of all", uploads(), Attribute::numberOfRetries},
        {"starts of the queued", uploads().where(Attribute::rawStatus, StoredValue(std::int64_t{0})), Attribute::dateStarted},
        {"holds, some none", uploads(), Attribute::resendNotBefore},
        {"holds there are", uploads().whereNotNil(Attribute::resendNotBefore), Attribute::resendNotBefore},
    };
    for (int trial = 0; trial < 6; ++trial) {
        auto context = manager().newPrivateContext();
        context->performAndWait([&] {
            if (trial > 0) makeRandomChanges(*context, random);
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + " trial " + std::to_string(trial));
                const auto expected = distinctOfFetch(*context, c.request, c.property);
                EXPECT_FALSE(expected.empty());
                EXPECT_EQ(context->distinctValues(c.request, c.property), expected);
            }
            context->rollback();
        });
    }
}

TEST_F(LimitedFetchTest, AQueueOfTenThousandRowsIsReadOnlyAsFarAsTheLimit) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (int i = 0; i < 10'000; ++i) {
            auto row = context->insertNew<UploadEntity>();
            row->setUniqueIdentifier("row-" + std::to_string(i));
            row->setRawStatus(0);
            row->setDateStarted(static_cast<double>(i % 977));
        }
        context->save();
    });
    const auto& store = *manager().persistentStore();
    const auto request = uploads()
                             .where(Attribute::rawStatus, StoredValue(std::int64_t{0}))
                             .whereNil(Attribute::resendNotBefore)
                             .sortedBy(Attribute::dateStarted, false)
                             .limitedTo(5);
    auto reader = manager().newPrivateContext();
    reader->performAndWait([&] {
        const auto before = store.rowsRead();
        EXPECT_EQ(reader->execute(request).size(), 5U);
        EXPECT_LE(store.rowsRead() - before, 5U);

        // Two unsaved changes: one row leaves the queue, one moves to its head.
        auto changed = reader->fetch<UploadEntity>(uploads().whereText(Attribute::uniqueIdentifier, "row-3"));
        auto left = reader->fetch<UploadEntity>(uploads().whereText(Attribute::uniqueIdentifier, "row-976"));
        ASSERT_EQ(changed.size(), 1U);
        ASSERT_EQ(left.size(), 1U);
        changed.front()->setDateStarted(5000.0);
        left.front()->setRawStatus(1);
        const auto rowsBefore = store.rowsRead();
        const auto keysBefore = store.keysRead();
        const auto first = reader->fetch<UploadEntity>(request);
        ASSERT_EQ(first.size(), 5U);
        EXPECT_EQ(first.front(), changed.front());
        for (const auto& row : first) EXPECT_NE(row, left.front());
        EXPECT_LE(store.rowsRead() - rowsBefore, 5U + 2U);
        EXPECT_LE(store.keysRead() - keysBefore, 2U);
        const auto countedBefore = store.keysRead() + store.rowsRead();
        EXPECT_EQ(reader->count(uploads().where(Attribute::rawStatus, StoredValue(std::int64_t{0}))), 9'999U);
        EXPECT_LE(store.keysRead() + store.rowsRead() - countedBefore, 2U);
    });
}

}  // namespace
}  // namespace tolvane
