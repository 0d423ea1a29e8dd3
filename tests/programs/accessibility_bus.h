#pragma once
// The application as a screen reader meets it: its accessible objects read
// from outside its process over the accessibility bus (AT-SPI, through
// libatspi), their names, roles, descriptions and states, their actions
// done and their text set as assistive input sets it. Every call crosses
// the bus and may fail (the application busy, an object gone): failures
// read as empty answers, and tests poll until what they wait for shows.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <atspi/atspi.h>

namespace tolvane::test {

// One accessible object of the bus (a reference held).
class AccessibleNode {
public:
    AccessibleNode() = default;
    explicit AccessibleNode(AtspiAccessible* adopted) : object_(adopted) {}
    AccessibleNode(const AccessibleNode& other);
    AccessibleNode& operator=(const AccessibleNode& other);
    ~AccessibleNode();

    explicit operator bool() const { return object_ != nullptr; }

    std::string name() const;
    std::string description() const;
    AtspiRole role() const;
    std::vector<AccessibleNode> children() const;
    // How many children it has, without reading them; 0 when unknown.
    int childCount() const;
    // A table's (or a tree's) rows, and how many of them are selected; 0
    // when it is none or the bus did not answer.
    int tableRows() const;
    int selectedTableRows() const;
    bool has(AtspiStateType state) const;
    std::vector<std::string> actionNames() const;
    // Does the action called `name` ("Press", "SetFocus"); false when it has none.
    bool doAction(const std::string& name) const;
    // Replaces the text as assistive input does; false when it takes none.
    bool setText(const std::string& text) const;
    pid_t processId() const;
    // The bus name of the application the object belongs to, known without
    // asking the bus.
    std::string busName() const;

    // Where the object is on the screen, in the screen's pixels; none when
    // it has no place (or the bus did not answer).
    struct Extents {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Extents> screenExtents() const;

    // Depth-first, this object first: the first that `matches`.
    AccessibleNode find(const std::function<bool(const AccessibleNode&)>& matches, int depthLimit = 40) const;

private:
    AtspiAccessible* object_ = nullptr;
};

// What one application announces of its objects' descriptions ("IMG_1.jpg:
// Uploaded"), heard from its making on: the description the news carried
// and the object's name. Events arrive while heard() runs. The bus is
// shared by every application on it (other tests' among them): only the
// one chosen with from() is heard, and no other is asked anything.
class DescriptionChanges {
public:
    DescriptionChanges();
    ~DescriptionChanges();
    DescriptionChanges(const DescriptionChanges&) = delete;
    DescriptionChanges& operator=(const DescriptionChanges&) = delete;

    // The application whose news is heard; nothing is heard before.
    void from(const AccessibleNode& application) { busName_ = application.busName(); }
    // Takes in what the bus has brought; every line heard so far.
    const std::vector<std::string>& heard();

private:
    struct News {
        AccessibleNode source;
        std::optional<std::string> description;  // as the news carried it
    };
    static void onEvent(AtspiEvent* event, void* self);

    AtspiEventListener* listener_ = nullptr;
    std::string busName_;
    std::vector<News> pending_;
    std::vector<std::string> heard_;
};

// Connects this process to the accessibility bus (starting it through the
// session bus when it is not running), so an application started afterwards
// finds it and shows itself there. Empty when connected; else why not.
std::string connectToAccessibilityBus();

// The application whose process is `pid`, as the bus's desktop lists it.
AccessibleNode applicationOnBus(pid_t pid);

// Asks `probe` again and again, for at most `limit`, until it answers;
// nothing when it never did.
template <typename T>
std::optional<T> pollFor(const std::function<std::optional<T>()>& probe, std::chrono::seconds limit);

// Polling without a timer: short pauses between questions over the bus.
void pauseBetweenPolls();

template <typename T>
std::optional<T> pollFor(const std::function<std::optional<T>()>& probe, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto answer = probe()) return answer;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        pauseBetweenPolls();
    }
}

}  // namespace tolvane::test
