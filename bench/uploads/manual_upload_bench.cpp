// Manual uploads through the upload command against curl, against one
// in-process stand-in: COUNT photos of MIN to MAX MiB (sizes spread evenly,
// fixed seed) are uploaded by tolvane-upload (duplicate check and upload per
// file, four transfers at a time as the scheduler runs them) and, under
// other names, by one `curl --parallel --parallel-max 4` process with the
// same signed headers.
//
// One process of curl swings by half its time from run to run on a shared
// machine (its one thread does all the encryption, and that thread's own
// CPU time varies as much), so one pair of runs says little. The two take turns
// for ROUNDS rounds, each round into galleries and a store of its own (so
// no file is a duplicate of an earlier round), and the one that goes first
// alternates. Each round prints both wall and CPU times (the child
// processes' user + system) and the ratio ours/curl; the figure is the
// median of the rounds' ratios, with the smallest and largest beside it.
//
//   manual_upload_bench TOLVANE_UPLOAD COUNT [MIN_MIB MAX_MIB [ROUNDS]]   (3, 8 and 5)
//
// The stand-in, the files and both sides' runs are upload_bench_kit.h.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "upload_bench_kit.h"

using namespace tolvane;
using namespace tolvane::bench;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: manual_upload_bench TOLVANE_UPLOAD COUNT [MIN_MIB MAX_MIB [ROUNDS]]\n");
        return 2;
    }
    const std::string command = argv[1];
    const int count = std::atoi(argv[2]);
    const std::size_t minSize = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[3]) : 3) * 1024 * 1024;
    const std::size_t maxSize = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[4]) : 8) * 1024 * 1024;
    const int rounds = argc == 6 ? std::atoi(argv[5]) : 5;
    if (count <= 0 || minSize == 0 || maxSize < minSize || rounds <= 0) return 2;
    UploadBenchKit kit(command, "upload-bench");
    if (!kit.ready()) return 1;
    const auto files = kit.writeFiles("files", count, minSize, maxSize);

    std::printf("files                 %d of %zu to %zu MiB, %.2f GB in all; %d rounds\n", count, minSize >> 20,
                maxSize >> 20, static_cast<double>(files.totalBytes) / 1e9, rounds);
    std::printf("round  first  ours wall  ours CPU  curl wall  curl CPU  wall ours/curl  CPU ours/curl  at once ours/curl\n");
    std::vector<double> wallRatios, cpuRatios, ourWalls, curlWalls;
    bool allExited = true;
    for (int round = 1; round <= rounds; ++round) {
        const bool oursFirst = round % 2 == 1;
        const std::string label = std::to_string(round);
        Timed ours, curl;
        if (oursFirst) {
            ours = kit.runOurs(label, files.paths);
            curl = kit.runCurl(label, files.paths);
        } else {
            curl = kit.runCurl(label, files.paths);
            ours = kit.runOurs(label, files.paths);
        }
        allExited = allExited && ours.exit == 0 && curl.exit == 0;
        wallRatios.push_back(ours.wall / curl.wall);
        cpuRatios.push_back(ours.cpu / curl.cpu);
        ourWalls.push_back(ours.wall);
        curlWalls.push_back(curl.wall);
        std::printf("%5d  %-5s  %7.2f s  %6.2f s  %7.2f s  %6.2f s  %14.2f  %13.2f  %8.2f / %4.2f%s\n", round,
                    oursFirst ? "ours" : "curl", ours.wall, ours.cpu, curl.wall, curl.cpu, wallRatios.back(),
                    cpuRatios.back(), ours.atOnce, curl.atOnce,
                    ours.exit == 0 && curl.exit == 0 ? "" : "  (a process failed)");
        std::fflush(stdout);
    }

    const int received = kit.completeUploads();
    std::printf("complete uploads      %d (expected %d)\n", received, 2 * count * rounds);
    std::printf("median wall           ours %.2f s, curl %.2f s\n", median(ourWalls), median(curlWalls));
    std::printf("wall ours/curl        %.2f, median of the rounds (smallest %.2f, largest %.2f; goal: 1.30 or less)\n",
                median(wallRatios), *std::min_element(wallRatios.begin(), wallRatios.end()),
                *std::max_element(wallRatios.begin(), wallRatios.end()));
    std::printf("CPU ours/curl         %.2f, median of the rounds\n", median(cpuRatios));
    return allExited && received == 2 * count * rounds ? 0 : 1;
}
