#pragma once
// Down-scaling helpers for 32-bit pixels (layout as in PX32_Blend.h), each in
// a plain and a vector form with the same results bit for bit; start-up
// chooses the forms.
//
// Block average of a block of width x height pixels, starting at `first`,
// rows `pitch` bytes apart (negative for bottom-up rows): per channel, the
// mean over the block rounded to nearest (halves up), computed as
// (sum x S + 2^(k-1)) div 2^k with n = width x height, c = ceil(log2 n),
// k = 2c + 10 and S = ceil(2^k / n); exact for every block up to 256 x 256.
// A block narrower or lower than 1 pixel or wider or higher than 256 raises
// ERangeError before any pixel is read.
//
// Two-by-two interpolation between top[0], top[1] (the upper pair) and
// bottom[0], bottom[1]: with combine(X, Y, W) = (X x W + Y x (255 - W)) div 255
// per channel and W the top 8 bits of a 16.16 weight's fraction (at most
// 255), the result is combine(B, T, Wy) where T = combine(top[1], top[0], Wx)
// and B = combine(bottom[1], bottom[0], Wx): weights of 0 give top[0].
#include <cstddef>
#include <cstdint>

#include "ui/pixels/PX32_Blend.h"

namespace px {

using TBlockAverageFunc = TPixel32 (*)(int32_t width, int32_t height, const TPixel32* first, ptrdiff_t pitch);
using TInterpolateFunc = TPixel32 (*)(uint32_t weightX, uint32_t weightY, const TPixel32* top,
                                      const TPixel32* bottom);

// The chosen forms (the plain ones until start-up).
extern TBlockAverageFunc BlockAverage;
extern TInterpolateFunc Interpolate2x2;

TPixel32 BlockAveragePlain(int32_t width, int32_t height, const TPixel32* first, ptrdiff_t pitch);
TPixel32 Interpolate2x2Plain(uint32_t weightX, uint32_t weightY, const TPixel32* top, const TPixel32* bottom);
// The vector forms, or nullptr where they are not built.
extern const TBlockAverageFunc BlockAverageVector;
extern const TInterpolateFunc Interpolate2x2Vector;
bool TransformVectorFormChosen();

// The scale and shift of a block of n pixels (1 to 65536). For a power of
// two, 2^c, the scale is 2^(k-c) and the mean reduces to
// (sum + 2^(c-1)) div 2^c.
struct TBlockScale {
  uint32_t Scale;
  uint32_t Shift;
};
inline TBlockScale BlockScaleOf(uint32_t n) {
  const uint32_t c = n <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(n - 1));
  const uint32_t k = 2 * c + 10;
  const uint32_t scale =
      (n & (n - 1)) == 0 ? (1u << (k - c)) : static_cast<uint32_t>(((uint64_t(1) << k) + n - 1) / n);
  return TBlockScale{scale, k};
}
// Raises ERangeError unless 1 <= width, height <= 256.
[[noreturn]] void RaiseBlockSizeError(int32_t width, int32_t height);
inline void CheckBlockSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > 256 || height > 256) RaiseBlockSizeError(width, height);
}

void InitializePX32Transforms();
void FinalizePX32Transforms();

}  // namespace px
