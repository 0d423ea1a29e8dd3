// Manual uploads through the upload command against curl, against one
// in-process stand-in: COUNT photos of MIN to MAX MiB (sizes spread evenly,
// fixed seed) are uploaded by tolvane-upload (duplicate check and upload per
// file, four transfers at a time as the scheduler runs them) and, under
// other names, by one `curl --parallel --parallel-max 4` process with the
// same signed headers.
//
// One process of curl swings by half its time from run to run on a shared
// machine (its one thread does all the encryption, and that thread's own
// CPU time varies as much), so one pair of runs says little. The two take turns
// for ROUNDS rounds, each round into galleries and a store of its own (so
// no file is a duplicate of an earlier round), and the one that goes first
// alternates. Each round prints both wall and CPU times (the child
// processes' user + system) and the ratio ours/curl; the figure is the
// median of the rounds' ratios, with the smallest and largest beside it.
//
//   manual_upload_bench TOLVANE_UPLOAD COUNT [MIN_MIB MAX_MIB [ROUNDS]]   (3, 8 and 5)
//
// Needs a secret store for the command's stored sign-in (run it under
// dbus-run-session and scripts/with-test-keyring.sh, as the script does).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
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

// CPU time (user + system) of the children waited for so far.
double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A value for curl's configuration file: quoted, with \ and " escaped.
std::string configQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timed {
    double wall = 0;
    double cpu = 0;
    int exit = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: manual_upload_bench TOLVANE_UPLOAD COUNT [MIN_MIB MAX_MIB [ROUNDS]]\n");
        return 2;
    }
    const std::string command = argv[1];
    const int count = std::atoi(argv[2]);
    const std::size_t minSize = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[3]) : 3) * 1024 * 1024;
    const std::size_t maxSize = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[4]) : 8) * 1024 * 1024;
    const int rounds = argc == 6 ? std::atoi(argv[5]) : 5;
    if (count <= 0 || minSize == 0 || maxSize < minSize || rounds <= 0) return 2;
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
    std::uint64_t totalBytes = 0;
    std::string content;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = count == 1 ? minSize : minSize + (maxSize - minSize) * static_cast<std::size_t>(i) /
                                                                     static_cast<std::size_t>(count - 1);
        content.resize(size);
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            const auto word = random();
            std::memcpy(&content[at], &word, 8);
        }
        content[0] = '\xFF';  // a JPEG's first bytes, as the content check wants
        content[1] = '\xD8';
        content[2] = '\xFF';
        totalBytes += size;
        files.push_back(work / "files" / ("bench" + std::to_string(i) + ".jpg"));
        std::ofstream(files.back(), std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // Sizes go up with the index: shuffle them so neither side meets all
    // the large files at the end.
    std::shuffle(files.begin(), files.end(), random);

    // curl's requests are signed here, with the URLs and headers our
    // request builder makes.
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(kConsumer);
    const OAuthCredential access{token, secret};
    TQAPI::setStoredTokenSourceForTesting([access] { return std::optional<OAuthCredential>(access); });

    // Ours: the upload command, from start to exit, into a new store and
    // gallery of the round.
    auto runOurs = [&](int round) {
        const std::string gallery = "bench-ours-" + std::to_string(round);
        standin::duplicatesPresetsArea(server)->addAlbum(gallery);
        std::vector<std::string> ours{command,      "--store",         (work / ("Tolvane-" + std::to_string(round) + ".sqlite")).string(),
                                      "--user",     "bench",           "--gallery-uri",
                                      "/api/v2/node/" + gallery, "--gallery-node-id", gallery,
                                      "--assume-online"};
        for (const auto& file : files) ours.push_back(file.string());
        Timed timed;
        const double cpuBefore = childrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        timed.exit = run(ours, environment, work / "ours.log");
        timed.wall = seconds(start);
        timed.cpu = childrenCpuSeconds() - cpuBefore;
        return timed;
    };
    // curl: the same bytes under other names, one process running four
    // transfers at a time (read from a configuration file: the headers hold
    // quotes), into a gallery of the round.
    auto runCurl = [&](int round) {
        Timed timed;
        const std::string gallery = "bench-curl-" + std::to_string(round);
        standin::duplicatesPresetsArea(server)->addAlbum(gallery);
        const fs::path configFile = work / ("curl-" + std::to_string(round) + ".config");
        {
            std::ofstream config(configFile);
            for (int i = 0; i < count; ++i) {
                auto built = TQAPI::makeUploadRequest(UploadDestination::node("/api/v2/node/" + gallery),
                                                      "curl" + std::to_string(i) + ".jpg", TQAPI::UploadType::manual);
                if (!std::holds_alternative<URLRequest>(built)) return timed;
                const auto& request = std::get<URLRequest>(built);
                if (i > 0) config << "next\n";
                config << "url = " << configQuoted(request.url) << "\n";
                config << "upload-file = " << configQuoted(files[static_cast<std::size_t>(i)].string()) << "\n";
                config << "output = \"/dev/null\"\n";
                config << "cacert = " << configQuoted(tls.caCertificate.string()) << "\n";
                config << "header = \"Expect:\"\n";
                for (const auto& [name, value] : request.headers) {
                    config << "header = " << configQuoted(name + ": " + value) << "\n";
                }
            }
        }
        const std::vector<std::string> curl{"curl",     "-sS", "--fail", "--parallel", "--parallel-max", "4",
                                            "--config", configFile.string()};
        const double cpuBefore = childrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        timed.exit = run(curl, {}, work / "curl.log");
        timed.wall = seconds(start);
        timed.cpu = childrenCpuSeconds() - cpuBefore;
        return timed;
    };

    std::printf("files                 %d of %zu to %zu MiB, %.2f GB in all; %d rounds\n", count, minSize >> 20,
                maxSize >> 20, static_cast<double>(totalBytes) / 1e9, rounds);
    std::printf("round  first  ours wall  ours CPU  curl wall  curl CPU  wall ours/curl  CPU ours/curl\n");
    std::vector<double> wallRatios, cpuRatios, ourWalls, curlWalls;
    bool allExited = true;
    for (int round = 1; round <= rounds; ++round) {
        const bool oursFirst = round % 2 == 1;
        Timed ours, curl;
        if (oursFirst) {
            ours = runOurs(round);
            curl = runCurl(round);
        } else {
            curl = runCurl(round);
            ours = runOurs(round);
        }
        allExited = allExited && ours.exit == 0 && curl.exit == 0;
        wallRatios.push_back(ours.wall / curl.wall);
        cpuRatios.push_back(ours.cpu / curl.cpu);
        ourWalls.push_back(ours.wall);
        curlWalls.push_back(curl.wall);
        std::printf("%5d  %-5s  %7.2f s  %6.2f s  %7.2f s  %6.2f s  %14.2f  %13.2f%s\n", round, oursFirst ? "ours" : "curl",
                    ours.wall, ours.cpu, curl.wall, curl.cpu, wallRatios.back(), cpuRatios.back(),
                    ours.exit == 0 && curl.exit == 0 ? "" : "  (a process failed)");
        std::fflush(stdout);
    }

    int received = 0;
    for (const auto& upload : standin::uploadArea(server)->received()) received += upload.complete ? 1 : 0;
    server.stop();
    std::printf("complete uploads      %d (expected %d)\n", received, 2 * count * rounds);
    std::printf("median wall           ours %.2f s, curl %.2f s\n", median(ourWalls), median(curlWalls));
    std::printf("wall ours/curl        %.2f, median of the rounds (smallest %.2f, largest %.2f; goal: 1.30 or less)\n",
                median(wallRatios), *std::min_element(wallRatios.begin(), wallRatios.end()),
                *std::max_element(wallRatios.begin(), wallRatios.end()));
    std::printf("CPU ours/curl         %.2f, median of the rounds\n", median(cpuRatios));
    fs::remove_all(work);
    return allExited && received == 2 * count * rounds ? 0 : 1;
}
