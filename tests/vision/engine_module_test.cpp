// The application links only the engines' interface: the module with OpenCV,
// Tesseract, Exiv2 and LibRaw is loaded by the first analysis, and a module
// that cannot be loaded ends each analysis with its reason.

#include "vision/engine_module.h"

#include <sys/wait.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/clock.h"
#include "platform/executor.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vision/engine_module_check.h"
#include "vision/lazy_engines.h"
#include "vision/test_images.h"

namespace tolvane::vision {
namespace {

// Whether a mapping of this process comes from the module's file.
bool engineModuleMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto name = defaultEngineModulePath().filename().string();
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// In a fresh process (other tests here load the module): mapped neither by
// making the engines nor by anything before, mapped by the first analysis,
// and that analysis ran on its engines.
TEST(EngineModuleChild, DISABLED_LoadsTheModuleAtTheFirstAnalysis) {
    if (engineModuleMapped()) ::_exit(2);
    auto analyzer = makeLazyImageAnalyzer({});
    auto geocoder = makeLazyReverseGeocoder({});
    if (engineModuleMapped()) ::_exit(3);

    test::TempDir dir;
    const auto image = dir.path() / "square.jpg";
    test::writeImage(image, cv::Mat(200, 300, CV_8UC3, cv::Scalar(40, 160, 40)));
    auto outcome = analyzer->perform(image, std::nullopt, AnalysisRequests{true, false, false});
    if (!engineModuleMapped()) ::_exit(4);
    if (auto* failure = std::get_if<PerformError>(&outcome)) {
        std::printf("%s\n", failure->description.c_str());
        std::fflush(stdout);
        ::_exit(5);
    }
    const auto& classified = std::get<AnalysisResults>(outcome).classification;
    ::_exit(classified && std::holds_alternative<std::vector<Classification>>(*classified) ? 0 : 6);
}

TEST(EngineModule, IsLoadedOnlyByTheFirstAnalysis) {
    const auto result = test::runTestInChild("EngineModuleChild.DISABLED_LoadsTheModuleAtTheFirstAnalysis", {});
    // 2: mapped at start, 3: mapped by making the engines, 4: not by the
    // analysis, 5: the analysis failed, 6: it classified nothing.
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The resident size of the module file's code (its executable mappings), in KiB.
std::uint64_t moduleCodeResidentKiB() {
    std::ifstream smaps("/proc/self/smaps");
    const auto name = defaultEngineModulePath().filename().string();
    std::string line;
    bool counting = false;
    std::uint64_t total = 0;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first, perms;
        fields >> first >> perms;
        if (first.find('-') != std::string::npos && perms.size() == 4) {  // a mapping's header
            counting = line.find(name) != std::string::npos && perms[2] == 'x';
        } else if (counting && first == "Rss:") {
            std::uint64_t kib = 0;
            std::istringstream(perms) >> kib;
            total += kib;
        }
    }
    return total;
}

// Labels, rectangles and text of one analysis, as text to compare.
std::string analysisSummary(ImageAnalyzer& analyzer, const std::filesystem::path& image) {
    auto outcome = analyzer.perform(image, std::nullopt, AnalysisRequests{true, true, true});
    if (auto* failure = std::get_if<PerformError>(&outcome)) return "failed: " + failure->description;
    const auto& results = std::get<AnalysisResults>(outcome);
    std::ostringstream summary;
    const auto each = [&](const auto& outcome, const auto& describe) {
        if (!outcome) return void(summary << "none;");
        if (auto* error = std::get_if<std::string>(&*outcome)) return void(summary << "error " << *error << ";");
        for (const auto& found : std::get<1>(*outcome)) describe(found);
        summary << ";";
    };
    each(results.classification, [&](const Classification& label) { summary << label.identifier << ' ' << label.confidence << ','; });
    each(results.rectangles, [&](const RectangleObservation& rectangle) {
        summary << rectangle.boundingBox.x << ' ' << rectangle.boundingBox.y << ' ' << rectangle.boundingBox.width << ' '
                << rectangle.boundingBox.height << ',';
    });
    each(results.text, [&](const TextObservation& text) {
        for (const auto& candidate : text.candidates) summary << candidate.string << ',';
    });
    return summary.str();
}

// Once its engines went idle, the module's code and constants leave this
// process's resident memory (it stays loaded, engine_module.h says why);
// the next analysis maps them again as it runs and finds the same.
TEST(EngineModule, LetsItsCodeGoOnceIdleAndAnalysesAlikeAfter) {
    test::TempDir dir;
    cv::Mat card(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(card, cv::Rect(100, 100, 260, 180), cv::Scalar(40, 40, 40), cv::FILLED);
    test::writeImage(dir / "card.jpg", card);
    test::writeImage(dir / "text.jpg", test::renderedText("TOLVANE 2026"));
    ManualClock clock;
    SerialExecutor releaseOn("engine-module-test.release");
    const auto idle = std::chrono::seconds(30);
    auto analyzer = makeLazyImageAnalyzer({}, IdleRelease{idle, &releaseOn, &clock});

    const std::string card1 = analysisSummary(*analyzer, dir / "card.jpg");
    const std::string text1 = analysisSummary(*analyzer, dir / "text.jpg");
    ASSERT_EQ(card1.find("failed"), std::string::npos) << card1;
    const std::uint64_t working = moduleCodeResidentKiB();
    ASSERT_GT(working, 64u) << "the analysis ran the module's code";

    clock.advance(idle);
    releaseOn.sync([] {});
    const std::uint64_t released = moduleCodeResidentKiB();
    EXPECT_LT(released, working / 8) << working << " KiB resident while working";

    EXPECT_EQ(analysisSummary(*analyzer, dir / "card.jpg"), card1);
    EXPECT_EQ(analysisSummary(*analyzer, dir / "text.jpg"), text1);
    EXPECT_GT(moduleCodeResidentKiB(), released) << "mapped again by the analysis";
}

// A shared object that is no engines' module: the C library this test runs on.
std::filesystem::path sharedObjectWithoutEntry() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&::dlerror), &info) == 0 || info.dli_fname == nullptr) return {};
    return std::filesystem::canonical(info.dli_fname);
}

struct UnusableModule {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
    const char* reasonHas;
    friend void PrintTo(const UnusableModule& value, std::ostream* out) { *out << value.name; }
};

class EngineModuleUnusable : public ::testing::TestWithParam<UnusableModule> {};

TEST_P(EngineModuleUnusable, EndsEachAnalysisWithTheReasonInsteadOfCrashing) {
    test::TempDir dir;
    AnalyzerSettings settings;
    settings.engineModule = GetParam().make(dir.path());
    ASSERT_FALSE(settings.engineModule.empty());

    std::string error;
    EXPECT_EQ(makeDefaultImageAnalyzer(settings, &error), nullptr);
    EXPECT_NE(error.find(GetParam().reasonHas), std::string::npos) << error;

    auto analyzer = makeLazyImageAnalyzer(settings);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto outcome = analyzer->perform("/dev/null", std::nullopt, AnalysisRequests{true, true, true});
        ASSERT_TRUE(std::holds_alternative<PerformError>(outcome));
        EXPECT_EQ(std::get<PerformError>(outcome).failure, PerformFailure::performFailed);
        EXPECT_NE(std::get<PerformError>(outcome).description.find(GetParam().reasonHas), std::string::npos)
            << std::get<PerformError>(outcome).description;
    }
    EXPECT_FALSE(analyzer->readProperties("/dev/null").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineModuleUnusable,
    ::testing::Values(
        UnusableModule{"Missing", [](const std::filesystem::path& dir) { return dir / "tolvane-vision-engines.so"; },
                       "are not installed"},
        UnusableModule{"NotASharedObject",
                       [](const std::filesystem::path& dir) {
                           const auto file = dir / "tolvane-vision-engines.so";
                           std::ofstream(file) << "not an ELF file";
                           return file;
                       },
                       "is from another build"},
        UnusableModule{"AnotherSharedObject", [](const std::filesystem::path&) { return sharedObjectWithoutEntry(); },
                       "is from another build"},
        UnusableModule{"RelativePath", [](const std::filesystem::path&) { return std::filesystem::path("tolvane-vision-engines.so"); },
                       "no absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file this process has mapped (the last field of /proc/self/maps).
std::vector<std::string> mappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

// Run from a copy of this executable in a prefix of its own, where no
// module is installed: the first analysis says the engines are not
// installed, and nothing of the build tree (which a build with tests
// knows) is mapped. Exits 0, or says what was mapped and exits 3.
TEST(EngineModuleChild, DISABLED_LoadsNothingFromOutsideItsPrefix) {
    test::TempDir dir;
    test::writeImage(dir / "square.jpg", cv::Mat(200, 300, CV_8UC3, cv::Scalar(40, 160, 40)));
    auto analyzer = makeLazyImageAnalyzer({});
    auto outcome = analyzer->perform(dir / "square.jpg", std::nullopt, AnalysisRequests{true, false, false});
    auto* failure = std::get_if<PerformError>(&outcome);
    if (failure == nullptr) ::_exit(2);
    std::printf("%s\n", failure->description.c_str());
    bool outside = false;
    for (const auto& file : mappedFiles()) {
        if (file.starts_with(TOLVANE_BINARY_DIR "/") || file.starts_with(TOLVANE_SOURCE_DIR "/") ||
            file.find("tolvane-vision-engines") != std::string::npos) {
            std::printf("mapped: %s\n", file.c_str());
            outside = true;
        }
    }
    std::fflush(stdout);
    ::_exit(outside ? 3 : failure->description.find("are not installed") != std::string::npos ? 0 : 4);
}

// An installed program loads code only from its own prefix: with no
// engines' module there, the build tree's (which a build with tests knows)
// is not loaded either, and the analysis says plainly why it has none.
TEST(EngineModule, AnInstalledProgramWithoutTheModuleLoadsNoneFromElsewhere) {
    test::TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    const auto copy = prefix / "bin" / "tolvane_vision_tests";
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string command = "'" + copy.string() +
                                "' --gtest_filter=EngineModuleChild.DISABLED_LoadsNothingFromOutsideItsPrefix "
                                "--gtest_also_run_disabled_tests 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, count);
    const int status = ::pclose(child);
    // 2: the analysis ran; 3: something of the build or source tree mapped;
    // 4: no plain reason.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

// The build's module copied into `dir` with one byte of its build identity
// changed when `otherBuild`.
std::filesystem::path copyOfTheModule(const std::filesystem::path& dir, bool otherBuild) {
    const auto copy = dir / "tolvane-vision-engines.so";
    std::ifstream in(defaultEngineModulePath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (otherBuild) {
        const auto at = bytes.find(std::string(engineModuleIdentity()) + '\0');
        if (at == std::string::npos) return {};
        bytes[at + engineModuleIdentity().size() - 1] ^= 1;
    }
    std::ofstream(copy, std::ios::binary) << bytes;
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return copy;
}

bool mapped(const std::filesystem::path& file) {
    for (const auto& each : mappedFiles()) {
        if (each.starts_with(file.string())) return true;
    }
    return false;
}

// A module is checked from its file before dlopen runs any of its code (its
// constructors): one of another build, or one another user may change
// (its folder writable by others), is refused and never mapped.
TEST(EngineModule, AModuleIsCheckedBeforeAnyOfItsCodeRuns) {
    struct Case {
        const char* name;
        bool otherBuild;
        std::filesystem::perms folder;
        const char* reasonHas;
    };
    const Case cases[] = {
        {"another build's", true, std::filesystem::perms::owner_all, "is from another build"},
        {"in a folder others may write", false, std::filesystem::perms::all, "another user may change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto module = copyOfTheModule(dir.path(), c.otherBuild);
        ASSERT_FALSE(module.empty());
        std::filesystem::permissions(dir.path(), c.folder);
        std::string error;
        EXPECT_EQ(loadEngineModule(module, &error), nullptr);
        EXPECT_NE(error.find(c.reasonHas), std::string::npos) << error;
        EXPECT_FALSE(mapped(module));
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    }
    // The same copy, unchanged in a folder of this user's alone, passes.
    test::TempDir dir;
    const auto module = copyOfTheModule(dir.path(), false);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(checkEngineModuleFile(module), "");
}

}  // namespace
}  // namespace tolvane::vision
