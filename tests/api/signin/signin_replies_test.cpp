/*
 * Checks the decoders that turn sign-in replies into results or LoginError values, and the
 * key-path helper they use on the service's parameter-problem envelope. Each decoder returns a
 * variant; the tests take the expected alternative with std::get, which throws if the decoder
 * chose the other.
 */
#include "api/signin/signin_replies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;
using Options = std::vector<AccountLoginOptions>;

// The service's parameter-problem envelope: one object per parameter.
json parameterProblems(const char* method, std::vector<std::string> problems) {
    // Builds {"Options": {"Parameters": {method: [{"Name": "email", "Problems": [...]}]}}}.
    return json{{"Options", {{"Parameters", {{method, json::array({{{"Name", "email"}, {"Problems", problems}}})}}}}}};
}

// Wraps a list as Response.UserLoginOptions.LoginOptions.
json loginOptions(json list) { return json{{"Response", {{"UserLoginOptions", {{"LoginOptions", list}}}}}}; }

// Only "compromised_password" is a known warning text.
TEST(PasswordStepReply, ReadsVerifierAndKnownWarning) {
    const json reply{{"verifier", "v1"}, {"warning", "compromised_password"}};
    const auto decoded = std::get<PasswordStepReply>(decodePasswordStepReply(&reply));
    EXPECT_EQ(decoded.verifier, "v1");
    ASSERT_TRUE(decoded.warnings.has_value());
    EXPECT_EQ(*decoded.warnings, std::vector<TQLoginWarning>{TQLoginWarning::compromisedPassword});
}

// Without a known string warning, warnings is absent rather than an empty vector.
TEST(PasswordStepReply, OtherWarningsAreAbsentNotEmpty) {
    for (const json& reply : {json{{"verifier", "v"}}, json{{"verifier", "v"}, {"warning", "weak"}},
                              json{{"verifier", "v"}, {"warning", 1}}}) {
        const auto decoded = std::get<PasswordStepReply>(decodePasswordStepReply(&reply));
        EXPECT_FALSE(decoded.warnings.has_value()) << reply.dump();
    }
}

// A null reply, a non-string verifier and a reply holding only a problem all map to noVerifier;
// the problem text is not read.
TEST(PasswordStepReply, NoVerifierTextIsNoVerifier) {
    const json noText{{"verifier", 12}};
    const json problem{{"problem", "need_otp"}};
    EXPECT_EQ(std::get<LoginError>(decodePasswordStepReply(nullptr)), LoginError::noVerifier);
    EXPECT_EQ(std::get<LoginError>(decodePasswordStepReply(&noText)), LoginError::noVerifier);
    EXPECT_EQ(std::get<LoginError>(decodePasswordStepReply(&problem)), LoginError::noVerifier);
}

// Unknown options are dropped and known ones keep their order; a missing status with a valid list
// still succeeds.
TEST(LoginOptionsReply, KeepsKnownOptionsInOrder) {
    EXPECT_EQ(std::get<Options>(decodeLoginOptionsReply(200, loginOptions({"sso", "password"}))),
              Options{AccountLoginOptions::password});
    EXPECT_EQ(std::get<Options>(decodeLoginOptionsReply(200, loginOptions({"sso"}))), Options{});
    EXPECT_EQ(std::get<Options>(decodeLoginOptionsReply(std::nullopt, loginOptions(json::array()))), Options{});
}

struct OptionsFailure {
    std::optional<long> status;
    json reply;
    LoginError expected;
};

// Cases: with 400 the "Invalid email address" problem gives invalidEmailFormat and any other
// problem invalidJSON; a list holding a non-string, no list, or a string instead of a list all
// give invalidJSON.
TEST(LoginOptionsReply, FailuresMapToLoginErrors) {
    const std::vector<OptionsFailure> cases = {
        {400, parameterProblems("GET", {"Invalid email address"}), LoginError::invalidEmailFormat},
        {400, parameterProblems("GET", {"Email is required"}), LoginError::invalidJSON},
        // The problem only counts with status 400; otherwise the list is missing.
        {404, parameterProblems("GET", {"Invalid email address"}), LoginError::invalidJSON},
        {200, json{{"Response", {{"UserLoginOptions", {{"LoginOptions", {"password", 1}}}}}}}, LoginError::invalidJSON},
        {200, json{{"Response", json::object()}}, LoginError::invalidJSON},
        {200, loginOptions("password"), LoginError::invalidJSON},
    };
    for (const auto& [status, reply, expected] : cases) {
        const auto decoded = decodeLoginOptionsReply(status, reply);
        ASSERT_TRUE(std::holds_alternative<LoginError>(decoded)) << reply.dump();
        EXPECT_EQ(std::get<LoginError>(decoded), expected) << reply.dump();
    }
}

// Status 400 alone is no failure: with no problems, or a first problem that is not text, the list
// is read as usual.
TEST(LoginOptionsReply, Status400WithoutProblemsStillReadsTheList) {
    json reply = loginOptions({"password"});
    reply["Options"] = {{"Parameters", {{"GET", json::array()}}}};
    EXPECT_EQ(std::get<Options>(decodeLoginOptionsReply(400, reply)), Options{AccountLoginOptions::password});
    // A first problem that is not text is no problem either.
    reply["Options"] = {{"Parameters", {{"GET", json::array({{{"Problems", {7}}}})}}}};
    EXPECT_EQ(std::get<Options>(decodeLoginOptionsReply(400, reply)), Options{AccountLoginOptions::password});
}

// The token sits at Response.Token.Token and must be text; anything else is invalidJSON.
TEST(CSRFTokenReply, ReadsTheNestedToken) {
    EXPECT_EQ(std::get<std::string>(decodeCSRFTokenReply(json{{"Response", {{"Token", {{"Token", "abc"}}}}}})), "abc");
    EXPECT_EQ(std::get<LoginError>(decodeCSRFTokenReply(json{{"Response", {{"Token", {{"Token", 5}}}}}})),
              LoginError::invalidJSON);
    EXPECT_EQ(std::get<LoginError>(decodeCSRFTokenReply(json{{"Code", 200}})), LoginError::invalidJSON);
}

// Status 200 succeeds whatever the body, even one carrying the not-found problem.
TEST(PasswordResetReply, Status200IsSuccessWhateverTheBody) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(decodePasswordResetReply(200, json{{"anything", 1}})));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        decodePasswordResetReply(200, parameterProblems("POST", {"Unable to find account with the specified email"}))));
}

// The not-found problem gives emailNotFound with 404 or with no status; other problem text, no
// envelope, or an empty problem list give invalidJSON.
TEST(PasswordResetReply, FailuresMapToLoginErrors) {
    const json notFound = parameterProblems("POST", {"Unable to find account with the specified email"});
    EXPECT_EQ(std::get<LoginError>(decodePasswordResetReply(404, notFound)), LoginError::emailNotFound);
    EXPECT_EQ(std::get<LoginError>(decodePasswordResetReply(std::nullopt, notFound)), LoginError::emailNotFound);
    EXPECT_EQ(std::get<LoginError>(decodePasswordResetReply(400, parameterProblems("POST", {"Too many requests"}))),
              LoginError::invalidJSON);
    EXPECT_EQ(std::get<LoginError>(decodePasswordResetReply(500, json{{"Code", 500}})), LoginError::invalidJSON);
    EXPECT_EQ(std::get<LoginError>(decodePasswordResetReply(404, parameterProblems("POST", {}))),
              LoginError::invalidJSON);
}

// Over a list the next key is applied to each element, and an element without it yields null in
// its place: "P.Problems" gives [["a"], null, ["b","c"]]; a missing top key or a key into a number
// gives nullopt.
TEST(KeyPath, AppliesKeysOverListsLikeTheEnvelope) {
    const json reply{{"P", json::array({{{"Problems", {"a"}}}, {{"Name", "x"}}, {{"Problems", {"b", "c"}}}})}};
    EXPECT_EQ(mappedValueAtKeyPath(reply, "P.Problems"), (json{json{"a"}, nullptr, json{"b", "c"}}));
    EXPECT_EQ(mappedValueAtKeyPath(reply, "Q.Problems"), std::nullopt);
    EXPECT_EQ(mappedValueAtKeyPath(json{{"A", {{"B", 3}}}}, "A.B"), json(3));
    EXPECT_EQ(mappedValueAtKeyPath(json{{"A", 3}}, "A.B"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
