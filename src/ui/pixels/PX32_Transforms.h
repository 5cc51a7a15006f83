#pragma once
// Down-scaling helpers for 32-bit pixels (layout as in PX32_Blend.h), each in
// a plain and a vector form with the same results bit for bit; start-up
// chooses the forms.
//
// Block average of a block of width x height pixels, starting at `first`,
// rows `pitch` bytes apart (negative for bottom-up rows): per channel, the
// mean over the block rounded to nearest (halves up), (2 x sum + n) div 2n
// with n = width x height. Each side may be 1 to 4096 pixels (so n is at most
// 2^24 and a channel's sum fits 32 bits); a block outside that raises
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

// The largest side of a block.
constexpr int32_t MaxBlockSide = 4096;
// Blocks of up to this many pixels divide by multiplying: with
// c = ceil(log2 n), k = 2c + 10 and S = ceil(2^k / n), (sum x S + 2^(k-1))
// div 2^k equals (2 x sum + n) div 2n for every sum up to 255n. Above it S
// no longer fits 32 bits (nor sum x S 64 bits), and the mean is divided out.
constexpr uint32_t MaxScaledBlock = uint32_t(1) << 20;

// The scale and shift of a block of n pixels (1 to MaxScaledBlock). For a
// power of two, 2^c, the scale is 2^(k-c) and the mean reduces to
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
inline uint32_t ScaledMean(uint64_t sum, TBlockScale scale) {
  return static_cast<uint32_t>((sum * scale.Scale + (uint64_t(1) << (scale.Shift - 1))) >> scale.Shift);
}
// The mean of a block larger than MaxScaledBlock.
inline uint32_t DividedMean(uint64_t sum, uint32_t n) {
  return static_cast<uint32_t>((2 * sum + n) / (2 * uint64_t(n)));
}
// Raises ERangeError unless 1 <= width, height <= MaxBlockSide.
[[noreturn]] void RaiseBlockSizeError(int32_t width, int32_t height);
inline void CheckBlockSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > MaxBlockSide || height > MaxBlockSide) RaiseBlockSizeError(width, height);
}

void InitializePX32Transforms();
void FinalizePX32Transforms();

}  // namespace px
