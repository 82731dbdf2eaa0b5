#include "game/run_game.h"

#include <string>

#include "game/command_port.h"
#include "game/icon/stakko_icon.h"
#include "game/main_loop.h"
#include "game/score_keeper.h"
#include "game/startup.h"
#include "game/trace.h"
#include "pieces/pieces.h"
#include "platform/dos.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/settings.h"
#include "view/playfield.h"

MsgPort* TimerPort = nullptr;
timerequest* FallTimer = nullptr;
Window* GameWindow = nullptr;

namespace {
const char WindowTitle[] = "Stakko";

bool TimerOpen = false;  // FallTimer's device is open
Screen* GameScreen = nullptr;
DrawInfo* GameDrawInfo = nullptr;
RulesHost GameHost;

void ShowTitle(const char* title) { SetWindowTitles(GameWindow, title, reinterpret_cast<const char*>(-1)); }

// The two ports. The command port's failure says why it could not be public:
// a name the bus cannot carry, no bus at all, or anything else.
bool OpenPorts() {
  TimerPort = CreateMsgPort();
  if (TimerPort) CommandPort = CreateMsgPort();
  if (!CommandPort) {
    ReportError("No memory");
    return false;
  }
  CommandPort->mp_Node.ln_Name = PORTNAME ? PORTNAME : "STAKKO";
  CommandPort->mp_Node.ln_Pri = 2;
  if (!AddPort(CommandPort)) {
    const char* name = CommandPort->mp_Node.ln_Name;
    ReportError(!PortNameFitsBus(name)     ? "Port name too long"
                : SessionBusReachable() ? "No memory"
                                        : "No session bus for the command port");
    return false;
  }
  if (PublicPortQueued(CommandPort)) SayPortInUse(CommandPort->mp_Node.ln_Name);
  return true;
}

// The fall timer request on the timer port, its device open, and the piece
// generator seeded from the device's clock.
bool OpenFallTimer() {
  FallTimer = reinterpret_cast<timerequest*>(CreateIORequest(TimerPort, sizeof(timerequest)));
  if (!FallTimer) {
    ReportError("No memory");
    return false;
  }
  TimerOpen = OpenDevice("timer.device", UNIT_VBLANK, &FallTimer->tr_node, 0) == 0;
  if (!TimerOpen) {
    ReportError("Can't open timer.device");
    return false;
  }
  EClockVal clock;
  ReadEClock(&clock);
  stakko::srand(clock.ev_lo);
  return true;
}

// The public screen and its DrawInfo; a screen of that name that does not
// exist is named.
bool OpenScreen() {
  GameScreen = LockPubScreen(PUBSCREEN);
  if (!GameScreen) {
    std::string text = std::string("no public screen named ") + (*PUBSCREEN ? PUBSCREEN : "\"\"");
    ReportError(text.c_str());
    return false;
  }
  GameDrawInfo = GetScreenDrawInfo(GameScreen);
  return GameDrawInfo != nullptr;
}

// The playfield window, sized by the cell size; a cell size that leaves no
// usable window is the same failure as the window refusing to open.
bool OpenGameWindow() {
  const WindowIcon icon = {StakkoIconSize, StakkoIconSize, StakkoIcon};
  if (ComputeCellSize(uint16_t(GameDrawInfo->dri_Resolution.x), uint16_t(GameDrawInfo->dri_Resolution.y))) {
    const TagItem tags[] = {
        {WA_InnerWidth, uintptr_t(COLUMNS * HDOTS)},
        {WA_InnerHeight, uintptr_t(ROWS * VDOTS)},
        {WA_Flags, WFLG_DRAGBAR | WFLG_DEPTHGADGET | WFLG_CLOSEGADGET | WFLG_ACTIVATE | WFLG_NOCAREREFRESH |
                       WFLG_SMART_REFRESH},
        {WA_IDCMP, IDCMP_CLOSEWINDOW | IDCMP_RAWKEY | IDCMP_VANILLAKEY},
        {WA_Title, uintptr_t(WindowTitle)},
        {WA_ScreenTitle, uintptr_t(VersionText + 5)},
        {WA_AutoAdjust, 1},
        {WA_PubScreen, uintptr_t(GameScreen)},
        {WA_Scale, uintptr_t(SCALE)},
        {WA_Icon, uintptr_t(&icon)},
        {TAG_DONE, 0},
    };
    GameWindow = OpenWindowTagList(tags);
  }
  if (!GameWindow) ReportError("Can't open window");
  return GameWindow != nullptr;
}

// The block images (one cell image per cell of the shape sheet) and the
// Board, then the images drawn in the piece pens. Both failures are reported
// while the window is still open.
bool OpenPlayfield() {
  BitMap* friendBitMap = GameWindow->RPort->BitMap;
  BlockImages = AllocBitMap(SheetColumns * HDOTS, SheetRows * VDOTS, friendBitMap->Depth, BMF_CLEAR, friendBitMap);
  Board = BlockImages ? static_cast<uint8_t*>(AllocVec(size_t(COLUMNS) * size_t(ROWS), 0)) : nullptr;
  if (!Board) {
    ReportError("No memory");
    return false;
  }
  const PlayfieldTarget target = {GameWindow->RPort,        GameWindow->BorderLeft,  GameWindow->BorderTop,
                                  GameWindow->BorderRight,  GameWindow->BorderBottom, GameWindow->Width,
                                  GameWindow->Height,       GameScreen->ViewPort.ColorMap,
                                  GameDrawInfo->dri_Pens[SHINEPEN], GameDrawInfo->dri_Pens[SHADOWPEN]};
  SetPlayfieldTarget(&target);
  MakeBlockImages();
  return true;
}

// Everything in order; false at the first failure, which has been reported.
// What was made before it stands.
bool OpenGame() { return OpenPorts() && OpenFallTimer() && OpenScreen() && OpenGameWindow() && OpenPlayfield(); }

// The rules reach the window, the fall timer and the command port through
// this host, the best scores noting what passes.
void BindGame() {
  GameHost = {};
  BindPlayfieldView(&GameHost);
  GameHost.SetWindowTitle = ShowTitle;
  GameHost.SendFallTimer = SendFallTimerRequest;
  GameHost.SendNotice = SendNotice;
  KeepBestScores(&GameHost);
  BindRulesHost(&GameHost);
}

// The one tear-down, after a run and after a failed set-up alike: each part
// in the reverse of its making, and only when it was made. The client hears
// "QUIT" while the window still shows; the window goes before the wait for
// the notices still out (up to NoticeWaitSeconds on the fall timer), so the
// game is seen to end at once.
void CloseGame() {
  SendNotice("QUIT", 4);  // no client connected (so before the loop): nothing
  StopFallTimer();        // none outstanding: nothing
  BindRulesHost(nullptr);
  ReleasePiecePens();  // none obtained: nothing
  FreeVec(Board);
  Board = nullptr;
  FreeBitMap(BlockImages);
  BlockImages = nullptr;
  CloseWindow(GameWindow);
  GameWindow = nullptr;
  if (TimerOpen) AwaitNotices(FallTimer);
  FreeClientState();
  if (GameScreen) {
    FreeScreenDrawInfo(GameScreen, GameDrawInfo);
    UnlockPubScreen(nullptr, GameScreen);
  }
  GameDrawInfo = nullptr;
  GameScreen = nullptr;
  if (TimerOpen) CloseDevice(&FallTimer->tr_node);
  TimerOpen = false;
  if (FallTimer) DeleteIORequest(&FallTimer->tr_node);
  FallTimer = nullptr;
  if (CommandPort) CloseCommandPort();
  DeleteMsgPort(TimerPort);
  TimerPort = nullptr;
}
}  // namespace

// The largest playfield, either way, in pixels.
constexpr int64_t MaxPlayfieldPixels = 16384;

bool ComputeCellSize(uint16_t resolutionX, uint16_t resolutionY) {
  // 64-bit, so that no setting can overflow; the results are checked below.
  int64_t hdots = HDOTS, vdots = VDOTS, height = HEIGHT;
  if (hdots == 0 || vdots == 0) {
    if (height != 0) vdots = height / ROWS;
    else if (vdots == 0) vdots = 8;
    height = ROWS * vdots;
    if (hdots == 0 && resolutionX != 0) hdots = height * resolutionY / (int64_t(resolutionX) * ROWS);
  }
  if (hdots < 1 || vdots < 1 || hdots * COLUMNS > MaxPlayfieldPixels || vdots * ROWS > MaxPlayfieldPixels)
    return false;
  HDOTS = int32_t(hdots);
  VDOTS = int32_t(vdots);
  HEIGHT = int32_t(ROWS * vdots);
  return true;
}

int32_t RunGame() {
  int32_t exitCode = RETURN_WARN;
  OpenGameTrace();
  if (OpenGame()) {
    BindGame();
    MainLoop();
    exitCode = RETURN_OK;
  }
  CloseGame();
  CloseGameTrace();
  return exitCode;
}
