// Keys held down before a window had the keyboard focus. When a window takes
// the focus (also as it opens), a key already down is no press of ours: the
// display's auto-repeat of it, and its release, are dropped until it has
// been let go once. X11 names the keys down with every focus change (its
// KeymapNotify event); Wayland repeats no key that a window did not see go
// down, so there is nothing to drop there.
#pragma once

union SDL_Event;

// Asks SDL for the display's own events, which carry what is needed here.
// Who calls: the window layer, once video is up.
void WatchHeldKeys();

// True when the event is to be dropped: one of the display's own events
// (noted here), or a key event, or its text, of a key held from before.
// Who calls: the window task, for every SDL event before translating it.
bool IsHeldKeyEvent(const SDL_Event& event);
