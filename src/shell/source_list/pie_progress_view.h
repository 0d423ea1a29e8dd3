#pragma once
// The 18 x 18 upload progress pie as a widget of its own (the upload
// tiles use it; the source list paints the same pie in its rows). An
// accessible progress indicator whose value is the progress x 100.

#include <QWidget>

namespace tolvane::shell {

class PieProgressView : public QWidget {
    Q_OBJECT

public:
    explicit PieProgressView(QWidget* parent = nullptr);

    double progress() const { return progress_; }
    // Clamped to 0 ... 1; redraws and tells assistive technology.
    void setProgress(double progress);
    bool isPaused() const { return paused_; }
    void setPaused(bool paused);
    bool isEmphasized() const { return emphasized_; }
    void setEmphasized(bool emphasized);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    double progress_ = 0;
    bool paused_ = false;
    bool emphasized_ = false;
};

}  // namespace tolvane::shell
