/*
 * Upper-cases header text through ICU, with an ASCII fallback, and maps a file kind to its
 * localised one-word label.
 */
#include "presentation/upload_pane/upload_pane_text.h"

#include <unicode/unistr.h>

#include "core/string_helpers.h"

namespace tolvane {

std::string uppercasedText(std::string_view text) {
    // Header texts are short; anything longer than ICU's lengths is not one.
    const bool fitsICU = text.size() < (std::size_t{1} << 30);
    icu::UnicodeString unicode;
    if (fitsICU) unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // On this path only the bytes a to z change; every other byte, including multibyte sequences,
    // is left as it is.
    if (!fitsICU || unicode.isBogus()) {
        std::string ascii(text);
        for (auto& c : ascii) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return ascii;
    }
    std::string result;
    // ICU's full case mapping can change the length, for example 'ß' becomes "SS".
    unicode.toUpper().toUTF8String(result);
    return result;
}

std::string fileTypeLabel(FileType type) {
    switch (type) {
        // An image gets an empty label, so only the other kinds mark their tiles.
        case FileType::image: return {};
        case FileType::raw: return localized("asset_raw");
        case FileType::sidecar: return localized("asset_sidecar");
        case FileType::video: return localized("asset_video");
    }
    // Reached only for a value outside the enumerators; it answers empty, like an image.
    return {};
}

}  // namespace tolvane
