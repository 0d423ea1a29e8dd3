#pragma once
// What the application and a picture worker (the tolvane-decoder helper)
// say to each other: one request and one reply at a time, each a single
// message on a SOCK_SEQPACKET socket. Pixels do not travel in the message:
// the worker writes them into a memory file both share (its rows at the
// stride the reply names). The application reads every reply as hostile:
// a worker that ran a library on a crafted file may be anyone's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vision/image_analyzer.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision::worker {

// Descriptors the worker finds open when it starts.
inline constexpr int kSocketDescriptor = 3;
inline constexpr int kPixelMemoryDescriptor = 4;
// Largest message either side sends or takes.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// The worker's first message: it runs and its libraries are loaded.
inline constexpr std::string_view kReadyMessage = "tolvane-decoder ready 1";

enum class RequestKind : std::uint8_t { decode = 1, properties = 2 };

struct WorkerRequest {
    RequestKind kind = RequestKind::decode;
    std::filesystem::path file;
    PreviewRequest preview;  // for decode
};

struct WorkerReply {
    // The worker ends after this reply (its processor time is spent): the
    // next request goes to a new one, and no file is blamed.
    bool retiring = false;
    // decode: the error, or the picture written to the shared memory.
    std::optional<PreviewError> error;
    PreviewInfo info;
    std::uint64_t stride = 0;
    // properties
    std::optional<ImageProperties> properties;
};

std::string encodeRequest(const WorkerRequest& request);
std::optional<WorkerRequest> decodeRequest(std::string_view message);
std::string encodeReply(const WorkerReply& reply);
// Nothing when the message is malformed; sizes are not checked here.
std::optional<WorkerReply> decodeReply(std::string_view message);

}  // namespace tolvane::vision::worker
