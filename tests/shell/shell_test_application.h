#pragma once
// One QApplication for the whole test executable, on the offscreen platform;
// a test that runs itself again in a child on an X server of its own (for
// what the offscreen platform lacks, accessibility) names that platform in
// TOLVANE_TEST_QT_PLATFORM.

#include <QApplication>

namespace tolvane::test {

inline QApplication& shellTestApplication() {
    static QApplication* application = [] {
        const QByteArray platform = qgetenv("TOLVANE_TEST_QT_PLATFORM");
        qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
        // Tests type into the choosers: Qt's own, whatever the desktop has.
        qputenv("TOLVANE_QT_FILE_DIALOG", "1");
        static int argc = 1;
        static char name[] = "tolvane_shell_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives to the process's end
    }();
    return *application;
}

}  // namespace tolvane::test
