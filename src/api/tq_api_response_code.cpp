/*
 * Maps a raw HTTP status to its named enumerator with a linear search of a table.
 */
#include "api/tq_api_response_code.h"

#include <algorithm>
#include <array>

namespace tolvane {

std::optional<TQAPIResponseCode> tqAPIResponseCodeFromRawValue(int status) {
    using enum TQAPIResponseCode;
    // Only statuses in this table map; an enumerator left out here would map to nothing. For
    // example, 420 gives slowDown and 204 gives nothing.
    static constexpr std::array known{ok,        created,        accepted,     movedPerm,       movedTemp,
                                      seeOther,  badRequest,     unauthorized, paymentRequired, forbidden,
                                      notFound,  methodNotAllowed, badAccept,  conflict,        gone,
                                      unsupportedMediaType, slowDown, tooManyRequests, internalError,
                                      notImplemented, serviceUnavailable};
    const auto it = std::find_if(known.begin(), known.end(), [status](TQAPIResponseCode code) {
        return static_cast<int>(code) == status;
    });
    if (it == known.end()) return std::nullopt;
    return *it;
}

}  // namespace tolvane
