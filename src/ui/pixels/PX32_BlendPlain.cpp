// The plain forms of the blending routines: one channel at a time, the
// formulas of PX32_Blend.h written out.
#include <algorithm>

#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_BlendForms.h"

namespace px {

namespace {

inline uint32_t channel(TPixel32 p, int shift) { return (p >> shift) & 0xFF; }
inline uint32_t alphaOf(TPixel32 p) { return p >> 24; }
inline TPixel32 withAlpha(TPixel32 p, uint32_t alpha) { return (p & 0x00FFFFFF) | (alpha << 24); }

TPixel32 blendWeighted(TPixel32 f, TPixel32 b, uint32_t a) {
  if (a == 0) return b;
  if (a == 255) return f;
  TPixel32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Each term is rounded separately: a = 128, Fc = 200, Bc = 100 gives (25600 + 128) >> 8 = 100
    // plus (12700 + 128) >> 8 = 50, so 150; alpha is blended the same way.
    const uint32_t c = ((channel(f, shift) * a + 128) >> 8) + ((channel(b, shift) * (255 - a) + 128) >> 8);
    result |= c << shift;
  }
  return result;
}

// Fa = 200 with m = 127 gives 200 x 128 >> 8 = 100; m = 255 leaves Fa unchanged.
inline uint32_t effectiveAlpha(TPixel32 f, uint8_t m) { return (alphaOf(f) * (uint32_t(m) + 1)) >> 8; }

TPixel32 blendReg(TPixel32 f, TPixel32 b) { return blendWeighted(f, b, alphaOf(f)); }
void blendMem(TPixel32 f, TPixel32& b) { b = blendReg(f, b); }
TPixel32 blendRegEx(TPixel32 f, TPixel32 b, uint8_t m) { return blendWeighted(f, b, effectiveAlpha(f, m)); }
void blendMemEx(TPixel32 f, TPixel32& b, uint8_t m) { b = blendRegEx(f, b, m); }
void blendLine(const TPixel32* source, TPixel32* destination, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = blendReg(source[i], destination[i]);
}
void blendLineEx(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m) {
  for (int32_t i = 0; i < count; ++i) destination[i] = blendRegEx(source[i], destination[i], m);
}
// The weight also becomes F's alpha, so the result's alpha is blended from w.
TPixel32 weightedBlendReg(TPixel32 f, TPixel32 b, uint8_t w) { return blendWeighted(withAlpha(f, w), b, w); }
void weightedBlendMem(TPixel32 f, TPixel32& b, uint8_t w) { b = weightedBlendReg(f, b, w); }

// F (its alpha taken as fa) composited over B.
TPixel32 mergeWith(TPixel32 f, TPixel32 b, uint32_t fa) {
  if (fa == 255) return withAlpha(f, 255);
  if (fa == 0) return b;
  const uint32_t ba = alphaOf(b);
  // Ra is at least Fa, which is above 0 here, so the divisor is never 0; Fa = Ba = 128 gives Ra =
  // 256 - 64 = 192.
  const uint32_t ra = fa + ba - fa * ba / 255;
  const uint32_t divisor = ra * 255;
  const uint32_t weightF = fa * 255, weightB = ba * (255 - fa);
  TPixel32 result = ra << 24;
  // Only the three colour channels are divided out; the top byte already holds Ra.
  for (int shift = 0; shift < 24; shift += 8)
    result |= ((channel(f, shift) * weightF + channel(b, shift) * weightB) / divisor) << shift;
  return result;
}

TPixel32 mergeReg(TPixel32 f, TPixel32 b) { return mergeWith(f, b, alphaOf(f)); }
void mergeMem(TPixel32 f, TPixel32& b) { b = mergeReg(f, b); }
// The master scales Fa by division by 255: m = 127 with Fa = 200 gives 25400 / 255 = 99.
TPixel32 mergeRegEx(TPixel32 f, TPixel32 b, uint8_t m) { return mergeWith(f, b, uint32_t(m) * alphaOf(f) / 255); }
void mergeMemEx(TPixel32 f, TPixel32& b, uint8_t m) { b = mergeRegEx(f, b, m); }
void mergeLine(const TPixel32* source, TPixel32* destination, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = mergeReg(source[i], destination[i]);
}
void mergeLineEx(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m) {
  for (int32_t i = 0; i < count; ++i) destination[i] = mergeRegEx(source[i], destination[i], m);
}
TPixel32 weightedMergeReg(TPixel32 f, TPixel32 b, uint8_t w) { return mergeWith(f, b, w); }
void weightedMergeMem(TPixel32 f, TPixel32& b, uint8_t w) { b = weightedMergeReg(f, b, w); }

template <class Op>
TPixel32 perChannel(TPixel32 a, TPixel32 b, Op op) {
  TPixel32 result = 0;
  // Channels go in as signed ints, so subtractions may fall below zero before the operation clamps
  // them; alpha is treated like the colours.
  for (int shift = 0; shift < 32; shift += 8) result |= uint32_t(op(int32_t(channel(a, shift)), int32_t(channel(b, shift)))) << shift;
  return result;
}

TPixel32 colorAdd(TPixel32 a, TPixel32 b) {
  return perChannel(a, b, [](int32_t x, int32_t y) { return std::min(x + y, 255); });
}
TPixel32 colorSubtract(TPixel32 a, TPixel32 b) {
  return perChannel(a, b, [](int32_t x, int32_t y) { return std::max(y - x, 0); });
}
TPixel32 colorDivide(TPixel32 a, TPixel32 b) {
  // A zero channel of A gives 255 without dividing; A = 128, B = 64 gives 64 x 256 / 128 = 128.
  return perChannel(a, b, [](int32_t x, int32_t y) { return x == 0 ? 255 : std::min(y * 256 / x, 255); });
}
TPixel32 colorModulate(TPixel32 a, TPixel32 b) {
  // The shift divides by 256, so 255 x 255 gives 254, not 255.
  return perChannel(a, b, [](int32_t x, int32_t y) { return (x * y) >> 8; });
}
TPixel32 colorMaximum(TPixel32 a, TPixel32 b) {
  return perChannel(a, b, [](int32_t x, int32_t y) { return std::max(x, y); });
}
TPixel32 colorMinimum(TPixel32 a, TPixel32 b) {
  return perChannel(a, b, [](int32_t x, int32_t y) { return std::min(x, y); });
}
TPixel32 colorDifference(TPixel32 a, TPixel32 b) {
  return perChannel(a, b, [](int32_t x, int32_t y) { return x > y ? x - y : y - x; });
}
TPixel32 colorExclusion(TPixel32 a, TPixel32 b) {
  // Both channels at 255 give 510 - (65025 >> 7) = 510 - 508 = 2; a zero channel gives the other
  // unchanged.
  return perChannel(a, b, [](int32_t x, int32_t y) { return x + y - ((x * y) >> 7); });
}

}  // namespace

void FillPlainBlendTable(TBlendTable& table) {
  // Fills every one of the 40 slots with this file's routines.
  PX32_ARRANGE_BLEND_FORMS(table);
}

}  // namespace px
