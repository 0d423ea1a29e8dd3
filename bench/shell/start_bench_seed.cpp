// Prepares the application's own store for the start benchmark: a signed-in
// account whose root holds N galleries (default 5,000), mirrored through the
// application's sync from an in-process stand-in into the store the
// application opens (DataManager::shared(), under the XDG folders of the
// environment), the token in the Secret Service, and the launch-at-login
// offer marked as answered so no alert covers the window. Run it with the
// same information file and environment as the application it prepares for.
// With "serve", the stand-in that filled the store keeps answering once the
// store is filled (so the application's refresh after the paint meets the
// same account): it prints "port <n>" and "ca <file>" and serves until
// SIGTERM or SIGINT.
//
// Usage: tolvane_start_bench_seed [galleries] [serve]

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/tq_api_stored_token.h"
#include "presentation/launch_at_login.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/identity/app_group.h"
#include "core/identity/tq_networking.h"
#include "core/logging/tn_logger.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/standin_server.h"
#include "standin/test_certificates.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"

using namespace tolvane;

namespace {
volatile std::sig_atomic_t stopServing = 0;
void onStopSignal(int) { stopServing = 1; }
}  // namespace

int main(int argc, char** argv) {
    const int galleries = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (galleries < 0 || galleries > 100000) {
        std::fprintf(stderr, "galleries: 0 to 100000\n");
        return 2;
    }
    TNLogger::shared().setMinimumLevel(LogLevel::error);
    const bool serve = argc > 2 && std::strcmp(argv[2], "serve") == 0;
    mainQueue().adoptCurrentThread();
    const auto work = std::filesystem::temp_directory_path() / ("tolvane-start-seed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);

    const OAuthCredential consumer{"bench-consumer-key", "bench-consumer-secret"};
    auto tls = standin::makeTLSFiles(work / "tls", "tolvane bench authority", standin::standinDNSNames(), {"127.0.0.1"});
    standin::StandinServer server(tls);
    server.addConsumer(consumer.key, consumer.secret);
    standin::registerAllRoutes(server);
    const int port = server.start();
    if (port == 0) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    // Aimed at the in-process stand-in for the sync only; the identifier
    // (which names the keyring item and the group folder) stays the
    // application's.
    nlohmann::json keys = mainBundle().keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = standin::kStandinDomain;
    keys["TOLVANE_INSIDE_PORT"] = std::to_string(port);
    keys["TOLVANE_CA_FILE"] = tls.caCertificate.string();
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(consumer);

    const auto [tokenKey, tokenSecret] = server.issueToken();
    const OAuthCredential token{tokenKey, tokenSecret};
    if (!TQNetworking::setTokenAndWait(token).ok()) {
        std::fprintf(stderr, "the token could not be stored in the Secret Service\n");
        return 1;
    }
    auto area = standin::accountArea(server);
    standin::AccountUser user;
    user.nickName = "bench";
    const std::string root = area->addAccount(token.key, user);
    if (galleries > 0) area->addNodes(root, "Gallery ", "Album", galleries);
    // The presets the application's own refresh reads (the seed's is stubbed).
    auto presets = standin::duplicatesPresetsArea(server);
    presets->setAccountTemplates(
        user.nickName, nlohmann::json::array({{{"Uri", "/api/v2/albumtemplate/B1"}, {"Name", "Family"}, {"IsDefault", true}}}));
    presets->setSystemDefault(nlohmann::json{{"Uri", "/api/v2/albumtemplate/S1"}, {"Name", "Standard"}, {"Privacy", "Public"}});

    auto& store = DataManager::shared();
    {
        auto context = store.mainContext();
        UserRecordValues values;
        values.uri = "/api/v2/user/bench";
        values.username = "bench";
        values.rootUri = root;
        UserEntity::createOrUpdate(values, *context)->setAuthenticated(true);
        context->save();
    }
    URLSessionConfiguration configuration;
    configuration.caFile = tls.caCertificate;
    AuthenticatedUserManager::Services services;
    services.dataManager = std::shared_ptr<DataManager>(&store, [](DataManager*) {});
    services.queue = TQAPIManager::create(configuration);
    services.clearToken = [] {};
    services.loadPresets = [](const std::string& name, const GalleryPresetLoadCompletion& completion) {
        completion(GalleryPresetLoadResult::success(std::make_shared<GalleryPresetManager>(name)));
    };
    auto users = std::make_shared<AuthenticatedUserManager>(std::move(services));
    if (const auto failure = users->refreshUserDataWaiting()) {
        std::fprintf(stderr, "the sync failed: %s\n", failure->what());
        return 1;
    }
    mainQueue().runPending();
    auto context = store.newPrivateContext();
    const auto stored =
        context->performAndWait([&] { return context->count(FetchRequest(UploadAlbumEntity::entityDescription())); });
    appGroupUserDefaults()->set(kHasSeenLaunchAtLoginPromptKey, true);
    std::printf("galleries_stored %zu\n", static_cast<std::size_t>(stored));
    users.reset();
    if (serve && static_cast<int>(stored) == galleries) {
        std::signal(SIGTERM, onStopSignal);
        std::signal(SIGINT, onStopSignal);
        std::printf("port %d\nca %s\n", port, tls.caCertificate.c_str());
        std::fflush(stdout);
        while (!stopServing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.stop();
    TNLogger::shared().flush();
    std::filesystem::remove_all(work);
    return static_cast<int>(stored) == galleries ? 0 : 1;
}
