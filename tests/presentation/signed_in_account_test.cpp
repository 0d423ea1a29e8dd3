/*
 * Tests signedInAccount, which returns the display fields of the user row the
 * AuthenticatedUserManager holds as signed in, or nothing. The row is saved and announced through
 * userDidSignIn before it can be found, and the manager's hasToken callback gates the result: once
 * there is no token, the same row reads as nobody.
 */
#include "presentation/signed_in_account.h"

#include <gtest/gtest.h>

#include "platform/main_queue.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(SignedInAccountTest, ReadsTheSignedInRowAndNothingWithoutOne) {
    mainQueue().adoptCurrentThread();
    test::TempDir dir;
    auto store = DataManager::open(dir.path() / "Tolvane.sqlite");
    // Captured by reference so the test can withdraw the token at the end without rebuilding the
    // manager.
    bool token = true;
    AuthenticatedUserManager::Services services;
    services.dataManager = store;
    services.hasToken = [&] { return token; };
    services.clearToken = [] {};
    AuthenticatedUserManager users(std::move(services));
    auto main = store->mainContext();

    EXPECT_FALSE(signedInAccount(users, *main)) << "nobody signed in";

    UserRecordValues values;
    values.uri = "/api/v2/user/ada";
    values.username = "ada";
    values.webUri = "https://ada.example.com";
    values.bioImageURL = "https://photos.example.com/ada.jpg";
    auto row = UserEntity::createOrUpdate(values, *main);
    // Marked authenticated and saved before userDidSignIn is given its object ID.
    row->setAuthenticated(true);
    row->setName("Ada Lovelace");
    main->save();
    users.userDidSignIn(row->objectID());

    const auto account = signedInAccount(users, *main);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, "Ada Lovelace");
    EXPECT_EQ(account->username, "ada");
    EXPECT_EQ(account->webUri, "https://ada.example.com");
    EXPECT_EQ(account->bioImageURL, "https://photos.example.com/ada.jpg");

    token = false;
    EXPECT_FALSE(signedInAccount(users, *main)) << "no token: nobody signed in";
}

}  // namespace
}  // namespace tolvane
