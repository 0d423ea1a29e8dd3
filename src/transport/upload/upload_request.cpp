/*
 * Builds the signed upload PUT and works out its reply time-outs. Two deployment keys tune the
 * time-outs; each is read once into a function-local static and kept only when in range. The
 * header enumeration maps to wire names through one table used in both directions.
 * makeUploadRequest validates the file name, builds the URL, sets the fixed and upload-type
 * headers, then the destination's header, and signs last. Every refusal returns an UploadError
 * instead of a partly built request.
 */
#include "transport/upload/upload_request.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "api/tq_api_stored_token.h"
#include "client/oauth_signing.h"
#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"
#include "client/url_text.h"
#include "core/user_agent.h"
#include "platform/bundle_info.h"

namespace tolvane::TQAPI {

namespace {
// There is one entry per enumerator, and this table serves both headerName and
// uploadHeaderFieldFromName.
constexpr std::array<std::pair<UploadHeaderField, const char*>, 12> kHeaderNames{{
    {UploadHeaderField::albumOverflow, "X-Tolv-AlbumOverflow"},
    {UploadHeaderField::albumUri, "X-Tolv-AlbumUri"},
    {UploadHeaderField::filename, "X-Tolv-FileName"},
    {UploadHeaderField::imageUri, "X-Tolv-ImageUri"},
    {UploadHeaderField::nodeUri, "X-Tolv-NodeUri"},
    {UploadHeaderField::noEntanglement, "X-Tolv-NoEntanglement"},
    {UploadHeaderField::responseType, "X-Tolv-ResponseType"},
    {UploadHeaderField::systemAlbumType, "X-Tolv-SystemAlbumType"},
    {UploadHeaderField::uploader, "X-Tolv-Uploader"},
    {UploadHeaderField::uploadType, "X-Tolv-UploadType"},
    {UploadHeaderField::userAgent, "User-Agent"},
    {UploadHeaderField::version, "X-Tolv-Version"},
}};
}  // namespace

// The value is computed on the first call only. A non-integer value such as 30.5 or a string falls
// back to kUploadTimeout, as does an integer outside 10 to 3600 or a key set that is not an
// object; for example, 5 gives 300 s.
std::chrono::seconds uploadReplyLimit() {
    static const std::chrono::seconds limit = [] {
        const auto& value = mainBundle().keys().is_object() ? mainBundle().keys().value("UploadReplyTimeout", nlohmann::json())
                                                            : nlohmann::json();
        if (value.is_number_integer()) {
            const auto seconds = value.get<std::int64_t>();
            if (seconds >= 10 && seconds <= 3600) return std::chrono::seconds(seconds);
        }
        return std::chrono::seconds(static_cast<std::int64_t>(kUploadTimeout));
    }();
    return limit;
}

// This follows the same once-only rules as the reply limit. Its lower bound of 1000 also keeps the
// division in slowUplinkCrossing from ever dividing by zero.
std::uint64_t slowUplinkBytesPerSecond() {
    static const std::uint64_t rate = [] {
        const auto& value = mainBundle().keys().is_object()
                                ? mainBundle().keys().value("SlowUplinkBytesPerSecond", nlohmann::json())
                                : nlohmann::json();
        if (value.is_number_integer()) {
            const auto bytes = value.get<std::int64_t>();
            if (bytes >= 1000 && bytes <= 1'000'000'000) return static_cast<std::uint64_t>(bytes);
        }
        return kSlowUplinkBytesPerSecond;
    }();
    return rate;
}

std::chrono::seconds slowUplinkCrossing(std::uint64_t bodyBytes) {
    const std::uint64_t ahead = std::min(bodyBytes, kFirstHopAheadBytesLimit);
    const std::uint64_t rate = slowUplinkBytesPerSecond();
    return std::chrono::seconds(static_cast<std::int64_t>((ahead + rate - 1) / rate));
}

// For example, with the defaults, 100,000 bytes wait 300 + 13 = 313 s.
std::chrono::seconds uploadReplyLimit(std::uint64_t bodyBytes) {
    return uploadReplyLimit() + slowUplinkCrossing(bodyBytes);
}

const char* rawValue(UploadType type) { return type == UploadType::automatic ? "Auto" : "Manual"; }

std::optional<UploadType> uploadTypeFromRaw(std::string_view raw) {
    if (raw == "Manual") return UploadType::manual;
    if (raw == "Auto") return UploadType::automatic;
    return std::nullopt;
}

// This is a linear search of the table. It gives an empty name for a field the table lacks.
const char* headerName(UploadHeaderField field) {
    for (const auto& [each, name] : kHeaderNames) {
        if (each == field) return name;
    }
    return "";
}

std::optional<UploadHeaderField> uploadHeaderFieldFromName(std::string_view name) {
    for (const auto& [field, each] : kHeaderNames) {
        if (name == each) return field;
    }
    return std::nullopt;
}

void setHeader(URLRequest& request, UploadHeaderField field, std::string value) {
    request.setValue(std::move(value), headerName(field));
}

std::optional<std::string> header(const URLRequest& request, UploadHeaderField field) {
    return request.value(headerName(field));
}

std::string description(UploadError error) {
    switch (error) {
        case UploadError::invalidAlbumUri: return "invalidAlbumUri";
        case UploadError::invalidDestinationFilename: return "invalidDestinationFilename";
        case UploadError::invalidImageUri: return "invalidImageUri";
        case UploadError::invalidNodeUri: return "invalidNodeUri";
        case UploadError::signingFailed: return "signingFailed";
    }
    return {};
}

// Walks the text one code point at a time. An empty text passes, which is why makeUploadRequest
// checks emptiness on its own. Tab (0x09), CR and LF fail as C0 controls. "é" (C3 A9) decodes to
// U+00E9 and passes.
bool isSafeHeaderText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) return false;
            ++i;
            continue;
        }
        // Multi-byte sequence: shortest form only, no surrogates, at most U+10FFFF.
        std::size_t length = 0;
        char32_t point = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07;
        } else {
            // A stray continuation byte such as 0x80, and lead bytes F8 to FF, land here.
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // This table is indexed by sequence length. The overlong C0 80 decodes to 0, which is
        // below 0x80, and is refused. ED A0 80 decodes to the surrogate D800 and is refused. F5 80
        // 80 80 exceeds U+10FFFF and is refused.
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kMinimum[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        // C1 controls (U+0080...U+009F) are controls too.
        if (point >= 0x80 && point <= 0x9F) return false;
        i += length;
    }
    return true;
}

std::variant<URLRequest, UploadError> makeUploadRequest(const UploadDestination& destination,
                                                        const std::string& destinationFilename, UploadType uploadType) {
    // The name is checked before it is used in the URL or the FileName header, so a refused name
    // builds nothing.
    if (destinationFilename.empty() || !isSafeHeaderText(destinationFilename)) {
        return UploadError::invalidDestinationFilename;
    }
    std::string address = TolvaneURLs::uploadBase() + "/" + oauthPercentEncode(destinationFilename);
    if (!urlParts(address)) return UploadError::invalidDestinationFilename;

    URLRequest request;
    request.url = std::move(address);
    request.httpMethod = "PUT";
    // This uses the size-independent limit; the body-size variant is not applied here.
    request.timeoutInterval = static_cast<double>(uploadReplyLimit().count());

    setHeader(request, UploadHeaderField::filename, destinationFilename);
    setHeader(request, UploadHeaderField::version, "v2");
    setHeader(request, UploadHeaderField::responseType, "JSON");
    setHeader(request, UploadHeaderField::uploader, TQNetworking::userAgent());
    setHeader(request, UploadHeaderField::userAgent, TQNetworking::userAgent());
    // Only the automatic type adds these two headers; a manual upload sends neither.
    if (std::string_view(rawValue(uploadType)) == "Auto") {
        setHeader(request, UploadHeaderField::uploadType, "Auto");
        setHeader(request, UploadHeaderField::albumOverflow, "1");
    }

    // The URIs come from the service or the store; one that could carry a
    // header of its own is refused like an empty one.
    auto usable = [](const std::string& uri) { return !uri.empty() && isSafeHeaderText(uri); };
    // A systemAlbum destination ignores uri entirely. Each of the other three kinds is refused
    // with its own error before signing.
    switch (destination.kind) {
        case UploadDestination::Kind::album:
            if (!usable(destination.uri)) return UploadError::invalidAlbumUri;
            setHeader(request, UploadHeaderField::albumUri, destination.uri);
            if (!destination.allowEntanglement) setHeader(request, UploadHeaderField::noEntanglement, "1");
            break;
        case UploadDestination::Kind::node:
            if (!usable(destination.uri)) return UploadError::invalidNodeUri;
            setHeader(request, UploadHeaderField::nodeUri, destination.uri);
            break;
        case UploadDestination::Kind::image:
            if (!usable(destination.uri)) return UploadError::invalidImageUri;
            setHeader(request, UploadHeaderField::imageUri, destination.uri);
            break;
        case UploadDestination::Kind::systemAlbum:
            setHeader(request, UploadHeaderField::systemAlbumType, ::tolvane::rawValue(destination.systemAlbumType));
            break;
    }

    // Signing is the last step. On failure the whole request is dropped and signingFailed is
    // returned.
    if (!signRequest(request, storedToken())) return UploadError::signingFailed;
    return request;
}

}  // namespace tolvane::TQAPI
