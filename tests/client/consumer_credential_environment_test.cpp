// The consumer key and secret given in the environment are taken out of it
// once read: the process's /proc/<pid>/environ, which other processes of the
// user may read, no longer holds them, while the credential still signs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "client/client_configuration.h"
#include "support/child_process.h"

namespace tolvane {
namespace {

constexpr const char* kKey = "consumer-key-of-the-test-5d1c";
constexpr const char* kSecret = "consumer-secret-of-the-test-93af";

std::string ownEnvironmentBlock() {
    std::ifstream file("/proc/self/environ", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// In a child started with both variables in its environment: exits 0 when
// they are gone from /proc/self/environ and from getenv, and the
// configuration still has them; another code says which check failed.
TEST(ConsumerCredentialEnvironmentChild, DISABLED_TakesTheVariablesOutOfTheEnvironment) {
    if (ownEnvironmentBlock().find(kSecret) == std::string::npos) ::_exit(2);  // the child's start lacks them
    takeCredentialVariablesFromEnvironment();
    const std::string block = ownEnvironmentBlock();
    if (block.find(kSecret) != std::string::npos) ::_exit(3);
    if (block.find(kKey) != std::string::npos) ::_exit(4);
    if (std::getenv("TN_API_CONSUMER_SECRET") != nullptr || std::getenv("TN_API_CONSUMER_KEY") != nullptr) ::_exit(5);
    const auto credential = consumerCredentialFromConfiguration(BundleInfo());
    if (!credential || credential->key != kKey || credential->secret != kSecret) ::_exit(6);
    // The variables around them are left as they were.
    const char* kept = std::getenv("TOLVANE_TEST_NEIGHBOUR");
    if (kept == nullptr || std::string(kept) != "kept") ::_exit(7);
    ::_exit(0);
}

TEST(ConsumerCredentialEnvironment, TheSecretLeavesTheProcessEnvironmentOnceRead) {
    const auto result = test::runTestInChild("ConsumerCredentialEnvironmentChild.DISABLED_TakesTheVariablesOutOfTheEnvironment",
                                             {{"TN_API_CONSUMER_KEY", kKey},
                                              {"TN_API_CONSUMER_SECRET", kSecret},
                                              {"TOLVANE_TEST_NEIGHBOUR", "kept"}});
    // 3, 4: still in /proc/self/environ; 5: still in getenv; 6: lost to the
    // configuration; 7: a neighbour damaged.
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace tolvane
