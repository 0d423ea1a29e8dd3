/*
 * Runs inside the application's own process and works its real widgets with QTest as a user would,
 * reporting what it finds to the test process as flushed stdout lines. Every wait goes through
 * waitFor, so each step is bounded by kEndToEndStepLimit while Qt's events keep running. signIn
 * types the credentials and waits for the account's state to settle; chooseSourceRow and dropFiles
 * then act on the window it returns, with rowNamed finding rows by their text.
 * runTheApplicationWithItsKeyring starts the executable's own entry with the driver queued for
 * when the event loop starts, then reports the graphics drivers still loaded and the exit status.
 */
#include "support/app_driver.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/dependencies/dependencies.h"
#include "platform/graphics_drivers.h"
#include "platform/in_memory_secret_store.h"
#include "platform/shared_object_pages.h"
#include "programs/program_start.h"
#include "shell/main_window.h"
#include "shell/signin/login_view.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "store/account/authenticated_user_manager.h"
#include "support/end_to_end_limits.h"

namespace tolvane::test {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed so each line reaches the reading process at once instead of waiting in stdout's
    // buffer.
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& done) {
    // qWaitFor polls done while processing events and returns its last result; the limit is passed
    // as whole milliseconds.
    return QTest::qWaitFor(done, static_cast<int>(std::chrono::milliseconds(kEndToEndStepLimit).count()));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

shell::MainWindow* mainWindow() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<shell::MainWindow*>(widget)) return window;
    }
    return nullptr;
}

// Null when there is no window, sheet, login view or visible field of that name. Hidden fields are
// skipped, so only the screen now shown is searched.
QLineEdit* visibleField(shell::MainWindow* window, const char* name) {
    if (!window || !window->signInDialog()) return nullptr;
    auto* view = window->signInDialog()->findChild<shell::LoginView*>();
    if (!view) return nullptr;
    for (auto* field : view->findChildren<QLineEdit*>()) {
        if (field->isVisible() && field->accessibleName() == name) return field;
    }
    return nullptr;
}

SignedIn signIn(const char* email, const char* password) {
    shell::MainWindow* window = nullptr;
    // The assignment inside the condition refreshes window on every poll.
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return {nullptr, "no sign-in sheet"};
    }
    QTest::keyClicks(visibleField(window, "EMAIL"), email);
    QTest::keyClick(visibleField(window, "EMAIL"), Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) return {nullptr, "no password screen"};
    QTest::keyClicks(visibleField(window, "PASSWORD"), password);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    auto users = Dependencies::Container::shared().resolveDependency<AuthenticatedUserManager>();
    // All five must hold in the same poll: an account id, both sheets gone, root folders known,
    // and the source model done loading.
    if (!waitFor([&] {
            // The source list reads the account's rows off the main thread.
            return users->currentUserObjectID() && !window->signInDialog() && !window->waitSheet() &&
                   !users->rootFolderObjectIDs().empty() && !window->sourceList()->sourceModel()->isLoading();
        })) {
        return {nullptr, "not signed in"};
    }
    return {window, {}};
}

bool takeFocus(shell::MainWindow* window, std::chrono::milliseconds limit) {
    window->activateWindow();
    return QTest::qWaitFor([&] { return window->isActiveWindow(); }, static_cast<int>(limit.count()));
}

shell::MainWindow* signInAndTakeFocus(const char* email, const char* password) {
    const auto signedIn = signIn(email, password);
    // takeFocus's answer is ignored: the window is returned whether or not it got the focus.
    if (signedIn.window) takeFocus(signedIn.window, std::chrono::seconds(5));
    return signedIn.window;
}

bool chooseSourceRow(shell::MainWindow& window, const QString& name) {
    auto* list = window.sourceList();
    // A start signed in from its store fills the list once the account's
    // site is read, which may come after the sign-in is shown.
    QModelIndex row;
    if (!waitFor([&] { return (row = rowNamed(*list->sourceModel(), name)).isValid(); })) return false;
    // Scrolled first so the row's rectangle lies inside the viewport and the click lands on the
    // row.
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    return waitFor([&] { return window.uploadPane()->dataSource() != nullptr; });
}

namespace {

// The widget a drag at `point` of the window goes to, found as Qt's window
// finds it: the child under the point, else up to one that takes drops.
QWidget* dropTargetAt(QWidget& window, QPoint point) {
    // childAt gives the deepest child. The loop climbs until a widget takes drops or a window is
    // reached, and that last widget counts only if it takes drops.
    QWidget* widget = window.childAt(point);
    while (widget && !widget->acceptDrops() && !widget->isWindow()) widget = widget->parentWidget();
    return widget && widget->acceptDrops() ? widget : nullptr;
}

}  // namespace

void dropFiles(shell::MainWindow& window, shell::UploadPane& pane, const QStringList& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(file);
    mime.setUrls(urls);
    const QPoint inWindow = pane.mapTo(&window, pane.rect().center());
    QWidget* target = dropTargetAt(window, inWindow);
    auto& grid = *pane.grid();
    // If anything but the grid's viewport is under the pane's centre, the drag ends with a failed
    // line and no events are sent.
    if (target != grid.viewport()) return say("failed: the drag goes elsewhere than the grid");
    const QPoint at = target->mapFrom(&window, inWindow);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // The move is sent only after the grid reports the dragged items read, so it is answered with
    // them known.
    if (!waitFor([&] { return grid.dragItemsRead(); })) return say("failed: the drag was never read");
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    // Each flag is 1 or 0: whether the move was accepted, whether it asked for a copy, and whether
    // the grid shows its drag outline.
    say(fmt::format("drag accepted={} copy={} outline={}", move.isAccepted() ? 1 : 0,
                    move.dropAction() == Qt::CopyAction ? 1 : 0, grid.isReceivingDrag() ? 1 : 0));
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    say(fmt::format("dropped accepted={} outline={}", drop.isAccepted() ? 1 : 0, grid.isReceivingDrag() ? 1 : 0));
}

bool goToFolder(QFileDialog& chooser, QLineEdit& name, const QString& folder) {
    // The chooser has arrived when its directory is exactly the folder and the name field is empty
    // again.
    const auto there = [&] { return chooser.directory().absolutePath() == folder && name.text().isEmpty(); };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        name.setFocus(Qt::MouseFocusReason);
        // Ctrl+A selects what the field held, so the typed folder replaces it.
        QTest::keyClick(&name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&name, folder);
        // The field's completer lists the folder's neighbours as they are
        // read; while its list is up it takes Return for itself, so it is
        // put away first, as a person presses Escape to put it away.
        QCompleter* completer = name.completer();
        const bool listShown = completer && completer->popup() && completer->popup()->isVisible();
        if (listShown) QTest::keyClick(completer->popup(), Qt::Key_Escape);
        QTest::keyClick(&name, Qt::Key_Return);
        // Each try waits up to ten seconds, separate from the step limit, so three tries take at
        // most thirty seconds.
        if (QTest::qWaitFor(there, 10'000)) return true;
        say(fmt::format("chooser: try {} did not go to the folder (field \"{}\", chooser in {}, completer list {})",
                        attempt, name.text().toStdString(), chooser.directory().absolutePath().toStdString(),
                        listShown ? "put away" : "not shown"));
    }
    return false;
}

// Searches depth first through column 0, checking each row before its children; the first match
// wins, and an invalid index means no row matched.
QModelIndex rowNamed(const QAbstractItemModel& model, const QString& name, const QModelIndex& parent) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data(Qt::DisplayRole).toString() == name) return index;
        if (auto found = rowNamed(model, name, index); found.isValid()) return found;
    }
    return {};
}

int loadedGraphicsDrivers() {
    int count = 0;
    for (const std::string& object : loadedSharedObjects()) {
        if (isGraphicsDriver(object)) ++count;
    }
    return count;
}

void runTheApplicationWith(void (*driver)()) {
    setSharedSecretStore(std::make_shared<InMemorySecretStore>());
    runTheApplicationWithItsKeyring(driver);
}

void runTheApplicationWithItsKeyring(void (*driver)()) {
    // Static because qAddPreRoutine takes a plain function pointer, so the lambda cannot capture
    // driver.
    static void (*chosen)() = nullptr;
    chosen = driver;
    // The pre-routine runs while the application object is built; the zero-delay timer then starts
    // the driver once the event loop is running.
    qAddPreRoutine([] { QTimer::singleShot(0, [] { chosen(); }); });
    // Static and writable, so argv stays valid for as long as the application that receives it
    // runs.
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    const int status = startApplication(1, argv, false);
    // What is still loaded when the leak check at the process's end runs.
    say(fmt::format("graphics-drivers-at-exit {}", loadedGraphicsDrivers()));
    say(fmt::format("exited {}", status));
    endProcess(status);
}

}  // namespace tolvane::test
