#include "platform/intuition.h"

#include "platform/held_keys.h"

#include <SDL.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/format.h"
#include "platform/program.h"
#include "platform/requester.h"

struct WindowPrivate {
  SDL_Window* native;
  uint32_t nativeId;
  BitMap* bitmap;
  RastPort rp;
  MsgPort* replyPort;      // where replied messages come back to be freed
  std::string shownTitle;  // the text the native title shows now
  bool exposed;            // the desktop lost the picture: show it again
};

namespace {

// --- the screen ---------------------------------------------------------------
ColorMap ScreenColours;
bool ScreenColoursReady = false;
Screen DefaultScreen = {0, 0, "Desktop", {&ScreenColours}};
const uint16_t ScreenPens[NUMDRIPENS] = {
    0,  // DETAILPEN
    1,  // BLOCKPEN
    1,  // TEXTPEN
    2,  // SHINEPEN
    1,  // SHADOWPEN
    3,  // FILLPEN
    1,  // FILLTEXTPEN
    0,  // BACKGROUNDPEN
    2,  // HIGHLIGHTTEXTPEN
};
DrawInfo ScreenInfo = {1, NUMDRIPENS, ScreenPens, 8, {44, 44}};

// --- video state, touched by the window task only -------------------------------
// No lock: other threads reach the window task only through its signals
// (see the lock order in messaging/internal.h).
Task* WindowTask = nullptr;
std::vector<Window*> Windows;
bool NoDisplayReported = false;
// Pictures are shown at most this often: more than a display refreshes, so
// nothing is lost to the eye, while a game falling a row a millisecond does
// not scale and send a picture for every row.
constexpr uint64_t FrameMs = 8;
uint64_t LastPicture = 0;  // SDL_GetTicks64 when a picture was last shown

void FreeMessages(MsgPort* port) {
  while (Message* m = port ? GetMsg(port) : nullptr) delete reinterpret_cast<IntuiMessage*>(m);
}

Window* WindowOfId(uint32_t id) {
  for (Window* w : Windows)
    if (w->Private->nativeId == id) return w;
  return nullptr;
}

// Keyboard events may carry no window (no focus yet): they go to the
// window with focus, else the newest window.
Window* KeyWindow(uint32_t id) {
  if (Window* w = WindowOfId(id)) return w;
  if (SDL_Window* f = SDL_GetKeyboardFocus()) {
    if (Window* w = WindowOfId(SDL_GetWindowID(f))) return w;
  }
  return Windows.empty() ? nullptr : Windows.back();
}

void Post(Window* w, uint32_t cls, uint16_t code, uint16_t qualifier, uint32_t ticks) {
  if (!w || !w->UserPort || !(w->IDCMPFlags & cls)) return;
  auto* m = new (std::nothrow) IntuiMessage{};
  if (!m) return;
  m->ExecMessage.mn_ReplyPort = w->Private->replyPort;
  m->ExecMessage.mn_Length = sizeof(IntuiMessage);
  m->Class = cls;
  m->Code = code;
  m->Qualifier = qualifier;
  m->IDCMPWindow = w;
  m->Seconds = ticks / 1000;
  m->Micros = (ticks % 1000) * 1000;
  PutMsg(w->UserPort, &m->ExecMessage);
}

// Keys that have no text: the character they give (-1 for none) and their
// raw code. Everything with text arrives as text input instead.
struct KeyCode {
  SDL_Keycode key;
  int32_t character;
  uint16_t raw;
};
const KeyCode SpecialKeys[] = {
    {SDLK_ESCAPE, 27, RAWKEY_ESC},         {SDLK_RETURN, 13, RAWKEY_RETURN},
    {SDLK_KP_ENTER, 13, 0x43},             {SDLK_TAB, 9, RAWKEY_TAB},
    {SDLK_BACKSPACE, 8, RAWKEY_BACKSPACE}, {SDLK_DELETE, 127, RAWKEY_DELETE},
    {SDLK_UP, -1, RAWKEY_CURSOR_UP},       {SDLK_DOWN, -1, RAWKEY_CURSOR_DOWN},
    {SDLK_RIGHT, -1, RAWKEY_CURSOR_RIGHT}, {SDLK_LEFT, -1, RAWKEY_CURSOR_LEFT},
    {SDLK_F1, -1, RAWKEY_F1},              {SDLK_F2, -1, RAWKEY_F1 + 1},
    {SDLK_F3, -1, RAWKEY_F1 + 2},          {SDLK_F4, -1, RAWKEY_F1 + 3},
    {SDLK_F5, -1, RAWKEY_F1 + 4},          {SDLK_F6, -1, RAWKEY_F1 + 5},
    {SDLK_F7, -1, RAWKEY_F1 + 6},          {SDLK_F8, -1, RAWKEY_F1 + 7},
    {SDLK_F9, -1, RAWKEY_F1 + 8},          {SDLK_F10, -1, RAWKEY_F1 + 9},
    {SDLK_HELP, -1, RAWKEY_HELP},
};

void HandleKey(const SDL_KeyboardEvent& k) {
  const KeyCode* code = nullptr;
  for (const KeyCode& c : SpecialKeys)
    if (c.key == k.keysym.sym) code = &c;
  Window* w = KeyWindow(k.windowID);
  if (!code || !w) return;
  uint16_t qualifier = k.repeat ? 0x8000 : 0;
  if (k.type == SDL_KEYUP) {
    Post(w, IDCMP_RAWKEY, uint16_t(code->raw | IECODE_UP_PREFIX), 0, k.timestamp);
  } else if (code->character >= 0 && (w->IDCMPFlags & IDCMP_VANILLAKEY)) {
    Post(w, IDCMP_VANILLAKEY, uint16_t(code->character), qualifier, k.timestamp);
  } else {
    Post(w, IDCMP_RAWKEY, code->raw, qualifier, k.timestamp);
  }
}

// Each character of the UTF-8 text that fits a byte (Latin-1) is one key.
void HandleText(const SDL_TextInputEvent& t) {
  Window* w = KeyWindow(t.windowID);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(t.text);
  while (*s) {
    uint32_t c = *s++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
    if (!more && c < 256) Post(w, IDCMP_VANILLAKEY, uint16_t(c), 0, t.timestamp);
  }
}

void HandleEvent(const SDL_Event& e) {
  if (IsHeldKeyEvent(e)) return;
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      Window* w = WindowOfId(e.window.windowID);
      if (!w) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          Post(w, IDCMP_CLOSEWINDOW, 0, 0, e.window.timestamp);
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          w->Private->exposed = true;
          break;
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      HandleKey(e.key);
      break;
    case SDL_TEXTINPUT:
      HandleText(e.text);
      break;
    default:
      break;  // SDL_QUIT among them: closing is the close button's message
  }
}

// Shows the bitmap, each pen a Scale x Scale square, if anything changed.
void Present(Window* w) {
  WindowPrivate* p = w->Private;
  if (!p->rp.Dirty && !p->exposed) return;
  SDL_Surface* s = SDL_GetWindowSurface(p->native);
  if (!s) return;
  if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
  uint32_t colours[ColorMapPens];
  for (int32_t i = 0; i < ColorMapPens; ++i) {
    const ColorEntry& c = ScreenColours.Entries[i];
    colours[i] = SDL_MapRGB(s->format, c.Red, c.Green, c.Blue);
  }
  const int32_t k = w->Scale, bytes = s->format->BytesPerPixel;
  const int32_t width = std::min(w->Width, s->w / k), height = std::min(w->Height, s->h / k);
  std::vector<uint8_t> line(size_t(width) * k * bytes);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* pens = p->bitmap->Pixels + int64_t(y) * p->bitmap->BytesPerRow;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t c = colours[pens[x]];
      for (int32_t i = 0; i < k; ++i) std::memcpy(&line[(size_t(x) * k + i) * bytes], &c, size_t(bytes));
    }
    for (int32_t j = 0; j < k; ++j) {
      std::memcpy(static_cast<uint8_t*>(s->pixels) + int64_t(y * k + j) * s->pitch, line.data(), line.size());
    }
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  SDL_UpdateWindowSurface(p->native);
  p->rp.Dirty = false;
  p->exposed = false;
  LastPicture = SDL_GetTicks64();
}

void ShowTitle(Window* w) {
  const char* t = w->Title ? w->Title : "";
  if (w->Private->shownTitle != t) {
    w->Private->shownTitle = t;
    SDL_SetWindowTitle(w->Private->native, t);
  }
}

// Inside the window task's Wait, before it sleeps: show what changed (a
// change within FrameMs of the last picture when that time is up: the Wait
// sleeps no longer), and give Wait the display connection to sleep on with
// everything else. Events read already (by the picture's round trip to the
// display, say) or queued in SDL mean no sleep but a pump at once.
int PrepareToSleep(void*, bool* ready, int* timeoutMs) {
  uint64_t since = SDL_GetTicks64() - LastPicture;
  for (Window* w : Windows) {
    FreeMessages(w->Private->replyPort);
    ShowTitle(w);
    if (since >= FrameMs) Present(w);
    else if (w->Private->rp.Dirty || w->Private->exposed) *timeoutMs = int(FrameMs - since);
  }
  FlushDisplay();
  *ready = SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || DisplayEventsQueued();
  return DisplayConnectionFd();
}

// The display connection had something: one pump reads it all, then the
// events are taken from SDL's queue without pumping again.
void PumpEvents(void*) {
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) HandleEvent(e);
}

void ReportNoDisplay(const char* why) {
  if (!NoDisplayReported) std::fprintf(stderr, "%s: no display (SDL: %s)\n", ProgramName(), why);
  NoDisplayReported = true;
}

// 0 when something accepts a connection on the local socket at path (in the
// abstract namespace when abstract), else the connection's errno.
int ProbeLocalSocket(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t skip = abstract ? 1 : 0;
  if (path.size() + skip >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path + skip, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + skip + path.size() + (abstract ? 0 : 1));
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
  close(fd);
  return result;
}

// Why the X display named `name` did not open, as far as its socket shows.
std::string WhyNoXDisplay(const std::string& name) {
  std::string quoted = "the display \"" + name + "\"";
  size_t colon = name.rfind(':');
  std::string host = colon == std::string::npos ? "" : name.substr(0, colon);
  if (size_t slash = host.find('/'); slash != std::string::npos) host = host.substr(slash + 1);
  std::string number = colon == std::string::npos ? "" : name.substr(colon + 1, name.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return quoted + ", which is no display name (HOST:NUMBER)";
  if (!host.empty() && host != "unix") return quoted + ", over the network on " + host;  // not probed
  std::string path = "/tmp/.X11-unix/X" + number;
  if (ProbeLocalSocket(path, true) == 0 || ProbeLocalSocket(path, false) == 0)
    return quoted + ": its X server does not let this program in (is XAUTHORITY right?)";
  int why = ProbeLocalSocket(path, false);
  if (why == ENOENT) return quoted + ": no X server listens at " + path;
  return quoted + ": " + path + ": " + std::strerror(why);
}

// The same for the Wayland display `name`.
std::string WhyNoWaylandDisplay(const std::string& name) {
  std::string quoted = "the Wayland display \"" + name + "\"";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (name[0] != '/' && (!runtime || !*runtime)) return quoted + ": XDG_RUNTIME_DIR is not set";
  std::string path = name[0] == '/' ? name : std::string(runtime) + "/" + name;
  int why = ProbeLocalSocket(path, false);
  if (why == 0) return quoted + ": its compositor does not take this program";
  if (why == ENOENT) return quoted + ": no compositor listens at " + path;
  return quoted + ": " + path + ": " + std::strerror(why);
}

// Says which displays of the environment could not be opened, and why.
void ReportDisplaysNotOpened(const char* x11, const char* wayland, const char* sdlWhy) {
  std::string text;
  if (x11 && *x11) text = WhyNoXDisplay(x11);
  if (wayland && *wayland) text += (text.empty() ? "" : "; nor ") + WhyNoWaylandDisplay(wayland);
  if (!NoDisplayReported)
    std::fprintf(stderr, "%s: can't open %s (SDL: %s)\n", ProgramName(), text.c_str(), sdlWhy);
  NoDisplayReported = true;
}

// Only a desktop counts as a display: SDL's stand-ins that draw nowhere
// (offscreen, dummy) are taken only when asked for by SDL_VIDEODRIVER.
bool StartVideo(Task* task) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (!chosen || !*chosen) {
    std::string drivers;
    if (const char* x = std::getenv("DISPLAY"); x && *x) drivers = "x11";
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) {
      ReportNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
      return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (chosen && *chosen) ReportNoDisplay(SDL_GetError());
    else ReportDisplaysNotOpened(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), SDL_GetError());
    return false;
  }
  // The window surface straight from the display (shared memory on X11): a
  // GL renderer behind it would load a whole GL stack (some 90 MB resident)
  // for a scaled copy. SDL's Wayland driver has no surface of its own: there
  // the surface is a texture of SDL's GL renderer, and without it no picture
  // is ever shown (and the window never appears).
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") != 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_StartTextInput();
  WatchHeldKeys();
  WindowTask = task;
  return true;
}

// While the task has windows its Wait sleeps on the display too; with none
// left it sleeps as any task. Video itself stays up for the rest of the
// run: the display connection and its libraries are kept, not reloaded.
void SleepOnDisplayWhileWindowsOpen() {
  static const TaskWaiter waiter = {PrepareToSleep, PumpEvents, nullptr};
  SetTaskWaiter(WindowTask, Windows.empty() ? nullptr : &waiter);
}

// The window's picture for the desktop; SDL keeps its own copy.
void SetIcon(SDL_Window* native, const WindowIcon* icon) {
  if (!icon || !icon->Pixels || icon->Width < 1 || icon->Height < 1 || icon->Width > 1024 || icon->Height > 1024)
    return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon->Pixels), icon->Width,
                                                      icon->Height, 32, icon->Width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return;  // the desktop's own picture then
  SDL_SetWindowIcon(native, s);
  SDL_FreeSurface(s);
}

// The largest whole factor that keeps w x h within 85% of the usable area.
int32_t ScaleFor(int32_t w, int32_t h, const SDL_Rect& usable) {
  int32_t byHeight = int32_t(int64_t(usable.h) * 85 / 100) / h;
  int32_t byWidth = int32_t(int64_t(usable.w) * 85 / 100) / w;
  return std::max(1, std::min(byHeight, byWidth));
}

}  // namespace

Screen* LockPubScreen(const char* name) {
  if (name && strcasecmp(name, "Workbench") != 0) return nullptr;
  if (!ScreenColoursReady) {
    InitColorMap(&ScreenColours);
    ScreenColoursReady = true;
  }
  return &DefaultScreen;
}

void UnlockPubScreen(const char*, Screen*) {}

DrawInfo* GetScreenDrawInfo(Screen* screen) { return screen ? &ScreenInfo : nullptr; }

void FreeScreenDrawInfo(Screen*, DrawInfo*) {}

Window* OpenWindowTagList(const TagItem* tags) {
  Task* task = FindTask(nullptr);
  if (WindowTask && WindowTask != task) return nullptr;
  int64_t width = int64_t(GetTagValue(tags, WA_InnerWidth, 0));
  int64_t height = int64_t(GetTagValue(tags, WA_InnerHeight, 0));
  int64_t chosenScale = int64_t(GetTagValue(tags, WA_Scale, 0));
  if (width <= 0 || height <= 0 || width > MaxWindowPixels || height > MaxWindowPixels) return nullptr;
  if (chosenScale < 0 || chosenScale > MaxWindowPixels || width * chosenScale > MaxWindowPixels ||
      height * chosenScale > MaxWindowPixels)
    return nullptr;
  LockPubScreen(nullptr);  // the colour map must exist before the first picture
  if (!WindowTask && !StartVideo(task)) return nullptr;
  SDL_Rect usable = {0, 0, 1024, 768};
  SDL_GetDisplayUsableBounds(0, &usable);
  DefaultScreen.Width = usable.w;
  DefaultScreen.Height = usable.h;

  auto* w = new (std::nothrow) Window{};
  auto* p = new (std::nothrow) WindowPrivate{};
  if (!w || !p) goto fail;
  w->Private = p;
  w->Width = int32_t(width);
  w->Height = int32_t(height);
  w->Flags = uint32_t(GetTagValue(tags, WA_Flags, 0));
  w->IDCMPFlags = uint32_t(GetTagValue(tags, WA_IDCMP, 0));
  w->Title = reinterpret_cast<const char*>(GetTagValue(tags, WA_Title, 0));
  w->ScreenTitle = reinterpret_cast<const char*>(GetTagValue(tags, WA_ScreenTitle, 0));
  w->WScreen = &DefaultScreen;
  w->Scale = chosenScale > 0 ? int32_t(chosenScale) : ScaleFor(w->Width, w->Height, usable);
  p->bitmap = AllocBitMap(w->Width, w->Height, 8, BMF_CLEAR, nullptr);
  if (!p->bitmap) goto fail;
  InitRastPort(&p->rp);
  p->rp.BitMap = p->bitmap;
  p->rp.ErasePen = ScreenPens[BACKGROUNDPEN];
  p->rp.Dirty = true;
  w->RPort = &p->rp;
  p->replyPort = CreateMsgPort();
  if (!p->replyPort) goto fail;
  if (w->IDCMPFlags) {
    w->UserPort = CreateMsgPort();
    if (!w->UserPort) goto fail;
  }
  {
    int32_t left = int32_t(GetTagValue(tags, WA_Left, 0)), top = int32_t(GetTagValue(tags, WA_Top, 0));
    p->shownTitle = w->Title ? w->Title : "";
    p->native = SDL_CreateWindow(p->shownTitle.c_str(), usable.x + left, usable.y + top, w->Width * w->Scale,
                                 w->Height * w->Scale, SDL_WINDOW_SHOWN);
  }
  if (!p->native) {
    std::fprintf(stderr, "%s: no window (SDL: %s)\n", ProgramName(), SDL_GetError());
    goto fail;
  }
  p->nativeId = SDL_GetWindowID(p->native);
  SetIcon(p->native, reinterpret_cast<const WindowIcon*>(GetTagValue(tags, WA_Icon, 0)));
  if (w->Flags & WFLG_ACTIVATE) SDL_RaiseWindow(p->native);
  FindDisplayConnection(p->native);
  Windows.push_back(w);
  if (Windows.size() == 1) SleepOnDisplayWhileWindowsOpen();
  Present(w);
  return w;

fail:
  if (p) {
    if (w) DeleteMsgPort(w->UserPort);
    DeleteMsgPort(p->replyPort);
    FreeBitMap(p->bitmap);
  }
  delete p;
  delete w;
  return nullptr;
}

void CloseWindow(Window* window) {
  if (!window) return;
  for (auto it = Windows.begin(); it != Windows.end(); ++it) {
    if (*it == window) {
      Windows.erase(it);
      break;
    }
  }
  WindowPrivate* p = window->Private;
  FreeMessages(window->UserPort);
  DeleteMsgPort(window->UserPort);
  FreeMessages(p->replyPort);
  DeleteMsgPort(p->replyPort);
  SDL_DestroyWindow(p->native);
  FreeBitMap(p->bitmap);
  delete p;
  delete window;
  if (Windows.empty()) SleepOnDisplayWhileWindowsOpen();
}

void SetWindowTitles(Window* window, const char* windowTitle, const char* screenTitle) {
  const char* const unchanged = reinterpret_cast<const char*>(-1);
  if (!window) return;
  if (windowTitle != unchanged) {
    window->Title = windowTitle;
    ShowTitle(window);
  }
  if (screenTitle != unchanged) window->ScreenTitle = screenTitle;
}

int32_t EasyRequestArgs(Window* window, const EasyStruct* easy, uint32_t* idcmp, const void* args) {
  (void)idcmp;
  if (!easy) return 0;
  std::string text = FormatText(easy->es_TextFormat, args);
  const char* title = easy->es_Title ? easy->es_Title : "Request";
  std::string gadgets = easy->es_GadgetFormat ? easy->es_GadgetFormat : "Ok";
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t bar = gadgets.find('|', start);
    labels.push_back(gadgets.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<SDL_MessageBoxButtonData> buttons(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    bool last = i + 1 == labels.size();
    buttons[i].buttonid = last ? 0 : int(i + 1);
    buttons[i].text = labels[i].c_str();
    buttons[i].flags = last ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0;
  }
  buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;  // Return takes the leftmost
  SDL_MessageBoxData box = {};
  box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.window = window ? window->Private->native : nullptr;
  box.title = title;
  box.message = text.c_str();
  box.numbuttons = int(buttons.size());
  box.buttons = buttons.data();
  // Where no box can be shown the text goes to standard error; a box a
  // break ended gives the rightmost button's answer.
  int chosen = 0;
  BoxEnd end = ShowMessageBoxGuarded(&box, &chosen);
  if (end == BoxEnd::NotShown) std::fprintf(stderr, "%s: %s: %s\n", ProgramName(), title, text.c_str());
  return end == BoxEnd::Answered ? chosen : 0;
}
