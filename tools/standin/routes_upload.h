#pragma once
// The stand-in's upload host: PUT https://upload.<domain>/<file name>.
//
// The body is streamed to a file as it arrives (never held in memory) while
// its MD5 and byte count are taken; the OAuth signature must be valid with a
// known token. Every upload is kept as a ReceivedUpload (headers as the
// server saw them, byte count, MD5, stored file). A successful upload to a
// node is added to the duplicate-check area as an image of that node, so a
// later duplicate check finds it by its MD5 and name.
//
// Tests script answers per file name (the "X-Tolv-FileName" value): a
// service error code, any reply body, a reset connection, a slow reply, or
// a stall after some bytes until released (to cancel mid-transfer), or a
// reply cut short after the file was stored. Body reads can be throttled, and
// a body is seen while it arrives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin_server.h"

namespace tolvane::standin {

struct ReceivedUpload {
    std::string path;      // the request path as sent (percent-encoded file name)
    std::string filename;  // "X-Tolv-FileName" as received, byte for byte
    Headers headers;
    std::uint64_t byteCount = 0;
    std::string md5;        // lowercase hex of the bytes received
    bool complete = false;  // the whole body arrived
    std::filesystem::path storedFile;
};

// An image the upload host made: an upload into a gallery makes one, an
// upload naming a held image ("X-Tolv-ImageUri") replaces its content and
// keeps its URI.
struct HeldImage {
    std::string imageUri;
    std::string filename;
    std::string md5;
    std::uint64_t byteCount = 0;
    int versions = 1;  // 1 + the replaces it took
};

struct UploadScript {
    std::optional<Reply> reply;             // answered after the body was read; none: the success reply
    std::chrono::milliseconds delay{0};     // before answering
    std::optional<std::uint64_t> stallAfter;  // stop reading after this many bytes until released
    bool cutReplyAfterStoring = false;      // store the file as on success, then drop the reply
    bool stallAfterStoring = false;         // store the file as on success, then stall until released

    static UploadScript failWithCode(int code);   // {"stat": "fail", "code": code, "message": ...}
    static UploadScript body(std::string text);   // a 200 reply with exactly this body
    static UploadScript resetConnection();
    static UploadScript slow(std::chrono::milliseconds delay);
    static UploadScript stallAfterBytes(std::uint64_t bytes);
    // The file is stored (a duplicate check finds it) but the reply is cut
    // off mid-way: the client cannot tell whether the upload worked.
    static UploadScript storeThenCutReply();
    // The file is stored (a duplicate check finds it) and the reply waits
    // until the stalled uploads are released: the client is killed, or its
    // machine loses its power, before it learns that the upload worked.
    static UploadScript storeThenStall();
};

// Time spent with each number of uploads under way at once (index: the
// number), from an upload's arrival (its headers read) to its reply, over
// the span from the first arrival since the tally began to the last reply
// (or to now, while uploads are under way).
struct UploadsAtOnce {
    std::vector<std::chrono::nanoseconds> timeAt;
    std::size_t most = 0;  // the most at once

    std::chrono::nanoseconds total() const;
    // The share of the span with at least `count` under way (0 when empty).
    double shareWithAtLeast(std::size_t count) const;
    // How many were under way on average over the span (0 when empty).
    double mean() const;
};

class UploadArea {
public:
    virtual ~UploadArea() = default;
    virtual void script(const std::string& filename, UploadScript script) = 0;
    virtual std::vector<ReceivedUpload> received() const = 0;
    // The uploads whose bodies are being read now, each with the bytes read
    // so far (never complete). One leaves it for received() at once.
    virtual std::vector<ReceivedUpload> underWay() const = 0;
    // How many arrived whole, without copying them: a bench polls it while
    // the uploads it counts are under way.
    virtual std::size_t completeCount() const = 0;
    // The last upload of that file name, if any.
    virtual std::optional<ReceivedUpload> lastReceived(const std::string& filename) const = 0;
    // The images the uploads made, in the order they were made, each as its
    // last replace left it.
    virtual std::vector<HeldImage> images() const = 0;
    // An image made by other means (sent from a phone, say), held as the
    // uploads' images are: an upload naming it replaces it. A duplicate
    // check finds it only once the duplicate area holds it too.
    virtual void addImage(HeldImage image) = 0;
    // Stored files are removed after hashing when false (benchmarks of large files).
    virtual void setKeepsFiles(bool keep) = 0;
    // Reads every request body at most this fast (bytes per second; 0: as
    // fast as it comes), as a slow upload host does: what the host has not
    // read yet waits in the connection's buffers.
    virtual void setReadRate(std::uint64_t bytesPerSecond) = 0;
    // Stalled uploads: wait until `count` stall, let them all go on.
    virtual bool waitForStalled(std::size_t count, std::chrono::milliseconds timeout) = 0;
    virtual void releaseStalled() = 0;
    // Ends the stalled uploads as a connection cut there would: nothing
    // more of them is read, and none is kept as complete.
    virtual void dropStalled() = 0;
    virtual UploadsAtOnce uploadsAtOnce() const = 0;
    // Starts the tally afresh (at the next arrival).
    virtual void resetUploadsAtOnce() = 0;
};

void registerUploadRoutes(StandinServer& server);
std::shared_ptr<UploadArea> uploadArea(const StandinServer& server);

}  // namespace tolvane::standin
