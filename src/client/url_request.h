#pragma once
// A request as it goes on the wire and the HTTP reply that comes back:
// plain values, so the request record can build a fresh one on every read
// and the session manager can copy it between threads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/file_identity.h"

namespace tolvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to letter case (RFC 9110).
bool headerNameEquals(std::string_view a, std::string_view b);
// False when the text holds CR, LF or NUL, which would split a header line.
bool isSafeHeaderText(std::string_view text);

// The two header fields the signing code names.
enum class HeaderField { authorization, contentType };
std::string_view headerFieldName(HeaderField field);                        // "Authorization", "Content-Type"
std::optional<HeaderField> headerFieldFromName(std::string_view name);     // exact, case-sensitive

struct URLRequest {
    std::string url;                 // absolute https URL text, query included
    std::string httpMethod = "GET";
    HeaderList headers;              // in the order set; one entry per name
    std::optional<std::string> httpBody;               // bytes sent as the body
    std::optional<std::filesystem::path> httpBodyFile;  // or streamed from this file (wins over httpBody)
    // The body file's digest in a version read already: a body sent whole in
    // that version reports it rather than being digested as it goes.
    std::optional<FileVersionDigest> httpBodyFileDigest;
    double timeoutInterval = 60;     // seconds without progress (a body's: what the host acknowledged) before it fails
    double totalTimeoutInterval = 0;  // seconds the whole transfer may take; 0: the session's limit

    // Sets (replacing, any letter case) or, given nothing, removes a header.
    void setValue(std::optional<std::string> value, std::string_view name);
    void setValue(std::optional<std::string> value, HeaderField field) { setValue(std::move(value), headerFieldName(field)); }
    std::optional<std::string> value(std::string_view name) const;
    std::optional<std::string> value(HeaderField field) const { return value(headerFieldName(field)); }
};

struct HTTPURLResponse {
    std::string url;  // the URL that answered (after followed redirects)
    long statusCode = 0;
    HeaderList headers;
    // Answered here, not by the service: a request signed with a token the
    // service refused earlier gets its 401 without going out (refused_tokens.h).
    bool answeredWithoutSending = false;
    std::optional<std::string> value(std::string_view name) const;
};

}  // namespace tolvane
