#pragma once
// A stand-in service with one account ("jo") signed in: the stored token is
// the stand-in's, and a request queue of the test's own talks to it.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "core/logging/tn_logger.h"
#include "standin/routes_account.h"
#include "support/standin_fixture.h"

namespace tolvane::test {

class AccountStandinTest : public StandinTest {
protected:
    void SetUp() override {
        queue = TQAPIManager::create(standin.sessionConfiguration());
        token = standin.issueToken();
        account = standin::accountArea(standin.server());
        ASSERT_NE(account, nullptr);
        standin::AccountUser user;
        user.nickName = "jo";
        rootUri = account->addAccount(token.key, user);
        TQAPI::setStoredTokenSourceForTesting([this] { return token; });
    }
    void TearDown() override {
        queue.reset();
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        TNLogger::shared().flush();
    }

    std::shared_ptr<TQAPIManager> queue;
    OAuthCredential token;
    std::shared_ptr<standin::AccountArea> account;
    std::string rootUri;
};

}  // namespace tolvane::test
