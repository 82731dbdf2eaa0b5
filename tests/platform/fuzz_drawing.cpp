// Drawing calls with arbitrary arguments on bitmaps of arbitrary small sizes:
// AddressSanitizer stops any write outside a bitmap, and every pen left in a
// bitmap must fit its depth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/graphics.h"

namespace {

// Turns the fuzzer's bytes into up to 64 drawing calls on two bitmaps, then checks the pens left
// in both. Input hands out the bytes in order and gives 0 once they run out, so a call cut short
// by the end still gets its arguments. Sizes, depths, operations and coordinates are all drawn
// from it.
struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  // Mostly small numbers near the bitmap, sometimes the extremes.
  int32_t Number() {
    // Five values in eight give -96 to 159, which reaches past both ends of a side of at most 64
    // pixels. An exhausted input gives INT32_MIN.
    switch (Byte() % 8) {
      case 0: return INT32_MIN;
      case 1: return INT32_MAX;
      case 2: {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return int32_t(v);
      }
      default: return int32_t(Byte()) - 96;
    }
  }
};

void CheckDepth(const BitMap* bm) {
  for (int32_t i = 0; i < bm->BytesPerRow * bm->Rows; ++i)
    if (bm->Pixels[i] >> bm->Depth) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  BitMap* a = AllocBitMap(1 + in.Byte() % 64, 1 + in.Byte() % 64, 1 + in.Byte() % 8, BMF_CLEAR, nullptr);
  BitMap* b = AllocBitMap(1 + in.Byte() % 64, 1 + in.Byte() % 64, 1 + in.Byte() % 8, BMF_CLEAR, nullptr);
  RastPort rp;
  InitRastPort(&rp);
  rp.BitMap = a;
  for (int ops = 0; in.size && ops < 64; ++ops) {
    switch (in.Byte() % 9) {
      case 0: SetAPen(&rp, in.Byte()); break;
      case 1: RectFill(&rp, in.Number(), in.Number(), in.Number(), in.Number()); break;
      case 2: Move(&rp, in.Number(), in.Number()); break;
      case 3: Draw(&rp, in.Number(), in.Number()); break;
      case 4: WritePixel(&rp, in.Number(), in.Number()); break;
      case 5: EraseRect(&rp, in.Number(), in.Number(), in.Number(), in.Number()); break;
      case 6:
        ScrollRasterBF(&rp, in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number());
        break;
      case 7: {
        // The source may be the bitmap being drawn on, so overlapping copies are tried, and it may
        // be deeper than the target.
        const BitMap* src = (in.Byte() & 1) ? a : b;
        BltBitMapRastPort(src, in.Number(), in.Number(), &rp, in.Number(), in.Number(), in.Number(), in.Number(),
                          in.Byte());
        break;
      }
      case 8: rp.BitMap = rp.BitMap == a ? b : a; break;
    }
  }
  CheckDepth(a);
  CheckDepth(b);
  FreeBitMap(a);
  FreeBitMap(b);
  return 0;
}
