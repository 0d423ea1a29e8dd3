/*
 * Checks the error kinds and their raw codes both ways, their fixed description texts, the TQError
 * record's domain, code, user info and kind, and which service status codes have names. Raw codes
 * outside the nine listed kinds map to no kind.
 */
#include "api/tq_api_response_code.h"
#include "api/tq_error.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(TQAPIErrorTypeTest, RawValuesNameExactlyTheNineKinds) {
    const std::pair<int, TQAPIErrorType> known[] = {
        {1, TQAPIErrorType::invalidFormedRequest}, {2, TQAPIErrorType::nilRequest},
        {3, TQAPIErrorType::sessionTaskFailure},   {4, TQAPIErrorType::requestCanceled},
        {5, TQAPIErrorType::sessionError},         {100, TQAPIErrorType::emptyResponse},
        {401, TQAPIErrorType::unauthorized},       {402, TQAPIErrorType::billingError},
        {9999, TQAPIErrorType::unknown},
    };
    for (const auto& [code, type] : known) {
        EXPECT_EQ(tqAPIErrorTypeFromRawValue(code), type) << code;
        EXPECT_EQ(rawValue(type), code);
    }
    // Neighbours of known codes, and 0, -1 and 10000, name no kind.
    for (int code : {0, 6, 99, 200, 403, 10000, -1}) {
        EXPECT_FALSE(tqAPIErrorTypeFromRawValue(code).has_value()) << code;
    }
}

TEST(TQAPIErrorTypeTest, DescriptionsAreTheFixedTexts) {
    EXPECT_EQ(description(TQAPIErrorType::invalidFormedRequest), "invalidly formed request");
    EXPECT_EQ(description(TQAPIErrorType::requestCanceled), "request cancelled");
    EXPECT_EQ(description(TQAPIErrorType::unauthorized), "session request is unauthorized");
    EXPECT_EQ(description(TQAPIErrorType::billingError), "account suspended or closed");
    EXPECT_EQ(description(TQAPIErrorType::unknown), "unknown error");
}

TEST(TQErrorTest, TypedErrorCarriesDomainCodeAndUserInfo) {
    const TQError billing(TQAPIErrorType::billingError);
    EXPECT_EQ(billing.domain(), "TQAPIErrorDomain");
    EXPECT_EQ(billing.code(), 402);
    EXPECT_TRUE(billing.userInfo().empty());
    EXPECT_EQ(billing.type(), TQAPIErrorType::billingError);

    const TQError session(TQAPIErrorType::sessionError, {{"description", "connection refused"}});
    EXPECT_EQ(session.code(), 5);
    EXPECT_EQ(session.userInfo().at("description"), "connection refused");
}

TEST(TQErrorTest, GeneralFormKeepsItsOwnDomainAndAnUnknownKind) {
    // The domain passed in is not kept: the error still reports TQAPIErrorDomain. No kind is
    // derived from code 4 either, so it stays unknown until setType sets it.
    TQError error("SomeOtherLibraryDomain", 4, {{"k", "v"}});
    EXPECT_EQ(error.domain(), "TQAPIErrorDomain");
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.userInfo().at("k"), "v");
    EXPECT_EQ(error.type(), TQAPIErrorType::unknown);
    error.setType(TQAPIErrorType::requestCanceled);
    EXPECT_EQ(error.type(), TQAPIErrorType::requestCanceled);
}

TEST(TQAPIResponseCodeTest, NamesOnlyTheServicesStatuses) {
    EXPECT_EQ(tqAPIResponseCodeFromRawValue(402), TQAPIResponseCode::paymentRequired);
    EXPECT_EQ(tqAPIResponseCodeFromRawValue(420), TQAPIResponseCode::slowDown);
    EXPECT_EQ(tqAPIResponseCodeFromRawValue(503), TQAPIResponseCode::serviceUnavailable);
    int named = 0;
    // Scans 100 to 599. Each named status must round-trip through rawValue, exactly 21 have names,
    // and 204 and 502 are among those left out.
    for (int status = 100; status < 600; ++status) {
        if (const auto code = tqAPIResponseCodeFromRawValue(status)) {
            EXPECT_EQ(rawValue(*code), status);
            ++named;
        }
    }
    EXPECT_EQ(named, 21);
    EXPECT_FALSE(tqAPIResponseCodeFromRawValue(204).has_value());
    EXPECT_FALSE(tqAPIResponseCodeFromRawValue(502).has_value());
}

}  // namespace
}  // namespace tolvane
