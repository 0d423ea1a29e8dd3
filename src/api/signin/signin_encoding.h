#pragma once
// The two text encodings the sign-in calls need beyond OAuth's own.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Replaces every "%" and two hexadecimal digits by its byte; "+" stays a
// plus sign. Nothing when an escape is malformed or the bytes are not UTF-8:
// a token that does not decode must count as missing, never half-decoded.
std::optional<std::string> decodePercentEscapes(std::string_view text);

// The e-mail address as it goes into the login-options query: every byte
// outside the query-safe ASCII characters is escaped, and so are "+", "&",
// "=" and "#", which would otherwise change the query's meaning ("+" would
// read as a space). "@" and "." stay. Nothing when the text is not UTF-8.
std::optional<std::string> encodeEmailForQuery(std::string_view email);

}  // namespace tolvane
