#pragma once
// The module's named colours and logo. The colours hold a light and a dark
// value; the sheet's background stays dark in both, since the set-password
// screen draws its text in white on it.

#include <QColor>
#include <QPalette>
#include <QString>

namespace tolvane::shell {

enum class SigninColor { background, buttonGlyph, primaryGreen };

QColor signinColor(SigninColor color, bool dark);
// Whether `palette` is a dark appearance (its window colour is dark).
bool isDarkAppearance(const QPalette& palette);
// The logo's resource path (compiled into the library).
QString signinLogoPath();
// The footer's link colour: "primary_green" when dark, the accent otherwise.
QColor linkColor(const QPalette& palette);

}  // namespace tolvane::shell
