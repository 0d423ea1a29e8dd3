// The wait sheet of an account operation that cannot be cancelled refuses
// the person's Escape and close, but never stops the application's quit
// (Quit from the menu or the tray, SIGTERM at a logout or a shutdown): a
// window that refuses to close while the application quits cancels the
// quit, and the program would run on.

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "shell/wait_sheet.h"
#include "shell_test_application.h"

namespace tolvane {
namespace {

TEST(WaitSheetQuit, TheSheetStaysAgainstEscapeAndCloseButLetsTheQuitThrough) {
    test::shellTestApplication();
    QWidget window;
    window.resize(480, 320);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPointer<shell::WaitSheet> sheet = new shell::WaitSheet(QStringLiteral("Refreshing"), {}, &window);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible()) << "Escape took the sheet away";
    sheet->close();
    EXPECT_TRUE(sheet->isVisible()) << "a close took the sheet away";

    // A quit the sheet stopped leaves the loop running: its next turn then
    // ends it with 7. (The guard drops that turn once the test is over.)
    QObject guard;
    QTimer::singleShot(0, &guard, [&guard] {
        QCoreApplication::quit();
        QTimer::singleShot(0, &guard, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the wait sheet stopped the application's quit";
    EXPECT_TRUE(!sheet || !sheet->isVisible());
}

}  // namespace
}  // namespace tolvane
