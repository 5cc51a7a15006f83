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

// How the installed fonts answer from now on: as the program has them
// (answers kept between processes, and sorts of the asked family alone where
// that gives what a sort of all fonts gives), without the kept answers
// (nothing read or written), or by sorting all installed fonts for every
// lookup (nothing kept either). Every answer given so far is forgotten, so
// the next lookups ask again (and read the kept answers again).
enum class TFontLookups { Usual, WithoutKeptAnswers, WholeSorts };
void SetFontLookups(TFontLookups how);

}  // namespace px
