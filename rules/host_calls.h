// Internal to the rules: calls through the bound host, skipping null entries.
#pragma once
#include "rules/host.h"

// BindRulesHost keeps this non-null, falling back to a table whose entries are all null, so the
// wrappers below test just the entry. Each thread has its own pointer: a bind reaches only the
// thread that makes it. The table is not copied and must outlive its use.
extern thread_local const RulesHost* BoundHost;

inline void HostDrawPiece(int32_t o, int32_t x, int32_t y) {
  if (BoundHost->DrawPiece) BoundHost->DrawPiece(o, x, y);
}
inline void HostErasePiece(int32_t o, int32_t x, int32_t y) {
  if (BoundHost->ErasePiece) BoundHost->ErasePiece(o, x, y);
}
inline void HostDrawRowRemoval(int32_t row) {
  if (BoundHost->DrawRowRemoval) BoundHost->DrawRowRemoval(row);
}
inline void HostClearPlayfield() {
  if (BoundHost->ClearPlayfield) BoundHost->ClearPlayfield();
}
inline void HostSetWindowTitle(const char* title) {
  if (BoundHost->SetWindowTitle) BoundHost->SetWindowTitle(title);
}
inline void HostSendFallTimer(uint32_t microseconds) {
  if (BoundHost->SendFallTimer) BoundHost->SendFallTimer(microseconds);
}
inline void HostSendNotice(const char* text, int32_t length) {
  if (BoundHost->SendNotice) BoundHost->SendNotice(text, length);
}
inline void HostGameOver() {
  if (BoundHost->GameOver) BoundHost->GameOver();
}
