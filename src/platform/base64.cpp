#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tolvane {
namespace {
// The decoder is our own: OpenSSL's EVP_DecodeBlock accepts white space and
// misplaced padding, and stored values must be exactly what we wrote.

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
    // OpenSSL's encoder; it takes an int length, so long input goes in
    // pieces whose length is a multiple of 3 (no padding in between).
    constexpr std::size_t maxPiece = 3 * 256 * 1024;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t start = 0; start < bytes.size(); start += maxPiece) {
        const std::size_t length = std::min(maxPiece, bytes.size() - start);
        const std::size_t used = out.size();
        out.resize(used + (length + 2) / 3 * 4 + 1);  // EVP_EncodeBlock writes a terminating zero
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + used),
                                            reinterpret_cast<const unsigned char*>(bytes.data() + start),
                                            static_cast<int>(length));
        out.resize(used + static_cast<std::size_t>(written));
    }
    return out;
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only at the very end, in the last two places.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++padding;
            } else {
                if (padding > 0) return std::nullopt;
                v[k] = valueOf(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>((n >> 16) & 0xFF));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

}  // namespace tolvane
