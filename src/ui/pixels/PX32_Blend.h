#pragma once
// Per-pixel blending of 32-bit pixels: blue in the low byte, then green, red
// and alpha in the top byte; alpha 255 is opaque. Every routine exists in a
// plain form and a vector form (SSE2) whose results are the same bit for bit;
// start-up fills the routine table with one of the two.
//
// Results, per channel c (blue, green, red and alpha alike), "div" being
// integer division rounding down:
//
// Blend of F over B with weight a (F's alpha unless said otherwise):
//   a = 255: F; a = 0: B; else (Fc x a + 128) div 256 + (Bc x (255 - a) + 128) div 256.
//   Ex forms take a master alpha M and blend with the effective alpha
//   a = Fa x (M + 1) div 256 (B unchanged when that is 0).
//   Weighted forms blend F with its alpha replaced by W (a = W, Fa = W).
//   Line forms blend source[i] over destination[i] for i < count.
//
// Merge of F over B, each with its own alpha (Fa, Ba):
//   Fa = 255: F; Fa = 0: B; else
//   Ra = Fa + Ba - Fa x Ba div 255,
//   Rc = (Fc x Fa x 255 + Bc x Ba x (255 - Fa)) div (Ra x 255), 0 when Ra = 0,
//   and the result's alpha is Ra.
//   Ex forms merge with Fa replaced by M x Fa div 255; weighted forms with Fa
//   replaced by W. Line forms merge source[i] over destination[i].
//
// Colour operations of two pixels A (first argument) and B, alpha included:
//   add        min(A + B, 255)
//   subtract   max(B - A, 0)
//   divide     min(B x 256 div A, 255); 255 when A is 0
//   modulate   A x B div 256
//   maximum    max(A, B)
//   minimum    min(A, B)
//   difference |A - B|
//   exclusion  A + B - A x B div 128
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace px {

using TPixel32 = uint32_t;

using TPixelRegFunc = TPixel32 (*)(TPixel32 f, TPixel32 b);
using TPixelMemFunc = void (*)(TPixel32 f, TPixel32& b);
// Ex forms (master alpha) and weighted forms (weight) share these.
using TPixelRegExFunc = TPixel32 (*)(TPixel32 f, TPixel32 b, uint8_t m);
using TPixelMemExFunc = void (*)(TPixel32 f, TPixel32& b, uint8_t m);
using TPixelLineFunc = void (*)(const TPixel32* source, TPixel32* destination, int32_t count);
using TPixelLineExFunc = void (*)(const TPixel32* source, TPixel32* destination, int32_t count, uint8_t m);

enum TBlendKind : uint8_t {
  bkRegister,
  bkMemory,
  bkRegisterEx,
  bkMemoryEx,
  bkLine,
  bkLineEx,
  bkWeightedRegister,
  bkWeightedMemory,
};
constexpr int32_t BlendKindCount = 8;
enum TRoutineMode : uint8_t { rmBlend, rmMerge };

enum TColorOperation : uint8_t {
  coAdd,
  coSubtract,
  coDivide,
  coModulate,
  coMaximum,
  coMinimum,
  coDifference,
  coExclusion,
};
constexpr int32_t ColorOperationCount = 8;

// The routine table: 0 to 15 the routines by kind, 16 to 31 the same
// routines by kind and mode (BlendSlotOf), 32 to 39 the colour operations
// (ColorSlotOf).
enum TBlendSlot : uint8_t {
  rsBlendReg,
  rsBlendMem,
  rsBlendRegEx,
  rsBlendMemEx,
  rsBlendLine,
  rsBlendLineEx,
  rsWeightedBlendReg,
  rsWeightedBlendMem,
  rsMergeReg,
  rsMergeMem,
  rsMergeRegEx,
  rsMergeMemEx,
  rsMergeLine,
  rsMergeLineEx,
  rsWeightedMergeReg,
  rsWeightedMergeMem,
  rsFirstByKindAndMode = 16,
  rsFirstColorOperation = 32,
};
constexpr int32_t BlendSlotCount = 40;

constexpr int32_t BlendSlotOf(TBlendKind kind, TRoutineMode mode) {
  return int32_t(rsFirstByKindAndMode) + int32_t(kind) * 2 + int32_t(mode);
}
constexpr int32_t ColorSlotOf(TColorOperation op) { return int32_t(rsFirstColorOperation) + int32_t(op); }

// The kind of the routine in a slot (colour operations have the register
// form's signature).
constexpr TBlendKind KindOfSlot(int32_t slot) {
  if (slot < rsFirstByKindAndMode) return static_cast<TBlendKind>(slot % BlendKindCount);
  if (slot < rsFirstColorOperation) return static_cast<TBlendKind>((slot - rsFirstByKindAndMode) / 2);
  return bkRegister;
}

template <TBlendKind Kind>
using TBlendSignature = std::conditional_t<
    Kind == bkRegister, TPixelRegFunc,
    std::conditional_t<
        Kind == bkMemory, TPixelMemFunc,
        std::conditional_t<
            Kind == bkRegisterEx || Kind == bkWeightedRegister, TPixelRegExFunc,
            std::conditional_t<Kind == bkMemoryEx || Kind == bkWeightedMemory, TPixelMemExFunc,
                               std::conditional_t<Kind == bkLine, TPixelLineFunc, TPixelLineExFunc>>>>>;

// Entries are stored untyped; Routine<slot> gives each its signature back.
using TBlendRoutine = void (*)();
using TBlendTable = std::array<TBlendRoutine, BlendSlotCount>;

template <int32_t Slot>
TBlendSignature<KindOfSlot(Slot)> Routine(const TBlendTable& table) {
  static_assert(Slot >= 0 && Slot < BlendSlotCount);
  return reinterpret_cast<TBlendSignature<KindOfSlot(Slot)>>(table[Slot]);
}

// The table the start-up chose (the plain forms until then and after
// shutdown).
extern TBlendTable BlendRoutines;
const TBlendTable& PlainBlendRoutines();
// The vector forms, or nullptr where they are not built. They need the alpha
// table, which exists while the start-up has chosen them.
const TBlendTable* VectorBlendRoutines();
bool BlendVectorFormChosen();

// The vector forms' alpha table: 256 entries of four 16-bit lanes, entry i
// holding i in each lane, 8-byte aligned; AlphaBias is entry 128, the
// rounding term. Both are nullptr unless the vector forms are chosen.
using TAlphaEntry = uint16_t[4];
extern const TAlphaEntry* AlphaTable;
extern const TAlphaEntry* AlphaBias;

// Calls through the chosen table.
template <int32_t Slot, class... Args>
auto CallBlend(Args&&... args) {
  return Routine<Slot>(BlendRoutines)(std::forward<Args>(args)...);
}

void InitializePX32Blend();
void FinalizePX32Blend();

// The forms themselves (PX32_BlendPlain.cpp, PX32_BlendVector.cpp); the
// vector form answers false where it is not built.
void FillPlainBlendTable(TBlendTable& table);
bool FillVectorBlendTable(TBlendTable& table);

// Puts one form's routines in their slots: the blends and the merges each in
// TBlendKind order, the colour operations in TColorOperation order.
using TKindRoutines = std::array<TBlendRoutine, BlendKindCount>;
using TColorRoutines = std::array<TBlendRoutine, ColorOperationCount>;
void ArrangeBlendTable(TBlendTable& table, const TKindRoutines& blends, const TKindRoutines& merges,
                       const TColorRoutines& colors);
template <class F>
TBlendRoutine UntypedRoutine(F f) {
  return reinterpret_cast<TBlendRoutine>(f);
}

}  // namespace px
