// Whether the manual queue costs the same per file at any length: SMALL and
// LARGE photos of about 200 KB (one size each, the queue's length is what
// varies) go through the upload command and, under other names, through one
// `curl --parallel --parallel-max 4` process, against one in-process
// stand-in, in the same run. Each length runs ours and curl in turns for
// ROUNDS rounds (the one going first alternates), each into a store and
// galleries of its own.
//
// Prints each run, then the figures and their goals:
//   CPU per file of ours at LARGE / at SMALL    (goal 1.30 or less: no work grows with the queue)
//   wall ours / curl at LARGE                   (goal 1.50 or less)
// and, per run, how many uploads were under way at the stand-in on average
// over its span of uploads ("at once", four at most): where the wall goes
// when the transfer's slots wait.
// Medians of the rounds. Set against curl in the same run, so a loaded
// machine moves both sides.
//
//   manual_upload_scale_bench TOLVANE_UPLOAD [SMALL LARGE [KIB [ROUNDS]]]   (1000, 10000, 200 and 1)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "upload_bench_kit.h"

using namespace tolvane;
using namespace tolvane::bench;

namespace {

struct LengthFigures {
    std::vector<double> ourCpuPerFile;
    std::vector<double> ourWall;
    std::vector<double> curlWall;
    std::vector<double> wallRatio;
    bool allExited = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: manual_upload_scale_bench TOLVANE_UPLOAD [SMALL LARGE [KIB [ROUNDS]]]\n");
        return 2;
    }
    const std::string command = argv[1];
    const int small = argc >= 4 ? std::atoi(argv[2]) : 1000;
    const int large = argc >= 4 ? std::atoi(argv[3]) : 10000;
    const std::size_t size = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[4]) : 200) * 1024;
    const int rounds = argc >= 6 ? std::atoi(argv[5]) : 1;
    if (small <= 0 || large < small || size < 16 || rounds <= 0) return 2;
    UploadBenchKit kit(command, "upload-scale-bench");
    if (!kit.ready()) return 1;
    // The small queue's files are the first of the large one's.
    const auto files = kit.writeFiles("files", large, size, size);

    std::printf("files      %d and %d of %zu KiB; %d round(s) per length\n", small, large, size >> 10, rounds);
    std::printf("files   round  first  ours wall  ours CPU  CPU/file  curl wall  curl CPU  wall ours/curl  at once ours/curl\n");
    int expected = 0;
    auto measure = [&](int count) {
        LengthFigures figures;
        const std::vector<fs::path> paths(files.paths.begin(), files.paths.begin() + count);
        for (int round = 1; round <= rounds; ++round) {
            const bool oursFirst = round % 2 == 1;
            const std::string label = std::to_string(count) + "-" + std::to_string(round);
            Timed ours, curl;
            if (oursFirst) {
                ours = kit.runOurs(label, paths);
                curl = kit.runCurl(label, paths);
            } else {
                curl = kit.runCurl(label, paths);
                ours = kit.runOurs(label, paths);
            }
            expected += 2 * count;
            figures.allExited = figures.allExited && ours.exit == 0 && curl.exit == 0;
            figures.ourCpuPerFile.push_back(ours.cpu / count);
            figures.ourWall.push_back(ours.wall);
            figures.curlWall.push_back(curl.wall);
            figures.wallRatio.push_back(ours.wall / curl.wall);
            std::printf("%5d  %5d  %-5s  %7.2f s  %6.2f s  %5.2f ms  %7.2f s  %6.2f s  %14.2f  %9.2f / %4.2f%s\n",
                        count, round, oursFirst ? "ours" : "curl", ours.wall, ours.cpu, 1000 * ours.cpu / count,
                        curl.wall, curl.cpu, figures.wallRatio.back(), ours.atOnce, curl.atOnce,
                        ours.exit == 0 && curl.exit == 0 ? "" : "  (a process failed)");
            std::fflush(stdout);
        }
        return figures;
    };
    const auto atSmall = measure(small);
    const auto atLarge = measure(large);

    const int received = kit.completeUploads();
    const double cpuGrowth = median(atLarge.ourCpuPerFile) / median(atSmall.ourCpuPerFile);
    const double wallRatio = median(atLarge.wallRatio);
    std::printf("complete uploads           %d (expected %d)\n", received, expected);
    std::printf("ours CPU per file          %.2f ms at %d, %.2f ms at %d\n", 1000 * median(atSmall.ourCpuPerFile), small,
                1000 * median(atLarge.ourCpuPerFile), large);
    std::printf("CPU per file %d/%d    %.2f (goal: 1.30 or less)\n", large, small, cpuGrowth);
    std::printf("wall ours/curl at %d    %.2f: ours %.2f s, curl %.2f s (goal: 1.50 or less)\n", large, wallRatio,
                median(atLarge.ourWall), median(atLarge.curlWall));
    std::printf("wall ours/curl at %d     %.2f\n", small, median(atSmall.wallRatio));
    return atSmall.allExited && atLarge.allExited && received == expected ? 0 : 1;
}
