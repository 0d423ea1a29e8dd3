/*
 * Builds the service's GET requests and the expansion trees nested in them. Every builder starts
 * from makeServiceGetRequest, which returns nullptr for any path isServicePath rejects, so each
 * builder checks for null before adding parameters or expansions. The image-size expansion is
 * shared by a node's highlight image and by the user's biography and cover images. The two
 * auth-user makers differ only in the token that signs the request.
 */
#include "store/records/read_requests.h"

#include <array>
#include <vector>

#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane {

namespace {

constexpr std::string_view kSmallSizeName = "ImageSizeSmall";

// The fields the biography and cover images keep: enough to show and name
// them, nothing more.
const std::vector<std::string>& userImageFields() {
    // A function-local static, built once on first call and returned by reference thereafter.
    static const std::vector<std::string> fields{"Uri",     "FormattedValues", "FileName", "Date",
                                                 "LastUpdated", "WebUri",     "CanEdit",  "Format",
                                                 "IsVideo", "Hidden",          "ImageKey"};
    return fields;
}

// Accepts letters, digits and a fixed set of punctuation that includes '/', ':' and '%'. Any '?',
// '#', '@', space or control character rejects the path, so no query, fragment or user part can
// ride along.
bool isPathCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '/': case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '%':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string_view imageSizeName(ImageSize size) {
    static constexpr std::array<std::string_view, 9> names{
        "ImageSizeTiny",  "ImageSizeThumb",   "ImageSizeSmall",   "ImageSizeMedium",  "ImageSizeLarge",
        "ImageSizeXLarge", "ImageSizeX2Large", "ImageSizeX3Large", "ImageSizeOriginal"};
    // Indexes by the enum's underlying value, so the array order must match ImageSize's
    // declaration order; e.g. ImageSize::small is 2 and gives "ImageSizeSmall".
    return names[static_cast<std::size_t>(size)];
}

bool isServicePath(std::string_view path) {
    // The checks run cheapest first: the prefix, then the 2048-character cap, then each character,
    // then the segments.
    if (!path.starts_with("/api/v2")) return false;
    if (path.size() > 2048) return false;
    for (char c : path) {
        if (!isPathCharacter(c)) return false;
    }
    // No step up and no empty segment (which "//" would read as a host).
    if (path.find("//") != std::string_view::npos) return false;
    // Walks the text between slashes. Because `at` may reach path.size(), a trailing "/" yields an
    // empty final segment, which passes. For example, "/api/v2!authuser" splits into "", "api" and
    // "v2!authuser" and is accepted, while "/api/v2/a/../b" fails at "..".
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto segment = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (segment == ".." || segment == ".") return false;
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return true;
}

// If ImageSizes cannot be made, `expansion` is left untouched. If LargestImage fails, ImageSizes
// stays attached but gets neither the size cap nor the filter links set at the end.
void addImageSizesExpansion(TNSDKAPIExpansion& expansion, bool includeMetadata) {
    auto imageSizes = TNSDKAPIExpansion::create("ImageSizes");
    if (!imageSizes) return;
    imageSizes->setFilterAll(true);
    imageSizes->addFilterURIs({"VideoSMIL", "LargestImage", "ImageSizeCustom"});
    expansion.addExpansion(imageSizes);
    auto largestImage = TNSDKAPIExpansion::create("LargestImage");
    if (!largestImage) return;
    // LargestImage nests under ImageSizes, not under `expansion`, and its MaxSize parameter
    // carries the size name as text.
    imageSizes->addExpansion(largestImage);
    largestImage->addMultiargParameters({TNSDKAPIParameter{"MaxSize", ParameterValue(std::string(kSmallSizeName))}});
    if (includeMetadata) {
        if (auto metadata = TNSDKAPIExpansion::create("ImageMetadata")) {
            metadata->addFilters({"DateTimeCreated", "DateTimeModified"});
            expansion.addExpansion(metadata);
        }
    }
    expansion.addFilterURIs({"ImageSizes", "ImageMetadata"});
}

void addHighlightImageExpansion(TQAPIRequest& request) {
    auto highlightImage = TNSDKAPIExpansion::create("HighlightImage");
    auto album = TNSDKAPIExpansion::create("Album");
    // Both expansions are created before the request is touched, so a failure leaves the request
    // exactly as it came.
    if (!highlightImage || !album) return;
    request.setExpandInline(true);
    request.addFilterURIs({"HighlightImage", "Album"});
    request.addExpansion(highlightImage);
    request.addExpansion(album);
    addImageSizesExpansion(*highlightImage, false);
}

// Reads the stored token at each call, so a token stored later signs later requests.
TQAPIRequestPtr makeServiceGetRequest(const std::string& path) {
    return makeServiceGetRequest(path, TQAPI::storedToken());
}

TQAPIRequestPtr makeServiceGetRequest(const std::string& path, const std::optional<OAuthCredential>& token) {
    if (!isServicePath(path)) return nullptr;
    return TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Get, token, true);
}

TQAPIRequestPtr makeNodeRequest(const std::string& nodeUri) {
    auto request = makeServiceGetRequest(nodeUri);
    if (request) addHighlightImageExpansion(*request);
    return request;
}

TQAPIRequestPtr makeChildrenPageRequest(const std::string& uri, long long start, long long count) {
    // The "!children" suffix is appended before validation, so the combined path is what gets
    // checked; e.g. "/api/v2/node/abc" becomes "/api/v2/node/abc!children". Neither start nor
    // count is range-checked.
    auto request = makeServiceGetRequest(uri + "!children");
    if (!request) return nullptr;
    request->addParameter(TNSDKAPIParameter{"count", ParameterValue(count)});
    request->addParameter(TNSDKAPIParameter{"start", ParameterValue(start)});
    addHighlightImageExpansion(*request);
    return request;
}

// Forward declaration with internal linkage, so the two public makers above can share the helper
// defined below.
static TQAPIRequestPtr authUserRequestSignedWith(const std::string& path, const std::optional<OAuthCredential>& token);

TQAPIRequestPtr makeAuthUserRequest(const std::optional<std::string>& uri) {
    // A caller-given uri replaces the default path but must still pass isServicePath.
    return authUserRequestSignedWith(uri.value_or("/api/v2!authuser"), TQAPI::storedToken());
}

TQAPIRequestPtr makeAuthUserRequestWithToken(const OAuthCredential& token) {
    return authUserRequestSignedWith("/api/v2!authuser", token);
}

static TQAPIRequestPtr authUserRequestSignedWith(const std::string& path, const std::optional<OAuthCredential>& token) {
    auto userTrial = TNSDKAPIExpansion::create("UserTrial");
    // UserTrial is required, and without it no request is made. BioImage and CoverImage are
    // optional: if either cannot be created, the request goes out with UserTrial only.
    if (!userTrial) return nullptr;
    auto request = makeServiceGetRequest(path, token);
    if (!request) return nullptr;
    request->setExpandInline(true);
    request->addExpansion(userTrial);
    auto bioImage = TNSDKAPIExpansion::create("BioImage");
    auto coverImage = TNSDKAPIExpansion::create("CoverImage");
    if (!bioImage || !coverImage) return request;
    // Each image keeps only the listed fields and the "Image" link, and gets image sizes without
    // metadata before being attached.
    for (const auto& image : {bioImage, coverImage}) {
        image->addFilters(userImageFields());
        image->addFilterURIs({"Image"});
        addImageSizesExpansion(*image, false);
        request->addExpansion(image);
    }
    return request;
}

}  // namespace tolvane
