#pragma once
// The cart object of the service's reply ("Response" -> "Cart").

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/cart/cart.h"
#include "api/tq_api_response_object.h"

namespace tolvane {

class TQAPIResponseCart final : public TQAPIResponseObject, public Cart {
public:
    // Throws when the object has no "Uri" (the base record's rule). A
    // missing or non-integer "ItemCount" reads as 0 and a missing or
    // non-text "WebUri" as none: neither fails the record.
    explicit TQAPIResponseCart(const nlohmann::json& object);

    int itemCount() const override { return itemCount_; }
    std::optional<std::string> webURI() const override { return webURI_; }
    std::string uri() const override { return TQAPIResponseObject::uri(); }

private:
    int itemCount_ = 0;
    std::optional<std::string> webURI_;
};

// The cart of a whole reply, or nothing when the reply has no JSON, no
// "Response" -> "Cart" or a cart that does not decode.
CartPtr cartFromReply(const std::optional<nlohmann::json>& json);

}  // namespace tolvane
