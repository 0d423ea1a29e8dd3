// A photographer's drain through the real window, against the upload
// command on the same files, in one run: the application runs in a child
// process on this bench's own X server (Xvfb) against the in-process
// stand-in, signed in with a gallery chosen; a driver inside it presses the
// gallery bar's "Add Files", goes to the folder in the chooser, selects
// every file (Ctrl+A) and presses the chooser's upload button. From outside,
// this process pings the window as a window manager does (_NET_WM_PING)
// every 25 ms, waiting for each answer, which the window's main thread gives
// once it turns to its events; and counts the files the stand-in holds.
// Then `tolvane-upload` sends the same files into another gallery.
//
// Prints: the time from the upload button to all sent for the window and
// for the command and their ratio; the main thread's answer while the
// window drains (median, 99th percentile, worst, share over 16 ms); the
// window's memory at rest (gallery chosen, before the files) and after all
// were sent, and its peak; then once the analyses of the photos sent are
// under way. Goals: ratio under 1.5, the 99th percentile
// under 16 ms and the worst under 100 ms, the end within 150 MiB of rest.
//
// A gtest executable because the window's side is the end-to-end tests'
// harness (tests/support/app_under_test.h, app_driver.h); run by
// bench/window_drain_vs_command.sh under a throw-away secret store (the
// command keeps its sign-in there). Files: TOLVANE_BENCH_FILES (2,000).
// TOLVANE_BENCH_ANALYSIS=off has the service turn the on-device analysis
// off, which the window runs on every photo it sends and the command does
// not: the difference is what the analysis costs the drain.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "../uploads/upload_bench_kit.h"
#include "core/imaging/jpeg_codec.h"
#include "shell/main_window.h"
#include "shell/upload_pane/upload_pane.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_limits_flags.h"
#include "standin/routes_upload.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace window_drain_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Drain";

// steady_clock is CLOCK_MONOTONIC on Linux: the same in both processes.
std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Inside the application's process

// The gallery chosen, then (once the bench says so through E2E_GO_FLAG)
// the gallery bar's Add Files, the folder in the chooser, every file
// selected, the upload button.
void addTheFolderThroughTheChooser() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    window->resize(1200, 860);
    if (!chooseSourceRow(*window, kGallery)) return say("failed: no gallery pane");
    shell::UploadPane* pane = window->uploadPane();
    if (!waitFor([&] { return pane->dataSource() != nullptr && !pane->dataSource()->isReadingFirstContent(); })) {
        return say("failed: the pane shows no gallery");
    }
    say("ready");
    const std::string go = environment("E2E_GO_FLAG");
    // The bench measures the window at rest meanwhile (a few seconds).
    if (!QTest::qWaitFor([&] { return std::filesystem::exists(go); }, 600'000)) return say("failed: never told to go");

    auto* add = window->findChild<QToolButton*>(QStringLiteral("addButton"));
    if (!add || !add->isVisible()) return say("failed: no Add Files button");
    QTest::mouseClick(add, Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    if (!waitFor([&] {
            return (chooser = window->findChild<QFileDialog*>(QStringLiteral("uploadMediaChooser"))) && chooser->isVisible();
        })) {
        return say("failed: no file chooser");
    }
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
    if (!name || !list) return say("failed: a chooser without its name field or list");
    const QString folder = QString::fromStdString(environment("E2E_MEDIA_DIR"));
    const int expected = std::stoi(environment("E2E_FILE_COUNT"));
    if (!goToFolder(*chooser, *name, folder)) return say("failed: the chooser did not go to " + folder.toStdString());
    // The chooser lists the folder as it reads it: a person waits until
    // all are there, then selects them all.
    if (!waitFor([&] { return list->model()->rowCount(list->rootIndex()) == expected; })) {
        return say(fmt::format("failed: the chooser lists {} of {} files", list->model()->rowCount(list->rootIndex()),
                               expected));
    }
    list->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    if (!waitFor([&] { return chooser->selectedFiles().size() == expected; })) {
        return say(fmt::format("failed: {} of {} files selected", chooser->selectedFiles().size(), expected));
    }
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    QPushButton* upload = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!upload) return say("failed: no upload button");
    say(fmt::format("upload-pressed {}", nowNanoseconds()));
    QTest::mouseClick(upload, Qt::LeftButton);
    if (!waitFor([&] { return window->findChild<QFileDialog*>(QStringLiteral("uploadMediaChooser")) == nullptr; })) {
        return say("failed: the chooser stayed open");
    }
    say(fmt::format("chooser-closed {}", nowNanoseconds()));
}

TEST(WindowDrainProcess, DISABLED_AddsTheFolderThroughTheChooser) { runTheApplicationWith(&addTheFolderThroughTheChooser); }

// ---------------------------------------------------------------------------
// The bench's process

// Pings the application's window from outside as a window manager does and
// times each answer; one ping at a time, the next 25 ms after the last was
// sent (at once when its answer took longer).
class WindowPinger {
public:
    WindowPinger(const std::string& display, pid_t pid) {
        int screenNumber = 0;
        connection_ = xcb_connect(display.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection_)) return;
        auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&iterator);
        root_ = iterator.data->root;
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        // The answer goes to the root window with a mask the window manager
        // selects there: Qt sends it with StructureNotify|SubstructureRedirect,
        // other toolkits with SubstructureNotify|SubstructureRedirect. Only
        // one client may select SubstructureRedirect (it would hold every
        // window's mapping), so both notify masks, never the redirect.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        window_ = largestViewableWindowOf(pid, pidAtom);
    }
    ~WindowPinger() {
        stop();
        if (connection_) xcb_disconnect(connection_);
    }
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    bool found() const { return window_ != XCB_NONE; }

    void start() {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Answer times in milliseconds, with when each ping was sent.
    struct Answer {
        Clock::time_point sent;
        double milliseconds;
    };
    std::vector<Answer> answers() const { return answers_; }
    // Pings not answered within two seconds.
    int missed() const { return missed_; }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    xcb_window_t largestViewableWindowOf(pid_t pid, xcb_atom_t pidAtom) {
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree) return XCB_NONE;
        xcb_window_t best = XCB_NONE;
        int bestArea = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t child = children[i];
            auto* property = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, child, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = property && xcb_get_property_value_length(property) == 4 &&
                              *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) ==
                                  static_cast<std::uint32_t>(pid);
            std::free(property);
            if (!ours) continue;
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, child), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, child), nullptr);
            const int area = geometry ? geometry->width * geometry->height : 0;
            std::free(geometry);
            if (viewable && area > bestArea) {
                best = child;
                bestArea = area;
            }
        }
        std::free(tree);
        return best;
    }

    void run() {
        std::uint32_t serial = 0;
        const int fd = xcb_get_file_descriptor(connection_);
        while (running_) {
            const auto sent = Clock::now();
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window_;
            event.type = protocols_;
            event.data.data32[0] = ping_;
            event.data.data32[1] = XCB_CURRENT_TIME;
            event.data.data32[2] = window_;
            event.data.data32[3] = ++serial;  // comes back in the answer
            xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(connection_);
            bool answered = false;
            while (!answered && running_) {
                while (xcb_generic_event_t* received = xcb_poll_for_event(connection_)) {
                    if ((received->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(received);
                        answered = answered ||
                                   (message->data.data32[0] == ping_ && message->data.data32[3] == serial);
                    }
                    std::free(received);
                }
                if (answered || xcb_connection_has_error(connection_)) break;
                // An answer that never comes is counted as a miss, and the
                // next ping goes out, so one lost answer cannot stop the count.
                if (Clock::now() - sent > std::chrono::seconds(2)) break;
                pollfd wait{fd, POLLIN, 0};
                (void)::poll(&wait, 1, 5);
            }
            if (xcb_connection_has_error(connection_)) break;
            if (!answered) {
                ++missed_;
                continue;
            }
            answers_.push_back({sent, std::chrono::duration<double, std::milli>(Clock::now() - sent).count()});
            std::this_thread::sleep_until(sent + std::chrono::milliseconds(25));
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t protocols_ = XCB_NONE;
    xcb_atom_t ping_ = XCB_NONE;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::vector<Answer> answers_;  // written by the thread until stop()
    int missed_ = 0;
};

// VmRSS or VmHWM of a process, in MiB.
double memoryMiB(pid_t pid, const char* field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    }
    return 0;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

class WindowDrainBench : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>("1280x900x24");
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), kGallery, "Album");
        answerLaunchAtLoginOffer();
        media = runtime.path() / "Photos";
        std::filesystem::create_directories(media);
        goFlag = runtime.path() / "go";
        standin::uploadArea(standin->server())->setKeepsFiles(false);
        const char* analysis = std::getenv("TOLVANE_BENCH_ANALYSIS");
        if (analysis && std::string_view(analysis) == "off") {
            standin::limitsFlagsArea(standin->server())
                ->setFeatureFlags({{"apps.mac.machine-learning.enable", false}}, std::nullopt);
        }
    }

    // Small real JPEGs (so the pane's thumbnails decode), each its own
    // bytes: 240 x 180 of noise from a fixed seed.
    std::vector<std::filesystem::path> writePhotos(int count) {
        std::vector<std::filesystem::path> files;
        std::mt19937 random(57);
        RasterImage image;
        image.width = 240;
        image.height = 180;
        image.pixels.resize(static_cast<std::size_t>(image.width * image.height * 3));
        for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random() & 0x3f);
        for (int i = 0; i < count; ++i) {
            // A patch of its own keeps every file's digest apart.
            for (int p = 0; p < 64; ++p) image.pixels[static_cast<std::size_t>(random() % image.pixels.size())] = random() & 0xff;
            const auto bytes = jpeg_codec::encode(image, 85);
            if (!bytes) continue;
            files.push_back(media / fmt::format("IMG_{:05}.jpg", i));
            std::ofstream(files.back(), std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        }
        return files;
    }

    // Polled while the window drains: a count, never a copy of the received
    // uploads, which would hold the stand-in's lock that every upload
    // arriving needs, and so slow the window's drain and not the command's.
    std::size_t sentCount() const { return standin::uploadArea(standin->server())->completeCount(); }

    // The upload command over the same files, into another gallery, from
    // its start to its exit; its sign-in stored first in the secret store.
    double commandSeconds(const std::vector<std::filesystem::path>& files) {
        const auto home = runtime.path() / "command";
        std::filesystem::create_directories(home);
        const std::map<std::string, std::string> environment{
            {"TOLVANE_BUNDLE_INFO", infoFile.string()}, {"TOLVANE_LOG_SINK", "file"}, {"TOLVANE_LOG_LEVEL", "error"},
            {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()}};
        const auto token = standin->issueToken();
        if (bench::runProcess({TOLVANE_UPLOAD_EXECUTABLE, "--store-token"}, environment, home / "token.log",
                              token.key + " " + token.secret + "\n") != 0) {
            ADD_FAILURE() << "the command could not store its sign-in (is a secret store running?)";
            return 0;
        }
        const std::string gallery = "bench-command";
        standin::duplicatesPresetsArea(standin->server())->addAlbum(gallery);
        std::vector<std::string> command{TOLVANE_UPLOAD_EXECUTABLE, "--store", (home / "Tolvane.sqlite").string(),
                                         "--user", "bench", "--gallery-uri", "/api/v2/node/" + gallery,
                                         "--gallery-node-id", gallery, "--assume-online"};
        for (const auto& file : files) command.push_back(file.string());
        const auto before = sentCount();
        standin::uploadArea(standin->server())->resetUploadsAtOnce();
        const auto start = Clock::now();
        const int exit = bench::runProcess(command, environment, home / "command.log");
        const double seconds = bench::secondsSince(start);
        commandAtOnce = standin::uploadArea(standin->server())->uploadsAtOnce().mean();
        EXPECT_EQ(exit, 0);
        EXPECT_EQ(sentCount() - before, files.size()) << "the command did not send every file";
        return seconds;
    }

    std::unique_ptr<XvfbDisplay> display;
    std::filesystem::path media, goFlag;
    double commandAtOnce = 0;  // uploads under way on average at the stand-in
};

TEST_F(WindowDrainBench, TheWindowDrainsAFolderAsFastAsTheCommandAndKeepsAnswering) {
    const char* count = std::getenv("TOLVANE_BENCH_FILES");
    const int files = count ? std::max(1, std::atoi(count)) : 2'000;
    const auto photos = writePhotos(files);
    ASSERT_EQ(photos.size(), static_cast<std::size_t>(files));

    auto environment = xPlatform(*display);
    environment["E2E_MEDIA_DIR"] = media.string();
    environment["E2E_GO_FLAG"] = goFlag.string();
    environment["E2E_FILE_COUNT"] = std::to_string(files);
    environment["ASAN_OPTIONS"] = std::nullopt;
    startApplication("WindowDrainProcess.DISABLED_AddsTheFolderThroughTheChooser", environment);
    ASSERT_TRUE(lineStartingWith("ready")) << seen;
    const pid_t pid = application->pid();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double restMiB = memoryMiB(pid, "VmRSS:");

    WindowPinger pinger(display->name(), pid);
    ASSERT_TRUE(pinger.found()) << "no window of the application on the display";
    pinger.start();
    standin::uploadArea(standin->server())->resetUploadsAtOnce();
    std::ofstream(goFlag) << "go\n";
    const auto pressed = lineStartingWith("upload-pressed");
    ASSERT_TRUE(pressed) << seen;
    const Clock::time_point start{std::chrono::nanoseconds(std::stoll(pressed->substr(pressed->find(' ') + 1)))};
    // Every file held by the stand-in; the application's lines drained
    // meanwhile, so its pipe never fills.
    const auto limit = start + std::chrono::seconds(std::max(120, files / 5));
    std::size_t sent = 0;
    // When each tenth of the files had been sent: a slow start (reading
    // the chosen files, queuing their rows) tells apart from a slow drain.
    std::vector<double> tenths;
    while ((sent = sentCount()) < static_cast<std::size_t>(files) && Clock::now() < limit) {
        while (tenths.size() < 9 && sent * 10 >= (tenths.size() + 1) * static_cast<std::size_t>(files)) {
            tenths.push_back(bench::secondsSince(start));
        }
        if (auto line = application->readLine(std::chrono::milliseconds(20))) seen += *line + "\n";
    }
    const double windowSeconds = bench::secondsSince(start);
    const double windowAtOnce = standin::uploadArea(standin->server())->uploadsAtOnce().mean();
    pinger.stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double endMiB = memoryMiB(pid, "VmRSS:");
    const double peakMiB = memoryMiB(pid, "VmHWM:");
    // The analyses of the photos sent begin once the drain has been quiet
    // for 2 s: their engines' memory, a few seconds in.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double analysingMiB = memoryMiB(pid, "VmRSS:");
    application->kill();
    ASSERT_EQ(sent, static_cast<std::size_t>(files)) << "the window sent " << sent << " in " << windowSeconds << " s\n"
                                                     << seen;

    std::vector<double> answers;
    for (const auto& answer : pinger.answers()) {
        if (answer.sent >= start) answers.push_back(answer.milliseconds);
    }
    const double over16 = answers.empty() ? 0
                                          : static_cast<double>(std::count_if(answers.begin(), answers.end(),
                                                                              [](double ms) { return ms > 16; })) /
                                                static_cast<double>(answers.size());
    const double command = commandSeconds(photos);

    // A try of the chooser's road that had to be repeated.
    for (std::size_t at = seen.find("chooser: "); at != std::string::npos; at = seen.find("chooser: ", at + 1)) {
        std::printf("%s\n", seen.substr(at, seen.find('\n', at) - at).c_str());
    }
    std::printf("files %d\n", files);
    std::printf("window_s %.2f\n", windowSeconds);
    std::printf("command_s %.2f\n", command);
    if (command > 0) std::printf("ratio %.2f\n", windowSeconds / command);  // none when the command failed
    // Uploads under way at the stand-in on average (at most four): what
    // keeps the window below four is time between one upload and the next.
    std::printf("uploads_at_once window %.2f command %.2f\n", windowAtOnce, commandAtOnce);
    std::printf("window_tenths_s");
    for (const double at : tenths) std::printf(" %.1f", at);
    std::printf("\n");
    std::printf("answers %zu\n", answers.size());
    std::printf("pings_unanswered %d\n", pinger.missed());
    std::printf("answer_median_ms %.1f\n", percentile(answers, 0.5));
    std::printf("answer_p99_ms %.1f\n", percentile(answers, 0.99));
    std::printf("answer_worst_ms %.1f\n", answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end()));
    std::printf("answer_over_16ms_share %.3f\n", over16);
    std::printf("rest_mib %.1f\n", restMiB);
    std::printf("end_mib %.1f\n", endMiB);
    std::printf("peak_mib %.1f\n", peakMiB);
    std::printf("analysing_mib %.1f\n", analysingMiB);
    std::fflush(stdout);
}

}  // namespace
}  // namespace window_drain_bench
}  // namespace tolvane::test
