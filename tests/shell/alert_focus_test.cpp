// The keyboard around an alert (QTest, offscreen): the alert has it while
// it shows, and the widget that had it in the window the alert came from
// has it again once it closes, whichever way it closes.

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "shell/common/alerts.h"
#include "shell/shell_test_application.h"

namespace tolvane::test {
namespace {

class AlertFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellTestApplication();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        first = new QLineEdit(window.get());
        second = new QLineEdit(window.get());
        column->addWidget(first);
        column->addWidget(second);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        second->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }));
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
};

TEST_F(AlertFocusTest, TheAlertTakesTheKeyboardAndGivesItBackToWhereItWas) {
    struct Case {
        const char* how;
        bool question;
        int key;  // closes it from the keyboard; 0: a click on its first button
    };
    for (const Case& c : {Case{"alert, Return", false, Qt::Key_Return}, Case{"alert, click", false, 0},
                          Case{"question, Escape", true, Qt::Key_Escape}}) {
        SCOPED_TRACE(c.how);
        int closed = 0;
        QMessageBox* box = c.question ? shell::askAlert(window.get(), "Sure?", {}, "Yes", "No", [&](bool) { ++closed; })
                                      : shell::showAlert(window.get(), "Something failed", {}, [&] { ++closed; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }))
            << "the alert opened without the keyboard";
        ASSERT_TRUE(box->isAncestorOf(QApplication::focusWidget()));
        if (c.key) {
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(c.key));
        } else {
            QTest::mouseClick(box->buttons().at(0), Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 1; }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }))
            << "the window the alert came from never had the keyboard again";
        EXPECT_EQ(QApplication::focusWidget(), second);
    }
}

}  // namespace
}  // namespace tolvane::test
