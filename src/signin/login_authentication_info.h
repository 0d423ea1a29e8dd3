#pragma once
// The texts typed during a sign-in, as typed: nothing is trimmed or checked
// here, the service judges them.

#include <string>

namespace tolvane {

struct LoginAuthenticationInfo {
    std::string email;
    std::string password;
    std::string otp;  // the one-time code; empty when none was asked for

    friend bool operator==(const LoginAuthenticationInfo&, const LoginAuthenticationInfo&) = default;
};

}  // namespace tolvane
