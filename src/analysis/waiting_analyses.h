#pragma once
// The hand-offs waiting for a place on the analysis queue, first in first
// out, at a small fixed cost each: one allocation holding the identifier,
// the image's URI and the file's path, and a few bytes of lengths. A drain
// of ten thousand photos waits here in a few MiB; the analysis and upload
// operations, their results and their bytes are only made for the few
// analyses under way.
//
// Not thread-safe: the manager holds it under its own lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "uploads/image_analysis_hand_off.h"

namespace tolvane {

class WaitingAnalyses {
public:
    // Longest identifier, URI or path kept (a path is at most 4096 bytes on
    // Linux; an identifier or URI longer than this is no service's).
    static constexpr std::size_t kLongestField = 16 * 1024;
    // Most hand-offs kept waiting: a few tens of MiB at the longest paths a
    // photo library has. Far more than a day's uploads outpace the analysis;
    // beyond it a hand-off is refused rather than let memory grow unbounded.
    static constexpr std::size_t kMostWaiting = 100'000;

    explicit WaitingAnalyses(std::size_t mostWaiting = kMostWaiting) : mostWaiting_(mostWaiting) {}

    // False, and nothing kept, when a field is longer than kLongestField or
    // the most hand-offs are already waiting.
    bool push(const ImageAnalysisRequest& request);
    std::optional<ImageAnalysisRequest> pop();
    // Forgets every waiting hand-off and gives their memory back; returns
    // how many there were.
    std::size_t clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // What the waiting hand-offs hold: their texts and their entries.
    std::size_t bytesHeld() const { return textBytes_ + entries_.size() * sizeof(Entry); }

private:
    struct Entry {
        std::unique_ptr<char[]> text;  // identifier, URI, path, back to back
        std::uint16_t identifierLength;
        std::uint16_t uriLength;
        std::uint16_t pathLength;
    };
    std::size_t mostWaiting_;
    std::deque<Entry> entries_;
    std::size_t textBytes_ = 0;
};

}  // namespace tolvane
