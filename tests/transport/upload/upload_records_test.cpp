// The stored upload status, the service's error codes, the reply decoding
// and the names the upload protocol uses.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "transport/upload/upload_destination.h"
#include "transport/upload/upload_request.h"
#include "transport/upload/upload_response.h"
#include "transport/upload/uploading_item_status.h"

namespace tolvane {
namespace {

using S = TQUploadingItemStatus;

// Each status has a fixed raw number that must not change, and the lookup works both ways:
// rawValue gives the number and uploadingItemStatusFromRaw gives back the same status. The list
// allUploadingItemStatuses ends with preparing (raw 11), not with replaceExistingDuplicate (raw
// 12), so code that walks the list must not assume it runs in raw order.
TEST(UploadingItemStatusTest, RawValuesAreTheStoredFormat) {
    const std::pair<S, int> expected[] = {
        {S::queued, 0},    {S::uploading, 1}, {S::uploadRetryingOnce, 2}, {S::uploadRetryingTwice, 3},
        {S::success, 4},   {S::error, 5},     {S::canceled, 6},           {S::duplicate, 7},
        {S::duplicatePending, 8}, {S::errorPending, 9}, {S::allowDuplicate, 10}, {S::preparing, 11},
        {S::replaceExistingDuplicate, 12}};
    for (auto [status, raw] : expected) {
        EXPECT_EQ(rawValue(status), raw);
        EXPECT_EQ(uploadingItemStatusFromRaw(static_cast<std::int16_t>(raw)), status);
    }
    // 13 is one past the highest raw value, and the other values are negative or the int16
    // extremes; each one gives an empty optional, never a guessed status.
    for (std::int16_t invalid : {13, 255, -1, -32768, 32767}) {
        EXPECT_FALSE(uploadingItemStatusFromRaw(invalid).has_value()) << invalid;
    }
    EXPECT_EQ(allUploadingItemStatuses.front(), S::queued);
    EXPECT_EQ(allUploadingItemStatuses.back(), S::preparing);
}

// The 9 active and 4 finished statuses add up to all 13, and the loop checks that each status is
// in exactly one of the two groups.
TEST(UploadingItemStatusTest, EveryStatusIsEitherActiveOrFinished) {
    EXPECT_EQ(activeUploadingItemStatuses.size(), 9u);
    EXPECT_EQ(finishedUploadingItemStatuses.size(), 4u);
    for (auto status : allUploadingItemStatuses) EXPECT_NE(isActive(status), isFinished(status)) << rawValue(status);
    // These four statuses are checked as active, not finished.
    for (auto pending : {S::errorPending, S::duplicatePending, S::allowDuplicate, S::replaceExistingDuplicate}) {
        EXPECT_TRUE(isActive(pending));
    }
}

// Each known error turns into its code and back to the same error, and each has a message that is
// not empty. Exactly 14 of them are terminal. The spot checks fix the terminal setting of four
// errors and the mapping of codes 31 and 6.
TEST(UploadAPIErrorTest, KnowsExactlyTheTableAndItsTerminalSet) {
    int terminal = 0;
    for (auto error : allUploadAPIErrors) {
        EXPECT_EQ(uploadAPIErrorFromCode(code(error)), error);
        EXPECT_FALSE(message(error).empty());
        terminal += isTerminal(error);
    }
    EXPECT_EQ(terminal, 14);
    EXPECT_FALSE(isTerminal(UploadAPIError::noFile));
    EXPECT_FALSE(isTerminal(UploadAPIError::uploadTargetAmbiguous));
    EXPECT_TRUE(isTerminal(UploadAPIError::maxAlbumCount));
    EXPECT_TRUE(isTerminal(UploadAPIError::systemError));
    EXPECT_EQ(uploadAPIErrorFromCode(31), UploadAPIError::invalidAccess);
    EXPECT_EQ(uploadAPIErrorFromCode(6), UploadAPIError::vaultSubscriptionRequired);
    EXPECT_EQ(message(UploadAPIError::tooLarge), "Upload exceeds maximum size");
    // Codes that are in no entry, including 0 and negatives, give an empty optional; they are
    // never mapped to the nearest error.
    for (long long unknown : {0LL, 7LL, 30LL, 59LL, 73LL, -5LL}) EXPECT_FALSE(uploadAPIErrorFromCode(unknown)) << unknown;
}

// Raw names match only with the exact case, so "auto" and "bio" are refused.
TEST(UploadNamesTest, TypesHeadersAndSystemAlbumsRoundTripExactly) {
    EXPECT_EQ(TQAPI::uploadTypeFromRaw("Auto"), TQAPI::UploadType::automatic);
    EXPECT_EQ(TQAPI::uploadTypeFromRaw("Manual"), TQAPI::UploadType::manual);
    EXPECT_FALSE(TQAPI::uploadTypeFromRaw("auto"));
    EXPECT_EQ(systemAlbumTypeFromRaw("Bio"), SystemAlbumType::bio);
    EXPECT_FALSE(systemAlbumTypeFromRaw("bio"));
    std::set<std::string> names;
    // The loop casts every integer from 0 to version into a field, so it counts on version being
    // the last enumerator and on the values having no gaps. The 12 distinct names show that no two
    // fields share a header name.
    for (int i = 0; i <= static_cast<int>(TQAPI::UploadHeaderField::version); ++i) {
        auto field = static_cast<TQAPI::UploadHeaderField>(i);
        names.insert(TQAPI::headerName(field));
        EXPECT_EQ(TQAPI::uploadHeaderFieldFromName(TQAPI::headerName(field)), field);
    }
    EXPECT_EQ(names.size(), 12u);
    EXPECT_EQ(std::string(TQAPI::headerName(TQAPI::UploadHeaderField::userAgent)), "User-Agent");
    // Name lookup needs the exact spelling, so an all-lowercase header name is not found.
    EXPECT_FALSE(TQAPI::uploadHeaderFieldFromName("x-tolv-filename"));
}

TEST(UploadHeaderTextTest, RefusesControlsAndBrokenUTF8) {
    // Well-formed UTF-8 passes, even with spaces, slashes and non-ASCII letters. CR/LF, other
    // control bytes, DEL, the C1 control, Latin-1 bytes, overlong and surrogate encodings and a
    // cut-off sequence all fail. The NUL case passes its length of 8 so the string keeps the NUL
    // and the bytes after it.
    const std::pair<std::string, bool> cases[] = {
        {"IMG_0001.JPG", true},
        {"Café 北京 🌄.jpg", true},
        {"with space and / slash", true},
        {"evil\r\nX-Tolv-ImageUri: /api/v2/image/x.jpg", false},
        {"line\nfeed.jpg", false},
        {std::string("nul\0.jpg", 8), false},
        {"tab\t.jpg", false},
        {"del\x7f.jpg", false},
        {"c1\xc2\x85.jpg", false},      // U+0085, next line
        {"latin1 caf\xe9.jpg", false},  // not UTF-8
        {"overlong \xc0\xaf.jpg", false},
        {"surrogate \xed\xa0\x80.jpg", false},
        {"cut \xe5\x8c", false},
    };
    for (const auto& [text, safe] : cases) EXPECT_EQ(TQAPI::isSafeHeaderText(text), safe) << text;
}

// Rules that the stand-in table cannot reach: numbers that only look like
// integers, oversized and deeply nested bodies.
TEST(UploadResponseTest, CodesCountOnlyAsIntegerNumbers) {
    struct Case {
        const char* body;
        UploadResponse::Status status;
        std::optional<long long> code;
    };
    // 66.0 counts as the integer 66 and is terminal. 66.5, 1e300 and a number too large for long
    // long give no code and become retriable. -62 keeps its code but is retriable. With stat "ok"
    // and a full Image, a code is ignored and the reply is a success. A non-string ImageUri makes
    // the reply unverifiable, so it is retriable.
    const Case cases[] = {
        {R"({"stat":"fail","code":66.0})", UploadResponse::Status::terminalError, 66},
        {R"({"stat":"fail","code":66.5})", UploadResponse::Status::retriableError, std::nullopt},
        {R"({"stat":"fail","code":1e300})", UploadResponse::Status::retriableError, std::nullopt},
        {R"({"stat":"fail","code":18446744073709551615})", UploadResponse::Status::retriableError, std::nullopt},
        {R"({"stat":"fail","code":-62})", UploadResponse::Status::retriableError, -62},
        {R"({"stat":"ok","code":66,"Image":{"AlbumImageUri":"/a","ImageUri":"/i"}})",
         UploadResponse::Status::success, std::nullopt},
        {R"({"stat":"ok","Image":{"AlbumImageUri":"/a","ImageUri":7}})", UploadResponse::Status::retriableError,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The second argument is the transport error; nullopt here means the request itself went
        // through.
        auto response = UploadResponse::decode(std::string(c.body), std::nullopt);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(response.code, c.code) << c.body;
    }
    // 100,000 nested arrays: the decoder must give a retriable notVerifiable result and must not
    // fail on the depth.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto nested = UploadResponse::decode("{\"a\":" + deep + "}", std::nullopt);
    EXPECT_EQ(nested.status, UploadResponse::Status::retriableError);
    ASSERT_TRUE(nested.error && nested.error->get<UploadError>());
    EXPECT_EQ(nested.error->get<UploadError>()->kind, UploadError::Kind::notVerifiable);
    // 2 << 20 makes 2,097,152 bytes of padding. The code 66 would be terminal in a small body, but
    // here the size alone makes the reply retriable.
    std::string huge = R"({"stat":"fail","code":66,"pad":")" + std::string(2 << 20, 'x') + "\"}";
    EXPECT_EQ(UploadResponse::decode(huge, std::nullopt).status, UploadResponse::Status::retriableError);
}

// A transport error decides the status even when the body is a full success. A URL-domain cancel
// gives cancelled and no imageUri. A lost connection with no body gives a retriable error of kind
// network.
TEST(UploadResponseTest, ATransportErrorDecidesAloneAndOnlyOurCancellationIsCancelled) {
    const std::string success = R"({"stat":"ok","Image":{"AlbumImageUri":"/a","ImageUri":"/i"}})";
    auto cancelled = UploadResponse::decode(success, ClientError::url(URLErrorCode::cancelled, "cancelled"));
    EXPECT_EQ(cancelled.status, UploadResponse::Status::cancelled);
    EXPECT_FALSE(cancelled.imageUri);
    // This error has the same number as the URL cancel but a different domain. It is treated as an
    // ordinary retriable error, which shows the domain is checked as well as the number.
    ClientError otherDomain{"SomeOtherDomain", static_cast<int>(URLErrorCode::cancelled), {}};
    EXPECT_EQ(UploadResponse::decode(success, otherDomain).status, UploadResponse::Status::retriableError);
    auto lost = UploadResponse::decode(std::nullopt, ClientError::url(URLErrorCode::networkConnectionLost, "reset"));
    EXPECT_EQ(lost.status, UploadResponse::Status::retriableError);
    ASSERT_TRUE(lost.error && lost.error->get<UploadError>());
    EXPECT_EQ(lost.error->get<UploadError>()->kind, UploadError::Kind::network);
}

// tooLarge is terminal in the table, yet a plain UploadFailure holding it is not. Only the
// terminal() wrapper makes a failure terminal, and apiError and description still reach the
// wrapped service error. An unknown code has no UploadAPIError, so apiError is empty.
TEST(UploadFailureTest, OnlyTheTerminalWrapperIsTerminalAndTheServiceErrorShowsThrough) {
    UploadFailure plain(UploadAPIError::tooLarge);
    EXPECT_FALSE(plain.isTerminal());
    auto terminal = UploadFailure::terminal(plain);
    EXPECT_TRUE(terminal.isTerminal());
    EXPECT_EQ(terminal.apiError(), UploadAPIError::tooLarge);
    EXPECT_NE(terminal.description().find("Upload exceeds maximum size"), std::string::npos);
    EXPECT_FALSE(UploadFailure::missingUploadDestination().isTerminal());
    EXPECT_FALSE(UploadFailure(UnknownUploadAPIError{99}).apiError());
}

// The localization key follows the kind. The nested error kind uses its text as the whole message,
// writeFailure puts its detail after ": ", and notEnoughSpace needs no payload.
TEST(AssetCacheErrorTest, KeysAndMessagesFollowTheirPayloads) {
    TNAssetCacheError nested{TNAssetCacheError::Kind::error, "disk unplugged"};
    EXPECT_EQ(nested.localizationKey(), "assetcache.operation.nested_error");
    EXPECT_EQ(nested.localizedMessage(), "disk unplugged");
    TNAssetCacheError failure{TNAssetCacheError::Kind::writeFailure, "no space"};
    EXPECT_EQ(failure.localizationKey(), "assetcache.operation.write_to_file_error");
    EXPECT_TRUE(failure.localizedMessage().ends_with(": no space")) << failure.localizedMessage();
    EXPECT_EQ((TNAssetCacheError{TNAssetCacheError::Kind::notEnoughSpace, {}}.localizationKey()),
              "assetcache.operation.disk_full");
}

}  // namespace
}  // namespace tolvane
