/*
 * Turns font programs embedded in a PDF into complete OpenType data that the Windows text engine
 * accepts, installs that data as a private memory font, and answers the face-name, glyph-name and
 * code lookups that drawing text needs. The TrueType path reads the table directory into a
 * TTableStore and repairs or replaces tables in it. The CFF path parses the bare CFF program,
 * works out names, encoding, advances and a cmap, and wraps the unchanged CFF bytes in newly built
 * tables. Both paths call MakeFaceName before building the name table and end in Install, and only
 * a font whose Install succeeded fills a LOGFONT or hands out private code points.
 */
#include "pdf/gui/UnitFontEmbedding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>

#include "pdf/UnitFontConstants.h"
#include "pdf/UnitFontInformation.h"
#include "platform/core/Debug.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "platform/gui/FontResources.h"

namespace px {

namespace {

// The string identifiers of the CFF Expert Encoding by code (0: no glyph).
constexpr uint16_t CFFExpertEncoding[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 229, 230, 0, 231, 232, 233, 234, 235, 236, 237, 238, 13, 14, 15, 99,
    239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 27, 28, 249, 250, 251, 252,
    0, 253, 254, 255, 256, 257, 0, 0, 0, 258, 0, 0, 259, 260, 261, 262,
    0, 0, 263, 264, 265, 0, 266, 109, 110, 267, 268, 269, 0, 270, 271, 272,
    273, 274, 275, 276, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 288,
    289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302, 303, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 304, 305, 306, 0, 0, 307, 308, 309, 310, 311, 0, 312, 0, 0, 313,
    0, 0, 314, 315, 0, 0, 316, 317, 318, 0, 0, 0, 158, 155, 163, 319,
    320, 321, 322, 323, 324, 325, 0, 0, 326, 150, 164, 169, 327, 328, 329, 330,
    331, 332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346,
    347, 348, 349, 350, 351, 352, 353, 354, 355, 356, 357, 358, 359, 360, 361, 362,
    363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374, 375, 376, 377, 378,
};

// Counts every face name ever made; each MakeFaceName increments it, so a face name's six-letter
// tag differs from earlier ones until the count passes 26^6.
std::atomic<uint32_t> gFaceCounter{0};

// Big-endian readers and writers for the sfnt and CFF formats; callers must check that 2 or 4
// bytes remain.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v >> 16));
  Put16(p + 2, uint16_t(v));
}

// The tables of a program being rebuilt: replaced tables keep their bytes here.
struct TTableStore {
  // Entries point either into the caller's font file or into owned, so the file must outlive the
  // store until the font data is built.
  TTFontTables list;
  // A deque keeps earlier elements in place on push_back, so Data pointers handed out by Set stay
  // valid when later tables are added.
  std::deque<TBytes> owned;

  // Returns an empty span when the tag is absent, which the size checks of the callers treat as a
  // missing table.
  std::span<const uint8_t> Get(std::string_view tag) const {
    int32_t i = FindTable(list, tag);
    if (i < 0) return {};
    return {list[size_t(i)].Data, list[size_t(i)].Length};
  }
  // Stores the bytes first and points the entry at them; a replaced table's old bytes stay in
  // owned until the store dies.
  void Set(std::string_view tag, TBytes bytes) {
    owned.push_back(std::move(bytes));
    const TBytes& b = owned.back();
    int32_t i = FindTable(list, tag);
    if (i < 0) {
      AddTable(list, tag, uint32_t(b.size()), b.data());
    } else {
      list[size_t(i)].Length = uint32_t(b.size());
      list[size_t(i)].Data = b.data();
    }
  }
};

// Packs a record into a zero-filled buffer of the given size, so bytes the template does not cover
// stay zero.
template <typename T>
TBytes Packed(const T& record, TFieldTemplate tmpl, size_t size) {
  TBytes out(size, 0);
  PackRecord(&record, out.data(), tmpl);
  return out;
}

}  // namespace

// Reports how many face names have been made so far.
uint32_t EmbeddedFontCounter() { return gFaceCounter.load(); }

// Only a font whose Install succeeded holds a handle, so a failed font removes nothing.
TEmbeddedFont::~TEmbeddedFont() {
  if (handle_) RemoveFontMemResourceEx(handle_);
}

// Builds a subset-style name "XXXXXX+family": control characters are dropped, any prefix up to the
// first '+' is removed, the whole is cut to 31 characters, and an empty family becomes "Unknown".
void TEmbeddedFont::MakeFaceName(std::string_view family) {
  std::string name;
  for (char ch : family)
    if (uint8_t(ch) >= 32) name += ch;
  size_t plus = name.find('+');
  if (plus != std::string::npos) name.erase(0, plus + 1);
  name = "AAAAAA+" + name;
  // The cut happens before "Unknown" is appended; seven characters are the tag and the plus sign
  // alone, and 7 + 7 stays under 31.
  if (name.size() > 31) name.resize(31);
  if (name.size() == 7) name += "Unknown";
  // The counter is written in base 26, lowest digit first: a count of 27 gives digits 1 and 1 and
  // so the tag "BBAAAA".
  uint32_t c = ++gFaceCounter;
  for (int m = 0; m < 6; ++m) {
    name[size_t(m)] = char('A' + c % 26);
    c /= 26;
  }
  faceName_ = name;
}

// The data is kept only if the text engine took it; on refusal the handle stays null and the font
// counts as not installed.
bool TEmbeddedFont::Install(TBytes data) {
  handle_ = AddFontMemResourceEx(data.data(), data.size());
  if (!handle_) {
    OutputDebugString("Embedded font " + faceName_ + " was refused by the text engine.");
    return false;
  }
  // The bytes are kept alive as long as the handle exists.
  fontData_ = std::move(data);
  return true;
}

// Overwrites only what the embedded font knows: the face name always, the charset for symbol
// fonts, and italic and weight only where they are not 0 (unknown).
bool TEmbeddedFont::FillLogFont(TLogFontA& font) const {
  if (!IsInstalled()) return false;
  // Truncates to the face-name buffer, leaving room for the terminating zero.
  size_t n = std::min(faceName_.size(), size_t(LF_FACESIZE - 1));
  std::memcpy(font.lfFaceName, faceName_.data(), n);
  font.lfFaceName[n] = 0;
  if (symbol_) font.lfCharSet = DEFAULT_CHARSET;
  // italic_ is 0 for unknown, 1 for upright and 2 for italic.
  if (italic_ != 0) font.lfItalic = italic_ == 2 ? 1 : 0;
  if (weight_ != 0) font.lfWeight = weight_;
  return true;
}

std::vector<uint16_t> TEmbeddedFont::GlyphNameToUnicode(std::string_view name, bool quiet) const {
  return px::GlyphNameToUnicode(name, quiet);
}

// ---------------------------------------------------------------------------
// TrueType

TEmbeddedTTFont::TEmbeddedTTFont(const TBytes& fontFile, bool allowSymbolic, std::string_view baseFontName) {
  // Any exception from parsing leaves the font uninstalled; the object is still built and
  // IsInstalled reports the failure.
  try {
    if (!Rebuild(fontFile, allowSymbolic, baseFontName)) OutputDebugString("Unable to use embedded TrueType fontfile.");
  } catch (const std::exception& e) {
    OutputDebugString(std::string("Unable to use embedded TrueType fontfile: ") + e.what());
  }
}

// Reads head and maxp, settles the cmap, writes a new name table, and then repairs post, OS/2,
// hmtx, loca and head in that order, because OS/2 needs the code range from the cmap step and head
// needs the glyph bounds gathered while mending loca.
bool TEmbeddedTTFont::Rebuild(const TBytes& fontFile, bool allowSymbolic, std::string_view baseFontName) {
  TTableStore t;
  t.list = ParseTableDirectory(fontFile);
  auto headBytes = t.Get("head");
  auto maxpBytes = t.Get("maxp");
  // 54 bytes is the full head record; only the first 6 bytes of maxp are unpacked, so the 32-byte
  // check is stricter than the unpacking needs.
  if (headBytes.size() < 54 || maxpBytes.size() < 32) {
    OutputDebugString("TrueType fontfile lacks a usable head or maxp table.");
    return false;
  }
  TTHeadTable head{};
  UnpackRecord(headBytes, 0, 54, &head, tplHead);
  TTMaxpShort maxp{};
  UnpackRecord(maxpBytes, 0, 6, &maxp, tplMaxpShort);
  // numGlyphs sets how many loca and hmtx entries must exist.
  const uint32_t numGlyphs = maxp.numGlyphs;

  // Character map: a Windows Unicode or symbol subtable is kept; a Macintosh
  // byte map found before it is rebuilt as a symbol cmap.
  auto cmap = t.Get("cmap");
  bool haveByteMap = false;
  bool usable = false;
  // Only a Windows format 4 subtable stops the scan; a Macintosh byte map is remembered and, if
  // another byte map follows, overwritten by the later one.
  if (cmap.size() >= 4) {
    uint32_t count = Get16(cmap.data() + 2);
    // Stops at the stated count or at the first encoding record that would run past the table,
    // whichever comes first.
    for (uint32_t i = 0; i < count && 4 + (i + 1) * 8 <= cmap.size(); ++i) {
      const uint8_t* rec = cmap.data() + 4 + i * 8;
      uint16_t platform = Get16(rec), encoding = Get16(rec + 2);
      uint64_t off = Get32(rec + 4);
      // A subtable offset must leave room for at least a 6-byte header inside cmap.
      if (off + 6 > cmap.size()) continue;
      const uint8_t* sub = cmap.data() + off;
      uint64_t room = cmap.size() - off;
      uint16_t format = Get16(sub);
      // Encoding 1 makes the font Unicode, encoding 0 a symbol font; both keep their subtable
      // unchanged.
      if (platform == 3 && format == 4 && (encoding == 0 || encoding == 1)) {
        uint64_t length = Get16(sub + 2);
        if (length > room || length < 14) continue;
        uint32_t segX2 = Get16(sub + 6);
        // segCountX2 must cover the endCode array, the pad word and the startCode array (14 +
        // segX2 + 2 + segX2 bytes) inside the stated length.
        if (segX2 < 2 || 16 + 2ull * segX2 > length) continue;
        uint32_t segs = segX2 / 2;
        uint16_t first = 0xFFFF, last = 0;
        // The last segment is skipped because it normally ends at 0xFFFF and would push lastCode_
        // to the top; with segX2 = 4 only the first segment is read.
        for (uint32_t s = 0; s + 1 < segs; ++s) {
          uint16_t end = Get16(sub + 14 + 2 * s);
          uint16_t start = Get16(sub + 16 + segX2 + 2 * s);
          first = std::min(first, start);
          last = std::max(last, end);
        }
        // A map with no real segment reports 0 as both first and last code.
        if (first > last) first = last = 0;
        kind_ = encoding == 1 ? TEmbeddedCMapKind::Unicode : TEmbeddedCMapKind::Symbol;
        firstCode_ = first;
        lastCode_ = last;
        usable = true;
        break;
      }
      // Format 0 is a 6-byte header followed by 256 one-byte glyph ids, hence 262 bytes.
      if (platform == 1 && format == 0 && room >= 262) {
        std::copy(sub + 6, sub + 262, byteMap_.begin());
        haveByteMap = true;
      } else if (platform == 1 && format == 6 && room >= 10) {
        // Format 6 holds firstCode at 6, the entry count at 8 and 16-bit glyph ids from 10; codes
        // past 255 are dropped and glyphs above 255 become glyph 0.
        uint32_t firstCode = Get16(sub + 6), entries = Get16(sub + 8);
        if (10 + 2ull * entries > room) continue;
        byteMap_.fill(0);
        for (uint32_t e = 0; e < entries && firstCode + e < 256; ++e) {
          uint16_t glyph = Get16(sub + 10 + 2 * e);
          byteMap_[firstCode + e] = glyph < 256 ? uint8_t(glyph) : 0;
        }
        haveByteMap = true;
      }
    }
  }
  // A replacement cmap always marks the font as a symbol font, whether it comes from a byte map or
  // from the glyph count.
  if (!usable) {
    TBuiltCMap built;
    if (haveByteMap) {
      built = BuildByteCMap(byteMap_);
    } else if (allowSymbolic) {
      // Also taken when a cmap exists but none of its subtables can be used.
      built = BuildSymbolCMap(numGlyphs);
    } else {
      OutputDebugString("TrueType fontfile has no usable cmap.");
      return false;
    }
    // Taking the code range of the built map keeps the OS/2 first and last character fields in
    // step with the new cmap.
    kind_ = TEmbeddedCMapKind::Symbol;
    firstCode_ = built.FirstCode;
    lastCode_ = built.LastCode;
    t.Set("cmap", WordsToBytes(built.Words));
  }

  // Names: the unique face name, the style after the first comma.
  std::string_view family = baseFontName, style = "Regular";
  // A base font name "Arial,Bold" gives family "Arial" and style "Bold"; without a comma the style
  // stays "Regular".
  if (size_t comma = baseFontName.find(','); comma != std::string_view::npos) {
    family = baseFontName.substr(0, comma);
    style = baseFontName.substr(comma + 1);
  }
  MakeFaceName(family);
  t.Set("name", WordsToBytes(BuildNameTable(faceName_, style, "", head.fontRevision,
                                            kind_ == TEmbeddedCMapKind::Symbol)));

  // A post table under 32 bytes is replaced by a bare format 3 one, and the font is then treated
  // as upright.
  auto post = t.Get("post");
  if (post.size() < 32) {
    TTPostTable p{};
    p.format = 0x00030000;
    t.Set("post", Packed(p, tplPost, 32));
    italic_ = 1;
  } else {
    // The italic angle is a 16.16 value at offset 4; any nonzero angle marks the font italic.
    italic_ = Get32(post.data() + 4) != 0 ? 2 : 1;
  }

  auto hheaBytes = t.Get("hhea");
  if (hheaBytes.size() < 36) {
    OutputDebugString("TrueType fontfile lacks a usable hhea table.");
    return false;
  }
  TTHheaTable hhea{};
  UnpackRecord(hheaBytes, 0, 36, &hhea, tplHhea);

  // OS/2: read what is there, generate what is missing, mend the rest.
  TTOS2Table os2{};
  TTOS2CodePages pages{};
  TTOS2Version2 v2{};
  auto os2Bytes = t.Get("OS/2");
  // OS/2 is read in as many of its three parts as the table holds: 78 bytes for version 0, 86 with
  // code pages for version 1, 96 with the version 2 fields; a missing table starts from zeros with
  // a normal width class.
  if (os2Bytes.size() < 78) {
    os2.usWidthClass = 5;
  } else {
    UnpackRecord(os2Bytes, 0, 78, &os2, tplOS2);
    if (os2Bytes.size() < 86) {
      os2.version = 0;
    } else {
      UnpackRecord(os2Bytes, 78, 8, &pages, tplOS2CodePages);
      if (os2Bytes.size() < 96) {
        os2.version = 1;
      } else {
        // Only 96 bytes are ever written back, so versions above 4 are lowered to 4.
        os2.version = std::min<uint16_t>(os2.version, 4);
        UnpackRecord(os2Bytes, 86, 10, &v2, tplOS2Version2);
      }
    }
  }
  // Embedding restrictions are cleared so the engine does not refuse the font for its licensing
  // bits.
  os2.fsType = 0;
  // Symbol fonts get fixed classification values, no Unicode ranges and a single symbol code-page
  // bit, and at least version 3 so the larger record with the code pages is written.
  if (kind_ == TEmbeddedCMapKind::Symbol) {
    os2.panose[0] = 5;
    os2.panose[2] = 1;
    os2.panose[4] = 1;
    os2.ulUnicodeRange1 = os2.ulUnicodeRange2 = os2.ulUnicodeRange3 = os2.ulUnicodeRange4 = 0;
    pages.ulCodePageRange1 = 0x80000000u;
    pages.ulCodePageRange2 = 0;
    if (os2.version < 3) {
      os2.version = 3;
      v2 = {};
    }
  }
  // Bits 0 (italic) and 5 (bold) of fsSelection are rebuilt from head.macStyle bits 1 and 0; the
  // other bits are kept.
  os2.fsSelection = uint16_t((os2.fsSelection & ~0x21u) | ((head.macStyle & 1) ? 0x20 : 0) |
                             ((head.macStyle & 2) ? 0x01 : 0));
  const int32_t upem = head.unitsPerEm;
  // Only used when both values are 0: with 2048 units and an hhea descender of -434, winAscent
  // becomes 2048 and winDescent 434.
  if (os2.usWinAscent == 0 && os2.usWinDescent == 0) {
    os2.usWinAscent = uint16_t(upem);
    os2.usWinDescent = uint16_t(-hhea.descender);
  }
  // For 1000 units this gives a typo ascender of 800 and a descender of -200.
  if (os2.sTypoAscender == 0 && os2.sTypoDescender == 0) {
    os2.sTypoAscender = int16_t(upem * 8 / 10);
    os2.sTypoDescender = int16_t(upem * 8 / 10 - upem);
  }
  // MulDiv rounds, so with 1000 units each zero script size becomes 667; the strikeout position
  // becomes 333 and the average width 500.
  for (int16_t* size : {&os2.ySubscriptXSize, &os2.ySubscriptYSize, &os2.ySuperscriptXSize, &os2.ySuperscriptYSize})
    if (*size == 0) *size = int16_t(MulDiv(upem, 2, 3));
  if (os2.yStrikeoutPosition == 0) os2.yStrikeoutPosition = int16_t(MulDiv(upem, 1, 3));
  if (os2.xAvgCharWidth == 0) os2.xAvgCharWidth = int16_t(MulDiv(upem, 1, 2));
  // The character range always follows the cmap found or built above, replacing what OS/2 said.
  os2.usFirstCharIndex = firstCode_;
  os2.usLastCharIndex = lastCode_;
  {
    // The written size follows the possibly raised version, so a symbol font upgraded to version 3
    // gets all 96 bytes.
    size_t size = os2.version == 0 ? 78 : os2.version == 1 ? 86 : 96;
    TBytes out(size, 0);
    PackRecord(&os2, out.data(), tplOS2);
    if (size >= 86) PackRecord(&pages, out.data() + 78, tplOS2CodePages);
    if (size >= 96) PackRecord(&v2, out.data() + 86, tplOS2Version2);
    t.Set("OS/2", std::move(out));
  }
  // Weights outside 1..1000 leave weight_ at 0, so FillLogFont keeps the caller's weight.
  if (os2.usWeightClass >= 1 && os2.usWeightClass <= 1000) weight_ = os2.usWeightClass;

  // hmtx must hold every metric the header promises.
  {
    auto hmtx = t.Get("hmtx");
    // The check asks for 4 bytes per long metric plus 2 per glyph; with 100 glyphs and 100 long
    // metrics that is 400 bytes, and short tables are padded with zeros.
    size_t need = 2ull * numGlyphs + 2ull * hhea.numberOfHMetrics;
    if (hmtx.size() < need) {
      TBytes out(need, 0);
      std::copy(hmtx.begin(), hmtx.end(), out.begin());
      t.Set("hmtx", std::move(out));
    }
  }

  // loca: required; made monotonic and kept inside glyf.
  auto loca = t.Get("loca");
  auto glyf = t.Get("glyf");
  const bool longLoca = head.indexToLocFormat != 0;
  const size_t entry = longLoca ? 4 : 2;
  // numGlyphs + 1 entries are needed, the last marking the end of the final glyph.
  if (loca.size() < (size_t(numGlyphs) + 1) * entry) {
    OutputDebugString("TrueType fontfile lacks a usable loca table.");
    return false;
  }
  TBytes newLoca(loca.begin(), loca.end());
  uint64_t previous = 0;
  bool haveBounds = false;
  int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  for (uint32_t g = 0; g <= numGlyphs; ++g) {
    uint8_t* p = newLoca.data() + g * entry;
    // Short entries store half the offset, so 0x0005 means byte 10.
    uint64_t off = longLoca ? Get32(p) : uint64_t(Get16(p)) * 2;
    // Clamping between the previous offset and the glyf size makes the entries non-decreasing and
    // keeps every glyph inside glyf.
    off = std::clamp<uint64_t>(off, previous, glyf.size());
    if (longLoca) Put32(p, uint32_t(off)); else Put16(p, uint16_t(off / 2));
    // Entry g closes glyph g - 1, which starts at previous; only glyphs with at least the 10-byte
    // header that holds the bounding box add to the bounds.
    if (g > 0 && off - previous >= 10) {
      const uint8_t* gh = glyf.data() + previous;
      int16_t b[4] = {int16_t(Get16(gh + 2)), int16_t(Get16(gh + 4)), int16_t(Get16(gh + 6)), int16_t(Get16(gh + 8))};
      if (!haveBounds) {
        xMin = b[0], yMin = b[1], xMax = b[2], yMax = b[3];
        haveBounds = true;
      } else {
        xMin = std::min(xMin, b[0]), yMin = std::min(yMin, b[1]);
        xMax = std::max(xMax, b[2]), yMax = std::max(yMax, b[3]);
      }
    }
    // Odd offsets of the short format cannot be written back; keep them even.
    previous = longLoca ? off : off & ~uint64_t(1);
  }
  // The repaired copy replaces loca even where no entry changed.
  t.Set("loca", std::move(newLoca));
  if (haveBounds) {
    head.xMin = xMin, head.yMin = yMin, head.xMax = xMax, head.yMax = yMax;
  }
  // Flag bit 0x10 is cleared unless both hdmx and LTSH are present.
  if ((head.flags & 0x10) && (t.Get("hdmx").empty() || t.Get("LTSH").empty())) head.flags &= uint16_t(~0x10u);
  t.Set("head", Packed(head, tplHead, 54));

  // The bounds gathered above go into head before packing; symbol_ is set only after a successful
  // install.
  if (!Install(BuildTTFontData(t.list, false))) return false;
  symbol_ = kind_ == TEmbeddedCMapKind::Symbol;
  return true;
}

}  // namespace px

// ---------------------------------------------------------------------------
// CFF

namespace px {

namespace {

// Start and Length of each item are absolute positions in the CFF data.
struct TCFFParsedIndex {
  struct Item {
    size_t Start = 0, Length = 0;
  };
  std::vector<Item> Items;
  // Next structure begins here; for an empty INDEX this is just past the 2-byte count.
  size_t End = 0;  // first byte after the INDEX
};

// Every offset is checked: out of order or outside the data refuses the font.
bool ParseIndex(std::span<const uint8_t> d, size_t pos, TCFFParsedIndex& index) {
  // The index is reset first, so a failed parse leaves no stale items.
  index = {};
  if (pos + 2 > d.size()) return false;
  uint32_t count = Get16(d.data() + pos);
  if (count == 0) {
    index.End = pos + 2;
    return true;
  }
  // A non-empty INDEX also needs the offset-size byte after the count.
  if (pos + 3 > d.size()) return false;
  uint32_t offSize = d[pos + 2];
  // Offset sizes outside 1..4 throw rather than return false, so the constructor's catch logs
  // them.
  if (offSize < 1 || offSize > 4) throw Exception(Format("Unsupported offset size: %d.", int(offSize)));
  size_t offsets = pos + 3;
  if (offsets + (size_t(count) + 1) * offSize > d.size()) return false;
  // Offsets count from the byte before the data: with count 2, offSize 1 at position 0 the offsets
  // fill bytes 3..5, base is 5, and offset 1 points at byte 6.
  size_t base = offsets + (size_t(count) + 1) * offSize - 1;
  auto offsetAt = [&](uint32_t i) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < offSize; ++k) v = v << 8 | d[offsets + size_t(i) * offSize + k];
    return size_t(v);
  };
  // The first offset must be 1; anything else is refused.
  size_t previous = offsetAt(0);
  if (previous != 1) return false;
  for (uint32_t i = 1; i <= count; ++i) {
    size_t next = offsetAt(i);
    // Each offset must not go backwards and must stay inside the data.
    if (next < previous || base + next > d.size()) return false;
    index.Items.push_back({base + previous, next - previous});
    previous = next;
  }
  // The last offset marks the end of the final item and so the end of the INDEX.
  index.End = base + previous;
  return true;
}

// Real records whether the operand was written as a real number, which DictInt uses to decide
// between truncating and rounding.
struct TDictValue {
  double Value = 0;
  bool Real = false;
};
using TDict = std::map<int, std::vector<TDictValue>>;  // 12 x operators as 1200 + x

// Operands are gathered until an operator byte (0..21) arrives; the operator then takes them all,
// and a repeated operator keeps only its last set.
TDict ParseDict(std::span<const uint8_t> d) {
  TDict dict;
  std::vector<TDictValue> operands;
  size_t i = 0;
  while (i < d.size()) {
    uint8_t b0 = d[i];
    // Byte 12 escapes a second byte, so operator 12 7 is stored as 1207.
    if (b0 <= 21) {
      int op = b0;
      ++i;
      if (b0 == 12) {
        if (i >= d.size()) break;
        op = 1200 + d[i++];
      }
      // Only the listed operators are kept; the other known ones fall through to the default
      // branch and are dropped without a message, and unknown ones are logged.
      switch (op) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 13: case 15: case 16: case 17: case 18: case 19:
        case 20: case 21: case 1200: case 1201: case 1202: case 1203: case 1204: case 1207: case 1221: case 1222:
        case 1230: case 1234: case 1236: case 1237:
          dict[op] = operands;
          break;
        case 1231: OutputDebugString("CIDFontVersion"); break;
        case 1232: OutputDebugString("CIDFontRevision"); break;
        case 1233: OutputDebugString("CIDFontType"); break;
        default:
          if ((op >= 6 && op <= 11) || op == 14 || (op >= 1209 && op <= 1215) || op == 1217 || op == 1235 || op == 1238)
            break;
          OutputDebugString(op >= 1200 ? Format("Operand 12 %d", op - 1200) : Format("Operand %d", op));
      }
      operands.clear();
      continue;
    }
    // Checked before any operand is added, so at most 48 are held before an operator clears them.
    if (operands.size() >= 48) throw Exception("CFF DICT holds more than 48 operands.");
    // 28 is a 16-bit and 29 a 32-bit signed integer following the byte; if the data is too short
    // the DICT ends instead.
    if (b0 == 28 && i + 3 <= d.size()) {
      operands.push_back({double(int16_t(Get16(d.data() + i + 1))), false});
      i += 3;
    } else if (b0 == 29 && i + 5 <= d.size()) {
      operands.push_back({double(int32_t(Get32(d.data() + i + 1))), false});
      i += 5;
    } else if (b0 == 30) {
      std::string text;
      ++i;
      bool done = false;
      while (i < d.size() && !done) {
        uint8_t byte = d[i++];
        for (uint8_t nibble : {uint8_t(byte >> 4), uint8_t(byte & 15)}) {
          if (done) break;
          // Each nibble of a real is a digit, a point, an exponent, a minus sign or the end mark:
          // bytes 1e e2 a2 5f read as "-2.25"; nibble 0xD adds nothing.
          if (nibble <= 9) text += char('0' + nibble);
          else if (nibble == 0xA) text += '.';
          else if (nibble == 0xB) text += "E";
          else if (nibble == 0xC) text += "E-";
          else if (nibble == 0xE) text += "-";
          else if (nibble == 0xF) done = true;
        }
      }
      // The format's decimal point is a point in every locale; a real that
      // is no number or too large for a double counts as 0.
      double v = 0;
      if (!TryInvariantStrToFloat(text, v)) v = 0;
      operands.push_back({v, true});
    } else if (b0 >= 32 && b0 <= 246) {
      // One-byte integers map 32..246 to -107..107, so byte 139 is 0.
      operands.push_back({double(b0 - 139), false});
      ++i;
    } else if (b0 >= 247 && b0 <= 250 && i + 2 <= d.size()) {
      // Two-byte positives cover 108..1131: bytes 247 0 give 108.
      operands.push_back({double((b0 - 247) * 256 + d[i + 1] + 108), false});
      i += 2;
    } else if (b0 >= 251 && b0 <= 254 && i + 2 <= d.size()) {
      // Two-byte negatives mirror them, covering -108..-1131: bytes 251 0 give -108.
      operands.push_back({double(-(b0 - 251) * 256 - d[i + 1] - 108), false});
      i += 2;
    } else {
      break;  // 31, 255, reserved or cut short: the DICT ends here
    }
  }
  return dict;
}

// A value the font uses as a whole number. The format lets any number stand
// there, and writers put reals into the widths (333.3333333333), so a real
// is rounded rather than refused.
int32_t DictInt(const TDict& dict, int op, int32_t fallback, size_t index = 0) {
  // An absent operator or a missing operand position yields the fallback.
  auto it = dict.find(op);
  if (it == dict.end() || index >= it->second.size()) return fallback;
  const double value = it->second[index].Value;
  // Integer operands were stored exactly, so the cast cannot lose anything.
  if (!it->second[index].Real) return int32_t(value);
  // A NaN real fails the self-comparison and yields the fallback; other reals are clamped to the
  // int32 range and rounded, so 333.3333 gives 333.
  if (!(value == value)) return fallback;
  return int32_t(std::lround(std::clamp(value, double(INT32_MIN), double(INT32_MAX))));
}

// Returns the value as stored, integer or real, with no range check; callers clamp.
double DictReal(const TDict& dict, int op, double fallback, size_t index = 0) {
  auto it = dict.find(op);
  if (it == dict.end() || index >= it->second.size()) return fallback;
  return it->second[index].Value;
}

// The advance of a Type 2 charstring: the extra first operand of the first
// operator that clears the stack, else the default width. Subroutines are
// followed (to a bounded depth), since subset writers often move a glyph's
// first hints into one.
struct TWidthScan {
  std::span<const uint8_t> data;
  std::vector<TCFFParsedIndex::Item> local, global;
  std::vector<double> stack;
  int32_t width = 0;
  bool done = false;

  // Subroutine numbers are stored minus a bias chosen by the subroutine count: under 1240 items an
  // operand of -107 calls item 0.
  static int32_t Bias(size_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

  // The scan stops at the first operator that fixes the width, at an unknown operator, or on a bad
  // call; done also stops every enclosing call, while a return only ends the current subroutine.
  void Run(std::span<const uint8_t> cs, int depth, int32_t nominalWidth) {
    size_t i = 0;
    while (i < cs.size() && !done) {
      uint8_t b0 = cs[i];
      if (b0 == 28 && i + 3 <= cs.size()) {
        stack.push_back(int16_t(Get16(cs.data() + i + 1)));
        i += 3;
      } else if (b0 >= 32 && b0 <= 246) {
        stack.push_back(b0 - 139);
        ++i;
      } else if (b0 >= 247 && b0 <= 250 && i + 2 <= cs.size()) {
        stack.push_back((b0 - 247) * 256 + cs[i + 1] + 108);
        i += 2;
      } else if (b0 >= 251 && b0 <= 254 && i + 2 <= cs.size()) {
        stack.push_back(-(b0 - 251) * 256 - cs[i + 1] - 108);
        i += 2;
      } else if (b0 == 255 && i + 5 <= cs.size()) {
        // Operator 255 carries a 16.16 number, unlike byte 255 in a DICT.
        stack.push_back(int32_t(Get32(cs.data() + i + 1)) / 65536.0);
        i += 5;
      } else {
        ++i;
        // These stack-clearing operators take an even number of arguments, so an odd count means
        // the first operand is the width: a stack {50, 10, 20} at hstem gives 50 plus
        // nominalWidth.
        bool odd = stack.size() % 2 == 1;
        switch (b0) {
          case 1: case 3: case 18: case 23: case 19: case 20: case 21: case 14: case 5: case 6: case 7:
            if (odd) width = int32_t(std::lround(stack.front())) + nominalWidth;
            done = true;
            return;
          // hmoveto and vmoveto take one argument, so two on the stack means the first is the
          // width.
          case 22: case 4:
            if (stack.size() == 2) width = int32_t(std::lround(stack.front())) + nominalWidth;
            done = true;
            return;
          // The call number is popped before the jump; more than 10 nested calls stop the scan.
          case 10: case 29: {
            const auto& subrs = b0 == 10 ? local : global;
            if (stack.empty() || depth >= 10) {
              done = true;
              return;
            }
            // The callsubr operand plus the bias must land inside the chosen subroutine list, or
            // the scan stops with the width found so far.
            int64_t k = int64_t(std::lround(stack.back())) + Bias(subrs.size());
            stack.pop_back();
            if (k < 0 || size_t(k) >= subrs.size()) {
              done = true;
              return;
            }
            // Runs the subroutine on the shared stack, so operands left by it reach the caller's
            // next operator.
            Run(data.subspan(subrs[size_t(k)].Start, subrs[size_t(k)].Length), depth + 1, nominalWidth);
            break;
          }
          case 11:  // return
            return;
          default:
            done = true;
            return;
        }
      }
      // Stack growth past 48 ends the scan and keeps the current width.
      if (stack.size() > 48) done = true;
    }
  }
};

// Shifts the Unix time count by the seconds between 1904 and 1970, the epoch of the head table's
// date fields.
uint32_t SecondsSince1904() {
  return uint32_t(int64_t(std::time(nullptr)) + 2082844800LL);
}

}  // namespace

// The boolean is ignored: symbolic handling here depends only on the CFF data.
TEmbeddedCFFFont::TEmbeddedCFFFont(const TBytes& fontFile, bool, std::string_view baseFontName) {
  try {
    if (!Rebuild(fontFile, baseFontName)) OutputDebugString("Unable to use embedded CFF fontfile.");
  } catch (const std::exception& e) {
    OutputDebugString(std::string("Unable to use embedded CFF fontfile: ") + e.what());
  }
}

// Reads the CFF header, the four leading INDEXes and the Top DICT, then derives names, charset,
// encoding, advances and a cmap, builds head, maxp, cmap, hhea, OS/2, hmtx, post and name around
// the unchanged CFF bytes, and installs the result.
bool TEmbeddedCFFFont::Rebuild(const TBytes& fontFile, std::string_view baseFontName) {
  std::span<const uint8_t> d(fontFile);
  std::string_view family = baseFontName, style = "Regular";
  size_t split = baseFontName.find(',');
  // Unlike the TrueType path, a hyphen also splits family from style when there is no comma.
  if (split == std::string_view::npos) split = baseFontName.find('-');
  if (split != std::string_view::npos) {
    family = baseFontName.substr(0, split);
    style = baseFontName.substr(split + 1);
  }

  // Byte 0 is the major version and byte 2 the header size, where the Name INDEX starts.
  if (d.size() < 4 || d[0] != 1 || d[2] < 4) {
    OutputDebugString("CFF fontfile has an unknown header.");
    return false;
  }
  // The Name, Top DICT, String and Global Subr INDEXes follow one another; only a file with one
  // font and a non-empty Top DICT is accepted.
  TCFFParsedIndex names, tops, strings, globals;
  if (!ParseIndex(d, d[2], names) || !ParseIndex(d, names.End, tops) || !ParseIndex(d, tops.End, strings) ||
      !ParseIndex(d, strings.End, globals) || names.Items.size() != 1 || tops.Items.size() != 1 ||
      tops.Items[0].Length == 0) {
    OutputDebugString("CFF fontfile has a damaged INDEX.");
    return false;
  }
  auto sub = [&](size_t start, size_t length) { return d.subspan(start, length); };
  TDict top = ParseDict(sub(tops.Items[0].Start, tops.Items[0].Length));
  // String ids below 391 are the standard strings; higher ids index the String INDEX from 0, and
  // ids past its end give an empty string.
  auto stringOf = [&](int32_t sid) -> std::string {
    if (sid >= 0 && sid < 391) return StandardStringA(sid);
    size_t k = size_t(sid) - 391;
    if (sid < 0 || k >= strings.Items.size()) return {};
    auto s = sub(strings.Items[k].Start, strings.Items[k].Length);
    return std::string(s.begin(), s.end());
  };
  std::string notice = top.count(1200) ? stringOf(DictInt(top, 1200, 0)) : stringOf(DictInt(top, 1, -1));
  std::string weight = stringOf(DictInt(top, 4, -1));
  // The presence of ROS (12 30) marks a CID-keyed font.
  const bool cid = top.count(1230) != 0;

  TDict priv;
  int64_t privateOffset = 0;
  // For a CID font the first Font DICT with an in-range Private entry supplies the widths for all
  // glyphs; FDSelect is only checked and logged.
  if (cid) {
    TCFFParsedIndex fds;
    int32_t fdArray = DictInt(top, 1236, 0);
    if (fdArray <= 0 || !ParseIndex(d, size_t(fdArray), fds) || fds.Items.empty()) {
      OutputDebugString("CID font has more than one DICT ");
      return false;
    }
    for (const auto& item : fds.Items) {
      TDict fd = ParseDict(sub(item.Start, item.Length));
      int32_t size = DictInt(fd, 18, 0, 0), offset = DictInt(fd, 18, 0, 1);
      if (size > 0 && offset > 0 && size_t(offset) + size_t(size) <= d.size() && priv.empty()) {
        priv = ParseDict(sub(size_t(offset), size_t(size)));
        privateOffset = offset;
      }
    }
    int32_t fdSelect = DictInt(top, 1237, 0);
    if (fdSelect > 0 && size_t(fdSelect) < d.size() && d[size_t(fdSelect)] == 0)
      OutputDebugString("Support FDSelect format 0");
  } else {
    // Private holds size then offset; a missing or out-of-range entry leaves priv empty, so both
    // widths fall back to 0.
    int32_t size = DictInt(top, 18, 0, 0), offset = DictInt(top, 18, 0, 1);
    if (size > 0 && offset > 0 && size_t(offset) + size_t(size) <= d.size()) {
      priv = ParseDict(sub(size_t(offset), size_t(size)));
      privateOffset = offset;
    }
  }
  // Operator 20 is the default width used when a charstring carries none; operator 21 is added to
  // every width a charstring does carry.
  const int32_t defaultWidth = DictInt(priv, 20, 0), nominalWidth = DictInt(priv, 21, 0);

  TCFFParsedIndex charStrings;
  int32_t csOffset = DictInt(top, 17, 0);
  if (csOffset <= 0 || !ParseIndex(d, size_t(csOffset), charStrings)) {
    OutputDebugString("CFF fontfile has no usable CharStrings.");
    return false;
  }
  // The CharStrings count is the glyph count, including .notdef at glyph 0.
  const size_t n = charStrings.Items.size();
  if (n < 2) {
    OutputDebugString("Font has no glyphs. (except possibly .notdef)");
    return false;
  }

  // charset: glyph to string identifier (or CID)
  std::vector<uint16_t> charset(n, 0);
  // Offsets 0, 1 and 2 name predefined charsets; anything larger is a position in the data.
  int32_t charsetOffset = DictInt(top, 15, 0);
  if (charsetOffset == 0) {
    // The predefined ISOAdobe charset maps glyph g to string id g for the first 228 glyphs.
    for (size_t g = 1; g < n && g <= 228; ++g) charset[g] = uint16_t(g);
  } else if (charsetOffset == 1) {
    // The Expert charset holds the Expert Encoding's glyphs in code order.
    size_t g = 1;
    for (size_t c = 0; c < 256 && g < n; ++c)
      if (CFFExpertEncoding[c] != 0) charset[g++] = CFFExpertEncoding[c];
  } else if (charsetOffset == 2) {
    OutputDebugString("Implement ExpertSubset charset in CFF font.");
    return false;
  } else {
    size_t p = size_t(charsetOffset);
    if (p >= d.size()) return false;
    uint8_t format = d[p++];
    size_t g = 1;
    // Format 0 lists one id per glyph; format 1 and 2 list ranges with an 8-bit or 16-bit count of
    // extra ids.
    if (format == 0) {
      for (; g < n && p + 2 <= d.size(); ++g, p += 2) charset[g] = Get16(d.data() + p);
    } else if (format == 1 || format == 2) {
      size_t rec = format == 1 ? 3 : 4;
      while (g < n && p + rec <= d.size()) {
        uint32_t first = Get16(d.data() + p);
        uint32_t left = format == 1 ? d[p + 2] : Get16(d.data() + p + 2);
        // A range with first 100 and left 2 gives glyphs the ids 100, 101 and 102.
        for (uint32_t k = 0; k <= left && g < n; ++k) charset[g++] = uint16_t(first + k);
        p += rec;
      }
    } else {
      OutputDebugString("Implement other custom subsets in CFF font.");
      return false;
    }
  }
  // Names stay empty for CID fonts, where charset holds CIDs instead of string ids.
  glyphNames_.assign(n, std::string());
  cidKeyed_ = cid;
  // Walking from the last glyph down lets the lowest glyph win when two glyphs share a CID.
  if (cid)
    for (size_t g = n; g-- > 1;) cidGlyphs_[charset[g]] = uint16_t(g);
  if (!cid)
    for (size_t g = 0; g < n; ++g) glyphNames_[g] = g == 0 ? ".notdef" : stringOf(charset[g]);

  // Encoding: code to glyph.
  if (!cid) {
    std::map<uint16_t, uint16_t> glyphOfSid;
    // Filled downwards like cidGlyphs_, so a repeated string id resolves to its lowest glyph.
    for (size_t g = n; g-- > 1;) glyphOfSid[charset[g]] = uint16_t(g);
    // Encoding offset 0 is Standard and 1 Expert; larger values point at a custom encoding in the
    // data.
    int32_t encodingOffset = DictInt(top, 16, 0);
    if (encodingOffset == 1) {
      for (size_t c = 0; c < 256; ++c)
        if (auto it = glyphOfSid.find(CFFExpertEncoding[c]); CFFExpertEncoding[c] != 0 && it != glyphOfSid.end())
          encoding_[c] = it->second;
    } else if (encodingOffset == 0) {
      // The standard encoding is matched by glyph name, so glyphs absent from the font leave their
      // codes at 0.
      TFontMapping standard = GetEncoding("StandardEncoding");
      std::map<std::string, uint16_t, std::less<>> glyphOfName;
      for (size_t g = n; g-- > 1;) glyphOfName[glyphNames_[g]] = uint16_t(g);
      for (size_t c = 0; c < 256; ++c)
        if (auto it = glyphOfName.find(standard[c].Name); !standard[c].Name.empty() && it != glyphOfName.end())
          encoding_[c] = it->second;
    } else if (size_t p = size_t(encodingOffset); p < d.size()) {
      uint8_t format = d[p++];
      // Format 0 lists one code per glyph in glyph order, starting at glyph 1.
      if ((format & 0x7F) == 0 && p < d.size()) {
        uint32_t codes = d[p++];
        for (uint32_t k = 0; k < codes && p < d.size() && k + 1 < n; ++k) encoding_[d[p++]] = uint16_t(k + 1);
      } else if ((format & 0x7F) == 1 && p < d.size()) {
        // Format 1 gives ranges of first code and extra count, filled with consecutive glyphs;
        // codes wrap at 256.
        uint32_t ranges = d[p++];
        uint32_t g = 1;
        for (uint32_t r = 0; r < ranges && p + 2 <= d.size(); ++r, p += 2)
          for (uint32_t k = 0; k <= d[p + 1] && g < n; ++k) encoding_[(d[p] + k) & 0xFF] = uint16_t(g++);
      }
      // The high format bit adds supplements, each a code and a string id mapped through
      // glyphOfSid.
      if ((format & 0x80) && p < d.size()) {
        uint32_t sups = d[p++];
        for (uint32_t k = 0; k < sups && p + 3 <= d.size(); ++k, p += 3)
          if (auto it = glyphOfSid.find(Get16(d.data() + p + 1)); it != glyphOfSid.end()) encoding_[d[p]] = it->second;
      }
    }
  }

  // Advances
  TWidthScan scan;
  scan.data = d;
  for (const auto& item : globals.Items) scan.global.push_back(item);
  // The local Subrs offset counts from the start of the Private DICT.
  if (int32_t subrs = DictInt(priv, 19, 0); subrs > 0 && privateOffset > 0) {
    TCFFParsedIndex local;
    if (ParseIndex(d, size_t(privateOffset) + size_t(subrs), local)) scan.local = local.Items;
  }
  widths_.resize(n);
  uint16_t largest = 0;
  for (size_t g = 0; g < n; ++g) {
    scan.stack.clear();
    scan.done = false;
    // Each glyph starts from the default width, which stays if no width operand is found.
    scan.width = defaultWidth;
    scan.Run(sub(charStrings.Items[g].Start, charStrings.Items[g].Length), 0, nominalWidth);
    int32_t w = scan.width;
    // Negative advances become 0 and large ones 0x7FFF, the range hmtx can hold.
    widths_[g] = uint16_t(std::clamp(w, 0, 0x7FFF));
    largest = std::max(largest, widths_[g]);
  }

  // Top DICT figures
  double matrix3 = DictReal(top, 1207, 0.001, 3);
  // The em size is the reciprocal of the matrix's vertical scale: 0.001 gives 1000 and 0.0005
  // gives 2000; results outside 16..16384 fall back to 1000.
  double upem = matrix3 != 0 ? std::round(1 / matrix3) : 0;
  unitsPerEm_ = upem >= 16 && upem <= 16384 ? uint16_t(upem) : 1000;
  // These bounds are used for any FontBBox value the Top DICT lacks.
  int16_t bbox[4] = {-300, -300, 1300, 1300};
  for (size_t k = 0; k < 4; ++k)
    bbox[k] = int16_t(std::clamp<long>(std::lround(DictReal(top, 5, bbox[k], k)), -32768, 32767));
  const int32_t italicAngle = int32_t(std::lround(std::clamp(DictReal(top, 1202, 0), -90.0, 90.0)));
  const int16_t underlinePos = int16_t(std::clamp(DictReal(top, 1203, -100), -32768.0, 32767.0));
  const int16_t underlineThick = int16_t(std::clamp(DictReal(top, 1204, 50), -32768.0, 32767.0));
  const bool bold = weight == "Bold" || weight == "Black";
  const bool italic = italicAngle != 0;

  // Character map: code point to glyph.
  std::map<uint16_t, uint16_t> cmap;
  // Private code points run upward from U+E000; U+F8FF is never given out, and glyphs that would
  // need it stay out of the cmap.
  uint16_t nextPrivate = 0xE000;
  for (size_t g = 1; g < n; ++g) {
    if (charset[g] == 0) continue;
    // CID glyphs are mapped by glyph index, so the cmap code equals the glyph.
    if (cid) {
      cmap.emplace(uint16_t(g), uint16_t(g));
      continue;
    }
    std::vector<uint16_t> cps = px::GlyphNameToUnicode(glyphNames_[g], true);
    // A glyph without a code point of its own, or whose code point an earlier
    // glyph holds (small caps "a.sc" and old-style figures beside "a" and
    // "one", ligatures spelled from their letters), is reached through a
    // private code point; otherwise a Differences entry naming it would draw
    // the other glyph.
    if (cps.size() != 1 || cmap.contains(cps[0])) {
      // Ending here drops the glyph from the cmap and from privateMap_ alike.
      if (nextPrivate == 0xF8FF) continue;
      cps = {nextPrivate};
      privateMap_.emplace(glyphNames_[g], nextPrivate++);
    }
    cmap.emplace(cps[0], uint16_t(g));
  }
  // Glyphs with id 0 are skipped, so a font whose glyphs all carry 0 has nothing to map.
  if (cmap.empty()) {
    OutputDebugString("CFF fontfile has no character to map.");
    return false;
  }
  // After this fixed prefix, 128 words carry a 256-entry byte map of code to glyph, two entries
  // per word with the even code in the high byte; codes or glyphs of 256 and up stay 0.
  std::vector<uint16_t> words = {0, 3, 0, 3, 0, 290, 1, 0, 0, 28, 3, 1, 0, 290, 0, 262, 0};
  {
    std::array<uint8_t, 256> bytes{};
    for (auto [cp, g] : cmap)
      if (cp < 256 && g < 256) bytes[cp] = uint8_t(g);
    for (size_t k = 0; k < 256; k += 2) words.push_back(uint16_t(bytes[k] << 8 | bytes[k + 1]));
  }
  struct Segment {
    uint16_t start, end, delta;
  };
  std::vector<Segment> segments;
  // The map is ordered, so consecutive codes whose glyph keeps the same delta merge: 65 to glyph 3
  // and 66 to glyph 4 form one segment.
  for (auto [cp, g] : cmap) {
    if (!segments.empty() && segments.back().end + 1 == cp && uint16_t(segments.back().delta + cp) == g)
      segments.back().end = cp;
    else
      segments.push_back({cp, cp, uint16_t(g - cp)});
  }
  // Format 4 needs a final segment ending at 0xFFFF; its delta 1 wraps that code to glyph 0.
  if (segments.back().end != 0xFFFF) segments.push_back({0xFFFF, 0xFFFF, 1});
  const uint16_t segCount = uint16_t(segments.size());
  // With 5 segments this gives power 4 and entrySelector 2, so searchRange is 8 and rangeShift 2.
  uint16_t power = 1, entrySelector = 0;
  while (power * 2 <= segCount) power = uint16_t(power * 2), ++entrySelector;
  const uint16_t searchRange = uint16_t(2 * power);
  // The length is the 14-byte header, the pad word and four arrays of segCount words.
  words.insert(words.end(), {4, uint16_t(16 + 8 * segCount), 0, uint16_t(segCount * 2), searchRange, entrySelector,
                             uint16_t(segCount * 2 - searchRange)});
  for (const Segment& s : segments) words.push_back(s.end);
  words.push_back(0);
  for (const Segment& s : segments) words.push_back(s.start);
  for (const Segment& s : segments) words.push_back(s.delta);
  // Zero range offsets make every segment map by delta alone.
  for (size_t k = 0; k < segments.size(); ++k) words.push_back(0);
  const uint16_t firstCode = cmap.begin()->first, lastCode = cmap.rbegin()->first;

  // The face name must exist before the name table is built from it.
  MakeFaceName(family);

  TTableStore t;
  TTHeadTable head{};
  head.version = 0x00010000;
  head.fontRevision = 0x00010000;
  head.magicNumber = 0x5F0F3CF5;
  head.flags = 11;
  head.unitsPerEm = unitsPerEm_;
  // Both dates are the current time; the file carries no date of its own.
  head.created = head.modified = SecondsSince1904();
  head.xMin = bbox[0], head.yMin = bbox[1], head.xMax = bbox[2], head.yMax = bbox[3];
  head.macStyle = uint16_t((bold ? 1 : 0) | (italic ? 2 : 0));
  head.lowestRecPPEM = 10;
  head.fontDirectionHint = 2;
  t.Set("head", Packed(head, tplHead, 54));
  // Version 0.5 is the short maxp form used for CFF outlines, holding only the glyph count.
  TTMaxpShort maxp{0x00005000, uint16_t(n)};
  t.Set("maxp", Packed(maxp, tplMaxpShort, 6));
  t.Set("cmap", WordsToBytes(words));
  TTHheaTable hhea{};
  hhea.version = 0x00010000;
  hhea.ascender = bbox[3];
  hhea.descender = bbox[1];
  // The line gap equals the depth of the bounding box below the baseline.
  hhea.lineGap = int16_t(-bbox[1]);
  hhea.advanceWidthMax = largest;
  hhea.xMaxExtent = int16_t(largest);
  hhea.caretSlopeRise = 100;
  // For an italic angle of -12 degrees the run is about 21 against a rise of 100.
  hhea.caretSlopeRun = int16_t(std::lround(std::tan(-italicAngle * 3.1416 / 180) * 100));
  // Every glyph gets a long metric, so hmtx holds 4 bytes per glyph with side bearings left at 0.
  hhea.numberOfHMetrics = uint16_t(n);
  t.Set("hhea", Packed(hhea, tplHhea, 36));
  TTOS2Table os2{};
  os2.version = 3;
  os2.xAvgCharWidth = int16_t(unitsPerEm_ / 2);
  os2.usWeightClass = bold ? 700 : 400;
  os2.usWidthClass = 5;
  os2.ySubscriptXSize = os2.ySubscriptYSize = os2.ySuperscriptXSize = os2.ySuperscriptYSize =
      int16_t(MulDiv(unitsPerEm_, 2, 3));
  os2.yStrikeoutPosition = int16_t(MulDiv(unitsPerEm_, 1, 3));
  os2.panose[0] = 2;
  os2.panose[2] = 6;
  os2.panose[3] = 3;
  os2.ulUnicodeRange1 = 1;
  os2.fsSelection = uint16_t((bold ? 0x20 : 0) | (italic ? 1 : 0));
  os2.usFirstCharIndex = firstCode;
  os2.usLastCharIndex = lastCode;
  os2.sTypoAscender = int16_t(unitsPerEm_ * 8 / 10);
  os2.sTypoDescender = int16_t(unitsPerEm_ * 8 / 10 - unitsPerEm_);
  os2.sTypoLineGap = int16_t(unitsPerEm_ / 4);
  os2.usWinAscent = unitsPerEm_;
  os2.usWinDescent = uint16_t(-bbox[1]);
  TTOS2CodePages pages{1, 0};
  TTOS2Version2 v2{int16_t(unitsPerEm_ / 2), 0, 32, 32, 0};
  {
    TBytes out(96, 0);
    PackRecord(&os2, out.data(), tplOS2);
    PackRecord(&pages, out.data() + 78, tplOS2CodePages);
    PackRecord(&v2, out.data() + 86, tplOS2Version2);
    t.Set("OS/2", std::move(out));
  }
  {
    // Only advances are written; the left side bearings stay 0.
    TBytes hmtx(4 * n, 0);
    for (size_t g = 0; g < n; ++g) Put16(hmtx.data() + 4 * g, widths_[g]);
    t.Set("hmtx", std::move(hmtx));
  }
  TTPostTable post{};
  post.format = 0x00030000;
  // The whole-degree angle becomes a 16.16 value.
  post.italicAngle = italicAngle * 65536;
  post.underlinePosition = underlinePos;
  post.underlineThickness = underlineThick;
  t.Set("post", Packed(post, tplPost, 32));
  // "Oblique" is kept only when the style taken from the base name says so; other italics are
  // named "Italic".
  std::string_view nameStyle = bold && italic ? "BoldItalic" : bold ? "Bold" : italic ? (style == "Oblique" ? "Oblique" : "Italic") : "Regular";
  t.Set("name", WordsToBytes(BuildNameTable(faceName_, nameStyle, notice, 0x00010000, false)));
  // The original file is copied whole as the CFF table, so the outlines stay as they came.
  t.Set("CFF ", TBytes(fontFile.begin(), fontFile.end()));

  // Style fields are set before Install, so they hold even when the engine refuses the font.
  italic_ = italic ? 2 : 1;
  weight_ = bold ? 700 : 400;
  return Install(BuildTTFontData(t.list, true));
}

// Returns 256 names by code: codes the encoding leaves at 0 or at a glyph past the name list give
// empty strings, as does a CID font.
std::vector<std::string> TEmbeddedCFFFont::GetGlyphNames() const {
  std::vector<std::string> names(256);
  if (glyphNames_.empty()) return names;
  for (size_t c = 0; c < 256; ++c)
    if (encoding_[c] != 0 && encoding_[c] < glyphNames_.size()) names[c] = glyphNames_[encoding_[c]];
  return names;
}

// Glyph names that received a private code point map to it while the font is installed; all others
// go through the shared name lookup.
std::vector<uint16_t> TEmbeddedCFFFont::GlyphNameToUnicode(std::string_view name, bool quiet) const {
  // Private code points mean something only in the installed program; a
  // substitute face draws the name's own characters.
  if (auto it = privateMap_.find(name); it != privateMap_.end() && IsInstalled()) return {it->second};
  return px::GlyphNameToUnicode(name, quiet);
}

}  // namespace px
