#include "api/signin/oauth_token_pair.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

struct PairCase {
    const char* body;
    std::optional<OAuthCredential> expected;
};

class ParseOAuthTokenPair : public testing::TestWithParam<PairCase> {};

TEST_P(ParseOAuthTokenPair, ReadsThePairOrNothing) {
    const auto& [body, expected] = GetParam();
    EXPECT_EQ(parseOAuthTokenPair(body), expected) << body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseOAuthTokenPair,
    testing::Values(
        PairCase{"oauth_token=a%20b&oauth_token_secret=c", OAuthCredential{"a b", "c"}},
        PairCase{"oauth_token=x&oauth_token=y&oauth_token_secret=z", OAuthCredential{"y", "z"}},
        PairCase{"oauth_token_secret=s&oauth_token=t&user=u", OAuthCredential{"t", "s"}},
        PairCase{"oauth_token=x", std::nullopt},
        PairCase{"oauth_token_secret=x", std::nullopt},
        PairCase{"", std::nullopt},
        // "+" is a plus sign, not a space; UTF-8 escapes decode.
        PairCase{"oauth_token=a+b&oauth_token_secret=%C3%A9", OAuthCredential{"a+b", "\xC3\xA9"}},
        // Everything after a second "=" is ignored.
        PairCase{"oauth_token=a=b&oauth_token_secret=c", OAuthCredential{"a", "c"}},
        // Empty pieces and names that only resemble ours change nothing.
        PairCase{"&&OAUTH_TOKEN=q&oauth_token=t&&oauth_token_secret=s&", OAuthCredential{"t", "s"}},
        // Empty values are values.
        PairCase{"oauth_token=&oauth_token_secret=", OAuthCredential{"", ""}},
        // A bare name carries no value and leaves an earlier one standing.
        PairCase{"oauth_token=t&oauth_token&oauth_token_secret=s", OAuthCredential{"t", "s"}},
        // Escapes that do not decode make the value missing.
        PairCase{"oauth_token=%ZZ&oauth_token_secret=s", std::nullopt},
        PairCase{"oauth_token=t%2&oauth_token_secret=s", std::nullopt},
        PairCase{"oauth_token=%FF&oauth_token_secret=s", std::nullopt},
        // ... also when it replaces a good earlier value.
        PairCase{"oauth_token=t&oauth_token=%E2%82&oauth_token_secret=s", std::nullopt}));

}  // namespace
}  // namespace tolvane
