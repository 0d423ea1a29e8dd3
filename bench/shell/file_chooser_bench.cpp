// The window's file chooser over a folder of many files, all picked, and
// its Upload button pressed: how long the main thread is held from the
// press until the chooser is gone (the paths are made off it). The
// reference is the same folder's names read into a list of paths, so the
// printed ratio says what the chooser adds per picked file.
//
// tolvane_file_chooser_bench FILES [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "shell/source_actions/window_upload_host.h"

namespace {

namespace fs = std::filesystem;

// Until the chooser's list shows all files (the model fills on its own thread).
bool waitForRows(QListView& list, int files) {
    for (int i = 0; i < 6000; ++i) {
        QCoreApplication::processEvents();
        auto* model = list.model();
        if (model && model->rowCount(list.rootIndex()) >= files) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

double pressUpload(tolvane::shell::WindowUploadHost& host, const fs::path& folder, int files) {
    std::size_t handed = 0;
    host.presentFileChooser({"jpg"}, [&](std::vector<fs::path> paths) { handed = paths.size(); });
    // The last chooser's list of files is freed as this one opens: timed
    // apart, as it does not come with the press.
    QElapsedTimer opening;
    opening.start();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::fprintf(stderr, "  the last list freed as the chooser opens %.1f ms\n",
                 static_cast<double>(opening.nsecsElapsed()) / 1e6);
    QPointer<QFileDialog> chooser = host.chooser();
    chooser->setDirectory(QString::fromStdString(folder.string()));
    auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
    if (!list || !waitForRows(*list, files)) {
        std::fprintf(stderr, "the chooser did not list the folder\n");
        std::exit(1);
    }
    list->selectAll();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    static_cast<QDialog*>(chooser.data())->accept();
    const double pressed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // What the press queued on the main thread (the chooser's deletion among it).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::fprintf(stderr, "  press %.1f ms, after it %.1f ms\n", pressed, ms - pressed);
    // The paths arrive on the main queue, made off the main thread.
    tolvane::mainQueue().runUntil([&] { return handed != 0; });
    if (handed != static_cast<std::size_t>(files)) {
        std::fprintf(stderr, "handed %zu of %d files\n", handed, files);
        std::exit(1);
    }
    return ms;
}

double readNames(const fs::path& folder) {
    QElapsedTimer timer;
    timer.start();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TOLVANE_QT_FILE_DIALOG", "1");
    QApplication app(argc, argv);
    tolvane::mainQueue().adoptCurrentThread();
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "pick";
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) std::ofstream(folder / ("IMG_" + std::to_string(100000 + i) + ".jpg"));

    QMainWindow window;
    window.resize(800, 500);
    window.show();
    tolvane::shell::WindowUploadHost host(&window);
    std::vector<double> press, reference;
    for (int round = 0; round < rounds; ++round) {
        press.push_back(pressUpload(host, folder, files));
        reference.push_back(readNames(folder));
    }
    std::sort(press.begin(), press.end());
    std::sort(reference.begin(), reference.end());
    const double median = press[press.size() / 2];
    const double base = reference[reference.size() / 2];
    std::printf("files %d  press-to-gone %.1f ms (%.2f us/file)  reading the names %.1f ms  ratio %.1f\n", files,
                median, median * 1000.0 / files, base, median / base);
    return 0;
}
