#include "platform/held_keys.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <bitset>

namespace {
// Touched by the window task only. Indexed by the display's key code.
std::bitset<256> HeldFromBefore;  // down when the focus came, not yet let go
std::bitset<256> DownHere;        // went down while the focus was ours
bool Dropping = false;            // the display's current key event is a held key's

#if defined(SDL_VIDEO_DRIVER_X11)
void NoteX11Event(const XEvent& x) {
  switch (x.type) {
    case KeymapNotify:  // follows every FocusIn and EnterNotify: the keys down now
      for (unsigned code = 8; code < 256; ++code) {
        bool down = (x.xkeymap.key_vector[code / 8] >> (code % 8)) & 1;
        HeldFromBefore[code] = down && !DownHere[code];
        if (!down) DownHere[code] = false;
      }
      break;
    case FocusOut:  // the window's keys are let go (SDL says so too); what is down on return is held
      DownHere.reset();
      break;
    case KeyPress:
      Dropping = HeldFromBefore[x.xkey.keycode & 0xFF];
      if (!Dropping) DownHere[x.xkey.keycode & 0xFF] = true;
      break;
    case KeyRelease:
      Dropping = HeldFromBefore[x.xkey.keycode & 0xFF];
      HeldFromBefore[x.xkey.keycode & 0xFF] = false;
      DownHere[x.xkey.keycode & 0xFF] = false;
      break;
    default:
      break;
  }
}
#endif
}  // namespace

void WatchHeldKeys() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

bool IsHeldKeyEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_SYSWMEVENT:
#if defined(SDL_VIDEO_DRIVER_X11)
      // Each comes just before the SDL events made from the same display event.
      if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11) NoteX11Event(event.syswm.msg->msg.x11.event);
#endif
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      return Dropping;
    default:
      return false;
  }
}
