/*
 * Looks up the localised text for the key and copies it in one pass, replacing each "%N" with
 * argument N-1 where that argument exists; any other character is copied as is.
 */
#include "presentation/upload_pane/localized_format.h"

#include "core/string_helpers.h"

namespace tolvane {

std::string localizedFormat(std::string_view key, const std::vector<std::string>& arguments) {
    const std::string format = localized(key);
    std::string text;
    text.reserve(format.size());
    for (std::size_t at = 0; at < format.size();) {
        if (format[at] == '%' && at + 1 < format.size() && format[at + 1] >= '1' && format[at + 1] <= '9') {
            // One digit is enough: no text here takes more than nine.
            const std::size_t index = static_cast<std::size_t>(format[at + 1] - '1');
            // With two arguments, "%3" fails this test and is copied as written, one character at
            // a time.
            if (index < arguments.size()) {
                text += arguments[index];
                at += 2;
                continue;
            }
        }
        text += format[at++];
    }
    return text;
}

}  // namespace tolvane
