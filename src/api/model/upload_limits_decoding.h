#pragma once
// The account's upload limits as the service sends them: the "Response"
// object of GET /api/v2/user/<name>!uploadlimits.
//
// Decoding is tolerant where the service may grow: a limit that cannot be
// read (an unknown "Type", a file type without "Extension" or "Mime") is
// skipped and the others still decode; optional numbers that are not
// unsigned integers read as absent.

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/model/upload_limits.h"

namespace tolvane {

// A required member is missing or has the wrong JSON type.
class UploadLimitsDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One limit object; its extension and MIME sets are derived from its type
// lists, with the texts kept as sent.
class TQAPIResponseUploadLimit final : public UploadLimit {
public:
    // Throws UploadLimitsDecodingError, FileTypeUnknownValueError or a
    // nlohmann::json exception when the object is not a usable limit.
    static std::shared_ptr<const TQAPIResponseUploadLimit> decode(const nlohmann::json& object);

private:
    using UploadLimit::UploadLimit;
};

class TQAPIResponseUploadLimits final : public UploadLimits {
public:
    // Throws when "Uri" or the list "UserUploadLimits" is missing or of
    // the wrong type; single limits that fail are left out instead.
    static std::shared_ptr<const TQAPIResponseUploadLimits> decode(const nlohmann::json& response);

private:
    using UploadLimits::UploadLimits;
};

// One file-type object; throws when "Extension" or "Mime" is not a text.
FileTypeInfo decodeFileTypeInfo(const nlohmann::json& object);

}  // namespace tolvane
