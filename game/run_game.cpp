#include "game/run_game.h"

#include "game/command_port.h"
#include "game/icon/stakko_icon.h"
#include "game/main_loop.h"
#include "game/score_keeper.h"
#include "game/startup.h"
#include "platform/dos.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/settings.h"
#include "view/playfield.h"

MsgPort* TimerPort = nullptr;
timerequest* FallTimer = nullptr;
Screen* GameScreen = nullptr;
DrawInfo* GameDrawInfo = nullptr;
Window* GameWindow = nullptr;

namespace {
const char WindowTitle[] = "Stakko";

RulesHost GameHost;

void ShowTitle(const char* title) { SetWindowTitles(GameWindow, title, reinterpret_cast<const char*>(-1)); }

bool MakeCommandPortPublic() {
  CommandPort->mp_Node.ln_Name = PORTNAME ? PORTNAME : "STAKKO";
  CommandPort->mp_Node.ln_Pri = 2;
  if (!AddPort(CommandPort)) return false;
  if (PublicPortQueued(CommandPort)) SayPortInUse(CommandPort->mp_Node.ln_Name);
  return true;
}
}  // namespace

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
  // Each resource in order; a failure is reported while what came before it
  // still stands, then the labels below undo that in reverse.
  TimerPort = CreateMsgPort();
  if (!TimerPort) {
    ReportError("No memory");
    return exitCode;
  }
  CommandPort = CreateMsgPort();
  if (!CommandPort) {
    ReportError("No memory");
    goto deleteTimerPort;
  }
  if (!MakeCommandPortPublic()) {
    const char* name = CommandPort->mp_Node.ln_Name;
    ReportError(!PortNameFitsBus(name)     ? "Port name too long"
                : SessionBusReachable() ? "No memory"
                                        : "No session bus for the command port");
    goto deleteCommandPort;
  }
  FallTimer = reinterpret_cast<timerequest*>(CreateIORequest(TimerPort, sizeof(timerequest)));
  if (!FallTimer) {
    ReportError("No memory");
    goto closeCommandPort;
  }
  if (OpenDevice("timer.device", UNIT_VBLANK, &FallTimer->tr_node, 0) != 0) {
    ReportError("Can't open timer.device");
    goto deleteRequest;
  }
  {
    EClockVal clock;
    ReadEClock(&clock);
    stakko::srand(clock.ev_lo);
  }
  GameScreen = LockPubScreen(PUBSCREEN);
  if (!GameScreen) goto closeDevice;  // not reported
  GameDrawInfo = GetScreenDrawInfo(GameScreen);
  {
    const WindowIcon icon = {StakkoIconSize, StakkoIconSize, StakkoIcon};
    bool cellOk = ComputeCellSize(uint16_t(GameDrawInfo->dri_Resolution.x), uint16_t(GameDrawInfo->dri_Resolution.y));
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
    GameWindow = cellOk ? OpenWindowTagList(tags) : nullptr;
  }
  if (!GameWindow) {
    ReportError("Can't open window");
    goto unlockScreen;
  }
  BlockImages = AllocBitMap(19 * HDOTS, 6 * VDOTS, GameWindow->RPort->BitMap->Depth, BMF_CLEAR,
                            GameWindow->RPort->BitMap);
  if (!BlockImages) {
    ReportError("No memory");
    goto closeWindow;
  }
  Board = static_cast<uint8_t*>(AllocVec(size_t(COLUMNS) * size_t(ROWS), 0));
  if (!Board) {
    ReportError("No memory");
    goto freeBlockImages;
  }
  {
    PlayfieldTarget target = {GameWindow->RPort,     GameWindow->BorderLeft,  GameWindow->BorderTop,
                              GameWindow->BorderRight, GameWindow->BorderBottom, GameWindow->Width,
                              GameWindow->Height,    GameScreen->ViewPort.ColorMap,    GameDrawInfo->dri_Pens[SHINEPEN],
                              GameDrawInfo->dri_Pens[SHADOWPEN]};
    SetPlayfieldTarget(&target);
  }
  MakeBlockImages();
  GameHost = {};
  BindPlayfieldView(&GameHost);
  GameHost.SetWindowTitle = ShowTitle;
  GameHost.SendFallTimer = SendFallTimerRequest;
  GameHost.SendNotice = SendNotice;
  KeepBestScores(&GameHost);
  BindRulesHost(&GameHost);

  exitCode = RETURN_OK;
  MainLoop();

  // Tear-down, in order.
  ReleasePiecePens();
  SendNotice("QUIT", 4);
  StopFallTimer();
  CloseWindow(GameWindow);
  GameWindow = nullptr;
  AwaitNotices(FallTimer);
  BindRulesHost(nullptr);
  FreeVec(Board);
  Board = nullptr;
  FreeClientState();
  FreeBitMap(BlockImages);
  BlockImages = nullptr;
  goto unlockScreen;

freeBlockImages:
  FreeBitMap(BlockImages);
  BlockImages = nullptr;
closeWindow:
  CloseWindow(GameWindow);
  GameWindow = nullptr;
unlockScreen:
  FreeScreenDrawInfo(GameScreen, GameDrawInfo);
  UnlockPubScreen(nullptr, GameScreen);
  GameDrawInfo = nullptr;
  GameScreen = nullptr;
closeDevice:
  CloseDevice(&FallTimer->tr_node);
deleteRequest:
  DeleteIORequest(&FallTimer->tr_node);
  FallTimer = nullptr;
closeCommandPort:
  CloseCommandPort();
  goto deleteTimerPort;
deleteCommandPort:
  DeleteMsgPort(CommandPort);
  CommandPort = nullptr;
deleteTimerPort:
  DeleteMsgPort(TimerPort);
  TimerPort = nullptr;
  return exitCode;
}
