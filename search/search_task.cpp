#include "search/search_task.h"

#include <atomic>
#include <cstring>

#include "messaging/exec.h"

int32_t Columns = 0;
int32_t Rows = 0;
uint8_t* SearchBoards = nullptr;
uint8_t* BoardCopy = nullptr;
uint8_t* PlacedBoard = nullptr;
uint8_t* LookaheadBoard = nullptr;
uint8_t* ReceivedBoard = nullptr;
int32_t RECURS = 0;
int32_t STRONG = 0;
const StrongWeights* WEIGHTS = nullptr;
SearchPacing MovePacing = SearchPacing::OneAStep;
int32_t SearchRow = 0;
Task* SearchTask = nullptr;
Task* SearchMainTask = nullptr;
PlacementObserver SearchObserver = nullptr;

namespace {
SearchTaskJob PostedJob;        // the main task's latest job. Forbid.
SearchTaskResult LatestResult;  // the search's latest result. Forbid.
SearchTaskJob Job;              // the search task's copy of the job it searches; its own alone

// Signals that reached the search task while it searches; non-zero = abandon.
// Cleared by the search task at job start, ORed into by its exception code
// (which runs in the signalling thread), read afresh before every column.
// Atomic.
std::atomic<uint32_t> AbortSignals{0};

constexpr uint32_t JobOrEnd = SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F;
constexpr uint32_t AllSignals = 0xFFFFFFFFu;
constexpr char SearchTaskName[] = "Stakko Player";
void* Summaries = nullptr;  // in the block, after the boards

size_t Cells() { return size_t(Columns) * size_t(Rows); }
size_t BoardBytes(int32_t columns, int32_t rows) {
  return (4 * size_t(columns) * size_t(rows) + 7) & ~size_t{7};  // the summaries are 8-byte aligned
}

// Copies the job while exceptions are off, and the board with it: both
// inside Forbid, as the game link writes them inside Forbid.
void TakeJob() {
  AbortSignals.store(0);
  Forbid();
  Job = PostedJob;
  if (ReceivedBoard && BoardCopy) std::memcpy(BoardCopy, ReceivedBoard, Cells());
  Permit();
  SearchRow = Job.row;
}

// The search of a job on board, with the Player's settings.
SearchResult Search(const SearchTaskJob& inputs, const uint8_t* board, const std::atomic<uint32_t>* abort) {
  SearchJob job;
  job.columns = Columns;
  job.rows = Rows;
  job.board = board;
  job.orientation = inputs.orientation;
  job.row = inputs.row;
  job.lookAhead = RECURS != 0;
  job.evaluation = STRONG ? SearchEvaluation::Strong : SearchEvaluation::HeightAndHoles;
  job.pacing = STRONG ? MovePacing : SearchPacing::Anywhere;
  job.x = inputs.x;
  job.arrival = inputs.arrival;
  job.weights = WEIGHTS;
  job.abort = abort;
  job.observer = SearchObserver;
  SearchScratch scratch{PlacedBoard, LookaheadBoard, Summaries};
  return FindPlacement(job, &scratch);
}

// The latest result becomes the job's; a search that found no placement
// keeps the placement found before. Inside Forbid.
void NoteResult(const SearchTaskJob& job, const SearchResult& found) {
  LatestResult.piece = job.piece;
  if (found.found) {
    LatestResult.orientation = found.orientation;
    LatestResult.column = found.column;
  }
  LatestResult.lockedFirst = found.lockedFirst;
}

// One complete search of the job taken, then its result and the done
// signal unless it was abandoned: the test, the result and the signal
// inside one Forbid, so no new job can be posted between them.
void RunJob() {
  SearchResult found = Search(Job, BoardCopy, &AbortSignals);
  Forbid();
  if (AbortSignals.load() == 0 && found.completed) {
    NoteResult(Job, found);
    if (SearchMainTask) Signal(SearchMainTask, SIGBREAKF_CTRL_F);
  }
  Permit();
}
}  // namespace

uint64_t SearchBlockSize(int32_t columns, int32_t rows) {
  if (columns < 4 || rows < 4 || int64_t(columns) * rows > 32767) return 0;
  return BoardBytes(columns, rows) + SearchSummaryBytes(columns, rows);
}

void SetSearchBlock(uint8_t* block) {
  ReceivedBoard = block;
  SearchBoards = block ? block + Cells() : nullptr;
  BoardCopy = SearchBoards;
  PlacedBoard = block ? SearchBoards + Cells() : nullptr;
  LookaheadBoard = block ? SearchBoards + 2 * Cells() : nullptr;
  Summaries = block ? block + BoardBytes(Columns, Rows) : nullptr;
}

namespace {
// The exception code: ORs the signals into *(std::atomic<uint32_t>*)data and
// keeps them enabled.
uint32_t AbortHandler(uint32_t signals, void* data) {
  static_cast<std::atomic<uint32_t>*>(data)->fetch_or(signals);
  return signals;
}

// The search task's entry. Who calls: CreateNewProc.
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
      RunJob();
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
}  // namespace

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

bool SearchesOnMainTask() {
  return STRONG && !RECURS && int64_t(Columns) * Rows <= MainTaskSearchCells && ReceivedBoard;
}

SearchTaskResult SearchOnMainTask(const SearchTaskJob& job) {
  // The board is the main task's own (it writes ReceivedBoard), and so are
  // the search boards: the search task gets no job meanwhile.
  SearchResult found = Search(job, ReceivedBoard, nullptr);
  Forbid();
  NoteResult(job, found);
  SearchTaskResult result = LatestResult;
  Permit();
  return result;
}

SearchTaskResult TakeSearchResult() {
  Forbid();
  SearchTaskResult result = LatestResult;
  Permit();
  return result;
}

void PostSearchJob(const SearchTaskJob& job) {
  Forbid();
  PostedJob = job;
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
