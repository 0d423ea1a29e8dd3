/*
 * Tests three preference helpers. The account name shown is the full name, falling back to the
 * user name when the full name is missing or empty. Only well-formed https addresses are let
 * through. Sign-out steps run in a fixed order, and only after the user answers yes.
 */
#include "presentation/general_preferences.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(GeneralPreferencesTest, ShowsTheNameElseTheUserName) {
    // The fields are the full name, then the user name, then two empty values.
    EXPECT_EQ(accountDisplayName({"Ada Lovelace", "ada", {}, {}}), "Ada Lovelace");
    EXPECT_EQ(accountDisplayName({std::nullopt, "ada", {}, {}}), "ada");
    EXPECT_EQ(accountDisplayName({"", "ada", {}, {}}), "ada");
    // With nothing filled in, the result is an empty string.
    EXPECT_EQ(accountDisplayName({}), "");
}

TEST(GeneralPreferencesTest, OpensOnlyPlainHttpsAddresses) {
    // The scheme is matched without regard to case. Other schemes, an empty host, a newline, a
    // space in the host, a name over 3000 characters long and no address at all are all refused.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"https://ada.example.com", true},
        {"HTTPS://ada.example.com/x?y=1", true},
        {"http://ada.example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://ada.example.com/\nx", false},
        {"https://ada example.com", false},
        {std::string("https://a") + std::string(3000, 'b'), false},
        {std::nullopt, false},
    };
    for (const auto& [address, accepted] : cases) {
        EXPECT_EQ(safeHttpsLink(address).has_value(), accepted) << address.value_or("(none)");
    }
}

TEST(GeneralPreferencesTest, SignOutRunsOnlyAfterYesAndInOrder) {
    // Runs once per answer. A no must stop right after "ask"; a yes must run logout, close and
    // event in that order, and the return value must equal the answer.
    for (const bool yes : {false, true}) {
        std::vector<std::string> steps;
        const bool signedOut = signOutAfterConfirmation({[&] {
                                                             steps.push_back("ask");
                                                             return yes;
                                                         },
                                                         [&] { steps.push_back("logout"); },
                                                         [&] { steps.push_back("close"); },
                                                         [&] { steps.push_back("event"); }});
        EXPECT_EQ(signedOut, yes);
        const std::vector<std::string> expected =
            yes ? std::vector<std::string>{"ask", "logout", "close", "event"} : std::vector<std::string>{"ask"};
        EXPECT_EQ(steps, expected);
    }
}

}  // namespace
}  // namespace tolvane
