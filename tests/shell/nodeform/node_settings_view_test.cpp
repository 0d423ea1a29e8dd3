/*
 * Drives the node settings view through a real Qt application on the offscreen platform. Each test
 * builds a form for a node type and a parent privacy with the same two presets, wraps it in the
 * view, shows it and waits until its window is active, so that key clicks reach the focused field.
 * It then checks the pickers, buttons and signals against what the form reports. The application
 * is made once and kept for the whole process, because Qt allows only one application object per
 * process.
 */
#include "shell/nodeform/node_settings_view.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

QApplication& application() {
    static QApplication* app = [] {
        // Set before the application is built, so Qt picks the offscreen platform and no display
        // is needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because QApplication keeps referring to them for its whole
        // life.
        static int argc = 1;
        static char name[] = "tolvane_shell_nodeform_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives to the process's end
    }();
    return *app;
}

std::vector<NodeFormPreset> presets() {
    return {{"Family", "/api/v2/template/1", 0, true}, {"Weddings", "/api/v2/template/3", 1, false}};
}

class NodeSettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Waiting for the window to become active lets the focus checks and key clicks below reach the
    // view.
    std::unique_ptr<NodeSettingsView> show(NodeType type, int parentPrivacy) {
        auto view = std::make_unique<NodeSettingsView>(std::make_unique<NodeSettingsForm>(type, parentPrivacy, presets()));
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }
};

TEST_F(NodeSettingsViewTest, TypingANameEnablesCreateAndReturnHandsOverTheValues) {
    auto view = show(NodeType::album, 0);
    QSignalSpy created(view.get(), &NodeSettingsView::createRequested);
    EXPECT_TRUE(view->nameField()->hasFocus());
    EXPECT_FALSE(view->createButton()->isEnabled());
    // Return while Create is disabled must not emit createRequested.
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    EXPECT_EQ(created.count(), 0) << "Return does nothing while Create is disabled";

    QTest::keyClicks(view->nameField(), " Trips ");
    EXPECT_TRUE(view->createButton()->isEnabled());
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    ASSERT_EQ(created.count(), 1);
    const auto values = created.at(0).at(0).value<NodeCreationValues>();
    // The name is handed over as typed, spaces included, and the first preset is the one chosen by
    // default.
    EXPECT_EQ(values.name, " Trips ");
    EXPECT_EQ(values.presetURI, "/api/v2/template/1");
}

TEST_F(NodeSettingsViewTest, EscapePressesCancel) {
    auto view = show(NodeType::folder, 0);
    QSignalSpy cancelled(view.get(), &NodeSettingsView::cancelRequested);
    QTest::keyClick(view->nameField(), Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    // A folder's form has no preset picker, so the view leaves it out entirely.
    EXPECT_EQ(view->presetPicker(), nullptr);
}

TEST_F(NodeSettingsViewTest, PrivateParentLocksThePickersAndShowsTheNotice) {
    // Under a private parent, both pickers are set to fixed values and disabled, and the notice is
    // shown.
    auto view = show(NodeType::album, 2);
    EXPECT_FALSE(view->visibilityPicker()->isEnabled());
    EXPECT_EQ(view->visibilityPicker()->currentText(), "Private (Only Me)");
    EXPECT_FALSE(view->accessPicker()->isEnabled());
    EXPECT_EQ(view->accessPicker()->currentText(), "Anyone");
    EXPECT_TRUE(view->notice()->isVisible());
    EXPECT_TRUE(view->notice()->text().startsWith("This gallery is located in a folder set to Private"));
}

TEST_F(NodeSettingsViewTest, PasswordFieldsFollowTheAccessPicker) {
    auto view = show(NodeType::album, 0);
    EXPECT_FALSE(view->passwordField()->isVisible());
    view->accessPicker()->setFocus();
    // Down moves the access choice from "Anyone" to the next entry, which is the password one.
    QTest::keyClick(view->accessPicker(), Qt::Key_Down);  // keyboard choice of the next entry
    EXPECT_EQ(view->accessPicker()->currentText(), "People with Password");
    EXPECT_EQ(view->form().access(), NodeSecurityType::password);
    EXPECT_TRUE(view->passwordField()->isVisible());
    EXPECT_EQ(view->passwordField()->accessibleName(), "Password");
    EXPECT_EQ(view->passwordField()->echoMode(), QLineEdit::Password);

    view->visibilityPicker()->setFocus();
    // Choosing private as visibility resets access to "Anyone" and hides the password field again.
    QTest::keyClick(view->visibilityPicker(), Qt::Key_End);  // private
    EXPECT_EQ(view->form().visibility(), NodePrivacyLevel::private_);
    EXPECT_EQ(view->accessPicker()->currentText(), "Anyone");
    EXPECT_FALSE(view->passwordField()->isVisible());
}

}  // namespace
}  // namespace tolvane
