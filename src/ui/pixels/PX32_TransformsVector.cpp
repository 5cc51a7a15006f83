// The vector forms of the block average and the two-by-two interpolation,
// written with SSE2; their results equal the plain forms' bit for bit.
#include "ui/pixels/PX32_Transforms.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace px {

#if defined(__SSE2__)

namespace {

// Adds a row's pixels to 16-bit lanes, two pixels side by side (lanes 0-3
// and 4-7): a lane holds 257 values of 255, so a call adds at most 514
// pixels to lanes that start from zero.
inline __m128i addRow(__m128i lanes, const TPixel32* pixels, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
    lanes = _mm_add_epi16(lanes, _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)));
  }
  if (x + 2 <= width) {
    lanes = _mm_add_epi16(lanes, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + x)), zero));
    x += 2;
  }
  if (x < width) lanes = _mm_add_epi16(lanes, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixels[x])), zero));
  return lanes;
}

// The widest piece of a row addRow takes at once.
constexpr int32_t RowPiece = 512;

inline TPixel32 packMeans(__m128i means) {
  const __m128i words = _mm_packs_epi32(means, means);
  return static_cast<TPixel32>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// The 2 x 2 block of halving an image: four pixels, (sum + 2) >> 2.
inline TPixel32 averageTwoByTwo(const TPixel32* first, ptrdiff_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  const auto* second = reinterpret_cast<const TPixel32*>(reinterpret_cast<const uint8_t*>(first) + pitch);
  __m128i lanes = _mm_add_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)), zero),
                                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)), zero));
  lanes = _mm_add_epi16(lanes, _mm_srli_si128(lanes, 8));
  const __m128i means = _mm_srli_epi16(_mm_add_epi16(lanes, _mm_set1_epi16(2)), 2);
  return static_cast<TPixel32>(_mm_cvtsi128_si32(_mm_packus_epi16(means, means)));
}

TPixel32 blockAverageVector(int32_t width, int32_t height, const TPixel32* first, ptrdiff_t pitch) {
  if (width == 2 && height == 2) return averageTwoByTwo(first, pitch);
  CheckBlockSize(width, height);
  const __m128i zero = _mm_setzero_si128();
  const uint32_t n = uint32_t(width) * uint32_t(height);
  const auto* row = reinterpret_cast<const uint8_t*>(first);
  __m128i total;
  if (n <= 256) {
    // At most 256 x 255 per channel: the whole block fits 16-bit lanes.
    __m128i lanes = zero;
    for (int32_t y = 0; y < height; ++y, row += pitch)
      lanes = addRow(lanes, reinterpret_cast<const TPixel32*>(row), width);
    lanes = _mm_add_epi16(lanes, _mm_srli_si128(lanes, 8));
    if ((n & (n - 1)) == 0) {
      const int c = __builtin_ctz(n);
      const __m128i means = _mm_srl_epi16(_mm_add_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(n >> 1))),
                                          _mm_cvtsi32_si128(c));
      return static_cast<TPixel32>(_mm_cvtsi128_si32(_mm_packus_epi16(means, means)));
    }
    total = _mm_unpacklo_epi16(lanes, zero);
  } else {
    // 32-bit lanes, one a channel: at most 255 x 2^24, which fits unsigned.
    total = zero;
    for (int32_t y = 0; y < height; ++y, row += pitch) {
      const auto* pixels = reinterpret_cast<const TPixel32*>(row);
      for (int32_t x = 0; x < width; x += RowPiece) {
        const __m128i lanes = addRow(zero, pixels + x, std::min(RowPiece, width - x));
        total = _mm_add_epi32(total, _mm_add_epi32(_mm_unpacklo_epi16(lanes, zero), _mm_unpackhi_epi16(lanes, zero)));
      }
    }
  }
  if (n > MaxScaledBlock) {
    alignas(16) uint32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), total);
    TPixel32 result = 0;
    for (int c = 0; c < 4; ++c) result |= DividedMean(sums[c], n) << (c * 8);
    return result;
  }
  // (sum x S + 2^(k-1)) >> k in 64-bit lanes, two channels at a time.
  const TBlockScale scale = BlockScaleOf(n);
  const __m128i factor = _mm_set1_epi32(static_cast<int>(scale.Scale));
  const __m128i half = _mm_set1_epi64x(int64_t(1) << (scale.Shift - 1));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(scale.Shift));
  const __m128i even = _mm_srl_epi64(_mm_add_epi64(_mm_mul_epu32(total, factor), half), shift);
  const __m128i odd = _mm_srl_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(total, 32), factor), half), shift);
  return packMeans(_mm_or_si128(even, _mm_slli_epi64(odd, 32)));
}

// x div 255 for x up to 255 x 255, in 16-bit lanes.
inline __m128i div255(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

TPixel32 interpolate2x2Vector(uint32_t weightX, uint32_t weightY, const TPixel32* top, const TPixel32* bottom) {
  const __m128i zero = _mm_setzero_si128();
  const int16_t wx = static_cast<int16_t>((weightX >> 8) & 0xFF), wy = static_cast<int16_t>((weightY >> 8) & 0xFF);
  const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
  const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)), zero);
  // Left pixels of both rows, right pixels of both rows.
  const __m128i left = _mm_unpacklo_epi64(t, b), right = _mm_unpackhi_epi64(t, b);
  const __m128i across = div255(_mm_add_epi16(_mm_mullo_epi16(right, _mm_set1_epi16(wx)),
                                              _mm_mullo_epi16(left, _mm_set1_epi16(static_cast<int16_t>(255 - wx)))));
  const __m128i lower = _mm_unpackhi_epi64(across, across);
  const __m128i down = div255(_mm_add_epi16(_mm_mullo_epi16(lower, _mm_set1_epi16(wy)),
                                            _mm_mullo_epi16(across, _mm_set1_epi16(static_cast<int16_t>(255 - wy)))));
  return static_cast<TPixel32>(_mm_cvtsi128_si32(_mm_packus_epi16(down, down)));
}

}  // namespace

const TBlockAverageFunc BlockAverageVector = &blockAverageVector;
const TInterpolateFunc Interpolate2x2Vector = &interpolate2x2Vector;

#else

const TBlockAverageFunc BlockAverageVector = nullptr;
const TInterpolateFunc Interpolate2x2Vector = nullptr;

#endif

}  // namespace px
