#include "shell/source_actions/completion_click_through.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

namespace tolvane::shell {

namespace {

// The enabled button of `chooser` under the screen's point `global`, if any.
QAbstractButton* buttonAt(QWidget& chooser, const QPoint& global) {
    const QPoint inChooser = chooser.mapFromGlobal(global);
    if (!chooser.rect().contains(inChooser)) return nullptr;
    for (QWidget* widget = chooser.childAt(inChooser); widget && widget != &chooser; widget = widget->parentWidget()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->isEnabled() ? button : nullptr;
    }
    return nullptr;
}

// Watches one completions popup. Installed after the completer's own
// filter, so it sees a press first; every other event goes on to Qt.
class ClickThrough final : public QObject {
public:
    ClickThrough(QWidget& chooser, QWidget& popup) : QObject(&popup), chooser_(&chooser) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !chooser_) return false;
        auto* popup = qobject_cast<QWidget*>(watched);
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPoint global = press->globalPosition().toPoint();
        if (!popup || popup->rect().contains(popup->mapFromGlobal(global))) return false;
        QWindow* window = chooser_->windowHandle();
        if (!window || !buttonAt(*chooser_, global)) return false;
        // Closed by us, the popup leaves no press for Qt to replay: on the
        // platforms where Qt replays one, the button would be pressed twice.
        popup->setAttribute(Qt::WA_NoMouseReplay, true);
        popup->hide();
        popup->setAttribute(Qt::WA_NoMouseReplay, false);
        // The press goes to the chooser's window at once, as the window
        // system would have sent it, so that the button under it is the one
        // the release that follows (already on its way) goes to.
        const QPointF local = window->mapFromGlobal(press->globalPosition());
        QMouseEvent replay(QEvent::MouseButtonPress, local, local, press->globalPosition(), press->button(),
                           press->buttons(), press->modifiers(), press->pointingDevice());
        replay.setTimestamp(press->timestamp());
        QGuiApplication::sendEvent(window, &replay);
        return true;
    }

private:
    QPointer<QWidget> chooser_;
};

}  // namespace

void letClicksThroughCompletions(QFileDialog& chooser) {
    for (auto* completer : chooser.findChildren<QCompleter*>()) {
        // Asking for the popup makes it, with the completer's own filter on
        // it; the one installed after runs first.
        QAbstractItemView* popup = completer->popup();
        if (popup) popup->installEventFilter(new ClickThrough(chooser, *popup));
    }
}

}  // namespace tolvane::shell
