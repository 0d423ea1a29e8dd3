// The secret store's contract, held by the Secret Service (a throw-away
// gnome-keyring, see scripts/with-test-keyring.sh) and by the in-memory
// stand-in alike, and the Secret Service's answer when no bus is reachable.

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/in_memory_secret_store.h"
#include "platform/secret_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// The real keyring is used whenever TOLVANE_TEST_KEYRING is set, whatever its value, even an empty
// one; tests that only use the in-memory store never check it.
bool realKeyringAllowed() { return std::getenv("TOLVANE_TEST_KEYRING") != nullptr; }

// Each test gets its own application name: tests run in parallel against one
// keyring.
std::string uniqueApplication() {
    // Two draws from std::random_device are joined as decimal text; collisions between tests are
    // not checked, only made unlikely.
    std::random_device device;
    return "com.tolvane.test.store." + std::to_string(device()) + std::to_string(device());
}

// A typed fixture: each contract test below runs once per type in StoreKinds, each time with a
// freshly built store_ and a new application name.
template <typename Store>
class SecretStoreContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP inside SetUp keeps the test body from running, so LibsecretStore tests
        // without the test keyring are reported as skipped, not failed.
        if (std::is_same_v<Store, LibsecretStore> && !realKeyringAllowed()) {
            GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
        }
    }
    // The key is application plus account; since application_ differs per test, one test's
    // searches never match items another test wrote into the shared keyring.
    SecretAttributes item(const std::string& account) const {
        return {{kSecretApplicationAttribute, application_}, {kSecretAccountAttribute, account}};
    }

    Store store_;
    std::string application_ = uniqueApplication();
};

using StoreKinds = ::testing::Types<LibsecretStore, InMemorySecretStore>;
TYPED_TEST_SUITE(SecretStoreContractTest, StoreKinds);

TYPED_TEST(SecretStoreContractTest, StoresAndReadsBackASecret) {
    // The stored value contains a space, and lookup must return it byte for byte.
    ASSERT_TRUE(this->store_.store(this->item("login"), "label", "s3cret value").ok());
    auto found = this->store_.lookup(this->item("login"));
    ASSERT_TRUE(found.ok()) << found.error().description();
    EXPECT_EQ(found.value(), "s3cret value");
}

// The same attributes are stored twice with different labels, then once under another account.
// Search must then give exactly one "login" item with the second label, so a second store replaces
// the item instead of adding one.
TYPED_TEST(SecretStoreContractTest, StoringUnderTheSameAttributesReplacesTheItem) {
    ASSERT_TRUE(this->store_.store(this->item("login"), "first", "old").ok());
    ASSERT_TRUE(this->store_.store(this->item("login"), "second", "new").ok());
    ASSERT_TRUE(this->store_.store(this->item("other"), "other", "kept").ok());

    auto found = this->store_.search(this->item("login"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1u);
    EXPECT_EQ(found.value()[0].label, "second");
    EXPECT_EQ(found.value()[0].attributes.at(kSecretAccountAttribute), "login");
    EXPECT_EQ(this->store_.lookup(this->item("login")).value(), "new");
    EXPECT_EQ(this->store_.lookup(this->item("other")).value(), "kept");

    // A search on the application attribute alone matches both accounts and gives 2 items: "login"
    // was replaced, not duplicated.
    auto all = this->store_.search({{kSecretApplicationAttribute, this->application_}});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value().size(), 2u);
}

// Absence differs by call. lookup and remove fail with notFound, but search succeeds and returns
// an empty list.
TYPED_TEST(SecretStoreContractTest, MissingItemsAreReportedAsNotFound) {
    EXPECT_TRUE(this->store_.lookup(this->item("absent")).failedWith(SecretStoreErrorCode::notFound));
    EXPECT_TRUE(this->store_.remove(this->item("absent")).failedWith(SecretStoreErrorCode::notFound));
    auto found = this->store_.search(this->item("absent"));
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value().empty());
}

TYPED_TEST(SecretStoreContractTest, RemovedItemsAreGone) {
    ASSERT_TRUE(this->store_.store(this->item("login"), "label", "value").ok());
    ASSERT_TRUE(this->store_.store(this->item("other"), "label", "value").ok());
    // Removal matches exact attributes: removing "login" must leave "other" readable.
    EXPECT_TRUE(this->store_.remove(this->item("login")).ok());
    EXPECT_TRUE(this->store_.lookup(this->item("login")).failedWith(SecretStoreErrorCode::notFound));
    EXPECT_TRUE(this->store_.lookup(this->item("other")).ok());
}

// An attribute name outside the schema is refused with the code other, and the message must name
// the attribute. An empty attribute map is refused the same way by remove and lookup.
TEST(LibsecretStoreTest, RefusesAttributesOutsideItsSchemaAndEmptyAttributes) {
    LibsecretStore store;  // refused before any D-Bus call: no keyring needed
    auto unknown = store.store({{"colour", "blue"}}, "label", "value");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, SecretStoreErrorCode::other);
    EXPECT_NE(unknown.error().message.find("colour"), std::string::npos);
    EXPECT_TRUE(store.remove({}).failedWith(SecretStoreErrorCode::other));
    EXPECT_TRUE(store.lookup({}).failedWith(SecretStoreErrorCode::other));
}

// setFailure makes all four calls fail with the given code and leaves stored data alone. Once it
// is cleared with nullopt, the value from before is still there. storeCalls counts the failed
// store too, so the total is 2.
TEST(InMemorySecretStoreTest, FailsEveryOperationWhileToldTo) {
    InMemorySecretStore store;
    const SecretAttributes item{{kSecretApplicationAttribute, "app"}, {kSecretAccountAttribute, "login"}};
    ASSERT_TRUE(store.store(item, "label", "old").ok());
    store.setFailure(SecretStoreErrorCode::locked);
    EXPECT_TRUE(store.store(item, "label", "new").failedWith(SecretStoreErrorCode::locked));
    EXPECT_TRUE(store.lookup(item).failedWith(SecretStoreErrorCode::locked));
    EXPECT_TRUE(store.remove(item).failedWith(SecretStoreErrorCode::locked));
    EXPECT_TRUE(store.search(item).failedWith(SecretStoreErrorCode::locked));
    store.setFailure(std::nullopt);
    EXPECT_EQ(store.lookup(item).value(), "old");
    EXPECT_EQ(store.storeCalls(), 2u);
}

// Runs in a child process whose session bus address leads nowhere.
TEST(SecretStoreWithoutService, DISABLED_ChildReportsUnavailable) {
    // The DISABLED_ prefix keeps this test out of normal runs. The parameterised test below runs
    // it in a child process with this variable set, and this assertion makes it fail if it is
    // started any other way.
    ASSERT_NE(std::getenv("TOLVANE_EXPECT_NO_SECRET_SERVICE"), nullptr);
    LibsecretStore store;
    const SecretAttributes item{{kSecretApplicationAttribute, "com.tolvane.test.nobus"},
                                {kSecretAccountAttribute, "login"}};
    // The first store must fail with serviceUnavailable, and its description must contain "not
    // available". The other three calls must give the same code.
    auto stored = store.store(item, "label", "never kept");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, SecretStoreErrorCode::serviceUnavailable) << stored.error().description();
    EXPECT_NE(stored.error().description().find("not available"), std::string::npos);
    EXPECT_TRUE(store.lookup(item).failedWith(SecretStoreErrorCode::serviceUnavailable));
    EXPECT_TRUE(store.remove(item).failedWith(SecretStoreErrorCode::serviceUnavailable));
    EXPECT_TRUE(store.search(item).failedWith(SecretStoreErrorCode::serviceUnavailable));
}

// name is used both as the printed value and as the instance suffix.
struct NoBusCase {
    const char* name;
    bool deadSocket;  // else: no address at all, and no display to autolaunch one
    // Without PrintTo, gtest would print the struct as raw bytes in failure messages.
    friend void PrintTo(const NoBusCase& value, std::ostream* out) { *out << value.name; }
};

class SecretStoreWithoutServiceTest : public ::testing::TestWithParam<NoBusCase> {};

TEST_P(SecretStoreWithoutServiceTest, ReportsServiceUnavailable) {
    test::TempDir runtime;
    // XDG_RUNTIME_DIR points at an empty temp folder. DISPLAY and WAYLAND_DISPLAY are given as
    // nullopt, matching the "no display to autolaunch" case the field comment describes.
    std::map<std::string, std::optional<std::string>> environment{
        {"TOLVANE_EXPECT_NO_SECRET_SERVICE", "1"},
        {"XDG_RUNTIME_DIR", runtime.path().string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    // DeadSocket names a socket path, no-bus, inside the empty runtime folder; the test never
    // creates it. NoAddress gives nullopt for the bus address instead.
    environment["DBUS_SESSION_BUS_ADDRESS"] =
        GetParam().deadSocket ? std::optional<std::string>("unix:path=" + (runtime / "no-bus").string())
                              : std::nullopt;
    // The child must exit with 0 and print gtest's "[  PASSED  ] 1 test" line. A child that ran no
    // test at all, for example through a wrong filter, fails the check.
    auto child = test::runTestInChild("SecretStoreWithoutService.DISABLED_ChildReportsUnavailable", environment);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// The lambda turns each case's name into the test suffix, so the instances end in /DeadSocket and
// /NoAddress.
INSTANTIATE_TEST_SUITE_P(NoBus, SecretStoreWithoutServiceTest,
                         ::testing::Values(NoBusCase{"DeadSocket", true}, NoBusCase{"NoAddress", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
