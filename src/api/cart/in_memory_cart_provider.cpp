/*
 * Caches a cart from the wrapped source. A clear counter lets answers to fetches started before a
 * clearCache() still reach their caller without being kept.
 */
#include "api/cart/in_memory_cart_provider.h"

namespace tolvane {

InMemoryCartProvider::InMemoryCartProvider(std::shared_ptr<CartProvider> source) : source_(std::move(source)) {}

void InMemoryCartProvider::loadCart(CartCompletion completion) {
    std::uint64_t clearsAtFetch = 0;
    {
        std::unique_lock lock(kept_->mutex);
        if (kept_->cart) {
            CartPtr cart = kept_->cart;
            // The lock is released before the completion runs, so the completion may call back
            // into the provider.
            lock.unlock();
            if (completion) completion(std::move(cart));
            return;
        }
        clearsAtFetch = kept_->clears;
    }
    source_->loadCart([kept = kept_, clearsAtFetch, completion = std::move(completion)](CartPtr cart) {
        {
            std::lock_guard lock(kept->mutex);
            // A null answer is stored too, which leaves the cache empty.
            if (kept->clears == clearsAtFetch) kept->cart = cart;
        }
        if (completion) completion(std::move(cart));
    });
}

void InMemoryCartProvider::clearCache() {
    std::lock_guard lock(kept_->mutex);
    kept_->cart.reset();
    ++kept_->clears;
}

CartPtr InMemoryCartProvider::cart() const {
    std::lock_guard lock(kept_->mutex);
    return kept_->cart;
}

}  // namespace tolvane
