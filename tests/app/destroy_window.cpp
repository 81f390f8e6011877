// SPDX-License-Identifier: MIT
// Destroys the top-level window of another process, as any X client may:
// destroy_window PID. Waits until that process has a window mapped on the
// display that DISPLAY names (found by its _NET_WM_PID), destroys it, and
// exits 0; exits 1 when the display cannot be reached or goes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Whether the window is mapped and belongs to the process.
bool IsTheirs(xcb_connection_t* x, xcb_window_t window, xcb_atom_t pidAtom, std::uint32_t pid) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable)
        return false;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool theirs = property != nullptr && xcb_get_property_value_length(property) == 4 &&
                        *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) == pid;
    std::free(property);
    return theirs;
}

// The process's mapped top-level window, or XCB_WINDOW_NONE.
xcb_window_t Find(xcb_connection_t* x, xcb_window_t root, xcb_atom_t pidAtom, std::uint32_t pid) {
    xcb_window_t found = XCB_WINDOW_NONE;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
    if (tree == nullptr)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
        if (IsTheirs(x, children[i], pidAtom, pid))
            found = children[i];
    std::free(tree);
    return found;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: destroy_window PID\n", stderr);
        return 2;
    }
    const uint32_t pid = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fputs("destroy_window: the display cannot be reached\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t pidAtom = Atom(x, "_NET_WM_PID");
    // Told of every window mapped from now on, before looking at those there
    // are, so that none is missed between the two.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_window_t window = Find(x, root, pidAtom, pid);
    while (window == XCB_WINDOW_NONE) {
        xcb_generic_event_t* event = xcb_wait_for_event(x);
        if (event == nullptr)
            return 1;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            window = Find(x, root, pidAtom, pid);
        std::free(event);
    }
    xcb_destroy_window(x, window);
    xcb_flush(x);
    // The destroy has reached the server once a reply to a later request
    // has come back.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    std::printf("destroyed 0x%x\n", window);
    xcb_disconnect(x);
    return 0;
}
