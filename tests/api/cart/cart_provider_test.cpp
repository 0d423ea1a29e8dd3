/*
 * Tests two cart providers. TQAPIResponseCartProvider fetches the cart through a request queue
 * from the standin server and writes one error line for each load that yields no cart.
 * InMemoryCartProvider keeps a cart answered by a source it wraps. The fixture points the system
 * log at a temporary folder and supplies a token, and load() turns the callback into a blocking
 * call bounded by ten seconds. ScriptedCartSource holds each completion, so a test decides when,
 * and in which order, answers arrive.
 */
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/cart/in_memory_cart_provider.h"
#include "api/cart/tq_api_response_cart.h"
#include "api/cart/tq_api_response_cart_provider.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_sdk.h"
#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// failureLines counts only lines whose message equals this text exactly.
constexpr const char* kFailure = "Failed to retrieve cart from API v2.";

class TQAPIResponseCartProviderTest : public test::StandinTest {
protected:
    void SetUp() override {
        TNLogger::shared().flush();  // an earlier test's queued lines stay out of this folder
        setSystemLogFolderForTesting(logs_.path());
        // Entries go to that folder's file even where a journal listens, so
        // the log is always checked.
        ASSERT_FALSE(systemLogUsesJournal());
        const auto token = standin.issueToken();
        // Every request gets the same issued token. TearDown removes the source so that later
        // tests do not see it.
        TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
    }
    void TearDown() override {
        // Order matters: the token source is cleared, then queued lines are flushed while the log
        // still points at the temporary folder, and only then is the default folder restored.
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(std::nullopt);
    }

    CartPtr load() {
        std::promise<CartPtr> answer;
        auto future = answer.get_future();
        // The completion captures the promise by reference. load does not return before get(), so
        // the promise still exists when the completion fires on another thread.
        provider.loadCart([&answer](CartPtr cart) { answer.set_value(std::move(cart)); });
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    void answerWith(int status, const std::string& body) {
        // Each call installs the route for the next load, so each case of the reply table serves
        // its own status and body.
        standin.server().addRoute("GET", "/api/v2/cart", standin::Auth::token,
                                  [status, body](const standin::RecordedRequest&, const standin::RouteMatch&) {
                                      return standin::Reply::text(status, body, "application/json");
                                  });
    }

    // Flushes first, so lines the logger still queues reach the file. The count covers the whole
    // file, so it is cumulative over the test.
    int failureLines() const {
        TNLogger::shared().flush();
        int count = 0;
        std::ifstream in(logs_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            auto entry = parseSystemLogLine(line);
            if (entry && entry->level == LogLevel::error && entry->message == kFailure) ++count;
        }
        return count;
    }

    test::TempDir logs_;
    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(standin.sessionConfiguration());
    // Members are initialized in declaration order, so queue already exists when provider is built
    // from it.
    TQAPIResponseCartProvider provider{queue};
};

TEST_F(TQAPIResponseCartProviderTest, FetchesTheCartWithASignedGet) {
    const auto cart = load();
    ASSERT_TRUE(cart);
    EXPECT_EQ(cart->uri(), "/api/v2/cart");
    EXPECT_EQ(cart->itemCount(), 0);
    EXPECT_EQ(cart->webURI(), "https://secure.tolvane.localhost/cart");

    const auto requests = standin.server().requests("/api/v2/cart");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].signatureValid);
    // The cart is requested with no query parameters at all.
    EXPECT_TRUE(requests[0].query.empty());
    EXPECT_EQ(failureLines(), 0);
}

// itemCount and webURI are checked only when decodes is true.
struct CartReplyCase {
    const char* name;
    int status;
    const char* body;
    bool decodes;
    int itemCount;
    std::optional<std::string> webURI;
};

TEST_F(TQAPIResponseCartProviderTest, RepliesDecodeOrFailWithOneLogLine) {
    const std::vector<CartReplyCase> cases{
        {"count without web address", 200, R"({"Response":{"Cart":{"Uri":"/c","ItemCount":3}}})", true, 3, {}},
        {"count as text reads as zero", 200, R"({"Response":{"Cart":{"Uri":"/c","ItemCount":"3","WebUri":"w"}}})",
         true, 0, "w"},
        {"fraction reads as zero", 200, R"({"Response":{"Cart":{"Uri":"/c","ItemCount":2.5}}})", true, 0, {}},
        {"count beyond int reads as zero", 200, R"({"Response":{"Cart":{"Uri":"/c","ItemCount":4294967296}}})", true,
         0, {}},
        {"web address not text", 200, R"({"Response":{"Cart":{"Uri":"/c","ItemCount":1,"WebUri":7}}})", true, 1, {}},
        {"status is not consulted", 404, R"({"Response":{"Cart":{"Uri":"/c","ItemCount":4}}})", true, 4, {}},
        {"cart without Uri", 200, R"({"Response":{"Cart":{"ItemCount":3}}})", false, 0, {}},
        {"no cart", 200, R"({"Response":{}})", false, 0, {}},
        {"no response", 200, R"({"Code":200})", false, 0, {}},
        {"cart not an object", 200, R"({"Response":{"Cart":"full"}})", false, 0, {}},
        {"not JSON", 200, "<html>", false, 0, {}},
    };
    // Grows by one for each case that yields no cart. The six decoding cases leave it at 0, "cart
    // without Uri" makes it 1, and the last case ends at 5.
    int expectedFailures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.status, c.body);
        const auto cart = load();
        ASSERT_EQ(static_cast<bool>(cart), c.decodes);
        if (cart) {
            EXPECT_EQ(cart->itemCount(), c.itemCount);
            EXPECT_EQ(cart->webURI(), c.webURI);
        } else {
            ++expectedFailures;
        }
        EXPECT_EQ(failureLines(), expectedFailures);
    }
}

TEST_F(TQAPIResponseCartProviderTest, TransportFailuresAnswerNothing) {
    // A reset connection and malformed JSON each add one failure line, so the log reaches 2.
    standin.server().setFault("/api/v2/cart", standin::Fault::resetConnection());
    EXPECT_FALSE(load());
    standin.server().setFault("/api/v2/cart", standin::Fault::malformedJSON());
    EXPECT_FALSE(load());
    EXPECT_EQ(failureLines(), 2);
}

TEST_F(TQAPIResponseCartProviderTest, WithoutAConsumerCredentialNothingGoesOut) {
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_FALSE(load());
    EXPECT_TRUE(standin.server().requests("/api/v2/cart").empty());
}

// A source whose answers the test delivers by hand.
class ScriptedCartSource final : public CartProvider {
public:
    // Nothing is answered until the test calls answer(). pending.at throws for an index no load
    // produced.
    void loadCart(CartCompletion completion) override { pending.push_back(std::move(completion)); }
    void clearCache() override {}
    void answer(std::size_t index, CartPtr cart) { pending.at(index)(std::move(cart)); }
    std::vector<CartCompletion> pending;
};

// Builds the cart from a bare Cart object with Uri and ItemCount only, with no WebUri.
CartPtr makeCart(int count) {
    return std::make_shared<TQAPIResponseCart>(json{{"Uri", "/api/v2/cart"}, {"ItemCount", count}});
}

TEST(InMemoryCartProviderTest, RemembersTheFirstCartUntilCleared) {
    auto source = std::make_shared<ScriptedCartSource>();
    InMemoryCartProvider provider(source);
    std::vector<int> seen;
    // A null cart is recorded as -1, so a load answered with nothing would show up in seen.
    auto record = [&seen](CartPtr cart) { seen.push_back(cart ? cart->itemCount() : -1); };

    provider.loadCart(record);
    ASSERT_EQ(source->pending.size(), 1u);
    source->answer(0, makeCart(3));
    provider.loadCart(record);  // answered from memory, at once
    EXPECT_EQ(source->pending.size(), 1u);
    EXPECT_EQ(seen, (std::vector<int>{3, 3}));

    provider.clearCache();
    EXPECT_FALSE(provider.cart());
    provider.loadCart(record);
    EXPECT_EQ(source->pending.size(), 2u);
    source->answer(1, makeCart(5));
    EXPECT_EQ(provider.cart()->itemCount(), 5);
    EXPECT_EQ(seen, (std::vector<int>{3, 3, 5}));
}

TEST(InMemoryCartProviderTest, NothingFromTheSourceIsAskedForAgain) {
    auto source = std::make_shared<ScriptedCartSource>();
    InMemoryCartProvider provider(source);
    provider.loadCart(nullptr);
    // A null answer is not kept, so the next load asks the source again and pending grows to 2.
    source->answer(0, nullptr);
    provider.loadCart(nullptr);
    EXPECT_EQ(source->pending.size(), 2u);
}

TEST(InMemoryCartProviderTest, AnAnswerThatArrivesAfterClearingGoesToItsCallerOnly) {
    auto source = std::make_shared<ScriptedCartSource>();
    InMemoryCartProvider provider(source);
    CartPtr delivered;
    provider.loadCart([&delivered](CartPtr cart) { delivered = std::move(cart); });
    provider.clearCache();  // e.g. the account signed out meanwhile
    source->answer(0, makeCart(7));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->itemCount(), 7);
    EXPECT_FALSE(provider.cart());
}

TEST(InMemoryCartProviderTest, OverlappingLoadsBothAskAndTheLaterAnswerWins) {
    auto source = std::make_shared<ScriptedCartSource>();
    InMemoryCartProvider provider(source);
    provider.loadCart(nullptr);
    provider.loadCart(nullptr);
    ASSERT_EQ(source->pending.size(), 2u);
    // Answers arrive in reverse call order. The cart with count 2 arrives last and is the one
    // kept, so "later" means by arrival, not by call.
    source->answer(1, makeCart(1));
    source->answer(0, makeCart(2));
    EXPECT_EQ(provider.cart()->itemCount(), 2);
}

}  // namespace
}  // namespace tolvane
