#pragma once
// Texts of the sign-in widgets: keys looked up in the application's
// localised table (the key is the English text), or plain text as given.

#include <string>
#include <string_view>

#include <QString>

#include "core/string_helpers.h"

namespace tolvane::shell {

inline QString localizedText(std::string_view key) { return QString::fromStdString(localized(key)); }
inline QString plainText(const std::string& text) { return QString::fromStdString(text); }

// The footer's tagline key: two sentences split by LINE SEPARATOR (U+2028),
// which breaks the line inside the one text.
inline constexpr std::string_view kTaglineKey =
    "Take your photos further and \u2028Vividize\u00ae the way your photos look.";

// A text as assistive technology reads it: the line and paragraph
// separators that break it on screen become spaces, since a screen reader
// may spell them out.
inline QString accessibleText(QString text) {
    text.replace(QChar::LineSeparator, QLatin1Char(' ')).replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    return text.simplified();
}

}  // namespace tolvane::shell
