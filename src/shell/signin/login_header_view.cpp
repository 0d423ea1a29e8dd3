/*
 * Lays out the header row: the back button and its optional title on the left, a stretch, then the
 * close cross. apply shows or hides each part from the model's LoginHeader.
 */
#include "shell/signin/login_header_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "shell/signin/close_button.h"
#include "shell/signin/signin_palette.h"
#include "shell/signin/signin_text.h"

namespace tolvane::shell {

LoginHeaderView::LoginHeaderView(std::function<void()> onBack, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    // The glyph colour is chosen once, from the palette in force at construction; nothing later
    // re-tints the back glyph or the cross.
    const QColor glyph = signinColor(SigninColor::buttonGlyph, isDarkAppearance(palette()));
    back_ = new QToolButton(this);
    back_->setText(QStringLiteral("\u2039"));
    back_->setAccessibleName(localizedText("Back"));
    back_->setToolTip(back_->accessibleName());
    back_->setFocusPolicy(Qt::StrongFocus);
    back_->setFixedSize(44, 44);
    QColor circle = glyph;
    // The circle is filled with the same colour at a tenth of its opacity.
    circle.setAlphaF(0.1);
    // name(HexArgb) keeps that alpha in the style sheet. A radius of 22 on the 44 by 44 button
    // rounds it into a full circle.
    back_->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 22px;"
                                        " font-size: 26px; font-weight: 600; }")
                             .arg(glyph.name(), circle.name(QColor::HexArgb)));
    connect(back_, &QToolButton::clicked, this, [onBack = std::move(onBack)] {
        if (onBack) onBack();
    });

    backTitle_ = new QLabel(this);
    backTitle_->setTextFormat(Qt::PlainText);  // the typed address, shown as typed
    QFont titleFont = backTitle_->font();
    titleFont.setPixelSize(16);
    backTitle_->setFont(titleFont);
    backTitle_->setForegroundRole(QPalette::PlaceholderText);

    close_ = new CloseButton(glyph, std::move(onClose), this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 8);
    row->addWidget(back_, 0, Qt::AlignVCenter);
    row->addWidget(backTitle_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    // The header paints its own Window colour behind its buttons.
    setAutoFillBackground(true);
}

void LoginHeaderView::apply(const LoginHeader& header) {
    back_->setVisible(header.showBackButton);
    // A title needs both the back button and a value. With showBackButton false, a title that is
    // set still stays hidden, and the label's text is emptied.
    const bool showTitle = header.showBackButton && header.backButtonTitle.has_value();
    backTitle_->setText(showTitle ? plainText(*header.backButtonTitle) : QString());
    backTitle_->setVisible(showTitle);
    // The back button keeps its place when the cross comes and goes: the
    // stretch between them absorbs the change.
    close_->setVisible(header.showCloseButton);
}

}  // namespace tolvane::shell
