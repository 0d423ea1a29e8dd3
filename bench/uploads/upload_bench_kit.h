#pragma once
// What the manual-upload benches share: one in-process stand-in with a
// throw-away authority, the upload command's surroundings (its own
// Info.json, XDG folders and stored sign-in), photos written with a fixed
// seed, and the two sides timed from start to exit: the upload command
// (duplicate check and upload per file, four transfers at a time) and one
// `curl --parallel --parallel-max 4` process sending the same bytes under
// other names with the same signed headers, with or without the same
// duplicate check before each upload. Times are wall and the child
// processes' CPU (user + system).
//
// Needs a secret store for the command's stored sign-in (run under
// dbus-run-session and scripts/with-test-keyring.sh, as the scripts do).

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/duplicates/image_signature_request.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/files/md5_digest.h"
#include "platform/bundle_info.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "standin/standin_server.h"
#include "standin/test_certificates.h"
#include "transport/upload/upload_request.h"

namespace tolvane::bench {

namespace fs = std::filesystem;

inline const OAuthCredential kBenchConsumer{"bench-consumer-key", "bench-consumer-secret"};

// `processors`: where the child runs (empty: where this process runs).
inline int runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                      const fs::path& output, const std::string& input = {},
                      const std::vector<int>& processors = {}) {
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
    cpu_set_t processorSet;
    CPU_ZERO(&processorSet);
    for (int processor : processors) CPU_SET(processor, &processorSet);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!processors.empty() && sched_setaffinity(0, sizeof processorSet, &processorSet) != 0) _exit(126);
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
inline double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A value for curl's configuration file: quoted, with \ and " escaped.
inline std::string configQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Processor time of the calling thread so far.
inline double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timed {
    double wall = 0;
    double cpu = 0;
    int exit = -1;
    // How many uploads were under way at the host on average over the run's
    // span of uploads.
    double atOnce = 0;
    // curl+check: the processor time this process took for the MD5s its
    // checks name (curl never reads a file for them; the command does).
    double digestCpu = 0;
};

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct BenchFiles {
    std::vector<fs::path> paths;
    std::uint64_t totalBytes = 0;
};

class UploadBenchKit {
public:
    // `command`: the upload command, whose sign-in is stored; none for a
    // bench that drives the uploads in its own process. False from ready()
    // when the stand-in did not start or the sign-in could not be stored
    // (said on stderr).
    UploadBenchKit(std::string command, const std::string& tag)
        : command_(std::move(command)),
          work_(fs::temp_directory_path() / ("tolvane-" + tag + "-" + std::to_string(getpid()))) {
        fs::create_directories(work_ / "xdg");
        tls_ = standin::makeTLSFiles(work_ / "tls", "bench authority", standin::standinDNSNames(), {"127.0.0.1"});
        server_ = std::make_unique<standin::StandinServer>(tls_);
        server_->addConsumer(kBenchConsumer.key, kBenchConsumer.secret);
        standin::registerAllRoutes(*server_);
        const int port = server_->start();
        if (port == 0) {
            std::fprintf(stderr, "the stand-in did not start\n");
            return;
        }
        const auto [token, secret] = server_->issueToken();
        standin::uploadArea(*server_)->setKeepsFiles(false);

        keys_ = mainBundle().keys();
        keys_["CFBundleIdentifier"] = "com.tolvane.bench.uploads." + std::to_string(getpid());
        keys_["RUNTIME_ENVIRONMENT"] = "inside";
        keys_["TOLVANE_INSIDE_DOMAIN"] = standin::kStandinDomain;
        keys_["TOLVANE_INSIDE_UPLOAD_HOST"] = std::string("upload.") + standin::kStandinDomain;
        keys_["TOLVANE_INSIDE_COLLECTOR_HOST"] = std::string("collector.") + standin::kStandinDomain;
        keys_["TOLVANE_INSIDE_PORT"] = std::to_string(port);
        keys_["TOLVANE_CA_FILE"] = tls_.caCertificate.string();
        keys_["TN_API_CONSUMER_KEY_INSIDE"] = kBenchConsumer.key;
        keys_["TN_API_CONSUMER_SECRET_INSIDE"] = kBenchConsumer.secret;
        std::ofstream(work_ / "Info.json") << keys_.dump();
        environment_ = {{"TOLVANE_BUNDLE_INFO", (work_ / "Info.json").string()}, {"TOLVANE_LOG_SINK", "file"},
                        {"TOLVANE_LOG_LEVEL", "error"},  {"XDG_DATA_HOME", (work_ / "xdg").string()},
                        {"XDG_CACHE_HOME", (work_ / "xdg").string()}, {"XDG_CONFIG_HOME", (work_ / "xdg").string()}};
        if (!command_.empty() && runProcess({command_, "--store-token"}, environment_, work_ / "token.log", token + " " + secret + "\n") != 0) {
            std::fprintf(stderr, "cannot store the token (is a secret store running?)\n");
            return;
        }
        // curl's requests are signed here, with the URLs and headers our
        // request builder makes.
        setMainBundle(BundleInfo(keys_));
        TolvaneURLs::reloadForTesting();
        TolvaneSDK::setClientCredential(kBenchConsumer);
        const OAuthCredential access{token, secret};
        TQAPI::setStoredTokenSourceForTesting([access] { return std::optional<OAuthCredential>(access); });
        ready_ = true;
    }
    ~UploadBenchKit() {
        if (server_) server_->stop();
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }
    UploadBenchKit(const UploadBenchKit&) = delete;
    UploadBenchKit& operator=(const UploadBenchKit&) = delete;

    bool ready() const { return ready_; }
    const fs::path& work() const { return work_; }
    standin::StandinServer& server() { return *server_; }

    // Where both sides run from now on (empty: where this process runs, the
    // stand-in's threads included).
    void setSideProcessors(std::vector<int> processors) { sideProcessors_ = std::move(processors); }
    // A program both sides run under from now on (e.g. strace), its
    // arguments before theirs; empty: none.
    void setSideWrapper(std::vector<std::string> wrapper) { sideWrapper_ = std::move(wrapper); }

    // COUNT photos of MIN to MAX bytes (sizes spread evenly, then shuffled
    // so neither side meets all the large ones at the end), in a folder of
    // their own; random bytes behind a JPEG's first bytes.
    BenchFiles writeFiles(const std::string& folder, int count, std::size_t minSize, std::size_t maxSize,
                          std::uint64_t seed = 42) const {
        BenchFiles files;
        fs::create_directories(work_ / folder);
        std::mt19937_64 random(seed);
        std::string content;
        for (int i = 0; i < count; ++i) {
            const std::size_t size = count == 1 ? minSize
                                                : minSize + (maxSize - minSize) * static_cast<std::size_t>(i) /
                                                                static_cast<std::size_t>(count - 1);
            content.resize(size);
            for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
                const auto word = random();
                std::memcpy(&content[at], &word, 8);
            }
            // A JPEG's start of image, frame header and scan header, as the
            // content check wants; the rest is the scan's bytes.
            static const std::string jpegHead("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x08\0\x08\x01\x01\x11\0\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 25);
            std::memcpy(content.data(), jpegHead.data(), std::min(jpegHead.size(), content.size()));
            files.totalBytes += size;
            files.paths.push_back(work_ / folder / ("bench" + std::to_string(i) + ".jpg"));
            std::ofstream(files.paths.back(), std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        std::shuffle(files.paths.begin(), files.paths.end(), random);
        return files;
    }

    // The upload command, from start to exit, into a new store and gallery
    // named by `label`.
    Timed runOurs(const std::string& label, const std::vector<fs::path>& files) {
        const std::string gallery = "bench-ours-" + label;
        standin::duplicatesPresetsArea(*server_)->addAlbum(gallery);
        std::vector<std::string> ours{command_,   "--store",       (work_ / ("Tolvane-" + label + ".sqlite")).string(),
                                      "--user",   "bench",         "--gallery-uri",
                                      "/api/v2/node/" + gallery,   "--gallery-node-id",
                                      gallery,    "--assume-online"};
        for (const auto& file : files) ours.push_back(file.string());
        Timed timed;
        standin::uploadArea(*server_)->resetUploadsAtOnce();
        const double cpuBefore = childrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        timed.exit = runProcess(wrapped(ours), wrapperEnvironment(environment_), work_ / "ours.log", {}, sideProcessors_);
        timed.wall = secondsSince(start);
        timed.cpu = childrenCpuSeconds() - cpuBefore;
        timed.atOnce = standin::uploadArea(*server_)->uploadsAtOnce().mean();
        return timed;
    }

    // curl: the same bytes under other names, one process running four
    // transfers at a time (read from a configuration file: the headers hold
    // quotes), into a gallery named by `label`.
    Timed runCurl(const std::string& label, const std::vector<fs::path>& files) {
        return runCurlConfig(label, files, /*withChecks=*/false);
    }

    // curl doing what the command does per file: the duplicate check (the
    // same signed POST to the service, its body naming the file's MD5), then
    // the upload, the pairs in one list run four transfers at a time. The
    // requests are signed here before curl starts (curl cannot sign OAuth
    // 1.0a), each with its own nonce and time, as the command signs them;
    // the stand-in checks them as it checks the command's. The MD5s are taken
    // here too, so curl never reads a file for them; and the list does not
    // hold an upload back until its check has answered, as the command does.
    // A run whose checks did not all reach the stand-in reads as failed.
    Timed runCurlWithChecks(const std::string& label, const std::vector<fs::path>& files) {
        const std::size_t checksBefore = duplicateChecks();
        Timed timed = runCurlConfig(label, files, /*withChecks=*/true);
        if (timed.exit == 0 && duplicateChecks() - checksBefore != files.size()) timed.exit = -1;
        return timed;
    }

    // Duplicate checks the stand-in received for the bench's user so far.
    std::size_t duplicateChecks() const { return server_->requests("/api/v2/user/bench!imagesignature").size(); }

    // Uploads the stand-in received whole, from both sides, so far.
    int completeUploads() const { return static_cast<int>(standin::uploadArea(*server_)->completeCount()); }

private:
    // One transfer's entry in curl's configuration file.
    void writeCurlEntry(std::ostream& config, const URLRequest& request, const std::optional<fs::path>& bodyFile) const {
        config << "url = " << configQuoted(request.url) << "\n";
        if (bodyFile) config << "upload-file = " << configQuoted(bodyFile->string()) << "\n";
        if (request.httpBody) config << "data-binary = " << configQuoted(*request.httpBody) << "\n";
        config << "output = \"/dev/null\"\n";
        config << "cacert = " << configQuoted(tls_.caCertificate.string()) << "\n";
        config << "header = \"Expect:\"\n";
        for (const auto& [name, value] : request.headers) {
            config << "header = " << configQuoted(name + ": " + value) << "\n";
        }
    }

    // The configuration of one curl run: per file its upload, after its
    // duplicate check `withChecks`. False when a request cannot be built.
    // `digestCpu`: the processor time the files' MD5s took here.
    bool writeCurlConfig(const fs::path& configFile, const std::string& gallery, const std::vector<fs::path>& files,
                         bool withChecks, double& digestCpu) const {
        std::ofstream config(configFile);
        const std::string galleryURI = "/api/v2/node/" + gallery;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string name = "curl" + std::to_string(i) + ".jpg";
            if (i > 0) config << "next\n";
            if (withChecks) {
                const double before = threadCpuSeconds();
                const std::string md5 = md5HexDigest(files[i]);
                digestCpu += threadCpuSeconds() - before;
                const auto check = TQAPI::imageSignatureRequest(name, name, md5, "bench", galleryURI,
                                                                TQAPI::storedToken());
                const auto wire = check ? check->urlRequest() : std::nullopt;
                if (!wire) return false;
                writeCurlEntry(config, *wire, std::nullopt);
                config << "next\n";
            }
            auto built = TQAPI::makeUploadRequest(UploadDestination::node(galleryURI), name, TQAPI::UploadType::manual);
            if (!std::holds_alternative<URLRequest>(built)) return false;
            writeCurlEntry(config, std::get<URLRequest>(built), files[i]);
        }
        return static_cast<bool>(config);
    }

    Timed runCurlConfig(const std::string& label, const std::vector<fs::path>& files, bool withChecks) {
        Timed timed;
        const std::string gallery = (withChecks ? "bench-curl-checked-" : "bench-curl-") + label;
        standin::duplicatesPresetsArea(*server_)->addAlbum(gallery);
        const fs::path configFile = work_ / ("curl-" + std::string(withChecks ? "checked-" : "") + label + ".config");
        if (!writeCurlConfig(configFile, gallery, files, withChecks, timed.digestCpu)) return timed;
        const std::vector<std::string> curl{"curl",     "-sS", "--fail", "--parallel", "--parallel-max", "4",
                                            "--config", configFile.string()};
        standin::uploadArea(*server_)->resetUploadsAtOnce();
        const double cpuBefore = childrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        timed.exit = runProcess(wrapped(curl), wrapperEnvironment({}), work_ / "curl.log", {}, sideProcessors_);
        timed.wall = secondsSince(start);
        timed.cpu = childrenCpuSeconds() - cpuBefore;
        timed.atOnce = standin::uploadArea(*server_)->uploadsAtOnce().mean();
        return timed;
    }

    std::vector<std::string> wrapped(const std::vector<std::string>& argv) const {
        std::vector<std::string> all = sideWrapper_;
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
    // Under a tracer the command must let it read its memory.
    std::map<std::string, std::string> wrapperEnvironment(std::map<std::string, std::string> environment) const {
        if (!sideWrapper_.empty()) environment["TOLVANE_ALLOW_DEBUGGER"] = "1";
        return environment;
    }

    std::string command_;
    fs::path work_;
    standin::TLSFiles tls_;
    std::unique_ptr<standin::StandinServer> server_;
    nlohmann::json keys_;
    std::map<std::string, std::string> environment_;
    bool ready_ = false;
    std::vector<int> sideProcessors_;
    std::vector<std::string> sideWrapper_;
};

}  // namespace tolvane::bench
