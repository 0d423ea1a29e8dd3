#pragma once
// The window side of the upload roads: the file chooser (window-modal,
// filtered by the extensions the account takes, in either letter case),
// the folder chooser, one-button alerts and the resume prompt, all opened
// as sheets of the window with open(), never a blocking exec().

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "presentation/source_actions/upload_roads.h"

namespace tolvane::shell {

class WindowUploadHost final : public UploadRoadsHost {
public:
    explicit WindowUploadHost(QWidget* window) : window_(window) {}

    bool hasWindow() const override { return !window_.isNull(); }
    void presentFileChooser(std::vector<std::string> extensions, std::function<void(ChosenFiles)> chosen) override;
    void presentFolderChooser(std::function<void(std::filesystem::path)> chosen) override;
    void showAlert(const std::string& messageKey, const std::string& detail, bool detailIsText = false) override;
    void askToResume(std::function<void(bool resume)> answer) override;

    // What is open now (tests).
    QFileDialog* chooser() const { return chooser_; }
    QMessageBox* alert() const { return alert_; }
    // The last closed chooser's list of files, set aside (tests).
    QObject* spentList() const { return *spentList_; }

    // "Media (*.jpg *.JPG ...)" for the extensions.
    static QString nameFilter(const std::vector<std::string>& extensions);

private:
    // The closed chooser's list of files is kept (a child of the window)
    // until the next chooser opens.
    void setListAsideWhenClosed(QFileDialog& dialog);
    void dropSpentList();

    QPointer<QWidget> window_;
    std::shared_ptr<QPointer<QObject>> spentList_ = std::make_shared<QPointer<QObject>>();
    QPointer<QFileDialog> chooser_;
    QPointer<QMessageBox> alert_;
};

}  // namespace tolvane::shell
