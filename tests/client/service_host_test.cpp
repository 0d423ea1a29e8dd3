#include "client/service_host.h"

#include <gtest/gtest.h>

#include "support/standin_fixture.h"

namespace tolvane::test {
namespace {

class ServiceHostTest : public StandinTest {};

TEST_F(ServiceHostTest, OnlyHttpsOnTheServiceDomainAndPortCounts) {
    const std::string port = std::to_string(standin.port());
    const std::string otherPort = std::to_string(standin.port() == 443 ? 444 : 443);
    struct Case {
        std::string url;
        bool service;
    } cases[] = {
        {"https://api.tolvane.localhost:" + port + "/x.png", true},
        {"https://photos.cdn.tolvane.localhost:" + port + "/x.png", true},
        {"https://tolvane.localhost:" + port + "/x.png", true},
        {"https://API.Tolvane.Localhost:" + port + "/x.png", true},
        {"http://api.tolvane.localhost:" + port + "/x.png", false},
        {"https://api.tolvane.localhost:" + otherPort + "/x.png", false},
        {"https://localhost:" + port + "/x.png", false},
        {"https://eviltolvane.localhost:" + port + "/x.png", false},
        {"https://tolvane.localhost.example.com:" + port + "/x.png", false},
        {"https://user@example.com:" + port + "/tolvane.localhost", false},
        {"not a url", false},
        {"", false},
    };
    // Hosts that merely end with the service name's letters or put it in front of another domain,
    // the name appearing only in the path, a plain-http URL and an unparseable string all count as
    // not the service.
    for (const auto& c : cases) EXPECT_EQ(isServiceURL(c.url), c.service) << c.url;
}

}  // namespace
}  // namespace tolvane::test
