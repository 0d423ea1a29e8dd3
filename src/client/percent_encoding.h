#pragma once
// Percent-encoding of RFC 3986 as OAuth 1.0a prescribes: everything but
// ASCII letters, digits and "-._~" becomes "%XX" per UTF-8 byte. Used for
// signatures, query parameters, form bodies, "_config" and upload URLs.

#include <string>
#include <string_view>

namespace tolvane {

std::string oauthPercentEncode(std::string_view text);
// Replaces every "%XX" escape by its byte; "+" stays "+". A "%" not followed
// by two hexadecimal digits is kept as it is.
std::string oauthPercentDecode(std::string_view text);

// At least one character.
inline bool isNotEmpty(std::string_view text) { return !text.empty(); }
// At least one character and no white space or line break (names of query
// parameters, filters, expansions and URL parts).
bool isUsableName(std::string_view text);

}  // namespace tolvane
