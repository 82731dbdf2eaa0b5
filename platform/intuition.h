// intuition: the public screen (the desktop), its DrawInfo, windows shown as
// native desktop windows, their messages, and the one-button requester.
// A window's task is the task that opened it; only that task may open
// further windows, draw into them and close them, and its Wait sleeps on
// the display connection beside everything else it waits for. Without a display no window opens: OpenWindowTagList returns
// null and says why on standard error, once per run.
#pragma once
#include <cstdint>
#include "messaging/exec.h"
#include "platform/graphics.h"
#include "platform/tags.h"

struct ViewPort {
  struct ColorMap* ColorMap;  // output: the screen's pens
};

// The one public screen: the desktop. Its size is the display's usable area
// once a window has found it, 0 before.
struct Screen {
  int32_t Width;       // output
  int32_t Height;      // output
  const char* Title;   // output: "Desktop"
  struct ViewPort ViewPort;
};

// DrawInfo pen indices.
enum : uint16_t {
  DETAILPEN, BLOCKPEN, TEXTPEN, SHINEPEN, SHADOWPEN, FILLPEN, FILLTEXTPEN, BACKGROUNDPEN,
  HIGHLIGHTTEXTPEN, NUMDRIPENS
};
struct Point {
  int16_t x, y;
};
struct DrawInfo {
  uint16_t dri_Version;        // output: 1
  uint16_t dri_NumPens;        // output: NUMDRIPENS
  const uint16_t* dri_Pens;    // output: the pen of each index above
  uint16_t dri_Depth;          // output: 8
  struct Point dri_Resolution; // output: 44 x 44, square pixels
};

// The default public screen for a null name or the name "Workbench" (any
// case: the name programs use for the default one), else null: no other
// public screen exists. Each lock is given back with UnlockPubScreen.
// Who calls: set-up, before opening a window on the screen; tear-down.
Screen* LockPubScreen(const char* name);
void UnlockPubScreen(const char* name, Screen* screen);
// The screen's DrawInfo, or null for a null screen; given back with
// FreeScreenDrawInfo. Who calls: set-up, for the cell size and edge pens.
DrawInfo* GetScreenDrawInfo(Screen* screen);
void FreeScreenDrawInfo(Screen* screen, DrawInfo* drawInfo);

// Window flags (WA_Flags) and message classes (WA_IDCMP, IntuiMessage Class).
constexpr uint32_t WFLG_SIZEGADGET = 0x0001;
constexpr uint32_t WFLG_DRAGBAR = 0x0002;
constexpr uint32_t WFLG_DEPTHGADGET = 0x0004;
constexpr uint32_t WFLG_CLOSEGADGET = 0x0008;
constexpr uint32_t WFLG_SMART_REFRESH = 0x0000;
constexpr uint32_t WFLG_SIMPLE_REFRESH = 0x0040;
constexpr uint32_t WFLG_ACTIVATE = 0x1000;
constexpr uint32_t WFLG_NOCAREREFRESH = 0x20000;

constexpr uint32_t IDCMP_CLOSEWINDOW = 0x0200;
constexpr uint32_t IDCMP_RAWKEY = 0x0400;
constexpr uint32_t IDCMP_VANILLAKEY = 0x200000;

// Raw key codes. A release has the key's code with IECODE_UP_PREFIX added.
constexpr uint16_t RAWKEY_SPACE = 0x40, RAWKEY_TAB = 0x42, RAWKEY_RETURN = 0x44, RAWKEY_ESC = 0x45,
                   RAWKEY_BACKSPACE = 0x41, RAWKEY_DELETE = 0x46, RAWKEY_CURSOR_UP = 0x4C,
                   RAWKEY_CURSOR_DOWN = 0x4D, RAWKEY_CURSOR_RIGHT = 0x4E, RAWKEY_CURSOR_LEFT = 0x4F,
                   RAWKEY_F1 = 0x50, RAWKEY_HELP = 0x5F;
constexpr uint16_t IECODE_UP_PREFIX = 0x80;

// Tags of OpenWindowTagList.
constexpr uint32_t WA_Left = TAG_USER + 0x99100;         // pixels from the screen's left
constexpr uint32_t WA_Top = TAG_USER + 0x99101;
constexpr uint32_t WA_InnerWidth = TAG_USER + 0x99102;   // the drawable area's size
constexpr uint32_t WA_InnerHeight = TAG_USER + 0x99103;
constexpr uint32_t WA_Flags = TAG_USER + 0x99104;
constexpr uint32_t WA_IDCMP = TAG_USER + 0x99105;        // classes of messages wanted
constexpr uint32_t WA_Title = TAG_USER + 0x99106;        // const char*, shown, not copied
constexpr uint32_t WA_ScreenTitle = TAG_USER + 0x99107;  // const char*, kept, not shown
constexpr uint32_t WA_AutoAdjust = TAG_USER + 0x99108;   // accepted; the desktop places it
constexpr uint32_t WA_PubScreen = TAG_USER + 0x99109;    // Screen*, from LockPubScreen
// Tags of this desktop alone.
constexpr uint32_t WA_Scale = TAG_USER + 0x99200;        // display pixels per window pixel; 0 = fitted
constexpr uint32_t WA_Icon = TAG_USER + 0x99201;         // const WindowIcon*, copied; none: the desktop's

// The picture the desktop shows for a window (task bar, switcher).
struct WindowIcon {
  int32_t Width;            // input
  int32_t Height;           // input
  const uint32_t* Pixels;   // input: ARGB, row by row from the top
};

struct WindowPrivate;

struct Window {
  int32_t Width;            // output: whole window, = inner size (no borders here)
  int32_t Height;
  int8_t BorderLeft;        // output: 0, the desktop draws the frame
  int8_t BorderTop;
  int8_t BorderRight;
  int8_t BorderBottom;
  uint32_t Flags;           // output: WA_Flags as given
  uint32_t IDCMPFlags;      // output: WA_IDCMP as given
  RastPort* RPort;          // output: draws into the window's own bitmap
  MsgPort* UserPort;        // output: where its messages arrive (null without IDCMP)
  Screen* WScreen;          // output
  const char* Title;        // output: the caller's buffer now shown
  const char* ScreenTitle;  // output
  int32_t Scale;            // output: display pixels per window pixel, each way
  WindowPrivate* Private;   // the layer's own
};

struct IntuiMessage {
  Message ExecMessage;
  uint32_t Class;         // output: one IDCMP_ class
  uint16_t Code;          // output: character (VANILLAKEY) or raw key code (RAWKEY)
  uint16_t Qualifier;     // output: 0x8000 on an auto-repeated key, else 0
  Window* IDCMPWindow;    // output: the window it came from
  uint32_t Seconds;       // output: time of the event
  uint32_t Micros;
};

// A window on the desktop with the tags above, or null (no display, no
// memory, a bad size, or a task other than the window task). The window's
// bitmap starts cleared to pen 0 and is shown scaled by WA_Scale, or when
// that is 0 by the largest whole number that keeps it within 85% of the
// display's usable area. A window wider or higher than MaxWindowPixels
// display pixels is a bad size.
// Who calls: the window task's set-up; CloseWindow in its tear-down.
constexpr int64_t MaxWindowPixels = 16384;
Window* OpenWindowTagList(const TagItem* tags);
// Frees the window with its messages; those still queued on UserPort are
// dropped. Messages taken but not yet replied must be replied first.
void CloseWindow(Window* window);
// The window shows the caller's buffer from now on (text changed inside it
// shows when the task next sleeps); (const char*)-1 leaves a title as it is.
// Who calls: the window task, whenever the title text changes.
void SetWindowTitles(Window* window, const char* windowTitle, const char* screenTitle);

// A requester: es_TextFormat filled from args and shown with one button per
// '|'-separated part of es_GadgetFormat; returns 1, 2, ... for the buttons
// from the left and 0 for the rightmost (so 0 for a single button). The
// format is filled as FormatText (platform/format.h) fills it: "%s" (a
// const char* argument), "%ld"/"%d" (a signed argument), "%lu"/"%u", "%lx"
// and "%%"; args is an array of uintptr_t slots, one per argument. Shown as a message box on the desktop; where none can be shown,
// "title: text" goes to standard error and the result is 0.
// Who calls: error reporting, from any task; returns when a button is pressed.
struct EasyStruct {
  uint32_t es_StructSize;         // input: 20 by custom; not checked
  uint32_t es_Flags;              // input: 0
  const char* es_Title;           // input: null shows "Request"
  const char* es_TextFormat;      // input
  const char* es_GadgetFormat;    // input
};
int32_t EasyRequestArgs(Window* window, const EasyStruct* easy, uint32_t* idcmp, const void* args);
