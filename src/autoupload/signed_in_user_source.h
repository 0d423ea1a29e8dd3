#pragma once
// Who is signed in, as automatic uploads ask it: the object identifier of
// the signed-in user's stored row, none while nobody is. The application
// registers its account manager's answer; StoredSignedInUser reads the
// store directly (a stored token and the user row), for processes without
// the account manager and for tests.

#include <memory>
#include <optional>

#include "store/stack/data_manager.h"
#include "store/stack/object_id.h"

namespace tolvane {

class SignedInUserSource {
public:
    virtual ~SignedInUserSource() = default;
    // Any thread.
    virtual std::optional<ObjectID> currentUserObjectID() const = 0;
};

class StoredSignedInUser final : public SignedInUserSource {
public:
    explicit StoredSignedInUser(std::shared_ptr<DataManager> dataManager) : dataManager_(std::move(dataManager)) {}
    // None without a stored token; else the first user row (read-only context).
    std::optional<ObjectID> currentUserObjectID() const override;

private:
    std::shared_ptr<DataManager> dataManager_;
};

}  // namespace tolvane
