#include "shell/source_actions/window_upload_host.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QMessageBox>
#include <QStringEncoder>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_helpers.h"
#include "shell/common/alerts.h"
#include "shell/source_actions/desktop_file_chooser.h"

namespace tolvane::shell {

namespace {

QString text(const std::string& key) { return QString::fromStdString(localized(key)); }

// The chosen path's bytes as the file system has them.
std::filesystem::path pathOf(const QString& chosen) {
    return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

// Adds names to a choice in the bytes the file system has (UTF-8, as
// QFile::encodeName makes them), each written into the one scratch buffer
// and copied on: no allocation per name.
class NameEncoder {
public:
    void add(ChosenFiles& files, QStringView name) {
        scratch_.resize(static_cast<std::size_t>(encoder_.requiredSpace(name.size())));
        const char* end = encoder_.appendToBuffer(scratch_.data(), name);
        files.add(std::string_view(scratch_.data(), static_cast<std::size_t>(end - scratch_.data())));
    }

private:
    QStringEncoder encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::string scratch_;
};

// What the desktop's dialog, or Qt's own checks, hand over: full paths.
ChosenFiles chosenPaths(const QStringList& paths) {
    ChosenFiles files;
    NameEncoder encoder;
    for (const auto& path : paths) encoder.add(files, path);
    return files;
}

// The file chooser, which hands the picked names over as they are listed.
// Qt's own dialog looks at every picked file on disk as it closes (does it
// exist, is it a folder): ten thousand picked files kept the window still
// for a fifth of a second. Its list already knows which rows are folders,
// and what the pick holds is read again off the main thread anyway (a
// file gone meanwhile is named there). A folder among the picked rows, or
// names typed with no row picked, go through Qt's own checks: a folder
// opens, a typed name that is missing is said so. The names go to
// `chosen` at once, on the main thread: the intake they go to makes their
// paths a slice at a time, so the first tiles wait for no path of a later
// slice.
class UploadMediaChooser final : public QFileDialog {
public:
    UploadMediaChooser(QWidget* parent, std::function<void(ChosenFiles)> chosen)
        : QFileDialog(parent), chosen_(std::move(chosen)) {
        // The desktop's own dialog hands its names over without a look at
        // each; so does the path below, so both arrive here.
        QObject::connect(this, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
            if (!files.isEmpty() && chosen_) chosen_(chosenPaths(files));
        });
    }

    void accept() override {
        auto picked = pickedRows();
        if (!picked) {
            QFileDialog::accept();
            return;
        }
        if (chosen_) chosen_(std::move(*picked));
        QDialog::accept();
    }

private:
    // The picked rows' names in the listed folder when Qt's own dialog
    // lists them and none is a folder; nothing otherwise (the desktop's
    // dialog: no list of ours). Its list and detail views share the one
    // selection. The selection's ranges are read as they stand:
    // selectedRows() asks the model for every cell's flags, which matches
    // each name against the filter again. Each name is the row's as the
    // model has it, added to one block of text: no path, and no walk up
    // the model's tree, per row.
    std::optional<ChosenFiles> pickedRows() const {
        auto* list = findChild<QListView*>(QStringLiteral("listView"));
        if (!list || !list->selectionModel()) return std::nullopt;
        auto* model = qobject_cast<QFileSystemModel*>(list->model());
        if (!model) return std::nullopt;
        const QModelIndex folder = list->rootIndex();
        const std::vector<bool> picked = pickedIn(*list->selectionModel(), folder, model->rowCount(folder));
        const auto count = std::count(picked.begin(), picked.end(), true);
        if (count == 0) return std::nullopt;
        ChosenFiles names(QFile::encodeName(model->filePath(folder)).toStdString());
        // Room for names as long as a camera's, so that the text seldom grows.
        names.reserve(static_cast<std::size_t>(count), static_cast<std::size_t>(count) * 16);
        NameEncoder encoder;
        for (int row = 0; row < static_cast<int>(picked.size()); ++row) {
            if (!picked[static_cast<std::size_t>(row)]) continue;
            const QModelIndex index = model->index(row, 0, folder);
            if (model->isDir(index)) return std::nullopt;  // as the model has it listed, not asked again
            encoder.add(names, model->fileName(index));
        }
        return names;
    }

    // Which of the folder's rows the selection holds (a row whose first
    // column lies in one of its ranges).
    static std::vector<bool> pickedIn(const QItemSelectionModel& selection, const QModelIndex& folder, int rows) {
        std::vector<bool> picked(static_cast<std::size_t>(std::max(rows, 0)), false);
        for (const QItemSelectionRange& range : selection.selection()) {
            if (range.parent() != folder || range.left() > 0) continue;
            const int last = std::min(range.bottom(), rows - 1);
            for (int row = std::max(range.top(), 0); row <= last; ++row) picked[static_cast<std::size_t>(row)] = true;
        }
        return picked;
    }

    std::function<void(ChosenFiles)> chosen_;
};

}  // namespace

QString WindowUploadHost::nameFilter(const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const auto& extension : extensions) {
        // Only plain extensions become patterns: nothing from the service
        // may widen the filter ("*") or break its syntax.
        const auto plain = std::all_of(extension.begin(), extension.end(), [](unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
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
    if (chooser_) chooser_->close();
    dropSpentList();
    auto* dialog = new UploadMediaChooser(window_, std::move(chosen));
    dialog->setObjectName(QStringLiteral("uploadMediaChooser"));
    setListAsideWhenClosed(*dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, text("upload_media"));
    dialog->setNameFilter(nameFilter(extensions));
    useDesktopChooser(*dialog);
    chooser_ = dialog;
    dialog->open();
}

void WindowUploadHost::setListAsideWhenClosed(QFileDialog& dialog) {
    // Its list of a folder of ten thousand files takes a tenth of a second
    // to free: not as the chooser closes, with the choice on its way, but
    // as the next chooser opens (or with the window).
    QObject::connect(&dialog, &QDialog::finished, &dialog, [spent = spentList_, window = window_, &dialog] {
        auto* list = dialog.findChild<QFileSystemModel*>(QString(), Qt::FindDirectChildrenOnly);
        if (!list || !window) return;
        if (*spent) (*spent)->deleteLater();
        list->setParent(window);
        *spent = list;
    });
}

void WindowUploadHost::dropSpentList() {
    // Later, after the chooser it came from, which may still hold it.
    if (*spentList_) (*spentList_)->deleteLater();
    *spentList_ = nullptr;
}

void WindowUploadHost::presentFolderChooser(std::function<void(std::filesystem::path)> chosen) {
    if (!window_) return;
    if (chooser_) chooser_->close();
    dropSpentList();
    auto* dialog = new QFileDialog(window_);
    dialog->setObjectName(QStringLiteral("watchedFolderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    useDesktopChooser(*dialog);
    dialog->setLabelText(QFileDialog::Accept, text("choose_folder"));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& folder) {
        if (!folder.isEmpty() && chosen) chosen(pathOf(folder));
    });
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
