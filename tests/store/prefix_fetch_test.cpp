// Fetches by text prefix (the rows of one watched folder): the same rows in
// SQL as in memory for texts at the edges of byte order, and read through
// the column's index rather than by a scan of the whole table.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/entities/auto_upload_media_entity.h"
#include "store/stack/sqlite_connection.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;
using Attribute = AutoUploadMediaEntity::Attribute;

// Every fetch goes through a fresh private context, and the results are sorted so row order does
// not matter when they are compared.
class PrefixFetchTest : public StoreTest {
protected:
    std::vector<std::string> storedWithPrefix(const std::string& prefix) {
        auto context = manager().newPrivateContext();
        return context->performAndWait([&] {
            FetchRequest request(AutoUploadMediaEntity::entityDescription());
            request.whereHasPrefix(Attribute::localIdentifier, prefix);
            std::vector<std::string> found;
            for (const auto& row : context->fetch<AutoUploadMediaEntity>(request)) found.push_back(row->localIdentifier());
            std::sort(found.begin(), found.end());
            return found;
        });
    }
};

TEST_F(PrefixFetchTest, StoredRowsMatchExactlyTheTextsThatStartWithThePrefix) {
    // Edge cases of byte order: a case variant, the LIKE wildcards % and _, runs of 0xFF bytes, a
    // prefix that ends on a byte above 0x7F and the empty text.
    const std::vector<std::string> texts{
        "/p/a.jpg", "/p/", "/p", "/p0", "/p/%_*.jpg", "/P/a.jpg", "/q",
        "/p\xff", "/p\xff\xff/x", "/p\xff\xfe", "/\xff\xff", "\xff\xff\xff", "", "/p/\xc3\xa9.jpg"};
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (const auto& text : texts) context->insertNew<AutoUploadMediaEntity>()->setLocalIdentifier(text);
        // This row is absent from texts, so for every prefix, even the empty one, a match on a
        // missing identifier fails the test.
        context->insertNew<AutoUploadMediaEntity>();  // no identifier at all
        context->save();
    });
    for (const std::string prefix : {"/p/", "/p", "/p\xff", "/p\xff\xff", "\xff\xff", "/p/%", "", "/p/\xc3"}) {
        std::vector<std::string> expected;
        for (const auto& text : texts) {
            // The expected rows come from std::string::starts_with on plain bytes, which is what
            // the SQL filter must reproduce.
            if (text.starts_with(prefix)) expected.push_back(text);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(storedWithPrefix(prefix), expected) << "prefix of " << prefix.size() << " bytes: " << prefix;
    }
}

TEST_F(PrefixFetchTest, APrefixIsReadThroughTheIndexOfItsColumn) {
    FetchRequest request(AutoUploadMediaEntity::entityDescription());
    request.whereHasPrefix(Attribute::localIdentifier, "/home/ann/Pictures/");
    // sqlFilter gives the SQL that the request would use, so the plan below is the one for the
    // real query.
    const auto filter = sqlFilter(request);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "EXPLAIN QUERY PLAN SELECT id FROM AutoUploadMediaEntity" + filter.clause;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string plan;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Column 3 of an EXPLAIN QUERY PLAN row holds its description.
        plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        plan += "\n";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // A search on the index bounded on both sides shows the prefix is read as a range of the
    // column's index, not a full scan.
    EXPECT_NE(plan.find("INDEX AutoUploadMediaEntity_localIdentifier (localIdentifier>? AND localIdentifier<?)"), std::string::npos) << plan;
}

TEST(PrefixSuccessorTest, IsTheNextTextAfterEveryTextWithThePrefix) {
    // Trailing 0xFF bytes are dropped and the last remaining byte is raised by one: "/a/" becomes
    // "/a0" because '0' follows '/', and "a\xfe\xff\xff" becomes "a\xff".
    EXPECT_EQ(prefixSuccessor("/a/"), "/a0");
    EXPECT_EQ(prefixSuccessor("a\xff"), "b");
    EXPECT_EQ(prefixSuccessor("a\xfe\xff\xff"), "a\xff");
    // A prefix made only of 0xFF bytes, or empty, has no upper bound, so there is no successor.
    EXPECT_EQ(prefixSuccessor("\xff\xff"), std::nullopt);
    EXPECT_EQ(prefixSuccessor(""), std::nullopt);
}

}  // namespace
}  // namespace tolvane
