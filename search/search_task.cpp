#include "search/search_task.h"

#include <cstring>

#include "messaging/exec.h"
#include "search/boards.h"
#include "search/placement.h"

Task* SearchTask = nullptr;
std::atomic<int32_t> PieceOrientation{0};
std::atomic<int32_t> PieceX{0};
std::atomic<int32_t> PieceY{0};
uint8_t* ReceivedBoard = nullptr;

namespace {
constexpr uint32_t JobOrEnd = SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F;
constexpr uint32_t AllSignals = 0xFFFFFFFFu;
constexpr char SearchTaskName[] = "Stakko Player";

// Copies the job's inputs while exceptions are off. The board copy is made
// inside Forbid, as the game link writes ReceivedBoard inside Forbid.
void TakeJob() {
  AbortSignals.store(0);
  SearchOrientation = PieceOrientation.load();
  SearchRow = PieceY.load();
  Forbid();
  if (ReceivedBoard && BoardCopy) std::memcpy(BoardCopy, ReceivedBoard, size_t(Columns) * size_t(Rows));
  Permit();
}
}  // namespace

uint64_t SearchBlockSize(int32_t columns, int32_t rows) {
  if (columns < 4 || rows < 4 || int64_t(columns) * rows > 32767) return 0;
  return 4 * uint64_t(columns) * uint64_t(rows);
}

void SetSearchBlock(uint8_t* block) {
  if (!block) {
    ReceivedBoard = nullptr;
    SetSearchBoards(nullptr);
    return;
  }
  ReceivedBoard = block;
  SetSearchBoards(block + size_t(Columns) * size_t(Rows));
}

bool StartSearchTask() {
  Task* self = FindTask(nullptr);
  SearchMainTask = self;
  const TagItem tags[] = {
      {NP_Entry, reinterpret_cast<uintptr_t>(&SearchTaskEntry)},
      {NP_Name, reinterpret_cast<uintptr_t>(SearchTaskName)},
      {NP_Priority, uintptr_t(intptr_t(self->tc_Node.ln_Pri > -128 ? self->tc_Node.ln_Pri - 1 : -128))},
      {TAG_DONE, 0},
  };
  Forbid();  // the new task reads SearchTask first thing, inside Forbid
  SearchTask = CreateNewProc(tags);
  bool made = SearchTask != nullptr;
  Permit();
  return made;
}

uint32_t AbortHandler(uint32_t signals, void* data) {
  static_cast<std::atomic<uint32_t>*>(data)->fetch_or(signals);
  return signals;
}

void SearchTaskEntry() {
  Forbid();  // waits for the creator to have stored the handle
  Task* self = SearchTask;
  Permit();
  self->tc_ExceptData = &AbortSignals;
  self->tc_ExceptCode = AbortHandler;
  if (Wait(JobOrEnd) == SIGBREAKF_CTRL_F) {  // a stop, alone or with a job, ends before any search
    for (;;) {
      TakeJob();
      SetExcept(JobOrEnd, AllSignals);
      FindPlacement();
      SetExcept(0, AllSignals);
      uint32_t seen = AbortSignals.load();
      if (seen & SIGBREAKF_CTRL_C) break;
      if (seen & SIGBREAKF_CTRL_F) continue;  // a newer job came during the search
      uint32_t got = Wait(JobOrEnd);
      if ((AbortSignals.fetch_or(got) | got) & SIGBREAKF_CTRL_C) break;
    }
  }
  Forbid();  // released by the task's end: nothing of ours runs after the signal
  SearchTask = nullptr;
  if (SearchMainTask) Signal(SearchMainTask, SIGBREAKF_CTRL_C);
}

void PostSearchJob() {
  Forbid();
  if (SearchTask) Signal(SearchTask, SIGBREAKF_CTRL_F);
  SetSignal(0, SIGBREAKF_CTRL_F);
  Permit();
}

void StopSearchTask() {
  Forbid();
  if (SearchTask) Signal(SearchTask, SIGBREAKF_CTRL_C);
  Permit();
}

void AwaitSearchTaskEnd() {
  for (;;) {
    Forbid();
    bool running = SearchTask != nullptr;
    Permit();
    if (!running) return;
    Wait(SIGBREAKF_CTRL_C);
  }
}
