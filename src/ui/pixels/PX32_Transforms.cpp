/*
 * Holds the chosen down-scaling forms in the BlockAverage and Interpolate2x2 pointers, plain until
 * start-up. InitializePX32Transforms switches both to the vector forms or neither; it reads
 * CPUFeatures, so InitializePX32System must run first. FinalizePX32Transforms restores the plain
 * forms.
 */
#include "ui/pixels/PX32_Transforms.h"

#include <string>

#include "platform/core/Exceptions.h"
#include "ui/pixels/PX32_System.h"

namespace px {

namespace {

bool vectorChosen = false;

inline uint32_t channel(TPixel32 p, int shift) { return (p >> shift) & 0xFF; }

// Weight 255 gives x and 0 gives y; x 200, y 100, w 128 gives (25600 + 12700) / 255 = 150.
inline uint32_t combine(uint32_t x, uint32_t y, uint32_t w) { return (x * w + y * (255 - w)) / 255; }

TPixel32 combinePixels(TPixel32 x, TPixel32 y, uint32_t w) {
  TPixel32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) result |= combine(channel(x, shift), channel(y, shift), w) << shift;
  return result;
}

}  // namespace

TBlockAverageFunc BlockAverage = &BlockAveragePlain;
TInterpolateFunc Interpolate2x2 = &Interpolate2x2Plain;

void RaiseBlockSizeError(int32_t width, int32_t height) {
  throw ERangeError("Block average: a block of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is outside 1 x 1 to " +
                    std::to_string(MaxBlockSide) + " x " + std::to_string(MaxBlockSide));
}

TPixel32 BlockAveragePlain(int32_t width, int32_t height, const TPixel32* first, ptrdiff_t pitch) {
  CheckBlockSize(width, height);
  // 64-bit sums: 255 x 2^24 fits 32 bits, but not twice it.
  uint64_t sums[4] = {0, 0, 0, 0};
  // Rows are stepped in bytes, so pitch may be any stride, negative for bottom-up images.
  const auto* row = reinterpret_cast<const uint8_t*>(first);
  for (int32_t y = 0; y < height; ++y, row += pitch) {
    const auto* pixels = reinterpret_cast<const TPixel32*>(row);
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) sums[c] += channel(pixels[x], c * 8);
  }
  const uint32_t n = uint32_t(width) * uint32_t(height);
  TPixel32 result = 0;
  // Example: a 3 x 1 block with values 1, 2, 2 sums to 5; BlockScaleOf(3) gives S 5462, k 14, and
  // (5 x 5462 + 8192) >> 14 = 2, as (10 + 3) div 6.
  if (n <= MaxScaledBlock) {
    const TBlockScale scale = BlockScaleOf(n);
    for (int c = 0; c < 4; ++c) result |= ScaledMean(sums[c], scale) << (c * 8);
  } else {
    for (int c = 0; c < 4; ++c) result |= DividedMean(sums[c], n) << (c * 8);
  }
  return result;
}

TPixel32 Interpolate2x2Plain(uint32_t weightX, uint32_t weightY, const TPixel32* top, const TPixel32* bottom) {
  // Only bits 8 to 15 count: a weight of 0x8000 gives 128.
  const uint32_t wx = (weightX >> 8) & 0xFF, wy = (weightY >> 8) & 0xFF;
  const TPixel32 upper = combinePixels(top[1], top[0], wx);
  const TPixel32 lower = combinePixels(bottom[1], bottom[0], wx);
  return combinePixels(lower, upper, wy);
}

bool TransformVectorFormChosen() { return vectorChosen; }

void InitializePX32Transforms() {
  const bool vector = (HasCPUFeature(cpu3DNow) || HasCPUFeature(cpuMMX)) && BlockAverageVector != nullptr &&
                      Interpolate2x2Vector != nullptr && VectorFormsAllowed();
  BlockAverage = vector ? BlockAverageVector : &BlockAveragePlain;
  Interpolate2x2 = vector ? Interpolate2x2Vector : &Interpolate2x2Plain;
  vectorChosen = vector;
}

void FinalizePX32Transforms() {
  BlockAverage = &BlockAveragePlain;
  Interpolate2x2 = &Interpolate2x2Plain;
  vectorChosen = false;
}

}  // namespace px
