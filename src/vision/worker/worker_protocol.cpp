/*
 * Turns requests and replies into flat byte strings and back again. Numbers are copied in this
 * machine's byte order and width, a text goes as a 32-bit length and then its bytes, and an
 * optional value goes as a one-byte flag followed by the value only when the flag is 1. Writer
 * appends the fields in a fixed order and Reader consumes them in that same order, so any change
 * to an encode function must be made in its decode function too. A failed read does not throw: it
 * only marks the Reader spoiled, and each decoder checks that once, at the end.
 */
#include "vision/worker/worker_protocol.h"

#include <cstring>
#include <type_traits>

namespace tolvane::vision::worker {
namespace {

// Builds a single message by appending; take() moves the buffer out, so each Writer serves for one
// message.
class Writer {
public:
    template <typename Number>
    void number(Number value) {
        static_assert(std::is_arithmetic_v<Number>);
        char bytes[sizeof value];
        // On a little-endian machine a std::int32_t of 640 goes out as the four bytes 128, 2, 0,
        // 0.
        std::memcpy(bytes, &value, sizeof value);
        text_.append(bytes, sizeof value);
    }
    void text(std::string_view value) {
        // For example, "a.jpg" becomes 5, 0, 0, 0 and then its five bytes: nine bytes in all.
        number(static_cast<std::uint32_t>(value.size()));
        text_.append(value);
    }
    template <typename Value, typename Write>
    void optional(const std::optional<Value>& value, Write write) {
        // The flag comes first so the reader knows whether a value follows, and write is called
        // only for a present value.
        number<std::uint8_t>(value ? 1 : 0);
        if (value) write(*value);
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Reads what Writer wrote; any read past the end or a flag other than 0/1
// spoils the whole message.
class Reader {
public:
    explicit Reader(std::string_view message) : rest_(message) {}
    template <typename Number>
    Number number() {
        Number value{};
        // A short read returns zero and spoils the reader, so finished() is false whatever
        // follows.
        if (rest_.size() < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, rest_.data(), sizeof value);
        rest_.remove_prefix(sizeof value);
        return value;
    }
    bool flag() {
        const auto value = number<std::uint8_t>();
        // Any byte other than 0 or 1 spoils the message, but it reads as absent, so no value is
        // read after it.
        if (value > 1) ok_ = false;
        return value == 1;
    }
    std::string text() {
        const auto size = number<std::uint32_t>();
        // A crafted length of, say, 4,000,000,000 with ten bytes left spoils the message instead
        // of reaching past its end. !ok_ also stops a text whose own length could not be read.
        if (!ok_ || size > rest_.size()) {
            ok_ = false;
            return {};
        }
        std::string value(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return value;
    }
    template <typename Value, typename Read>
    std::optional<Value> optional(Read read) {
        if (!flag()) return std::nullopt;
        return read();
    }
    // Everything read, nothing left over.
    bool finished() const { return ok_ && rest_.empty(); }

private:
    // The unread tail, a view of the caller's bytes, which must outlive the Reader.
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace

// The field order here is exactly the order decodeRequest reads them in.
std::string encodeRequest(const WorkerRequest& request) {
    Writer out;
    out.number(static_cast<std::uint8_t>(request.kind));
    out.text(request.file.native());
    out.number(static_cast<std::int32_t>(request.preview.longerSideAtLeast));
    out.number(static_cast<std::int32_t>(request.preview.shorterSideAtLeast));
    out.number<std::uint8_t>(request.preview.preferSpeed ? 1 : 0);
    const auto& limits = request.preview.limits;
    out.number<std::uint64_t>(limits.maxScaledSourcePixels);
    out.number<std::uint64_t>(limits.maxHeifSourcePixels);
    out.number<std::uint64_t>(limits.maxStreamedSourcePixels);
    out.number<std::uint32_t>(limits.maxStreamedSide);
    out.number<std::uint64_t>(limits.maxFileBytes);
    return out.take();
}

std::optional<WorkerRequest> decodeRequest(std::string_view message) {
    Reader in(message);
    WorkerRequest request;
    const auto kind = in.number<std::uint8_t>();
    // Only the two known kinds are taken; an empty message reads as kind zero and is refused here.
    if (kind != static_cast<std::uint8_t>(RequestKind::decode) && kind != static_cast<std::uint8_t>(RequestKind::properties)) {
        return std::nullopt;
    }
    request.kind = static_cast<RequestKind>(kind);
    request.file = in.text();
    request.preview.longerSideAtLeast = in.number<std::int32_t>();
    request.preview.shorterSideAtLeast = in.number<std::int32_t>();
    // Read as a flag, so any byte other than 0 or 1 spoils the request.
    request.preview.preferSpeed = in.flag();
    request.preview.limits.maxScaledSourcePixels = in.number<std::uint64_t>();
    request.preview.limits.maxHeifSourcePixels = in.number<std::uint64_t>();
    request.preview.limits.maxStreamedSourcePixels = in.number<std::uint64_t>();
    request.preview.limits.maxStreamedSide = in.number<std::uint32_t>();
    request.preview.limits.maxFileBytes = in.number<std::uint64_t>();
    // A message that ran short or has bytes left over is refused, and so is an empty path.
    if (!in.finished() || request.file.empty()) return std::nullopt;
    return request;
}

std::string encodeReply(const WorkerReply& reply) {
    Writer out;
    out.number<std::uint8_t>(reply.retiring ? 1 : 0);
    out.optional(reply.error, [&](const PreviewError& error) {
        out.number(static_cast<std::uint8_t>(error.kind));
        out.text(error.description);
    });
    out.number(static_cast<std::uint8_t>(reply.info.format));
    out.number(static_cast<std::int32_t>(reply.info.width));
    out.number(static_cast<std::int32_t>(reply.info.height));
    out.number(static_cast<std::int32_t>(reply.info.channels));
    out.number(static_cast<std::uint32_t>(reply.info.orientation));
    out.number(reply.stride);
    // Each property has its own flag. A reply carrying only a latitude sends 1, then 0, then 1 and
    // eight bytes, then 0, 0, 0.
    out.optional(reply.properties, [&](const ImageProperties& properties) {
        out.optional(properties.orientation, [&](unsigned value) { out.number(static_cast<std::uint32_t>(value)); });
        out.optional(properties.gpsLatitude, [&](double value) { out.number(value); });
        out.optional(properties.gpsLongitude, [&](double value) { out.number(value); });
        out.optional(properties.gpsLatitudeRef, [&](const std::string& value) { out.text(value); });
        out.optional(properties.gpsLongitudeRef, [&](const std::string& value) { out.text(value); });
    });
    return out.take();
}

std::optional<WorkerReply> decodeReply(std::string_view message) {
    Reader in(message);
    WorkerReply reply;
    reply.retiring = in.flag();
    reply.error = in.optional<PreviewError>([&] {
        const auto kind = in.number<std::uint8_t>();
        PreviewError error;
        // An error kind beyond the known ones is read as damaged instead of refusing the reply, so
        // the failure is still reported.
        error.kind = kind <= static_cast<std::uint8_t>(kLastPreviewErrorKind) ? static_cast<PreviewErrorKind>(kind)
                                                                              : PreviewErrorKind::damaged;
        error.description = in.text();
        return error;
    });
    const auto format = in.number<std::uint8_t>();
    // Here an unknown format refuses the whole reply, and any byte from zero up to raw is taken as
    // a format.
    if (format > static_cast<std::uint8_t>(PreviewFormat::raw)) return std::nullopt;
    reply.info.format = static_cast<PreviewFormat>(format);
    reply.info.width = in.number<std::int32_t>();
    reply.info.height = in.number<std::int32_t>();
    reply.info.channels = in.number<std::int32_t>();
    reply.info.orientation = in.number<std::uint32_t>();
    reply.stride = in.number<std::uint64_t>();
    reply.properties = in.optional<ImageProperties>([&] {
        ImageProperties properties;
        properties.orientation = in.optional<unsigned>([&] { return in.number<std::uint32_t>(); });
        properties.gpsLatitude = in.optional<double>([&] { return in.number<double>(); });
        properties.gpsLongitude = in.optional<double>([&] { return in.number<double>(); });
        properties.gpsLatitudeRef = in.optional<std::string>([&] { return in.text(); });
        properties.gpsLongitudeRef = in.optional<std::string>([&] { return in.text(); });
        return properties;
    });
    // A half-read reply, one with a bad flag or one with bytes left over, is never returned.
    if (!in.finished()) return std::nullopt;
    return reply;
}

}  // namespace tolvane::vision::worker
