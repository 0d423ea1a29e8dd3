#pragma once
// A stand-in with the sign-in area, the sign-in calls aimed at it, the test
// thread as the main queue and a manual clock set to now (the signed steps
// carry its time).

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "api/signin/signin_api.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "standin/routes_signin.h"
#include "support/standin_fixture.h"

namespace tolvane::test {

inline const std::string kLoginOptionsPath = "/api/v2/user!loginoptions";
inline const std::string kPasswordStepPath = "/services/oauth/1.0a/authorizeWithPassword";

class SigninSheetStandinTest : public StandinTest {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
        area = standin::signinArea(standin.server());
        ASSERT_NE(area, nullptr);
        queue = TQAPIManager::create(standin.sessionConfiguration());
        TQAPI::setSignInQueueForTesting(queue);
        TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(); });
    }
    void TearDown() override {
        mainQueue().runPending();
        TQAPI::setSignInQueueForTesting(nullptr);
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        setCurrentClock(nullptr);
    }

    std::size_t requestsTo(const std::string& path) { return standin.server().requests(path).size(); }

    ManualClock clock{std::chrono::system_clock::now()};
    std::shared_ptr<standin::SigninArea> area;
    std::shared_ptr<TQAPIManager> queue;
};

}  // namespace tolvane::test
