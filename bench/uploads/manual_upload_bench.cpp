// Manual uploads through the upload command against curl, in one run and
// against one in-process stand-in: COUNT files of SIZE MiB are uploaded by
// tolvane-upload (duplicate check and upload per file, four transfers at a
// time as the scheduler runs them), then the same files, under other names,
// by four parallel `curl -T` workers with the same signed headers. Prints
// both times and the throughput ratio ours/curl.
//
//   manual_upload_bench TOLVANE_UPLOAD COUNT SIZE_MIB
//
// Needs a secret store for the command's stored sign-in (run it under
// dbus-run-session and scripts/with-test-keyring.sh, as the script does).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/tq_api_stored_token.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "platform/bundle_info.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "standin/standin_server.h"
#include "standin/test_certificates.h"
#include "transport/upload/upload_request.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

const OAuthCredential kConsumer{"bench-consumer-key", "bench-consumer-secret"};

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
        const fs::path& output, const std::string& input = {}) {
    // Made before fork: the child of this threaded process may only make
    // async-signal-safe calls until exec (an allocation could wait for ever).
    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!environment.count(text.substr(0, text.find('=')))) environmentTexts.push_back(text);
    }
    for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[0], STDIN_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[0]);
    if (!input.empty()) (void)!write(pipeFds[1], input.data(), input.size());
    close(pipeFds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: manual_upload_bench TOLVANE_UPLOAD COUNT SIZE_MIB\n");
        return 2;
    }
    const std::string command = argv[1];
    const int count = std::atoi(argv[2]);
    const std::size_t size = static_cast<std::size_t>(std::atoi(argv[3])) * 1024 * 1024;
    const fs::path work = fs::temp_directory_path() / ("tolvane-upload-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "files");
    fs::create_directories(work / "xdg");

    auto tls = standin::makeTLSFiles(work / "tls", "bench authority", standin::standinDNSNames(), {"127.0.0.1"});
    standin::StandinServer server(tls);
    server.addConsumer(kConsumer.key, kConsumer.secret);
    standin::registerAllRoutes(server);
    const int port = server.start();
    if (port == 0) return 1;
    const auto [token, secret] = server.issueToken();
    standin::duplicatesPresetsArea(server)->addAlbum("bench");
    standin::uploadArea(server)->setKeepsFiles(false);

    nlohmann::json keys = mainBundle().keys();
    keys["CFBundleIdentifier"] = "com.tolvane.bench.uploads." + std::to_string(getpid());
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = standin::kStandinDomain;
    keys["TOLVANE_INSIDE_UPLOAD_HOST"] = std::string("upload.") + standin::kStandinDomain;
    keys["TOLVANE_INSIDE_COLLECTOR_HOST"] = std::string("collector.") + standin::kStandinDomain;
    keys["TOLVANE_INSIDE_PORT"] = std::to_string(port);
    keys["TOLVANE_CA_FILE"] = tls.caCertificate.string();
    keys["TN_API_CONSUMER_KEY_INSIDE"] = kConsumer.key;
    keys["TN_API_CONSUMER_SECRET_INSIDE"] = kConsumer.secret;
    std::ofstream(work / "Info.json") << keys.dump();
    const std::map<std::string, std::string> environment{
        {"TOLVANE_BUNDLE_INFO", (work / "Info.json").string()}, {"TOLVANE_LOG_SINK", "file"},
        {"TOLVANE_LOG_LEVEL", "error"},  {"XDG_DATA_HOME", (work / "xdg").string()},
        {"XDG_CACHE_HOME", (work / "xdg").string()}, {"XDG_CONFIG_HOME", (work / "xdg").string()}};
    if (run({command, "--store-token"}, environment, work / "token.log", token + " " + secret + "\n") != 0) {
        std::fprintf(stderr, "cannot store the token (is a secret store running?)\n");
        return 1;
    }

    std::vector<fs::path> files;
    std::mt19937_64 random(42);
    std::string content(size, '\0');
    for (int i = 0; i < count; ++i) {
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            const auto word = random();
            std::memcpy(&content[at], &word, 8);
        }
        files.push_back(work / "files" / ("bench" + std::to_string(i) + ".jpg"));
        std::ofstream(files.back(), std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    // Ours: the upload command, from start to exit.
    std::vector<std::string> ours{command, "--store", (work / "Tolvane.sqlite").string(), "--user", "bench",
                                  "--gallery-uri", "/api/v2/node/bench", "--gallery-node-id", "bench", "--assume-online"};
    for (const auto& file : files) ours.push_back(file.string());
    auto start = std::chrono::steady_clock::now();
    const int ourExit = run(ours, environment, work / "ours.log");
    const double ourSeconds = seconds(start);

    // curl: the same bytes under other names, four workers, each file one
    // `curl -T` with the URL and signed headers our request builder makes.
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(kConsumer);
    const OAuthCredential access{token, secret};
    TQAPI::setStoredTokenSourceForTesting([access] { return std::optional<OAuthCredential>(access); });
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < count; ++i) {
        auto built = TQAPI::makeUploadRequest(UploadDestination::node("/api/v2/node/bench"),
                                              "curl" + std::to_string(i) + ".jpg", TQAPI::UploadType::manual);
        if (!std::holds_alternative<URLRequest>(built)) return 1;
        const auto& request = std::get<URLRequest>(built);
        std::vector<std::string> curl{"curl", "-sS", "-o", "/dev/null", "--cacert", tls.caCertificate.string(),
                                      "-T", files[i].string(), "-H", "Expect:"};
        for (const auto& [name, value] : request.headers) {
            curl.push_back("-H");
            curl.push_back(name + ": " + value);
        }
        curl.push_back(request.url);
        commands.push_back(std::move(curl));
    }
    start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    std::atomic<int> curlFailures{0};
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                if (run(commands[i], {}, work / "curl.log") != 0) ++curlFailures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const double curlSeconds = seconds(start);

    int received = 0;
    for (const auto& upload : standin::uploadArea(server)->received()) received += upload.complete ? 1 : 0;
    server.stop();
    std::printf("files               %d x %d MiB\n", count, std::atoi(argv[3]));
    std::printf("ours (command)      %.2f s, exit %d\n", ourSeconds, ourExit);
    std::printf("curl -T, 4 parallel %.2f s, %d failures\n", curlSeconds, curlFailures.load());
    std::printf("complete uploads    %d (expected %d)\n", received, 2 * count);
    std::printf("ratio ours/curl     %.2f (throughput; goal at least 0.90)\n", curlSeconds / ourSeconds);
    fs::remove_all(work);
    return ourExit == 0 && curlFailures == 0 ? 0 : 1;
}
