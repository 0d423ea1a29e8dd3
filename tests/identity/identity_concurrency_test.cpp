// The installation identifier and the access token used from many threads
// at once.

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/identity/access_token_store.h"
#include "core/identity/installation_identifier.h"
#include "platform/in_memory_secret_store.h"

namespace tolvane {
namespace {

constexpr int kThreads = 16;

TEST(InstallationIdentifierConcurrencyTest, FirstReadsOnManyThreadsShareOneIdentifier) {
    auto secrets = std::make_shared<InMemorySecretStore>();
    InstallationIdentifier installation("com.tolvane.test.app", secrets);
    std::latch start(kThreads);
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();  // all ask at the same moment
            seen[i] = installation.value();
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(secrets->storeCalls(), 1u);
    EXPECT_EQ(InstallationIdentifier("com.tolvane.test.app", secrets).value(), seen[0]);
}

TEST(AccessTokenConcurrencyTest, ReadersSeeWholeTokensWhileWritersReplaceThem) {
    auto secrets = std::make_shared<InMemorySecretStore>();
    AccessTokenStore tokens("com.tolvane.test.app", secrets);
    std::latch start(kThreads);
    std::mutex seenMutex;
    std::vector<std::optional<OAuthCredential>> seen;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const OAuthCredential mine{"token-" + std::to_string(i), "secret-" + std::to_string(i)};
            start.arrive_and_wait();
            if (i % 2 == 0) {
                tokens.setToken(mine, nullptr);
                EXPECT_TRUE(tokens.setTokenAndWait(mine).ok());
            }
            for (int read = 0; read < 20; ++read) {
                auto token = tokens.token();
                std::lock_guard lock(seenMutex);
                seen.push_back(std::move(token));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (const auto& token : seen) {
        if (!token) continue;  // read before the first write
        // Key and secret always come from the same write.
        EXPECT_EQ(token->key.substr(6), token->secret.substr(7)) << token->key << " " << token->secret;
    }
    // A write and then a read on one thread, with the others done: its own write.
    EXPECT_TRUE(tokens.setTokenAndWait(OAuthCredential{"final", "final-secret"}).ok());
    EXPECT_EQ(tokens.token(), (OAuthCredential{"final", "final-secret"}));
}

// A secret store whose store call waits until the test lets it go, as a
// keyring that asks the user to unlock it does.
class HeldSecretStore final : public SecretStore {
public:
    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override {
        entered_.count_down();
        // Bounded, so a caller that wrongly waits for the save fails the test
        // instead of hanging it.
        released_.wait_for(std::chrono::seconds(10));
        return inner_.store(attributes, label, secret);
    }
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override { return inner_.lookup(attributes); }
    SecretStatus remove(const SecretAttributes& attributes) override { return inner_.remove(attributes); }
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override {
        return inner_.search(attributes);
    }

    void waitUntilEntered() { entered_.wait(); }
    void release() { release_.set_value(); }

private:
    InMemorySecretStore inner_;
    std::latch entered_{1};
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST(AccessTokenConcurrencyTest, SavingReturnsAtOnceAndReportsItsOutcomeLater) {
    auto secrets = std::make_shared<HeldSecretStore>();
    AccessTokenStore tokens("com.tolvane.test.app", secrets);
    std::promise<SecretStatus> outcome;
    tokens.setToken(OAuthCredential{"new", "new-secret"},
                    [&](const SecretStatus& status) { outcome.set_value(status); });
    // Back here while the keyring still holds the save.
    secrets->waitUntilEntered();
    auto reported = outcome.get_future();
    EXPECT_EQ(reported.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    secrets->release();
    EXPECT_TRUE(reported.get().ok());
    EXPECT_EQ(tokens.token(), (OAuthCredential{"new", "new-secret"}));
}

}  // namespace
}  // namespace tolvane
