#pragma once
// One upload on the wire: a signed PUT of the raw bytes to the upload host
// at uploadBase + "/" + the percent-encoded file name, the reply limit as
// time-out (uploadReplyLimit(), 300 s unless configured), and
// the headers, in this order:
//   "X-Tolv-FileName" (the name as given), "X-Tolv-Version" "v2",
//   "X-Tolv-ResponseType" "JSON", "X-Tolv-Uploader" and "User-Agent" (the
//   user-agent text), for automatic uploads "X-Tolv-UploadType" "Auto" and
//   "X-Tolv-AlbumOverflow" "1", the destination's target header, and last
//   the OAuth "Authorization" (consumer credential and stored token).
// No content type, length or digest is set here; the transfer adds the
// length.
//
// File names come from the local file system, where any byte but "/" and
// NUL is allowed: a name that is not valid UTF-8 or holds a control
// character (CR or LF would start a header of the sender's choosing) is
// refused with invalidDestinationFilename before anything is built.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/url_request.h"
#include "transport/upload/upload_destination.h"

namespace tolvane::TQAPI {

enum class UploadType { manual, automatic };
// "Manual", "Auto".
const char* rawValue(UploadType type);
std::optional<UploadType> uploadTypeFromRaw(std::string_view raw);

enum class UploadHeaderField {
    albumOverflow, albumUri, filename, imageUri, nodeUri, noEntanglement, responseType, systemAlbumType,
    uploader, uploadType, userAgent, version,
};
// "X-Tolv-AlbumOverflow", ..., "User-Agent", "X-Tolv-Version".
const char* headerName(UploadHeaderField field);
std::optional<UploadHeaderField> uploadHeaderFieldFromName(std::string_view name);
void setHeader(URLRequest& request, UploadHeaderField field, std::string value);
std::optional<std::string> header(const URLRequest& request, UploadHeaderField field);

// signingFailed: no consumer credential, so the request could not be signed
// (nothing goes out unsigned).
enum class UploadError { invalidAlbumUri, invalidDestinationFilename, invalidImageUri, invalidNodeUri, signingFailed };
std::string description(UploadError error);

// How long an upload waits for the service's answer once its body went (its
// idle limit: seconds without progress before it fails).
inline constexpr double kUploadTimeout = 300;
// The reply limit uploads go with: the information key "UploadReplyTimeout"
// (whole seconds, 10 to 3600) of a deployment whose service or network
// answers on another time, else kUploadTimeout. Read once.
std::chrono::seconds uploadReplyLimit();

// The slowest uplink a body may still be crossing once a first hop (a
// forward or carrier's proxy, a busy service) took it whole: bytes a
// second. The information key "SlowUplinkBytesPerSecond" (1000 to 10^9)
// of a deployment that knows its links, else kSlowUplinkBytesPerSecond
// (64 kbit/s). Read once.
inline constexpr std::uint64_t kSlowUplinkBytesPerSecond = 8000;
std::uint64_t slowUplinkBytesPerSecond();
// What a first hop may take ahead of that uplink: a larger body's
// crossing is reckoned on this much.
inline constexpr std::uint64_t kFirstHopAheadBytesLimit = 32ull * 1024 * 1024;
// How long `bodyBytes` (at most kFirstHopAheadBytesLimit of them) take to
// cross the slow uplink, rounded up to whole seconds.
std::chrono::seconds slowUplinkCrossing(std::uint64_t bodyBytes);
// The reply wait of an upload of `bodyBytes`: the reply limit past the
// body's crossing of the slow uplink, since a first hop that took it whole
// at once leaves nothing moving while it carries it on.
std::chrono::seconds uploadReplyLimit(std::uint64_t bodyBytes);

std::variant<URLRequest, UploadError> makeUploadRequest(const UploadDestination& destination,
                                                        const std::string& destinationFilename, UploadType uploadType);

// True for text that may go into a header value unchanged: valid UTF-8
// without C0 controls or DEL.
bool isSafeHeaderText(std::string_view text);

}  // namespace tolvane::TQAPI
