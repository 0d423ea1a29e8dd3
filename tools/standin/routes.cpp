// Every area's routes, registered in one place: add one line per area.
#include "standin/standin_server.h"

namespace tolvane::standin {

// The area functions are declared here instead of in headers, so adding an area takes one
// declaration here and one call below.
void registerCoreRoutes(StandinServer& server);
void registerSigninRoutes(StandinServer& server);
void registerLimitsFlagsRoutes(StandinServer& server);
void registerApiRoutes(StandinServer& server);
void registerDuplicatesPresetsRoutes(StandinServer& server);
void registerUploadRoutes(StandinServer& server);
void registerCartRoutes(StandinServer& server);
void registerAccountRoutes(StandinServer& server);
void registerCollectorRoutes(StandinServer& server);
void registerDownloadRoutes(StandinServer& server);
void registerMetadataRoutes(StandinServer& server);
void registerImageRoutes(StandinServer& server);

// main calls this after adding the consumer and token and before start().
void registerAllRoutes(StandinServer& server) {
    registerCoreRoutes(server);
    registerSigninRoutes(server);
    registerLimitsFlagsRoutes(server);
    registerApiRoutes(server);
    registerDuplicatesPresetsRoutes(server);
    registerUploadRoutes(server);
    registerCartRoutes(server);
    registerAccountRoutes(server);
    registerCollectorRoutes(server);
    registerDownloadRoutes(server);
    registerMetadataRoutes(server);
    registerImageRoutes(server);
}

}  // namespace tolvane::standin
