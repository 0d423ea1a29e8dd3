// The benchmarks' start report: only a valid rest asks for it, and a shown
// window reports its first paint, then its memory.

#include "shell/first_paint_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

TEST(FirstPaintReportTest, OnlyAWholeNumberOfSecondsUpToAMinuteAsksForTheReport) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"", std::nullopt}, {"0", 0},           {"3", 3},           {"60", 60},
        {"61", std::nullopt}, {"-1", std::nullopt}, {"soon", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [value, rest] : cases) {
        ScopedEnv variable("TOLVANE_REPORT_FIRST_PAINT", value);
        EXPECT_EQ(shell::firstPaintReportRestSeconds(), rest) << '"' << value << '"';
    }
}

// Standard output into a file of its own while alive; the test reads it as
// it grows.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::filesystem::path& file) : file_(file) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(FirstPaintReportTest, AShownWindowReportsItsFirstPaintThenItsMemory) {
    shellTestApplication();
    ScopedEnv variable("TOLVANE_REPORT_FIRST_PAINT", "0");
    TempDir dir;
    std::string output;
    {
        StdoutToFile capture(dir.path() / "stdout.txt");
        QWidget window;
        window.resize(200, 100);
        shell::installFirstPaintReport(&window);
        window.show();
        QElapsedTimer elapsed;
        elapsed.start();
        // The memory lines come last; give up after ten seconds.
        while (output.find("peak_rss_kib") == std::string::npos && elapsed.elapsed() < 10'000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            output = capture.text();
        }
    }
    EXPECT_NE(output.find("first_paint_epoch_s "), std::string::npos) << output;
    EXPECT_NE(output.find("first_paint_main_thread_cpu_s "), std::string::npos) << output;
    EXPECT_NE(output.find("\nrss_kib "), std::string::npos) << output;
    EXPECT_NE(output.find("\npeak_rss_kib "), std::string::npos) << output;
    EXPECT_EQ(output.find("unknown"), std::string::npos) << output;
}

}  // namespace
}  // namespace tolvane::test
