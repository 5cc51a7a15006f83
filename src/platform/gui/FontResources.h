#pragma once
// Installing font programs for this process only. A program is first offered
// to the text engine; what it refuses is not installed. Accepted programs join
// the private face list under the family of their own name table, so measuring
// and drawing resolve a logical font to the same bytes. Nothing is written to
// disk or made visible to other processes.
#include <cstddef>
#include <cstdint>

namespace px {

// A handle (0 when the bytes are refused) and the number of faces added.
uint32_t AddFontMemResourceEx(const void* data, size_t size, uint32_t* faceCount = nullptr);
bool RemoveFontMemResourceEx(uint32_t handle);

// Makes fontconfig's current configuration one without fonts or rules, for
// a process that draws text only with font programs it loads itself (raw
// fonts) and has no widgets. The text engine sets up every such font with
// a match on the current configuration: it loads the whole system
// configuration for that when nobody did, and matches against every
// installed font for each font and size, only to learn antialiasing (on
// when nothing says otherwise) and subpixel and hinting details that
// unhinted glyphs do not use. Call it before anything uses the current
// configuration. Text drawn through the family names of installed fonts
// finds none afterwards: a program with widgets keeps the real one. The
// font registry asks a configuration of its own and is not affected.
// False when fontconfig refused it.
bool UseEmptyFontConfiguration();

}  // namespace px
