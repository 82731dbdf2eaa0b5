// The display connection behind SDL, so the window's task can sleep on it
// in its one poll: its descriptor, whether the display library holds events
// it has read already (which poll would not show), and flushing what it has
// buffered. X11 and Wayland; any other driver has no connection to sleep on.
// Kept apart from intuition.cpp because Xlib's names (Window, Screen) clash
// with intuition's.
#pragma once

struct SDL_Window;

// Called by the window's task once a window exists: finds the connection.
// false when the driver has none to poll (SDL's offscreen or dummy driver).
bool FindDisplayConnection(SDL_Window* window);
// Its descriptor, or -1.
int DisplayConnectionFd();
// Whether events are read already and wait in the display library.
bool DisplayEventsQueued();
// Sends what the display library has buffered; before the task sleeps.
void FlushDisplay();
