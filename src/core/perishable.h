#pragma once
// Two small shared contracts:
// - Perishable: a value valid for a fixed time after it was made (cached
//   feature flags use it to decide when to fetch again). Freshness is judged
//   by the process clock, currentClock(), so tests move time by hand.
// - ResultProvider: an object (usually an operation) that exposes the
//   outcome of its work once it has finished; empty until then.

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "platform/clock.h"

namespace tolvane {

class Perishable {
public:
    virtual ~Perishable() = default;

    virtual WallTime creationDate() const = 0;
    // How long the value stays valid, in seconds.
    virtual double shelfLife() const = 0;

    // Fresh while the expiry moment (creation + shelf life) lies strictly in
    // the future: at the expiry moment itself the value is stale, and a zero
    // or negative shelf life is never fresh.
    virtual bool isFresh() const {
        const WallTime expiry = creationDate() + std::chrono::duration_cast<WallTime::duration>(Seconds(shelfLife()));
        return expiry > currentClock().now();
    }

    // Strictly later creation; equal dates are not newer.
    virtual bool isNewer(const Perishable& other) const { return creationDate() > other.creationDate(); }
};

// Success with a value or failure with an error.
template <typename Success, typename Failure>
class Result {
public:
    static Result success(Success value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(Failure error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return state_.index() == 0; }
    bool isFailure() const { return state_.index() == 1; }
    // Only valid for the matching case (std::bad_variant_access otherwise).
    const Success& value() const { return std::get<0>(state_); }
    const Failure& error() const { return std::get<1>(state_); }

    friend bool operator==(const Result&, const Result&) = default;

private:
    template <std::size_t Index, typename Payload>
    Result(std::in_place_index_t<Index> index, Payload&& payload) : state_(index, std::forward<Payload>(payload)) {}

    std::variant<Success, Failure> state_;
};

template <typename SuccessType, typename FailureType>
class ResultProvider {
public:
    using Success = SuccessType;
    using Failure = FailureType;
    using Outcome = Result<SuccessType, FailureType>;

    virtual ~ResultProvider() = default;
    // Empty while the work has not finished.
    virtual std::optional<Outcome> result() const = 0;
};

}  // namespace tolvane
