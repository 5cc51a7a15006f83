// The vector forms of the blending routines, written with SSE2. They give
// the plain forms' results bit for bit:
// - blends work in 16-bit lanes, where every product and rounding term of
//   the formula fits (at most 255 x 255 + 128);
// - merges work on four pixels at once, one channel per register, in
//   single-precision floats: every product and sum of the formula is an
//   integer below 2^24 and so exact, and a quotient below 256 rounds to a
//   float that lies closer to the true quotient than 1 / divisor, so
//   truncating it gives the integer quotient;
// - division by 255 of values up to 255 x 255 is (x + 1 + x div 256) div 256.
// Rows given to the line forms may be the same row but must not overlap
// otherwise.
#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_BlendForms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace px {

#if defined(__SSE2__)

namespace {

inline __m128i zero() { return _mm_setzero_si128(); }
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
inline __m128i entry(uint32_t index) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AlphaTable[index])); }
// The rounding term in all eight 16-bit lanes.
inline __m128i bias() {
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(*AlphaBias));
  return _mm_unpacklo_epi64(b, b);
}
inline __m128i widen(TPixel32 p) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero()); }
inline TPixel32 narrow(__m128i v) { return static_cast<TPixel32>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v))); }
inline TPixel32 withAlpha(TPixel32 p, uint32_t alpha) { return (p & 0x00FFFFFF) | (alpha << 24); }

// ---------------------------------------------------------------------------
// Blend

TPixel32 blendOne(TPixel32 f, TPixel32 b, uint32_t a) {
  if (a == 0) return b;
  if (a == 255) return f;
  const __m128i round = bias();
  const __m128i fw = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(widen(f), entry(a)), round), 8);
  const __m128i bw = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(widen(b), entry(255 - a)), round), 8);
  return narrow(_mm_add_epi16(fw, bw));
}

// Two pixels in 16-bit lanes (lanes 0-3 and 4-7), each with its weight in
// all four of its lanes.
inline __m128i blendTwo(__m128i f, __m128i b, __m128i a, __m128i round) {
  const __m128i na = _mm_xor_si128(a, _mm_set1_epi16(0xFF));
  const __m128i fw = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(f, a), round), 8);
  const __m128i bw = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(b, na), round), 8);
  __m128i r = _mm_add_epi16(fw, bw);
  r = select(_mm_cmpeq_epi16(a, _mm_set1_epi16(0xFF)), f, r);
  return select(_mm_cmpeq_epi16(a, zero()), b, r);
}

// Each pixel's alpha lane copied into its four lanes.
inline __m128i spreadAlpha(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }

// Blends four pixels; scale (m + 1 in every lane) turns alphas into
// effective alphas, or is 256 for the plain weight.
template <bool Ex>
inline __m128i blendFour(__m128i s, __m128i d, __m128i scale, __m128i round) {
  const __m128i flo = _mm_unpacklo_epi8(s, zero()), fhi = _mm_unpackhi_epi8(s, zero());
  const __m128i blo = _mm_unpacklo_epi8(d, zero()), bhi = _mm_unpackhi_epi8(d, zero());
  __m128i alo = spreadAlpha(flo), ahi = spreadAlpha(fhi);
  if constexpr (Ex) {
    alo = _mm_srli_epi16(_mm_mullo_epi16(alo, scale), 8);
    ahi = _mm_srli_epi16(_mm_mullo_epi16(ahi, scale), 8);
  }
  return _mm_packus_epi16(blendTwo(flo, blo, alo, round), blendTwo(fhi, bhi, ahi, round));
}

inline uint32_t effectiveAlpha(TPixel32 f, uint8_t m) { return ((f >> 24) * (uint32_t(m) + 1)) >> 8; }

TPixel32 blendReg(TPixel32 f, TPixel32 b) { return blendOne(f, b, f >> 24); }
void blendMem(TPixel32 f, TPixel32& b) { b = blendOne(f, b, f >> 24); }
TPixel32 blendRegEx(TPixel32 f, TPixel32 b, uint8_t m) { return blendOne(f, b, effectiveAlpha(f, m)); }
void blendMemEx(TPixel32 f, TPixel32& b, uint8_t m) { b = blendOne(f, b, effectiveAlpha(f, m)); }
TPixel32 weightedBlendReg(TPixel32 f, TPixel32 b, uint8_t w) { return blendOne(withAlpha(f, w), b, w); }
void weightedBlendMem(TPixel32 f, TPixel32& b, uint8_t w) { b = weightedBlendReg(f, b, w); }

template <bool Ex>
void blendRow(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m) {
  const __m128i round = bias();
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(m + 1));
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), blendFour<Ex>(s, d, scale, round));
  }
  for (; i < count; ++i)
    destination[i] = blendOne(source[i], destination[i], Ex ? effectiveAlpha(source[i], m) : source[i] >> 24);
}

void blendLine(const TPixel32* source, TPixel32* destination, int32_t count) {
  blendRow<false>(source, destination, count, 255);
}
void blendLineEx(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m) {
  blendRow<true>(source, destination, count, m);
}

// ---------------------------------------------------------------------------
// Merge

// x div 255 for x up to 255 x 255, in 32-bit lanes.
inline __m128i div255(__m128i x) {
  return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_set1_epi32(1)), _mm_srli_epi32(x, 8)), 8);
}
// Products of values below 2^15 held in 32-bit lanes.
inline __m128i mul(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }

template <int Shift>
inline __m128i mergeChannel(__m128i s, __m128i d, __m128 weightF, __m128 weightB, __m128 divisor) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128 fc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(s, Shift), mask));
  const __m128 bc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(d, Shift), mask));
  const __m128 numerator = _mm_add_ps(_mm_mul_ps(fc, weightF), _mm_mul_ps(bc, weightB));
  return _mm_slli_epi32(_mm_cvttps_epi32(_mm_div_ps(numerator, divisor)), Shift);
}

// Merges four pixels of s over d, s's alphas taken as fa (32-bit lanes).
inline __m128i mergeFour(__m128i s, __m128i d, __m128i fa) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128 full = _mm_set1_ps(255.0f);
  const __m128i ba = _mm_srli_epi32(d, 24);
  const __m128i ra = _mm_sub_epi32(_mm_add_epi32(fa, ba), div255(mul(fa, ba)));
  const __m128 weightF = _mm_mul_ps(_mm_cvtepi32_ps(fa), full);
  const __m128 weightB = _mm_cvtepi32_ps(mul(ba, _mm_sub_epi32(mask, fa)));
  // Ra is 0 only where F and B are both transparent, whose result is B: the
  // lanes' quotients there are thrown away.
  const __m128 divisor = _mm_mul_ps(_mm_cvtepi32_ps(ra), full);
  // An opaque F needs no rule of its own: Ra is 255 and each Rc is Fc.
  __m128i r = _mm_slli_epi32(ra, 24);
  r = _mm_or_si128(r, mergeChannel<0>(s, d, weightF, weightB, divisor));
  r = _mm_or_si128(r, mergeChannel<8>(s, d, weightF, weightB, divisor));
  r = _mm_or_si128(r, mergeChannel<16>(s, d, weightF, weightB, divisor));
  return select(_mm_cmpeq_epi32(fa, _mm_setzero_si128()), d, r);
}

inline TPixel32 mergeOne(TPixel32 f, TPixel32 b, uint32_t fa) {
  if (fa == 0) return b;
  const __m128i r = mergeFour(_mm_cvtsi32_si128(static_cast<int>(f)), _mm_cvtsi32_si128(static_cast<int>(b)),
                              _mm_cvtsi32_si128(static_cast<int>(fa)));
  return static_cast<TPixel32>(_mm_cvtsi128_si32(r));
}

inline uint32_t scaledAlpha(TPixel32 f, uint8_t m) { return uint32_t(m) * (f >> 24) / 255; }

TPixel32 mergeReg(TPixel32 f, TPixel32 b) { return mergeOne(f, b, f >> 24); }
void mergeMem(TPixel32 f, TPixel32& b) { b = mergeOne(f, b, f >> 24); }
TPixel32 mergeRegEx(TPixel32 f, TPixel32 b, uint8_t m) { return mergeOne(f, b, scaledAlpha(f, m)); }
void mergeMemEx(TPixel32 f, TPixel32& b, uint8_t m) { b = mergeOne(f, b, scaledAlpha(f, m)); }
TPixel32 weightedMergeReg(TPixel32 f, TPixel32 b, uint8_t w) { return mergeOne(f, b, w); }
void weightedMergeMem(TPixel32 f, TPixel32& b, uint8_t w) { b = mergeOne(f, b, w); }

template <bool Ex>
void mergeRow(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m) {
  const __m128i master = _mm_set1_epi32(m);
  int32_t i = 0;
  // Two groups of four at a time give the processor independent work while
  // a division runs.
  for (; i + 8 <= count; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
    const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4));
    const __m128i d2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i + 4));
    __m128i fa = _mm_srli_epi32(s, 24), fa2 = _mm_srli_epi32(s2, 24);
    if constexpr (Ex) {
      fa = div255(mul(fa, master));
      fa2 = div255(mul(fa2, master));
    }
    const __m128i r1 = mergeFour(s, d, fa), r2 = mergeFour(s2, d2, fa2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), r1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 4), r2);
  }
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
    __m128i fa = _mm_srli_epi32(s, 24);
    if constexpr (Ex) fa = div255(mul(fa, master));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), mergeFour(s, d, fa));
  }
  for (; i < count; ++i)
    destination[i] = mergeOne(source[i], destination[i], Ex ? scaledAlpha(source[i], m) : source[i] >> 24);
}

void mergeLine(const TPixel32* source, TPixel32* destination, int32_t count) {
  mergeRow<false>(source, destination, count, 255);
}
void mergeLineEx(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m) {
  mergeRow<true>(source, destination, count, m);
}

// ---------------------------------------------------------------------------
// Colour operations

inline __m128i bytes(TPixel32 p) { return _mm_cvtsi32_si128(static_cast<int>(p)); }
inline TPixel32 pixel(__m128i v) { return static_cast<TPixel32>(_mm_cvtsi128_si32(v)); }

TPixel32 colorAdd(TPixel32 a, TPixel32 b) { return pixel(_mm_adds_epu8(bytes(a), bytes(b))); }
TPixel32 colorSubtract(TPixel32 a, TPixel32 b) { return pixel(_mm_subs_epu8(bytes(b), bytes(a))); }
TPixel32 colorDivide(TPixel32 a, TPixel32 b) {
  const __m128i a32 = _mm_unpacklo_epi16(widen(a), zero());
  const __m128i b32 = _mm_unpacklo_epi16(widen(b), zero());
  const __m128 divisor = _mm_max_ps(_mm_cvtepi32_ps(a32), _mm_set1_ps(1.0f));
  __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(b32, 8)), divisor));
  // A channel of 0 gives 255: at least 255 before saturation.
  q = _mm_or_si128(q, _mm_and_si128(_mm_cmpeq_epi32(a32, zero()), _mm_set1_epi32(0xFF)));
  const __m128i q16 = _mm_packs_epi32(q, q);
  return pixel(_mm_packus_epi16(q16, q16));
}
TPixel32 colorModulate(TPixel32 a, TPixel32 b) {
  return narrow(_mm_srli_epi16(_mm_mullo_epi16(widen(a), widen(b)), 8));
}
TPixel32 colorMaximum(TPixel32 a, TPixel32 b) { return pixel(_mm_max_epu8(bytes(a), bytes(b))); }
TPixel32 colorMinimum(TPixel32 a, TPixel32 b) { return pixel(_mm_min_epu8(bytes(a), bytes(b))); }
TPixel32 colorDifference(TPixel32 a, TPixel32 b) {
  return pixel(_mm_or_si128(_mm_subs_epu8(bytes(a), bytes(b)), _mm_subs_epu8(bytes(b), bytes(a))));
}
TPixel32 colorExclusion(TPixel32 a, TPixel32 b) {
  const __m128i x = widen(a), y = widen(b);
  return narrow(_mm_sub_epi16(_mm_add_epi16(x, y), _mm_srli_epi16(_mm_mullo_epi16(x, y), 7)));
}

}  // namespace

bool FillVectorBlendTable(TBlendTable& table) {
  PX32_ARRANGE_BLEND_FORMS(table);
  return true;
}

#else

bool FillVectorBlendTable(TBlendTable&) { return false; }

#endif

}  // namespace px
