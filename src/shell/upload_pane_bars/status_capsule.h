#pragma once
// The rounded, translucent capsule the status bars draw their parts on.

#include <QFrame>

namespace tolvane::shell {

class StatusCapsule : public QFrame {
public:
    explicit StatusCapsule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvane::shell
