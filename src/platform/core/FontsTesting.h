#pragma once
// What the font registry's tests look at and switch; the program uses none
// of it.
#include <cstdint>

namespace px {

// How often the installed fonts were sorted for a lookup: all of them, or
// only the fonts of the family asked for (when that family comes first in
// any case).
struct TFontSortCounts {
  uint64_t Whole = 0;
  uint64_t Family = 0;
};
TFontSortCounts FontSortCounts();

// How often the registry loaded a font configuration of its own: once in a
// process that needed an answer it did not find kept, never in one that
// found all of them.
uint64_t FontConfigurationLoads();

// How the installed fonts answer from now on: as the program has them
// (answers kept between processes, and sorts of the asked family alone where
// that gives what a sort of all fonts gives), without the kept answers
// (nothing read or written), or by sorting all installed fonts for every
// lookup (nothing kept either). Every answer given so far and the loaded
// font configuration are forgotten, so the next lookups ask again (and read
// the kept answers again) as a new process would.
enum class TFontLookups { Usual, WithoutKeptAnswers, WholeSorts };
void SetFontLookups(TFontLookups how);

}  // namespace px
