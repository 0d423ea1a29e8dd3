#include "shell/source_actions/upload_choosers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QStringEncoder>
#include <QTreeView>
#include <QVariant>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_helpers.h"
#include "shell/common/window_fit.h"
#include "shell/source_actions/completion_click_through.h"

namespace tolvane::shell {

namespace {

QString chooserText(const std::string& key) { return QString::fromStdString(localized(key)); }

// The chosen path's bytes as the file system has them.
std::filesystem::path chosenPathOf(const QString& chosen) {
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

// Which of the folder's rows the selection holds (a row whose first
// column lies in one of its ranges).
std::vector<bool> pickedIn(const QItemSelectionModel& selection, const QModelIndex& folder, int rows) {
    std::vector<bool> picked(static_cast<std::size_t>(std::max(rows, 0)), false);
    for (const QItemSelectionRange& range : selection.selection()) {
        if (range.parent() != folder || range.left() > 0) continue;
        const int last = std::min(range.bottom(), rows - 1);
        for (int row = std::max(range.top(), 0); row <= last; ++row) picked[static_cast<std::size_t>(row)] = true;
    }
    return picked;
}

// Qt's own dialog opens small, its detail view's Size, Type and Date
// columns cut to a few letters: they take the width their contents need,
// the name the rest (the dialog is sized wide enough for both as it opens).
void fitDetailColumns(QFileDialog& chooser) {
    auto* details = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details || !details->header()) return;
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

// The size Qt's own dialog asks for, room for the name and the detail
// columns; on a smaller or scaled screen less (1280 x 800 at 200 % leaves
// 640 x 400), never so little that its buttons' words are cut.
const QSize chooserWantedSize(860, 520);

// The name field's completions are a window of their own (a popup), which
// Qt closes only at the next click anywhere: they go with the chooser,
// however it closes. And they do not come back after it: a completer that
// found nothing yet in a folder still being listed completes again once the
// listing arrives, which was after the chooser had closed; with nothing
// typed to complete, it does not.
void closeCompletionsOf(QFileDialog& chooser) {
    for (auto* completer : chooser.findChildren<QCompleter*>()) {
        completer->setCompletionPrefix(QString());
        if (completer->popup() && completer->popup()->isVisible()) completer->popup()->hide();
    }
}

void setUpAsSheet(QFileDialog& chooser) {
    chooser.setWindowModality(Qt::WindowModal);
    useDesktopChooser(chooser);
    fitDetailColumns(chooser);
    letClicksThroughCompletions(chooser);
    QObject::connect(&chooser, &QDialog::finished, &chooser, [&chooser] { closeCompletionsOf(chooser); });
}

// The chooser's own title and Accept button, kept with it: Qt's dialog
// titles itself "Find Directory" or "Open" when nobody else does, and turns
// its button into "Open" while a folder is picked, which a kept dialog
// still said at its next opening.
const char* const ownTitleProperty = "tolvaneOwnTitle";
const char* const ownAcceptProperty = "tolvaneOwnAccept";

void setOwnWords(QFileDialog& chooser, const std::string& titleKey, const std::string& acceptKey) {
    chooser.setProperty(ownTitleProperty, chooserText(titleKey));
    chooser.setProperty(ownAcceptProperty, chooserText(acceptKey));
    chooser.setWindowTitle(chooserText(titleKey));
    chooser.setLabelText(QFileDialog::Accept, chooserText(acceptKey));
}

void restoreOwnWords(QFileDialog& chooser) {
    const QVariant title = chooser.property(ownTitleProperty);
    const QVariant accept = chooser.property(ownAcceptProperty);
    if (title.isValid()) chooser.setWindowTitle(title.toString());
    if (accept.isValid()) chooser.setLabelText(QFileDialog::Accept, accept.toString());
}

}  // namespace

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
UploadMediaChooser::UploadMediaChooser(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("uploadMediaChooser"));
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setOwnWords(*this, "upload_media_chooser_title", "upload_media");
    setUpAsSheet(*this);
    // The desktop's own dialog hands its names over without a look at
    // each; so does the path below, so both arrive here.
    QObject::connect(this, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        if (!files.isEmpty() && chosen_) chosen_(chosenPaths(files));
    });
}

void UploadMediaChooser::accept() {
    auto picked = pickedRows();
    if (!picked) {
        QFileDialog::accept();
        return;
    }
    if (chosen_) chosen_(std::move(*picked));
    QDialog::accept();
}

// The picked rows' names in the listed folder when Qt's own dialog lists
// them and none is a folder; nothing otherwise (the desktop's dialog: no
// list of ours). Its list and detail views share the one selection. The
// selection's ranges are read as they stand: selectedRows() asks the model
// for every cell's flags, which matches each name against the filter
// again. Each name is the row's as the model has it, added to one block of
// text: no path, and no walk up the model's tree, per row.
std::optional<ChosenFiles> UploadMediaChooser::pickedRows() const {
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

FolderChooser::FolderChooser(QWidget* parent, const QString& name, const std::string& titleKey,
                             const std::string& acceptKey)
    : QFileDialog(parent) {
    setObjectName(name);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setOwnWords(*this, titleKey, acceptKey);
    setUpAsSheet(*this);
    QObject::connect(this, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty() && chosen_) chosen_(chosenPathOf(folder));
    });
}

void startAfresh(QFileDialog& chooser) {
    // Only Qt's own dialog has widgets; the desktop's opens afresh itself.
    for (auto* list : chooser.findChildren<QAbstractItemView*>()) {
        if (list->selectionModel()) list->selectionModel()->clearSelection();
    }
    if (auto* name = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
    restoreOwnWords(chooser);
    // Each opening: the window may have moved to another screen since.
    sizeForParentScreen(chooser, chooserWantedSize);
}

}  // namespace tolvane::shell
