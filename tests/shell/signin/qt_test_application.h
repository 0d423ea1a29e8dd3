#pragma once
// One QApplication for the whole test executable, on the offscreen platform
// (no display needed), made on first use by the test thread.

#include <QApplication>

namespace tolvane::test {

inline QApplication& qtTestApplication() {
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tolvane_shell_signin_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives to the process's end
    }();
    return *application;
}

}  // namespace tolvane::test
