/*
 * Supplies the single upload session: the default configuration with abortive close and one
 * network thread per concurrent operation allowed by NetworkManager, wrapped in a shared session
 * manager.
 */
#include "transport/upload/upload_session.h"

#include "transport/network/network_manager.h"

namespace tolvane {

URLSessionConfiguration uploadSessionConfiguration() {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.abortiveClose = true;
    // Ties the thread count to NetworkManager's limit, so a change to that limit changes the
    // session too.
    configuration.networkThreads = NetworkManager::maxConcurrentOperations;
    return configuration;
}

std::shared_ptr<TNSDKSessionManager> makeUploadSession() {
    return std::make_shared<TNSDKSessionManager>(uploadSessionConfiguration(), true, SessionHandlerThread::networkThread);
}

}  // namespace tolvane
