#include "client/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/bounded_json.h"

namespace tolvane {

namespace {
const EVP_MD* evpDigest(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::md5: return EVP_md5();
        case HashAlgorithm::sha1: return EVP_sha1();
        case HashAlgorithm::sha224: return EVP_sha224();
        case HashAlgorithm::sha256: return EVP_sha256();
        case HashAlgorithm::sha384: return EVP_sha384();
        case HashAlgorithm::sha512: return EVP_sha512();
    }
    return EVP_sha1();
}
}  // namespace

std::optional<HashAlgorithm> hashAlgorithmFromRaw(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<HashAlgorithm>(raw);
}

std::size_t digestLength(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::md5: return 16;
        case HashAlgorithm::sha1: return 20;
        case HashAlgorithm::sha224: return 28;
        case HashAlgorithm::sha256: return 32;
        case HashAlgorithm::sha384: return 48;
        case HashAlgorithm::sha512: return 64;
    }
    return 0;
}

void hmac(HashAlgorithm algorithm, const void* key, std::size_t keyLength, const void* message,
          std::size_t messageLength, unsigned char* out) {
    // OpenSSL refuses a null key pointer even with length zero.
    static const unsigned char kEmpty = 0;
    unsigned int written = 0;
    HMAC(evpDigest(algorithm), key ? key : &kEmpty, static_cast<int>(keyLength),
         message ? static_cast<const unsigned char*>(message) : &kEmpty, messageLength, out, &written);
}

std::vector<std::uint8_t> hmac(HashAlgorithm algorithm, std::string_view key, std::string_view message) {
    std::vector<std::uint8_t> out(digestLength(algorithm));
    hmac(algorithm, key.data(), key.size(), message.data(), message.size(), out.data());
    return out;
}

std::vector<std::uint8_t> digest(HashAlgorithm algorithm, std::string_view data) {
    std::vector<std::uint8_t> out(digestLength(algorithm));
    unsigned int written = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &written, evpDigest(algorithm), nullptr);
    out.resize(written);
    return out;
}

std::optional<nlohmann::json> jsonDictionary(std::string_view bytes) {
    auto parsed = parseBoundedJSONOrNothing(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

nlohmann::json dictionaryAdding(const nlohmann::json& base, const nlohmann::json& other) {
    nlohmann::json result = base.is_object() ? base : nlohmann::json::object();
    if (other.is_object()) {
        for (auto it = other.begin(); it != other.end(); ++it) result[it.key()] = it.value();
    }
    return result;
}

}  // namespace tolvane
