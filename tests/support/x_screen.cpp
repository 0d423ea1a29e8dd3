#include "support/x_screen.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <set>

namespace tolvane::test {

namespace {

xcb_connection_t* asConnection(void* connection) { return static_cast<xcb_connection_t*>(connection); }

// Frees what xcb hands back with malloc.
template <typename T>
struct Reply {
    T* value = nullptr;
    explicit Reply(T* reply) : value(reply) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

}  // namespace

std::size_t XScreenArea::distinctColours() const {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        colours.insert(static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2]);
    }
    return colours.size();
}

double XScreenArea::blackShare() const {
    if (rgb.empty()) return 1.0;
    std::size_t black = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] == 0 && rgb[i + 1] == 0 && rgb[i + 2] == 0) ++black;
    }
    return static_cast<double>(black) / static_cast<double>(rgb.size() / 3);
}

std::unique_ptr<XScreen> XScreen::connect(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
    if (!iterator.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XScreen>(new XScreen(connection, iterator.data->root));
}

XScreen::XScreen(void* connection, std::uint32_t root) : connection_(connection), root_(root) {}

XScreen::~XScreen() { xcb_disconnect(asConnection(connection_)); }

std::vector<XTopLevel> XScreen::topLevels() {
    auto* connection = asConnection(connection_);
    std::vector<XTopLevel> windows;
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
        Reply name(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (name && name->format == 8) {
            window.name.assign(static_cast<const char*>(xcb_get_property_value(name.value)),
                               static_cast<std::size_t>(xcb_get_property_value_length(name.value)));
        }
        windows.push_back(window);
    }
    return windows;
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
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return std::nullopt;
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.value));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (length < rowBytes * static_cast<std::size_t>(height)) return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(image.value);
    const std::size_t stride = length / static_cast<std::size_t>(height);
    XScreenArea area;
    area.width = width;
    area.height = height;
    area.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* pixel = data + static_cast<std::size_t>(row) * stride;
        for (int column = 0; column < width; ++column, pixel += 4) {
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
    return reply ? reply->focus : 0;
}

}  // namespace tolvane::test
