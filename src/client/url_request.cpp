/*
 * Implements the header helpers and the header lookups of the request and the reply over a
 * HeaderList, a vector of name/value pairs searched from the front. Names match by ASCII case
 * folding through tolower on unsigned char, so "content-type" finds "Content-Type".
 * headerFieldFromName, by contrast, compares exactly.
 */
#include "client/url_request.h"

#include <algorithm>
#include <cctype>

namespace tolvane {

bool headerNameEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isSafeHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view headerFieldName(HeaderField field) {
    return field == HeaderField::authorization ? "Authorization" : "Content-Type";
}

std::optional<HeaderField> headerFieldFromName(std::string_view name) {
    if (name == "Authorization") return HeaderField::authorization;
    if (name == "Content-Type") return HeaderField::contentType;
    return std::nullopt;
}

namespace {
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (headerNameEquals(key, name)) return value;
    }
    return std::nullopt;
}
}  // namespace

void URLRequest::setValue(std::optional<std::string> value, std::string_view name) {
    // Only the first entry whose name matches is touched. A value replaces it in place, keeping
    // its position and the name's spelling as first set; nullopt erases just that entry. With no
    // match, a value is appended under the given name.
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return headerNameEquals(h.first, name); });
    if (!value) {
        if (it != headers.end()) headers.erase(it);
        return;
    }
    if (it != headers.end()) {
        it->second = std::move(*value);
    } else {
        headers.emplace_back(std::string(name), std::move(*value));
    }
}

std::optional<std::string> URLRequest::value(std::string_view name) const { return findHeader(headers, name); }

std::optional<std::string> HTTPURLResponse::value(std::string_view name) const { return findHeader(headers, name); }

}  // namespace tolvane
