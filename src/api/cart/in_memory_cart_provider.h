#pragma once
// Keeps the first cart its source delivers until told to forget it.
//
// Safe to use from several threads: the remembered cart sits behind a lock,
// and the source's answer (which arrives on the source's thread) is kept
// only when no clearCache() came in between, so a cart fetched for an
// account that has since signed out is handed to its caller but never
// served to the next one.

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/cart/cart.h"

namespace tolvane {

class InMemoryCartProvider final : public CartProvider {
public:
    explicit InMemoryCartProvider(std::shared_ptr<CartProvider> source);

    // A remembered cart answers at once on the caller's thread without
    // asking the source; otherwise the source is asked and its answer (a
    // cart, or nothing, which is not remembered as a cart) is kept and
    // passed on. Calls made while a fetch runs each ask the source; the
    // answer stored last wins.
    void loadCart(CartCompletion completion) override;
    void clearCache() override;

    CartPtr cart() const;
    const std::shared_ptr<CartProvider>& source() const { return source_; }

private:
    struct Kept {
        std::mutex mutex;
        CartPtr cart;
        std::uint64_t clears = 0;
    };

    std::shared_ptr<CartProvider> source_;
    // Shared with answers still on their way after this provider is gone.
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace tolvane
