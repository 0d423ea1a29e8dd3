// Storing the signed-in account from the authorised-user reply: which
// accounts are refused, what is stored, and what a failed save reports.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/tq_api_response.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "store/entities/user_record_reading.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

// Builds an authorised-user reply around one fixed account. An empty status leaves the
// AccountStatus key out, and withCover false leaves CoverImage out of Uris. Example:
// userJSON("PastDue") gives {"Code": 200, "Response": {"User": {..., "Uris": {"Node": ...,
// "CoverImage": ...}, "AccountStatus": "PastDue"}}}.
std::string userJSON(const std::string& status, bool withCover = true) {
    // The raw string leaves Uris open so the cover can go inside it; the next closing brace ends
    // Uris, and the one after the status ends User.
    std::string user = R"({"Uri": "/api/v2/user/anna", "NickName": "anna", "RefTag": "r1", "IsTrial": false,
        "WebUri": "https://anna.example", "Uris": {"Node": {"Uri": "/api/v2/node/root"})";
    if (withCover) user += R"(, "CoverImage": {"Uri": "/api/v2/user/anna!coverimage"})";
    user += "}";
    if (!status.empty()) user += R"(, "AccountStatus": ")" + status + "\"";
    user += "}";
    return R"({"Code": 200, "Response": {"User": )" + user + "}}";
}

// What the completion handed over; called tells a completion with neither id nor error apart from
// no completion at all.
struct Outcome {
    bool called = false;
    std::optional<ObjectID> id;
    std::optional<TNUserError> error;
};

class UserSignInTest : public StoreTest {
protected:
    // Runs the handler on the main context with a response built from body and error. The
    // completion must have run exactly once by the time the handler returns: the check after the
    // call fails a completion left for later, and the check inside fails a second call.
    Outcome signIn(std::optional<std::string> body, std::optional<TQError> error = std::nullopt) {
        TQAPIResponse response(std::nullopt, std::move(body), std::move(error));
        Outcome outcome;
        auto main = manager().mainContext();
        UserEntity::handleAuthorizedUserResponse(
            response,
            [&](std::optional<ObjectID> id, std::optional<TNUserError> failure) {
                EXPECT_FALSE(outcome.called) << "completion called twice";
                outcome = {true, id, failure};
            },
            main.get());
        EXPECT_TRUE(outcome.called);
        return outcome;
    }
};

TEST_F(UserSignInTest, AccountsThatCannotUseTheApplicationAreRefusedAndNothingIsStored) {
    struct Case {
        std::string body;
        std::optional<TNUserError> error;
    };
    // Active without a cover image counts as legacy. NotAvailable and Unknown get no id and no
    // error, and only the log lines checked below tell them from other outcomes. The last three
    // replies have a User that is not an object, a User with no Uri, or no User at all, and each
    // is reported as undefined.
    const std::vector<Case> cases{
        {userJSON("Active", false), TNUserError::legacyUser},
        {userJSON("PastDue"), TNUserError::expiredUser},
        {userJSON("Suspended"), TNUserError::suspendedUser},
        {userJSON("Closed"), TNUserError::invalidUser},
        {userJSON("NotAvailable"), std::nullopt},
        {userJSON("Unknown"), std::nullopt},
        {R"({"Code": 200, "Response": {"User": "anna"}})", TNUserError::undefined},
        {R"({"Code": 200, "Response": {"User": {"NickName": "no uri"}}})", TNUserError::undefined},
        {R"({"Code": 200})", TNUserError::undefined},
    };
    for (const auto& c : cases) {
        const auto outcome = signIn(c.body);
        EXPECT_FALSE(outcome.id) << c.body;
        EXPECT_EQ(outcome.error, c.error) << c.body;
    }
    // After all nine refusals, none of them has stored a row or left an unsaved change in the main
    // context.
    EXPECT_EQ(sqlCount("UserEntity"), 0);
    EXPECT_FALSE(manager().mainContext()->hasChanges());
    // The log is checked only where the test support can read it; each status is named there in
    // the handler's words, not the reply's.
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, DefaultLogs::global);
        EXPECT_NE(std::find(errors.begin(), errors.end(), "Unhandled invalid account status: unavailable"),
                  errors.end());
        EXPECT_NE(std::find(errors.begin(), errors.end(), "Unhandled invalid account status: unknown"), errors.end());
    }
}

TEST_F(UserSignInTest, AFailedRequestCompletesWithNeitherIdNorError) {
    // A request error with no body and a body that does not parse both complete with neither an id
    // nor an error, the same outcome as NotAvailable; only the log tells them apart.
    auto outcome = signIn(std::nullopt, TQError(TQAPIErrorType::sessionError));
    EXPECT_FALSE(outcome.id);
    EXPECT_FALSE(outcome.error);
    outcome = signIn(std::string("not json"));
    EXPECT_FALSE(outcome.id);
    EXPECT_FALSE(outcome.error);
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, DefaultLogs::global);
        // One line per failure, in order: the request error's description follows the prefix,
        // while the unparseable body leaves "nil" in its place.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0].starts_with("unexpected failure at attempt to fetch authorized user: ")) << errors[0];
        EXPECT_EQ(errors[1], "unexpected failure at attempt to fetch authorized user: nil");
    }
}

TEST_F(UserSignInTest, OtherStatusesAreStoredAuthenticatedUnderAPermanentIdOncePerAccount) {
    // None of these is a refused status: case matters ("active"), Expired is not PastDue, and an
    // empty string leaves the key out. All four sign in the same Uri.
    for (const std::string status : {"Active", "active", "Expired", ""}) {
        const auto outcome = signIn(userJSON(status));
        ASSERT_TRUE(outcome.id) << status;
        EXPECT_FALSE(outcome.error);
        // The id must already be permanent, because the reader below looks it up from a context of
        // its own.
        EXPECT_FALSE(outcome.id->isTemporary());
        auto reader = manager().newPrivateContext();
        reader->performAndWait([&] {
            auto user = reader->existing<UserEntity>(*outcome.id);
            ASSERT_TRUE(user);
            EXPECT_TRUE(user->authenticated());
            EXPECT_EQ(user->username(), "anna");
            EXPECT_EQ(user->rootNodeUri(), "/api/v2/node/root");
        });
    }
    // Four sign-ins of one Uri leave one row, so a later sign-in updates the stored account and
    // adds no second row.
    EXPECT_EQ(sqlCount("UserEntity"), 1);
}

TEST_F(UserSignInTest, AUserWhoseSaveFailsGetsNoIdAndLeavesNothingPending) {
    // Every insert into UserEntity aborts, so the sign-in's save fails, and the trigger's message
    // should be the last error logged.
    sql(R"(CREATE TRIGGER refuse BEFORE INSERT ON "UserEntity" BEGIN SELECT RAISE(ABORT, 'disk says no'); END)");
    const auto outcome = signIn(userJSON("Active"));
    EXPECT_FALSE(outcome.id);
    EXPECT_EQ(outcome.error, TNUserError::undefined);
    // No pending change means the failed insert was discarded and not kept for a later save of the
    // main context.
    EXPECT_FALSE(manager().mainContext()->hasChanges());
    EXPECT_EQ(sqlCount("UserEntity"), 0);
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, DefaultLogs::global);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("disk says no"), std::string::npos) << errors.back();
    }
}

// The row, its mark and the other rows' unmarking go in one save: when the
// mark cannot be stored, nothing of the sign-in is, and nothing is left
// pending for the next save of the main context to store.
TEST_F(UserSignInTest, AMarkThatCannotBeStoredLeavesNoRowAndNothingForTheNextSave) {
    // An earlier account left marked (its sign-out's save failed), and
    // anna's own row from an earlier sign-in, since signed out elsewhere.
    sql(R"(INSERT INTO "UserEntity" ("uri", "authenticated", "username", "refTag") VALUES ('/api/v2/user/kim', 1, 'kim', 'k'))");
    struct Case {
        const char* what;
        bool annaStoredBefore;
    };
    // The cases share one database and run in order. Kim's marked row stays throughout, and the
    // second case adds anna's old unmarked row, so that sign-in updates a row instead of inserting
    // one.
    for (const auto& c : {Case{"a new row", false}, Case{"a stored row", true}}) {
        SCOPED_TRACE(c.what);
        if (c.annaStoredBefore) {
            sql(R"(INSERT INTO "UserEntity" ("uri", "authenticated", "username", "refTag") VALUES ('/api/v2/user/anna', 0, 'anna', 'old'))");
        }
        // Both triggers refuse only anna's row with authenticated set, whether it is inserted or
        // updated. Kim's unmarking alone would pass, so if it is lost below, that comes from
        // sharing the failed save.
        sql(R"(CREATE TRIGGER refuseMarkOnInsert BEFORE INSERT ON "UserEntity" WHEN NEW."authenticated" = 1
               AND NEW."uri" = '/api/v2/user/anna' BEGIN SELECT RAISE(ABORT, 'disk says no'); END)");
        sql(R"(CREATE TRIGGER refuseMarkOnUpdate BEFORE UPDATE ON "UserEntity" WHEN NEW."authenticated" = 1
               AND NEW."uri" = '/api/v2/user/anna' BEGIN SELECT RAISE(ABORT, 'disk says no'); END)");
        const auto outcome = signIn(userJSON("Active"));
        EXPECT_FALSE(outcome.id);
        EXPECT_EQ(outcome.error, TNUserError::undefined);
        EXPECT_FALSE(manager().mainContext()->hasChanges());
        sql(R"(DROP TRIGGER refuseMarkOnInsert)");
        sql(R"(DROP TRIGGER refuseMarkOnUpdate)");

        // The next save of the main context, for anything else, stores
        // nothing of the sign-in.
        auto main = manager().mainContext();
        // A new folder gives the main context something to save; any sign-in change still pending
        // would be written along with it.
        URIEntity::fetchOrCreate<Folder>("/api/v2/node/other", true, *main);
        main->save();
        auto reader = manager().newPrivateContext();
        reader->performAndWait([&] {
            // With false no row is created, so null here means anna was never stored.
            auto anna = URIEntity::fetchOrCreate<UserEntity>("/api/v2/user/anna", false, *reader);
            EXPECT_EQ(anna != nullptr, c.annaStoredBefore);
            if (anna) {
                EXPECT_FALSE(anna->authenticated());
                EXPECT_EQ(anna->refTag(), "old");  // the reply's "r1" was not stored either
            }
            auto kim = URIEntity::fetchOrCreate<UserEntity>("/api/v2/user/kim", false, *reader);
            ASSERT_TRUE(kim);
            EXPECT_TRUE(kim->authenticated()) << "the other row's unmarking is undone too";
        });
    }
}

// An image's URL is taken only when its LargestImage uri names the small size: the bio's does,
// while the cover's names the medium size and gives no URL. IsTrial must be a JSON Boolean, and a
// missing NickName leaves username empty.
TEST(UserRecordReading, ImageAddressesComeFromTheSmallSizeOnly) {
    auto user = nlohmann::json::parse(R"({
        "Uri": "/api/v2/user/anna",
        "IsTrial": "yes",
        "Uris": {
            "BioImage": {"BioImage": {"Uris": {"Image": {"Uri": "/img/bio"},
                "ImageSizes": {"ImageSizes": {"Uris": {"LargestImage": {"LargestImage":
                    {"Uri": "/img/bio!largestimage=ImageSizeSmall", "Url": "https://small/bio.jpg"}}}}}}}},
            "CoverImage": {"CoverImage": {"Uris": {"Image": {"Uri": "/img/cover"},
                "ImageSizes": {"ImageSizes": {"Uris": {"LargestImage": {"LargestImage":
                    {"Uri": "/img/cover!largestimage=ImageSizeMedium", "Url": "https://medium/cover.jpg"}}}}}}}}
        }})");
    auto record = readUserRecord(user);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->bioImageURL, "https://small/bio.jpg");
    EXPECT_FALSE(record->coverImageURL);
    EXPECT_FALSE(record->isTrial);  // text, not a Boolean
    EXPECT_FALSE(record->username);

    // An image that does not name its own uri is no image.
    user["Uris"]["BioImage"]["BioImage"]["Uris"].erase("Image");
    // Without the Image uri the bio URL is dropped as well, and a user with no Uri gives no record
    // at all.
    EXPECT_FALSE(readUserRecord(user)->bioImageURL);
    EXPECT_FALSE(readUserRecord(nlohmann::json::parse(R"({"NickName": "x"})")));
}

}  // namespace
}  // namespace tolvane
