#pragma once
// A tooltip whose text comes from elsewhere (an error's message, a file's
// name) can be longer than the screen is wide; plain text is never wrapped
// and runs off the screen's edge. Every such tooltip goes through here.

#include <QPoint>
#include <QString>

class QWidget;

namespace tolvane::shell {

// `text` as a tooltip shown at `globalPosition` for `widget` shows it:
// wrapped to the screen, never running off its edge.
QString toolTipWithinScreen(const QString& text, const QWidget* widget, QPoint globalPosition);

}  // namespace tolvane::shell
