/*
 * Tests ApplicationMenuBar through a fixture that builds it over a QMainWindow's menu bar with
 * recording hooks. The facts hook counts each read and returns the fixture's current `facts`;
 * performed commands are appended; quits and beeps are counted. Tests change `facts` and then open
 * a menu, choose a command or press a shortcut. They check that enablement, entry text and outcome
 * follow the facts read at that moment, and that a refused command only beeps. withMnemonic's
 * escaping is checked on its own.
 */
#include "shell/app_menu/application_menu_bar.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include "core/string_helpers.h"
#include "shell/shell_test_application.h"

namespace tolvane::shell {
namespace {

class ApplicationMenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The QApplication must exist before any widget is created.
        test::shellTestApplication();
        holder = std::make_unique<QMainWindow>();
    }

    ApplicationMenuBar& build() {
        ApplicationMenuHooks hooks;
        // The lambdas capture `this`, so each read returns `facts` as it is then, not as it was at
        // build.
        hooks.facts = [this] {
            ++factReads;
            return facts;
        };
        hooks.perform = [this](AppMenuCommand command) { performed.push_back(command); };
        hooks.quit = [this] { ++quits; };
        hooks.beep = [this] { ++beeps; };
        menu = new ApplicationMenuBar(window().menuBar(), hooks, &window());
        return *menu;
    }

    std::unique_ptr<QMainWindow> holder;
    QMainWindow& window() { return *holder; }
    ApplicationMenuBar* menu = nullptr;
    AppMenuFacts facts;
    int factReads = 0;
    int beeps = 0;
    int quits = 0;
    std::vector<AppMenuCommand> performed;
};

TEST_F(ApplicationMenuBarTest, EachMenuRereadsTheFactsAsItOpens) {
    auto& bar = build();
    // Default facts are signed out, as read once at build.
    EXPECT_FALSE(bar.action(AppMenuCommand::openPreferences)->isEnabled()) << "signed out";
    facts.signedIn = true;
    facts.hasRootFolder = true;
    facts.selection = {AppMenuSelection::Kind::folder, "Rock & Roll"};
    const int before = factReads;
    // Opening a menu reads the facts exactly once and updates the entries.
    emit bar.fileMenu()->aboutToShow();
    EXPECT_EQ(factReads, before + 1);
    EXPECT_TRUE(bar.action(AppMenuCommand::openPreferences)->isEnabled());
    // The name's ampersand is shown, not taken for a mnemonic.
    EXPECT_EQ(bar.action(AppMenuCommand::createGallery)->text(), "Create &Gallery in \u201CRock && Roll\u201D\u2026");
}

// A shortcut may fire long after the menu was last opened: the command is
// checked again, and what is not allowed now only beeps.
TEST_F(ApplicationMenuBarTest, ACommandChosenWhenItIsNotAllowedOnlyBeeps) {
    auto& bar = build();
    facts.signedIn = true;
    emit bar.fileMenu()->aboutToShow();
    ASSERT_TRUE(bar.action(AppMenuCommand::openPreferences)->isEnabled());
    facts.signedIn = false;  // signed out meanwhile, the menu not opened since
    // choose reads the facts again: preferences is now refused, so it beeps, records nothing and
    // disables the entry.
    bar.choose(AppMenuCommand::openPreferences);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(performed.empty());
    EXPECT_FALSE(bar.action(AppMenuCommand::openPreferences)->isEnabled()) << "and the entry shows it";

    bar.choose(AppMenuCommand::openAboutPanel);
    bar.choose(AppMenuCommand::copyDebugLogs);
    EXPECT_EQ(performed, (std::vector<AppMenuCommand>{AppMenuCommand::openAboutPanel, AppMenuCommand::copyDebugLogs}))
        << "what needs no account works signed out";
    EXPECT_EQ(beeps, 1);
}

TEST_F(ApplicationMenuBarTest, ShortcutsReachTheCommandsFromTheWindow) {
    auto& bar = build();
    facts.signedIn = true;
    facts.selection = {AppMenuSelection::Kind::gallery, "X"};
    emit bar.fileMenu()->aboutToShow();
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    window().activateWindow();
    // With a gallery selected, Ctrl+O performs chooseFilesForUpload. Ctrl+Q goes to the quit hook
    // instead of `performed`.
    QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(performed, (std::vector<AppMenuCommand>{AppMenuCommand::chooseFilesForUpload}));
    EXPECT_EQ(quits, 1);
    // The six actions include two separators.
    EXPECT_EQ(bar.helpMenu()->actions().size(), 6) << "help, RAW page, -, log copy, -, about";
    // remove('&') drops the mnemonic marker so the plain text can be compared.
    EXPECT_EQ(bar.action(AppMenuCommand::copyDebugLogs)->text().remove('&'), "Copy Debug Logs to Clipboard")
        << "always in the Help menu";
}

// The facts change (a sign-in, a selection) with every menu closed: the
// shortcut decides on the facts of the moment its keys are pressed, both ways.
TEST_F(ApplicationMenuBarTest, AShortcutIsDecidedWhenItsKeysArePressed) {
    auto& bar = build();
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    window().activateWindow();
    // The entry was disabled at build, yet the next shortcut is still decided by the facts at key
    // press.
    ASSERT_FALSE(bar.action(AppMenuCommand::openPreferences)->isEnabled()) << "decided signed out";
    facts.signedIn = true;
    facts.selection = {AppMenuSelection::Kind::gallery, "X"};
    QTest::keyClick(&window(), Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(performed, (std::vector<AppMenuCommand>{AppMenuCommand::openPreferences,
                                                      AppMenuCommand::chooseFilesForUpload}));
    // Default-constructed facts mean signed out with no selection.
    facts = {};  // signed out again, still no menu opened
    QTest::keyClick(&window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(performed.size(), 2u) << "no command";
    // The refused shortcut also leaves the entry disabled.
    EXPECT_FALSE(bar.action(AppMenuCommand::openPreferences)->isEnabled());
}

TEST(WithMnemonic, DoublesAmpersandsAndMarksTheLetter) {
    // Each ampersand is doubled, and the letter's occurrence gets one '&'. 'f' in "Preferences" is
    // at index 3, giving "Pre&ferences".
    EXPECT_EQ(withMnemonic("Upload to \u201CA&B\u201D\u2026", 'U'), "&Upload to \u201CA&&B\u201D\u2026");
    EXPECT_EQ(withMnemonic("Preferences\u2026", 'f'), "Pre&ferences\u2026");
    // With no 'z' in "Help", the first character, H, is marked.
    EXPECT_EQ(withMnemonic("Help", 'z'), "&Help") << "no such letter: the first";
}

}  // namespace
}  // namespace tolvane::shell
