// Drains a watched folder of COUNT new files through the automatic-upload
// engine to the stand-in and prints the engine's CPU time per file. The
// stand-in runs in a child process (forked before any thread starts), so
// this process's CPU (getrusage: user + system) is the engine's alone: the
// listing, the record reads and writes, gallery creation, duplicate checks
// and uploads. The stand-in hashes each body and keeps nothing.
//
// Files lie in sub-folders of 1,000 (one gallery each), a few bytes each, so
// the cost measured is the engine's per file rather than the bytes sent.
//
// Usage: tolvane_autoupload_drain_bench COUNT
// Prints "files N", "cpu_seconds S", "wall_seconds S", "cpu_ms_per_file M",
// "requests_per_file R" (every HTTPS request the stand-in served meanwhile).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/limits/upload_limits_manager.h"
#include "api/tq_api_stored_token.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "autoupload/folder_scan_environment.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/logging/tn_logger.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "standin/routes_account.h"
#include "standin/routes_upload.h"
#include "standin/standin_server.h"
#include "standin/test_certificates.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/tq_api_node_store.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/upload_notifications.h"

using namespace tolvane;

namespace {

// Both sides use this pair: the child registers it with addConsumer, and this process signs with
// it through TolvaneSDK::setClientCredential.
const OAuthCredential kConsumer{"bench-consumer-key", "bench-consumer-secret"};
// One name used throughout: the scan environment's signed-in user, the child's account, and the
// saved user record's uri and username.
constexpr const char* kUser = "bench";

// Adds user and system CPU time in seconds over every thread of this process. RUSAGE_SELF leaves
// out the forked child. For example, 1 s user plus 250000 µs system gives 1.25.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Accepts JPEG files only, as an account's limits would.
class JpegLimits final : public UploadLimitsProvider {
public:
    // Builds the limits object once, with only an image limit whose single accepted extension is
    // jpg. Both uploadLimits overloads hand out this same shared, const pointer.
    JpegLimits() {
        UploadLimitFields image;
        image.type = FileType::image;
        image.acceptedFileExtensions = {"jpg"};
        UploadLimitsFields fields;
        fields.imageUploadLimit = std::make_shared<const UploadLimit>(std::move(image));
        fields.uri = "bench";
        limits_ = std::make_shared<const BaseUploadLimits>(std::move(fields));
    }
    // Calls the completion at once on the calling thread, so the engine never waits for limits.
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(limits_);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override { return limits_; }
    void clearCache() override {}

private:
    UploadLimitsPtr limits_;
};

// Holds what the parent learns from the child: the pid to kill and reap, the port and CA file for
// TLS, the issued token, the account's root uri, and the two pipe ends. A port of 0 marks a failed
// start, and main checks for it.
struct StandinInfo {
    pid_t pid = -1;
    int port = 0;
    std::string ca;
    OAuthCredential token;
    std::string rootUri;
    int answers = -1;  // the stand-in's lines
    int ask = -1;      // a byte asks for the number of requests served
};

// Reads one byte at a time so that nothing past the newline is taken from the pipe, which leaves
// the next answer for the next call. It stops at a newline, at end of file or on an error, and
// returns what it has read, which is empty if the child closed its end.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The stand-in in a child process; its facts come back over a pipe, and
// so does the number of requests it has served whenever a byte is written
// to `ask`.
StandinInfo startStandin(const std::filesystem::path& work) {
    // fds carries lines from the child to the parent, and ask carries query bytes from the parent
    // to the child.
    int fds[2];
    int ask[2];
    // If a pipe cannot be made, the default StandinInfo is returned; its port of 0 is reported by
    // main.
    if (::pipe(fds) != 0) return {};
    if (::pipe(ask) != 0) return {};
    // fork copies only the calling thread. Any thread this process had already started would be
    // missing in the child, which is why main forks first.
    const pid_t pid = ::fork();
    // In the child, the unused ends are closed so that each reader gets end of file once the other
    // side closes its end.
    if (pid == 0) {
        ::close(fds[0]);
        ::close(ask[1]);
        // The TLS files are written under work/tls. The CA path goes to the parent, which points
        // TOLVANE_CA_FILE and the session configuration at it.
        auto tls = standin::makeTLSFiles(work / "tls", "tolvane bench authority", standin::standinDNSNames(),
                                         {"127.0.0.1"});
        standin::StandinServer server(tls);
        server.addConsumer(kConsumer.key, kConsumer.secret);
        standin::registerAllRoutes(server);
        standin::uploadArea(server)->setKeepsFiles(false);
        const int port = server.start();
        const auto [key, secret] = server.issueToken();
        const std::string root = standin::accountArea(server)->addAccount(key, standin::AccountUser{kUser});
        // Writes one space-separated line: port, CA path, token key, token secret, root uri. The
        // parent reads it back with >> in this order, so a field containing a space would shift
        // every field after it.
        const std::string line = std::to_string(port) + " " + tls.caCertificate.string() + " " + key + " " + secret +
                                 " " + root + "\n";
        (void)!::write(fds[1], line.data(), line.size());
        char byte = 0;
        // Each byte read produces one line holding the number of requests the server has handled
        // so far. The loop ends only when the parent's write end reaches end of file.
        while (::read(ask[0], &byte, 1) == 1) {
            const std::string served = std::to_string(server.requests().size()) + "\n";
            (void)!::write(fds[1], served.data(), served.size());
        }
        // The child then stays paused so the server keeps serving; the parent ends it with SIGKILL
        // and reaps it with waitpid.
        for (;;) ::pause();  // until the parent ends it
    }
    ::close(fds[1]);
    ::close(ask[0]);
    // The parent blocks in readLine until the child has started the server, issued the token and
    // written its line.
    StandinInfo info;
    info.pid = pid;
    info.answers = fds[0];
    info.ask = ask[1];
    std::istringstream in(readLine(info.answers));
    in >> info.port >> info.ca >> info.token.key >> info.token.secret >> info.rootUri;
    return info;
}

// Writes one query byte and parses the reply line. It returns -1 if the write fails and 0 for an
// empty reply, because atol gives 0. main takes the difference between one reading before the
// drain and one after it.
long requestsServed(const StandinInfo& standin) {
    if (::write(standin.ask, "?", 1) != 1) return -1;
    return std::atol(readLine(standin.answers).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // COUNT defaults to 1000. Non-numeric text becomes 0 through atol, and the range check rejects
    // it.
    const long count = argc > 1 ? std::atol(argv[1]) : 1000;
    if (count <= 0 || count > 1'000'000) {
        std::fprintf(stderr, "usage: tolvane_autoupload_drain_bench COUNT (1 to 1,000,000)\n");
        return 2;
    }
    // The pid in the folder name keeps runs that overlap apart; the folder is removed at the end
    // of a normal run.
    const auto work = std::filesystem::temp_directory_path() / ("tolvane-drain-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const StandinInfo standin = startStandin(work);  // before any thread of this process
    if (standin.port == 0) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    TNLogger::shared().setMinimumLevel(LogLevel::error);  // every file logs several lines at debug level
    // This thread becomes the main queue that runUntil turns below.
    mainQueue().adoptCurrentThread();

    // Points the SDK at the child's server: the domain, upload host, port and CA file are replaced
    // in the bundle's keys before TolvaneURLs::reloadForTesting is called.
    nlohmann::json keys = mainBundle().keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = standin::kStandinDomain;
    keys["TOLVANE_INSIDE_UPLOAD_HOST"] = std::string("upload.") + standin::kStandinDomain;
    keys["TOLVANE_INSIDE_PORT"] = std::to_string(standin.port);
    keys["TOLVANE_CA_FILE"] = standin.ca;
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(kConsumer);
    const OAuthCredential token = standin.token;
    // The lambda holds its own copy of the token; the source is cleared again during teardown.
    TQAPI::setStoredTokenSourceForTesting([token] { return token; });
    // Folder scans see kUser as the signed-in user and take their limits from JpegLimits through
    // an UploadLimitsManager.
    setFolderScanEnvironment({[] { return std::optional<std::string>(kUser); },
                              std::make_shared<UploadLimitsManager>(std::make_shared<JpegLimits>())});

    // The folder: sub-folders of 1,000 small, distinct files.
    const auto watched = work / "Photos";
    // Each file is named by its overall index and grouped by i / 1000. For example, index 2345
    // goes into d2 as IMG_2345.jpg. A folder is created when i % 1000 == 0, which is before its
    // first file is written.
    for (long i = 0; i < count; ++i) {
        const auto folder = watched / ("d" + std::to_string(i / 1000));
        if (i % 1000 == 0) std::filesystem::create_directories(folder);
        // A JPEG's first bytes: a file not of its kind is never sent.
        std::ofstream(folder / ("IMG_" + std::to_string(i) + ".jpg"), std::ios::binary) << std::string("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x08\0\x08\x01\x01\x11\0\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 25) << "file " << i;
    }

    // The signed-in user and a root Folder under the child's root uri are saved before any part of
    // the engine is built.
    auto store = DataManager::open(work / "Tolvane.sqlite");
    {
        auto context = store->mainContext();
        UserRecordValues user;
        user.uri = std::string("/api/v2/user/") + kUser;
        user.username = kUser;
        user.rootUri = standin.rootUri;
        UserEntity::createOrUpdate(user, *context)->setAuthenticated(true);
        URIEntity::fetchOrCreate<Folder>(standin.rootUri, true, *context)->setName(kUser);
        context->save();
    }
    // Every session made from this configuration trusts the child's CA file.
    URLSessionConfiguration configuration;
    configuration.caFile = standin.ca;
    auto network = std::make_shared<NetworkManager>(std::make_shared<ManualNetworkReachability>(),
                                                    std::make_shared<ApplicationPowerManager>());
    auto api = TQAPIManager::create(configuration);
    auto defaults = std::make_shared<UserDefaults>(work / "group-defaults.json");
    auto folders = std::make_shared<FolderManager>(defaults);
    // The engine looks up its collaborators here. The main context, the TQAPINodeStore and the API
    // manager are registered under names.
    Dependencies::Container container;
    container.registerDependency(store);
    container.registerDependency(store->mainContext(), "mainContext");
    container.registerDependency(network);
    container.registerDependency(folders);
    container.registerDependency(defaults);
    AuthenticatedUserManager::Services services;
    services.dataManager = store;
    // The token check always answers true and clearing does nothing, so the user stays signed in
    // throughout the run.
    services.hasToken = [] { return true; };
    services.clearToken = [] {};
    auto users = std::make_shared<AuthenticatedUserManager>(std::move(services));
    container.registerDependency(users);
    container.registerDependency(std::shared_ptr<NodeStore>(std::make_shared<TQAPINodeStore>(api)), "apiNodeStore");
    container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(api), "apiNodeStore");

    // Only the observer below changes these counters. Each autoUploadCompleted note that carries
    // the error key counts as failed, and any other note counts as uploaded.
    long uploaded = 0;
    long failed = 0;
    auto& center = NotificationCenter::defaultCenter();
    ScopedObserver completions(center, center.addObserver(UploadNotification::autoUploadCompleted,
                                                          [&](const Notification& note) {
                                                              if (note.userInfo.count(UploadNotificationKey::error)) ++failed;
                                                              else ++uploaded;
                                                          }));

    // The watched folder is added before the manager is created and its media providers are
    // configured.
    folders->add(AutoUploadFolder::make(watched));
    auto manager = AutoUploadManager::create({nullptr, nullptr, std::make_shared<TNSDKSessionManager>(configuration, true)},
                                             container);
    manager->configureMediaProviders();
    // This waiting happens before the CPU, clock and request readings, so it is not part of the
    // figures.
    for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();

    const long requestsBefore = requestsServed(standin);
    const double cpuBefore = cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    // The CPU and wall readings are taken just before the pause is lifted, so the drain starts
    // inside the measured span.
    manager->setPause(std::nullopt);
    // Turns the main queue until every file has reported completion and the manager has no running
    // files and is idle, or until two hours pass, in which case drained is false.
    const bool drained = mainQueue().runUntil(
        [&] { return uploaded + failed >= count && manager->runningFileCount() == 0 && manager->isIdle(); },
        std::chrono::hours(2));
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long requests = requestsServed(standin) - requestsBefore;

    // Operations are cancelled, the manager is released and pending main-queue tasks are run
    // before the child is killed, reaped and the work folder removed.
    manager->cancelAllOperations();
    manager.reset();
    mainQueue().runPending();
    ::kill(standin.pid, SIGKILL);
    ::waitpid(standin.pid, nullptr, 0);
    std::filesystem::remove_all(work);
    TQAPI::setStoredTokenSourceForTesting(nullptr);

    // For example, 2.5 s of CPU over 1000 files prints cpu_ms_per_file 2.5000, and 3000 requests
    // over 1000 files prints requests_per_file 3.000.
    std::printf("files %ld\nuploaded %ld\nfailed %ld\ncpu_seconds %.3f\nwall_seconds %.3f\ncpu_ms_per_file %.4f\n"
                "requests_per_file %.3f\n",
                count, uploaded, failed, cpu, wall, 1000.0 * cpu / static_cast<double>(count),
                static_cast<double>(requests) / static_cast<double>(count));
    // The figures are printed even on failure. The exit code is 1 if the wait timed out or any
    // file did not upload.
    if (!drained || uploaded != count) {
        std::fprintf(stderr, "the folder was not drained: %ld of %ld uploaded, %ld failed\n", uploaded, count, failed);
        return 1;
    }
    return 0;
}
