#pragma once
// A read-only view of the signed-in account's shopping cart: how many items
// it holds and the address of the cart page.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/model/node_protocols.h"

namespace tolvane {

class Cart : public virtual UniqueResource {
public:
    virtual int itemCount() const = 0;
    virtual std::optional<std::string> webURI() const = 0;
};

using CartPtr = std::shared_ptr<const Cart>;
// Receives the cart, or nothing when it could not be had.
using CartCompletion = std::function<void(CartPtr)>;

class CartProvider {
public:
    virtual ~CartProvider() = default;
    // The completion may be empty (the caller only wants the cart fetched).
    virtual void loadCart(CartCompletion completion) = 0;
    // Forgets any remembered cart.
    virtual void clearCache() = 0;
};

}  // namespace tolvane
