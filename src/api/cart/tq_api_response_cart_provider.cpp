#include "api/cart/tq_api_response_cart_provider.h"

#include "api/cart/cart_request.h"
#include "api/cart/tq_api_response_cart.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

TQAPIResponseCartProvider::TQAPIResponseCartProvider(std::shared_ptr<TQAPIManager> manager)
    : manager_(manager ? std::move(manager) : TQAPIManager::shared()) {}

void TQAPIResponseCartProvider::loadCart(CartCompletion completion) {
    // A request that cannot be built is answered by the queue with a failed
    // response, which ends below like any other unusable reply.
    manager_->send(TQAPI::cartRequest(TQAPI::storedToken()), true,
                   [completion = std::move(completion)](const TQAPIResponsePtr& response) {
                       // Status and transport error are not consulted: only a
                       // usable cart counts.
                       auto cart = cartFromReply(response ? response->json() : std::nullopt);
                       if (!cart) TNLogger::shared().error(DefaultLogs::global, "Failed to retrieve cart from API v2.");
                       if (completion) completion(std::move(cart));
                   });
}

}  // namespace tolvane
