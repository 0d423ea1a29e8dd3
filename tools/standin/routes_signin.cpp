// The sign-in area of the stand-in: see routes_signin.h.
#include "standin/routes_signin.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "standin/oauth_check.h"

namespace tolvane::standin {
namespace {

using nlohmann::json;

// Route patterns are regular expressions, so the dot is escaped.
const std::string kOAuthBase = "/services/oauth/1\\.0a";

// Form and query values as a web server reads them: "+" is a space, so an
// address whose "+" was sent unescaped does not match its account.
std::string formDecode(std::string_view text) {
    std::string spaced(text);
    // Pluses become spaces before percent-decoding, so an escaped %2B still decodes to a literal
    // plus.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percentDecode(spaced);
}

std::map<std::string, std::string> formPairs(std::string_view text) {
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    // Looping while start <= size handles a trailing piece. Pieces without "=" are dropped, and a
    // repeated name keeps its last value: "a=1&b&a=2" gives {a: 2}. Empty text yields one empty
    // piece and no pairs.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos) {
            pairs[formDecode(piece.substr(0, equals))] = formDecode(piece.substr(equals + 1));
        }
        start = end + 1;
    }
    return pairs;
}

std::string randomText(std::size_t length) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, seeded once, so concurrent handlers need no lock for it.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // sizeof counts the terminating NUL, hence the 2: picks run over the 62 characters only.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
    std::string text(length, ' ');
    for (auto& c : text) c = alphabet[pick(generator)];
    return text;
}

std::string valueOr(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    // A missing key reads as empty text, so absent and empty values are treated alike.
    return found == map.end() ? std::string() : found->second;
}

Reply oauthRefusal(const std::string& problem) {
    return Reply::text(401, "oauth_problem=" + problem, "application/x-www-form-urlencoded");
}

Reply envelope(int status, const std::string& message) { return Reply::json(status, {{"Code", status}, {"Message", message}}); }

Reply parameterProblem(int status, const char* method, const std::string& name, const std::string& problem) {
    // Nests the one problem under Options.Parameters.<method>[0], together with its parameter
    // Name.
    return Reply::json(status, {{"Code", status},
                                {"Message", "Bad Request"},
                                {"Options", {{"Parameters", {{method, json::array({{{"Name", name},
                                                                                     {"Problems", {problem}}}})}}}}}});
}

// The consumer key the request was signed with, from its Authorization header.
std::string signingConsumerKey(const RecordedRequest& request) {
    const auto header = request.header("Authorization");
    // Empty when the header is missing, cannot be parsed or has no oauth_consumer_key.
    if (!header) return {};
    const auto pairs = parseAuthorization(*header);
    if (!pairs) return {};
    for (const auto& [name, value] : *pairs) {
        if (name == "oauth_consumer_key") return value;
    }
    return {};
}

// One sign-in between its request token and its access token.
struct PendingSignin {
    std::string requestTokenSecret;
    std::optional<std::string> verifier;  // set once the password step passed
};

class SigninState final : public SigninArea {
public:
    // Held by reference: the handlers that own this state are owned by that server.
    explicit SigninState(StandinServer& server) : server_(server) {}

    void addAccount(SigninAccount account) override {
        std::lock_guard lock(mutex_);
        // Keyed by email; adding the same email again replaces the account.
        accounts_[account.email] = std::move(account);
    }
    std::vector<std::string> passwordResetsSent() const override {
        std::lock_guard lock(mutex_);
        return resetsSent_;
    }
    std::vector<std::string> accessTokensIssued() const override {
        std::lock_guard lock(mutex_);
        return accessTokens_;
    }

    Reply requestToken(const RecordedRequest& request) {
        // The route demands a valid signature; this step's must use no token.
        if (!request.signed_ || !request.oauthToken.empty()) return oauthRefusal("token_rejected");
        const auto apiKey = request.header("APIKey");
        // The APIKey header must name the consumer key used for the signature.
        if (!apiKey || *apiKey != signingConsumerKey(request)) return oauthRefusal("consumer_key_rejected");
        // Only the out-of-band callback "oob" is accepted.
        if (valueOr(request.formParameters(), "oauth_callback") != "oob") return oauthRefusal("parameter_absent");

        const std::string token = randomText(24);
        const std::string secret = randomText(32);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the token is handed out, with no verifier until the password step
            // passes.
            pending_[token] = PendingSignin{secret, std::nullopt};
        }
        server_.addToken(token, secret);  // so the access-token step's signature can be checked
        return Reply::text(200, "oauth_token=" + token + "&oauth_token_secret=" + secret + "&oauth_callback_confirmed=true",
                           "application/x-www-form-urlencoded");
    }

    Reply authorizeWithPassword(const RecordedRequest& request) {
        // The password is the proof here: the service wants no signature.
        if (request.signed_) return envelope(401, "This step must not be signed");
        if (!request.header("APIKey")) return envelope(401, "Missing APIKey");
        const auto form = formPairs(request.body);
        // Both values must match exactly; a missing one reads as empty and fails.
        if (valueOr(form, "Access") != "Full" || valueOr(form, "Permissions") != "Modify") {
            return envelope(400, "Access must be Full and Permissions Modify");
        }

        std::lock_guard lock(mutex_);
        // Checks go in order: request token, account, forced problem, password, one-time code. An
        // unknown email and a wrong password give the same "invalid" reply, and a forcedProblem
        // answers before the password is compared.
        const auto pending = pending_.find(valueOr(form, "oauth_token"));
        if (pending == pending_.end()) return envelope(401, "Unknown request token");
        const auto account = accounts_.find(valueOr(form, "Email"));
        if (account == accounts_.end()) return Reply::json(401, {{"problem", "invalid"}});
        if (account->second.forcedProblem) return Reply::json(401, {{"problem", *account->second.forcedProblem}});
        if (account->second.password != valueOr(form, "Password")) return Reply::json(401, {{"problem", "invalid"}});
        // Only accounts with a code ask for one: no OTPCode gives need_otp, and a wrong one gives
        // invalid_otp.
        if (account->second.oneTimeCode) {
            const auto code = form.find("OTPCode");
            if (code == form.end()) return Reply::json(401, {{"problem", "need_otp"}});
            if (code->second != *account->second.oneTimeCode) return Reply::json(401, {{"problem", "invalid_otp"}});
        }

        // Each passing attempt draws a new verifier, replacing the one before it.
        pending->second.verifier = randomText(8);
        json reply{{"verifier", *pending->second.verifier}};
        // The warning rides on a 200, so the sign-in still goes on.
        if (account->second.compromisedPassword) reply["warning"] = "compromised_password";
        return Reply::json(200, reply);
    }

    Reply accessToken(const RecordedRequest& request) {
        // The verifier is read from the query, not from the form body.
        const std::string verifier = valueOr(request.queryParameters(), "oauth_verifier");
        std::string requestToken;
        {
            std::lock_guard lock(mutex_);
            // Signed with the request token of a sign-in whose password step passed.
            const auto pending = pending_.find(request.oauthToken);
            // The request token must still be pending; one already exchanged was erased and is
            // refused here.
            if (!request.signed_ || pending == pending_.end()) return oauthRefusal("token_rejected");
            // A sign-in whose password step never passed has no verifier and gets
            // verifier_invalid.
            if (!pending->second.verifier || *pending->second.verifier != verifier) {
                return oauthRefusal("verifier_invalid");
            }
            requestToken = pending->first;
            // Erased under the lock, so two exchanges of one request token cannot both pass.
            pending_.erase(pending);
        }
        // Called after mutex_ is released, so this state's lock is never held while calling into
        // the server.
        server_.removeToken(requestToken);  // a request token serves one sign-in
        const auto [token, secret] = server_.issueToken();
        {
            std::lock_guard lock(mutex_);
            // Recorded for accessTokensIssued, in the order issued.
            accessTokens_.push_back(token);
        }
        return Reply::text(200, "oauth_token=" + token + "&oauth_token_secret=" + secret,
                           "application/x-www-form-urlencoded");
    }

    Reply loginOptions(const RecordedRequest& request) {
        const std::string email = valueOr(formPairs(request.query), "email");
        // Missing and empty emails both get "Required parameter missing"; any text containing "@"
        // passes the next check.
        if (email.empty()) return parameterProblem(400, "GET", "email", "Required parameter missing");
        if (email.find('@') == std::string::npos) return parameterProblem(400, "GET", "email", "Invalid email address");
        std::lock_guard lock(mutex_);
        const auto account = accounts_.find(email);
        // An unknown email gets 200 with an empty LoginOptions array, not 404.
        const json options = account == accounts_.end() ? json::array() : json(account->second.loginOptions);
        return Reply::json(200, {{"Code", 200},
                                 {"Message", "Ok"},
                                 {"Response", {{"UserLoginOptions", {{"LoginOptions", options}}}}}});
    }

    Reply csrfToken() {
        const std::string token = randomText(16);
        std::lock_guard lock(mutex_);
        // Tokens are only ever added, so any token issued earlier stays valid for passwordReset.
        csrfTokens_.push_back(token);
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", {{"Token", {{"Token", token}}}}}});
    }

    Reply passwordReset(const RecordedRequest& request) {
        const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
        if (!body.is_object()) return envelope(400, "Expected a JSON body");
        const std::string email = body.value("email", "");
        const std::string token = body.value("_token", "");
        std::lock_guard lock(mutex_);
        // Checks go in order: token, source, account. A missing email or _token reads as empty
        // text.
        if (std::find(csrfTokens_.begin(), csrfTokens_.end(), token) == csrfTokens_.end()) {
            return parameterProblem(400, "POST", "_token", "Invalid token");
        }
        if (body.value("source", "") != "app") return parameterProblem(400, "POST", "source", "Invalid source");
        if (!accounts_.contains(email)) {
            return parameterProblem(404, "POST", "email", "Unable to find account with the specified email");
        }
        // Only a request that passes every check is recorded.
        resetsSent_.push_back(email);
        return envelope(200, "Ok");
    }

private:
    StandinServer& server_;
    mutable std::mutex mutex_;
    std::map<std::string, SigninAccount> accounts_;
    // Entries leave only when their access token is issued.
    std::map<std::string, PendingSignin> pending_;  // by request token
    std::vector<std::string> csrfTokens_;
    std::vector<std::string> resetsSent_;
    std::vector<std::string> accessTokens_;
};

std::mutex registryMutex;
std::map<const StandinServer*, std::weak_ptr<SigninState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<SigninState>> areas;
    return areas;
}

}  // namespace

void registerSigninRoutes(StandinServer& server) {
    auto state = std::make_shared<SigninState>(server);
    {
        std::lock_guard lock(registryMutex);
        registry()[&server] = state;
    }
    // The handlers own the state; the server owns the handlers.
    server.addRoute("POST", kOAuthBase + "/getRequestToken", Auth::signature,
                    [state](const RecordedRequest& request, const RouteMatch&) { return state->requestToken(request); });
    // The route itself needs no signature; authorizeWithPassword refuses a signed request on its
    // own.
    server.addRoute("POST", kOAuthBase + "/authorizeWithPassword", Auth::none,
                    [state](const RecordedRequest& request, const RouteMatch&) {
                        return state->authorizeWithPassword(request);
                    });
    // Signed with the request token and the secret that requestToken registered with the server.
    server.addRoute("POST", kOAuthBase + "/getAccessToken", Auth::signature,
                    [state](const RecordedRequest& request, const RouteMatch&) { return state->accessToken(request); });
    server.addRoute("GET", "/api/v2/user!loginoptions", Auth::none,
                    [state](const RecordedRequest& request, const RouteMatch&) { return state->loginOptions(request); });
    server.addRoute("POST", "/api/v2!token", Auth::none,
                    [state](const RecordedRequest&, const RouteMatch&) { return state->csrfToken(); });
    server.addRoute("POST", "/api/v2/user!passwordresetrequest", Auth::none,
                    [state](const RecordedRequest& request, const RouteMatch&) { return state->passwordReset(request); });
}

std::shared_ptr<SigninArea> signinArea(const StandinServer& server) {
    // Null when no registration exists or its state is gone.
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin
