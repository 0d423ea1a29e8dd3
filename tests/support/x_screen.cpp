/*
 * Reads an X server's state over xcb from outside the application: the stacked top-level windows
 * with their titles, frames and allowed actions, the focused window, whether a window manager
 * runs, and the screen's pixels as RGB. connect() opens the connection and finds the root of the
 * display's screen; each query then sends a request and blocks on its reply, which Reply frees.
 * topLevels() walks the root's children bottom to top and, for each, descends to the client window
 * that carries WM_STATE before reading its properties. read() accepts only 24-bit little-endian
 * images and repacks them into RGB triples.
 */
#include "support/x_screen.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::test {

namespace {

// The header keeps xcb out of its declarations by holding the connection as void*; this casts it
// back.
xcb_connection_t* asConnection(void* connection) { return static_cast<xcb_connection_t*>(connection); }

// Frees what xcb hands back with malloc.
template <typename T>
struct Reply {
    // Null when the request failed, which operator bool reports to the caller.
    T* value = nullptr;
    explicit Reply(T* reply) : value(reply) {}
    ~Reply() { std::free(value); }
    // Copying is deleted so each reply is freed exactly once.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

}  // namespace

std::size_t XScreenArea::distinctColours() const {
    std::set<std::uint32_t> colours;
    // The i + 2 bound skips a trailing partial triple; each pixel packs as 0xRRGGBB, so (255, 128,
    // 0) becomes 0xFF8000.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        colours.insert(static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2]);
    }
    return colours.size();
}

double XScreenArea::blackShare() const {
    // An empty area reports a share of 1, as if all black, and never divides by zero.
    if (rgb.empty()) return 1.0;
    std::size_t black = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] == 0 && rgb[i + 1] == 0 && rgb[i + 2] == 0) ++black;
    }
    // For 12 bytes, 4 pixels, one of them black, the share is 1 / 4 = 0.25.
    return static_cast<double>(black) / static_cast<double>(rgb.size() / 3);
}

std::unique_ptr<XScreen> XScreen::connect(const std::string& display) {
    int screenNumber = 0;
    // xcb_connect fills screenNumber from the display name, for example 0 for ":1" and 1 for
    // ":1.1".
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    // A connection in an error state still has to be disconnected; both failure cases give
    // nothing.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the requested screen; a number beyond the server's screens leaves rem at 0 and
    // fails below.
    for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
    if (!iterator.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XScreen>(new XScreen(connection, iterator.data->root));
}

XScreen::XScreen(void* connection, std::uint32_t root) : connection_(connection), root_(root) {}

XScreen::~XScreen() { xcb_disconnect(asConnection(connection_)); }

namespace {

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    Reply reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    // A failed request gives XCB_ATOM_NONE, which the property readers below treat as absent.
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    Reply reply(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) return {};
    // Atom names in the reply carry no terminating NUL, so the length is passed explicitly.
    return std::string(xcb_get_atom_name_name(reply.value),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.value)));
}

// A property's bytes (format 8) or its 32-bit values (format 32).
std::optional<std::string> textProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // The length 1024 is in 32-bit units, so at most 4096 bytes are read and a longer title is
    // cut.
    Reply reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    // Only 8-bit data counts as text; type NONE means the property is not set on the window.
    if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.value)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
}

std::vector<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    std::vector<std::uint32_t> values;
    if (property == XCB_ATOM_NONE) return values;
    Reply reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply || reply->format != 32) return values;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
    // The value length is in bytes, so dividing by 4 gives the count of 32-bit values.
    values.assign(data, data + xcb_get_property_value_length(reply.value) / 4);
    return values;
}

// The application's window in a frame: the first window down the tree
// with WM_STATE, which the window manager sets on the windows it manages;
// the frame itself when none has it (no window manager).
xcb_window_t clientIn(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t wmState, int depth = 0) {
    // Without the atom no client can be recognised, so the frame stands for it.
    if (wmState == XCB_ATOM_NONE) return window;
    // Asks for the property typed as WM_STATE itself; a reply of that type means the window
    // manager set it.
    Reply state(xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, wmState, wmState, 0, 2),
                                       nullptr));
    if (state && state->type == wmState) return window;
    // The search looks at most four levels below the top-level window.
    if (depth > 3) return XCB_WINDOW_NONE;
    Reply tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.value);
    for (int i = 0; i < xcb_query_tree_children_length(tree.value); ++i) {
        const xcb_window_t found = clientIn(connection, children[i], wmState, depth + 1);
        if (found != XCB_WINDOW_NONE) return found;
    }
    // Only the outermost call falls back to the frame; deeper calls report none so the search goes
    // on to their siblings.
    return depth == 0 ? window : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace

std::vector<XTopLevel> XScreen::topLevels() {
    auto* connection = asConnection(connection_);
    std::vector<XTopLevel> windows;
    // Atoms are interned once per call and shared by every window below.
    const xcb_atom_t wmState = atomNamed(connection, "WM_STATE");
    const xcb_atom_t netName = atomNamed(connection, "_NET_WM_NAME");
    const xcb_atom_t extents = atomNamed(connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t allowed = atomNamed(connection, "_NET_WM_ALLOWED_ACTIONS");
    Reply tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root_), nullptr));
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.value);
    const int count = xcb_query_tree_children_length(tree.value);
    for (int i = 0; i < count; ++i) {
        XTopLevel window;
        window.id = children[i];
        Reply attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr));
        Reply geometry(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr));
        if (!attributes || !geometry) continue;  // gone meanwhile
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.x = geometry->x;
        window.y = geometry->y;
        window.width = geometry->width;
        window.height = geometry->height;
        // Under a window manager this is usually a descendant of the frame; without one it is the
        // frame itself.
        window.client = clientIn(connection, children[i], wmState);
        window.clientWidth = window.width;
        window.clientHeight = window.height;
        // Client size differs from the frame's only when a separate client was found.
        if (window.client != children[i]) {
            Reply inner(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window.client), nullptr));
            if (inner) {
                window.clientWidth = inner->width;
                window.clientHeight = inner->height;
            }
        }
        if (auto name = textProperty(connection, window.client, netName)) {
            window.name = *name;
        } else if (auto plain = textProperty(connection, window.client, XCB_ATOM_WM_NAME)) {
            window.name = *plain;
        }
        // The four values come in the order left, right, top, bottom.
        if (const auto sides = cardinalProperty(connection, window.client, extents); sides.size() == 4) {
            window.frameLeft = static_cast<int>(sides[0]);
            window.frameRight = static_cast<int>(sides[1]);
            window.frameTop = static_cast<int>(sides[2]);
            window.frameBottom = static_cast<int>(sides[3]);
        }
        // Each action atom is turned back into its name, one round trip per action.
        for (const auto action : cardinalProperty(connection, window.client, allowed)) {
            window.allowedActions.push_back(atomName(connection, action));
        }
        windows.push_back(window);
    }
    return windows;
}

bool XScreen::windowManagerRunning() {
    auto* connection = asConnection(connection_);
    const xcb_atom_t check = atomNamed(connection, "_NET_SUPPORTING_WM_CHECK");
    // The root's property names a check window, and that window must name itself too, so a
    // property left on the root alone does not count.
    const auto named = cardinalProperty(connection, root_, check);
    if (named.empty() || named[0] == 0) return false;
    const auto itself = cardinalProperty(connection, named[0], check);
    return !itself.empty() && itself[0] == named[0];
}

std::optional<XScreenArea> XScreen::read(int x, int y, int width, int height) {
    auto* connection = asConnection(connection_);
    if (width <= 0 || height <= 0) return std::nullopt;
    Reply image(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr));
    if (!image || image->depth != 24) return std::nullopt;
    // Depth 24 is stored in 32 bits per pixel, little-endian BGRX, on every
    // server these tests start (Xvfb); anything else is not read.
    const auto* setup = xcb_get_setup(connection);
    // With least significant byte first, each 32-bit pixel lies in memory as blue, green, red,
    // then one unused byte.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return std::nullopt;
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.value));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Less data than four bytes per pixel means a layout other than 32 bits per pixel, which is
    // not read.
    if (length < rowBytes * static_cast<std::size_t>(height)) return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(image.value);
    // Deriving the stride from the total length covers any row padding: 100 rows in 400000 bytes
    // give 4000 bytes per row.
    const std::size_t stride = length / static_cast<std::size_t>(height);
    XScreenArea area;
    area.width = width;
    area.height = height;
    area.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* pixel = data + static_cast<std::size_t>(row) * stride;
        for (int column = 0; column < width; ++column, pixel += 4) {
            // Bytes 2, 1, 0 of each BGRX pixel give red, green, blue.
            area.rgb.push_back(pixel[2]);
            area.rgb.push_back(pixel[1]);
            area.rgb.push_back(pixel[0]);
        }
    }
    return area;
}

std::uint32_t XScreen::focus() {
    auto* connection = asConnection(connection_);
    Reply reply(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // A failed request reports 0, the same as no focus.
    return reply ? reply->focus : 0;
}

}  // namespace tolvane::test
