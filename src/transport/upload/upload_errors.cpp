/*
 * Maps service error codes to enumerators and English text, and builds the log descriptions and
 * localisation keys for upload failures. UploadFailure::description dispatches over every
 * alternative of the failure variant and recurses through terminal wrappers. apiError follows the
 * same wrapped chain. The three factories build AbstractUploadOperationError wrappers. Only
 * terminal carries a wrapped failure; the other two leave it null.
 */
#include "transport/upload/upload_errors.h"

#include <fmt/format.h>

#include "core/string_helpers.h"

namespace tolvane {

// This is a linear scan of the 16-entry table. For example, 66 gives tooLarge, while 7 or 99 give
// nothing. The comparison is done in long long, so a large code from a reply cannot wrap onto a
// table value.
std::optional<UploadAPIError> uploadAPIErrorFromCode(long long code) {
    for (auto error : allUploadAPIErrors) {
        if (static_cast<long long>(error) == code) return error;
    }
    return std::nullopt;
}

// The switch names every enumerator. The empty string after it is reached only by a value cast in
// from outside the enumeration.
std::string message(UploadAPIError error) {
    switch (error) {
        case UploadAPIError::systemError: return "A system error occurred";
        case UploadAPIError::vaultSubscriptionRequired: return "Vault Subscription is required";
        case UploadAPIError::invalidAccess: return "Invalid access";
        case UploadAPIError::corruptFile: return "Corrupt file";
        case UploadAPIError::incompleteFile: return "Incomplete file";
        case UploadAPIError::noFile: return "No file";
        case UploadAPIError::maxAlbumCount: return "Album is at maximum capacity";
        case UploadAPIError::unknownFileType: return "Unknown file type";
        case UploadAPIError::videoNotAllowed: return "This video type is not allowed";
        case UploadAPIError::tooLarge: return "Upload exceeds maximum size";
        case UploadAPIError::tooManyPixels: return "Too many pixels";
        case UploadAPIError::uploadTargetAmbiguous: return "Unknown upload target";
        case UploadAPIError::uploadMediaConversionFailure: return "Upload conversion failure";
        case UploadAPIError::unknownVideoCodec: return "Unknown video codec";
        case UploadAPIError::videoTooLong: return "Video exceeds duration limit";
        case UploadAPIError::videoTooSmall: return "Video too small";
    }
    return {};
}

bool isTerminal(UploadAPIError error) {
    return error != UploadAPIError::noFile && error != UploadAPIError::uploadTargetAmbiguous;
}

// The empty string at the end is reached only for a kind cast in from outside the enumeration.
std::string TNAssetCacheError::localizationKey() const {
    switch (kind) {
        case Kind::fileError: return "assetcache.operation.file_error";
        case Kind::error: return "assetcache.operation.nested_error";
        case Kind::exportFailure: return "assetcache.operation.export_failed";
        case Kind::unknown: return "assetcache.operation.unknown_error";
        case Kind::unsupportedMediaType: return "assetcache.operation.unsupported_media_type";
        case Kind::writeFailure: return "assetcache.operation.write_to_file_error";
        case Kind::videoSizeTooSmall: return "assetcache.operation.video_dimensions_too_small";
        case Kind::canceled: return "assetcache.operation.canceled";
        case Kind::imageDataNotAvailable: return "assetcache.operation.image_data_not_available";
        case Kind::imageNotAvailable: return "assetcache.operation.image_not_available";
        case Kind::lengthExceedsLimit: return "assetcache.operation.video_length_exceeds_limit";
        case Kind::exportInitFailure: return "assetcache.operation.export_init_failed";
        case Kind::unexpectedFormat: return "assetcache.operation.unexpected_format";
        case Kind::notEnoughSpace: return "assetcache.operation.disk_full";
        case Kind::fileTooBig: return "assetcache.operation.file_too_large";
    }
    return {};
}

// For example, fileError with text "x" gives the localised key text followed by ": x". The kind
// error returns its text alone, with no key. Every other kind, videoSizeTooSmall included, drops
// text, minWidth and minHeight and gives the key's text only.
std::string TNAssetCacheError::localizedMessage() const {
    switch (kind) {
        case Kind::error: return text;
        case Kind::fileError:
        case Kind::exportFailure:
        case Kind::unknown:
        case Kind::writeFailure:
        case Kind::unsupportedMediaType: return localized(localizationKey()) + ": " + text;
        default: return localized(localizationKey());
    }
}

// Only the wrapper kind is checked. A bare UploadAPIError is not terminal here, even one for which
// the free isTerminal returns true.
bool UploadFailure::isTerminal() const {
    const auto* wrapper = get<AbstractUploadOperationError>();
    return wrapper && wrapper->kind == AbstractUploadOperationError::Kind::terminalError;
}

// This reports a bare UploadAPIError, or one found by following terminal wrappers to any depth.
// The apiError field of an UploadError of kind api is not consulted.
std::optional<UploadAPIError> UploadFailure::apiError() const {
    if (const auto* api = get<UploadAPIError>()) return *api;
    if (const auto* wrapper = get<AbstractUploadOperationError>(); wrapper && wrapper->wrapped) {
        return wrapper->wrapped->apiError();
    }
    return std::nullopt;
}

// Each variant alternative has its own overload, so adding an alternative to Value without an
// overload here stops std::visit from compiling.
std::string UploadFailure::description() const {
    struct Describe {
        std::string operator()(UploadAPIError error) const {
            // For example, tooLarge gives "Upload exceeds maximum size (code 66)".
            return fmt::format("{} (code {})", message(error), code(error));
        }
        std::string operator()(const UnknownUploadAPIError& error) const {
            return fmt::format("Unknown upload error code {}", error.code);
        }
        std::string operator()(const UploadError& error) const {
            switch (error.kind) {
                case UploadError::Kind::network:
                    // fileChanged is checked before networkError, so a changed file reports that
                    // fact even when a transport error is attached.
                    if (error.fileChanged) return "The file changed while it was sent";
                    return "Network error: " + (error.networkError ? error.networkError->description() : "unknown");
                case UploadError::Kind::notVerifiable: return "The upload reply could not be verified";
                case UploadError::Kind::api: return error.apiError ? message(*error.apiError) : "Upload error";
                case UploadError::Kind::unknownAPICode: return fmt::format("Unknown upload error code {}", error.unknownCode);
                case UploadError::Kind::preparation: return "The upload could not be prepared";
                case UploadError::Kind::uploadOperation: return "Missing file to upload";
                case UploadError::Kind::credentialRefused: return "The service refused the sign-in (401)";
                // This breaks out to the shared fallback text below, as does a kind cast in from
                // outside the enumeration.
                case UploadError::Kind::unknown: break;
            }
            return "Unknown upload error";
        }
        std::string operator()(const AbstractUploadOperationError& error) const {
            switch (error.kind) {
                case AbstractUploadOperationError::Kind::terminalError:
                    // The wrapped failure describes itself, so a chain of wrappers resolves to the
                    // innermost error's text.
                    return error.wrapped ? error.wrapped->description() : "Terminal upload error";
                case AbstractUploadOperationError::Kind::missingUploadDestination: return "Missing upload destination";
                case AbstractUploadOperationError::Kind::requestCreationFailure: return "The upload request could not be made";
            }
            return {};
        }
        std::string operator()(FileUploadOperationError) const { return "Missing file to upload"; }
        std::string operator()(DataUploadOperationError) const { return "Missing data to upload"; }
    };
    return std::visit(Describe{}, value);
}

// The wrapped failure is moved into a const shared object, so copies of the result share one
// immutable inner failure.
UploadFailure UploadFailure::terminal(UploadFailure wrapped) {
    return AbstractUploadOperationError{AbstractUploadOperationError::Kind::terminalError,
                                        std::make_shared<const UploadFailure>(std::move(wrapped))};
}

// No wrapped failure; apiError and description treat the null pointer as "nothing inside".
UploadFailure UploadFailure::missingUploadDestination() {
    return AbstractUploadOperationError{AbstractUploadOperationError::Kind::missingUploadDestination, nullptr};
}

UploadFailure UploadFailure::requestCreationFailure() {
    return AbstractUploadOperationError{AbstractUploadOperationError::Kind::requestCreationFailure, nullptr};
}

}  // namespace tolvane
