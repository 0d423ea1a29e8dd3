// The Watch a Folder chooser (Qt's own dialog) with its name field's
// completions open, on a real X server with a window manager (openbox)
// against the stand-in: a person types the folder's path, whose name
// begins another folder's too, so the completions list both; then clicks
// Watch Folder once, with a real click made through the X server, which
// goes where the open list's pointer grab sends it. That one click chooses
// the folder: the list goes, the chooser closes and the folder gets its row.

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/main_window.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"
#include "x_keyboard.h"

namespace tolvane::test {
namespace chooser_completion_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";

// ---------------------------------------------------------------------------
// Inside the application's process

bool hasWatchedRow(const QAbstractItemModel& model, const QString& path) {
    const QModelIndex section = model.index(1, 0);
    for (int row = 0; row < model.rowCount(section); ++row) {
        if (model.index(row, 0, section).data(shell::SourceListModel::SubtitleRole).toString() == path) return true;
    }
    return false;
}

QPoint middleOnScreen(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

void watchAFolderWithItsCompletionsOpen() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    auto* list = window->sourceList();
    QToolButton* add = list->addButton(TopLevelItem::autoUpload);
    if (!add || !add->isVisible()) return say("failed: no add button");
    QTest::mouseClick(add, Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    if (!waitFor([&] { return (chooser = window->findChild<QFileDialog*>("watchedFolderChooser")) && chooser->isVisible(); })) {
        return say("failed: no folder chooser");
    }
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    QPushButton* watch = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!name || !watch || !name->completer()) return say("failed: not Qt's own chooser");
    say("watch-button " + watch->text().remove(QLatin1Char('&')).toStdString());

    // The pointer, as a person's mouse: through the X server.
    XKeyboard pointer(environment("DISPLAY"));
    if (!waitFor([&] { return chooser->isActiveWindow(); })) return say("failed: the chooser never took the focus");
    const QPoint inField = middleOnScreen(*name);
    if (!pointer.click(inField.x(), inField.y())) return say("failed: the X server took no click");
    if (!waitFor([&] { return name->hasFocus(); })) return say("failed: the click gave the name field no focus");

    const QString folder = QString::fromStdString(environment("E2E_WATCH_DIR"));
    QTest::keyClicks(name, folder);
    QAbstractItemView* completions = name->completer()->popup();
    if (!waitFor([&] { return completions->isVisible(); })) return say("failed: the completions never opened");
    say("completions-open");

    const QPoint onWatch = middleOnScreen(*watch);
    if (!pointer.click(onWatch.x(), onWatch.y())) return say("failed: the X server took no click");
    if (!waitFor([&] { return !completions->isVisible(); })) return say("failed: the click left the completions open");
    // The click's press and release were both with the server before the
    // list went; the chooser closes on that same click or not at all.
    const bool closed = QTest::qWaitFor([&] { return !chooser->isVisible(); }, 10'000);
    say(fmt::format("chooser-after-one-click {} field {}", closed ? "closed" : "open", name->text().toStdString()));
    if (!closed) return say("failed: one click left the chooser open");
    auto* model = list->sourceModel();
    if (!waitFor([&] { return hasWatchedRow(*model, folder); })) return say("failed: no row for the folder");
    say("watched-row " + folder.toStdString());
}

TEST(ChooserCompletionProcess, DISABLED_WatchesAFolderWithItsCompletionsOpen) {
    runTheApplicationWith(&watchAFolderWithItsCompletionsOpen);
}

// ---------------------------------------------------------------------------
// The test process

class ChooserCompletionEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>("1280x900x24", WindowManager::openbox);
        if (!display->started()) GTEST_SKIP() << "no X server with a window manager: " << display->failure();
        ApplicationUnderTest::SetUp();
        addSignInAccount(kEmail, kPassword);
        answerLaunchAtLoginOffer();
    }

    std::unique_ptr<XvfbDisplay> display;
};

TEST_F(ChooserCompletionEndToEndTest, OneClickOnWatchFolderChoosesTheFolderWhileItsCompletionsAreOpen) {
    const auto watched = runtime.path() / "Camera";
    std::filesystem::create_directories(watched);
    std::filesystem::create_directories(runtime.path() / "Camera Roll");
    auto environment = xPlatform(*display);
    environment["E2E_WATCH_DIR"] = watched.string();
    environment["TOLVANE_QT_FILE_DIALOG"] = "1";
    startApplication("ChooserCompletionProcess.DISABLED_WatchesAFolderWithItsCompletionsOpen", environment);

    auto button = lineStartingWith("watch-button");
    ASSERT_TRUE(button) << seen;
    EXPECT_EQ(*button, "watch-button Watch Folder");
    ASSERT_TRUE(lineStartingWith("completions-open")) << seen;
    auto after = lineStartingWith("chooser-after-one-click");
    ASSERT_TRUE(after) << seen;
    EXPECT_EQ(*after, "chooser-after-one-click closed field " + watched.string())
        << "the first click on Watch Folder only put the completions away";
    EXPECT_TRUE(lineStartingWith("watched-row " + watched.string())) << seen;
}

}  // namespace
}  // namespace chooser_completion_e2e
}  // namespace tolvane::test
