#pragma once
// How the sign-in calls report their outcome.
//
// Every sign-in call returns at once and later calls its completion exactly
// once with a SignInResult: the value, or the failure. A failure is either a
// LoginError of the sign-in itself or the shared queue's TQError for a
// failure below HTTP (no connection, cancelled, unbuilt request).
//
// The completion runs on the shared request queue's response executor. It
// must return quickly and must never wait there for another reply of the
// queue (that reply would be delivered on the executor it blocks): hop to
// your own executor, e.g. mainQueue().async(...), for anything longer.

#include <functional>
#include <utility>
#include <variant>

#include "api/signin/login_error.h"
#include "api/tq_error.h"

namespace tolvane {

using SignInError = std::variant<LoginError, TQError>;

// The "no value" of calls that only succeed or fail.
using SignInDone = std::monostate;

template <typename T>
class SignInResult {
public:
    SignInResult(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    SignInResult(SignInError error) : outcome_(std::in_place_index<1>, std::move(error)) {}
    SignInResult(LoginError error) : SignInResult(SignInError(error)) {}
    SignInResult(TQError error) : SignInResult(SignInError(std::move(error))) {}

    bool ok() const { return outcome_.index() == 0; }
    // Only for a successful result (std::bad_variant_access otherwise).
    const T& value() const { return std::get<0>(outcome_); }
    // Only for a failed result (std::bad_variant_access otherwise).
    const SignInError& error() const { return std::get<1>(outcome_); }

    // The failure of either kind, or nothing.
    const LoginError* loginError() const { return ok() ? nullptr : std::get_if<LoginError>(&error()); }
    const TQError* tqError() const { return ok() ? nullptr : std::get_if<TQError>(&error()); }

private:
    std::variant<T, SignInError> outcome_;
};

template <typename T>
using SignInCompletion = std::function<void(SignInResult<T>)>;

}  // namespace tolvane
