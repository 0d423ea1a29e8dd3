#include "shell/common/tool_tip_within_screen.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

namespace tolvane::shell {

QString toolTipWithinScreen(const QString& text, const QWidget* widget, QPoint globalPosition) {
    const QScreen* screen = QGuiApplication::screenAt(globalPosition);
    if (!screen) screen = widget->screen();
    // Qt wraps a rich-text tooltip wider than a quarter of the screen to
    // about that width; a word wider than that (a file name without
    // spaces) would still run on, so it is shortened in its middle.
    const int widest = screen ? screen->availableGeometry().width() / 4 : 200;
    const QFontMetrics metrics(QToolTip::font());
    QStringList lines;
    for (const QString& line : text.split('\n')) {
        QStringList words;
        for (const QString& word : line.split(' ')) {
            words << metrics.elidedText(word, Qt::ElideMiddle, widest).toHtmlEscaped();
        }
        lines << words.join(' ');
    }
    return "<p>" + lines.join("<br>") + "</p>";
}

}  // namespace tolvane::shell
