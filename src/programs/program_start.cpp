/*
 * Runs the program once its command line is read, on the calling thread, which becomes the main
 * queue's. startApplication reads and installs the information file, clears leftover snapshot
 * folders and sets the product token, then either hands over to the window or prints a report of
 * the core services. Its result is an exit status for endProcess, which flushes output and ends
 * the process at once. A broken information file stops everything at status 1, before anything
 * else is done.
 */
#include "programs/program_start.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "client/client_configuration.h"
#include "client/tolvane_urls.h"
#include "core/files/temporary_file_provider.h"
#include "core/identity/tq_networking.h"
#include "core/logging/tn_logger.h"
#include "core/user_agent.h"
#include "platform/app_paths.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"

#ifdef TOLVANE_WITH_GUI
#include "shell/window_session.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tolvane {

int startApplication(int argc, char** argv, bool check) {
    mainQueue().adoptCurrentThread();

    const std::string infoPath = mainBundlePath();
    auto checked = BundleInfo::read(infoPath);
    // The read gives either a BundleInfo or a BundleInfoProblem; on a problem nothing is installed
    // or removed, and the status is 1.
    if (auto* problem = std::get_if<BundleInfoProblem>(&checked)) {
        std::fprintf(stderr, "tolvane: the information file %s\n", problem->message().c_str());
        std::fprintf(stderr, "tolvane: start-up failed; reinstall the application or point TOLVANE_BUNDLE_INFO "
                             "at a valid Info.json.\n");
        return 1;
    }
    // `checked` is moved from here, so `bundle` reads the installed copy through mainBundle().
    setMainBundle(std::get<BundleInfo>(std::move(checked)));
    const auto& bundle = mainBundle();

    // Snapshot folders of uploads that an earlier run did not finish.
    TemporaryFileProvider::removeLeftoverFolders();

    TQNetworking::installProductToken(bundle);
#ifdef TOLVANE_WITH_GUI
    // The window's own exit status is returned as it is, and the report below is skipped.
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
        // With the suffix the names read, for example, "TN_API_CONSUMER_KEY_INSIDE".
        const char* suffix = bundle.isInsideEnvironment() ? "_INSIDE" : "";
        std::printf("Consumer credential: missing. Put the service's key and secret under \"TN_API_CONSUMER_KEY%s\" "
                    "and \"TN_API_CONSUMER_SECRET%s\" in %s, or set the environment variables of the same names.\n",
                    suffix, suffix, infoPath.c_str());
    }

    const auto token = TQNetworking::readToken();
    // A secret store that could not be read is reported by its error, kept apart from "Signed in:
    // no", which means the read worked and found no token.
    if (!token.ok()) {
        std::printf("Secret store: %s\n", token.error().description().c_str());
    } else {
        std::printf("Signed in: %s\n", token.value() ? "yes" : "no");
    }

    TNLogger::shared().debug(DefaultLogs::global, "Core services started.");
    // Flushed here because endProcess ends with _Exit, which skips the exit handlers that might
    // flush the log.
    TNLogger::shared().flush();
#ifdef TOLVANE_WITH_GUI
    std::printf("Core services are ready. Start tolvane without --check to open the window.\n");
#else
    std::printf("Core services are ready. This build has no window (configured without TOLVANE_BUILD_GUI); "
                "tolvane-upload uploads from the command line.\n");
#endif
    return 0;
}

void endProcess(int status) {
    // _Exit flushes no stdio stream, so every one is flushed first.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace tolvane
