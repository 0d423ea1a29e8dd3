#pragma once
// Fetches the account's cart from the service through the shared request
// queue, with the stored access token. Remembers nothing.

#include <memory>

#include "api/cart/cart.h"

namespace tolvane {

class TQAPIManager;

class TQAPIResponseCartProvider final : public CartProvider {
public:
    // Over the process-wide queue, or `manager` (tests).
    explicit TQAPIResponseCartProvider(std::shared_ptr<TQAPIManager> manager = nullptr);

    // The completion runs on the queue's response executor. Every failure
    // (no reply, no cart, a cart that does not decode) logs "Failed to
    // retrieve cart from API v2." and answers nothing.
    void loadCart(CartCompletion completion) override;
    void clearCache() override {}

private:
    std::shared_ptr<TQAPIManager> manager_;
};

}  // namespace tolvane
