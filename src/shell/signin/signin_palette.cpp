/*
 * Maps the module's named colours to a light or dark value, judges whether a palette is dark from
 * its window colour, and picks the footer's link colour from these.
 */
#include "shell/signin/signin_palette.h"

namespace tolvane::shell {

QColor signinColor(SigninColor color, bool dark) {
    switch (color) {
        case SigninColor::background:
            return dark ? QColor(0x12, 0x1c, 0x19) : QColor(0x1c, 0x2b, 0x27);
        case SigninColor::buttonGlyph:
            return dark ? QColor(0xd8, 0xe6, 0xe1) : QColor(0xe9, 0xf2, 0xef);
        case SigninColor::primaryGreen:
            return dark ? QColor(0x4c, 0xd0, 0x86) : QColor(0x2f, 0xb3, 0x6d);
    }
    // Reached only for a value outside the enum; returns an invalid QColor.
    return {};
}

// Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
bool isDarkAppearance(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QString signinLogoPath() { return QStringLiteral(":/signin/logo_mark_tolvane.svg"); }

QColor linkColor(const QPalette& palette) {
    if (isDarkAppearance(palette)) return signinColor(SigninColor::primaryGreen, true);
    return palette.color(QPalette::Highlight);
}

}  // namespace tolvane::shell
