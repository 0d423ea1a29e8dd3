// A photographer's drain through the installed window, held from outside
// as a person meets it, against the installed upload command on the same
// files, in one run. The program installed into a prefix (`tolvane` and
// `tolvane-upload` from it, never the build tree's) runs on this bench's
// own X server (Xvfb) against the in-process stand-in, its sign-in kept in
// the secret store the bench runs under. Everything is done from outside:
// the sign-in sheet's fields filled and its buttons pressed over the
// accessibility bus, the gallery clicked in the source list, "Add Files"
// clicked, the folder typed into the chooser, the file list clicked and
// Ctrl+A pressed on the keyboard (XTest), then the chooser's Upload clicked.
// Another X client pings the window every 20 ms on a fixed schedule
// (_NET_WM_PING, answered by its main thread), whether or not the last ping
// was answered: a stall delays every ping sent during it. Then the upload
// command sends the same files into another gallery.
//
// The window (with its picture workers) and the command run on the same
// processors (TOLVANE_BENCH_PROGRAM_CORES, a taskset list); the stand-in,
// the X server and the pinger on this process's.
//
// Prints: the time from the Upload click to all sent for the window and
// for the command and their ratio; the pings' delay from the Upload click to
// the last file (median, 99th percentile, worst) and the misses (never
// answered, or not within 2 s: counted at 2 s); the resident memory of the
// window and all its processes at rest (gallery shown, before Add Files),
// when the last file was sent, 3 s later, and its peak in between.
//
// Settings: TOLVANE_BENCH_PREFIX (the installed prefix), TOLVANE_BENCH_FILES
// (2,000), TOLVANE_BENCH_PROGRAM_CORES (none: not pinned),
// TOLVANE_BENCH_ANALYSIS=off (the service turns the on-device analysis off),
// TOLVANE_BENCH_PERF_OUTPUT (a file: `perf record -g` of the window from
// the Upload click to the last file; its figures are then not the goals').
// Run by bench/window_drain_vs_command.sh, which installs the program and
// starts a throw-away secret store and accessibility bus.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../uploads/upload_bench_kit.h"
#include "accessibility_bus.h"
#include "core/identity/app_group.h"
#include "core/imaging/jpeg_codec.h"
#include "fixed_rate_pinger.h"
#include "platform/bundle_info.h"
#include "platform/user_defaults.h"
#include "presentation/launch_at_login.h"
#include "process_tree_memory.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_limits_flags.h"
#include "standin/routes_signin.h"
#include "standin/routes_upload.h"
#include "support/standin_fixture.h"
#include "support/started_program.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "x_keyboard.h"

namespace tolvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::AccessibleNode;

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Drain";
constexpr auto kPingPeriod = std::chrono::milliseconds(20);
constexpr auto kMissLimit = std::chrono::milliseconds(2000);
// One step of the driving (a question over the bus, the chooser reading
// the folder).
constexpr auto kStepLimit = std::chrono::seconds(120);

std::string setting(const char* name, const std::string& fallback = {}) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// A run that cannot go on: thrown, so the window, the X server and the
// stand-in are ended on the way out.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why) { throw Failed(why); }

// Asks `probe` until it answers a node, for at most the step's limit.
AccessibleNode await(const std::function<AccessibleNode()>& probe) {
    auto found = test::pollFor<AccessibleNode>(
        [&]() -> std::optional<AccessibleNode> {
            if (auto node = probe()) return node;
            return std::nullopt;
        },
        kStepLimit);
    return found.value_or(AccessibleNode());
}

bool awaitTrue(const std::function<bool()>& done) {
    return test::pollFor<bool>([&]() -> std::optional<bool> { return done() ? std::optional<bool>(true) : std::nullopt; },
                               kStepLimit)
        .has_value();
}

AccessibleNode showing(const AccessibleNode& within, AtspiRole role, const std::string& name) {
    return within.find([&](const AccessibleNode& node) {
        return node.role() == role && node.name() == name && node.has(ATSPI_STATE_SHOWING);
    });
}

// The showing views of file rows under `within` (lists, tables, trees),
// their thousands of children never read.
void collectViews(const AccessibleNode& within, std::vector<AccessibleNode>& views, int depth = 0) {
    const AtspiRole role = within.role();
    if (role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE ||
        role == ATSPI_ROLE_TREE) {
        if (within.has(ATSPI_STATE_SHOWING)) views.push_back(within);
        return;
    }
    if (depth > 30) return;
    for (const auto& child : within.children()) collectViews(child, views, depth + 1);
}

// Moves the pointer to the middle of `node` and clicks there.
bool clickOn(test::XKeyboard& keyboard, const AccessibleNode& node) {
    const auto extents = node.screenExtents();
    return extents && keyboard.click(extents->x + extents->width / 2, extents->y + extents->height / 2);
}

// Small real JPEGs (so the tiles' pictures decode), each its own bytes:
// 240 x 180 of noise from a fixed seed.
std::vector<std::filesystem::path> writePhotos(const std::filesystem::path& folder, int count) {
    std::vector<std::filesystem::path> files;
    std::mt19937 random(57);
    RasterImage image;
    image.width = 240;
    image.height = 180;
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height * 3));
    for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random() & 0x3f);
    for (int i = 0; i < count; ++i) {
        // A patch of its own keeps every file's digest apart.
        for (int p = 0; p < 64; ++p) image.pixels[random() % image.pixels.size()] = static_cast<std::uint8_t>(random());
        const auto bytes = jpeg_codec::encode(image, 85);
        if (!bytes) continue;
        files.push_back(folder / fmt::format("IMG_{:05}.jpg", i));
        std::ofstream(files.back(), std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
    return files;
}

// Makes this process's X server real-time where the system allows it: the
// pings go through it both ways, and on processors shared with the stand-in
// (and whatever else runs there) it would otherwise add its own waits to
// the window's. True when it is.
bool makeTheXServerRealtime() {
    const std::string parent = std::to_string(getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "<pid> (<name>) <state> <parent> ..."
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(Xvfb)") == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, itsParent;
        rest >> state >> itsParent;
        if (itsParent != parent) continue;
        sched_param priority{};
        priority.sched_priority = 10;
        return sched_setscheduler(static_cast<pid_t>(std::stol(name)), SCHED_FIFO, &priority) == 0;
    }
    return false;
}

// `perf record` of the window's processes while it drains, into `output`
// (when asked: it costs the window some of its processors' time).
class WindowProfile {
public:
    WindowProfile(pid_t window, const std::string& output) {
        if (output.empty()) return;
        // On the monotonic clock, as the bench's own times are (a stall found
        // from those is found in the profile: perf report --time).
        // TOLVANE_BENCH_PERF_CALL_GRAPH picks how stacks are walked ("dwarf"
        // reads them through libraries built without frame pointers; none:
        // frame pointers). Copied stacks are large: sampled less often then.
        const char* graph = std::getenv("TOLVANE_BENCH_PERF_CALL_GRAPH");
        const std::string mode = graph && *graph ? graph : "fp";
        const char* frequency = mode.starts_with("dwarf") ? "1000" : "4000";
        std::vector<std::string> arguments{"perf", "record", "-q", "--call-graph", mode, "-F", frequency,
                                           "-k", "mono", "-p", std::to_string(window), "-o", output};
        // TOLVANE_BENCH_PERF_EVENTS adds events to the processor's clock
        // ("sched:sched_switch": where a thread waited, and how long).
        if (const char* extra = std::getenv("TOLVANE_BENCH_PERF_EVENTS"); extra && *extra) {
            arguments.insert(arguments.begin() + 3, {"-e", std::string("cpu-clock,") + extra});
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execvp("perf", argv.data());
            _exit(127);
        }
        // perf needs a moment to attach before the drain starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~WindowProfile() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowProfile(const WindowProfile&) = delete;
    WindowProfile& operator=(const WindowProfile&) = delete;

private:
    pid_t pid_ = -1;
};

// What the run measured of the window.
struct WindowRun {
    double seconds = 0;
    double clickedAt = 0;  // the Upload click on the monotonic clock, in seconds
    std::vector<double> tenths;  // when each tenth of the files had been sent
    PingFigures answers;
    bool pingerRealtime = false;
    double restMiB = 0, endMiB = 0, settledMiB = 0, peakMiB = 0;
    int peakProcesses = 0;  // the window and its workers, at most at once

    // One reading of the window's processes; the peak kept.
    double sample(pid_t pid) {
        const auto now = processTreeMemory(pid);
        peakMiB = std::max(peakMiB, now.residentMiB);
        peakProcesses = std::max(peakProcesses, now.processes);
        return now.residentMiB;
    }
};

class Bench {
public:
    Bench() : prefix_(setting("TOLVANE_BENCH_PREFIX")), cores_(setting("TOLVANE_BENCH_PROGRAM_CORES")) {
        if (prefix_.empty()) fail("TOLVANE_BENCH_PREFIX names no installed prefix");
        if (!std::filesystem::exists(prefix_ / "bin" / "tolvane")) fail("no tolvane in " + prefix_.string());
        std::filesystem::create_directories(runtime_.path() / "run");
        std::filesystem::permissions(runtime_.path() / "run", std::filesystem::perms::owner_all);
        runtimeEnv_ = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", (runtime_.path() / "run").string());
        stateEnv_ = std::make_unique<test::ScopedEnv>("XDG_STATE_HOME", (home_.path() / "state").string());
        sinkEnv_ = std::make_unique<test::ScopedEnv>("TOLVANE_LOG_SINK", "file");
        standin_ = std::make_unique<test::StandinService>();
        infoFile_ = runtime_.path() / "Info.json";
        std::ofstream(infoFile_) << mainBundle().keys().dump(2);
        addAccount();
        standin::uploadArea(standin_->server())->setKeepsFiles(false);
        if (setting("TOLVANE_BENCH_ANALYSIS") == "off") {
            standin::limitsFlagsArea(standin_->server())
                ->setFeatureFlags({{"apps.mac.machine-learning.enable", false}}, std::nullopt);
        }
        // The offer to start at login was answered on an earlier run: its
        // application-modal alert would hold the clicks.
        appGroupUserDefaults()->set(kHasSeenLaunchAtLoginPromptKey, true);
        media_ = runtime_.path() / "Photos";
        std::filesystem::create_directories(media_);
    }

    int run(int files) {
        const auto photos = writePhotos(media_, files);
        if (photos.size() != static_cast<std::size_t>(files)) fail("the photos could not be written");
        const WindowRun window = drainThroughTheWindow(files);
        const double command = commandSeconds(photos);
        print(files, window, command);
        return 0;
    }

private:
    void addAccount() {
        auto account = standin::accountArea(standin_->server());
        standin::AccountUser user;
        user.nickName = "jo";
        const std::string root = account->addAccount("unused", user);
        account->setAccountForOtherTokens(user.nickName);
        standin::duplicatesPresetsArea(standin_->server())->setAccountTemplates(user.nickName, nlohmann::json::array());
        standin::SigninAccount login;
        login.email = kEmail;
        login.password = kPassword;
        standin::signinArea(standin_->server())->addAccount(login);
        account->addNode(root, kGallery, "Album");
    }

    // The program's argv, pinned to the program's processors when asked.
    std::vector<std::string> pinned(std::vector<std::string> argv) const {
        if (cores_.empty()) return argv;
        argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cores_});
        return argv;
    }

    std::size_t sentCount() const { return standin::uploadArea(standin_->server())->completeCount(); }

    WindowRun drainThroughTheWindow(int files) {
        test::XvfbDisplay display("1280x900x24");
        if (!display.started()) fail("no X server: " + display.failure());
        xServerRealtime_ = makeTheXServerRealtime();
        if (const auto failure = test::connectToAccessibilityBus(); !failure.empty()) fail(failure);
        const std::string displayName = display.name(), info = infoFile_.string();
        test::StartedProgram window(pinned({(prefix_ / "bin" / "tolvane").string()}),
                                    {{"DISPLAY", displayName.c_str()},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"WAYLAND_DISPLAY", nullptr},
                                     {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                     {"TOLVANE_BUNDLE_INFO", info.c_str()}},
                                    runtime_.path() / "window.out");
        if (!window.started()) fail("the window did not start");
        const pid_t pid = window.pid();
        test::XKeyboard keyboard(displayName);

        const AccessibleNode app = await([&] { return test::applicationOnBus(pid); });
        if (!app) fail("the window never showed itself on the accessibility bus");
        signIn(app);
        const AccessibleNode add = chooseTheGallery(app, keyboard);

        WindowRun run;
        // The window at rest, its gallery shown.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        run.restMiB = processTreeMemory(pid).residentMiB;
        FixedRatePinger pinger(displayName, pid, kPingPeriod);
        if (!pinger.found()) fail("no window of the program on the display");
        pinger.start();

        if (!clickOn(keyboard, add)) fail("Add Files could not be clicked");
        const AccessibleNode upload = chooseTheFolder(app, keyboard, files);
        standin::uploadArea(standin_->server())->resetUploadsAtOnce();
        auto profile = std::make_unique<WindowProfile>(pid, setting("TOLVANE_BENCH_PERF_OUTPUT"));
        const auto start = Clock::now();
        run.clickedAt = std::chrono::duration<double>(start.time_since_epoch()).count();
        if (!clickOn(keyboard, upload)) fail("Upload could not be clicked");

        // Every file held by the stand-in, the memory of the window's
        // processes sampled meanwhile.
        const auto limit = start + std::chrono::seconds(std::max(120, files / 5));
        std::size_t sent = 0;
        while ((sent = sentCount()) < static_cast<std::size_t>(files) && Clock::now() < limit && window.running()) {
            while (run.tenths.size() < 9 && sent * 10 >= (run.tenths.size() + 1) * static_cast<std::size_t>(files)) {
                run.tenths.push_back(secondsSince(start));
            }
            run.sample(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto end = Clock::now();
        run.seconds = secondsSince(start);
        run.endMiB = run.sample(pid);
        profile.reset();
        if (sent < static_cast<std::size_t>(files)) {
            fail(fmt::format("the window sent {} of {} files in {:.1f} s (its output: {})", sent, files, run.seconds,
                             (runtime_.path() / "window.out").string()));
        }
        windowAtOnce_ = standin::uploadArea(standin_->server())->uploadsAtOnce().mean();
        // The pings of the drain's last moments get their miss limit to be
        // answered; the memory settles meanwhile.
        const auto settled = end + std::chrono::seconds(3);
        while (Clock::now() < settled) {
            run.sample(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        run.settledMiB = run.sample(pid);
        pinger.stop();
        run.answers = judge(pinger.pings(), start, end, kMissLimit);
        run.pingerRealtime = pinger.realtime();
        // Ended as the desktop ends it at logout, and waited for, so the
        // command has the processors to itself.
        ::kill(pid, SIGTERM);
        window.waitForExit(std::chrono::seconds(30));
        return run;
    }

    // The sign-in sheet's two screens, their text set and their button
    // pressed as assistive input does.
    void signIn(const AccessibleNode& app) {
        struct Screen {
            const char* field;
            const char* button;
            const char* text;
        };
        for (const Screen& screen : {Screen{"EMAIL", "Next", kEmail}, Screen{"PASSWORD", "Login", kPassword}}) {
            const AccessibleNode field = await([&] {
                return app.find([&](const AccessibleNode& node) {
                    return node.name() == screen.field && node.has(ATSPI_STATE_EDITABLE) &&
                           node.has(ATSPI_STATE_SHOWING);
                });
            });
            if (!field || !field.setText(screen.text)) fail(std::string("no sign-in field ") + screen.field);
            const AccessibleNode button = await([&] {
                auto node = showing(app, ATSPI_ROLE_PUSH_BUTTON, screen.button);
                return node && node.has(ATSPI_STATE_ENABLED) ? node : AccessibleNode();
            });
            if (!button || !button.doAction("Press")) fail(std::string("no button ") + screen.button);
        }
    }

    // Clicks the gallery's row in the source list; its pane's "Add Files".
    AccessibleNode chooseTheGallery(const AccessibleNode& app, test::XKeyboard& keyboard) {
        const AccessibleNode row = await([&] {
            return app.find([](const AccessibleNode& node) {
                return node.name() == kGallery && node.has(ATSPI_STATE_SHOWING) && node.screenExtents().has_value();
            });
        });
        if (!row || !clickOn(keyboard, row)) fail("no gallery row to click");
        const AccessibleNode add = await([&] { return showing(app, ATSPI_ROLE_PUSH_BUTTON, "Add Files"); });
        if (!add) fail("the gallery's pane shows no Add Files");
        return add;
    }

    // In the chooser: the folder typed into its name field and gone to,
    // every file listed, clicked into and selected with Ctrl+A. Returns its
    // Upload button.
    AccessibleNode chooseTheFolder(const AccessibleNode& app, test::XKeyboard& keyboard, int files) {
        // The chooser is a window of its own, with its Upload button.
        const AccessibleNode chooser = await([&] {
            for (const auto& top : app.children()) {
                if ((top.role() == ATSPI_ROLE_DIALOG || top.role() == ATSPI_ROLE_FILE_CHOOSER) && top.has(ATSPI_STATE_SHOWING) &&
                    showing(top, ATSPI_ROLE_PUSH_BUTTON, "Upload")) {
                    return top;
                }
            }
            return AccessibleNode();
        });
        if (!chooser) fail("no chooser with an Upload button");
        const AccessibleNode upload = showing(chooser, ATSPI_ROLE_PUSH_BUTTON, "Upload");
        const AccessibleNode name = await([&] {
            return chooser.find([](const AccessibleNode& node) {
                return node.has(ATSPI_STATE_EDITABLE) && node.has(ATSPI_STATE_SHOWING) &&
                       node.role() == ATSPI_ROLE_TEXT;
            });
        });
        // A folder's path in the name field and Upload go to the folder.
        if (!name || !name.setText(media_.string())) fail("no name field in the chooser");
        if (!clickOn(keyboard, upload)) fail("the chooser's Upload could not be clicked");
        AccessibleNode view;
        const bool listed = awaitTrue([&] {
            std::vector<AccessibleNode> views;
            collectViews(chooser, views);
            for (const auto& candidate : views) {
                if (candidate.tableRows() == files || candidate.childCount() == files) view = candidate;
            }
            return static_cast<bool>(view);
        });
        if (!listed) fail(fmt::format("the chooser never listed the {} files", files));
        if (!clickOn(keyboard, view) || !keyboard.pressWithControl('a')) fail("Ctrl+A could not be pressed");
        if (!awaitTrue([&] { return view.selectedTableRows() == files; })) {
            fail(fmt::format("{} of {} files selected", view.selectedTableRows(), files));
        }
        return upload;
    }

    // The installed command over the same files, into another gallery,
    // from its start to its exit; its sign-in stored first.
    double commandSeconds(const std::vector<std::filesystem::path>& files) {
        const auto home = runtime_.path() / "command";
        std::filesystem::create_directories(home);
        const std::string executable = (prefix_ / "bin" / "tolvane-upload").string();
        const std::map<std::string, std::string> environment{
            {"TOLVANE_BUNDLE_INFO", infoFile_.string()},     {"TOLVANE_LOG_LEVEL", "error"},
            {"XDG_DATA_HOME", (home / "data").string()},     {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()}};
        const auto token = standin_->issueToken();
        if (runProcess({executable, "--store-token"}, environment, home / "token.log",
                       token.key + " " + token.secret + "\n") != 0) {
            fail("the command could not store its sign-in (is a secret store running?)");
        }
        const std::string gallery = "bench-command";
        standin::duplicatesPresetsArea(standin_->server())->addAlbum(gallery);
        std::vector<std::string> command{executable, "--store", (home / "Tolvane.sqlite").string(),
                                         "--user", "bench", "--gallery-uri", "/api/v2/node/" + gallery,
                                         "--gallery-node-id", gallery, "--assume-online"};
        for (const auto& file : files) command.push_back(file.string());
        const auto before = sentCount();
        standin::uploadArea(standin_->server())->resetUploadsAtOnce();
        const auto start = Clock::now();
        const int exit = runProcess(pinned(command), environment, home / "command.log");
        const double seconds = secondsSince(start);
        commandAtOnce_ = standin::uploadArea(standin_->server())->uploadsAtOnce().mean();
        if (exit != 0 || sentCount() - before != files.size()) {
            fail(fmt::format("the command ended {} having sent {} of {} files", exit, sentCount() - before,
                             files.size()));
        }
        return seconds;
    }

    void print(int files, const WindowRun& window, double command) const {
        std::printf("files %d\n", files);
        std::printf("upload_clicked_monotonic_s %.6f\n", window.clickedAt);
        std::printf("program_cores %s\n", cores_.empty() ? "all" : cores_.c_str());
        std::printf("window_s %.2f\n", window.seconds);
        std::printf("command_s %.2f\n", command);
        std::printf("ratio %.2f\n", window.seconds / command);
        // Uploads under way at the stand-in on average (at most four).
        std::printf("uploads_at_once window %.2f command %.2f\n", windowAtOnce_, commandAtOnce_);
        std::printf("window_tenths_s");
        for (const double at : window.tenths) std::printf(" %.1f", at);
        std::printf("\n");
        std::printf("pings %zu\n", window.answers.pings);
        std::printf("ping_misses %zu\n", window.answers.misses);
        std::printf("answer_median_ms %.1f\n", window.answers.p50);
        std::printf("answer_p99_ms %.1f\n", window.answers.p99);
        std::printf("answer_worst_ms %.1f\n", window.answers.worst);
        std::printf("answer_over_16ms_share %.3f\n", window.answers.over16Share);
        // Where the worst waits were: a stall a second after Upload is not
        // one at the drain's end.
        std::printf("answer_longest_ms");
        for (const auto& stall : window.answers.longest) std::printf(" %.1f@%.2fs", stall.milliseconds, stall.at);
        std::printf("\n");
        // How late the pinger itself sent: large, and its figures are the
        // bench's own starvation, not the window's.
        std::printf("pinger_worst_lag_ms %.1f realtime %s x_server_realtime %s\n", window.answers.worstSendLag,
                    window.pingerRealtime ? "yes" : "no", xServerRealtime_ ? "yes" : "no");
        std::printf("rest_mib %.1f\n", window.restMiB);
        std::printf("end_mib %.1f\n", window.endMiB);
        std::printf("settled_mib %.1f\n", window.settledMiB);
        std::printf("peak_mib %.1f\n", window.peakMiB);
        std::printf("peak_processes %d\n", window.peakProcesses);
        std::fflush(stdout);
    }

    test::IsolatedHome home_;
    test::TempDir runtime_;
    std::unique_ptr<test::ScopedEnv> runtimeEnv_, stateEnv_, sinkEnv_;
    std::unique_ptr<test::StandinService> standin_;
    std::filesystem::path prefix_, infoFile_, media_;
    std::string cores_;
    double windowAtOnce_ = 0, commandAtOnce_ = 0;
    bool xServerRealtime_ = false;
};

}  // namespace
}  // namespace tolvane::bench

int main() {
    const int files = std::max(1, std::atoi(tolvane::bench::setting("TOLVANE_BENCH_FILES", "2000").c_str()));
    try {
        tolvane::bench::Bench bench;
        return bench.run(files);
    } catch (const tolvane::bench::Failed& failure) {
        std::printf("failed: %s\n", failure.what());
        return 1;
    }
}
