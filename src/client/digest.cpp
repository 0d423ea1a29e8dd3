/*
 * Wraps OpenSSL for digests and HMACs over the HashAlgorithm values, and offers two JSON helpers.
 * HMACs go through a per-thread, per-algorithm EVP_MAC context that is created lazily and reused.
 * When no context can be had or a step fails, it falls back to OpenSSL's one-shot HMAC. Plain
 * digests go through EVP_Digest. jsonDictionary parses with a bounded parser and keeps only
 * objects, and dictionaryAdding merges one object's top-level keys over another's.
 */
#include "client/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <iterator>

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
    // An enum value outside the six cases falls back to SHA-1 here, as it does in digestName.
    return EVP_sha1();
}
}  // namespace

std::optional<HashAlgorithm> hashAlgorithmFromRaw(int raw) {
    // Any int from 0 to 5 is cast straight to the enum; anything else gives nothing.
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
    // Zero for an unknown value, so the vector overloads then size their output to nothing.
    return 0;
}

namespace {
// The names given to OpenSSL as the HMAC context's "digest" parameter.
const char* digestName(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::md5: return "MD5";
        case HashAlgorithm::sha1: return "SHA1";
        case HashAlgorithm::sha224: return "SHA224";
        case HashAlgorithm::sha256: return "SHA256";
        case HashAlgorithm::sha384: return "SHA384";
        case HashAlgorithm::sha512: return "SHA512";
    }
    return "SHA1";
}

// One HMAC context per thread and algorithm, kept: OpenSSL's one-shot HMAC()
// looks the algorithm and its digest up afresh on every call, which costs
// more than signing a request's few hundred bytes. Nothing when OpenSSL
// cannot make one; the caller then takes the one-shot path.
EVP_MAC_CTX* threadHMACContext(HashAlgorithm algorithm) {
    struct Contexts {
        EVP_MAC_CTX* byAlgorithm[6] = {};
        // Runs when the thread ends and frees the contexts it made; unused slots are null.
        ~Contexts() {
            for (auto* context : byAlgorithm) EVP_MAC_CTX_free(context);
        }
    };
    thread_local Contexts contexts;
    const auto index = static_cast<std::size_t>(algorithm);
    // Guards the array against an enum value past the six slots.
    if (index >= std::size(contexts.byAlgorithm)) return nullptr;
    EVP_MAC_CTX*& context = contexts.byAlgorithm[index];
    if (!context) {
        // Fetched once per process and shared by every thread. If the fetch fails it stays null,
        // and every call takes the one-shot path.
        static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!mac) return nullptr;
        context = EVP_MAC_CTX_new(mac);
        OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digestName(algorithm)), 0),
            OSSL_PARAM_construct_end()};
        // A context whose digest cannot be set is freed and its slot left empty, so the next call
        // tries again.
        if (context && EVP_MAC_CTX_set_params(context, parameters) != 1) {
            EVP_MAC_CTX_free(context);
            context = nullptr;
        }
    }
    return context;
}
}  // namespace

// out must have room for digestLength(algorithm) bytes.
void hmac(HashAlgorithm algorithm, const void* key, std::size_t keyLength, const void* message,
          std::size_t messageLength, unsigned char* out) {
    // OpenSSL refuses a null key pointer even with length zero (and to
    // EVP_MAC_init a null key means "the previous one").
    static const unsigned char kEmpty = 0;
    const auto* keyBytes = key ? static_cast<const unsigned char*>(key) : &kEmpty;
    const auto* messageBytes = message ? static_cast<const unsigned char*>(message) : &kEmpty;
    if (EVP_MAC_CTX* context = threadHMACContext(algorithm)) {
        std::size_t written = 0;
        // Each call re-initialises the kept context with this key, so nothing from the previous
        // message on this thread carries over.
        if (EVP_MAC_init(context, keyBytes, keyLength, nullptr) == 1 &&
            EVP_MAC_update(context, messageBytes, messageLength) == 1 &&
            EVP_MAC_final(context, out, &written, digestLength(algorithm)) == 1) {
            return;
        }
    }
    unsigned int written = 0;
    // Reached when no context exists or when any of the three steps above failed.
    HMAC(evpDigest(algorithm), keyBytes, static_cast<int>(keyLength), messageBytes, messageLength, out, &written);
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
    // Trimmed to what EVP_Digest wrote; if it fails, written stays 0 and the result is empty.
    out.resize(written);
    return out;
}

std::optional<nlohmann::json> jsonDictionary(std::string_view bytes) {
    // parseBoundedJSONOrNothing returns nothing when it does not accept the text.
    auto parsed = parseBoundedJSONOrNothing(bytes);
    // Valid JSON that is an array or a scalar also gives nothing.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

nlohmann::json dictionaryAdding(const nlohmann::json& base, const nlohmann::json& other) {
    nlohmann::json result = base.is_object() ? base : nlohmann::json::object();
    if (other.is_object()) {
        // The merge is shallow: other's keys replace base's whole. For example,
        // {"a":1,"b":{"x":1}} merged with {"b":{"y":2}} gives {"a":1,"b":{"y":2}}.
        for (auto it = other.begin(); it != other.end(); ++it) result[it.key()] = it.value();
    }
    return result;
}

}  // namespace tolvane
