#pragma once
// The window side of the upload roads: the file chooser (window-modal,
// filtered by the extensions the account takes, in either letter case),
// the folder chooser, one-button alerts and the resume prompt, all opened
// as sheets of the window with open(), never a blocking exec(). Each
// chooser is made once and kept, hidden, between openings
// (upload_choosers.h says why).

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "presentation/source_actions/upload_roads.h"
#include "shell/source_actions/upload_choosers.h"

namespace tolvane::shell {

class WindowUploadHost final : public UploadRoadsHost {
public:
    explicit WindowUploadHost(QWidget* window) : window_(window) {}

    bool hasWindow() const override { return !window_.isNull(); }
    void presentFileChooser(std::vector<std::string> extensions, std::function<void(ChosenFiles)> chosen) override;
    void presentFolderChooser(std::function<void(std::filesystem::path)> chosen) override;
    void showAlert(const std::string& messageKey, const std::string& detail, bool detailIsText = false) override;
    void askToResume(std::function<void(bool resume)> answer) override;

    // The chooser open now, if any (tests).
    QFileDialog* chooser() const { return chooser_ && chooser_->isVisible() ? chooser_.data() : nullptr; }
    QMessageBox* alert() const { return alert_; }

    // "Media (*.jpg *.JPG ...)" for the extensions.
    static QString nameFilter(const std::vector<std::string>& extensions);

private:
    QPointer<QWidget> window_;
    QPointer<UploadMediaChooser> mediaChooser_;
    QPointer<FolderChooser> folderChooser_;
    QPointer<QFileDialog> chooser_;
    QPointer<QMessageBox> alert_;
};

}  // namespace tolvane::shell
