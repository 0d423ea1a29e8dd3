#pragma once
// Whether a URL points at the service itself: https on the service's domain
// (the domain or any host below it) and its port. Only such requests may
// carry the account's signature; an address handed over by the service (an
// avatar, say) can name any host, and signing it would give that host a
// request made with the user's access token.

#include <string>

namespace tolvane {

bool isServiceURL(const std::string& url);

}  // namespace tolvane
