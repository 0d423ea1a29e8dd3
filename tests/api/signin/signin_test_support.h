#pragma once
// A stand-in with the sign-in area and a queue of its own for the sign-in
// calls, plus a way to wait for a call's completion.

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "api/signin/signin_api.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "standin/routes_signin.h"
#include "support/standin_fixture.h"

namespace tolvane::test {

class SigninStandinTest : public StandinTest {
protected:
    void SetUp() override {
        area = standin::signinArea(standin.server());
        ASSERT_NE(area, nullptr);
        queue = TQAPIManager::create(standin.sessionConfiguration());
        TQAPI::setSignInQueueForTesting(queue);
        TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(); });
    }
    void TearDown() override {
        TQAPI::setSignInQueueForTesting(nullptr);
        TQAPI::setStoredTokenSourceForTesting(nullptr);
    }

    // Starts a call with a completion and waits (bounded, real time: the
    // reply comes from another thread) for its one result.
    template <typename T, typename Start>
    SignInResult<T> await(Start start) {
        auto promise = std::make_shared<std::promise<SignInResult<T>>>();
        auto future = promise->get_future();
        start([promise](SignInResult<T> result) { promise->set_value(std::move(result)); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return SignInResult<T>(LoginError::unknownError);
        }
        return future.get();
    }

    SignInResult<TQLoginResponse> login(const std::string& email, const std::string& password,
                                        std::optional<std::string> mfa = std::nullopt) {
        return await<TQLoginResponse>([&](auto done) { TQAPI::login(email, password, mfa, std::move(done)); });
    }

    std::shared_ptr<standin::SigninArea> area;
    std::shared_ptr<TQAPIManager> queue;
};

inline std::string describe(const SignInError& error) {
    if (auto* login = std::get_if<LoginError>(&error)) return std::string(loginErrorName(*login));
    return "TQError " + std::to_string(std::get<TQError>(error).code());
}

}  // namespace tolvane::test
