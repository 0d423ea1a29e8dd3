#pragma once
// The status bar's button symbols (add, more, share), drawn in the
// palette's text colour so they follow light and dark themes and need no
// icon theme.

#include <QIcon>
#include <QPalette>

namespace tolvane::shell {

QIcon addSymbol(const QPalette& palette);
QIcon moreSymbol(const QPalette& palette);
QIcon shareSymbol(const QPalette& palette);

}  // namespace tolvane::shell
