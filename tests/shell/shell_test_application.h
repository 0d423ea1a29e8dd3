#pragma once
// One QApplication for the whole test executable, on the offscreen platform.

#include <QApplication>

namespace tolvane::test {

inline QApplication& shellTestApplication() {
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
