/*
 * Reports why a feature flag record could not be fetched or saved, as two exception types of the
 * same shape: a kind, a message and, for the stale kind only, the record itself. Each is built
 * only through its static factories, because the constructor is private, so a record is present
 * exactly when the kind is stale. Callers branch on kind() and may fall back to record(). what()
 * hands the message to code that catches std::exception.
 */
#pragma once
// Why a feature flag record could not be had or kept. The messages travel
// inside the errors and are not logged.

#include <exception>
#include <optional>
#include <string>

#include "api/flags/feature_flags.h"

namespace tolvane {

class FeatureFlagFetchError : public std::exception {
public:
    enum class Kind { api, decode, stale, userDefaults };

    static FeatureFlagFetchError api(std::string message) { return {Kind::api, std::move(message), std::nullopt}; }
    static FeatureFlagFetchError decode(std::string message) {
        return {Kind::decode, std::move(message), std::nullopt};
    }
    // Carries the stale record, which a caller may still use as a last resort.
    static FeatureFlagFetchError stale(std::string message, FeatureFlags record) {
        return {Kind::stale, std::move(message), std::move(record)};
    }
    static FeatureFlagFetchError userDefaults(std::string message) {
        return {Kind::userDefaults, std::move(message), std::nullopt};
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<FeatureFlags>& record() const { return record_; }
    // The pointer points into message_, so it stays valid only while this error object lives.
    const char* what() const noexcept override { return message_.c_str(); }
    // Equal only when kind, message and carried record all match, so two stale errors with the
    // same text but different records differ.
    bool operator==(const FeatureFlagFetchError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && record_ == other.record_;
    }

private:
    // Private so that a record can be attached only through stale().
    FeatureFlagFetchError(Kind kind, std::string message, std::optional<FeatureFlags> record)
        : kind_(kind), message_(std::move(message)), record_(std::move(record)) {}

    Kind kind_;
    std::string message_;
    std::optional<FeatureFlags> record_;
};

class FeatureFlagSaveError : public std::exception {
public:
    // The kinds differ from the fetch error's: encode replaces api and decode, while stale and
    // userDefaults remain.
    enum class Kind { encode, stale, userDefaults };

    static FeatureFlagSaveError encode(std::string message) {
        return {Kind::encode, std::move(message), std::nullopt};
    }
    static FeatureFlagSaveError stale(std::string message, FeatureFlags record) {
        return {Kind::stale, std::move(message), std::move(record)};
    }
    static FeatureFlagSaveError userDefaults(std::string message) {
        return {Kind::userDefaults, std::move(message), std::nullopt};
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<FeatureFlags>& record() const { return record_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const FeatureFlagSaveError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && record_ == other.record_;
    }

private:
    // As with the fetch error, only stale() sets the record, so record() is empty for every other
    // kind.
    FeatureFlagSaveError(Kind kind, std::string message, std::optional<FeatureFlags> record)
        : kind_(kind), message_(std::move(message)), record_(std::move(record)) {}

    Kind kind_;
    std::string message_;
    std::optional<FeatureFlags> record_;
};

}  // namespace tolvane
