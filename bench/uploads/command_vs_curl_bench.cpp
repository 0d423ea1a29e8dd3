// The upload command against `curl --parallel --parallel-max 4` at two
// loads in one run: SMALL files of KIB KiB, then PHOTOS photos of 3 to 8
// MiB (12 MP), the same bytes to the same in-process stand-in. All sides
// run on PROCESSORS (e.g. "4,5"), the stand-in wherever this process was
// put (the script puts it elsewhere).
//
// Two curl references. "curl" makes one request per file, the upload.
// "curl+check" does the work per file the command does: the duplicate
// check (the same signed POST to the service) and then the upload, four
// transfers at a time (upload_bench_kit.h runCurlWithChecks, and where it
// differs from the command: signed and digested ahead, checks not awaited).
//
// Per load and side: wall time and CPU (the child's user + system) per
// file, the median of ROUNDS timed runs that take turns (the one going
// first rotates); then, in a pass of their own under `strace -c -f` (its
// cost never enters the times), the `sched_yield`, futex, fsync and
// fdatasync, and all system calls per file and the threads made. Then the ratios ours/curl and their
// goals (at the small files wall within 1.30 and CPU per file within 1.50
// of curl's, at the photos wall within 1.20), and the ratios against
// curl+check: its CPU per file alone, and with the processor time this
// process took for the MD5s its checks name (on the stand-in's processors,
// while no side runs), which the command spends reading every file.
//
//   command_vs_curl_bench TOLVANE_UPLOAD PROCESSORS [SMALL [KIB [PHOTOS [ROUNDS]]]]
//                                                    (10000, 200, 200 and 1)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "upload_bench_kit.h"

using namespace tolvane;
using namespace tolvane::bench;

namespace {

std::vector<int> processorList(const std::string& text) {
    std::vector<int> processors;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        const auto dash = item.find('-');
        const int first = std::atoi(item.substr(0, dash).c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.substr(dash + 1).c_str());
        for (int processor = first; processor <= last && processor < CPU_SETSIZE; ++processor) {
            if (processor >= 0) processors.push_back(processor);
        }
    }
    return processors;
}

// Calls counted by `strace -c`: per system call, from its summary table
// ("% time seconds usecs/call calls [errors] syscall").
struct CallCounts {
    double sched_yield = 0;
    double futex = 0;
    double clone = 0;
    double syncs = 0;  // fsync and fdatasync
    double total = 0;
    bool read = false;
};

CallCounts readStraceSummary(const fs::path& file) {
    CallCounts counts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.size() < 5 || fields.size() > 6) continue;
        char* end = nullptr;
        const double calls = std::strtod(fields[3].c_str(), &end);
        if (end == fields[3].c_str()) continue;
        const std::string& name = fields.back();
        if (name == "sched_yield") counts.sched_yield += calls;
        else if (name == "futex") counts.futex += calls;
        else if (name == "clone" || name == "clone3") counts.clone += calls;
        else if (name == "fsync" || name == "fdatasync") counts.syncs += calls;
        else if (name == "total") {
            counts.total = calls;
            counts.read = true;
        }
    }
    return counts;
}

struct SideFigures {
    double wall = 0;
    double cpuPerFile = 0;
    double digestCpuPerFile = 0;  // curl+check: the MD5s the bench took for it
    CallCounts calls;
    bool exited = true;
};

struct LoadFigures {
    SideFigures ours;
    SideFigures curl;
    SideFigures checked;  // curl with the duplicate check per file
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 7) {
        std::fprintf(stderr, "usage: command_vs_curl_bench TOLVANE_UPLOAD PROCESSORS [SMALL [KIB [PHOTOS [ROUNDS]]]]\n");
        return 2;
    }
    const std::string command = argv[1];
    const auto processors = processorList(argv[2]);
    const int small = argc >= 4 ? std::atoi(argv[3]) : 10000;
    const std::size_t kib = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[4]) : 200);
    const int photos = argc >= 6 ? std::atoi(argv[5]) : 200;
    const int rounds = argc >= 7 ? std::atoi(argv[6]) : 1;
    if (processors.empty() || small < 0 || kib == 0 || photos < 0 || rounds <= 0) return 2;

    UploadBenchKit kit(command, "command-vs-curl");
    if (!kit.ready()) return 1;
    kit.setSideProcessors(processors);
    const auto smallFiles = kit.writeFiles("small", small, kib * 1024, kib * 1024);
    const auto photoFiles = kit.writeFiles("photos", photos, 3 << 20, 8 << 20, 43);
    std::printf("sides on processors %s (%zu); %d files of %zu KiB, %d photos of 3 to 8 MiB (%.2f GB); %d timed round(s)\n",
                argv[2], processors.size(), small, kib, photos, static_cast<double>(photoFiles.totalBytes) / 1e9,
                rounds);
    std::printf("load         round  first       ours wall  ours CPU/file  curl wall  curl CPU/file  "
                "curl+check wall  curl+check CPU/file  wall ours/curl  wall ours/curl+check\n");
    std::fflush(stdout);

    int expected = 0;
    auto measure = [&](const std::string& name, const std::vector<fs::path>& paths) {
        LoadFigures figures;
        const double count = static_cast<double>(paths.size());
        SideFigures* sides[] = {&figures.ours, &figures.curl, &figures.checked};
        const char* sideNames[] = {"ours", "curl", "curl+check"};
        std::vector<double> walls[3], cpus[3], digestCpus;
        for (int round = 1; round <= rounds; ++round) {
            const std::string label = name + "-" + std::to_string(round);
            // The side going first rotates from round to round.
            const int first = (round - 1) % 3;
            Timed timed[3];
            for (int turn = 0; turn < 3; ++turn) {
                const int side = (first + turn) % 3;
                timed[side] = side == 0   ? kit.runOurs(label, paths)
                              : side == 1 ? kit.runCurl(label, paths)
                                          : kit.runCurlWithChecks(label, paths);
            }
            expected += 3 * static_cast<int>(paths.size());
            digestCpus.push_back(timed[2].digestCpu / count);
            bool allExited = true;
            for (int side = 0; side < 3; ++side) {
                sides[side]->exited = sides[side]->exited && timed[side].exit == 0;
                allExited = allExited && timed[side].exit == 0;
                walls[side].push_back(timed[side].wall);
                cpus[side].push_back(timed[side].cpu / count);
            }
            std::printf("%-11s  %5d  %-10s  %7.2f s  %9.3f ms  %7.2f s  %9.3f ms  %13.2f s  %16.3f ms  %14.2f  "
                        "%20.2f%s\n",
                        name.c_str(), round, sideNames[first], timed[0].wall, 1000 * cpus[0].back(), timed[1].wall,
                        1000 * cpus[1].back(), timed[2].wall, 1000 * cpus[2].back(), timed[0].wall / timed[1].wall,
                        timed[0].wall / timed[2].wall, allExited ? "" : "  (a process failed)");
            std::fflush(stdout);
        }
        for (int side = 0; side < 3; ++side) {
            sides[side]->wall = median(walls[side]);
            sides[side]->cpuPerFile = median(cpus[side]);
        }
        figures.checked.digestCpuPerFile = median(digestCpus);

        // The calls, in a pass of their own.
        for (int side = 0; side < 3; ++side) {
            const fs::path trace = kit.work() / (name + "-side" + std::to_string(side) + ".strace");
            kit.setSideWrapper({"strace", "-f", "-c", "-o", trace.string()});
            const std::string label = name + "-traced";
            const auto traced = side == 0   ? kit.runOurs(label, paths)
                                : side == 1 ? kit.runCurl(label, paths)
                                            : kit.runCurlWithChecks(label, paths);
            sides[side]->exited = sides[side]->exited && traced.exit == 0;
            sides[side]->calls = readStraceSummary(trace);
        }
        kit.setSideWrapper({});
        expected += 3 * static_cast<int>(paths.size());
        return figures;
    };

    auto report = [](const char* name, int count, const LoadFigures& figures, double wallGoal, double cpuGoal) {
        auto side = [count](const char* who, const SideFigures& f) {
            const double n = count;
            if (f.calls.read) {
                std::printf("  %-10s  wall %7.2f s  CPU/file %7.3f ms  per file: sched_yield %6.2f  futex %6.2f  "
                            "syncs %5.2f  calls %7.1f  threads made %g\n",
                            who, f.wall, 1000 * f.cpuPerFile, f.calls.sched_yield / n, f.calls.futex / n,
                            f.calls.syncs / n, f.calls.total / n, f.calls.clone);
            } else {
                std::printf("  %-10s  wall %7.2f s  CPU/file %7.3f ms  (no strace summary)\n", who, f.wall,
                            1000 * f.cpuPerFile);
            }
        };
        std::printf("%s (%d files)\n", name, count);
        side("ours", figures.ours);
        side("curl", figures.curl);
        side("curl+check", figures.checked);
        const double wallRatio = figures.ours.wall / figures.curl.wall;
        const double cpuRatio = figures.ours.cpuPerFile / figures.curl.cpuPerFile;
        std::printf("  wall ours/curl             %.2f (goal: %.2f or less)\n", wallRatio, wallGoal);
        if (cpuGoal > 0) std::printf("  CPU/file ours/curl         %.2f (goal: %.2f or less)\n", cpuRatio, cpuGoal);
        else std::printf("  CPU/file ours/curl         %.2f\n", cpuRatio);
        std::printf("  wall ours/curl+check       %.2f\n", figures.ours.wall / figures.checked.wall);
        std::printf("  CPU/file ours/curl+check   %.2f\n", figures.ours.cpuPerFile / figures.checked.cpuPerFile);
        // The command reads every file for its MD5; curl+check was handed them.
        const double checkedWithDigests = figures.checked.cpuPerFile + figures.checked.digestCpuPerFile;
        std::printf("  MD5 per file (this process, for curl+check's checks)  %.3f ms\n",
                    1000 * figures.checked.digestCpuPerFile);
        std::printf("  CPU/file ours/(curl+check + its MD5s)   %.2f\n", figures.ours.cpuPerFile / checkedWithDigests);
    };

    LoadFigures atSmall, atPhotos;
    if (small > 0) atSmall = measure("small", smallFiles.paths);
    if (photos > 0) atPhotos = measure("photos", photoFiles.paths);

    const int received = kit.completeUploads();
    std::printf("complete uploads     %d (expected %d)\n", received, expected);
    if (small > 0) report("small files", small, atSmall, 1.30, 1.50);
    if (photos > 0) report("photos", photos, atPhotos, 1.20, 0);
    const bool exited = atSmall.ours.exited && atSmall.curl.exited && atSmall.checked.exited && atPhotos.ours.exited &&
                        atPhotos.curl.exited && atPhotos.checked.exited;
    return exited && received == expected ? 0 : 1;
}
