#pragma once
// Sends the window manager's delete request (WM_DELETE_WINDOW) to the X window.
bool SendCloseRequest(unsigned long windowId);
