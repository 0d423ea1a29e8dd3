#pragma once
// Checks and pieces of URL texts, over libcurl's URL parser (the same parser
// that later sends the request, so what passes here can be sent).

#include <optional>
#include <string>

namespace tolvane {

// True when libcurl accepts the text as an absolute URL.
bool isParsableURL(const std::string& text);

struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // lower case
    long port = 0;       // the scheme's default when none is written
};
std::optional<URLParts> urlParts(const std::string& text);

// `location` (absolute or relative) resolved against `base`.
std::optional<std::string> resolveURL(const std::string& base, const std::string& location);

}  // namespace tolvane
