// The yardstick of bench/start_to_first_paint.sh: a bare Qt Widgets window
// with what the application's first window has in kind (a tree, a list, a
// menu bar and a status bar) and nothing of ours, so its start measures Qt,
// the window system and the machine under the same load. It reports its
// first paint and memory at rest in the application's words (see
// src/shell/first_paint_report.h); it links none of our libraries, which
// would bring theirs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

double cpuSeconds(clockid_t clock) {
    timespec spent{};
    if (::clock_gettime(clock, &spent) != 0) return 0;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// The "VmRSS" and "VmHWM" lines of /proc/self/status, and the threads.
void printRestFigures() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value) std::printf("rss_kib %lld\n", value);
        else if (key == "VmHWM:" && status >> value) std::printf("peak_rss_kib %lld\n", value);
        else if (key == "Threads:" && status >> value) std::printf("threads %lld\n", value);
    }
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> objects;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) objects.insert(line.substr(slash));
    }
    std::printf("shared_objects %zu\n", objects.size());
    std::fflush(stdout);
}

class PaintReport final : public QObject {
public:
    PaintReport(QWidget* window, int restSeconds) : QObject(window), restSeconds_(restSeconds) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { report(); });
        }
        return false;
    }

private:
    void report() {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first_paint_epoch_s %.6f\nfirst_paint_main_thread_cpu_s %.6f\nfirst_paint_process_cpu_s %.6f\n",
                    std::chrono::duration<double>(now).count(), cpuSeconds(CLOCK_THREAD_CPUTIME_ID),
                    cpuSeconds(CLOCK_PROCESS_CPUTIME_ID));
        std::fflush(stdout);
        QTimer::singleShot(std::chrono::seconds(restSeconds_), this, [] {
            printRestFigures();
            QCoreApplication::quit();
        });
    }

    const int restSeconds_;
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    auto* fileMenu = window.menuBar()->addMenu("File");
    fileMenu->addAction("Quit", &application, &QCoreApplication::quit);
    window.menuBar()->addMenu("Window")->addAction("Minimize");

    auto* splitter = new QSplitter(&window);
    auto* tree = new QTreeWidget(splitter);
    tree->setHeaderHidden(true);
    for (int i = 0; i < 20; ++i) {
        auto* item = new QTreeWidgetItem(tree, QStringList(QString("Folder %1").arg(i)));
        new QTreeWidgetItem(item, QStringList(QString("Gallery %1").arg(i)));
    }
    auto* list = new QListWidget(splitter);
    for (int i = 0; i < 50; ++i) list->addItem(QString("Picture %1").arg(i));
    window.setCentralWidget(splitter);
    window.statusBar()->showMessage("Ready");
    window.resize(1000, 700);

    const char* rest = std::getenv("TOLVANE_REPORT_FIRST_PAINT");
    new PaintReport(&window, rest ? std::atoi(rest) : 3);
    window.show();
    return application.exec();
}
