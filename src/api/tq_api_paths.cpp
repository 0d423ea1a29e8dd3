/*
 * Turns endpoints and actions into URL path words, builds REST paths from them, and turns names
 * into URL names. buildPath puts comma-joined ids after "/api/v2/<word>" and then adds
 * "!<action>". urlName trims blanks and replaces disallowed code points with hyphens. It then cuts
 * the result to Constants::maxURLNameLength user-perceived characters, keeping a suffix whole
 * where it fits, and upper-cases the first character.
 */
#include "api/tq_api_paths.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/string_helpers.h"

namespace tolvane {

std::string_view pathWord(TQAPIEndpoint endpoint) {
    switch (endpoint) {
        case TQAPIEndpoint::album: return "album";
        // The folder endpoint's word already holds two path components, so ids follow
        // "/folder/user".
        case TQAPIEndpoint::folder: return "folder/user";
        case TQAPIEndpoint::image: return "image";
        case TQAPIEndpoint::library: return "library";
        case TQAPIEndpoint::node: return "node";
        case TQAPIEndpoint::user: return "user";
        case TQAPIEndpoint::albumTemplate: return "albumtemplate";
    }
    // Reached only for a value outside the listed cases, and the path then ends in "/api/v2/"; an
    // unlisted action likewise leaves a bare "!" at the end.
    return "";
}

std::string_view pathValue(TQAPIEndpointAction action) {
    using enum TQAPIEndpointAction;
    switch (action) {
        case albumTemplates: return "albumtemplates";
        case collectImages: return "collectimages";
        case cursorSearch: return "cursorsearch";
        case assets: return "assets";
        case download: return "download";
        case grants: return "grants";
        case imageSignature: return "imagesignature";
        case moveImages: return "moveimages";
        case moveNodes: return "movenodes";
        case pricelist: return "pricelist";
        case pricelists: return "pricelists";
        case salesOrders: return "salesorders";
        case sortImages: return "sortimages";
        case sortFolders: return "sortfolders";
        case sortAlbums: return "sortalbums";
        case search: return "search";
        case systemAlbumTemplateDefault: return "systemdefault";
        case topKeywords: return "topkeywords";
        case unlockDownload: return "unlockdownload";
        case uploadLimits: return "uploadlimits";
        case usernameLookup: return "nicknamelookup";
        case userAlbumTemplateDefault: return "userdefault";
        case watermarks: return "watermarks";
    }
    return "";
}

namespace TQAPI {

namespace {

// Appends one path component: exactly one "/" before it, none kept at its end.
void appendPathComponent(std::string& path, const std::string& component) {
    // An empty component adds nothing, not even a slash.
    if (component.empty()) return;
    if (component.front() != '/') path += '/';
    path += component;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

std::string buildPath(TQAPIEndpoint endpoint, const std::optional<std::vector<std::string>>& ids,
                      std::optional<TQAPIEndpointAction> action) {
    std::string path = "/api/v2/" + std::string(pathWord(endpoint));
    if (ids && !ids->empty()) {
        // Prefixes are stripped only when the first id already carries the endpoint path, and then
        // from each id that has it. For example, ids {"/api/v2/node/a", "b"} give "/a,b"; its
        // leading slash means none is added, so the path is "/api/v2/node/a,b".
        const bool stripPrefix = ids->front().starts_with(path);
        std::string joined;
        for (std::size_t i = 0; i < ids->size(); ++i) {
            const std::string& id = (*ids)[i];
            if (i > 0) joined += ',';
            joined += (stripPrefix && id.starts_with(path)) ? id.substr(path.size()) : id;
        }
        appendPathComponent(path, joined);
    }
    if (action) {
        // The action follows the ids with no slash: "/api/v2/user/abc!watermarks", or
        // "/api/v2/user!watermarks" without ids.
        path += '!';
        path += pathValue(*action);
    }
    return path;
}

namespace {

// Tab and every Unicode space separator (a no-break or ideographic space
// too), not line breaks: a name edged by any of them gets no hyphens there.
icu::UnicodeString trimBlanks(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    // char32At and moveIndex32 step by code point, so a surrogate pair is tested and skipped
    // whole.
    while (start < end && isTrimmableWhitespace(static_cast<char32_t>(text.char32At(start)))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start && isTrimmableWhitespace(static_cast<char32_t>(text.char32At(end - 1)))) {
        end = text.moveIndex32(end, -1);
    }
    return text.tempSubStringBetween(start, end);
}

// One "-" for every code point that is not a letter, a decimal digit or "-".
icu::UnicodeString replaceDisallowed(const icu::UnicodeString& text) {
    // Compiled once on first use. If compiling fails the pattern stays null, and every call
    // returns its text unchanged.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(u"[^\\p{L}\\p{Nd}-]"), 0, parseError, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    if (!pattern) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(u"-"), status);
    return U_SUCCESS(status) ? replaced : text;
}

// Offsets (in UTF-16 units) of the user-perceived character boundaries of
// `text`, starting with 0 and ending with its length.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text) {
    std::vector<int32_t> boundaries{0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // No break data: fall back to code points.
        for (int32_t i = text.moveIndex32(0, 1); i <= text.length() && i > boundaries.back();
             i = text.moveIndex32(i, 1)) {
            boundaries.push_back(i);
        }
        return boundaries;
    }
    iterator->setText(text);
    // The iterator reports each boundary after 0, the last being the length; empty text yields
    // none.
    for (int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next()) {
        boundaries.push_back(next);
    }
    return boundaries;
}

std::size_t characterCount(const icu::UnicodeString& text) { return characterBoundaries(text).size() - 1; }

icu::UnicodeString firstCharacters(const icu::UnicodeString& text, std::size_t count) {
    const auto boundaries = characterBoundaries(text);
    // A text with at most `count` characters has at most count+1 boundaries and is kept whole: 5
    // characters give 6 boundaries, so count 5 returns it.
    if (count + 1 >= boundaries.size()) return text;
    return text.tempSubString(0, boundaries[count]);
}

icu::UnicodeString upperCaseFirstCharacter(const icu::UnicodeString& text) {
    const auto boundaries = characterBoundaries(text);
    if (boundaries.size() < 2) return text;
    icu::UnicodeString first = text.tempSubString(0, boundaries[1]);
    // Root-locale upper-casing, so no language's special rules apply, and only the first character
    // changes.
    first.toUpper(icu::Locale::getRoot());
    return first + text.tempSubString(boundaries[1]);
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string urlName(const std::string& name) { return urlName(name, std::string()); }

std::string urlName(const std::string& name, const std::string& suffix) {
    const std::size_t limit = Constants::maxURLNameLength;
    // Name and suffix are trimmed and cleaned as one string, so blanks are removed from the name's
    // start and the suffix's end.
    const icu::UnicodeString whole =
        replaceDisallowed(trimBlanks(icu::UnicodeString::fromUTF8(name + suffix)));
    icu::UnicodeString cut;
    if (characterCount(whole) <= limit) {
        cut = whole;
    } else {
        const icu::UnicodeString keptSuffix = replaceDisallowed(icu::UnicodeString::fromUTF8(suffix));
        const std::size_t suffixLength = characterCount(keptSuffix);
        // In three cases the whole is simply cut to the limit: there is no suffix to keep, the
        // suffix alone fills the limit, or the trimmed whole no longer ends with it.
        if (suffixLength == 0 || suffixLength >= limit || !whole.endsWith(keptSuffix)) {
            cut = firstCharacters(whole, limit);
        } else {
            const icu::UnicodeString base = whole.tempSubString(0, whole.length() - keptSuffix.length());
            // The suffix is kept whole and the name shortened: with a suffix "-2" of 2 characters,
            // the base is cut to limit minus 2 characters and "-2" is appended.
            cut = firstCharacters(base, limit - suffixLength) + keptSuffix;
        }
    }
    return toUTF8(upperCaseFirstCharacter(cut));
}

}  // namespace TQAPI
}  // namespace tolvane
