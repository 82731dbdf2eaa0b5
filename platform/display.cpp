#include "platform/display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

namespace {

// SDL loads the display libraries itself (dlopen); their functions are
// taken from the copies already loaded, so nothing more is linked or loaded.
enum Kind { NONE, X11, WAYLAND };
Kind kind = NONE;
void* display = nullptr;
int fd = -1;
int (*x_events_queued)(void*, int) = nullptr;
int (*x_flush)(void*) = nullptr;
int (*wl_prepare_read)(void*) = nullptr;
void (*wl_cancel_read)(void*) = nullptr;
int (*wl_flush)(void*) = nullptr;

constexpr int kQueuedAlready = 0;  // Xlib's XEventsQueued mode: no reading

void* Symbol(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  void* symbol = handle ? dlsym(handle, name) : nullptr;
  if (handle) dlclose(handle);  // still loaded: SDL holds it
  return symbol;
}

}  // namespace

bool FindDisplayConnection(SDL_Window* window) {
  if (kind != NONE) return true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    auto number = reinterpret_cast<int (*)(void*)>(Symbol("libX11.so.6", "XConnectionNumber"));
    x_events_queued = reinterpret_cast<int (*)(void*, int)>(Symbol("libX11.so.6", "XEventsQueued"));
    x_flush = reinterpret_cast<int (*)(void*)>(Symbol("libX11.so.6", "XFlush"));
    if (!number || !x_events_queued || !x_flush) return false;
    display = info.info.x11.display;
    fd = number(display);
    kind = X11;
    return fd >= 0;
  }
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
  if (info.subsystem == SDL_SYSWM_WAYLAND) {
    const char* library = "libwayland-client.so.0";
    auto get_fd = reinterpret_cast<int (*)(void*)>(Symbol(library, "wl_display_get_fd"));
    wl_prepare_read = reinterpret_cast<int (*)(void*)>(Symbol(library, "wl_display_prepare_read"));
    wl_cancel_read = reinterpret_cast<void (*)(void*)>(Symbol(library, "wl_display_cancel_read"));
    wl_flush = reinterpret_cast<int (*)(void*)>(Symbol(library, "wl_display_flush"));
    if (!get_fd || !wl_prepare_read || !wl_cancel_read || !wl_flush) return false;
    display = info.info.wl.display;
    fd = get_fd(display);
    kind = WAYLAND;
    return fd >= 0;
  }
#endif
  return false;
}

int DisplayConnectionFd() { return fd; }

bool DisplayEventsQueued() {
  switch (kind) {
    case X11:
      return x_events_queued(display, kQueuedAlready) > 0;
    case WAYLAND:
      // A read can be prepared only with the queue empty; it is given back
      // at once, SDL's pump reads for itself.
      if (wl_prepare_read(display) != 0) return true;
      wl_cancel_read(display);
      return false;
    default:
      return false;
  }
}

void FlushDisplay() {
  if (kind == X11) x_flush(display);
  if (kind == WAYLAND) wl_flush(display);
}
