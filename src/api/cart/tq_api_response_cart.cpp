/*
 * Parses the cart object of an API reply. cartFromReply walks from Response to Cart and returns
 * nothing when any step is missing or not an object, and the cart constructor reads ItemCount and
 * WebUri leniently.
 */
#include "api/cart/tq_api_response_cart.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

// An integer that fits an int; anything else (text, fraction, out of range)
// counts as absent.
std::optional<int> intValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Unsigned numbers are checked first because nlohmann reports them as integers too; for
        // example, 3000000000 is above the int maximum and gives none.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(number);
        }
    }
    return std::nullopt;
}

}  // namespace

TQAPIResponseCart::TQAPIResponseCart(const nlohmann::json& object) : TQAPIResponseObject(object) {
    // An ItemCount that is present but unusable becomes 0; an absent one leaves the member at its
    // default.
    if (const auto count = object.find("ItemCount"); count != object.end()) itemCount_ = intValue(*count).value_or(0);
    if (const auto web = object.find("WebUri"); web != object.end() && web->is_string()) {
        webURI_ = web->get<std::string>();
    }
}

CartPtr cartFromReply(const std::optional<nlohmann::json>& json) {
    if (!json || !json->is_object()) return nullptr;
    const auto response = json->find("Response");
    if (response == json->end() || !response->is_object()) return nullptr;
    const auto cart = response->find("Cart");
    if (cart == response->end()) return nullptr;
    try {
        // An exception thrown while constructing the cart yields no cart instead of escaping to
        // the caller.
        return std::make_shared<TQAPIResponseCart>(*cart);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace tolvane
