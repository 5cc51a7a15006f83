// Font resources: a PDF font dictionary turned into a logical font, a code
// table (simple fonts) or CID metrics (composite fonts), and the placing of
// every glyph of a string.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pdf/UnitFontInformation.h"
#include "pdf/UnitPDFFontMapper.h"
#include "pdf/UnitPDFUtilities.h"
#include "pdf/gui/UnitFontEmbedding.h"
#include "pdf/gui/UnitPDFResources.h"
#include "platform/core/Debug.h"

namespace px {

namespace {

// An installed (or refused) program, owned by its font-file stream so that
// every font dictionary naming the stream shares it.
class TFontProgramHolder : public TPDFAttachedObject {
 public:
  explicit TFontProgramHolder(std::unique_ptr<TEmbeddedFont> font) : Font(std::move(font)) {}
  // Attached to the font-file stream's AttachedObject, so the Program pointer that fonts copy from
  // it stays valid while the stream holds the holder; a refused program is kept too, so later
  // fonts naming the stream do not decode it again.
  std::unique_ptr<TEmbeddedFont> Font;
};

// Bit 3, value 4, of a PDF font descriptor's Flags entry: the Symbolic flag.
constexpr int32_t SymbolicFlag = 4;

// Rounds half away from zero and clamps to the int32 range, so 3e9 gives INT32_MAX and -2.5 gives
// -3; NaN fails both comparisons and gives INT32_MIN.
int32_t roundInt(long double value) {
  if (!(value > -2147483648.0L)) return std::numeric_limits<int32_t>::min();
  if (!(value < 2147483647.0L)) return std::numeric_limits<int32_t>::max();
  return int32_t(std::lround(value));
}

// Null both for a missing object and for one that is not a number, so callers test a single
// pointer.
TPDFNumeric* numeric(TPDFObject* object) { return dynamic_cast<TPDFNumeric*>(object); }

// Gives "null" for a missing object and strips trailing blanks and line breaks, so the text fits
// on one warning line.
std::string textOf(const TPDFObject* object) {
  if (!object) return "null";
  std::string text = AsPDFText(*object);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Pairs bytes big-endian into UTF-16 units: 0x00 0x41 gives 0x0041. An odd trailing byte is
// dropped, so a one-byte input gives no units.
std::vector<uint16_t> unitsOf(std::string_view bytes) {
  std::vector<uint16_t> units;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) units.push_back(uint16_t(uint8_t(bytes[k]) << 8 | uint8_t(bytes[k + 1])));
  return units;
}

// Decodes a stream; false when the object is no stream or its filters fail.
bool decodeStream(TPDFCollection* collection, TPDFDictionary* stream) {
  // A stream state of 0 marks an object that is no stream, and a null stream also fails here, so
  // callers can pass an unchecked dynamic_cast result.
  if (!stream || stream->StreamState() == 0) return false;
  try {
    stream->SetStreamState(2, collection);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// Row-vector convention: a point goes through m and then through n. For example, m = [1 0 0 1 5 0]
// (shift x by 5) and n = [2 0 0 2 0 0] give e = 5·2 = 10: the shift is scaled as well.
TPDFMatrix MultiplyPDFMatrix(const TPDFMatrix& m, const TPDFMatrix& n) {
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3],        m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// ---------------------------------------------------------------------------
// Factory

std::unique_ptr<TPDFResFont> CreateFont(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary) {
  // A missing Type entry is accepted; only a Type that is present and is not the name Font is
  // refused.
  if (TPDFObject* type = dictionary->GetObject(collection, "Type")) {
    auto* name = dynamic_cast<TPDFName*>(type);
    if (!name || name->Name != "Font") throw EPDFException("TPDFResFont: Not a font dictionary.");
  }
  if (TPDFObject* subtype = dictionary->GetObject(collection, "Subtype")) {
    auto* name = dynamic_cast<TPDFName*>(subtype);
    // A Subtype that is not a name is compared by its text, which never equals a kind name, so it
    // ends in the exception with that text in the message.
    const std::string kind = name ? name->Name : textOf(subtype);
    if (kind == "TrueType") return std::make_unique<TPDFResFontTypeTT>(collection, flags, dictionary);
    if (kind == "Type1" || kind == "MMType1") return std::make_unique<TPDFResFontType1>(collection, flags, dictionary);
    if (kind == "Type0") return std::make_unique<TPDFResFontType0>(collection, flags, dictionary);
    if (kind == "Type3") return std::make_unique<TPDFResFontType3>(collection, flags, dictionary);
    throw EPDFException("Fonttype not supported: " + kind);
  }
  // Without a Subtype the kind is guessed from the entries, in this order: CharProcs gives Type 3,
  // a DescendantFonts array gives Type 0, a FontFile2 in the descriptor gives TrueType, and
  // anything else gives Type 1.
  collection->Warning("No fonttype specified. Going to guess...");
  if (dictionary->GetObject(collection, "CharProcs"))
    return std::make_unique<TPDFResFontType3>(collection, flags, dictionary);
  if (dynamic_cast<TPDFArray*>(dictionary->GetObject(collection, "DescendantFonts")))
    return std::make_unique<TPDFResFontType0>(collection, flags, dictionary);
  auto* descriptor = dynamic_cast<TPDFDictionary*>(dictionary->GetObject(collection, "FontDescriptor"));
  if (descriptor && descriptor->GetObject(collection, "FontFile2"))
    return std::make_unique<TPDFResFontTypeTT>(collection, flags, dictionary);
  return std::make_unique<TPDFResFontType1>(collection, flags, dictionary);
}

// ---------------------------------------------------------------------------
// Common steps

TPDFResFont::TPDFResFont(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResource(collection, flags, dictionary) {
  // BaseFont may be a name or a string; any other type, or an empty value, leaves the name
  // "Anonymous".
  TPDFObject* name = Entry(dictionary, "BaseFont");
  if (auto* n = dynamic_cast<TPDFName*>(name))
    BaseFont = n->Name;
  else if (auto* s = dynamic_cast<TPDFString*>(name))
    BaseFont = s->Data;
  if (BaseFont.empty()) BaseFont = "Anonymous";
  // Null when the entry is missing or is no dictionary. Type 0 fonts replace it later with the
  // descendant's descriptor.
  Descriptor = dynamic_cast<TPDFDictionary*>(Entry(dictionary, "FontDescriptor"));
}

// Null-tolerant, so a missing descriptor or encoding dictionary can be passed straight in;
// references are resolved against Document.
TPDFObject* TPDFResFont::Entry(TPDFDictionary* dictionary, std::string_view key) const {
  return dictionary ? dictionary->GetObject(Document, key) : nullptr;
}

void TPDFResFont::SetUnicode(int32_t code, std::string_view bytes) {
  // Codes outside 0..255 are ignored. With no program, or with a usable one, every ToUnicode entry
  // is dropped. A program skipped through bit 0 of Flags still sets HasProgram and leaves
  // ProgramUsable false, so such a font takes the entries.
  if (code < 0 || code > 255 || !HasProgram || ProgramUsable) return;
  Codes[size_t(code)].Unicode = unitsOf(bytes);
}

void TPDFResFont::MapFont() {
  std::string_view name = BaseFont;
  // A subset tag ("ABCDEF+") names no installed font.
  if (name.size() >= 8 && name[6] == '+') name.remove_prefix(7);
  // The subset-tag test needs at least 8 characters with '+' at index 6, so "ABCDEF+Arial" is
  // looked up as "Arial".
  LogFont = PDFFontMapper().Lookup(name);
  // Whatever the mapper returned, underline and strike-out are cleared and the remaining rendering
  // fields are set to fixed values; face, weight and italic come from the lookup.
  LogFont.lfUnderline = 0;
  LogFont.lfStrikeOut = 0;
  LogFont.lfCharSet = 1;
  LogFont.lfOutPrecision = 8;
  LogFont.lfClipPrecision = 0;
  LogFont.lfQuality = 0;
  LogFont.lfPitchAndFamily = 0;
}

void TPDFResFont::ApplyDescriptor() {
  if (!Descriptor) return;
  // The weight is rounded and clamped by roundInt, so a huge or NaN value cannot overflow
  // lfWeight.
  if (auto* weight = numeric(Entry(Descriptor, "FontWeight"))) LogFont.lfWeight = roundInt(weight->AsFloat());
  auto* angle = numeric(Descriptor->GetRequiredObject(Document, "ItalicAngle"));
  // Any non-zero angle of either sign sets italic. A zero angle does not clear italic that the
  // mapper had already set.
  if (angle && angle->AsFloat() != 0) LogFont.lfItalic = 1;
  // Kept for LoadEncoding and the TrueType constructor, which test the Symbolic bit.
  if (auto* flags = numeric(Entry(Descriptor, "Flags"))) DescriptorFlags = roundInt(flags->AsFloat());
}

void TPDFResFont::LoadEmbeddedFont(bool allowSymbolic) {
  if (!Descriptor) return;
  auto* file2 = dynamic_cast<TPDFDictionary*>(Entry(Descriptor, "FontFile2"));
  auto* file3 = dynamic_cast<TPDFDictionary*>(Entry(Descriptor, "FontFile3"));
  auto* file1 = dynamic_cast<TPDFDictionary*>(Entry(Descriptor, "FontFile"));
  // HasProgram records that the descriptor names a program even when bit 0 of Flags then skips
  // loading it; SetUnicode depends on this.
  HasProgram = file1 || file2 || file3;
  if (!HasProgram || (Flags & 1)) return;
  // The precedence is FontFile2, then FontFile3, then FontFile.
  FontFile = file2 ? file2 : file3 ? file3 : file1;
  // Fonts that name an already-loaded stream reuse its program without decoding it or warning
  // again.
  if (auto* holder = dynamic_cast<TFontProgramHolder*>(FontFile->AttachedObject.get())) {
    Program = holder->Font.get();
  } else if (file2 || file3) {
    const char* kind = file2 ? "TrueType" : "CFF";
    // A decoding failure returns before a holder is attached, so each font naming this stream
    // tries again and warns again.
    if (!decodeStream(Document, FontFile)) {
      Document->Warning(std::string("Unable to use embedded ") + kind + " fontfile (corrupt font stream): " + BaseFont);
      return;
    }
    std::unique_ptr<TEmbeddedFont> font;
    if (file2)
      font = std::make_unique<TEmbeddedTTFont>(FontFile->StreamData(), allowSymbolic, BaseFont);
    else
      font = std::make_unique<TEmbeddedCFFFont>(FontFile->StreamData(), allowSymbolic, BaseFont);
    Program = font.get();
    // The holder is attached even when installing fails, so the refused program is shared; Program
    // then stays non-null while ProgramUsable stays false.
    FontFile->AttachedObject = std::make_unique<TFontProgramHolder>(std::move(font));
    if (!Program->IsInstalled()) Document->Warning(std::string("Unable to use embedded ") + kind + " fontfile: " + BaseFont);
  } else {
    // A Type 1 program (FontFile) is never installed: the stream is decoded only to choose the
    // warning, and Program stays null.
    if (!decodeStream(Document, FontFile))
      Document->Warning("Unable to use embedded T1 fontfile (corrupt font stream): " + BaseFont);
    else
      Document->Warning("Unable to use embedded type1 fontfile: " + BaseFont);
    return;
  }
  // FillLogFont both adjusts LogFont for the installed face and decides ProgramUsable.
  if (Program && Program->IsInstalled()) ProgramUsable = Program->FillLogFont(LogFont);
}

void TPDFResFont::LoadEncoding(std::string_view defaultEncoding, const TEmbeddedFont* program, bool quiet) {
  TPDFObject* encoding = Entry(Dictionary, "Encoding");
  // Without an Encoding entry the program's own glyph names give the table, position by position
  // up to code 255. Only if none of the names is non-empty does the built-in encoding apply, with
  // "1on1" for symbolic fonts.
  if (!encoding) {
    std::vector<std::string> names;
    if (program) names = program->GetGlyphNames();
    if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); })) {
      Codes = TFontMapping{};
      for (size_t c = 0; c < 256 && c < names.size(); ++c) {
        if (names[c].empty()) continue;
        Codes[c].Unicode = program->GlyphNameToUnicode(names[c], true);
        Codes[c].Name = names[c];
      }
    } else {
      Codes = GetEncoding((DescriptorFlags & SymbolicFlag) ? std::string_view("1on1") : defaultEncoding);
    }
  } else if (auto* name = dynamic_cast<TPDFName*>(encoding)) {
    Codes = GetEncoding(name->Name);
  } else if (auto* dictionary = dynamic_cast<TPDFDictionary*>(encoding)) {
    auto* base = dynamic_cast<TPDFName*>(Entry(dictionary, "BaseEncoding"));
    Codes = GetEncoding(base ? std::string_view(base->Name) : defaultEncoding);
    if (auto* differences = dynamic_cast<TPDFArray*>(Entry(dictionary, "Differences"))) {
      // Starts at -1, so a glyph name before the first integer throws. Example: [32 /space /exclam
      // 65 /A] sets codes 32, 33 and 65.
      int64_t code = -1;
      for (int32_t k = 0; k < differences->Count(); ++k) {
        TPDFObject* item = differences->GetObject(Document, k);
        if (auto* number = dynamic_cast<TPDFInteger*>(item)) {
          code = number->Value;
          continue;
        }
        auto* glyph = dynamic_cast<TPDFName*>(item);
        if (!glyph) throw EPDFException("TPDFRenderer: Font encoding differences array invalid (1).");
        if (code < 0 || code > 255) throw EPDFException("TPDFRenderer: Font encoding differences array invalid (2).");
        // Each name takes the current code and moves on to the next, so a run of names fills
        // consecutive codes; a run that runs past 255 throws on the name after code 255.
        TEncodingPoint& point = Codes[size_t(code++)];
        if (program) {
          point.Unicode = program->GlyphNameToUnicode(glyph->Name, quiet);
          point.Name = glyph->Name;
        } else {
          // The library lookup may return its own name for the glyph; that name is stored in place
          // of the one in the array.
          std::string stored;
          point.Unicode = GlyphNameToUnicode(glyph->Name, quiet, &stored);
          point.Name = stored.empty() ? glyph->Name : stored;
        }
      }
    }
  } else {
    // Neither a name nor a dictionary: the text still shows through the
    // encoding the font would have had without the entry.
    Codes = GetEncoding(defaultEncoding);
  }

  // MissingWidth fills every code first and Widths then overrides part of them. Only an integer
  // MissingWidth is taken, while Widths accepts any number.
  if (auto* missing = dynamic_cast<TPDFInteger*>(Entry(Descriptor, "MissingWidth")))
    for (TEncodingPoint& point : Codes) point.Width = float(missing->Value);

  auto* firstChar = dynamic_cast<TPDFInteger*>(Entry(Dictionary, "FirstChar"));
  auto* widths = dynamic_cast<TPDFArray*>(Entry(Dictionary, "Widths"));
  // Example: FirstChar 250 with 10 widths reaches index 259 and throws. A non-numeric width leaves
  // the code's earlier width.
  if (firstChar && widths) {
    HasWidths = true;
    for (int32_t k = 0; k < widths->Count(); ++k) {
      // A negative FirstChar would write before the table.
      const int64_t index = int64_t(firstChar->Value) + k;
      if (index < 0 || index > 255) throw EPDFException("Font widths array incorrect.");
      if (auto* width = numeric(widths->GetObject(Document, k))) Codes[size_t(index)].Width = float(width->AsFloat());
    }
  }
  auto* subtype = dynamic_cast<TPDFName*>(Entry(Dictionary, "Subtype"));
  // A Type 1 font without Widths gets built-in widths only when it is a standard font; otherwise
  // HasWidths stays false and the constructor measures the installed face.
  if (!HasWidths && subtype && subtype->Name == "Type1") {
    TBuildInFontInfo info;
    // Only a standard font has widths of its own: the others keep theirs to
    // be measured.
    if (FindStandardFont(BaseFont, info)) {
      ApplyStandardWidths(BaseFont, Codes);
      HasWidths = true;
    }
  }
}

void TPDFResFont::MeasureWidths() {
  try {
    TFontInformation info(LogFont, fiWidths);
    // Each code is measured by its first UTF-16 unit at a size of 1000, which matches the
    // thousandths that AdvanceText expects. A code with no text keeps its width.
    for (TEncodingPoint& point : Codes)
      if (!point.Unicode.empty()) point.Width = float(info.CharWidth(point.Unicode[0], 1000));
  } catch (const Exception& e) {
    // A face that cannot be measured leaves the widths the font gave.
    OutputDebugString(std::string("Font widths not measured: ") + e.Message());
  }
}

// Reads a ToUnicode CMap with a small state machine: 0 is outside any block, 1 and 2 expect the
// source and target of a bfchar pair, and 3, 4 and 5 expect the low, high and target of a bfrange.
// Every entry goes through SetUnicode and its gate.
void TPDFResFont::LoadToUnicode() {
  auto* stream = dynamic_cast<TPDFDictionary*>(Entry(Dictionary, "ToUnicode"));
  if (!decodeStream(Document, stream)) return;
  const TPDFBuffer& data = stream->StreamData();
  // pos is int32, so a buffer beyond INT32_MAX bytes is read only up to that length.
  const int32_t size = int32_t(std::min<size_t>(data.size(), size_t(std::numeric_limits<int32_t>::max())));
  int32_t pos = 0, state = 0, low = 0, high = 0, code = 0;
  while (pos < size) {
    const uint8_t c = data[size_t(pos)];
    // Brackets are skipped as separators, except '[' in state 5, where a bfrange target may be an
    // array that the token parser has to read whole.
    if (IsPDFWhiteSpace(c) || c == ']' || c == '{' || c == '}' || (c == '[' && state != 5)) {
      ++pos;
      continue;
    }
    // "<<" and ">>" are skipped as pairs, so that a dictionary's delimiters are not parsed as hex
    // strings.
    if ((c == '<' || c == '>') && pos + 1 < size && data[size_t(pos) + 1] == c) {
      pos += 2;
      continue;
    }
    if (c == '%') {
      while (pos < size && data[size_t(pos)] != '\n' && data[size_t(pos)] != '\r') ++pos;
      continue;
    }
    const int32_t start = pos;
    std::unique_ptr<TPDFObject> token;
    try {
      token = ParseContentToken(data, pos, false);
    } catch (const Exception&) {
      // A token this reader does not know is passed over byte by byte.
      pos = start + 1;
      state = 0;
      continue;
    }
    // Forces progress when the parser consumed nothing, which would otherwise loop forever on the
    // same byte.
    if (pos <= start) pos = start + 1;
    auto* command = dynamic_cast<TPDFCommand*>(token.get());
    auto* string = dynamic_cast<TPDFString*>(token.get());
    switch (state) {
      case 0:
        // In state 0 every token except these is ignored. After CMapName the rest of the line,
        // which holds the name's value, is skipped.
        if (command && command->Text == "beginbfchar")
          state = 1;
        else if (command && command->Text == "beginbfrange")
          state = 3;
        else if (auto* name = dynamic_cast<TPDFName*>(token.get()); name && name->Name == "CMapName")
          while (pos < size && data[size_t(pos)] != '\n' && data[size_t(pos)] != '\r') ++pos;
        break;
      case 1:
        // Only one-byte source codes are handled. A two-byte code falls back to state 0, and the
        // rest of that block is ignored up to the next begin command.
        if (string && string->Data.size() == 1) {
          code = uint8_t(string->Data[0]);
          state = 2;
        } else {
          state = 0;
        }
        break;
      case 2:
        // The target must be a whole number of UTF-16 units. After a pair the state returns to 1,
        // ready for the next source code.
        if (string && string->Data.size() % 2 == 0) {
          SetUnicode(code, string->Data);
          state = 1;
        } else {
          state = 0;
        }
        break;
      case 3:
        if (string && string->Data.size() == 1) {
          low = uint8_t(string->Data[0]);
          state = 4;
        } else {
          state = 0;
        }
        break;
      case 4:
        if (string && string->Data.size() == 1) {
          high = uint8_t(string->Data[0]);
          state = 5;
        } else {
          state = 0;
        }
        break;
      case 5:
        state = 0;
        // A string target is given to each code from low to high, its first UTF-16 unit raised by
        // one each step. Example: <41> <43> <0061> maps 0x41, 0x42 and 0x43 to a, b and c. With
        // low > high nothing is set.
        if (string && string->Data.size() % 2 == 0) {
          std::string text = string->Data;
          for (int32_t k = low; k <= high; ++k) {
            SetUnicode(k, text);
            if (text.size() >= 2) {
              const uint16_t unit = uint16_t((uint8_t(text[0]) << 8 | uint8_t(text[1])) + 1);
              text[0] = char(unit >> 8);
              text[1] = char(unit & 0xFF);
            }
          }
          state = 3;
        } else if (auto* array = dynamic_cast<TPDFArray*>(token.get()); array && array->Count() == high - low + 1) {
          state = 3;
          for (int32_t k = 0; k < array->Count(); ++k) {
            auto* item = dynamic_cast<TPDFString*>(array->GetItem(k));
            if (!item) {
              state = 0;
              break;
            }
            SetUnicode(low + k, item->Data);
          }
        }
        break;
    }
    // "endbfchar" and "endbfrange" close their block whatever was expected.
    if (command && (command->Text == "endbfchar" || command->Text == "endbfrange")) state = 0;
  }
}

// ---------------------------------------------------------------------------
// Placing glyphs

void TPDFResFont::SelectTextFont(const TPDFTextCallbacks& callbacks, uint32_t color, const TPDFTextState& text,
                                 const TPDFMatrix& ctm) const {
  // The text matrix is applied first and then the CTM, giving text space straight to device space.
  const TPDFMatrix m = MultiplyPDFMatrix(text.Tm, ctm);
  TLogFontA font = LogFont;
  // The logical font takes the glyphs' height and the direction of their
  // baseline; what is left of the matrix (horizontal scaling, skew, a
  // mirror, a negative size) goes with it as the glyphs' shape, so that a
  // squeezed word is drawn squeezed and not as full-width glyphs on top of
  // each other.
  const double em = std::sqrt(double(m[2]) * m[2] + double(m[3]) * m[3]) * std::abs(double(text.Size));
  // The em is the length of the transformed y axis times |Size|. Example: identity Tm, CTM scaled
  // by 2, Size 12 gives em 24 and lfHeight -24.
  font.lfHeight = -roundInt(em);
  font.lfWidth = 0;
  // The baseline angle of the transformed x axis in tenths of a degree, negated. Example: m[0] = 0
  // and m[1] = 1 give 90° and an escapement of -900.
  font.lfEscapement = -roundInt(std::atan2(double(m[1]), double(m[0])) * 1800 / std::numbers::pi);
  font.lfOrientation = font.lfEscapement;
  TPDFGlyphShape shape = PDFUprightGlyphs;
  if (em > 0 && std::isfinite(em)) {
    // The glyph matrix at an em of one pixel, y down (glyph space is y up),
    // taken back through the escapement the device turns the glyphs by.
    const double x = double(text.Size) * text.Tz / 100 / em, y = -double(text.Size) / em;
    const double g[4] = {x * m[0], x * m[1], y * m[2], y * m[3]};
    const double turn = -font.lfEscapement * std::numbers::pi / 1800, cs = std::cos(turn), sn = std::sin(turn);
    const double r[4] = {g[0] * cs + g[1] * sn, -g[0] * sn + g[1] * cs, g[2] * cs + g[3] * sn,
                         -g[2] * sn + g[3] * cs};
    // Glyphs that are only turned keep the upright shape exactly: what is
    // left of them is the escapement's rounding to tenths of a degree.
    bool upright = true;
    for (int k = 0; k < 4; ++k) upright = upright && std::abs(r[k] - PDFUprightGlyphs[size_t(k)]) <= 1e-3;
    // A shape with non-finite or huge entries, as from a nearly degenerate matrix, is dropped and
    // the glyphs stay upright.
    if (!upright && std::all_of(r, r + 4, [](double v) { return std::isfinite(v) && std::abs(v) < 1e6; }))
      for (int k = 0; k < 4; ++k) shape[size_t(k)] = float(r[k]);
  }
  if (callbacks.Select) callbacks.Select(callbacks.SelectData, font, shape, color);
}

// Example: Size 10, dh 500, Tc 1, Tz 50 and identity Tm give tx = 5 + 1 = 6, scaled to 3, so m[4]
// grows by 3.
void TPDFResFont::AdvanceText(TPDFTextState& text, float dv, float dh, bool charSpacing, bool wordSpacing) const {
  float ty = dv / 1000 * text.Size, tx = dh / 1000 * text.Size;
  // Character and word spacing go along the writing direction: ty for vertical fonts, tx for the
  // others.
  float& along = Vertical() ? ty : tx;
  if (charSpacing) along += text.Tc;
  if (wordSpacing) along += text.Tw;
  // Horizontal scaling is applied after the spacing, so the spacing is scaled as well; ty is never
  // scaled.
  tx = tx * text.Tz / 100;
  TPDFMatrix& m = text.Tm;
  // The offset is carried through Tm's linear part, so the move follows any rotation or skew of
  // the text matrix.
  m[4] += m[0] * tx + m[2] * ty;
  m[5] += m[1] * tx + m[3] * ty;
}

void TPDFResFont::EmitGlyphs(const TPDFTextCallbacks& callbacks, uint32_t color, TPDFTextState& text,
                             const TPDFMatrix& ctm, const uint16_t* units, int32_t count, bool glyphIndex, float w0,
                             float w1, float vx, float vy, bool isSpace) const {
  // For vertical writing the origin is first moved back by the position vector (vx, vy). The
  // return move after the advance cancels it, so the net step is the advance alone; for horizontal
  // text both moves are zero.
  AdvanceText(text, -vy, -vx, false, false);
  // The callback is skipped for an empty glyph, invisible text or a missing callback, but the
  // advance below still happens.
  if (count > 0 && color != PDFInvisibleTextColor && callbacks.Glyph) {
    const TPDFMatrix& m = text.Tm;
    // The rise is added along the text y axis; the point is then mapped through the CTM to device
    // space.
    const float x = m[2] * text.Ts + m[4], y = m[3] * text.Ts + m[5];
    callbacks.Glyph(callbacks.GlyphData, units, count, glyphIndex, ctm[0] * x + ctm[2] * y + ctm[4],
                    ctm[1] * x + ctm[3] * y + ctm[5]);
  }
  // Character spacing applies to every glyph; word spacing applies only where the caller marks the
  // glyph as a space.
  AdvanceText(text, w1, w0, true, isSpace);
  AdvanceText(text, vy, vx, false, false);
}

// ---------------------------------------------------------------------------
// Simple fonts

void TPDFResByteFont::DrawText(std::string_view bytes, const TPDFTextCallbacks& callbacks, uint32_t color,
                               TPDFTextState& text, const TPDFMatrix& ctm) {
  SelectTextFont(callbacks, color, text, ctm);
  for (const char byte : bytes) {
    // Every byte is one code in the 256-entry table; only byte 32 counts as a space for word
    // spacing.
    const TEncodingPoint& point = Codes[uint8_t(byte)];
    EmitGlyphs(callbacks, color, text, ctm, point.Unicode.data(), int32_t(point.Unicode.size()), false, point.Width, 0,
               0, 0, byte == ' ');
  }
}

TPDFResFontType1::TPDFResFontType1(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResByteFont(collection, flags, dictionary) {
  // Standard fonts take face, weight and italic from the built-in table instead of the mapper and
  // the descriptor.
  TBuildInFontInfo standard;
  const bool isStandard = FindStandardFont(BaseFont, standard);
  if (isStandard) {
    // The face is cut to LF_FACESIZE - 1 characters, so the terminating zero always fits.
    const size_t length = std::min<size_t>(standard.WindowsFace.size(), LF_FACESIZE - 1);
    std::copy_n(standard.WindowsFace.data(), length, LogFont.lfFaceName);
    LogFont.lfFaceName[length] = 0;
    LogFont.lfWeight = standard.Weight;
    LogFont.lfItalic = standard.Italic;
  } else {
    MapFont();
    ApplyDescriptor();
  }
  // Must come before LoadEncoding, which reads the program's glyph names, and before measuring,
  // since FillLogFont may change LogFont. Non-standard fonts pass an empty default encoding.
  LoadEmbeddedFont(false);
  LoadEncoding(isStandard ? std::string_view(standard.Encoding) : std::string_view(), Program, false);
  if (!HasWidths) MeasureWidths();
  // Last, so that ToUnicode text overrides the encoding's text once HasProgram and ProgramUsable
  // are known.
  LoadToUnicode();
}

TPDFResFontTypeTT::TPDFResFontTypeTT(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResByteFont(collection, flags, dictionary) {
  MapFont();
  ApplyDescriptor();
  LoadEmbeddedFont(false);
  // A symbolic installed program defaults to "1on1"; an explicit Encoding entry still wins inside
  // LoadEncoding.
  const bool symbol = Program && Program->IsInstalled() && Program->Symbolic();
  LoadEncoding(symbol ? "1on1" : "StandardEncoding", Program, false);
  // The descriptor's Symbolic flag replaces every code's text with the code itself, overriding the
  // encoding and any Differences; ToUnicode below can still change it.
  if (DescriptorFlags & SymbolicFlag)
    for (size_t c = 0; c < 256; ++c) Codes[c].Unicode = {uint16_t(c)};
  if (!HasWidths) MeasureWidths();
  LoadToUnicode();
}

// ---------------------------------------------------------------------------
// Type 3

TPDFResFontType3::TPDFResFontType3(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResFont(collection, flags, dictionary) {
  // Type 3 fonts have no program, so the library resolves glyph names, with quiet set.
  LoadEncoding("StandardEncoding", nullptr, true);
  if (!HasWidths) MeasureWidths();
  // Procedures are looked up by each code's glyph name; a code without a name or a procedure keeps
  // a null entry, draws nothing and still advances.
  if (auto* procs = dynamic_cast<TPDFDictionary*>(Entry(dictionary, "CharProcs")))
    for (size_t c = 0; c < 256; ++c)
      if (!Codes[c].Name.empty()) CharProcs[c] = dynamic_cast<TPDFDictionary*>(Entry(procs, Codes[c].Name));
  // The default matrix is replaced only by an array of exactly six items; a non-numeric item keeps
  // its default entry.
  if (auto* matrix = dynamic_cast<TPDFArray*>(Entry(dictionary, "FontMatrix")); matrix && matrix->Count() == 6)
    for (int32_t k = 0; k < 6; ++k)
      if (auto* value = numeric(matrix->GetObject(collection, k))) FontMatrix[size_t(k)] = float(value->AsFloat());
  Resources = dynamic_cast<TPDFDictionary*>(Entry(dictionary, "Resources"));
  LoadToUnicode();
}

void TPDFResFontType3::DrawText(std::string_view bytes, const TPDFTextCallbacks& callbacks, uint32_t color,
                                TPDFTextState& text, const TPDFMatrix&) {
  for (const char byte : bytes) {
    const size_t code = uint8_t(byte);
    if (CharProcs[code] && color != PDFInvisibleTextColor && callbacks.Form) {
      // The ctm parameter goes unused, because the Form callback concatenates the matrix with the
      // CTM itself.
      const TPDFMatrix size{text.Size * text.Tz / 100, 0, 0, text.Size, 0, text.Ts};
      // Glyph space goes to text space first: the rise is a text-space
      // distance and must not be scaled by the font matrix.
      const TPDFMatrix glyph = MultiplyPDFMatrix(MultiplyPDFMatrix(FontMatrix, size), text.Tm);
      callbacks.Form(callbacks.FormData, CharProcs[code], Resources, glyph);
    }
    // Example: width 500 with FontMatrix[0] = 0.001 gives 500 thousandths, half the font size.
    // Only character spacing is added, and the advance happens even when nothing is drawn.
    AdvanceText(text, 0, FontMatrix[0] * 1000 * Codes[code].Width, true, false);
  }
}

// ---------------------------------------------------------------------------
// Type 0

TPDFResFontType0::TPDFResFontType0(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResFont(collection, flags, dictionary) {
  // Anything other than exactly one descendant dictionary throws.
  auto* descendants = dynamic_cast<TPDFArray*>(Entry(dictionary, "DescendantFonts"));
  if (descendants && descendants->Count() == 1)
    Descendant = dynamic_cast<TPDFDictionary*>(descendants->GetObject(collection, 0));
  if (!Descendant) throw EPDFException("Type 0 font needs exactly one descendant font.");
  LoadCIDMetrics();
  // Replaces the descriptor the base constructor read from the Type 0 dictionary: metrics and the
  // program come from the descendant.
  Descriptor = dynamic_cast<TPDFDictionary*>(Entry(Descendant, "FontDescriptor"));

  // Only Identity-H and Identity-V are understood. A missing or other encoding is warned about and
  // drawn as Identity-H, two bytes per CID, horizontal.
  TPDFObject* encoding = Entry(dictionary, "Encoding");
  if (!encoding) {
    collection->Warning("No Type 0 Encoding specified.");
  } else {
    auto* name = dynamic_cast<TPDFName*>(encoding);
    if (name && name->Name == "Identity-V")
      IsVertical = true;
    else if (!name || name->Name != "Identity-H")
      collection->Warning("Unsupported Type 0 Encoding: " + textOf(encoding));
  }

  MapFont();
  ApplyDescriptor();
  LoadEmbeddedFont(true);
  // A usable CFF program discards the CIDToGIDMap read from the PDF. A CID-keyed one takes its
  // charset's mapping; for any other, the empty map makes GlyphOf return the CID itself. TrueType
  // programs keep the PDF's map.
  if (ProgramUsable)
    if (auto* cff = dynamic_cast<TEmbeddedCFFFont*>(Program)) {
      // A CFF program draws by its own glyph order: a CID-keyed one finds
      // the glyph of a CID in its charset, another one takes CIDs as glyphs.
      CIDToGID.clear();
      if (cff->CIDKeyed()) CIDToGID = cff->CIDGlyphs();
    }
}

TCIDRecord& TPDFResFontType0::record(int64_t cid) {
  constexpr float empty = std::numeric_limits<float>::quiet_NaN();
  // A CID's first touch creates an all-NaN record, so fields that no array sets are filled with
  // defaults in Metrics. Callers keep cid within 0..65535 before the cast.
  return GIDSet.try_emplace(uint16_t(cid), TCIDRecord{empty, empty, empty, empty}).first->second;
}

void TPDFResFontType0::LoadCIDMetrics() {
  if (auto* dw = numeric(Entry(Descendant, "DW"))) DefaultWidth = float(dw->AsFloat());
  // CIDs are 16-bit: ranges are cut to 0..65535 so that a wild range costs
  // no more than the whole table.
  auto inRange = [](int64_t cid) { return cid >= 0 && cid <= 0xFFFF; };
  auto integer = [this](TPDFArray* array, int32_t k, int64_t& value) {
    auto* item = dynamic_cast<TPDFInteger*>(array->GetObject(Document, k));
    if (item) value = item->Value;
    return item != nullptr;
  };

  // W entries take two forms: "c [w w ...]" for consecutive CIDs, or "cfirst clast w" for a range.
  // Example: [1 [500 600] 10 12 250] sets CID 1 to 500, CID 2 to 600 and CIDs 10–12 to 250.
  if (auto* w = dynamic_cast<TPDFArray*>(Entry(Descendant, "W"))) {
    int32_t k = 0;
    int64_t first = 0, last = 0;
    // Parsing stops silently at the first start that is not an integer, or at an entry of neither
    // form.
    while (k + 1 < w->Count() && integer(w, k, first)) {
      TPDFObject* second = w->GetObject(Document, k + 1);
      if (auto* widths = dynamic_cast<TPDFArray*>(second)) {
        for (int32_t j = 0; j < widths->Count(); ++j)
          if (auto* value = numeric(widths->GetObject(Document, j)); value && inRange(first + j))
            record(first + j).w0 = float(value->AsFloat());
        k += 2;
      } else if (dynamic_cast<TPDFInteger*>(second) && k + 2 < w->Count()) {
        integer(w, k + 1, last);
        // A range with first > last sets nothing; both ends are clamped to 0..65535.
        if (auto* value = numeric(w->GetObject(Document, k + 2)))
          for (int64_t cid = std::max<int64_t>(first, 0); cid <= std::min<int64_t>(last, 0xFFFF); ++cid)
            record(cid).w0 = float(value->AsFloat());
        k += 3;
      } else {
        break;
      }
    }
  }

  if (auto* dw2 = dynamic_cast<TPDFArray*>(Entry(Descendant, "DW2"))) {
    TPDFNumeric* v = dw2->Count() == 2 ? numeric(dw2->GetObject(Document, 0)) : nullptr;
    TPDFNumeric* w1 = dw2->Count() == 2 ? numeric(dw2->GetObject(Document, 1)) : nullptr;
    // A DW2 that is not exactly two numbers keeps the defaults 880 and -1000.
    if (v && w1) {
      DefaultV = float(v->AsFloat());
      DefaultW1 = float(w1->AsFloat());
    } else {
      Document->Warning("Type 0 font contains invalid DW2 array.");
    }
  }

  // W2 uses the same two forms with triples (w1, vx, vy). Example: [20 [-1000 500 880]] gives CID
  // 20 w1 -1000, vx 500 and vy 880. A triple holding a non-number is skipped.
  if (auto* w2 = dynamic_cast<TPDFArray*>(Entry(Descendant, "W2"))) {
    auto triple = [this](TPDFArray* array, int32_t k, TCIDRecord& metrics) {
      TPDFNumeric* values[3];
      for (int32_t j = 0; j < 3; ++j)
        if (!(values[j] = numeric(array->GetObject(Document, k + j)))) return false;
      metrics.w1 = float(values[0]->AsFloat());
      metrics.Vx = float(values[1]->AsFloat());
      metrics.Vy = float(values[2]->AsFloat());
      return true;
    };
    int32_t k = 0;
    int64_t first = 0, last = 0;
    while (w2->Count() - k >= 2) {
      if (!integer(w2, k, first)) {
        Document->Warning("Invalid W2 array in font. (1)");
        break;
      }
      TPDFObject* second = w2->GetObject(Document, k + 1);
      if (auto* values = dynamic_cast<TPDFArray*>(second)) {
        for (int32_t j = 0; j + 2 < values->Count(); j += 3) {
          TCIDRecord metrics{};
          if (inRange(first + j / 3) && triple(values, j, metrics)) {
            TCIDRecord& r = record(first + j / 3);
            r.w1 = metrics.w1, r.Vx = metrics.Vx, r.Vy = metrics.Vy;
          }
        }
        k += 2;
      } else if (dynamic_cast<TPDFInteger*>(second)) {
        // The range form needs five items: first, last and the three values.
        if (k + 5 > w2->Count()) {
          Document->Warning("Invalid W2 array in font. (2)");
          break;
        }
        integer(w2, k + 1, last);
        TCIDRecord metrics{};
        if (triple(w2, k + 2, metrics))
          for (int64_t cid = std::max<int64_t>(first, 0); cid <= std::min<int64_t>(last, 0xFFFF); ++cid) {
            TCIDRecord& r = record(cid);
            r.w1 = metrics.w1, r.Vx = metrics.Vx, r.Vy = metrics.Vy;
          }
        k += 5;
      } else {
        Document->Warning("Invalid W2 array in font. (1)");
        break;
      }
    }
  }

  // A name such as Identity is no dictionary and leaves the map empty, so every CID is its own
  // glyph.
  if (auto* map = dynamic_cast<TPDFDictionary*>(Entry(Descendant, "CIDToGIDMap")); decodeStream(Document, map)) {
    const TPDFBuffer& data = map->StreamData();
    // Two big-endian bytes per CID. A glyph of 0 is not stored, so such CIDs fall back to the
    // identity in GlyphOf.
    for (size_t cid = 0; cid <= 0xFFFF && 2 * cid + 1 < data.size(); ++cid)
      if (const uint16_t gid = uint16_t(data[2 * cid] << 8 | data[2 * cid + 1]); gid != 0) CIDToGID[uint16_t(cid)] = gid;
  }
}

// Defaults: w0 from DW, w1 from DW2[1], vx half of w0, and vy from DW2[0]. Example: a CID with no
// entries and DW 1000 gives 1000, -1000, 500 and 880.
TCIDRecord TPDFResFontType0::Metrics(uint16_t cid) const {
  constexpr float empty = std::numeric_limits<float>::quiet_NaN();
  TCIDRecord r{empty, empty, empty, empty};
  if (auto it = GIDSet.find(cid); it != GIDSet.end()) r = it->second;
  if (std::isnan(r.w0)) r.w0 = DefaultWidth;
  if (std::isnan(r.w1)) r.w1 = DefaultW1;
  if (std::isnan(r.Vx)) r.Vx = r.w0 / 2;
  if (std::isnan(r.Vy)) r.Vy = DefaultV;
  return r;
}

// A CID missing from the map is drawn as the glyph with the same index.
uint16_t TPDFResFontType0::GlyphOf(uint16_t cid) const {
  auto it = CIDToGID.find(cid);
  return it != CIDToGID.end() ? it->second : cid;
}

void TPDFResFontType0::DrawText(std::string_view bytes, const TPDFTextCallbacks& callbacks, uint32_t color,
                                TPDFTextState& text, const TPDFMatrix& ctm) {
  SelectTextFont(callbacks, color, text, ctm);
  // Glyphs of a program that could not be installed would land on the
  // substitute's unrelated glyph indexes: such text only advances.
  const bool emit = !HasProgram || ProgramUsable;
  // Each code is two big-endian bytes; an odd trailing byte is ignored.
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    const uint16_t cid = uint16_t(uint8_t(bytes[k]) << 8 | uint8_t(bytes[k + 1]));
    const TCIDRecord m = Metrics(cid);
    const uint16_t glyph = GlyphOf(cid);
    // Vertical fonts advance by w1 after moving by the position vector; horizontal ones advance by
    // w0. isSpace is false, so word spacing never applies to two-byte codes. A count of 0 still
    // advances.
    if (IsVertical)
      EmitGlyphs(callbacks, color, text, ctm, &glyph, emit ? 1 : 0, true, 0, m.w1, m.Vx, m.Vy, false);
    else
      EmitGlyphs(callbacks, color, text, ctm, &glyph, emit ? 1 : 0, true, m.w0, 0, 0, 0, false);
  }
}

}  // namespace px
