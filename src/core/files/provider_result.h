#pragma once
// The outcome that file and data providers hand to their completions: the
// value, or the error that prevented it.

#include <system_error>
#include <utility>
#include <variant>

namespace tolvane {

template <typename T>
class ProviderResult {
public:
    static ProviderResult success(T value) { return ProviderResult(std::in_place_index<0>, std::move(value)); }
    static ProviderResult failure(std::error_code error) { return ProviderResult(std::in_place_index<1>, error); }

    bool isSuccess() const { return outcome_.index() == 0; }
    explicit operator bool() const { return isSuccess(); }
    // Only on success.
    const T& value() const { return std::get<0>(outcome_); }
    // Empty (no error) on success.
    std::error_code error() const { return isSuccess() ? std::error_code{} : std::get<1>(outcome_); }

private:
    template <std::size_t I, typename V>
    ProviderResult(std::in_place_index_t<I> index, V&& content) : outcome_(index, std::forward<V>(content)) {}

    std::variant<T, std::error_code> outcome_;
};

}  // namespace tolvane
