#pragma once
// One request on the wire: the libcurl handle with its header list, the
// body source and the reply headers collected so far. Network thread only.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "client/progress_posting.h"
#include "client/session_manager.h"
#include "client/transfer_idleness.h"
#include "core/files/file_identity.h"
#include "core/files/md5_digest.h"
#include "platform/file_replacement.h"

namespace tolvane::session_detail {

class Engine;

// A plain monotonic clock paces the reports: this is a rate, not a timer,
// and a test's manual clock must not freeze it.
inline constexpr std::chrono::milliseconds kProgressReportInterval{20};

// The latest progress of a transfer, waiting for its handler. libcurl reports
// progress many times per buffer it sends; reports that wait for the
// handler's executor are one report when it gets to them, with the latest
// figures, so a fast transfer does not flood that executor with reports that
// are stale by the time they run.
struct ProgressMailbox {
    std::mutex mutex;
    std::int64_t now = 0;
    std::int64_t total = -1;
    bool posted = false;   // a delivery is queued and has not yet read the figures
    std::int64_t delivered = 0;  // handler's executor only
};

struct Transfer {
    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Engine* engine = nullptr;
    std::shared_ptr<TNSessionTask> task;
    URLRequest request;  // the request this handle sends
    int redirectCount = 0;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;

    // The body: bytes in memory or a file read as it is sent.
    std::string_view memoryBody;  // views request.httpBody: no second copy
    std::FILE* file = nullptr;
    std::int64_t bodySize = -1;  // -1: no body
    std::int64_t bodyOffset = 0;
    // A file body's version when its transfer began; its last bytes go only
    // while the file is still that version (set when they were withheld).
    std::optional<FileIdentity> bodyFileVersion;
    bool bodyFileChanged = false;
    // The body's end waits, paused, until the host acknowledged every byte
    // before it (Engine::releaseWithheldEnds); looks taken at it meanwhile.
    bool withholdingEnd = false;
    int endLooks = 0;
    // A file body's MD5 over the bytes read for sending, from its first
    // byte on (none once a seek left a gap).
    std::unique_ptr<Md5Digest> bodyDigest;
    // Or the digest the request brought of the version sent: nothing is
    // digested, and a whole body reports it.
    std::optional<std::string> knownBodyDigest;
    bool reportsUpload = false;
    ProgressPosting posting{kProgressReportInterval};
    std::shared_ptr<ProgressMailbox> progress = std::make_shared<ProgressMailbox>();
    // The connection the request goes on (a ConnectionSockets serial, 0 when
    // not known) and what its host had acknowledged before the request.
    std::uint64_t connection = 0;
    std::uint64_t acknowledgedBefore = 0;
    // The idle limit of a transfer that sends a body, kept by what its host
    // acknowledged (libcurl's own limit counts the bytes written); set when
    // it gave up.
    std::optional<TransferIdleness> idleness;
    bool paused = false;
    bool idle = false;
    // Idle with bytes its host never acknowledged while the host kept its
    // receive window closed: it was reached, and stopped taking the body.
    bool hostStoppedTaking = false;

    HeaderList responseHeaders;
    // The reply body's cap (-1: none) and what arrived of it so far.
    std::int64_t maximumBodyBytes = -1;
    std::int64_t receivedBodyBytes = 0;
    bool bodyTooLarge = false;
    // A download task's body goes here as it arrives, never into memory;
    // renamed over the target only for a 2xx reply.
    std::unique_ptr<FileReplacement> download;
    bool downloadWriteFailed = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

}  // namespace tolvane::session_detail
