#pragma once
// What an analytics event tells the tracker. The application's own event
// list adopts TrackableEvent; nodes, media and the signed-in user adopt the
// small interfaces below where they want their part in the contexts.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class TNAnalyticContextHandler;

// Who caused an event: the person, or the program on its own.
enum class AnalyticsSource { user, system };
// "User", "System".
const char* rawValue(AnalyticsSource source);

class TrackableNode {
public:
    virtual ~TrackableNode() = default;
    virtual bool isGallery() const = 0;
    virtual std::string uri() const = 0;
    virtual std::string ownerIdentifier() const = 0;
};

class TrackableMedia {
public:
    virtual ~TrackableMedia() = default;
    virtual std::string imageURI() const = 0;
    virtual std::string imageSizeURI() const = 0;
    virtual std::optional<std::string> imageKey() const = 0;
};

class TrackableUser {
public:
    virtual ~TrackableUser() = default;
    virtual bool isParticipantAccount() const = 0;
    virtual bool isTrialAccount() const = 0;
    virtual std::optional<std::string> userID() const = 0;
    virtual std::optional<std::string> identityID() const = 0;
    virtual std::string ownerIdentifier() const = 0;
};

class TrackableEvent {
public:
    virtual ~TrackableEvent() = default;
    virtual std::string category() const = 0;
    virtual std::string action() const = 0;
    virtual std::optional<std::string> label() const { return std::nullopt; }
    virtual std::optional<std::string> property() const { return std::nullopt; }
    // Sent as 0 when absent.
    virtual std::optional<double> value() const { return std::nullopt; }
    virtual std::optional<std::string> screenName() const { return std::nullopt; }
    virtual std::shared_ptr<const TrackableNode> node() const { return nullptr; }
    virtual std::optional<std::vector<std::shared_ptr<const TrackableMedia>>> media() const { return std::nullopt; }
    // Context payloads the event brings itself; the tracker adds its own to them.
    virtual std::shared_ptr<TNAnalyticContextHandler> contexts() const { return nullptr; }
    virtual AnalyticsSource source() const = 0;
};

}  // namespace tolvane
