#pragma once
// The wait sheet: a window-modal dialog over the main window while a long
// account operation runs, with a title, a busy indicator and a subtitle
// line that, when alternate titles are given, changes 5 s after the sheet
// was made and then every 3 s (process clock, so tests drive it by hand).
// It offers no way to cancel; the caller closes it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "platform/timer.h"

class QLabel;
class QProgressBar;

namespace tolvane::shell {

class WaitSheet : public QDialog {
    Q_OBJECT

public:
    WaitSheet(std::optional<QString> title, std::vector<std::string> altTitles, QWidget* parent);
    ~WaitSheet() override;

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    void rotateAltTitle();

protected:
    // Escape does not close it: the operation it waits for cannot be
    // cancelled. The application's quit (Quit, or SIGTERM at a logout) does:
    // a refused close would stop the quit.
    void reject() override;

private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    std::vector<std::string> altTitles_;
    std::unique_ptr<Timer> startTimer_;
    std::unique_ptr<Timer> rotationTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::shell
