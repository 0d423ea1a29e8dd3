// Every reply rule, as the operation meets it on the wire: the stand-in's
// upload host answers each file name with a scripted reply.

#include <gtest/gtest.h>

#include "transport/upload/upload_test_support.h"

namespace tolvane {
namespace {

using Status = UploadResponse::Status;
using standin::UploadScript;

// A failure case sets exactly one of apiError, unknownCode or uploadError, and the test checks
// them in that order. Success cases leave all three empty.
struct Case {
    const char* name;
    UploadScript script;
    Status status;
    std::optional<long long> code;
    // What the failure holds: an UploadAPIError, an unknown code, or one of
    // UploadError's kinds.
    std::optional<UploadAPIError> apiError;
    bool unknownCode;
    std::optional<UploadError::Kind> uploadError;
};

// One case is built for each known service error, expecting terminal or retriable from isTerminal.
// Hand-written cases for bodies that are not codes follow.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (auto error : allUploadAPIErrors) {
        all.push_back({"code", UploadScript::failWithCode(code(error)),
                       isTerminal(error) ? Status::terminalError : Status::retriableError, code(error), error, false,
                       std::nullopt});
    }
    auto body = [](const char* text) { return UploadScript::body(text); };
    // 99 is in no table entry, so it becomes an UnknownUploadAPIError that keeps the number and is
    // retriable.
    all.push_back({"unknown code", UploadScript::failWithCode(99), Status::retriableError, 99, std::nullopt, true,
                   std::nullopt});
    // The code is a string here, so it is not counted as a code, even though the number 66 is
    // terminal.
    all.push_back({"code as text", body(R"({"stat":"fail","code":"66"})"), Status::retriableError, std::nullopt,
                   std::nullopt, false, UploadError::Kind::notVerifiable});
    all.push_back({"not JSON", body("<html>busy</html>"), Status::retriableError, std::nullopt, std::nullopt, false,
                   UploadError::Kind::notVerifiable});
    all.push_back({"array", body(R"([{"stat":"ok"}])"), Status::retriableError, std::nullopt, std::nullopt, false,
                   UploadError::Kind::notVerifiable});
    all.push_back({"empty body", body(""), Status::retriableError, std::nullopt, std::nullopt, false,
                   UploadError::Kind::notVerifiable});
    // stat is matched with its exact case, so "OK" cannot be verified as a success.
    all.push_back({"stat in capitals", body(R"({"stat":"OK","Image":{"AlbumImageUri":"/a","ImageUri":"/i"}})"),
                   Status::retriableError, std::nullopt, std::nullopt, false, UploadError::Kind::notVerifiable});
    // A success without AlbumImageUri cannot be verified, so it is retriable rather than accepted.
    all.push_back({"ok without album image", body(R"({"stat":"ok","Image":{"ImageUri":"/i"}})"),
                   Status::retriableError, std::nullopt, std::nullopt, false, UploadError::Kind::notVerifiable});
    // With an incomplete Image, a code that is present decides the result: 66 becomes a terminal
    // tooLarge. With a full Image, the records test shows the same code is ignored.
    all.push_back({"ok without image but with a code", body(R"({"stat":"ok","code":66,"Image":{"ImageUri":"/i"}})"),
                   Status::terminalError, 66, UploadAPIError::tooLarge, false, std::nullopt});
    all.push_back({"reset connection", UploadScript::resetConnection(), Status::retriableError, std::nullopt,
                   std::nullopt, false, UploadError::Kind::network});
    // A 300 ms delay is well inside the 20-second wait in runToEnd, so the reply must still count
    // as a success.
    all.push_back({"slow reply", UploadScript::slow(std::chrono::milliseconds(300)), Status::success, std::nullopt,
                   std::nullopt, false, std::nullopt});
    // A default script answers with a plain success.
    all.push_back({"success", UploadScript{}, Status::success, std::nullopt, std::nullopt, false, std::nullopt});
    return all;
}

class UploadReplyTableTest : public test::UploadStandinTest {};

TEST_F(UploadReplyTableTest, EachReplyEndsAsItsRuleSays) {
    auto file = writeFile("x.jpg", "jpeg bytes");
    int index = 0;
    for (const auto& c : cases()) {
        // Numbered names such as case-0.jpg keep each script apart from the others; the trace
        // shows which case failed.
        const std::string filename = "case-" + std::to_string(index++) + ".jpg";
        SCOPED_TRACE(std::string(c.name) + " " + filename);
        area->script(filename, c.script);
        auto upload = fileUpload(std::make_shared<test::CountingFileProvider>(file), filename);
        runToEnd(upload);
        auto result = upload->result();
        ASSERT_TRUE(result.has_value());
        // A success must carry an imageUri and report progress of exactly 1.0.
        if (c.status == Status::success) {
            ASSERT_TRUE(result->isSuccess()) << result->error().description();
            EXPECT_TRUE(result->value().imageUri.has_value());
            EXPECT_EQ(upload->progress(), 1.0);
            continue;
        }
        ASSERT_FALSE(result->isSuccess());
        const UploadFailure& failure = result->error();
        // The failure must be terminal exactly when the case expects terminalError. Every failure
        // resets progress to 0.0. A terminal failure is unwrapped to the error it holds before the
        // kind is checked.
        EXPECT_EQ(failure.isTerminal(), c.status == Status::terminalError);
        EXPECT_EQ(upload->progress(), 0.0);
        // The reply itself, decoded again from what the failure carries.
        const UploadFailure& inner = failure.isTerminal()
                                         ? *failure.get<AbstractUploadOperationError>()->wrapped
                                         : failure;
        // In the last branch, uploadError is dereferenced, so any failure case without apiError or
        // unknownCode must set it.
        if (c.apiError) {
            ASSERT_NE(inner.get<UploadAPIError>(), nullptr);
            EXPECT_EQ(*inner.get<UploadAPIError>(), *c.apiError);
        } else if (c.unknownCode) {
            ASSERT_NE(inner.get<UnknownUploadAPIError>(), nullptr);
            EXPECT_EQ(inner.get<UnknownUploadAPIError>()->code, *c.code);
        } else {
            ASSERT_NE(inner.get<UploadError>(), nullptr);
            EXPECT_EQ(inner.get<UploadError>()->kind, *c.uploadError);
        }
    }
}

}  // namespace
}  // namespace tolvane
