// A real window on a virtual display of the test's own: what it shows (taken
// from a screenshot), the keys and the close button pressed on it from
// outside (xdotool, and the window manager's close request), its title, and
// the requester. The window task sleeps in its one Wait on the display,
// the bus and its signals, and is woken by the real timer thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "messaging/rexx.h"
#include "platform/graphics.h"
#include "platform/intuition.h"
#include "platform/program.h"
#include "platform/timer.h"
#include "tests/support/close_request.h"
#include "tests/support/display.h"
#include "tests/support/process.h"

namespace {

int32_t ShellValue(const std::string& shell, const std::string& key) {
  size_t at = shell.find(key + "=");
  return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 1);
}

struct Received {
  uint32_t cls;
  uint16_t code;
  bool operator==(const Received& o) const { return cls == o.cls && code == o.code; }
};
std::ostream& operator<<(std::ostream& os, const Received& r) {
  return os << (r.cls == IDCMP_VANILLAKEY ? "VANILLAKEY " : r.cls == IDCMP_RAWKEY ? "RAWKEY " : "CLASS ")
            << std::hex << "0x" << r.code << std::dec;
}

// The display of this process's windows, started by the first test that
// opens one and kept to the end of the process (video stays up once
// started). On the run's shared display other tests' windows take the
// keyboard focus, and xdotool, which sends each press and each release by
// XTEST only while the window has the focus (else as an event of its own
// making, which leaves the server's keyboard as it was), can leave a key
// held down there: the next window to get the focus rightly drops that
// key's presses as a key held from before.
const PrivateDisplay& OwnDisplay() {
  static PrivateDisplay display;
  return display;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display (DISPLAY)";
    ASSERT_FALSE(OwnDisplay().name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", OwnDisplay().name().c_str(), 1);  // for the window and for every tool run here
    title = "Stakko window test " + std::to_string(getpid()) + " " +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    screen = LockPubScreen(nullptr);
    ASSERT_NE(screen, nullptr);
    std::string display = Shell("xdotool getdisplaygeometry");
    displayW = std::atoi(display.c_str());
    displayH = std::atoi(display.c_str() + display.find(' ') + 1);
    ASSERT_GT(displayH, 0);
    const TagItem tags[] = {
        {WA_Left, uintptr_t(left(displayW, displayH))},
        {WA_InnerWidth, 80},
        {WA_InnerHeight, 200},
        {WA_Flags, WFLG_DRAGBAR | WFLG_DEPTHGADGET | WFLG_CLOSEGADGET | WFLG_ACTIVATE | WFLG_NOCAREREFRESH},
        {WA_IDCMP, IDCMP_CLOSEWINDOW | IDCMP_RAWKEY | IDCMP_VANILLAKEY},
        {WA_Title, uintptr_t(title.c_str())},
        {WA_ScreenTitle, uintptr_t("Stakko 1.2 (2.3.2001)")},
        {WA_AutoAdjust, 1},
        {WA_PubScreen, uintptr_t(screen)},
        {TAG_DONE, 0},
    };
    window = OpenWindowTagList(tags);
    ASSERT_NE(window, nullptr);
    timerPort = CreateMsgPort();
    timer = reinterpret_cast<timerequest*>(CreateIORequest(timerPort, sizeof(timerequest)));
    ASSERT_EQ(OpenDevice("timer.device", UNIT_VBLANK, &timer->tr_node, 0), 0);
    id = Shell("xdotool search --sync --name '^" + title + "$' | head -1");
    ASSERT_FALSE(id.empty());
    // Shown on the display, so that keys and requests sent to it arrive.
    for (int i = 0; i < 400 && !Viewable(); ++i) Pump();
    ASSERT_TRUE(Viewable());
  }
  bool Viewable() { return Shell("xwininfo -id " + id + " | grep -c IsViewable") == "1"; }
  // The window's name on the display once it is `want`, pumping meanwhile
  // (the title is set when the task sleeps); what it is after a minute else.
  std::string TitleOnceItIs(const std::string& want) {
    std::string got = Shell("xdotool getwindowname " + id);
    for (int i = 0; i < 400 && got != want; ++i) {
      Pump();
      got = Shell("xdotool getwindowname " + id);
    }
    return got;
  }
  void TearDown() override {
    if (timer) {
      AbortIO(&timer->tr_node);
      WaitIO(&timer->tr_node);
      CloseDevice(&timer->tr_node);
      DeleteIORequest(&timer->tr_node);
    }
    DeleteMsgPort(timerPort);
    CloseWindow(window);
    if (screen) UnlockPubScreen(nullptr, screen);
  }
  // Sleeps in Wait, as the game does, until `want` messages came or the time
  // is up; the timer's replies wake the window task every 20 ms.
  std::vector<Received> Collect(size_t want, std::chrono::milliseconds limit) {
    std::vector<Received> got;
    auto end = std::chrono::steady_clock::now() + limit;
    uint32_t mask = (1u << window->UserPort->mp_SigBit) | (1u << timerPort->mp_SigBit);
    bool pending = false;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      if (CheckIO(&timer->tr_node) && (GetMsg(timerPort) || !pending)) {
        pending = true;
        timer->tr_node.io_Command = TR_ADDREQUEST;
        timer->tr_time = {0, 20000};
        SendIO(&timer->tr_node);
      }
      Wait(mask);
      while (Message* m = GetMsg(window->UserPort)) {
        auto* im = reinterpret_cast<IntuiMessage*>(m);
        got.push_back({im->Class, im->Code});
        EXPECT_EQ(im->IDCMPWindow, window);
        ReplyMsg(m);
      }
    }
    return got;
  }
  void Pump() { Collect(SIZE_MAX, std::chrono::milliseconds(150)); }
  // Where the window opens: in the middle, clear of the screenshot test's
  // at the right.
  virtual int32_t left(int32_t w, int32_t h) { return std::max(0, w / 2 - 40 * Scale(h)); }
  static int32_t Scale(int32_t displayH) { return std::max(1, displayH * 85 / 100 / 200); }

  std::string title, id;
  int32_t displayW = 0, displayH = 0;
  Screen* screen = nullptr;
  Window* window = nullptr;
  MsgPort* timerPort = nullptr;
  timerequest* timer = nullptr;
};

// At the right edge of the display.
class ShownWindow : public RealWindow {
  int32_t left(int32_t w, int32_t h) override { return std::max(0, w - 80 * Scale(h) - 60); }
};

TEST_F(ShownWindow, ShowsItsBitmapScaledCrisplyToFitTheDisplay) {
  EXPECT_EQ(window->Width, 80);
  EXPECT_EQ(window->Height, 200);
  EXPECT_EQ(window->BorderLeft + window->BorderTop + window->BorderRight + window->BorderBottom, 0);
  int32_t k = window->Scale;
  EXPECT_EQ(k, std::max(1, std::min(displayH * 85 / 100 / 200, displayW * 85 / 100 / 80)));
  if (displayH >= 1000) {
    EXPECT_GE(k, 4) << "a postage stamp on a large display";
  }

  // A few shapes of known pens: one cell, a single pixel, a line, a piece colour.
  const TagItem precision[] = {{OBP_Precision, uintptr_t(PRECISION_IMAGE)}, {TAG_DONE, 0}};
  int32_t red = ObtainBestPenA(screen->ViewPort.ColorMap, 0xDAu << 24, 0, 0, precision);
  ASSERT_GE(red, 0);
  RastPort* rp = window->RPort;
  SetAPen(rp, 1);
  RectFill(rp, 0, 0, 7, 7);
  SetAPen(rp, uint32_t(red));
  RectFill(rp, 72, 192, 79, 199);
  SetAPen(rp, 2);
  WritePixel(rp, 40, 100);
  Move(rp, 10, 150), Draw(rp, 69, 150);

  std::string geometry = Shell("xdotool getwindowgeometry --shell " + id);
  int32_t x0 = ShellValue(geometry, "X"), y0 = ShellValue(geometry, "Y");
  EXPECT_EQ(ShellValue(geometry, "WIDTH"), 80 * k);
  EXPECT_EQ(ShellValue(geometry, "HEIGHT"), 200 * k);
  std::string shot = ::testing::TempDir() + "stakko-window-" + std::to_string(getpid()) + ".rgb";
  std::vector<unsigned char> rgb;
  auto colourAt = [&](int32_t wx, int32_t wy, int32_t dx, int32_t dy) {
    size_t at = (size_t(y0 + wy * k + dy) * displayW + size_t(x0 + wx * k + dx)) * 3;
    return uint32_t(rgb[at]) << 16 | uint32_t(rgb[at + 1]) << 8 | rgb[at + 2];
  };
  struct Probe {
    const char* what;
    int32_t x, y;
    uint32_t want;
  };
  const Probe probes[] = {
      {"black cell", 3, 4, 0x000000}, {"black cell's far corner", 7, 7, 0x000000},
      {"background beside it", 8, 0, 0xAAAAAA}, {"red cell", 75, 195, 0xDA0000},
      {"white pixel", 40, 100, 0xFFFFFF}, {"background left of it", 39, 100, 0xAAAAAA},
      {"background right of it", 41, 100, 0xAAAAAA}, {"background below it", 40, 101, 0xAAAAAA},
      {"line start", 10, 150, 0xFFFFFF}, {"line end", 69, 150, 0xFFFFFF}, {"past the line", 70, 150, 0xAAAAAA},
  };
  // The picture is shown when the task sleeps: screenshots until it is there
  // (a minute at most), then every probe on the last one.
  auto shown = [&] {
    for (const Probe& p : probes)
      if (colourAt(p.x, p.y, k / 2, k / 2) != p.want) return false;
    return true;
  };
  for (int i = 0; i < 400; ++i) {
    Pump();
    ASSERT_EQ(std::system(("import -window root -depth 8 rgb:" + shot).c_str()), 0);
    std::ifstream in(shot, std::ios::binary);
    rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(shot.c_str());
    ASSERT_EQ(rgb.size(), size_t(displayW) * displayH * 3);
    if (shown()) break;
  }
  for (const Probe& p : probes) {
    // Every display pixel of the window pixel: nearest-neighbour, no blur.
    for (int32_t dy = 0; dy < k; ++dy)
      for (int32_t dx = 0; dx < k; ++dx)
        ASSERT_EQ(colourAt(p.x, p.y, dx, dy), p.want) << p.what << " sub-pixel " << dx << "," << dy;
  }
  ReleasePen(screen->ViewPort.ColorMap, red);
}

TEST_F(RealWindow, KeysArriveAsTheMessagesOfTheKeyTables) {
  Pump();
  Shell("xdotool key --window " + id + " --delay 15 space 4 5 6 p plus minus slash Escape P");
  Shell("xdotool keydown --window " + id + " Left keyup --window " + id + " Left keydown --window " + id +
        " Right keyup --window " + id + " Right keydown --window " + id + " Down keyup --window " + id +
        " Down keydown --window " + id + " Up keyup --window " + id + " Up");
  const Received want[] = {
      {IDCMP_VANILLAKEY, 32},   {IDCMP_VANILLAKEY, '4'},  {IDCMP_VANILLAKEY, '5'},  {IDCMP_VANILLAKEY, '6'},
      {IDCMP_VANILLAKEY, 'p'},  {IDCMP_VANILLAKEY, '+'},  {IDCMP_VANILLAKEY, '-'},  {IDCMP_VANILLAKEY, '/'},
      {IDCMP_VANILLAKEY, 27},   {IDCMP_RAWKEY, 0xC5},     {IDCMP_VANILLAKEY, 'P'},  {IDCMP_RAWKEY, 0x4F},
      {IDCMP_RAWKEY, 0xCF},     {IDCMP_RAWKEY, 0x4E},     {IDCMP_RAWKEY, 0xCE},     {IDCMP_RAWKEY, 0x4D},
      {IDCMP_RAWKEY, 0xCD},     {IDCMP_RAWKEY, 0x4C},     {IDCMP_RAWKEY, 0xCC},
  };
  std::vector<Received> got = Collect(std::size(want), std::chrono::seconds(10));
  EXPECT_EQ(got, std::vector<Received>(std::begin(want), std::end(want)));
}

TEST_F(RealWindow, TheCloseButtonSendsCloseWindow) {
  Pump();
  // What the desktop's close button does: the window manager's delete request.
  ASSERT_TRUE(SendCloseRequest(std::stoul(id)));
  std::vector<Received> got = Collect(1, std::chrono::seconds(10));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cls, IDCMP_CLOSEWINDOW);
}

TEST_F(RealWindow, TheTitleShowsTheCallersBuffer) {
  char buffer[26] = "3 / 727";
  SetWindowTitles(window, buffer, reinterpret_cast<const char*>(-1));
  EXPECT_EQ(TitleOnceItIs("3 / 727"), "3 / 727");
  EXPECT_STREQ(window->ScreenTitle, "Stakko 1.2 (2.3.2001)");
  std::strcpy(buffer, "4 / 1000");  // changed in place: shown when the task sleeps
  EXPECT_EQ(TitleOnceItIs("4 / 1000"), "4 / 1000");
  SetWindowTitles(window, reinterpret_cast<const char*>(-1), "other");
  Pump();
  EXPECT_EQ(Shell("xdotool getwindowname " + id), "4 / 1000");
  EXPECT_STREQ(window->ScreenTitle, "other");
}

TEST_F(RealWindow, ASignalFromAnotherThreadWakesTheWindowTask) {
  Pump();
  Task* self = FindTask(nullptr);
  int8_t bit = AllocSignal(-1);
  ASSERT_GE(bit, 0);
  std::thread other([self, bit] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Signal(self, 1u << bit);
  });
  // Nothing but the signal can end this wait: no timer is out, no key comes.
  EXPECT_EQ(Wait(1u << bit), 1u << bit);
  other.join();
  FreeSignal(bit);
}

// A program of the test's, its standard output a pipe.
Child Spawn(const std::vector<std::string>& args) {
  Child child;
  StartChild(&child, args, {}, {.out = Io::Pipe});
  return child;
}

// The window's task owns a public port and a reply port with a call out;
// one Wait on all of them is woken by each source in turn, and by that
// source alone: a Post from another program, a signal from another thread,
// a key on the window, the answer to the call.
TEST_F(RealWindow, OneWaitIsWokenByEachOfItsSourcesInTurn) {
  Pump();
  std::string own = UniqueName("own"), held = UniqueName("held");
  MsgPort* port = CreateMsgPort();
  port->mp_Node.ln_Name = own.c_str();
  ASSERT_TRUE(AddPort(port));
  Child holder = Spawn({STAKKO_SEND, "-l", held, "--hold"});
  MsgPort* holderPort = nullptr;
  for (int i = 0; i < 2000 && !(holderPort = FindPort(held.c_str())); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(holderPort, nullptr);
  MsgPort* reply = CreateMsgPort();
  RexxMsg* out = CreateRexxMsg(reply, nullptr, nullptr);
  out->rm_Args[0] = CreateArgstring("out", 3);
  PutMsg(holderPort, &out->rm_Node);
  EXPECT_EQ(ReadLine(holder.out), "out");  // the call is out
  Task* self = FindTask(nullptr);
  int8_t bit = AllocSignal(-1);
  ASSERT_GE(bit, 0);
  auto bitOf = [](MsgPort* p) { return 1u << p->mp_SigBit; };
  const uint32_t mask = bitOf(window->UserPort) | bitOf(port) | bitOf(reply) | (1u << bit);

  // A Post from another program.
  Child sender = Spawn({STAKKO_SEND, own, "hello"});
  EXPECT_EQ(Wait(mask), bitOf(port));
  RexxMsg* post = reinterpret_cast<RexxMsg*>(GetMsg(port));
  ASSERT_NE(post, nullptr);
  EXPECT_STREQ(post->rm_Args[0], "hello");
  post->rm_Result1 = 4;
  ReplyMsg(&post->rm_Node);
  EXPECT_EQ(ReadLine(sender.out), "4");
  EXPECT_EQ(WaitChild(&sender), 0);

  // A signal from another thread.
  std::thread other([self, bit] { Signal(self, 1u << bit); });
  EXPECT_EQ(Wait(mask), 1u << bit);
  other.join();

  // A key on the window.
  Shell("xdotool key --window " + id + " x");
  EXPECT_EQ(Wait(mask), bitOf(window->UserPort));
  auto* key = reinterpret_cast<IntuiMessage*>(GetMsg(window->UserPort));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ((Received{key->Class, key->Code}), (Received{IDCMP_VANILLAKEY, 'x'}));
  ReplyMsg(&key->ExecMessage);

  // The answer to the call: the holder replies what it holds as it ends.
  kill(holder.pid, SIGTERM);
  EXPECT_EQ(Wait(mask), bitOf(reply));
  EXPECT_EQ(GetMsg(reply), &out->rm_Node);
  EXPECT_EQ(out->rm_Result1, RC_ERROR);
  EXPECT_EQ(WaitChild(&holder), 0);

  FreeSignal(bit);
  DeleteArgstring(out->rm_Args[0]);
  DeleteRexxMsg(out);
  DeleteMsgPort(reply);
  DeleteMsgPort(port);
}

TEST(Screen, DefaultScreenAndItsDrawInfo) {
  Screen* s = LockPubScreen(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(LockPubScreen("Workbench"), s);
  EXPECT_EQ(LockPubScreen("workbench"), s);
  EXPECT_EQ(LockPubScreen("NoSuchScreen"), nullptr);
  EXPECT_EQ(LockPubScreen(""), nullptr);
  DrawInfo* dri = GetScreenDrawInfo(s);
  ASSERT_NE(dri, nullptr);
  EXPECT_EQ(dri->dri_Resolution.x, dri->dri_Resolution.y);
  const ColorEntry& shine = s->ViewPort.ColorMap->Entries[dri->dri_Pens[SHINEPEN]];
  const ColorEntry& shadow = s->ViewPort.ColorMap->Entries[dri->dri_Pens[SHADOWPEN]];
  EXPECT_GT(shine.Red + shine.Green + shine.Blue, shadow.Red + shadow.Green + shadow.Blue);
  FreeScreenDrawInfo(s, dri);
  UnlockPubScreen(nullptr, s);
  UnlockPubScreen(nullptr, s);
  EXPECT_EQ(GetScreenDrawInfo(nullptr), nullptr);
}

TEST(Screen, WindowsOfBadSizeAreRefused) {
  // Width, height, and the scale chosen: 0 fits, else display pixels per pixel.
  const int64_t sizes[][3] = {{0, 10, 0},    {10, 0, 0},     {-5, 10, 0},     {100000, 10, 0},
                              {80, 200, 82}, {80, 200, 100}, {80, 200, -1},   {16384, 1, 2}};
  for (const auto& s : sizes) {
    const TagItem tags[] = {{WA_InnerWidth, uintptr_t(s[0])},
                            {WA_InnerHeight, uintptr_t(s[1])},
                            {WA_Scale, uintptr_t(s[2])},
                            {TAG_DONE, 0}};
    EXPECT_EQ(OpenWindowTagList(tags), nullptr) << s[0] << " x " << s[1] << " scaled " << s[2];
  }
  CloseWindow(nullptr);
  SetWindowTitles(nullptr, "x", "y");
}

// In a child without a display: two windows refused, said once, and the
// requester's text on standard error.
void OpenWithoutDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const TagItem tags[] = {{WA_InnerWidth, 80}, {WA_InnerHeight, 200}, {TAG_DONE, 0}};
  bool none = !OpenWindowTagList(tags) && !OpenWindowTagList(tags);
  const EasyStruct es = {20, 0, "Stakko Error", "%s", "Ok"};
  const uintptr_t args[] = {uintptr_t("100% sure %s")};
  int32_t answer = EasyRequestArgs(nullptr, &es, nullptr, args);
  std::exit(none && answer == 0 ? 0 : 1);
}

TEST(Requester, WithoutADisplayTheTextGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenWithoutDisplay(), ::testing::ExitedWithCode(0),
              "^Stakko: no display \\(SDL: [^\n]*\\)\nStakko: Stakko Error: 100% sure %s\n$");
}

// The platform's own line names the program that runs, once it has named
// itself; the requester's text keeps its own title.
void OpenWithoutDisplayAs(const char* name) {
  SetProgramName(name);
  OpenWithoutDisplay();
}

TEST(Requester, WithoutADisplayTheProgramThatRunsIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenWithoutDisplayAs("stakko-player"), ::testing::ExitedWithCode(0),
              "^stakko-player: no display \\(SDL: [^\n]*\\)\nstakko-player: Stakko Error: 100% sure %s\n$");
}

}  // namespace
