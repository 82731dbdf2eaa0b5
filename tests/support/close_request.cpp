// What a window manager sends when the close button of a window is pressed,
// kept apart because Xlib's names (Window, Screen) clash with intuition's.
#include "tests/support/close_request.h"

#include <X11/Xlib.h>

bool SendCloseRequest(unsigned long windowId) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = windowId;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(d, windowId, False, NoEventMask, &e);
  XCloseDisplay(d);
  return sent != 0;
}
