// Entry point. Checks the information file (1 when it is broken), then opens
// the window (built with the GUI) or, with --check or without the GUI,
// brings up the core services, reports what it found and exits 0. A wrong
// command line exits 2; no display at all exits 3.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "client/client_configuration.h"
#include "client/tolvane_urls.h"
#include "core/files/temporary_file_provider.h"
#include "core/identity/tq_networking.h"
#include "core/logging/tn_logger.h"
#include "core/user_agent.h"
#include "platform/allocator_tuning.h"
#include "platform/app_paths.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"

#ifdef TOLVANE_WITH_GUI
#include "shell/shell_application.h"
#endif

#ifndef TOLVANE_VERSION
// Fallbacks when the build defines none; only --version prints them, while the check report reads
// version and build from the information file.
#define TOLVANE_VERSION "0"
#endif
#ifndef TOLVANE_BUILD_NUMBER
#define TOLVANE_BUILD_NUMBER "0"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: tolvane [--help] [--version] [--check] [--pause | --resume]\n"
    "\n"
    "Uploads photos and videos to a Tolvane account.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --check     report the core services' state without opening the window\n"
    "  --pause     pause uploads (in the running window, if there is one)\n"
    "  --resume    resume uploads (in the running window, if there is one)\n"
    "\n"
    "Environment:\n"
    "  TOLVANE_BUNDLE_INFO      an information file to use in place of the installed Info.json\n"
    "  TN_API_CONSUMER_KEY      the service's consumer key (overrides the information file)\n"
    "  TN_API_CONSUMER_SECRET   the service's consumer secret (overrides the information file)\n"
    "  TOLVANE_LOG_LEVEL        debug, info, notice, error or fault (default debug)\n";

// Runs once the arguments were accepted; returns 1 when the information file is broken, otherwise
// the window's status or 0 after the report.
int start(int argc, char** argv, bool check) {
    using namespace tolvane;
    // The current thread becomes the main queue's thread before any service that may post work to
    // it starts.
    mainQueue().adoptCurrentThread();

    const std::string infoPath = mainBundlePath();
    // The result holds either the parsed information or a problem; a problem stops start-up before
    // any service is touched.
    auto checked = BundleInfo::read(infoPath);
    if (auto* problem = std::get_if<BundleInfoProblem>(&checked)) {
        std::fprintf(stderr, "tolvane: the information file %s\n", problem->message().c_str());
        std::fprintf(stderr, "tolvane: start-up failed; reinstall the application or point TOLVANE_BUNDLE_INFO "
                             "at a valid Info.json.\n");
        return 1;
    }
    // Installed process-wide before the steps below read it through mainBundle().
    setMainBundle(std::get<BundleInfo>(std::move(checked)));
    const auto& bundle = mainBundle();

    // Snapshot folders of uploads that an earlier run did not finish.
    TemporaryFileProvider::removeLeftoverFolders();

    // Installed before the user agent is printed below.
    TQNetworking::installProductToken(bundle);
#ifdef TOLVANE_WITH_GUI
    // With the GUI and without --check, the window's exit status is returned and the report below
    // never runs.
    if (!check) return shell::runShellApplication(argc, argv);
#else
    (void)argc;
    (void)argv;
    (void)check;
#endif
    std::printf("%s %s (%s)\n", bundle.executableName().c_str(), bundle.shortVersion().c_str(), bundle.build().c_str());
    std::printf("Information file: %s\n", infoPath.c_str());
    std::printf("User agent: %s\n", TQNetworking::userAgent().c_str());
    std::printf("Data folder: %s\n", appDataDir().c_str());
    std::printf("Service: %s\n", TolvaneURLs::apiBase().c_str());

    if (installClientCredentialFromConfiguration()) {
        std::printf("Consumer credential: configured\n");
    } else {
        // When the information says it is inside an environment, the hint names suffixed keys,
        // e.g. TN_API_CONSUMER_KEY_INSIDE.
        const char* suffix = bundle.isInsideEnvironment() ? "_INSIDE" : "";
        std::printf("Consumer credential: missing. Put the service's key and secret under \"TN_API_CONSUMER_KEY%s\" "
                    "and \"TN_API_CONSUMER_SECRET%s\" in %s, or set the environment variables of the same names.\n",
                    suffix, suffix, infoPath.c_str());
    }

    // Reading can fail, and that failure's description is printed; otherwise the value tells
    // whether a token is stored.
    const auto token = TQNetworking::readToken();
    if (!token.ok()) {
        std::printf("Secret store: %s\n", token.error().description().c_str());
    } else {
        std::printf("Signed in: %s\n", token.value() ? "yes" : "no");
    }

    TNLogger::shared().debug(DefaultLogs::global, "Core services started.");
    // Flushed so the log line is written before the process returns.
    TNLogger::shared().flush();
    std::printf("Core services are ready; the window is not built yet.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    // Arguments are checked in order, and --help or --version exits at once. For example, "tolvane
    // --help --bogus" prints the usage and exits 0, while "tolvane --bogus --help" exits 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("tolvane %s (%s)\n", TOLVANE_VERSION, TOLVANE_BUILD_NUMBER);
            return 0;
        }
        if (argument == "--check") {
            check = true;
            continue;
        }
        // Accepted so the command line is valid, but this loop sets nothing for them; argv still
        // goes to start whole.
        if (argument == "--pause" || argument == "--resume") continue;
        std::fprintf(stderr, "tolvane: unknown argument \"%s\"\n\n%s", argv[i], kUsage);
        return 2;
    }
    // Before any thread starts: the allocator's settings are not for
    // changing while other threads allocate.
    tolvane::keepFreedMemoryForReuse();
    return start(argc, argv, check);
}
