#pragma once
// Each form of the blending routines defines them under the same names in
// its own file (PX32_BlendPlain.cpp, PX32_BlendVector.cpp); this puts one
// form's routines in their slots of a table.
#include "ui/pixels/PX32_Blend.h"

#define PX32_ARRANGE_BLEND_FORMS(table)                                                                          \
  ::px::ArrangeBlendTable(                                                                                       \
      table,                                                                                                     \
      {UntypedRoutine(&blendReg), UntypedRoutine(&blendMem), UntypedRoutine(&blendRegEx),                        \
       UntypedRoutine(&blendMemEx), UntypedRoutine(&blendLine), UntypedRoutine(&blendLineEx),                    \
       UntypedRoutine(&weightedBlendReg), UntypedRoutine(&weightedBlendMem)},                                    \
      {UntypedRoutine(&mergeReg), UntypedRoutine(&mergeMem), UntypedRoutine(&mergeRegEx),                        \
       UntypedRoutine(&mergeMemEx), UntypedRoutine(&mergeLine), UntypedRoutine(&mergeLineEx),                    \
       UntypedRoutine(&weightedMergeReg), UntypedRoutine(&weightedMergeMem)},                                    \
      {UntypedRoutine(&colorAdd), UntypedRoutine(&colorSubtract), UntypedRoutine(&colorDivide),                  \
       UntypedRoutine(&colorModulate), UntypedRoutine(&colorMaximum), UntypedRoutine(&colorMinimum),             \
       UntypedRoutine(&colorDifference), UntypedRoutine(&colorExclusion)})
