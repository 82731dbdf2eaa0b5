// Drawing and timer figures: what one move costs on the playfield (four
// block copies and four clears), a row removal's patch and scroll, and how
// late a timer reply arrives after its delay.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "messaging/exec.h"
#include "platform/graphics.h"
#include "platform/timer.h"
#include "rules/board.h"
#include "rules/settings.h"
#include "view/playfield.h"

namespace {

// The playfield code works on globals, and this object points them at its own storage, so only one
// Field should be alive at a time.
struct Field {
  std::vector<uint8_t> board;
  ColorMap colours;
  BitMap* window;
  RastPort rp;
  explicit Field(int32_t cell) {
    COLUMNS = 10, ROWS = 25, HDOTS = cell, VDOTS = cell;
    board.assign(250, 0);
    // Fills index 125 up to 249, which with 10 columns is row 12 from column 5 down to the bottom
    // row 24. Every third index gets the other cell value: 126 holds 0xFA, 127 and 128 hold 0xF5.
    for (int32_t i = 125; i < 250; ++i) board[size_t(i)] = (i % 3) ? 0xF5 : 0xFA;
    Board = board.data();
    InitColorMap(&colours);
    window = AllocBitMap(COLUMNS * cell, ROWS * cell, 8, BMF_CLEAR, nullptr);
    BlockImages = AllocBitMap(19 * cell, 6 * cell, 8, BMF_CLEAR, window);
    InitRastPort(&rp);
    rp.BitMap = window;
    PlayfieldTarget t = {&rp, 0, 0, 0, 0, COLUMNS * cell, ROWS * cell, &colours, 2, 1};
    SetPlayfieldTarget(&t);
    MakeBlockImages();
  }
  ~Field() {
    ReleasePiecePens();
    FreeBitMap(BlockImages);
    // The bitmap is freed and the board vector goes once this body ends, so both globals are
    // cleared rather than left dangling.
    BlockImages = nullptr;
    FreeBitMap(window);
    Board = nullptr;
  }
};

void BM_MovePiece(benchmark::State& state) {
  Field f(int32_t(state.range(0)));
  int32_t x = 0;
  for (auto _ : state) {
    ErasePiece(1, x, 3);
    // x runs 0 to 6 and wraps, so each erase hits the place the previous pass drew; the first pass
    // erases where nothing was drawn yet.
    x = (x + 1) % 7;
    DrawPiece(1, x, 3);
  }
  benchmark::DoNotOptimize(f.window->Pixels[0]);
}
BENCHMARK(BM_MovePiece)->Arg(8)->Arg(40);

void BM_RowRemoval(benchmark::State& state) {
  Field f(int32_t(state.range(0)));
  // Row 24 is the last of the 25 rows.
  for (auto _ : state) DrawRowRemoval(24);
  benchmark::DoNotOptimize(f.window->Pixels[0]);
}
BENCHMARK(BM_RowRemoval)->Arg(8)->Arg(40);

void BM_MakeBlockImages(benchmark::State& state) {
  Field f(8);
  for (auto _ : state) {
    // The constructor has already made one set, so each pass releases the set before it; the last
    // one is left to the destructor.
    ReleasePiecePens();
    MakeBlockImages();
  }
}
BENCHMARK(BM_MakeBlockImages);

// Time from SendIO of a 1 ms request to its reply being taken, waiting in Wait.
void BM_TimerReply1ms(benchmark::State& state) {
  MsgPort* port = CreateMsgPort();
  auto* r = reinterpret_cast<timerequest*>(CreateIORequest(port, sizeof(timerequest)));
  OpenDevice("timer.device", UNIT_VBLANK, &r->tr_node, 0);
  double lateness = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    r->tr_node.io_Command = TR_ADDREQUEST;
    r->tr_time = {0, 1000};
    SendIO(&r->tr_node);
    while (!GetMsg(port)) Wait(1u << port->mp_SigBit);
    // Only the time beyond the requested 1000 us is added: a reply taken after 1250 us adds 250.
    lateness += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() - 1000;
  }
  state.counters["late_us"] = lateness / double(state.iterations());
  // The loop takes each reply before it sends again, so the request is idle here. The port goes
  // last because the request names it as its reply port.
  CloseDevice(&r->tr_node);
  DeleteIORequest(&r->tr_node);
  DeleteMsgPort(port);
}
BENCHMARK(BM_TimerReply1ms)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
