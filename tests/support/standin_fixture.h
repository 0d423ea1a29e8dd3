#pragma once
// Starts the stand-in service in-process for one test and aims the client at
// it: the internal environment's hosts become *.tolvane.localhost on the
// stand-in's port (libcurl resolves *.localhost to loopback), the test CA is
// trusted, and the test consumer credential is installed. Everything is put
// back when the object goes.
//
//   class MyTest : public tolvane::test::StandinTest {};
//   TEST_F(MyTest, Works) { auto url = standin.apiURL("/standin/echo"); ... }

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client/session_manager.h"
#include "core/oauth_credential.h"
#include "platform/bundle_info.h"
#include "standin/standin_server.h"

namespace tolvane::test {

// The consumer credential the stand-in accepts (test use only).
inline const OAuthCredential kStandinConsumer{"standin-consumer-key", "standin-consumer-secret"};

class StandinService {
public:
    StandinService();
    ~StandinService();
    StandinService(const StandinService&) = delete;
    StandinService& operator=(const StandinService&) = delete;

    standin::StandinServer& server() { return *server_; }
    int port() const { return port_; }
    // "https://api.tolvane.localhost:<port>" + path.
    std::string apiURL(const std::string& path) const;
    // Any host of the stand-in domain, e.g. "other" or "upload".
    std::string hostURL(const std::string& host, const std::string& path) const;
    const std::filesystem::path& caFile() const;
    // A session configuration that trusts the test CA.
    URLSessionConfiguration sessionConfiguration() const;
    // A token the stand-in knows.
    OAuthCredential issueToken();

private:
    std::unique_ptr<standin::StandinServer> server_;
    int port_ = 0;
    BundleInfo previousBundle_;
    std::optional<OAuthCredential> previousCredential_;
};

class StandinTest : public ::testing::Test {
protected:
    StandinService standin;
};

}  // namespace tolvane::test
