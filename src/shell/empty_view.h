#pragma once
// The panel the content area shows when there is nothing to list: a title,
// a subtitle (only for an empty gallery) and a message, all from its state.

#include <QWidget>

#include "presentation/empty_state.h"

class QLabel;

namespace tolvane::shell {

class EmptyView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyView(QWidget* parent = nullptr);

    const EmptyState& state() const { return state_; }
    void setState(EmptyState state);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* messageLabel() const { return message_; }

private:
    void updateFields();

    EmptyState state_ = EmptyState::of(EmptyState::Kind::noSelection);
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace tolvane::shell
