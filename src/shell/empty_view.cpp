/*
 * Shows a centred column of three selectable labels filled from an EmptyState. setState stores the
 * state and calls updateFields, which turns it into texts, hides the subtitle when there is none
 * and copies the title and message into the accessible name and description.
 */
#include "shell/empty_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "shell/shell_text.h"

namespace tolvane::shell {

EmptyView::EmptyView(QWidget* parent) : QWidget(parent) {
    setObjectName("emptyView");
    auto* layout = new QVBoxLayout(this);
    // The labels span the panel and the message wraps within its margins.
    layout->setContentsMargins(48, 24, 48, 24);
    // With stretch 1 above and 2 below, a third of the spare height sits above the labels.
    layout->addStretch(1);
    title_ = new QLabel(this);
    title_->setObjectName("emptyTitle");
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title_->setFont(big);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("emptySubtitle");
    message_ = new QLabel(this);
    message_->setObjectName("emptyMessage");
    message_->setWordWrap(true);
    for (auto* label : {title_, subtitle_, message_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    layout->addStretch(2);
    // Filled once from the default noSelection state, so the labels are never blank.
    updateFields();
}

void EmptyView::setState(EmptyState state) {
    state_ = std::move(state);
    updateFields();
}

void EmptyView::updateFields() {
    const auto texts = emptyStateTexts(state_);
    title_->setText(qtext(texts.title));
    if (texts.subtitle) {
        subtitle_->setText(qtext(*texts.subtitle));
        subtitle_->show();
    } else {
        subtitle_->hide();
    }
    message_->setText(qtext(texts.message));
    setAccessibleName(qtext(texts.title));
    setAccessibleDescription(qtext(texts.message));
}

}  // namespace tolvane::shell
