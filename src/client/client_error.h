#pragma once
// The error object of the service client: a domain, a code and a
// user-information map, so callers can tell a cancelled transfer from a
// refused certificate and pass the details on unchanged.

#include <map>
#include <string>

namespace tolvane {

// Codes of the transport domain (kURLErrorDomain).
enum class URLErrorCode {
    unknown = 1,
    cancelled = 2,
    timedOut = 3,
    cannotConnectToHost = 4,
    secureConnectionFailed = 5,  // handshake failed or the peer's certificate was refused
    networkConnectionLost = 6,   // the server closed or reset the connection mid-reply
    badURL = 7,
    fileDoesNotExist = 8,        // an upload body file that cannot be read
    responseTooLarge = 9,        // the reply body passed the session's cap; the transfer was ended
    invalidHeader = 10,          // a header name or value held CR, LF or NUL; nothing was sent
    cannotWriteFile = 11,        // a download's file could not be made or written; userInfo "errno"
    bodyFileChanged = 12,        // an upload body's file was written to while it went; its end was withheld
    hostStoppedTaking = 13,      // an upload's host kept its receive window closed for the idle limit, bytes unacknowledged
};
// A redirect that is not followed is no error: the 3xx reply is handed back.

inline constexpr const char* kURLErrorDomain = "TolvaneURLError";

struct ClientError {
    std::string domain;
    int code = 0;
    std::map<std::string, std::string> userInfo;

    // The human-readable text: userInfo["description"] when present.
    std::string description() const {
        auto it = userInfo.find("description");
        return it == userInfo.end() ? std::string() : it->second;
    }
    bool is(URLErrorCode c) const { return domain == kURLErrorDomain && code == static_cast<int>(c); }
    bool isCancelled() const { return is(URLErrorCode::cancelled); }

    static ClientError url(URLErrorCode c, std::string description) {
        return ClientError{kURLErrorDomain, static_cast<int>(c), {{"description", std::move(description)}}};
    }
};

}  // namespace tolvane
