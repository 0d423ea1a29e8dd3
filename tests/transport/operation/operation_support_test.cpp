// Dependency queries, network errors, runnable conditions and the network
// operation interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_operations.h"
#include "transport/operation/network_error.h"
#include "transport/operation/network_operation.h"
#include "transport/operation/operation_dependencies.h"
#include "transport/operation/runnable_conditions.h"

namespace tolvane {
namespace {

using test::DeferredOperation;

// Turns owners into raw pointers, so lists compare by which object they hold, not by owner.
std::vector<Operation*> raw(const std::vector<std::shared_ptr<Operation>>& list) {
    std::vector<Operation*> pointers;
    for (const auto& each : list) pointers.push_back(each.get());
    return pointers;
}

// `d` depends on `a` and `b`, and both depend on `c`. The list starts with the operation itself
// and goes depth first in the order dependencies were added. `c` appears twice, once through `a`
// and once through `b`, so repeats are not removed.
TEST(OperationDependencies, ListsTheTreeDepthFirstKeepingRepeats) {
    auto a = DeferredOperation::make(), b = DeferredOperation::make(), c = DeferredOperation::make(),
         d = DeferredOperation::make();
    // An operation with no dependencies lists only itself.
    EXPECT_EQ(raw(allDependencies(c)), (std::vector<Operation*>{c.get()}));
    a->addDependency(c);
    b->addDependency(c);
    d->addDependency(a);
    d->addDependency(b);
    EXPECT_EQ(raw(allDependencies(d)), (std::vector<Operation*>{d.get(), a.get(), c.get(), b.get(), c.get()}));
}

// A chain `a` ← `b` ← `c`. The query looks through the whole chain, not only at direct
// dependencies.
TEST(OperationDependencies, ExecutingAnywhereInTheChainCounts) {
    auto a = DeferredOperation::make(), b = DeferredOperation::make(), c = DeferredOperation::make();
    b->addDependency(a);
    c->addDependency(b);
    EXPECT_FALSE(hasExecutingDependency(c));
    // With no `onMain`, `a` stays executing after `start`, two links up from `c`.
    a->start();
    EXPECT_TRUE(hasExecutingDependency(c));
    a->complete();
    // Finished does not count as executing, and `b` has not started yet.
    EXPECT_FALSE(hasExecutingDependency(c)) << "a finished, b not started";
    b->start();
    EXPECT_TRUE(hasExecutingDependency(c));
    // `a` has no dependencies, so nothing of its own is executing.
    EXPECT_FALSE(hasExecutingDependency(a));
}

TEST(NetworkError, DescriptionsAndErrorCodes) {
    const std::vector<std::pair<NetworkError, std::string>> cases = {
        {NetworkError::dependencyError, "A dependency of the network operation failed."},
        {NetworkError::invalidParameter, "The network operation sent an invalid parameter in the request."},
        {NetworkError::timedout, "The network operation timed out."},
        {NetworkError::unknownServerError, "The server sent a response the app wasn't expecting."},
    };
    // Each error's own description must match the message of the `std::error_code` it converts to.
    // Equality with the enum checks that the conversion keeps both value and category.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errorDescription(error), text);
        std::error_code code = error;
        EXPECT_EQ(code.message(), text);
        EXPECT_EQ(code, error);
    }
    // Two different errors give unequal codes.
    EXPECT_NE(std::error_code(NetworkError::timedout), std::error_code(NetworkError::dependencyError));
}

TEST(RunnableConditions, TheDefaultAllowsAnyUsableNetworkWhateverThePower) {
    const RunnableConditions& defaults = RunnableConditions::defaultConditions();
    // The shared default equals a default-constructed value.
    EXPECT_EQ(defaults, RunnableConditions());
    EXPECT_EQ(defaults.allowedNetworkTypes, (std::vector<NetworkType>{NetworkType::wifi, NetworkType::cellular}));
    EXPECT_EQ(defaults.allowedNetworkHealth, (std::vector<NetworkHealth>{NetworkHealth::good, NetworkHealth::bad}));
    EXPECT_TRUE(defaults.allowedOnLowPowerMode);
    // Charging states are compared by count only, against the full list `allChargingStates`.
    EXPECT_EQ(defaults.allowedChargingStates.size(), allChargingStates.size());
    EXPECT_EQ(defaults.minimumBatteryThreshold, 0.0);

    // Narrowing a copy leaves the shared default alone.
    RunnableConditions wifiOnly = defaults;
    wifiOnly.allowedNetworkTypes = {NetworkType::wifi};
    EXPECT_NE(wifiOnly, defaults);
    // The shared default still lists two network types after the copy was narrowed. The copy
    // therefore holds its own vector.
    EXPECT_EQ(RunnableConditions::defaultConditions().allowedNetworkTypes.size(), 2u);
}

// Combines the deferred test operation with the network operation interface, so it can be reached
// through either base.
class CheckOperation final : public DeferredOperation, public NetworkOperation {
public:
    std::string identifier() const override { return "DetectDuplicateFileOperation"; }
    // Undoes `recordAttempt`: the retry count goes back to 0 and the runtime is cleared.
    void reset() override {
        setRetryCount(0);
        setRuntime(std::nullopt);
    }
    // Raises the retry count by one and sets a runtime of 1.5.
    void recordAttempt() {
        setRetryCount(retryCount() + 1);
        setRuntime(1.5);
    }
};

TEST(NetworkOperation, HoldsTheOwnersTagConditionsAndBookkeeping) {
    auto check = std::make_shared<CheckOperation>();
    std::shared_ptr<Operation> asOperation = check;
    // A cast from the `Operation` base across to the sibling `NetworkOperation` base. It succeeds
    // only because the object derives from both.
    auto found = std::dynamic_pointer_cast<NetworkOperation>(asOperation);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identifier(), "DetectDuplicateFileOperation");
    // A new operation has an empty info and the default conditions, with no retries and no
    // runtime.
    EXPECT_EQ(found->info(), OperationInfo{});
    EXPECT_EQ(found->allowedConditions(), RunnableConditions::defaultConditions());
    EXPECT_EQ(found->retryCount(), 0);
    EXPECT_FALSE(found->runtime().has_value());

    found->setInfo(std::string("upload-42"));
    EXPECT_EQ(found->info(), OperationInfo{std::string("upload-42")});
    // A string info and a 64-bit integer info do not compare equal, even with the same digits.
    EXPECT_NE(found->info(), OperationInfo{std::int64_t{42}});
    check->recordAttempt();
    EXPECT_EQ(found->retryCount(), 1);
    // `reset` called through the interface runs the override and clears both counters.
    found->reset();
    EXPECT_EQ(found->retryCount(), 0);
    EXPECT_FALSE(found->runtime().has_value());
}

}  // namespace
}  // namespace tolvane
