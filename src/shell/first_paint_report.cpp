/*
 * Prints start-up timings for a benchmark when an environment variable asks for them.
 * installFirstPaintReport reads the rest seconds and attaches a FirstPaintReport to the window as
 * its child. On the first paint it prints wall time and CPU times. After the rest it prints memory
 * and /proc counts, then quits the application.
 */
#include "shell/first_paint_report.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "core/string_helpers.h"
#include "platform/process_memory.h"

namespace tolvane::shell {

namespace {
constexpr const char* kVariable = "TOLVANE_REPORT_FIRST_PAINT";
constexpr int kLongestRestSeconds = 60;

double cpuSeconds(clockid_t clock) {
    timespec spent{};
    // A failed clock read reports 0.
    if (::clock_gettime(clock, &spent) != 0) return 0;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// Threads and distinct shared objects mapped, from /proc: what start-up
// loaded and started that a session without work did not need.
void printProcessShape() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long threads = 0;
    // The file is read word by word, and the number is taken only from the word after "Threads:".
    while (status >> key) {
        if (key == "Threads:" && status >> threads) std::printf("threads %lld\n", threads);
    }
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> objects;
    std::string line;
    while (std::getline(maps, line)) {
        // The path begins at the first slash, and ".so" is looked for only after it. The set
        // counts an object mapped several times once.
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) objects.insert(line.substr(slash));
    }
    std::printf("shared_objects %zu\n", objects.size());
}

class FirstPaintReport final : public QObject {
public:
    // As the window's child, it is deleted with the window.
    FirstPaintReport(QWidget* window, int restSeconds) : QObject(window), restSeconds_(restSeconds) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // reported_ and the removal together keep later paints from reporting again or paying
            // for the filter.
            watched->removeEventFilter(this);
            // After the paint has been handed to the window system.
            QTimer::singleShot(0, this, [this] { reportPaint(); });
        }
        // Returning false lets the paint still reach the window.
        return false;
    }

private:
    void reportPaint() {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first_paint_epoch_s %.6f\n", std::chrono::duration<double>(now).count());
        // CPU spent so far, which a loaded machine stretches less than the wall time.
        std::printf("first_paint_main_thread_cpu_s %.6f\nfirst_paint_process_cpu_s %.6f\n",
                    cpuSeconds(CLOCK_THREAD_CPUTIME_ID), cpuSeconds(CLOCK_PROCESS_CPUTIME_ID));
        std::fflush(stdout);
        // A rest of 0 still waits for the next event-loop pass. Because the timer has this object
        // as its context, it does not fire once the window is gone.
        QTimer::singleShot(std::chrono::seconds(restSeconds_), this, [] {
            if (const auto memory = currentProcessMemory()) {
                std::printf("rss_kib %lld\npeak_rss_kib %lld\n", static_cast<long long>(memory->residentKiB),
                            static_cast<long long>(memory->peakResidentKiB));
            } else {
                std::printf("rss_kib unknown\n");
            }
            printProcessShape();
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

    const int restSeconds_;
    bool reported_ = false;
};
}  // namespace

std::optional<int> firstPaintReportRestSeconds() {
    const char* value = std::getenv(kVariable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    const auto seconds = int32Value(value);
    // Only values from 0 to 60 are accepted; -1, 61 or text that int32Value cannot read give none.
    if (!seconds || *seconds < 0 || *seconds > kLongestRestSeconds) return std::nullopt;
    return *seconds;
}

void installFirstPaintReport(QWidget* window) {
    if (const auto rest = firstPaintReportRestSeconds()) new FirstPaintReport(window, *rest);
}

}  // namespace tolvane::shell
