#pragma once
// Hash algorithms and HMAC over OpenSSL, and the one routine that turns a
// reply body into a JSON object.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

// Raw values are stable numbers kept for callers that store them.
enum class HashAlgorithm : int { md5 = 1, sha1 = 0, sha224 = 5, sha256 = 2, sha384 = 3, sha512 = 4 };
std::optional<HashAlgorithm> hashAlgorithmFromRaw(int raw);
std::size_t digestLength(HashAlgorithm algorithm);

// HMAC (RFC 2104) of `message` under `key`, written into `out`, which must
// hold at least digestLength(algorithm) bytes. Empty key and message are fine.
void hmac(HashAlgorithm algorithm, const void* key, std::size_t keyLength, const void* message,
          std::size_t messageLength, unsigned char* out);
std::vector<std::uint8_t> hmac(HashAlgorithm algorithm, std::string_view key, std::string_view message);
// The plain digest of `data`.
std::vector<std::uint8_t> digest(HashAlgorithm algorithm, std::string_view data);

// The body parsed as JSON when its top level is an object; nothing for any
// other JSON value, malformed text or empty bytes.
std::optional<nlohmann::json> jsonDictionary(std::string_view bytes);

// A copy of `base` with every member of `other` set on it.
nlohmann::json dictionaryAdding(const nlohmann::json& base, const nlohmann::json& other);

}  // namespace tolvane
