// Syncs an account of 5,000 galleries (ten folders of 500) from the
// in-process stand-in into a fresh store, twice (the first sync inserts, the
// second updates), and sets each against a reference run in the same
// process: the same requests (root, then every folder's pages of 200, one
// after another, through the same request queue) with the replies parsed
// and dropped, nothing stored. It prints wall times, the ratio of each sync
// to the reference, and the share of each run the stand-in spent inside its
// own handlers. A sync bound by the stand-in, not by the store, has a ratio
// near 1; the goal is below 2 (the store adds less than the requests take).
// Three rounds, each on a fresh store, run the reference, the insert sync,
// the reference and the update sync; each kind's best run is the one the
// final line compares, since a loaded machine makes single runs noisy.
// Each sync's time includes the check that every gallery was stored: a
// count of the store's galleries, which SQLite answers (SELECT COUNT(*))
// without reading the rows.
//
// Usage: tolvane_site_sync_bench [folders] [galleries-per-folder]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/tq_api_stored_token.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/logging/tn_logger.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"
#include "standin/routes_account.h"
#include "standin/standin_server.h"
#include "standin/test_certificates.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/bounded_reply_wait.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "store/records/node_records.h"
#include "store/records/read_requests.h"
#include "platform/allocator_tuning.h"

using namespace tolvane;

namespace {

const OAuthCredential kConsumer{"bench-consumer-key", "bench-consumer-secret"};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reference: every request of a sync, in the same order, replies
// parsed into records and dropped. Returns the number of galleries seen.
std::size_t fetchOnly(const std::shared_ptr<TQAPIManager>& queue, const std::string& rootUri) {
    std::size_t galleries = 0;
    (void)sendAndWaitBounded(queue, makeNodeRequest(rootUri), std::chrono::seconds(150), "bench");
    std::vector<std::string> folders{rootUri};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        for (long long start = 1;; start += 200) {
            const auto reply =
                sendAndWaitBounded(queue, makeChildrenPageRequest(folder, start, 200), std::chrono::seconds(150), "bench");
            if (!reply || !reply->json()) return galleries;
            const auto& body = *reply->json();
            const auto* nodes = valueAtKeyPath(body, "Response.Node");
            const auto* total = valueAtKeyPath(body, "Response.Pages.Total");
            if (nodes && nodes->is_array()) {
                for (const auto& child : *nodes) {
                    auto record = makeSiteNode(child);
                    if (std::dynamic_pointer_cast<const TNFolder>(record)) {
                        folders.push_back(record->uri());
                    } else if (record) {
                        ++galleries;
                    }
                }
            }
            const auto count = total ? jsonInt64(*total) : std::nullopt;
            if (!count || start + 200 > *count) break;
        }
    }
    return galleries;
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();  // as the programs do, before any thread starts
    const int folderCount = argc > 1 ? std::atoi(argv[1]) : 10;
    const int galleriesPerFolder = argc > 2 ? std::atoi(argv[2]) : 500;
    TNLogger::shared().setMinimumLevel(LogLevel::error);  // the walk logs every node at debug level
    mainQueue().adoptCurrentThread();
    const auto work = std::filesystem::temp_directory_path() / ("tolvane-site-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);

    auto tls = standin::makeTLSFiles(work / "tls", "tolvane bench authority", standin::standinDNSNames(), {"127.0.0.1"});
    standin::StandinServer server(tls);
    server.addConsumer(kConsumer.key, kConsumer.secret);
    standin::registerAllRoutes(server);
    const int port = server.start();
    if (port == 0) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    nlohmann::json keys = mainBundle().keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = standin::kStandinDomain;
    keys["TOLVANE_INSIDE_PORT"] = std::to_string(port);
    keys["TOLVANE_CA_FILE"] = tls.caCertificate.string();
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(kConsumer);

    const auto [tokenKey, tokenSecret] = server.issueToken();
    const OAuthCredential token{tokenKey, tokenSecret};
    TQAPI::setStoredTokenSourceForTesting([token] { return token; });
    auto area = standin::accountArea(server);
    standin::AccountUser user;
    user.nickName = "bench";
    const std::string root = area->addAccount(token.key, user);
    for (int f = 1; f <= folderCount; ++f) {
        const std::string folder = area->addNode(root, "Folder " + std::to_string(f), "Folder");
        area->addNodes(folder, "Gallery " + std::to_string(f) + "-", "Album", galleriesPerFolder);
    }

    URLSessionConfiguration configuration;
    configuration.caFile = tls.caCertificate;
    auto queue = TQAPIManager::create(configuration);
    // A fresh store (the insert sync needs an empty one) with the signed-in
    // user, and the manager that syncs into it.
    const auto openStore = [&](int round) {
        auto store = DataManager::open(work / ("Tolvane-" + std::to_string(round) + ".sqlite"));
        {
            auto context = store->mainContext();
            UserRecordValues values;
            values.uri = "/api/v2/user/bench";
            values.username = "bench";
            values.rootUri = root;
            UserEntity::createOrUpdate(values, *context)->setAuthenticated(true);
            context->save();
        }
        AuthenticatedUserManager::Services services;
        services.dataManager = store;
        services.queue = queue;
        services.clearToken = [] {};
        services.loadPresets = [](const std::string& name, const GalleryPresetLoadCompletion& completion) {
            completion(GalleryPresetLoadResult::success(std::make_shared<GalleryPresetManager>(name)));
        };
        return std::make_pair(store, std::make_shared<AuthenticatedUserManager>(std::move(services)));
    };

    // Warm the connection and the stand-in once, outside every measurement.
    (void)fetchOnly(queue, root);

    struct Row {
        std::string label;
        double wall = 0;
        double standin = 0;
        std::size_t galleries = 0;
    };
    std::vector<Row> rows;
    const auto measure = [&](const std::string& label, const auto& run) {
        const auto busyBefore = area->busyTime();
        const auto started = std::chrono::steady_clock::now();
        const std::size_t galleries = run();
        rows.push_back({label, seconds(std::chrono::steady_clock::now() - started),
                        std::chrono::duration<double>(area->busyTime() - busyBefore).count(), galleries});
    };
    // Three rounds, each on a fresh store: the reference, the insert sync,
    // the reference, the update sync. Each kind's best run counts, as the
    // other benchmarks take the best of three on both sides.
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        auto [store, users] = openStore(round);
        for (const char* kind : {"reference (fetch only)", "sync 1 (insert)", "reference (fetch only)", "sync 2 (update)"}) {
            const std::string label = kind;
            if (label.starts_with("reference")) {
                measure(label, [&] { return fetchOnly(queue, root); });
                continue;
            }
            bool failed = false;
            measure(label, [&, store = store, users = users]() -> std::size_t {
                if (const auto failure = users->refreshUserDataWaiting()) {
                    std::fprintf(stderr, "sync failed: %s\n", failure->what());
                    failed = true;
                    return 0;
                }
                auto context = store->newPrivateContext();
                return context->performAndWait(
                    [&] { return context->count(FetchRequest(UploadAlbumEntity::entityDescription())); });
            });
            if (failed) return 1;
            mainQueue().runPending();
        }
    }

    std::map<std::string, double> best;
    for (const auto& row : rows) {
        const auto found = best.find(row.label);
        if (found == best.end() || row.wall < found->second) best[row.label] = row.wall;
    }
    const double reference = best.at("reference (fetch only)");
    std::printf("%-24s %9s %11s %8s %10s %10s\n", "run", "wall s", "stand-in s", "share", "vs ref", "galleries");
    for (const auto& row : rows) {
        std::printf("%-24s %9.3f %11.3f %7.1f%% %9.2fx %10zu\n", row.label.c_str(), row.wall, row.standin,
                    100.0 * row.standin / row.wall, row.wall / reference, row.galleries);
    }
    std::printf("best of %d: reference %.3f s; insert sync %.3f s, %.2fx; update sync %.3f s, %.2fx (goal: below 2)\n",
                kRounds, reference, best.at("sync 1 (insert)"), best.at("sync 1 (insert)") / reference,
                best.at("sync 2 (update)"), best.at("sync 2 (update)") / reference);
    queue.reset();
    server.stop();
    TQAPI::setStoredTokenSourceForTesting(nullptr);
    std::filesystem::remove_all(work);
    return 0;
}
