// tolvane-upload: uploads files into one gallery through the upload manager,
// without a window. It uses the stored sign-in (the access token in the
// secret store), keeps its queue in the object store, prints one line per
// change of a row and exits when nothing is left to do. Killed and started
// again with the same store, it goes on where it stopped: rows left
// uploading go back to the queue and files that already have a row are not
// queued a second time. Asked to end from outside (SIGTERM at a logout or a
// shutdown, SIGHUP, Ctrl+C), it stops as the window's Quit does: transfers
// stopped, rows saved, the store's log merged, the summary printed, and then
// ends by that signal, so a shell or a script knows it was interrupted. One program at a time owns a store: a second one
// (this command or the application) is told who holds it and exits.
//
// Usage and output: see kUsage below (`tolvane-upload --help`).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "api/limits/upload_limits_chain.h"
#include "api/tq_api_manager.h"
#include "core/dependencies/dependencies.h"
#include "client/client_configuration.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"
#include "core/user_agent.h"
#include "platform/clock.h"
#include "platform/allocator_tuning.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "platform/notification_center.h"
#include "platform/ownership_lock.h"
#include "platform/process_privacy.h"
#include "platform/termination_signals.h"
#include "platform/secret_service_presence.h"
#include "platform/secret_store.h"
#include "platform/app_paths.h"
#include "programs/upload_command/keyring_words.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/store_error.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/file_upload_maker.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_notifications.h"

namespace {

using namespace tolvane;

struct Options {
    std::filesystem::path store;
    std::string user;
    std::string galleryUri;
    std::string galleryNodeID;
    std::string galleryName = "Uploads";
    bool assumeOnline = false;
    bool progress = false;
    bool retryFailed = false;
    std::vector<std::filesystem::path> files;
};

constexpr const char* kUsage =
    "Usage: tolvane-upload --store FILE --user NAME --gallery-uri URI --gallery-node-id ID\n"
    "                      [--gallery-name NAME] [--assume-online] [--progress] [--retry-failed] [FILE...]\n"
    "       tolvane-upload --store-token [--user NAME]   (reads \"<token> <secret>\" from standard input)\n"
    "       tolvane-upload --help\n"
    "\n"
    "Uploads files into one gallery of the signed-in account, with the access token kept in the\n"
    "desktop's secret store. The queue lives in the store file: killed and started again, it goes\n"
    "on where it stopped, and a file that already has a row there is not queued again.\n"
    "\n"
    "  --store FILE            the object store file that keeps the queue (created when missing, readable\n"
    "                          by the user alone, in a folder made 0700 when missing)\n"
    "  --user NAME             the account's user name; a stored sign-in of another account is refused\n"
    "  --gallery-uri URI       the gallery's uri at the service (/api/v2/node/ID)\n"
    "  --gallery-node-id ID    the gallery's node id\n"
    "  --gallery-name NAME     the gallery's name in the store (default \"Uploads\")\n"
    "  --assume-online         do not wait for the system to report a network\n"
    "  --progress              print each upload's progress\n"
    "  --retry-failed          queue the gallery's rows that ended in error again (a file given again whose\n"
    "                          sign-in was refused, or that changed while it was sent, goes again without it)\n"
    "  --store-token           keep a sign-in made elsewhere in the secret store (with --user: as that\n"
    "                          account's, so it never signs another account's uploads)\n"
    "  --help                  show this help and exit\n"
    "\n"
    "Output, one tab-separated line each: \"queued <n>\", \"retrying <file>\", \"waiting <file> <seconds>\" (an earlier,\n"
    "interrupted copy may still reach the service), \"started <file>\", \"progress <file> <fraction>\",\n"
    "\"finished <file> <status> [<reason>]\", \"skipped <file> <reason>\", \"error <text>\", \"stopped <signal>\" and at\n"
    "the end \"summary total=<n> success=<n> duplicate=<n> error=<n> canceled=<n> other=<n>\".\n"
    "A file is reported finished only once its row is kept in the store; when the store cannot be\n"
    "written (a full disk), \"error <text>\" says so.\n"
    "Exit status: 0 when every row ended as success or duplicate, 1 when some did not, 2 for a\n"
    "usage or set-up error, 4 when another program (this one or the application) holds the store,\n"
    "5 when the store cannot be read or written (damaged, or a full disk). Statuses 2, 4 and 5 mean\n"
    "the same for tolvane.\n"
    "SIGTERM, SIGINT or SIGHUP stop it as a quit: its transfers stop, its rows are kept for the next run\n"
    "(\"stopped <signal>\", then the summary), and then it ends by that signal, so the shell sees 143, 130\n"
    "or 129 and a script or a loop stops there too (5 still when the store could not be written).\n"
    "\n"
    "Environment:\n"
    "  TOLVANE_BUNDLE_INFO      an information file to use in place of the installed Info.json\n"
    "  TN_API_CONSUMER_KEY      the service's consumer key (overrides the information file)\n"
    "  TN_API_CONSUMER_SECRET   the service's consumer secret (overrides the information file); both are\n"
    "                           taken out of the environment once read\n"
    "  TOLVANE_ALLOW_DEBUGGER   \"1\" to let a debugger attach; otherwise no other process of the user may\n"
    "                           read this one's memory or environment\n"
    "  TOLVANE_LOG_LEVEL        debug, info, notice, error or fault (default info)\n"
    "  TOLVANE_LOG_SINK         \"file\" to log to $XDG_STATE_HOME/tolvane/logs instead of the journal\n"
    "  XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME   the usual folders\n"
    "  DBUS_SESSION_BUS_ADDRESS the session bus where the secret store (Secret Service) answers\n";

void usage() { std::fputs(kUsage, stderr); }

// The account (its user uri) a user name stands for, as the service and the
// window's stored user row name it.
constexpr const char* kUserUriPrefix = "/api/v2/user/";
std::string accountOf(const std::string& user) { return kUserUriPrefix + user; }
std::string userNameOf(const std::string& account) {
    const std::string prefix = kUserUriPrefix;
    return account.starts_with(prefix) ? account.substr(prefix.size()) : account;
}

// As the application's: a status means the same for both programs.
constexpr int kExitStoreHeld = 4;
constexpr int kExitStoreFailed = 5;

// The signal that asked the run to end (0: none), and what carries the
// stop out once the manager runs. Main queue only.
int stopSignal = 0;
std::function<void()> stopRun;

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> given;
        if (arg == "--store" && (given = value())) options.store = *given;
        else if (arg == "--user" && (given = value())) options.user = *given;
        else if (arg == "--gallery-uri" && (given = value())) options.galleryUri = *given;
        else if (arg == "--gallery-node-id" && (given = value())) options.galleryNodeID = *given;
        else if (arg == "--gallery-name" && (given = value())) options.galleryName = *given;
        else if (arg == "--assume-online") options.assumeOnline = true;
        else if (arg == "--progress") options.progress = true;
        else if (arg == "--retry-failed") options.retryFailed = true;
        else if (arg == "--") {
            for (++i; i < argc; ++i) options.files.emplace_back(argv[i]);
        } else if (!arg.empty() && arg[0] != '-') options.files.emplace_back(arg);
        else return std::nullopt;
    }
    if (options.store.empty() || options.user.empty() || options.galleryUri.empty() || options.galleryNodeID.empty()) {
        return std::nullopt;
    }
    return options;
}

void line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* statusWord(std::int16_t code) {
    switch (code) {
        case 0: return "queued";
        case 1: return "uploading";
        case 4: return "success";
        case 5: return "error";
        case 6: return "canceled";
        case 7: return "duplicate";
        case 11: return "preparing";
        default: return "other";
    }
}

}  // namespace

// Keeps the access token of a sign-in made elsewhere in the secret store,
// where every later run finds it. Read from standard input so the secret
// never shows in a process listing.
int storeToken(const std::string& user) {
    char token[512] = {};
    char secret[512] = {};
    if (std::scanf("%511s %511s", token, secret) != 2) {
        std::fprintf(stderr, "tolvane-upload: expected \"<token> <secret>\" on standard input\n");
        return 2;
    }
    const auto status = TQNetworking::sessionToken().setTokenAndWait(OAuthCredential{token, secret},
                                                                     user.empty() ? std::string() : accountOf(user));
    if (!status.ok()) {
        TNLogger::shared().error(LogSystem::app, "The token was not kept: {}", status.error().description());
        std::fprintf(stderr, "tolvane-upload: %s\n", keyringNotKeptSentence(status.error().code).c_str());
        return 2;
    }
    return 0;
}

int runUploads(const Options& options, bool& storeNotSaved);

// A run stopped from outside ends by the same signal, with its default
// action: a shell then sees 128 + the signal and, for Ctrl+C, knows its own
// loop was interrupted too; an exit status would read as success or as a
// file that failed.
[[noreturn]] void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // only if the signal could not end it
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Before any thread starts: the environment and the allocator's
    // settings are not for changing while other threads read them.
    tolvane::takeCredentialVariablesFromEnvironment();
    (void)tolvane::keepProcessFromOtherProcesses();
    keepFreedMemoryForReuse();
    if (argc == 2 && std::strcmp(argv[1], "--store-token") == 0) return storeToken({});
    if (argc == 4 && std::strcmp(argv[1], "--store-token") == 0 && std::strcmp(argv[2], "--user") == 0 &&
        argv[3][0] != '\0') {
        return storeToken(argv[3]);
    }
    auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    // The store is taken before it is read: two owners would send files
    // twice and wait on each other's rows.
    const auto storeFile = std::filesystem::absolute(options->store).lexically_normal();
    if (auto error = createPrivateDirectories(storeFile.parent_path())) {
        std::fprintf(stderr, "tolvane-upload: cannot make the folder of the store %s: %s\n", storeFile.c_str(),
                     error.message().c_str());
        return 2;
    }
    auto ownership = OwnershipLock::acquire(OwnershipLock::lockFileFor(storeFile), "tolvane-upload");
    if (!ownership.lock) {
        if (ownership.error) {
            // Nobody owns the store then: running anyway could run beside
            // another owner.
            std::fprintf(stderr, "tolvane-upload: cannot lock the store %s: the lock file %s cannot be used: %s\n",
                         storeFile.c_str(), OwnershipLock::lockFileFor(storeFile).c_str(), ownership.reason.c_str());
            return 2;
        }
        std::fprintf(stderr, "tolvane-upload: the store %s is in use by %s; try again when it has finished\n",
                     storeFile.c_str(), ownership.holder.c_str());
        return kExitStoreHeld;
    }
    options->store = storeFile;
    mainQueue().adoptCurrentThread();
    // From here a request to end the run ends it as a quit; one that comes
    // before the manager runs ends it before it starts any file.
    watchTerminationSignals([](int signal) {
        if (stopSignal != 0) return;
        stopSignal = signal;
        TNLogger::shared().info(LogSystem::app, "{} asked the upload command to end; it stops its uploads.",
                                terminationSignalName(signal));
        if (stopRun) stopRun();
    });
    // As every program that talks to the service: requests name it.
    TQNetworking::installProductToken(mainBundle());
    installClientCredentialFromConfiguration();

    // Any store error that escapes (a damaged page read while the queue
    // runs) ends the run with a message, never an abort.
    bool storeNotSaved = false;
    try {
        const int status = runUploads(*options, storeNotSaved);
        TNLogger::shared().flush();
        if (stopSignal != 0) {
            // Transfers that were stopped may still be unwinding on the
            // network's threads; everything is kept and said: leave now.
            std::fflush(stdout);
            if (storeNotSaved) std::_Exit(kExitStoreFailed);
            endBySignal(stopSignal);
        }
        return storeNotSaved ? kExitStoreFailed : status;
    } catch (const StoreError& error) {
        std::fprintf(stderr, "tolvane-upload: the store %s cannot be read or written: %s\n", storeFile.c_str(),
                     error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvane-upload: the store %s cannot be used: %s\n", storeFile.c_str(), error.what());
    }
    TNLogger::shared().flush();
    std::fflush(stdout);
    // The managers' threads may still hold the failed store: leave now.
    std::_Exit(kExitStoreFailed);
}

int runUploads(const Options& options, bool& storeNotSaved) {
    std::shared_ptr<DataManager> dataManager;
    try {
        dataManager = DataManager::open(options.store);
    } catch (const std::exception& error) {
        // A store that cannot be opened (damaged, not a store, a full disk)
        // ends the run as the window ends it for the same file.
        std::fprintf(stderr, "tolvane-upload: the store %s cannot be read or written: %s\n", options.store.c_str(),
                     error.what());
        return kExitStoreFailed;
    }
    auto& container = Dependencies::Container::shared();
    std::shared_ptr<NetworkReachability> reachability =
        options.assumeOnline ? std::shared_ptr<NetworkReachability>(std::make_shared<ManualNetworkReachability>())
                              : makeSystemNetworkReachability();
    auto networkManager = std::make_shared<NetworkManager>(reachability, std::make_shared<ApplicationPowerManager>());
    container.registerDependency(dataManager);
    container.registerDependency(dataManager->mainContext(), "mainContext");
    container.registerDependency(makeApplicationUploadLimitsManager(), "UploadLimitsManager");
    container.registerDependency(networkManager);
    container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(TQAPIManager::shared()), "apiNodeStore");
    container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>()));

    // The stored token signs only the account named on the command line, as
    // the window's signs only the stored user's: a token kept for another
    // account is refused (and left in the keyring: the name given may just
    // be mistyped). A token kept without an account is used as before.
    TQNetworking::sessionToken().setAccountOfRecord([account = accountOf(options.user)] { return RecordedAccount::of(account); },
                                                    SessionToken::ForeignToken::keep);
    // A secret store that cannot be asked is not the same as no sign-in,
    // nor is a keyring the bus starts for this run (asked before the read
    // starts one): the sign-in is kept in the person's own.
    const bool keyringWasRunning = secretServiceIsRunning();
    const auto storedToken = TQNetworking::sessionToken().loadAndWait();
    if (!storedToken.ok()) {
        // The service's own words are in the log (the session logs them).
        std::fprintf(stderr, "tolvane-upload: %s\n",
                     keyringFailureSentence(storedToken.error().code, !keyringWasRunning).c_str());
        return 2;
    }
    if (TQNetworking::sessionToken().discardedAnotherAccountsToken()) {
        std::fprintf(stderr,
                     "tolvane-upload: the stored sign-in is the account %s's, not %s's; give --user of the signed-in "
                     "account, or sign in as %s and keep that token with tolvane-upload --store-token --user %s\n",
                     userNameOf(TQNetworking::sessionToken().discardedTokensAccount()).c_str(), options.user.c_str(),
                     options.user.c_str(), options.user.c_str());
        return 2;
    }
    if (!storedToken.value()) {
        std::fprintf(stderr, "tolvane-upload: %s\n", keyringFailureSentence(std::nullopt, !keyringWasRunning).c_str());
        return 2;
    }
    // The account and the gallery rows the queue refers to, written only
    // once the stored token is taken for this account. The account's row is
    // made with the name alone when missing, and a row the window keeps
    // (its web address, its pictures, whether it is signed in) is left as
    // it is: the command knows nothing more of the account than its name.
    auto context = dataManager->mainContext();
    std::shared_ptr<UploadAlbumEntity> gallery;
    try {
        auto account = URIEntity::fetchOrCreate<UserEntity>(accountOf(options.user), true, *context);
        if (account && account->username().empty()) account->setUsername(options.user);
        gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(options.galleryUri, true, *context);
        gallery->setNodeID(options.galleryNodeID);
        if (!gallery->name()) gallery->setName(options.galleryName);
        if (gallery->rawPrivacyLevel() == 0) gallery->setRawPrivacyLevel(2);
        if (context->hasChanges()) context->save();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvane-upload: the store %s cannot be read or written: %s\n", options.store.c_str(),
                     error.what());
        return kExitStoreFailed;
    }

    auto& center = NotificationCenter::defaultCenter();
    auto rowName = [](const Notification& note) -> std::string {
        auto row = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
        return row && *row ? lastPathComponent((*row)->sourceFileURL().string()) : std::string();
    };
    std::vector<ScopedObserver> observers;
    observers.emplace_back(center, center.addObserver(UploadNotification::uploadStarted, [&](const Notification& note) {
        line("started\t" + rowName(note));
    }));
    // A row may be announced more than once (a duplicate: by its check and
    // by its upload's end); it is printed when it first reads as finished.
    // A finish is printed only once the store keeps it: while the main
    // context holds unsaved changes (its save failed), the line waits for
    // a save that succeeds, and is never printed without one.
    std::unordered_set<ObjectID, ObjectIDHash> printed;
    std::vector<std::string> unsavedFinishes;
    observers.emplace_back(center, center.addObserver(UploadNotification::uploadCompleted, [&](const Notification& note) {
        auto row = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
        if (!row || !*row) return;
        const auto status = (*row)->rawStatus();
        if (status != 4 && status != 5 && status != 6 && status != 7) return;  // not finished
        if (!printed.insert((*row)->objectID()).second) return;
        std::string text = "finished\t" + rowName(note) + "\t" + statusWord(status);
        if (status == 5) text += "\t" + (*row)->errorMessage().value_or("no reason given");
        unsavedFinishes.push_back(std::move(text));
        if (context->hasChanges()) return;
        for (const auto& finished : unsavedFinishes) line(finished);
        unsavedFinishes.clear();
    }));
    observers.emplace_back(center, center.addObserver(UploadNotification::uploadStoreNotSaved, [&](const Notification& note) {
        if (storeNotSaved) return;  // one line: the next failures say the same
        storeNotSaved = true;
        const auto error = note.value<std::string>(UploadNotificationKey::error);
        line("error\tthe store " + options.store.string() + " cannot be written (" + (error ? *error : std::string("no reason given")) +
             "): files finished from now on are not reported");
    }));
    observers.emplace_back(center, center.addObserver(UploadNotification::uploadingAuthError, [&](const Notification&) {
        line("error\tthe service refused the stored sign-in (401): sign in again and keep the new token with "
             "tolvane-upload --store-token, then give the same files again");
    }));
    if (options.progress) {
        observers.emplace_back(center,
                               center.addObserver(UploadNotification::uploadProgressUpdate, [&](const Notification& note) {
                                   auto value = note.value<double>(UploadNotificationKey::progress);
                                   if (value) line("progress\t" + rowName(note) + "\t" + std::to_string(*value));
                               }));
    }

    auto manager = UploadManager::create(nullptr, container);
    // Unasked, progress would cross to the main thread for nothing.
    manager->setFollowsProgress(options.progress);
    bool stopped = false;
    stopRun = [&] {
        line(std::string("stopped\t") + terminationSignalName(stopSignal));
        manager->stopForQuit();
        stopped = true;
    };
    if (stopSignal != 0) stopRun();
    for (const auto& held : manager->heldRows()) {
        const auto until = held->resendNotBefore().value_or(currentClock().now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until - currentClock().now()).count();
        line("waiting\t" + lastPathComponent(held->sourceFileURL().string()) + "\t" +
             std::to_string(std::max<long long>(seconds, 0)));
    }
    if (options.retryFailed) {
        // Only rows that ended in error (not cancelled ones); they start
        // once the pause is lifted below.
        for (const auto& row : gallery->uploads()) {
            if (row->rawStatus() != 5) continue;
            line("retrying\t" + lastPathComponent(row->sourceFileURL().string()));
            manager->retryUpload(row);
        }
    }

    // Only files without a row are queued: a file that finished in an
    // earlier run stays finished, one that was waiting resumes from its row.
    std::vector<FileMediaAssetRef> assets;
    auto limits = container.resolveDependency<UploadLimitsManager>();
    // Classifying never waits; a command may, once, so that the account's
    // own kinds (RAW, sidecars) count and not the defaults.
    limits->uploadLimits(options.user);
    // The rows the files already have, read at once and not one read each.
    std::vector<std::filesystem::path> files;
    std::vector<std::string> keys;
    for (const auto& file : options.files) {
        files.push_back(std::filesystem::absolute(file).lexically_normal());
        keys.push_back(UploadEntity::uniqueIdentifierFor(files.back(), options.galleryUri));
    }
    std::unordered_set<std::string> haveRows;
    {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereTextIn(UploadEntity::Attribute::uniqueIdentifier, keys);
        for (const auto& row : context->fetch<UploadEntity>(request)) {
            haveRows.insert(row->uniqueIdentifier());
            // What the last run's words told the person to do (sign in again
            // and keep the token, or let the file settle) is done by giving
            // the same files again: those rows go once more.
            if (row->rawStatus() != 5 || !goesAgainWhenSentAgain(row->errorMessage().value_or(""))) continue;
            line("retrying\t" + lastPathComponent(row->sourceFileURL().string()));
            manager->retryUpload(row);
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& absolute = files[i];
        if (haveRows.contains(keys[i])) continue;
        auto type = limits->fileType(absolute, options.user);
        if (!type) {
            line("skipped\t" + lastPathComponent(absolute.string()) + "\tnot an accepted file type");
            continue;
        }
        assets.push_back(std::make_shared<FileMediaAsset>(absolute, *type));
    }

    bool queued = false;
    manager->queueUploads(std::move(assets), UploadDestinationWrapper::entity(gallery->objectID(), options.galleryUri),
                          [&](const QueueUploadsOutcome& outcome) {
                              queued = true;
                              if (outcome.kind == QueueUploadsOutcome::Kind::saveFailed) {
                                  storeNotSaved = true;
                                  line("error\tthe queue could not be stored: " + outcome.error);
                              } else {
                                  line("queued\t" + std::to_string(outcome.rowsQueued));
                              }
                          });
    // No schedule in this program: uploads run from the start.
    if (!stopped) manager->setPause(std::nullopt);

    // The queue is done when the request was stored, no row is waiting or
    // running and no operation is outstanding; a stopped run once the
    // request was stored and no run's end waits to be saved.
    auto done = [&] {
        if (!queued || manager->runningRowCount() != 0) return false;
        return stopped || !manager->hasActiveUploads();
    };
    while (!done()) mainQueue().runUntil(done, std::chrono::seconds(3600));
    if (!context->hasChanges()) {
        for (const auto& finished : unsavedFinishes) line(finished);
    }

    // What the store keeps, read afresh: rows whose save failed do not
    // count as done.
    std::map<std::string, int> counts;
    int total = 0;
    auto reader = dataManager->newPrivateContext("summary");
    reader->performAndWait([&] {
        auto stored = reader->existing<UploadAlbumEntity>(gallery->objectID());
        if (!stored) return;
        for (const auto& row : stored->uploads()) {
            ++counts[statusWord(row->rawStatus())];
            ++total;
        }
    });
    line("summary\ttotal=" + std::to_string(total) + "\tsuccess=" + std::to_string(counts["success"]) +
         "\tduplicate=" + std::to_string(counts["duplicate"]) + "\terror=" + std::to_string(counts["error"]) +
         "\tcanceled=" + std::to_string(counts["canceled"]) +
         "\tother=" + std::to_string(total - counts["success"] - counts["duplicate"] - counts["error"] -
                                     counts["canceled"]));
    // The store is one file again: its log copied into it and emptied, so
    // the next run on a nearly full disk needs no room for a grown log.
    dataManager->persistentStore()->checkpointAndTruncateLog();
    TNLogger::shared().flush();
    stopRun = nullptr;
    // A stopped run's rows left for the next run are not failures.
    if (stopped) return counts["error"] + counts["canceled"] == 0 ? 0 : 1;
    return counts["success"] + counts["duplicate"] == total ? 0 : 1;
}
