/*
 * Builds a new application manager over a cache and the service provider; each call makes a fresh
 * chain with its own cache.
 */
#include "api/limits/upload_limits_chain.h"

#include "api/limits/in_memory_upload_limits_provider.h"
#include "api/limits/tq_api_upload_limits_provider.h"

namespace tolvane {

std::shared_ptr<UploadLimitsManager> makeApplicationUploadLimitsManager() {
    return std::make_shared<UploadLimitsManager>(std::make_shared<InMemoryUploadLimitsProvider>(
        std::make_shared<TQAPIUploadLimitsProvider>(), InMemoryUploadLimitsProvider::defaultCacheExpirationInterval));
}

}  // namespace tolvane
