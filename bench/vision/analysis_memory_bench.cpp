// Resident memory of image analysis as the application has it: linked only
// with the engines' interface (the module and its libraries come with the
// first analysis), engines that load on first use and go when idle.
//
//   analysis_memory_bench <folder> <model.json> <workers>
//
// Analyses every .jpg and .heic photo in <folder>, <workers> at a time, on
// threads that stay (as an application's analysis threads do), through the
// analyzer the application makes (its engines on lowered threads, as many
// as the processors this process may use, at most <workers>), and prints
// the resident memory as "key value" lines (KiB):
//   rest_before_kib   before the first analysis
//   after_kib         right after the last one
//   after_5s_kib      five seconds later, nothing changed
//   idle_kib          after the engines' idle time has passed (on a clock
//                     the bench moves, so the application's idle time is
//                     used without waiting for it) and they were released
//   peak_kib          the most while analysing
//   module_mapped_after_idle  1 when the engines' module is still mapped
//                     (it stays: engine_module.h says why)
//   workers_*_kib     the same moments for the picture workers (the
//                     helper processes that decode the photos, in a pool
//                     made as the application's, timed on the same clock:
//                     its idle time passes with the engines'): their
//                     resident memory summed; workers_peak_kib sums each
//                     helper's own peak
// The *_kib figures above them are this process's only.
// and the photos, failures and wall seconds. With TOLVANE_BENCH_SMAPS_PREFIX
// set, /proc/self/smaps and the allocator's malloc_info() at rest before
// and once idle are copied to <prefix>before, <prefix>idle (and
// <prefix>...-malloc), to see what the remainder is, mapping by mapping.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/allocator_tuning.h"
#include "platform/clock.h"
#include "platform/executor.h"
#include "platform/process_memory.h"
#include "vision/idle_time.h"
#include "vision/lazy_engines.h"
#include "vision/worker/picture_worker_pool.h"

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::vision;

namespace {

std::int64_t residentKiB() {
    const auto memory = currentProcessMemory();
    return memory ? memory->residentKiB : -1;
}

std::int64_t peakKiB() {
    const auto memory = currentProcessMemory();
    return memory ? memory->peakResidentKiB : -1;
}

bool moduleMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("tolvane-vision-engines") != std::string::npos) return true;
    }
    return false;
}

// A "Key:   N kB" line of /proc/<pid>/status, 0 when missing.
std::int64_t statusKiB(const fs::path& status, const std::string& key) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    }
    return 0;
}

// The summed `key` (VmRSS, VmHWM) of this process's children: the helpers.
std::int64_t childrenKiB(const std::string& key) {
    std::int64_t total = 0;
    const std::string parent = std::to_string(getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool child = false;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) {
                child = line.substr(line.find_first_not_of(" \t", 5)) == parent;
                break;
            }
        }
        if (child) total += statusKiB(entry.path() / "status", key);
    }
    return total;
}

// A copy of /proc/self/smaps into $TOLVANE_BENCH_SMAPS_PREFIX<moment>, when set.
void keepSmaps(const char* moment) {
    const char* prefix = std::getenv("TOLVANE_BENCH_SMAPS_PREFIX");
    if (prefix == nullptr) return;
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(std::string(prefix) + moment);
    out << in.rdbuf();
    if (FILE* allocator = std::fopen((std::string(prefix) + moment + "-malloc").c_str(), "w")) {
        ::malloc_info(0, allocator);
        std::fclose(allocator);
    }
}

std::vector<fs::path> photosIn(const fs::path& folder) {
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto extension = entry.path().extension();
        if (extension == ".jpg" || extension == ".heic") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();  // as the application does
    if (argc != 4) {
        std::fprintf(stderr, "usage: see the comment at the top of analysis_memory_bench.cpp\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const int workers = std::stoi(argv[3]);
    const auto photos = photosIn(folder);

    // The application's idle time, on a clock moved by hand.
    ManualClock idleClock;
    SerialExecutor releaseOn("analysis-memory-bench.release");
    IdleRelease idle;
    idle.releaseOn = &releaseOn;
    idle.clock = &idleClock;
    AnalyzerSettings settings;
    settings.classifierDescription = argv[2];
    auto workersOptions = worker::analysisPictureWorkerOptions();  // as the application's pool
    workersOptions.clock = &idleClock;
    workersOptions.releaseOn = &releaseOn;
    settings.pictureWorkers = std::make_shared<worker::PictureWorkerPool>(workersOptions);
    // As the application runs it: the engines in the background, on no more
    // threads than the processors this process may use (the bench's wait).
    settings.engineThreads = analysisEngineThreads(static_cast<std::size_t>(workers));
    auto analyzer = makeLazyImageAnalyzer(settings, idle);
    auto geocoder = makeLazyReverseGeocoder({}, idle);

    const std::int64_t restBefore = residentKiB();
    keepSmaps("before");
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0}, running{0};
    // The threads stay after their work, as an application's pool does:
    // their stacks and the allocator's arenas are part of what is measured.
    std::mutex mutex;
    std::condition_variable finished;
    bool release = false;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    running = workers;
    for (int worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&] {
            for (std::size_t index = next++; index < photos.size(); index = next++) {
                const auto properties = analyzer->readProperties(photos[index]);
                auto outcome = analyzer->perform(photos[index], properties ? properties->orientation : std::nullopt,
                                                 {true, true, true});
                if (!std::holds_alternative<AnalysisResults>(outcome)) ++failures;
                if (properties && properties->gpsLatitude && properties->gpsLongitude) {
                    std::promise<void> replied;
                    const double latitude = (properties->gpsLatitudeRef == "S" ? -1 : 1) * *properties->gpsLatitude;
                    const double longitude = (properties->gpsLongitudeRef == "W" ? -1 : 1) * *properties->gpsLongitude;
                    geocoder->reverseGeocode(latitude, longitude, [&](auto) { replied.set_value(); });
                    replied.get_future().wait();
                }
            }
            std::unique_lock lock(mutex);
            --running;
            finished.notify_all();
            finished.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return running == 0; });
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t peak = peakKiB();
    const std::int64_t workersPeak = childrenKiB("VmHWM");
    const std::int64_t after = residentKiB();
    const std::int64_t workersAfter = childrenKiB("VmRSS");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::int64_t after5s = residentKiB();
    const std::int64_t workersAfter5s = childrenKiB("VmRSS");
    idleClock.advance(kIdleReleaseTime);
    releaseOn.sync([] {});
    const std::int64_t idleKiB = residentKiB();
    keepSmaps("idle");
    const std::int64_t workersIdle = childrenKiB("VmRSS");
    const bool mapped = moduleMapped();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    finished.notify_all();
    for (auto& thread : threads) thread.join();

    std::printf("photos %zu\nworkers %d\nfailures %d\nwall_s %.3f\n", photos.size(), workers, failures.load(), wall);
    std::printf("rest_before_kib %lld\nafter_kib %lld\nafter_5s_kib %lld\nidle_kib %lld\npeak_kib %lld\n",
                static_cast<long long>(restBefore), static_cast<long long>(after), static_cast<long long>(after5s),
                static_cast<long long>(idleKiB), static_cast<long long>(peak));
    std::printf("module_mapped_after_idle %d\n", mapped ? 1 : 0);
    std::printf("workers_after_kib %lld\nworkers_after_5s_kib %lld\nworkers_idle_kib %lld\nworkers_peak_kib %lld\n",
                static_cast<long long>(workersAfter), static_cast<long long>(workersAfter5s),
                static_cast<long long>(workersIdle), static_cast<long long>(workersPeak));
    return failures == 0 ? 0 : 1;
}
