#pragma once
// The media kind that automatic-upload and image-analysis records store as a
// small number.

#include <cstdint>
#include <optional>

namespace tolvane {

enum class SupportedMediaType : std::int16_t { photo = 0, video = 1, sidecar = 2 };

// None for any other number, negative ones included.
inline std::optional<SupportedMediaType> supportedMediaTypeFromRawValue(std::int16_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<SupportedMediaType>(raw);
}

inline std::int16_t rawValue(SupportedMediaType type) { return static_cast<std::int16_t>(type); }

}  // namespace tolvane
