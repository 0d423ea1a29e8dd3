/*
 * Builds the readable sentence for a download error from the field that belongs to its kind.
 */
#include "transport/network/download_error.h"

#include <fmt/format.h>

namespace tolvane {

std::string DownloadError::description() const {
    switch (kind) {
        case Kind::transport:
            return transportError ? transportError->description() : std::string("the transfer failed");
        case Kind::httpStatus: return fmt::format("the server answered with HTTP status {}", statusCode);
        case Kind::file: return fileError.message();
    }
    // Reached only when the kind holds a value outside the enumerators; the sentence is then
    // empty.
    return {};
}

}  // namespace tolvane
