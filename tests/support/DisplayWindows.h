#pragma once
// The top-level windows on the test's display, as the X server lists them
// (xcb): another program's message box or progress window seen from the
// test, without a window manager.

#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace display_test {

struct DisplayWindow {
  std::string title;
  pid_t pid = 0;  // the owning process, 0 when the window does not say
  bool shown = false;
};

// The windows that are children of the root (mapped or not), in stacking
// order; empty without a display.
inline std::vector<DisplayWindow> ListDisplayWindows() {
  std::vector<DisplayWindow> windows;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return windows;
  }
  const auto atom = [connection](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::string(name).size()), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  };
  const xcb_atom_t netName = atom("_NET_WM_NAME");
  const xcb_atom_t netPid = atom("_NET_WM_PID");
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const auto property = [connection](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    std::string value;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr);
    if (reply && reply->type == type) {
      // The length is in bytes.
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
  };
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      DisplayWindow window;
      window.title = property(children[i], netName, utf8);
      if (window.title.empty()) window.title = property(children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
      const std::string pid = property(children[i], netPid, XCB_ATOM_CARDINAL);
      if (pid.size() == sizeof(std::uint32_t)) {
        std::uint32_t number = 0;  // in the client's byte order
        std::memcpy(&number, pid.data(), sizeof number);
        window.pid = static_cast<pid_t>(number);
      }
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      window.shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      windows.push_back(std::move(window));
    }
    std::free(tree);
  }
  xcb_disconnect(connection);
  return windows;
}

// A shown window of process pid with exactly this title.
inline bool ShowsWindow(pid_t pid, const std::string& title) {
  for (const DisplayWindow& window : ListDisplayWindows())
    if (window.shown && window.pid == pid && window.title == title) return true;
  return false;
}

}  // namespace display_test
