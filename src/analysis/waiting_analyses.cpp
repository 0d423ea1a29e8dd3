/*
 * Packs each waiting hand-off into one buffer that holds its identifier, URI and path back to
 * back, and splits that buffer apart again on pop. push and pop keep textBytes_ equal to the
 * summed field lengths of the entries, which bytesHeld reports. clear sets the count back to zero
 * along with the entries.
 */
#include "analysis/waiting_analyses.h"

#include <cstring>
#include <string>

namespace tolvane {

// With push rejecting longer fields first, this makes each cast of a length to uint16 below
// lossless.
static_assert(WaitingAnalyses::kLongestField <= UINT16_MAX);

bool WaitingAnalyses::push(const ImageAnalysisRequest& request) {
    const std::string& path = request.file.native();
    if (entries_.size() >= mostWaiting_) return false;
    if (request.identifier.size() > kLongestField || request.imageURI.size() > kLongestField ||
        path.size() > kLongestField) {
        return false;
    }
    const std::size_t length = request.identifier.size() + request.imageURI.size() + path.size();
    // The bytes are left uninitialised because the three copies below fill all of them; a request
    // whose fields are all empty gets a zero-length array.
    Entry entry{std::make_unique_for_overwrite<char[]>(length), static_cast<std::uint16_t>(request.identifier.size()),
                static_cast<std::uint16_t>(request.imageURI.size()), static_cast<std::uint16_t>(path.size())};
    char* out = entry.text.get();
    std::memcpy(out, request.identifier.data(), request.identifier.size());
    out += request.identifier.size();
    std::memcpy(out, request.imageURI.data(), request.imageURI.size());
    out += request.imageURI.size();
    std::memcpy(out, path.data(), path.size());
    entries_.push_back(std::move(entry));
    textBytes_ += length;
    return true;
}

std::optional<ImageAnalysisRequest> WaitingAnalyses::pop() {
    if (entries_.empty()) return std::nullopt;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    const char* in = entry.text.get();
    ImageAnalysisRequest request;
    request.identifier.assign(in, entry.identifierLength);
    in += entry.identifierLength;
    request.imageURI.assign(in, entry.uriLength);
    in += entry.uriLength;
    request.file = std::string(in, entry.pathLength);
    // Subtracts the same sum that push added, so textBytes_ stays exact.
    textBytes_ -= std::size_t{entry.identifierLength} + entry.uriLength + entry.pathLength;
    if (entries_.empty()) entries_.shrink_to_fit();  // a drain's blocks go with it
    return request;
}

std::size_t WaitingAnalyses::clear() {
    const std::size_t count = entries_.size();
    // Swapping with an empty deque frees its blocks as well as its entries.
    std::deque<Entry>().swap(entries_);
    textBytes_ = 0;
    return count;
}

}  // namespace tolvane
