/*
 * Reads another process's accessible objects through libatspi for tests. AccessibleNode holds one
 * counted reference to an AtspiAccessible, taken on copy and dropped on destruction. Each query
 * turns a bus error into an empty, zero, -1 or invalid answer through failed(). DescriptionChanges
 * registers a listener for description-change events and queues them from its callback. It turns
 * them into lines only when heard() pumps the main context and from() has set a bus name.
 * connectToAccessibilityBus starts libatspi once and probes the desktop, and applicationOnBus
 * picks an application by process id.
 */
#include "accessibility_bus.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace tolvane::test {
namespace {

// Copies a string the library handed over and frees it with g_free, so callers never own it; null
// reads as empty.
std::string taken(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// An answer the bus refused reads as none; the error is let go.
bool failed(GError*& error) {
    if (!error) return false;
    // Clearing leaves the pointer null, so the same GError* can be passed to the next bus call.
    g_clear_error(&error);
    return true;
}

}  // namespace

// Each copy takes its own reference, so every node unrefs exactly what it holds when destroyed.
AccessibleNode::AccessibleNode(const AccessibleNode& other)
    : object_(other.object_ ? static_cast<AtspiAccessible*>(g_object_ref(other.object_)) : nullptr) {}

AccessibleNode& AccessibleNode::operator=(const AccessibleNode& other) {
    // Self-assignment returns early, because unreffing first could drop the last reference before
    // it is taken again.
    if (this == &other) return *this;
    if (object_) g_object_unref(object_);
    object_ = other.object_ ? static_cast<AtspiAccessible*>(g_object_ref(other.object_)) : nullptr;
    return *this;
}

AccessibleNode::~AccessibleNode() {
    if (object_) g_object_unref(object_);
}

std::string AccessibleNode::name() const {
    if (!object_) return {};
    GError* error = nullptr;
    // The string is taken before the error is checked, so it is freed either way; on failure the
    // copy is discarded.
    std::string result = taken(atspi_accessible_get_name(object_, &error));
    return failed(error) ? std::string() : result;
}

std::string AccessibleNode::description() const {
    if (!object_) return {};
    GError* error = nullptr;
    std::string result = taken(atspi_accessible_get_description(object_, &error));
    return failed(error) ? std::string() : result;
}

AtspiRole AccessibleNode::role() const {
    if (!object_) return ATSPI_ROLE_INVALID;
    GError* error = nullptr;
    const AtspiRole result = atspi_accessible_get_role(object_, &error);
    return failed(error) ? ATSPI_ROLE_INVALID : result;
}

std::vector<AccessibleNode> AccessibleNode::children() const {
    std::vector<AccessibleNode> result;
    if (!object_) return result;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object_, &error);
    if (failed(error) || count <= 0) return result;
    // Children are read one by one up to the reported count; the 10000 cap bounds the loop if the
    // count is implausibly large.
    for (gint index = 0; index < count && index < 10000; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, index, &error);
        // A child that fails or is null is skipped rather than ending the read, so the result may
        // be shorter than count.
        if (failed(error) || !child) continue;
        // The node adopts the reference the call returned.
        result.emplace_back(child);
    }
    return result;
}

int AccessibleNode::childCount() const {
    if (!object_) return 0;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object_, &error);
    return failed(error) ? 0 : count;
}

int AccessibleNode::tableRows() const {
    AtspiTable* table = object_ ? atspi_accessible_get_table_iface(object_) : nullptr;
    if (!table) return 0;
    GError* error = nullptr;
    const gint rows = atspi_table_get_n_rows(table, &error);
    // The interface reference is released before the error is looked at, so it is freed on both
    // paths.
    g_object_unref(table);
    return failed(error) ? 0 : rows;
}

int AccessibleNode::selectedTableRows() const {
    AtspiTable* table = object_ ? atspi_accessible_get_table_iface(object_) : nullptr;
    if (!table) return 0;
    GError* error = nullptr;
    const gint rows = atspi_table_get_n_selected_rows(table, &error);
    g_object_unref(table);
    return failed(error) ? 0 : rows;
}

bool AccessibleNode::has(AtspiStateType state) const {
    if (!object_) return false;
    // The state set is a separate object, released after the single lookup.
    AtspiStateSet* states = atspi_accessible_get_state_set(object_);
    if (!states) return false;
    const bool contained = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return contained;
}

std::vector<std::string> AccessibleNode::actionNames() const {
    std::vector<std::string> names;
    AtspiAction* action = object_ ? atspi_accessible_get_action_iface(object_) : nullptr;
    if (!action) return names;
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action, &error);
    // The loop runs only if the count was read; failed() clears the error each time, so a failed
    // name is skipped and the next index is still tried.
    for (gint index = 0; !failed(error) && index < count; ++index) {
        std::string name = taken(atspi_action_get_action_name(action, index, &error));
        if (!failed(error)) names.push_back(std::move(name));
    }
    g_object_unref(action);
    return names;
}

bool AccessibleNode::doAction(const std::string& name) const {
    const auto names = actionNames();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return false;
    // A null object_ yields no names, so the early return above means object_ is set here. The
    // name's position in the list is its action index: "Press" third gives 2.
    AtspiAction* action = atspi_accessible_get_action_iface(object_);
    if (!action) return false;
    GError* error = nullptr;
    const gboolean done = atspi_action_do_action(action, static_cast<gint>(found - names.begin()), &error);
    g_object_unref(action);
    return !failed(error) && done;
}

bool AccessibleNode::setText(const std::string& text) const {
    AtspiEditableText* editable = object_ ? atspi_accessible_get_editable_text_iface(object_) : nullptr;
    if (!editable) return false;
    GError* error = nullptr;
    const gboolean done = atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
    g_object_unref(editable);
    return !failed(error) && done;
}

std::optional<AccessibleNode::Extents> AccessibleNode::screenExtents() const {
    AtspiComponent* component = object_ ? atspi_accessible_get_component_iface(object_) : nullptr;
    if (!component) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (failed(error) || !rect) return std::nullopt;
    // The rectangle is copied into Extents before it is freed.
    const Extents extents{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    // A zero or negative width or height reads as no place on the screen.
    if (extents.width <= 0 || extents.height <= 0) return std::nullopt;
    return extents;
}

pid_t AccessibleNode::processId() const {
    if (!object_) return -1;
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object_, &error);
    // -1 stands for an empty node or a bus error.
    return failed(error) ? -1 : static_cast<pid_t>(pid);
}

std::string AccessibleNode::busName() const {
    // Read from the object's cached application struct with no bus round trip; empty when either
    // part is missing.
    const AtspiApplication* application = object_ ? object_->parent.app : nullptr;
    return application && application->bus_name ? application->bus_name : "";
}

AccessibleNode AccessibleNode::find(const std::function<bool(const AccessibleNode&)>& matches, int depthLimit) const {
    if (!object_) return {};
    // Preorder, and the first match in child order wins. With depthLimit 0 only this node is
    // tested; with 1, its direct children are tested too.
    if (matches(*this)) return *this;
    if (depthLimit <= 0) return {};
    for (const auto& child : children()) {
        if (auto found = child.find(matches, depthLimit - 1)) return found;
    }
    return {};
}

DescriptionChanges::DescriptionChanges() {
    // The listener gets this object as user data so onEvent can append to pending_; the
    // registration lasts until the destructor.
    listener_ = atspi_event_listener_new(&DescriptionChanges::onEvent, this, nullptr);
    GError* error = nullptr;
    atspi_event_listener_register(listener_, "object:property-change:accessible-description", &error);
    // A registration failure is dropped, and heard() then finds nothing.
    failed(error);
}

DescriptionChanges::~DescriptionChanges() {
    GError* error = nullptr;
    // Deregistered before the listener is released, so the callback is detached by the time this
    // object is gone.
    atspi_event_listener_deregister(listener_, "object:property-change:accessible-description", &error);
    failed(error);
    g_object_unref(listener_);
}

const std::vector<std::string>& DescriptionChanges::heard() {
    // Dispatches every event already waiting on the default main context without blocking; onEvent
    // runs from here and fills pending_.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Until from() names an application, queued news is kept rather than dropped, so it is
    // filtered and heard once the name is set.
    if (busName_.empty()) return heard_;
    for (const auto& news : pending_) {
        // News from other applications on the shared bus is discarded.
        if (news.source.busName() != busName_) continue;
        // Each line is the name, a colon and the description, e.g. "IMG_1.jpg: Uploaded". The
        // description the event carried wins, and the object is asked only when it carried none.
        heard_.push_back(news.source.name() + ": " + news.description.value_or(news.source.description()));
    }
    pending_.clear();
    return heard_;
}

void DescriptionChanges::onEvent(AtspiEvent* event, void* self) {
    // The listener owns the event it is handed.
    News news{AccessibleNode(event->source ? static_cast<AtspiAccessible*>(g_object_ref(event->source)) : nullptr),
              std::nullopt};
    // Only a string payload is kept; a null string becomes an empty description rather than none.
    if (G_VALUE_HOLDS_STRING(&event->any_data)) {
        const gchar* carried = g_value_get_string(&event->any_data);
        news.description = carried ? carried : "";
    }
    static_cast<DescriptionChanges*>(self)->pending_.push_back(std::move(news));
    // Freed only after the source and description have been copied out.
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::string connectToAccessibilityBus() {
    // Without a session bus address libatspi has nowhere to connect, so the reason is returned at
    // once.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no D-Bus session (run the tests under dbus-run-session)";
    // The static makes the timeouts and initialisation run once per process, however many tests
    // call this.
    static const int status = [] {
        // The application answers on its main thread, under AddressSanitizer
        // on shared cores: far slower than a desktop's. Set before the
        // first call, which registers with the bus.
        atspi_set_timeout(30000, 60000);
        return atspi_init();
    }();
    // atspi_init gives 0 on a first start and 1 when already started; either counts as connected.
    if (status != 0 && status != 1) return "libatspi could not start";
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return "no accessibility bus";
    GError* error = nullptr;
    // The child count serves only to check that the bus answers; its value is not used.
    atspi_accessible_get_child_count(desktop, &error);
    g_object_unref(desktop);
    if (failed(error)) return "the accessibility bus does not answer";
    return {};
}

AccessibleNode applicationOnBus(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return {};
    // The desktop's reference is adopted by root and released with it.
    const AccessibleNode root(desktop);
    for (const auto& application : root.children()) {
        // The first application whose process id matches is returned; one that fails to answer
        // gives -1 and so never matches.
        if (application.processId() == pid) return application;
    }
    return {};
}

void pauseBetweenPolls() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace tolvane::test
