/*
 * An 18 x 18 widget that keeps the pie's progress, paused and emphasized state and paints them
 * through paintPieProgress. It repaints on each change and on activation or palette changes.
 */
#include "shell/source_list/pie_progress_view.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>

#include "presentation/pie_progress_geometry.h"
#include "shell/shell_text.h"
#include "shell/source_list/pie_progress_painter.h"

namespace tolvane::shell {

PieProgressView::PieProgressView(QWidget* parent) : QWidget(parent) {
    setFixedSize(18, 18);
    setAccessibleName(text("Gallery upload progress"));
    setAccessibleDescription(QString::number(0));
}

void PieProgressView::setProgress(double progress) {
    // Progress is stored as pieGeometry returns it, and the accessible value is read from that
    // stored value; the value-change event is sent only when accessibility is active.
    progress_ = pieGeometry(progress, false).progress;
    const int value = pieGeometry(progress_, false).accessibleValue;
    setAccessibleDescription(QString::number(value));
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

void PieProgressView::setPaused(bool paused) {
    paused_ = paused;
    update();
}

void PieProgressView::setEmphasized(bool emphasized) {
    emphasized_ = emphasized;
    update();
}

void PieProgressView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange) update();
}

void PieProgressView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PieAppearance appearance;
    appearance.progress = progress_;
    appearance.paused = paused_;
    appearance.emphasized = emphasized_;
    appearance.active = !window() || isActiveWindow();
    appearance.baseColor = palette().color(QPalette::PlaceholderText);
    // On a selected row the glyph takes the highlight colour behind the white pie; elsewhere it
    // takes the window background.
    appearance.symbolColor = emphasized_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::Window);
    paintPieProgress(painter, QRectF(rect()), appearance);
}

}  // namespace tolvane::shell
