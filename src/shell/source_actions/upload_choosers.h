#pragma once
// The window's choosers: files to upload, and a folder (to watch, or to
// import). Each is made once per window and used again: Qt's dialog writes
// its settings (a lock file, two syncs to disk) as it is destroyed, and a
// chooser destroyed as it closed kept the window waiting for the disk at
// the press of Upload. Kept hidden, a chooser is destroyed with its window,
// which saves its settings then.

#include <QFileDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "presentation/source_actions/chosen_files.h"
#include "shell/source_actions/desktop_file_chooser.h"

namespace tolvane::shell {

// The file chooser, which hands the picked names over as they are listed.
class UploadMediaChooser final : public QFileDialog {
public:
    explicit UploadMediaChooser(QWidget* parent);

    // Where this opening's choice goes.
    void setChosen(std::function<void(ChosenFiles)> chosen) { chosen_ = std::move(chosen); }
    void accept() override;

private:
    std::optional<ChosenFiles> pickedRows() const;

    std::function<void(ChosenFiles)> chosen_;
};

// A folder chooser: folders only, titled by the text of `titleKey`, its
// Accept button by the text of `acceptKey`.
class FolderChooser final : public QFileDialog {
public:
    FolderChooser(QWidget* parent, const QString& name, const std::string& titleKey, const std::string& acceptKey);

    void setChosen(std::function<void(std::filesystem::path)> chosen) { chosen_ = std::move(chosen); }

private:
    std::function<void(std::filesystem::path)> chosen_;
};

// Clears what the last opening left picked or typed, so that a chooser
// used again opens on its folder with nothing picked, and gives it back its
// own title and Accept button.
void startAfresh(QFileDialog& chooser);

// The kept chooser, cleared for another opening, or a new one from `make`
// when none is kept or the kept one is the other kind of dialog (the
// desktop's or Qt's own) than the environment now asks for.
template <typename Chooser, typename Make>
Chooser* reopened(QPointer<Chooser>& kept, Make make) {
    if (kept && kept->testOption(QFileDialog::DontUseNativeDialog) != qtFileDialogForced()) {
        kept->deleteLater();
        kept = nullptr;
    }
    if (!kept) kept = make();
    startAfresh(*kept);
    return kept;
}

}  // namespace tolvane::shell
