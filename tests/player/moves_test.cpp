// NextMove: the commands for a piece, and where it leaves its record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/moves.h"

namespace {

bool Record(const char* text, int32_t length, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(text, size_t(length));
  return true;
}

TEST(NextMove, SendsRotationsThenStepsThenDrop) {
  struct Case {
    int32_t orientation, x, bestOrientation, bestColumn;
    std::vector<std::string> commands;
    int32_t endX;
  };
  const Case cases[] = {
      // The J entering in orientation 0 at x 4, best in orientation 9 at column 0.
      {0, 4, 9, 0, {"ROT", "LEFT", "LEFT", "LEFT", "LEFT", "DROP"}, 0},
      // The T in orientation 1 stands in box column 5 (xOffset 1) ...
      {1, 4, 1, 5, {"DROP"}, 4},
      {1, 4, 1, 7, {"RIGHT", "RIGHT", "DROP"}, 6},
      // ... and once turned to 11, in box column 4.
      {1, 4, 11, 4, {"ROT", "DROP"}, 4},
      {1, 4, 11, 5, {"ROT", "RIGHT", "DROP"}, 5},
      // The L turned three times.
      {3, 4, 10, 7, {"ROT", "ROT", "ROT", "RIGHT", "RIGHT", "RIGHT", "DROP"}, 7},
      // An orientation the O cannot take (an earlier search's result): no rotation.
      {2, 4, 9, 2, {"LEFT", "LEFT", "DROP"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    PieceRecord piece{c.orientation, c.x};
    int calls = 0;
    while (NextMove(c.bestOrientation, c.bestColumn, &piece, Record, &sent) && ++calls < 20) {
    }
    EXPECT_EQ(sent, c.commands) << "orientation " << c.orientation << " to " << c.bestOrientation;
    EXPECT_EQ(piece.x, c.endX);
    if (c.orientation != 2) {
      EXPECT_EQ(piece.orientation, c.bestOrientation);
    }
  }
}

// A send that fails changes nothing: the record still advances, and the
// calls still end with "DROP".
TEST(NextMove, AFailedSendStillAdvancesTheRecord) {
  std::vector<std::string> tried;
  auto refuse = [](const char* text, int32_t length, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(text, size_t(length));
    return false;
  };
  PieceRecord piece{0, 4};
  while (NextMove(9, 0, &piece, refuse, &tried)) {
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"ROT", "LEFT", "LEFT", "LEFT", "LEFT", "DROP"}));
  EXPECT_EQ(piece.orientation, 9);
}

}  // namespace
