/*
 * Keeps a process-wide list of refused token keys behind one mutex. noteTokenRefused adds to it,
 * and isTokenRefused reads it, as does isSignedWithRefusedToken, which first takes the key out of
 * a request's Authorization header. The list holds at most kKeptKeys entries, never the same key
 * twice, and drops the oldest first.
 */
#include "client/refused_tokens.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "client/percent_encoding.h"
#include "core/logging/tn_logger.h"

namespace tolvane {
namespace {

constexpr std::size_t kKeptKeys = 8;

struct Refusals {
    std::mutex mutex;
    std::deque<std::string> keys;
};

Refusals& refusals() {
    static Refusals* shared = new Refusals();  // never destroyed: read by threads that outlive main
    return *shared;
}

}  // namespace

std::optional<std::string> signingTokenOf(const URLRequest& request) {
    const auto header = request.value(HeaderField::authorization);
    if (!header) return std::nullopt;
    constexpr std::string_view name = "oauth_token=\"";
    // Only the first whole-name match is used; its value is read up to the next quote and
    // percent-decoded, because signRequest percent-encodes it.
    for (auto at = header->find(name); at != std::string::npos; at = header->find(name, at + 1)) {
        // A whole parameter name: at the start, or after a space or comma.
        if (at > 0 && (*header)[at - 1] != ' ' && (*header)[at - 1] != ',') continue;
        const auto begin = at + name.size();
        const auto end = header->find('"', begin);
        if (end == std::string::npos) return std::nullopt;
        auto key = oauthPercentDecode(std::string_view(*header).substr(begin, end - begin));
        // An empty value, as a request signed before sign-in carries, counts as no token.
        if (key.empty()) return std::nullopt;
        return key;
    }
    return std::nullopt;
}

void noteTokenRefused(std::string_view tokenKey) {
    // Empty keys are never recorded, which matches isTokenRefused answering false for them.
    if (tokenKey.empty()) return;
    auto& shared = refusals();
    {
        std::lock_guard lock(shared.mutex);
        // A key already held is neither added nor logged again.
        if (std::find(shared.keys.begin(), shared.keys.end(), tokenKey) != shared.keys.end()) return;
        shared.keys.emplace_back(tokenKey);
        // A ninth distinct key pushes out the oldest one.
        if (shared.keys.size() > kKeptKeys) shared.keys.pop_front();
    }
    TNLogger::shared().error(DefaultLogs::global,
                             "The service refused the sign-in; nothing signed with it is sent until the next sign-in.");
}

bool isTokenRefused(std::string_view tokenKey) {
    if (tokenKey.empty()) return false;
    auto& shared = refusals();
    std::lock_guard lock(shared.mutex);
    return std::find(shared.keys.begin(), shared.keys.end(), tokenKey) != shared.keys.end();
}

void forgetTokenRefusal(std::string_view tokenKey) {
    auto& shared = refusals();
    std::lock_guard lock(shared.mutex);
    // Removes every copy of the key; a key not held leaves the list unchanged.
    std::erase(shared.keys, tokenKey);
}

bool isSignedWithRefusedToken(const URLRequest& request) {
    const auto key = signingTokenOf(request);
    return key && isTokenRefused(*key);
}

void forgetRefusedTokensForTesting() {
    auto& shared = refusals();
    std::lock_guard lock(shared.mutex);
    shared.keys.clear();
}

}  // namespace tolvane
