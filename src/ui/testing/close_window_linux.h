#pragma once
// Closing a top-level window of any process on the test's display, as a window manager's close
// button does (the private desktop has no window manager). Xlib's macros that clash with other
// names (Status, None, Bool) are taken back at the end.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace qc::testenv {

// Asks the top-level window with `title` (of any process on the display) to close, as a window
// manager's close button does; false when there is none.
inline bool closeWindowTitled(const char* title) {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // Another process's window may go between the listing and the look at it (the window's own
  // process ending): such an error is expected here, not one of this process.
  gdk_x11_display_error_trap_push(display);
  const Atom wmName = XInternAtom(x, "_NET_WM_NAME", False), utf8 = XInternAtom(x, "UTF8_STRING", False);
  const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False),
             del = XInternAtom(x, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    gdk_x11_display_error_trap_pop_ignored(display);
    return false;
  }
  bool sent = false;
  for (unsigned i = 0; i < count && !sent; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(x, children[i], wmName, 0, 256, False, utf8, &type, &format, &items, &after,
                           &name) == Success &&
        name != nullptr) {
      if (std::string(reinterpret_cast<char*>(name), items) == title) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = children[i];
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(del);
        e.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(x, children[i], False, NoEventMask, &e) != 0;
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
  return sent;
}

}  // namespace qc::testenv

#undef Status
#undef None
#undef Bool
