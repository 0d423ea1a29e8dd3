/*
 * Decodes an upload host's reply into an UploadResponse through a fixed order of checks: a
 * transport error decides first, then the body must parse into one JSON object within the size and
 * depth limits, then the success shape is tried, and only then an integer "code" is looked up
 * through uploadAPIErrorFromCode and isTerminal. The helpers above decode only read the parsed
 * object; failed builds every non-success result.
 */
#include "transport/upload/upload_response.h"

#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {
// 1 << 20 is 1,048,576 bytes; a body of exactly that size is still parsed, one byte more is not.
constexpr std::size_t kMaximumReplySize = 1 << 20;
constexpr int kMaximumDepth = 64;

struct TooDeep {};

// A top-level JSON object, or nothing.
std::optional<nlohmann::json> parseObject(const std::string& text) {
    if (text.empty() || text.size() > kMaximumReplySize) return std::nullopt;
    try {
        // The parser calls this for every event with its nesting depth, and throwing is the only
        // way to stop it early. A syntax error does not throw: with exceptions off, parse returns
        // a value that is not an object, which the check below rejects.
        auto limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // A body nested 65 levels deep ends the parse here, and the catch below turns it into
            // no object.
            if (depth > kMaximumDepth) throw TooDeep{};
            return true;
        };
        auto value = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

// Null when the member is absent or not a string. Otherwise the pointer points into `object` and
// stays valid only while that JSON value lives.
const std::string* stringMember(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

UploadResponse failed(UploadResponse::Status status, std::optional<long long> code, UploadFailure error) {
    UploadResponse response;
    response.status = status;
    response.code = code;
    response.error = std::move(error);
    return response;
}
}  // namespace

UploadResponse UploadResponse::decode(const std::optional<std::string>& data, const std::optional<ClientError>& error) {
    if (error) {
        return failed(error->isCancelled() ? Status::cancelled : Status::retriableError, std::nullopt,
                      UploadError::network(*error));
    }
    // A missing body is treated the same as an unparsable one.
    auto object = data ? parseObject(*data) : std::nullopt;
    if (!object) return failed(Status::retriableError, std::nullopt, UploadError::notVerifiable());

    const auto* stat = stringMember(*object, "stat");
    auto image = object->find("Image");
    // All three conditions must hold. A reply with "stat" "ok" but without both URI strings falls
    // through to the "code" checks below.
    if (stat && *stat == "ok" && image != object->end() && image->is_object()) {
        const auto* albumImageUri = stringMember(*image, "AlbumImageUri");
        const auto* imageUri = stringMember(*image, "ImageUri");
        if (albumImageUri && imageUri) {
            UploadResponse response;
            response.status = Status::success;
            response.albumImageUri = *albumImageUri;
            response.imageUri = *imageUri;
            return response;
        }
    }

    auto code = object->find("code");
    // An integer value only: 66 and 66.0 count, 66.5 and "66" do not.
    std::optional<long long> number;
    if (code != object->end()) {
        if (code->is_number_unsigned()) {
            auto value = code->get<std::uint64_t>();
            // An unsigned value above LLONG_MAX is left unset, so it ends as notVerifiable rather
            // than wrapping to a negative code.
            if (value <= static_cast<std::uint64_t>(LLONG_MAX)) number = static_cast<long long>(value);
        } else if (code->is_number_integer()) {
            number = code->get<long long>();
        } else if (code->is_number_float()) {
            double value = code->get<double>();
            // The 9e18 bound keeps the cast below LLONG_MAX (about 9.22e18). For example, 66.0
            // becomes 66, while 1e19 and NaN leave number unset.
            if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9e18) {
                number = static_cast<long long>(value);
            }
        }
    }
    // From here on, every result carries the parsed code, even when the error kind is unknown.
    if (!number) return failed(Status::retriableError, std::nullopt, UploadError::notVerifiable());
    if (auto known = uploadAPIErrorFromCode(*number)) {
        return failed(isTerminal(*known) ? Status::terminalError : Status::retriableError, number, *known);
    }
    return failed(Status::retriableError, number, UnknownUploadAPIError{*number});
}

}  // namespace tolvane
