/*
 * Tests parseImageSignatureReply, which turns a duplicate-check reply into a DuplicateCheckResult
 * holding either an outcome or an error of one of several types. replyWith builds the reply the
 * way the queue does, from the body as TQAPIResponse parses it. failureAs picks out the error when
 * it has the wanted type. The cases cover 200 answers with live and deleted matches, reply shapes
 * that yield DuplicateCheckError values, non-200 codes mapped to NetworkError, and transport
 * errors that pass through as TQError.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/duplicates/image_signature_reply.h"
#include "api/duplicates/log_flushing_test_base.h"
#include "api/tq_api_response.h"

namespace tolvane {
namespace {

using nlohmann::json;

const std::string kFile = "file-17";

// Read as the queue reads a reply body.
ImageSignatureReply replyWith(const char* body) {
    // There is no HTTP response here, only a body, so everything the parser sees comes from the
    // JSON text.
    const auto response = std::make_shared<const TQAPIResponse>(std::nullopt, std::string(body), std::nullopt);
    ImageSignatureReply reply;
    // The aliasing constructor shares ownership of the whole response while pointing at its parsed
    // JSON, which keeps that JSON alive as long as reply.json is. The field is set only when the
    // body parsed.
    if (response->json()) reply.json = std::shared_ptr<const json>(response, &*response->json());
    reply.responseCode = response->responseCode();
    return reply;
}

class ImageSignatureReplyTest : public test::LogFlushingTest {};

template <typename T>
std::optional<T> failureAs(const DuplicateCheckResult& result) {
    if (result.isSuccess()) return std::nullopt;
    const auto& failure = result.error();
    if (!std::holds_alternative<T>(failure)) return std::nullopt;
    return std::get<T>(failure);
}

// Both matches are live: one has "Deleted" false and the other has no "Deleted". Both URIs appear
// in liveImageUris in reply order, and the first one decides duplicateImageUri.
TEST_F(ImageSignatureReplyTest, LiveMatchMakesADuplicate) {
    auto result = parseImageSignatureReply(replyWith(R"({"Code": 200, "Message": "Ok", "Response": {
        "ImageSignature": {"Matches": {"file-17": [{"Deleted": false, "ImageURI": "/api/v2/image/A-0"},
                                                   {"ImageURI": "/api/v2/image/B-0"}]}}}})"),
                                           kFile, "a.jpg");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value(),
              (DuplicateCheckOutcome{.isDuplicate = true,
                                     .duplicateImageUri = "/api/v2/image/A-0",
                                     .liveImageUris = {"/api/v2/image/A-0", "/api/v2/image/B-0"}}));
}

// With code 200, a Matches entry for the file is enough for success; the Message member is not
// needed.
TEST_F(ImageSignatureReplyTest, ACode200AnswerWithoutMessageIsAnAnswer) {
    auto result = parseImageSignatureReply(
        replyWith(R"({"Code": 200, "Response": {"ImageSignature": {"Matches": {"file-17": []}}}})"), kFile, "a.jpg");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_FALSE(result.value().isDuplicate);
}

TEST_F(ImageSignatureReplyTest, OnlyDeletedMatchesMeanNoDuplicate) {
    auto result = parseImageSignatureReply(replyWith(R"({"Code": 200, "Message": "Ok", "Response": {
        "ImageSignature": {"Matches": {"file-17": [{"Deleted": true, "ImageURI": "/api/v2/image/A-0"}]}}}})"),
                                           kFile, "a.jpg");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_FALSE(result.value().isDuplicate);
}

struct ShapeCase {
    const char* name;
    const char* body;
    TQAPI::DuplicateCheckError expected;
};

class ReplyShapeTest : public test::LogFlushingTestWithParam<ShapeCase> {};

TEST_P(ReplyShapeTest, FailsWithTheCheckError) {
    auto result = parseImageSignatureReply(replyWith(GetParam().body), kFile, "a.jpg");
    auto error = failureAs<TQAPI::DuplicateCheckError>(result);
    ASSERT_TRUE(error) << "expected a DuplicateCheckError";
    EXPECT_EQ(*error, GetParam().expected);
}

// Replies that cannot be read give invalidResponseJSON. This covers a non-200 code without a text
// Message, a 200 without a Matches object, and a Code that is missing, is text, or is 1e300
// (outside the integer range). If Matches lacks the file or holds non-objects for it, the result
// is assetNotFoundInResponse. The message "Invalid SearchScopeURI" with code 400 or 404 gives
// invalidSearchScope.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyShapeTest,
    ::testing::Values(
        ShapeCase{"MissingMessageOnAFailure", R"({"Code": 500})", TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"MessageNotTextOnAFailure", R"({"Code": 404, "Message": 5})",
                  TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"MessageNotTextOn200StillNeedsMatches", R"({"Code": 200, "Message": 5})",
                  TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"CodeOutOfRange", R"({"Code": 1e300, "Message": "Ok"})",
                  TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"MissingCode", R"({"Message": "Ok"})", TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"CodeAsText", R"({"Code": "200", "Message": "Ok"})", TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"MatchesNotAnObject", R"({"Code": 200, "Message": "Ok", "Response": {"ImageSignature": {"Matches": []}}})",
                  TQAPI::DuplicateCheckError::invalidResponseJSON},
        ShapeCase{"FileMissingFromMatches", R"({"Code": 200, "Message": "Ok", "Response": {"ImageSignature": {"Matches": {"other": []}}}})",
                  TQAPI::DuplicateCheckError::assetNotFoundInResponse},
        ShapeCase{"FileMatchesNotObjects", R"({"Code": 200, "Message": "Ok", "Response": {"ImageSignature": {"Matches": {"file-17": ["x"]}}}})",
                  TQAPI::DuplicateCheckError::assetNotFoundInResponse},
        ShapeCase{"InvalidSearchScope404", R"({"Code": 404, "Message": "Invalid SearchScopeURI"})",
                  TQAPI::DuplicateCheckError::invalidSearchScope},
        ShapeCase{"InvalidSearchScope400", R"({"Code": 400, "Message": "Invalid SearchScopeURI"})",
                  TQAPI::DuplicateCheckError::invalidSearchScope}),
    [](const auto& info) { return std::string(info.param.name); });

// These replies carry other messages. Codes 400 and 404 give invalidParameter, while 500, 502 and
// even 201 give unknownServerError.
TEST_F(ImageSignatureReplyTest, RefusedRequestsBecomeNetworkErrors) {
    struct Case {
        const char* body;
        NetworkError expected;
    };
    for (const auto& c : {Case{R"({"Code": 400, "Message": "Bad MD5"})", NetworkError::invalidParameter},
                          Case{R"({"Code": 404, "Message": "Not found"})", NetworkError::invalidParameter},
                          Case{R"({"Code": 500, "Message": "Oops"})", NetworkError::unknownServerError},
                          Case{R"({"Code": 502, "Message": "Gateway"})", NetworkError::unknownServerError},
                          Case{R"({"Code": 201, "Message": "Created"})", NetworkError::unknownServerError}}) {
        auto error = failureAs<NetworkError>(parseImageSignatureReply(replyWith(c.body), kFile, "a.jpg"));
        ASSERT_TRUE(error) << c.body;
        EXPECT_EQ(*error, c.expected) << c.body;
    }
}

// The transport error wins even though the JSON is a well-formed 200 reply, and it comes back with
// its type and userInfo intact.
TEST_F(ImageSignatureReplyTest, TransportErrorsPassThroughUnchanged) {
    ImageSignatureReply reply;
    reply.error = TQError(TQAPIErrorType::sessionError, {{"reason", "connection refused"}});
    reply.json = std::make_shared<const json>(json::parse(R"({"Code": 200, "Message": "Ok"})"));
    auto error = failureAs<TQError>(parseImageSignatureReply(reply, kFile, "a.jpg"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type(), TQAPIErrorType::sessionError);
    EXPECT_EQ(error->userInfo().at("reason"), "connection refused");
}

// A reply with no JSON and one whose JSON is an array rather than an object both give
// missingResponseJSON.
TEST_F(ImageSignatureReplyTest, NoJSONObjectMeansMissingJSON) {
    ImageSignatureReply none;
    EXPECT_EQ(failureAs<TQAPI::DuplicateCheckError>(parseImageSignatureReply(none, kFile, "a.jpg")),
              TQAPI::DuplicateCheckError::missingResponseJSON);
    ImageSignatureReply array;
    array.json = std::make_shared<const json>(json::parse("[1]"));
    EXPECT_EQ(failureAs<TQAPI::DuplicateCheckError>(parseImageSignatureReply(array, kFile, "a.jpg")),
              TQAPI::DuplicateCheckError::missingResponseJSON);
}

}  // namespace
}  // namespace tolvane
