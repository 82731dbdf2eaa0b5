// Keys already held down when the game's window opens or gains the focus are
// not presses: the display's auto-repeat of such a key reaches the window,
// and the game must not act on it (an Esc held on the display would end
// every new game at once). Real keys held with xdotool on a display of the
// test's own; the repeats are watched arriving at the game's window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pieces/pieces.h"
#include "tests/game/stakko_harness.h"

// Last: its macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>

namespace {

// A window of another client, which takes no keys, to hold the focus while
// a key goes down.
class OtherWindow {
 public:
  explicit OtherWindow(const PrivateDisplay& display) {
    x_ = XOpenDisplay(display.name().c_str());
    if (!x_) return;
    ::Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 900, 0, 100, 100, 0, 0, 0);
    XSelectInput(x_, w, StructureNotifyMask);
    XMapWindow(x_, w);
    for (XEvent e; XNextEvent(x_, &e), e.type != MapNotify;) {
    }
    id = std::to_string(w);
  }
  ~OtherWindow() {
    if (x_) XCloseDisplay(x_);
  }
  std::string id;

 private:
  Display* x_ = nullptr;
};

// Watches the key events that reach a window, as a second client of the display.
class KeyWatch {
 public:
  KeyWatch(const PrivateDisplay& display, const std::string& window) {
    x_ = XOpenDisplay(display.name().c_str());
    if (!x_) return;
    window_ = std::stoul(window);
    XSetErrorHandler(IgnoreErrors);  // a window gone already is no reason to end the test
    XSelectInput(x_, window_, KeyPressMask | StructureNotifyMask);
    XSync(x_, False);
    // Selected first, looked at after: a window that goes later says so.
    XWindowAttributes attributes;
    gone_ = !XGetWindowAttributes(x_, window_, &attributes);
  }
  ~KeyWatch() {
    if (x_) XCloseDisplay(x_);
  }
  // Waits until `count` presses of the key have reached the window; false
  // when the window went away first (the game ended).
  bool AwaitPresses(const char* keysym, int count) {
    if (!x_ || gone_) return false;
    KeyCode code = XKeysymToKeycode(x_, XStringToKeysym(keysym));
    for (int seen = 0; seen < count;) {
      XEvent e;
      XNextEvent(x_, &e);  // the display's auto-repeat keeps them coming while the key is down
      if (e.type == DestroyNotify && e.xdestroywindow.window == window_) return false;
      if (e.type == KeyPress && e.xkey.window == window_ && e.xkey.keycode == code) ++seen;
    }
    return true;
  }

 private:
  static int IgnoreErrors(Display*, XErrorEvent*) { return 0; }
  Display* x_ = nullptr;
  ::Window window_ = 0;
  bool gone_ = true;
};

class HeldKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (game.pid > 0) {
      client.Send(game.port, "QUIT");
      WaitChild(&game, 20000);
    }
  }
  void StartGame() {
    ASSERT_TRUE(StartStakko(&game, "LEVEL=0", {}, true, &display)) << game.Output();
    // Bounded: a game that ends at once (the fault looked for) has no window to find.
    window = display.Shell("timeout 30 xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
    ASSERT_FALSE(window.empty()) << "no window: " << game.Output();
  }
  int32_t Value(const char* command) { return client.Send(game.port, command).rc; }
  // After the held key is let go, a fresh "6" (one column right) shows that
  // the game has taken every key event before it: the window's events come
  // in their order. Then the held key must have done nothing.
  void ExpectOnlyTheMarkerActed(const char* held, int32_t x0, int32_t o0) {
    display.Shell("xdotool keyup " + std::string(held));
    display.Shell("xdotool key 6");
    int32_t x = Value("X");
    for (int i = 0; i < 6000 && x != x0 + 1 && ChildRunning(game); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      x = Value("X");
    }
    ASSERT_TRUE(ChildRunning(game)) << held << " ended the game\n" << game.Output();
    EXPECT_EQ(x, x0 + 1) << held;
    EXPECT_EQ(Value("P"), o0) << held;
    EXPECT_EQ(Value("Y"), 1) << held << ": nothing falls before a space of our own";
    // And the key works again once it has been let go.
    display.Shell("xdotool key " + std::string(held));
  }
  // A fresh Esc ends the game by itself; any other game ends by "QUIT".
  void EndGame(const char* key) {
    if (std::string(key) != "Escape") client.Send(game.port, "QUIT");
    EXPECT_EQ(WaitChild(&game, 20000), 0) << key;
  }
  // Between two games no client may be left; the server must not reset then
  // (it refuses connections while it does).
  PrivateDisplay display{{"-noreset"}};
  StakkoProcess game;
  Client client;
  std::string window;
};

// The keys whose repeats would act: end, move, turn, pause, start the fall.
const char* const Keys[] = {"Left", "Down", "4", "5", "p", "space", "Escape"};

TEST_F(HeldKeys, AKeyDownWhenTheWindowOpensIsNoPress) {
  for (const char* key : Keys) {
    OtherWindow other(display);
    ASSERT_FALSE(other.id.empty()) << "no window on " << display.name();
    display.Shell("xdotool windowfocus --sync " + other.id + " keydown " + key);
    StartGame();
    KeyWatch watch(display, window);
    ASSERT_TRUE(watch.AwaitPresses(key, 3)) << key << "\n" << game.Output();
    ExpectOnlyTheMarkerActed(key, 4, Value("P"));
    EndGame(key);
  }
}

TEST_F(HeldKeys, AKeyDownWhenTheWindowGetsTheFocusBackIsNoPress) {
  for (const char* key : Keys) {
    StartGame();
    OtherWindow other(display);
    ASSERT_FALSE(other.id.empty());
    int32_t x0 = Value("X"), o0 = Value("P");
    display.Shell("xdotool windowfocus --sync " + other.id + " keydown " + key);
    KeyWatch watch(display, window);
    display.Shell("xdotool windowfocus --sync " + window);
    ASSERT_TRUE(watch.AwaitPresses(key, 3)) << key << "\n" << game.Output();
    ExpectOnlyTheMarkerActed(key, x0, o0);
    EndGame(key);
  }
}

}  // namespace
