// The upload host of the stand-in: see routes_upload.h.
#include "standin/routes_upload.h"

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <openssl/evp.h>

#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/streaming_routes.h"

namespace tolvane::standin {

namespace {

using nlohmann::json;
constexpr std::string_view kNodePrefix = "/api/v2/node/";
constexpr std::string_view kAlbumPrefix = "/api/v2/album/";

// Writes each byte as two lowercase hex digits, high half first, so 0xA7 becomes "a7" and a
// 16-byte MD5 digest becomes 32 characters.
std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Makes a random seven-character image key; the mutex is needed because uploads run at once and
// share one generator.
std::string imageKey() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    // The alphabet leaves out look-alike characters such as "l", "o", "I", "O", "0" and "1"; with
    // 56 characters, indexes run 0 to 55.
    static const char letters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::lock_guard lock(mutex);
    std::string key;
    // sizeof counts the terminating null, so subtracting one keeps it from ever being picked.
    for (int i = 0; i < 7; ++i) key += letters[generator() % (sizeof letters - 1)];
    return key;
}

// Gives the "message" text sent with a service error code; any code not listed gets "error". It
// serves failWithCode and the 61 and 68 replies below.
const char* messageFor(int code) {
    switch (code) {
        case 5: return "system error";
        case 6: return "vault subscription required";
        case 31: return "invalid access";
        case 60: return "corrupt file";
        case 61: return "incomplete file";
        case 62: return "no file";
        case 63: return "album is at maximum capacity";
        case 64: return "unknown file type";
        case 65: return "video not allowed";
        case 66: return "upload exceeds maximum size";
        case 67: return "too many pixels";
        case 68: return "unknown upload target";
        case 69: return "conversion failure";
        case 70: return "unknown video codec";
        case 71: return "video too long";
        case 72: return "video too small";
        default: return "error";
    }
}

using Clock = std::chrono::steady_clock;

// Counts uploads under way and how long each count lasted.
class AtOnceTally {
public:
    void arrived() { change(+1); }
    void answered() { change(-1); }

    // Hands back a copy, so the stored tally keeps its own accounting.
    UploadsAtOnce read() const {
        std::lock_guard lock(mutex_);
        UploadsAtOnce copy = tally_;
        // The span ends at the last answer while none is under way.
        if (started_ && underWay_ > 0) addTime(copy, Clock::now());
        return copy;
    }

    // underWay_ and since_ are left as they are, so the next arrival starts timing with a correct
    // count, and answers before it add no time because started_ is false.
    void reset() {
        std::lock_guard lock(mutex_);
        tally_ = {};
        started_ = false;
        // Uploads under way now are still counted as they end.
    }

private:
    // Before the count changes, the time since the last change goes to the old count's slot.
    // Example: arrivals at 0 s and 2 s, answers at 5 s and 6 s give timeAt[1] = 2 s + 1 s and
    // timeAt[2] = 3 s, with most = 2. A gap before a later arrival lands in timeAt[0].
    void change(int by) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (started_) addTime(tally_, now);
        if (by > 0) ++underWay_;
        else if (underWay_ > 0) --underWay_;
        if (!started_ && by > 0) started_ = true;
        since_ = now;
        tally_.most = std::max(tally_.most, underWay_);
    }

    void addTime(UploadsAtOnce& tally, Clock::time_point now) const {
        // Grows the vector so the current count is a valid index.
        if (tally.timeAt.size() <= underWay_) tally.timeAt.resize(underWay_ + 1);
        tally.timeAt[underWay_] += now - since_;
    }

    mutable std::mutex mutex_;
    UploadsAtOnce tally_;
    std::size_t underWay_ = 0;
    bool started_ = false;
    Clock::time_point since_;
};

class UploadState final : public UploadArea {
public:
    // mkdtemp replaces the six X's in place; when it fails, folder_ stays empty.
    explicit UploadState(StandinServer& server) : server_(server) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-standin-uploads-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder_ = pattern;
    }

    // Removes the whole upload folder and every stored file in it, ignoring errors.
    ~UploadState() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // A later script for the same file name replaces the earlier one; it applies to uploads
    // arriving afterwards, since each upload copies its script at arrival.
    void script(const std::string& filename, UploadScript script) override {
        std::lock_guard lock(mutex_);
        scripts_[filename] = std::move(script);
    }

    std::vector<ReceivedUpload> received() const override {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The map is keyed by arrival number, so the list is in arrival order.
    std::vector<ReceivedUpload> underWay() const override {
        std::lock_guard lock(mutex_);
        std::vector<ReceivedUpload> uploads;
        for (const auto& [number, upload] : underWay_) uploads.push_back(upload);
        return uploads;
    }

    std::size_t completeCount() const override {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(received_.begin(), received_.end(), [](const ReceivedUpload& upload) { return upload.complete; }));
    }

    std::optional<ReceivedUpload> lastReceived(const std::string& filename) const override {
        std::lock_guard lock(mutex_);
        // Searches from the end so the latest upload of that name wins.
        for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
            if (it->filename == filename) return *it;
        }
        return std::nullopt;
    }

    std::vector<HeldImage> images() const override {
        std::lock_guard lock(mutex_);
        return images_;
    }

    void addImage(HeldImage image) override {
        std::lock_guard lock(mutex_);
        images_.push_back(std::move(image));
    }

    void setKeepsFiles(bool keep) override {
        std::lock_guard lock(mutex_);
        keepsFiles_ = keep;
    }

    void setReadRate(std::uint64_t bytesPerSecond) override {
        std::lock_guard lock(mutex_);
        readRate_ = bytesPerSecond;
    }

    bool waitForStalled(std::size_t count, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        // Returns false when fewer than `count` stalled before the timeout; stall() notifies on
        // every new stall so the predicate is checked again.
        return changed_.wait_for(lock, timeout, [&] { return stalled_ >= count; });
    }

    // Bumping the generation ends every stall now waiting, since each compares against the
    // generation it saw on entry; a stall starting later waits for the next release.
    void releaseStalled() override {
        std::lock_guard lock(mutex_);
        ++releaseGeneration_;
        changed_.notify_all();
    }

    void dropStalled() override {
        std::lock_guard lock(mutex_);
        // Recording this release as the dropping one lets stall() tell a drop from a plain
        // release.
        dropGeneration_ = ++releaseGeneration_;
        changed_.notify_all();
    }

    UploadsAtOnce uploadsAtOnce() const override { return atOnce_.read(); }
    void resetUploadsAtOnce() override { atOnce_.reset(); }

    Reply upload(const RecordedRequest& request, const BodyReader& body) {
        auto host = request.header("Host");
        // Other hosts get 404 before the tally counts anything.
        if (!host || !host->starts_with("upload.")) return Reply::json(404, {{"Code", 404}, {"Message", "Not Found"}});
        atOnce_.arrived();
        // Its destructor marks the upload answered on every return path and on an exception.
        struct Answered {
            AtOnceTally& tally;
            ~Answered() { tally.answered(); }
        } answered{atOnce_};

        ReceivedUpload upload;
        upload.path = request.path;
        upload.filename = request.header("X-Tolv-FileName").value_or("");
        upload.headers = request.headers;
        UploadScript script;
        bool keep = true;
        std::uint64_t readRate = 0;
        std::uint64_t number = 0;
        {
            std::lock_guard lock(mutex_);
            if (auto found = scripts_.find(upload.filename); found != scripts_.end()) script = found->second;
            keep = keepsFiles_;
            readRate = readRate_;
            number = ++counter_;
            upload.storedFile = folder_ / ("upload-" + std::to_string(number));
            underWay_[number] = upload;
        }

        // When the file cannot be opened, bytes are still hashed and counted but not written.
        std::FILE* out = std::fopen(upload.storedFile.c_str(), "wb");
        EVP_MD_CTX* md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
        bool stalledOnce = false;
        const auto readStart = std::chrono::steady_clock::now();
        upload.complete = body([&](const char* data, std::size_t length) {
            if (readRate > 0) {
                // Each piece is taken only when the rate allows it.
                const auto due = readStart + std::chrono::microseconds((upload.byteCount + length) * 1'000'000 / readRate);
                std::this_thread::sleep_until(due);
            }
            // Stalls once, on the piece that would carry the count past stallAfter, before that
            // piece is hashed. Example: stallAfter 100 with 64-byte pieces stalls on the second
            // piece with 64 bytes counted.
            if (script.stallAfter && !stalledOnce && upload.byteCount + length > *script.stallAfter) {
                stalledOnce = true;
                if (stall()) return false;  // dropped: the rest never arrives
            }
            EVP_DigestUpdate(md5, data, length);
            // A short write ends the read, and the upload is then not complete.
            if (out && std::fwrite(data, 1, length, out) != length) return false;
            upload.byteCount += length;
            std::lock_guard lock(mutex_);
            // Keeps the underWay() copy up to date with the bytes read so far.
            underWay_[number].byteCount = upload.byteCount;
            return true;
        });
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned digestLength = 0;
        // The digest is finished even for a partial body, so md5 always covers exactly the bytes
        // received.
        EVP_DigestFinal_ex(md5, digest, &digestLength);
        EVP_MD_CTX_free(md5);
        upload.md5 = hex(digest, digestLength);
        if (out) std::fclose(out);
        // The stored path stays in the record even when the file is removed.
        if (!keep) {
            std::error_code ignored;
            std::filesystem::remove(upload.storedFile, ignored);
        }

        std::string key = imageKey();
        std::string albumKey = "standinalbum";
        auto nodeUri = request.header("X-Tolv-NodeUri");
        // An album URI wins over a node URI; "/api/v2/album/abc" gives "abc", and with neither
        // header the key is "standinalbum".
        if (auto albumUri = request.header("X-Tolv-AlbumUri"); albumUri && albumUri->starts_with(kAlbumPrefix)) {
            albumKey = albumUri->substr(kAlbumPrefix.size());
        } else if (nodeUri && nodeUri->starts_with(kNodePrefix)) {
            albumKey = nodeUri->substr(kNodePrefix.size());
        }
        std::string imageUri = "/api/v2/image/" + key + "-0";
        {
            // The record moves from under way to received before any delay or reply, so scripted
            // failures and partial bodies are recorded too, and no upload is ever listed in both.
            std::lock_guard lock(mutex_);
            underWay_.erase(number);
            received_.push_back(upload);
        }
        if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
        // A scripted reply comes before the completeness check and before any image is held, so it
        // makes no image and no duplicate entry.
        if (script.reply) return *script.reply;
        if (!upload.complete) return Reply::json(400, {{"stat", "fail"}, {"code", 61}, {"message", messageFor(61)}});
        // A gallery deleted on the site takes no more files.
        if (auto account = accountArea(server_); account && nodeUri && account->wasRemoved(*nodeUri)) {
            // Answered with status 200 and "stat": "fail", and no image is held for it.
            return Reply::json(200, {{"stat", "fail"}, {"method", "tolvane.upload"}, {"code", 68}, {"message", messageFor(68)}});
        }
        const bool cutReply = script.cutReplyAfterStoring;
        // When the X-Tolv-ImageUri header names no held image, a new image is made under the new
        // URI.
        imageUri = holdImage(request.header("X-Tolv-ImageUri"), imageUri, upload);

        // What was received is now in the account: a duplicate check of
        // that node finds it by MD5 and name.
        if (nodeUri && nodeUri->starts_with(kNodePrefix)) {
            if (auto duplicates = duplicatesPresetsArea(server_)) {
                duplicates->addImage(nodeUri->substr(kNodePrefix.size()),
                                     StandinImage{upload.md5, upload.filename, imageUri, std::nullopt});
            }
        }
        // The stall's result is ignored: after a release, a drop or the 30-second timeout the
        // success reply is still sent.
        if (script.stallAfterStoring) stall();
        Reply reply = Reply::json(200, {{"stat", "ok"},
                                        {"method", "tolvane.upload"},
                                        {"Image",
                                         {{"ImageUri", imageUri},
                                          {"AlbumImageUri", "/api/v2/album/" + albumKey + "/image/" + key + "-0"},
                                          {"StatusImageReplaceUri", ""}}}});
        // The marker header is how this reply is cut short, as storeThenCutReply describes.
        if (cutReply) reply.headers.emplace_back(kResetAfterMarker, "10");
        return reply;
    }

private:
    // A replace of a held image keeps its URI; anything else is a new image.
    std::string holdImage(const std::optional<std::string>& replaced, const std::string& newUri,
                          const ReceivedUpload& upload) {
        std::lock_guard lock(mutex_);
        if (replaced) {
            for (auto& image : images_) {
                if (image.imageUri != *replaced) continue;
                image.filename = upload.filename;
                image.md5 = upload.md5;
                image.byteCount = upload.byteCount;
                // versions counts this replace on top of the image's first version.
                ++image.versions;
                return image.imageUri;
            }
        }
        images_.push_back(HeldImage{newUri, upload.filename, upload.md5, upload.byteCount, 1});
        return newUri;
    }

    // Waits until released; true when dropped.
    bool stall() {
        std::unique_lock lock(mutex_);
        ++stalled_;
        changed_.notify_all();
        auto generation = releaseGeneration_;
        // Waits at most 30 seconds; on timeout the generation is unchanged, so it returns false
        // and the upload goes on as if released.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return releaseGeneration_ != generation; });
        --stalled_;
        return releaseGeneration_ != generation && dropGeneration_ == releaseGeneration_;
    }

    StandinServer& server_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, UploadScript> scripts_;
    std::vector<ReceivedUpload> received_;
    std::map<std::uint64_t, ReceivedUpload> underWay_;  // by arrival number
    std::vector<HeldImage> images_;
    bool keepsFiles_ = true;
    std::uint64_t readRate_ = 0;
    std::uint64_t counter_ = 0;
    std::size_t stalled_ = 0;
    std::uint64_t releaseGeneration_ = 0;
    std::uint64_t dropGeneration_ = 0;  // the release that dropped the stalled uploads
    AtOnceTally atOnce_;
};

// The registry maps each server's address to a weak pointer, so it never keeps a state alive; the
// route's lambda holds the owning shared pointer.
std::mutex registryMutex;
std::map<const StandinServer*, std::weak_ptr<UploadState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<UploadState>> areas;
    return areas;
}

}  // namespace

std::chrono::nanoseconds UploadsAtOnce::total() const {
    std::chrono::nanoseconds sum{0};
    for (auto time : timeAt) sum += time;
    return sum;
}

double UploadsAtOnce::shareWithAtLeast(std::size_t count) const {
    const auto all = total();
    // An empty tally gives 0 instead of dividing by zero.
    if (all.count() == 0) return 0;
    std::chrono::nanoseconds atLeast{0};
    // Example: timeAt {1 s, 2 s, 3 s} with count 2 gives 3 s / 6 s = 0.5; a count past the
    // vector's end gives 0.
    for (std::size_t at = count; at < timeAt.size(); ++at) atLeast += timeAt[at];
    return static_cast<double>(atLeast.count()) / static_cast<double>(all.count());
}

double UploadsAtOnce::mean() const {
    const auto all = total();
    if (all.count() == 0) return 0;
    double weighted = 0;
    // Each count is weighted by its time; for {1 s, 2 s, 3 s} that is (0·1 + 1·2 + 2·3) / 6 ≈
    // 1.33.
    for (std::size_t at = 0; at < timeAt.size(); ++at) weighted += static_cast<double>(at * timeAt[at].count());
    return weighted / static_cast<double>(all.count());
}

UploadScript UploadScript::failWithCode(int code) {
    UploadScript script;
    // As the service does, failures come with status 200 and "stat": "fail" in the body.
    script.reply = Reply::json(200, {{"stat", "fail"}, {"method", "tolvane.upload"}, {"code", code},
                                     {"message", messageFor(code)}});
    return script;
}

UploadScript UploadScript::body(std::string text) {
    UploadScript script;
    // The text is sent as it stands, whether or not it is valid JSON.
    script.reply = Reply::text(200, std::move(text), "application/json");
    return script;
}

UploadScript UploadScript::resetConnection() {
    UploadScript script;
    script.reply = resetReply();
    return script;
}

// Only delays the reply; the upload otherwise succeeds.
UploadScript UploadScript::slow(std::chrono::milliseconds delay) {
    UploadScript script;
    script.delay = delay;
    return script;
}

UploadScript UploadScript::storeThenStall() {
    UploadScript script;
    script.stallAfterStoring = true;
    return script;
}

UploadScript UploadScript::storeThenCutReply() {
    UploadScript script;
    script.cutReplyAfterStoring = true;
    return script;
}

UploadScript UploadScript::stallAfterBytes(std::uint64_t bytes) {
    UploadScript script;
    script.stallAfter = bytes;
    return script;
}

void registerUploadRoutes(StandinServer& server) {
    auto state = std::make_shared<UploadState>(server);
    {
        std::lock_guard lock(registryMutex);
        // Registering again for the same server replaces the earlier entry.
        registry()[&server] = state;
    }
    // One path component: the file name, with "/" escaped by the client.
    addStreamingRoute(server, "/([^/]+)", Auth::token,
                             [state](const RecordedRequest& request, const RouteMatch&, const BodyReader& body) {
                                 return state->upload(request, body);
                             });
}

std::shared_ptr<UploadArea> uploadArea(const StandinServer& server) {
    std::lock_guard lock(registryMutex);
    auto found = registry().find(&server);
    // Null when the server was never registered or its state is gone.
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin
