#include "core/dependencies/dependencies.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/main_queue.h"

namespace tolvane {
namespace {

using Dependencies::Container;

struct Limits {
    virtual ~Limits() = default;
    virtual int id() const = 0;
};
struct NodeCreator {
    virtual ~NodeCreator() = default;
};
struct NodeFetcher {
    virtual ~NodeFetcher() = default;
};
struct LimitsManager : Limits {
    explicit LimitsManager(int n) : n(n) {}
    int id() const override { return n; }
    int n;
};
struct NodeStore : NodeCreator, NodeFetcher {};
struct Unrelated {};

class DependenciesTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().adoptCurrentThread(); }
    Container container;
};

TEST_F(DependenciesTest, FirstRegisteredOfATypeWinsForDefaultRequests) {
    container.registerDependency(std::make_shared<LimitsManager>(1));
    container.registerDependency(std::make_shared<LimitsManager>(2));
    EXPECT_EQ(container.resolveDependency<LimitsManager>()->n, 1);
    EXPECT_EQ(container.resolveDependency<Limits>()->id(), 1);
}

TEST_F(DependenciesTest, NamesMatchAsTheRulesSay) {
    auto limits = std::make_shared<LimitsManager>(7);
    container.registerDependency(std::make_shared<Unrelated>(), "mainContext");
    container.registerDependency(limits, "UploadLimitsManager");
    // "__default__" matches any name, an equal name matches, skipping the
    // entry of another type under another name.
    EXPECT_EQ(container.resolveDependency<LimitsManager>().get(), limits.get());
    EXPECT_EQ(container.resolveDependency<LimitsManager>("UploadLimitsManager").get(), limits.get());
    EXPECT_FALSE(container.contains<LimitsManager>("mainContext"));
    EXPECT_FALSE(container.contains<LimitsManager>("uploadlimitsmanager"));
}

TEST_F(DependenciesTest, NamedRequestNeverFindsADefaultRegistration) {
    container.registerDependency(std::make_shared<LimitsManager>(1));
    EXPECT_TRUE(container.contains<LimitsManager>());
    EXPECT_FALSE(container.contains<LimitsManager>("UploadLimitsManager"));
}

TEST_F(DependenciesTest, BaseClassesAndEachInterfaceOfAServiceResolve) {
    auto store = std::make_shared<NodeStore>();
    container.registerDependency(std::make_shared<LimitsManager>(3));
    container.registerDependency(store, "apiNodeStore");
    EXPECT_EQ(container.resolveDependency<NodeCreator>("apiNodeStore").get(), static_cast<NodeCreator*>(store.get()));
    EXPECT_EQ(container.resolveDependency<NodeFetcher>().get(), static_cast<NodeFetcher*>(store.get()));
    EXPECT_FALSE(container.contains<Unrelated>());
    // Asking twice gives the same answer (the base-class search is remembered).
    EXPECT_EQ(container.resolveDependency<NodeFetcher>().get(), static_cast<NodeFetcher*>(store.get()));
}

TEST_F(DependenciesTest, ValuesOfNonClassTypesMatchOnlyTheirOwnType) {
    container.registerDependency(std::make_shared<int>(42), "answer");
    EXPECT_EQ(*container.resolveDependency<int>(), 42);
    EXPECT_FALSE(container.contains<long>());
    EXPECT_FALSE(container.contains<unsigned>());
}

TEST_F(DependenciesTest, ReplaceRemovesEveryEntryOfThatNameWhateverItsType) {
    container.registerDependency(std::make_shared<Unrelated>(), "shared");
    container.registerDependency(std::make_shared<LimitsManager>(1), "shared");
    container.registerDependency(std::make_shared<LimitsManager>(5), "other");
    container.registerDependency(std::make_shared<LimitsManager>(2), "shared", /*replace=*/true);
    EXPECT_FALSE(container.contains<Unrelated>());
    EXPECT_EQ(container.resolveDependency<LimitsManager>("shared")->n, 2);
    EXPECT_EQ(container.resolveDependency<LimitsManager>()->n, 5);  // "other" came first now
    EXPECT_EQ(container.count(), 2u);
}

TEST_F(DependenciesTest, InjectedResolvesOnEveryReadAndMayBeMadeBeforeRegistration) {
    Injected<Limits> limits(Dependencies::Name(), container);
    EXPECT_EQ(limits.dependencyName().rawValue, "__default__");
    container.registerDependency(std::make_shared<LimitsManager>(9), "a");
    EXPECT_EQ(limits->id(), 9);
    container.registerDependency(std::make_shared<LimitsManager>(10), "a", true);
    EXPECT_EQ(limits->id(), 10);
}

TEST_F(DependenciesTest, ReplacedServiceStaysAliveWhileAReaderHoldsIt) {
    container.registerDependency(std::make_shared<LimitsManager>(1), "a");
    std::shared_ptr<Limits> held = container.resolveDependency<Limits>();
    std::weak_ptr<Limits> watch = held;
    container.registerDependency(std::make_shared<LimitsManager>(2), "a", true);
    EXPECT_EQ(held->id(), 1);
    held.reset();
    EXPECT_TRUE(watch.expired());
}

// A service whose destructor still asks the container for one registered
// before it (as the automatic uploads cancel their transfers on the way out).
struct AsksOnItsWayOut {
    explicit AsksOnItsWayOut(Container& container, int& seen) : limits(Dependencies::Name(), container), seen(seen) {}
    ~AsksOnItsWayOut() { seen = limits->id(); }
    Injected<Limits> limits;
    int& seen;
};

TEST_F(DependenciesTest, ServicesGoInReverseOrderAndMayStillAskForEarlierOnes) {
    int seen = 0;
    {
        Container owner;
        owner.registerDependency(std::make_shared<LimitsManager>(7));
        owner.registerDependency(std::make_shared<AsksOnItsWayOut>(owner, seen));
    }
    EXPECT_EQ(seen, 7);
}

using DependenciesDeathTest = DependenciesTest;

TEST_F(DependenciesDeathTest, MissingServiceStopsTheProcessNamingTypeAndName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    container.registerDependency(std::make_shared<LimitsManager>(1), "UploadLimitsManager");
    EXPECT_DEATH((void)container.resolveDependency<LimitsManager>("mainContext"),
                 "LimitsManager.*\"mainContext\"");
    EXPECT_DEATH((void)Injected<Unrelated>(Dependencies::Name(), container).wrappedValue(), "Unrelated.*__default__");
}

TEST_F(DependenciesDeathTest, RegistrationOffTheMainThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([&] { container.registerDependency(std::make_shared<int>(1), "new"); });
            worker.join();
        },
        "main thread");
}

TEST(DependenciesShared, SharedContainerIsOneObject) {
    EXPECT_EQ(&Container::shared(), &Container::shared());
    Injected<int> injected;
    EXPECT_EQ(&injected.container(), &Container::shared());
}

}  // namespace
}  // namespace tolvane
