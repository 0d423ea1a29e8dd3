/*
 * Checks the reply wrapper's accessors over a raw body. json() yields only top-level objects,
 * responseCode() needs an integral "Code" number, responseString() needs valid UTF-8, and
 * postParameterProblems() reads the Problems strings of the first POST parameter entry. failure()
 * builds a reply that holds only an error.
 */
#include "api/tq_api_response.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// A reply with a body only, with no HTTP response and no error.
TQAPIResponse withBody(std::string body) { return TQAPIResponse(std::nullopt, std::move(body), std::nullopt); }

TEST(TQAPIResponseTest, ParsesOnlyJSONObjects) {
    EXPECT_TRUE(withBody(R"({"Code":200})").json().has_value());
    EXPECT_FALSE(withBody("[1,2]").json().has_value());
    EXPECT_FALSE(withBody("oauth_token=a&oauth_token_secret=b").json().has_value());
    EXPECT_FALSE(TQAPIResponse(std::nullopt, std::nullopt, std::nullopt).json().has_value());
}

TEST(TQAPIResponseTest, ResponseCodeNeedsANumber) {
    EXPECT_EQ(withBody(R"({"Code":404})").responseCode(), 404);
    // 404.0 counts because it is integral; 404.5 and the string "404" do not.
    EXPECT_EQ(withBody(R"({"Code":404.0})").responseCode(), 404);
    EXPECT_FALSE(withBody(R"({"Code":404.5})").responseCode().has_value());
    EXPECT_FALSE(withBody(R"({"Code":"404"})").responseCode().has_value());
    EXPECT_FALSE(withBody(R"({"Message":"x"})").responseCode().has_value());
    EXPECT_FALSE(withBody("not json").responseCode().has_value());
}

TEST(TQAPIResponseTest, ResponseStringIsUTF8Only) {
    EXPECT_EQ(withBody("oauth_token=a").responseString(), "oauth_token=a");
    EXPECT_EQ(withBody("f\xC3\xBC").responseString(), "f\xC3\xBC");
    EXPECT_FALSE(withBody("\xFF\xFE").responseString().has_value());
    EXPECT_FALSE(TQAPIResponse(std::nullopt, std::nullopt, std::nullopt).responseString().has_value());
}

TEST(TQAPIResponseTest, PostParameterProblemsReadTheFirstEntry) {
    const auto problems =
        withBody(R"({"Options":{"Parameters":{"POST":[{"Name":"Email","Problems":["Invalid email"]},{"Problems":["x"]}]}}})")
            .postParameterProblems();
    ASSERT_TRUE(problems.has_value());
    EXPECT_EQ(*problems, std::vector<std::string>{"Invalid email"});

    // None of these yields problems: an empty list, a first entry without Problems, problems that
    // aren't strings, POST as an object instead of an array, and no Parameters at all.
    const char* absent[] = {
        R"({"Options":{"Parameters":{"POST":[]}}})",
        R"({"Options":{"Parameters":{"POST":[{"Name":"Email"}]}}})",
        R"({"Options":{"Parameters":{"POST":[{"Problems":[1,2]}]}}})",
        R"({"Options":{"Parameters":{"POST":{"Problems":["x"]}}}})",
        R"({"Options":{}})",
    };
    for (const char* body : absent) EXPECT_FALSE(withBody(body).postParameterProblems().has_value()) << body;
}

TEST(TQAPIResponseTest, FailureCarriesOnlyTheError) {
    const auto response = TQAPIResponse::failure(TQAPIErrorType::requestCanceled);
    ASSERT_TRUE(response->error().has_value());
    // Code 4 is the raw value of requestCanceled in the table tested in the error file.
    EXPECT_EQ(response->error()->code(), 4);
    EXPECT_FALSE(response->data().has_value());
    EXPECT_FALSE(response->httpResponse().has_value());
}

}  // namespace
}  // namespace tolvane
