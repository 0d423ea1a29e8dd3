#pragma once
// One read of an upload's file body for its connection, and the rule it
// keeps: the body's last kBodyEndBytes go only while the open file is still
// the version its transfer began with, checked after they were read, and
// only once the host acknowledged every byte of the body before them. The
// connection's buffers take a photo at once while a slow link needs a minute
// to carry it, so a file written to meanwhile (a copy that resumed) is caught
// before its end goes, and no part or mixture of versions is completed at
// the host. A file that does not change pays nothing: its end goes as soon
// as nothing is on its way, and a body that is all end (nothing of it went
// before) goes as soon as its version is checked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolvane::session_detail {

inline constexpr std::int64_t kBodyEndBytes = 16 * 1024;

// What a read asks of the open file and its connection: the engine answers
// from the file and the socket, a test from memory.
class BodyFileSide {
public:
    virtual ~BodyFileSide() = default;
    // Up to `count` bytes from the file's position on; fewer at its end,
    // -1 on a read error.
    virtual std::ptrdiff_t read(char* into, std::size_t count) = 0;
    // Bytes written into the connection that its host has not acknowledged
    // yet; none where the system does not say.
    virtual std::optional<std::uint64_t> bytesOnTheirWay() const = 0;
    // Whether the open file is still the version the transfer began with.
    virtual bool isAsItWas() const = 0;
};

enum class BodyReadAnswer {
    bytes,    // `count` bytes to send (none: the body ended)
    wait,     // the end waits until nothing is on its way; ask again then
    changed,  // the file is another version: the end is withheld for good
    failed,   // the file could not be read
};

struct BodyRead {
    BodyReadAnswer answer = BodyReadAnswer::bytes;
    std::size_t count = 0;
    bool operator==(const BodyRead&) const = default;
};

// Reads into `buffer` at most `wanted` bytes of a body of `size` bytes of
// which `offset` went, never past `size` (the size the file had when its
// transfer began).
BodyRead readFileBody(BodyFileSide& side, std::int64_t size, std::int64_t offset, char* buffer, std::size_t wanted);

// How long a withheld end waits before its connection is looked at again,
// after `looks` looks: short at first, since on a near link the host's
// acknowledgement comes within a fraction of a millisecond and nothing
// wakes the loop when it does, then longer on a slow one.
std::chrono::microseconds nextLookAtBodyEnd(int looks);

}  // namespace tolvane::session_detail
