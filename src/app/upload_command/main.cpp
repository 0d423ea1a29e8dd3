// tolvane-upload: uploads files into one gallery through the upload manager,
// without a window. It uses the stored sign-in (the access token in the
// secret store), keeps its queue in the object store, prints one line per
// change of a row and exits when nothing is left to do. Killed and started
// again with the same store, it goes on where it stopped: rows left
// uploading go back to the queue and files that already have a row are not
// queued a second time.
//
//   tolvane-upload --store Tolvane.sqlite --user NAME --gallery-uri URI
//                  --gallery-node-id ID [--gallery-name NAME] [--assume-online]
//                  FILE...
//   tolvane-upload --store-token      (reads "<token> <secret>" from stdin)
//
// Output lines (tab-separated): "queued <n>", "started <file>",
// "progress <file> <fraction>" (with --progress), "finished <file> <status>",
// and at the end "summary total=<n> success=<n> duplicate=<n> error=<n>
// canceled=<n> other=<n>". Exit status: 0 when every row ended as success or
// duplicate, 1 when some did not, 2 for a usage or set-up error.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/limits/upload_limits_chain.h"
#include "api/tq_api_manager.h"
#include "app/dependencies/dependencies.h"
#include "client/client_configuration.h"
#include "core/identity/tq_networking.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"
#include "platform/allocator_tuning.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "platform/notification_center.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/file_upload_maker.h"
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
    std::vector<std::filesystem::path> files;
};

void usage() {
    std::fprintf(stderr,
                 "usage: tolvane-upload --store FILE --user NAME --gallery-uri URI --gallery-node-id ID\n"
                 "                      [--gallery-name NAME] [--assume-online] [--progress] FILE...\n");
}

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
int storeToken() {
    char token[512] = {};
    char secret[512] = {};
    if (std::scanf("%511s %511s", token, secret) != 2) {
        std::fprintf(stderr, "tolvane-upload: expected \"<token> <secret>\" on standard input\n");
        return 2;
    }
    const auto status = TQNetworking::setTokenAndWait(OAuthCredential{token, secret});
    if (!status.ok()) {
        std::fprintf(stderr, "tolvane-upload: the secret store refused the token: %s\n",
                     status.error().description().c_str());
        return 2;
    }
    return 0;
}

int main(int argc, char** argv) {
    // Before any thread starts: the allocator's settings are not for
    // changing while other threads allocate.
    keepFreedMemoryForReuse();
    if (argc == 2 && std::strcmp(argv[1], "--store-token") == 0) return storeToken();
    auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    mainQueue().adoptCurrentThread();
    installClientCredentialFromConfiguration();

    std::shared_ptr<DataManager> dataManager;
    try {
        dataManager = DataManager::open(options->store);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvane-upload: %s\n", error.what());
        return 2;
    }
    auto& container = Dependencies::Container::shared();
    std::shared_ptr<NetworkReachability> reachability =
        options->assumeOnline ? std::shared_ptr<NetworkReachability>(std::make_shared<ManualNetworkReachability>())
                              : makeSystemNetworkReachability();
    auto networkManager = std::make_shared<NetworkManager>(reachability, std::make_shared<ApplicationPowerManager>());
    container.registerDependency(dataManager);
    container.registerDependency(dataManager->mainContext(), "mainContext");
    container.registerDependency(makeApplicationUploadLimitsManager(), "UploadLimitsManager");
    container.registerDependency(networkManager);
    container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(TQAPIManager::shared()), "apiNodeStore");
    container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>()));

    // The account and the gallery rows the queue refers to.
    auto context = dataManager->mainContext();
    std::shared_ptr<UploadAlbumEntity> gallery;
    try {
        UserRecordValues record;
        record.uri = "/api/v2/user/" + options->user;
        record.username = options->user;
        bool saved = false;
        UserEntity::createOrUpdate(record, *context, &saved);
        gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(options->galleryUri, true, *context);
        gallery->setNodeID(options->galleryNodeID);
        if (!gallery->name()) gallery->setName(options->galleryName);
        if (gallery->rawPrivacyLevel() == 0) gallery->setRawPrivacyLevel(2);
        if (context->hasChanges()) context->save();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvane-upload: cannot prepare the store: %s\n", error.what());
        return 2;
    }
    if (!UserEntity::current(*context)) {
        std::fprintf(stderr, "tolvane-upload: nobody is signed in (no stored access token)\n");
        return 2;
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
    observers.emplace_back(center, center.addObserver(UploadNotification::uploadCompleted, [&](const Notification& note) {
        auto row = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
        if (!row || !*row) return;
        line("finished\t" + rowName(note) + "\t" + statusWord((*row)->rawStatus()));
    }));
    if (options->progress) {
        observers.emplace_back(center,
                               center.addObserver(UploadNotification::uploadProgressUpdate, [&](const Notification& note) {
                                   auto value = note.value<double>(UploadNotificationKey::progress);
                                   if (value) line("progress\t" + rowName(note) + "\t" + std::to_string(*value));
                               }));
    }

    auto manager = UploadManager::create(nullptr, container);

    // Only files without a row are queued: a file that finished in an
    // earlier run stays finished, one that was waiting resumes from its row.
    std::vector<FileMediaAssetRef> assets;
    auto limits = container.resolveDependency<UploadLimitsManager>();
    for (const auto& file : options->files) {
        const auto absolute = std::filesystem::absolute(file).lexically_normal();
        FetchRequest request(UploadEntity::entityDescription());
        request.whereText(UploadEntity::Attribute::uniqueIdentifier,
                          UploadEntity::uniqueIdentifierFor(absolute, options->galleryUri))
            .limitedTo(1);
        if (!context->fetch<UploadEntity>(request).empty()) continue;
        auto type = limits->fileType(absolute, options->user);
        if (!type) {
            line("skipped\t" + lastPathComponent(absolute.string()) + "\tnot an accepted file type");
            continue;
        }
        assets.push_back(std::make_shared<FileMediaAsset>(absolute, *type));
    }

    bool queued = false;
    manager->queueUploads(std::move(assets), UploadDestinationWrapper::entity(gallery->objectID(), options->galleryUri),
                          [&](const QueueUploadsOutcome& outcome) {
                              queued = true;
                              if (outcome.kind == QueueUploadsOutcome::Kind::saveFailed) {
                                  line("error\tthe queue could not be stored: " + outcome.error);
                              } else {
                                  line("queued\t" + std::to_string(outcome.rowsQueued));
                              }
                          });
    // No schedule in this program: uploads run from the start.
    manager->setPause(std::nullopt);

    // The queue is done when the request was stored, no row is waiting or
    // running and no operation is outstanding.
    auto done = [&] { return queued && manager->runningRowCount() == 0 && !manager->hasActiveUploads(); };
    while (!done()) mainQueue().runUntil(done, std::chrono::seconds(3600));

    std::map<std::string, int> counts;
    int total = 0;
    for (const auto& row : gallery->uploads()) {
        ++counts[statusWord(row->rawStatus())];
        ++total;
    }
    line("summary\ttotal=" + std::to_string(total) + "\tsuccess=" + std::to_string(counts["success"]) +
         "\tduplicate=" + std::to_string(counts["duplicate"]) + "\terror=" + std::to_string(counts["error"]) +
         "\tcanceled=" + std::to_string(counts["canceled"]) +
         "\tother=" + std::to_string(total - counts["success"] - counts["duplicate"] - counts["error"] -
                                     counts["canceled"]));
    TNLogger::shared().flush();
    return counts["success"] + counts["duplicate"] == total ? 0 : 1;
}
