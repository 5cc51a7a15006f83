/*
 * Chooses the blend routine table at start-up and owns the vector forms' alpha table. The plain
 * and vector tables are each built once, in function-local statics. InitializePX32Blend copies the
 * vector table into BlendRoutines only when the processor has MMX, the vector forms were built and
 * VectorFormsAllowed agrees; it builds the alpha table first. Otherwise it copies the plain table.
 * FinalizePX32Blend puts the plain table back before freeing the alpha table.
 */
#include "ui/pixels/PX32_Blend.h"

#include <cstring>

#include "ui/pixels/PX32_System.h"

namespace px {

namespace {

TBlendTable makePlainTable() {
  TBlendTable table{};
  FillPlainBlendTable(table);
  return table;
}

struct TVectorTable {
  TBlendTable Table{};
  bool Built = false;
  TVectorTable() { Built = FillVectorBlendTable(Table); }
};

const TVectorTable& vectorTable() {
  static const TVectorTable table;
  return table;
}

// The alpha table's block: 256 entries of 8 bytes and room to align them.
constexpr size_t AlphaBlockSize = 256 * 8 + 8;
uint8_t* alphaBlock = nullptr;
bool vectorChosen = false;

void buildAlphaTable() {
  alphaBlock = new uint8_t[AlphaBlockSize];
  // The start is rounded up to a multiple of 8, and the 8 spare bytes keep all 256 entries inside
  // the block.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(alphaBlock) + 7) & ~uintptr_t(7);
  auto* entries = reinterpret_cast<TAlphaEntry*>(start);
  for (uint16_t i = 0; i < 256; ++i)
    for (uint16_t& lane : entries[i]) lane = i;
  AlphaTable = entries;
  AlphaBias = entries + 128;
}

void freeAlphaTable() {
  AlphaTable = nullptr;
  AlphaBias = nullptr;
  delete[] alphaBlock;
  alphaBlock = nullptr;
}

}  // namespace

TBlendTable BlendRoutines = makePlainTable();
const TAlphaEntry* AlphaTable = nullptr;
const TAlphaEntry* AlphaBias = nullptr;

const TBlendTable& PlainBlendRoutines() {
  static const TBlendTable table = makePlainTable();
  return table;
}

const TBlendTable* VectorBlendRoutines() { return vectorTable().Built ? &vectorTable().Table : nullptr; }

bool BlendVectorFormChosen() { return vectorChosen; }

void ArrangeBlendTable(TBlendTable& table, const TKindRoutines& blends, const TKindRoutines& merges,
                       const TColorRoutines& colors) {
  for (int32_t kind = 0; kind < BlendKindCount; ++kind) {
    table[rsBlendReg + kind] = blends[kind];
    table[rsMergeReg + kind] = merges[kind];
    // Kind and mode give slot 16 + kind x 2 + mode: the merge line form, kind 4, lands in slot 25.
    table[BlendSlotOf(TBlendKind(kind), rmBlend)] = blends[kind];
    table[BlendSlotOf(TBlendKind(kind), rmMerge)] = merges[kind];
  }
  for (int32_t op = 0; op < ColorOperationCount; ++op) table[ColorSlotOf(TColorOperation(op))] = colors[op];
}

void InitializePX32Blend() {
  const TBlendTable* vector = VectorBlendRoutines();
  if (HasCPUFeature(cpuMMX) && vector != nullptr && VectorFormsAllowed()) {
    if (alphaBlock == nullptr) buildAlphaTable();
    BlendRoutines = *vector;
    vectorChosen = true;
  } else {
    BlendRoutines = PlainBlendRoutines();
    vectorChosen = false;
  }
}

void FinalizePX32Blend() {
  // Nothing may reach the vector forms once their table is gone.
  BlendRoutines = PlainBlendRoutines();
  vectorChosen = false;
  freeAlphaTable();
}

}  // namespace px
