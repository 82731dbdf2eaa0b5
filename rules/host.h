// What the rules reach outside themselves: the playfield view, the window
// title, the fall timer and the notices to the client. The game binds the real
// window, timer and command port at start-up; tests and the self-play harness
// bind recorders or nothing. Every entry may be left null: it then does nothing.
#pragma once
#include <cstdint>

struct RulesHost {
  // Playfield view, called from the main loop only.
  void (*DrawPiece)(int32_t orientation, int32_t x, int32_t y);
  void (*ErasePiece)(int32_t orientation, int32_t x, int32_t y);
  void (*DrawRowRemoval)(int32_t row);  // before the Board changes
  void (*ClearPlayfield)();
  // The window shows this buffer itself until the next call (TitleText).
  void (*SetWindowTitle)(const char* title);
  // Send the one-shot fall timer request with this delay; the caller keeps
  // the request idle before each call.
  void (*SendFallTimer)(uint32_t microseconds);
  // A notice to the connected client, if any; never fails visibly.
  void (*SendNotice)(const char* text, int32_t length);
  // The game is over: a new piece did not fit and Running is now false. No
  // notice tells the client; the game front end keeps the score.
  void (*GameOver)();
};

// Binds the operations; a null pointer binds a host that does nothing.
// Who calls: start-up, before the first StartGame.
void BindRulesHost(const RulesHost* host);
