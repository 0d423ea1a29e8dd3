#pragma once
// The path vocabulary of the service's version-2 REST interface: endpoint
// words, "!action" suffixes, the path of a resource, and the URL name the
// service expects for a folder or album.
//
// TQAPI is a namespace rather than a class so that each module can add its
// own request builders to it in its own header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class TQAPIEndpoint { album, folder, image, library, node, user, albumTemplate };

enum class TQAPIEndpointAction {
    albumTemplates,
    collectImages,
    cursorSearch,
    assets,
    download,
    grants,
    imageSignature,
    moveImages,
    moveNodes,
    pricelist,
    pricelists,
    salesOrders,
    sortImages,
    sortFolders,
    sortAlbums,
    search,
    systemAlbumTemplateDefault,
    topKeywords,
    unlockDownload,
    uploadLimits,
    usernameLookup,
    userAlbumTemplateDefault,
    watermarks,
};

// "album", "folder/user", ...
std::string_view pathWord(TQAPIEndpoint endpoint);
// The word after "!" ("uploadlimits", "nicknamelookup", ...).
std::string_view pathValue(TQAPIEndpointAction action);

namespace TQAPI {

namespace Constants {
// The longest URL name the service accepts, in user-perceived characters.
inline constexpr int maxURLNameLength = 60;
}  // namespace Constants

// "/api/v2/" + endpoint word, then the identifiers joined by "," as one path
// component, then "!" + action. Identifiers may be bare or full paths of the
// same endpoint: when the first one starts with the endpoint's path, that
// prefix is removed from every identifier that has it.
std::string buildPath(TQAPIEndpoint endpoint, const std::optional<std::vector<std::string>>& ids,
                      std::optional<TQAPIEndpointAction> action);

// The URL name for a display name: white space (tab and Unicode spaces such
// as the no-break space; not line breaks) trimmed from both
// ends, every character other than a letter, a decimal digit or "-" replaced
// by one "-", cut to maxURLNameLength characters, first character upper-cased.
std::string urlName(const std::string& name);

// The URL name of `name` followed by `suffix` (letters, digits and "-" only,
// such as "-02"), where a cut to the length limit shortens the name and never
// the suffix.
std::string urlName(const std::string& name, const std::string& suffix);

}  // namespace TQAPI
}  // namespace tolvane
