#pragma once
// Why an upload failed. The service's upload endpoint names its errors by
// integer code (UploadAPIError; a code outside the table is an
// UnknownUploadAPIError); the transport and the reply add UploadError; each
// operation has its own small error enumeration. UploadFailure carries any
// of them, so an operation's result has one failure type.
//
// A failure counts as final (the automatic uploads count it against the
// file) only when it is an AbstractUploadOperationError::terminalError,
// which wraps the error of a reply whose code is in the terminal set.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "client/client_error.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

enum class UploadAPIError : int {
    systemError = 5,
    vaultSubscriptionRequired = 6,
    invalidAccess = 31,
    corruptFile = 60,
    incompleteFile = 61,
    noFile = 62,
    maxAlbumCount = 63,
    unknownFileType = 64,
    videoNotAllowed = 65,
    tooLarge = 66,
    tooManyPixels = 67,
    uploadTargetAmbiguous = 68,
    uploadMediaConversionFailure = 69,
    unknownVideoCodec = 70,
    videoTooLong = 71,
    videoTooSmall = 72,
};

inline constexpr std::array<UploadAPIError, 16> allUploadAPIErrors{
    UploadAPIError::systemError,     UploadAPIError::vaultSubscriptionRequired,
    UploadAPIError::invalidAccess,   UploadAPIError::corruptFile,
    UploadAPIError::incompleteFile,  UploadAPIError::noFile,
    UploadAPIError::maxAlbumCount,   UploadAPIError::unknownFileType,
    UploadAPIError::videoNotAllowed, UploadAPIError::tooLarge,
    UploadAPIError::tooManyPixels,   UploadAPIError::uploadTargetAmbiguous,
    UploadAPIError::uploadMediaConversionFailure, UploadAPIError::unknownVideoCodec,
    UploadAPIError::videoTooLong,    UploadAPIError::videoTooSmall,
};

// Exactly the 16 codes of the table; nothing for any other integer.
std::optional<UploadAPIError> uploadAPIErrorFromCode(long long code);
inline int code(UploadAPIError error) { return static_cast<int>(error); }
// The English text, e.g. tooLarge "Upload exceeds maximum size".
std::string message(UploadAPIError error);
// 14 of the 16: every case except noFile (62) and uploadTargetAmbiguous (68),
// which a later attempt may get past.
bool isTerminal(UploadAPIError error);

struct UnknownUploadAPIError {
    long long code = 0;
    friend bool operator==(const UnknownUploadAPIError&, const UnknownUploadAPIError&) = default;
};

// The asset cache's errors (exports from a photo library); carried by
// UploadPreparationError::caching. Nothing in the application raises them.
struct TNAssetCacheError {
    enum class Kind {
        fileError, error, exportFailure, unknown, unsupportedMediaType, writeFailure, videoSizeTooSmall,
        canceled, imageDataNotAvailable, imageNotAvailable, lengthExceedsLimit, exportInitFailure,
        unexpectedFormat, notEnoughSpace, fileTooBig,
    };
    Kind kind = Kind::unknown;
    std::string text;            // message, description, nested error's description or media type
    unsigned minWidth = 0;       // videoSizeTooSmall
    unsigned minHeight = 0;

    // "assetcache.operation.file_error", ...
    std::string localizationKey() const;
    // The localised text of the key, with ": " and the payload text for the
    // cases that carry one; the nested error's own text for `error`.
    std::string localizedMessage() const;
    friend bool operator==(const TNAssetCacheError&, const TNAssetCacheError&) = default;
};

struct UploadPreparationError {
    enum class Kind { caching, duplicateCheck, unknown, entityNotInMemory, fingerprintFailed };
    Kind kind = Kind::unknown;
    std::optional<TNAssetCacheError> cacheError;  // caching
    std::optional<std::string> description;       // duplicateCheck (the check's error text), unknown
    friend bool operator==(const UploadPreparationError&, const UploadPreparationError&) = default;
};

enum class FileUploadOperationError { missingFileURL };
enum class DataUploadOperationError { missingUploadData };

// Failures of the transport and of the reply.
struct UploadError {
    // credentialRefused: the service answered 401, the signed-in account's
    // token is refused (terminal: no retry gets past it before a sign-in).
    enum class Kind { api, network, preparation, unknownAPICode, notVerifiable, unknown, uploadOperation, credentialRefused };
    Kind kind = Kind::unknown;
    std::optional<UploadAPIError> apiError;              // api
    std::optional<ClientError> networkError;             // network: the transport error
    std::optional<UploadPreparationError> preparation;   // preparation
    long long unknownCode = 0;                           // unknownAPICode
    std::optional<FileUploadOperationError> operation;   // uploadOperation
    // network, notVerifiable: the whole body had gone out when the reply
    // failed, so the service may have stored the file all the same.
    bool bodyDelivered = false;
    // network: the service answered, but the file was written to while it
    // was sent; nothing is wrong with the network.
    bool fileChanged = false;
    // fileChanged: the image the service made of what was sent, when its
    // answer named one. It holds an earlier version than the file is now.
    std::optional<std::string> storedImageUri;
    // fileChanged, no image named: the MD5 of the bytes that went, when the
    // whole body went. The service may have stored them with its answer
    // lost; a duplicate check by this digest finds that image.
    std::optional<std::string> sentFileMD5;
    // credentialRefused: answered here for a token the service refused on
    // an earlier request; nothing of this one went out.
    bool notSent = false;

    static UploadError network(std::optional<ClientError> error) {
        UploadError value;
        value.kind = Kind::network;
        value.networkError = std::move(error);
        return value;
    }
    static UploadError credentialRefused() {
        UploadError value;
        value.kind = Kind::credentialRefused;
        return value;
    }
    static UploadError notVerifiable() {
        UploadError value;
        value.kind = Kind::notVerifiable;
        return value;
    }
};

struct UploadFailure;

struct AbstractUploadOperationError {
    enum class Kind { terminalError, missingUploadDestination, requestCreationFailure };
    Kind kind = Kind::requestCreationFailure;
    std::shared_ptr<const UploadFailure> wrapped;  // terminalError: the reply's error
};

// Any error an upload ends with.
struct UploadFailure {
    using Value = std::variant<UploadAPIError, UnknownUploadAPIError, UploadError, AbstractUploadOperationError,
                               FileUploadOperationError, DataUploadOperationError>;
    Value value;

    // Implicit on purpose: any of the error types is an upload failure.
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, UploadFailure> &&
                                                      std::is_constructible_v<Value, T>>>
    UploadFailure(T&& error) : value(std::forward<T>(error)) {}  // NOLINT(google-explicit-constructor)
    template <typename T>
    const T* get() const { return std::get_if<T>(&value); }

    // True for a terminalError wrapper.
    bool isTerminal() const;
    // The service's error, looking through a terminal wrapper.
    std::optional<UploadAPIError> apiError() const;
    // A line for logs and the generic user message.
    std::string description() const;

    static UploadFailure terminal(UploadFailure wrapped);
    static UploadFailure missingUploadDestination();
    static UploadFailure requestCreationFailure();
};

// The upload module's log categories.
namespace UploadLogging {
inline const LoggingSystem tqUploading{"☁️ TQUploading"};
inline const LoggingSystem uploadOperation{"⬆️ Upload Operation"};
inline const LoggingSystem uploadSessionManager{"⬆️ Upload Session Manager"};
}  // namespace UploadLogging

}  // namespace tolvane
