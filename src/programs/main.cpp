// Entry point: reads the command line (a wrong one exits 2), then starts the
// application (programs/program_start.h): the window, or with --check (or
// without the GUI) a report of the core services. A broken information file
// exits 1; no display at all exits 3; a store another program holds, 4; a
// store that cannot be read or written, 5 (as tolvane-upload's statuses).

#include <cstdio>
#include <string_view>

#include "client/client_configuration.h"
#include "platform/process_privacy.h"
#include "programs/program_start.h"
#include "platform/allocator_tuning.h"

#ifndef TOLVANE_VERSION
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
    "A start while a window runs hands its request to that window and exits 0. While another program\n"
    "(tolvane-upload, or a copy that does not answer) holds the store, a start says who and waits for\n"
    "it; the window opens once the store is free.\n"
    "\n"
    "Exit status: 0 when the application ended or handed its request over; 1 when it could not start\n"
    "(the information file or the store's lock file; a window says which); 2 for an unknown\n"
    "argument; 3 with no display; 4 when another program held the store and Quit was chosen rather\n"
    "than wait for it; 5 when the store cannot be read or written (a window says why). Statuses 2, 4\n"
    "and 5 mean the same for tolvane-upload.\n"
    "\n"
    "Environment:\n"
    "  TOLVANE_BUNDLE_INFO      an information file to use in place of the installed Info.json\n"
    "  TN_API_CONSUMER_KEY      the service's consumer key (overrides the information file)\n"
    "  TN_API_CONSUMER_SECRET   the service's consumer secret (overrides the information file); both are\n"
    "                           taken out of the environment once read\n"
    "  TOLVANE_ALLOW_DEBUGGER   \"1\" to let a debugger attach; otherwise no other process of the user may\n"
    "                           read this one's memory or environment\n"
    "  TOLVANE_LOG_LEVEL        debug, info, notice, error or fault (default info)\n"
    "  TOLVANE_LOG_SINK         \"file\" to log to $XDG_STATE_HOME/tolvane/logs instead of the journal\n";

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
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
        if (argument == "--pause" || argument == "--resume") continue;
        std::fprintf(stderr, "tolvane: unknown argument \"%s\"\n\n%s", argv[i], kUsage);
        return 2;
    }
    // Before any thread starts: the environment and the allocator's
    // settings are not for changing while other threads read them.
    tolvane::takeCredentialVariablesFromEnvironment();
    (void)tolvane::keepProcessFromOtherProcesses();
    tolvane::keepFreedMemoryForReuse();
    tolvane::endProcess(tolvane::startApplication(argc, argv, check));
}
