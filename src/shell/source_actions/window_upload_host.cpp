/*
 * Opens the window's choosers and message boxes as window-modal sheets with open(). Each present
 * call first closes any chooser still open. It then takes the kept chooser, or a new one, through
 * reopened, gives it this opening's callback and records it in chooser_. Alerts and the resume
 * prompt are recorded in alert_. Every entry point does nothing once the window is gone.
 */
#include "shell/source_actions/window_upload_host.h"

#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/string_helpers.h"
#include "shell/common/alerts.h"

namespace tolvane::shell {

namespace {

QString text(const std::string& key) { return QString::fromStdString(localized(key)); }

}  // namespace

// Example: for {"jpg", "JPG", "raw*"}, jpg gives *.jpg and *.JPG, JPG gives the same two (which
// removeDuplicates drops), and raw* is skipped; the result is "Media (*.jpg *.JPG)".
QString WindowUploadHost::nameFilter(const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const auto& extension : extensions) {
        // Only plain extensions become patterns: nothing from the service
        // may widen the filter ("*") or break its syntax.
        const auto plain = std::all_of(extension.begin(), extension.end(), [](unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
        // If no extension passes, the filter comes out as "Media ()".
        if (extension.empty() || extension.size() > 16 || !plain) continue;
        const auto lower = QString::fromStdString(extension).toLower();
        patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    patterns.removeDuplicates();
    return QStringLiteral("Media (%1)").arg(patterns.join(QLatin1Char(' ')));
}

void WindowUploadHost::presentFileChooser(std::vector<std::string> extensions,
                                          std::function<void(ChosenFiles)> chosen) {
    if (!window_) return;
    // Only one chooser is open at a time: opening the file chooser closes a folder chooser still
    // showing, and the other way round.
    if (chooser_) chooser_->close();
    auto* dialog = reopened(mediaChooser_, [this] { return new UploadMediaChooser(window_); });
    dialog->setChosen(std::move(chosen));
    // A new filter sorts and filters the kept list of the folder again.
    const QString filter = nameFilter(extensions);
    if (dialog->nameFilters() != QStringList{filter}) dialog->setNameFilter(filter);
    chooser_ = dialog;
    dialog->open();
}

void WindowUploadHost::presentFolderChooser(std::function<void(std::filesystem::path)> chosen) {
    if (!window_) return;
    if (chooser_) chooser_->close();
    auto* dialog = reopened(folderChooser_, [this] {
        return new FolderChooser(window_, QStringLiteral("watchedFolderChooser"), "watch_folder_chooser_title",
                                 "choose_folder");
    });
    dialog->setChosen(std::move(chosen));
    chooser_ = dialog;
    dialog->open();
}

void WindowUploadHost::showAlert(const std::string& messageKey, const std::string& detail, bool detailIsText) {
    if (!window_) return;
    QMessageBox* box =
        makeAlert(window_, text(messageKey), detailIsText ? QString::fromStdString(detail) : text(detail));
    alert_ = box;
    box->open();
}

void WindowUploadHost::askToResume(std::function<void(bool resume)> answer) {
    if (!window_) return;
    QMessageBox* box = makeQuestion(window_, text("prompt_to_resume_title"), text("prompt_to_resume_msg"),
                                    text("prompt_to_resume_yes_button"), text("prompt_to_resume_no_button"),
                                    std::move(answer));
    box->setObjectName(QStringLiteral("resumePrompt"));
    alert_ = box;
    box->open();
}

}  // namespace tolvane::shell
