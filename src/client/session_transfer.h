#pragma once
// One request on the wire: the libcurl handle with its header list, the
// body source and the reply headers collected so far. Network thread only.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "client/session_manager.h"
#include "platform/file_replacement.h"

namespace tolvane::session_detail {

class Engine;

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
    bool reportsUpload = false;
    std::int64_t lastReported = 0;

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
