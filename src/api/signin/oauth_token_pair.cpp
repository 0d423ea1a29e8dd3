/*
 * Splits form-encoded text on "&", keeps only the "oauth_token" and "oauth_token_secret" pieces,
 * percent-decodes their values and pairs them into a credential once both are present.
 */
#include "api/signin/oauth_token_pair.h"

#include <string>

#include "api/signin/signin_encoding.h"

namespace tolvane {
namespace {

// Calls `piece` for every "&"-separated piece, empty ones included.
template <typename Visit>
void forEachPiece(std::string_view text, char separator, Visit&& piece) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // For "a&&b" the pieces are "a", "" and "b"; empty text still gives one empty piece, which
        // has no "=" and is skipped.
        piece(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

}  // namespace

std::optional<OAuthCredential> parseOAuthTokenPair(std::string_view text) {
    std::optional<std::string> token;
    std::optional<std::string> secret;
    forEachPiece(text, '&', [&](std::string_view piece) {
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return;  // a bare name carries no value
        const std::string_view name = piece.substr(0, equals);
        std::string_view value = piece.substr(equals + 1);
        // For "oauth_token=ab=cd" the token becomes "ab".
        value = value.substr(0, value.find('='));  // anything after a second "=" is ignored
        // A value whose escapes fail to decode sets the optional back to nothing, so a bad later
        // piece erases an earlier good one.
        if (name == "oauth_token") token = decodePercentEscapes(value);
        else if (name == "oauth_token_secret") secret = decodePercentEscapes(value);
    });
    if (!token || !secret) return std::nullopt;
    return OAuthCredential{*token, *secret};
}

}  // namespace tolvane
