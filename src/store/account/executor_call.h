#pragma once
// Runs work on an owner's serial executor and waits for it, carrying its
// result or exception back to the caller: how the account's owner objects
// (the signed-in user manager, the site fetcher) keep their state to one
// thread while callers on other threads use them.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/executor.h"

namespace tolvane {

template <typename Work>
auto callOn(Executor& executor, Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        executor.sync([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        executor.sync([&] {
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace tolvane
