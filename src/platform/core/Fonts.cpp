#include "platform/core/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/core/CodePages.h"
#include "platform/core/FontsTesting.h"

namespace px {

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  int64_t product = int64_t(number) * int64_t(numerator);
  int64_t d = denominator;
  bool negative = (product < 0) != (d < 0);
  uint64_t p = product < 0 ? uint64_t(-(product + 1)) + 1 : uint64_t(product);
  uint64_t q = d < 0 ? uint64_t(-(d + 1)) + 1 : uint64_t(d);
  uint64_t result = (p + q / 2) / q;  // halves away from zero
  if (negative) {
    if (result > uint64_t(INT32_MAX) + 1) return -1;
    return int32_t(-int64_t(result));
  }
  if (result > uint64_t(INT32_MAX)) return -1;
  return int32_t(result);
}

// ---------------------------------------------------------------------------
// Face names

std::string LogFontFaceName(const TLogFontA& font) {
  size_t n = strnlen(font.lfFaceName, LF_FACESIZE);
  return AnsiToUtf8(std::string_view(font.lfFaceName, n));
}

std::string LogFontFaceName(const TLogFontW& font) {
  size_t n = 0;
  while (n < size_t(LF_FACESIZE) && font.lfFaceName[n] != 0) ++n;
  return UnicodeToUtf8(std::u16string_view(font.lfFaceName, n));
}

void SetLogFontFaceName(TLogFontA& font, std::string_view utf8) {
  AnsiString a = Utf8ToAnsi(utf8);
  std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
  std::memcpy(font.lfFaceName, a.data(), std::min<size_t>(a.size(), LF_FACESIZE - 1));
}

void SetLogFontFaceName(TLogFontW& font, std::string_view utf8) {
  UnicodeString u = Utf8ToUnicode(utf8);
  std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), u'\0');
  std::copy_n(u.begin(), std::min<size_t>(u.size(), LF_FACESIZE - 1), font.lfFaceName);
}

namespace {

template <class From, class To>
void copyLogFontFields(const From& f, To& t) {
  t.lfHeight = f.lfHeight;
  t.lfWidth = f.lfWidth;
  t.lfEscapement = f.lfEscapement;
  t.lfOrientation = f.lfOrientation;
  t.lfWeight = f.lfWeight;
  t.lfItalic = f.lfItalic;
  t.lfUnderline = f.lfUnderline;
  t.lfStrikeOut = f.lfStrikeOut;
  t.lfCharSet = f.lfCharSet;
  t.lfOutPrecision = f.lfOutPrecision;
  t.lfClipPrecision = f.lfClipPrecision;
  t.lfQuality = f.lfQuality;
  t.lfPitchAndFamily = f.lfPitchAndFamily;
}

}  // namespace

TLogFontW LogFontAToW(const TLogFontA& font) {
  TLogFontW w;
  copyLogFontFields(font, w);
  SetLogFontFaceName(w, LogFontFaceName(font));
  return w;
}

TLogFontA LogFontWToA(const TLogFontW& font) {
  TLogFontA a;
  copyLogFontFields(font, a);
  SetLogFontFaceName(a, LogFontFaceName(font));
  return a;
}

// ---------------------------------------------------------------------------
// Reading just enough of a font file to register and measure it. Every read
// is checked against the data; what does not fit is treated as absent.

namespace {

struct Bytes {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
  uint16_t u16(size_t off) const { return has(off, 2) ? uint16_t(p[off] << 8 | p[off + 1]) : 0; }
  int16_t s16(size_t off) const { return int16_t(u16(off)); }
  uint32_t u32(size_t off) const {
    return has(off, 4) ? uint32_t(p[off]) << 24 | uint32_t(p[off + 1]) << 16 | uint32_t(p[off + 2]) << 8 | p[off + 3] : 0;
  }
};

constexpr uint32_t tagOf(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

struct TableRef {
  size_t offset = 0;
  size_t length = 0;
  bool found = false;
};

// A face's table directory inside the file's bytes.
struct Sfnt {
  Bytes b;
  size_t dir = 0;

  uint16_t numTables() const { return b.u16(dir + 4); }
  bool valid() const {
    uint32_t v = b.u32(dir);
    if (v != 0x00010000u && v != tagOf("true") && v != tagOf("OTTO")) return false;
    return b.has(dir + 12, size_t(numTables()) * 16);
  }
  TableRef find(uint32_t tag) const {
    uint16_t n = numTables();
    for (uint16_t i = 0; i < n; ++i) {
      size_t e = dir + 12 + size_t(i) * 16;
      if (b.u32(e) != tag) continue;
      TableRef r{b.u32(e + 8), b.u32(e + 12), true};
      if (!b.has(r.offset, r.length)) return {};
      return r;
    }
    return {};
  }
};

std::string macRomanToUtf8(const uint8_t* p, size_t n) {
  // Names of Macintosh records are mostly ASCII; bytes above 127 are taken
  // as Windows-1252, which agrees on the letters that matter here.
  return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

std::string utf16beToUtf8(const uint8_t* p, size_t n) {
  UnicodeString u;
  u.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) u.push_back(char16_t(p[i] << 8 | p[i + 1]));
  return UnicodeToUtf8(u);
}

// Name ID from the Windows records (US English first), else the Macintosh ones.
std::string readName(const Sfnt& s, uint16_t nameId) {
  TableRef t = s.find(tagOf("name"));
  if (!t.found || t.length < 6) return {};
  Bytes nb{s.b.p + t.offset, t.length};
  uint16_t count = nb.u16(2);
  size_t strings = nb.u16(4);
  int best = -1;
  int bestRank = 99;
  for (uint16_t i = 0; i < count; ++i) {
    size_t r = 6 + size_t(i) * 12;
    if (!nb.has(r, 12)) break;
    if (nb.u16(r + 6) != nameId) continue;
    uint16_t platform = nb.u16(r), encoding = nb.u16(r + 2), language = nb.u16(r + 4);
    int rank = 99;
    if (platform == 3 && (encoding == 1 || encoding == 0 || encoding == 10)) rank = language == 0x409 ? 0 : 1;
    else if (platform == 1 && encoding == 0) rank = language == 0 ? 2 : 3;
    else if (platform == 0) rank = 4;
    if (rank < bestRank && nb.has(strings + nb.u16(r + 10), nb.u16(r + 8))) {
      bestRank = rank;
      best = int(i);
    }
  }
  if (best < 0) return {};
  size_t r = 6 + size_t(best) * 12;
  const uint8_t* p = nb.p + strings + nb.u16(r + 10);
  size_t len = nb.u16(r + 8);
  return bestRank == 2 || bestRank == 3 ? macRomanToUtf8(p, len) : utf16beToUtf8(p, len);
}

// The glyph of a character through a Unicode subtable (formats 4 and 12); 0
// when unmapped or when the subtable is damaged.
uint32_t cmapLookup(const Bytes& c, size_t sub, uint32_t code) {
  uint16_t format = c.u16(sub);
  if (format == 4) {
    size_t len = c.u16(sub + 2);
    if (!c.has(sub, len)) return 0;
    size_t segX2 = c.u16(sub + 6);
    size_t ends = sub + 14, starts = ends + segX2 + 2, deltas = starts + segX2, ranges = deltas + segX2;
    if (ranges + segX2 > sub + len) return 0;
    for (size_t i = 0; i < segX2; i += 2) {
      if (c.u16(ends + i) < code) continue;
      uint16_t start = c.u16(starts + i);
      if (code < start) return 0;
      uint16_t delta = c.u16(deltas + i), range = c.u16(ranges + i);
      if (range == 0) return uint16_t(code + delta);
      size_t at = ranges + i + range + 2 * (code - start);
      if (!c.has(at, 2) || at + 2 > sub + len) return 0;
      uint16_t g = c.u16(at);
      return g == 0 ? 0 : uint16_t(g + delta);
    }
    return 0;
  }
  if (format == 12) {
    size_t len = c.u32(sub + 4);
    uint32_t groups = c.u32(sub + 12);
    if (!c.has(sub, len) || (len - 16) / 12 < groups) return 0;
    for (uint32_t i = 0; i < groups; ++i) {
      size_t g = sub + 16 + size_t(i) * 12;
      uint32_t first = c.u32(g), last = c.u32(g + 4);
      if (code >= first && code <= last) return c.u32(g + 8) + (code - first);
    }
  }
  return 0;
}

struct CmapFacts {
  bool symbol = false;
  bool latin = false;
};

CmapFacts readCmapFacts(const Sfnt& s) {
  CmapFacts facts;
  TableRef t = s.find(tagOf("cmap"));
  if (!t.found) return facts;
  Bytes c{s.b.p + t.offset, t.length};
  uint16_t count = c.u16(2);
  size_t unicodeSub = 0;
  bool haveUnicode = false;
  for (uint16_t i = 0; i < count; ++i) {
    size_t r = 4 + size_t(i) * 8;
    if (!c.has(r, 8)) break;
    uint16_t platform = c.u16(r), encoding = c.u16(r + 2);
    size_t sub = c.u32(r + 4);
    if (!c.has(sub, 4)) continue;
    if (platform == 3 && encoding == 0) facts.symbol = true;
    if (platform == 3 && (encoding == 1 || encoding == 10) && (!haveUnicode || encoding == 10)) {
      unicodeSub = sub;
      haveUnicode = true;
    }
  }
  if (haveUnicode) {
    // The letters of Windows-1252: A-Z, a-z, the accented letters and the
    // five that live in 0x80-0x9F.
    static const char16_t extras[] = {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E};
    bool all = true;
    for (char16_t ch = 'A'; all && ch <= 'z'; ++ch)
      if ((ch <= 'Z' || ch >= 'a') && cmapLookup(c, unicodeSub, ch) == 0) all = false;
    for (char16_t ch = 0xC0; all && ch <= 0xFF; ++ch)
      if (ch != 0xD7 && ch != 0xF7 && cmapLookup(c, unicodeSub, ch) == 0) all = false;
    for (char16_t ch : extras)
      if (all && cmapLookup(c, unicodeSub, ch) == 0) all = false;
    facts.latin = all;
  }
  return facts;
}

// Builds the face record of the table directory at `dir`, or nothing when the
// face lacks what every use needs (head, a family name, TrueType or CFF outlines).
TFontFacePtr parseFace(const std::shared_ptr<const TBytes>& data, size_t dir, uint32_t index, const std::string& file) {
  Sfnt s{{data->data(), data->size()}, dir};
  if (!s.valid()) return nullptr;
  TableRef head = s.find(tagOf("head"));
  if (!head.found || head.length < 54) return nullptr;
  bool glyf = s.find(tagOf("glyf")).found && s.find(tagOf("loca")).found;
  bool cff = s.find(tagOf("CFF ")).found;
  if (!glyf && !cff) return nullptr;
  auto face = std::make_shared<TFontFace>();
  face->Data = data;
  face->Index = index;
  face->Offset = uint32_t(dir);
  face->File = file;
  face->Format = glyf ? "TrueType" : "CFF";
  face->Family = readName(s, 1);
  face->Style = readName(s, 2);
  face->PostScriptName = readName(s, 6);
  if (face->Family.empty()) return nullptr;
  uint16_t macStyle = s.b.u16(head.offset + 44);
  face->Weight = (macStyle & 1) ? FW_BOLD : FW_NORMAL;
  face->Italic = (macStyle & 2) != 0;
  TableRef os2 = s.find(tagOf("OS/2"));
  if (os2.found && os2.length >= 64) {
    uint16_t w = s.b.u16(os2.offset + 4);
    if (w >= 1 && w <= 1000) face->Weight = w;
    face->Italic = face->Italic || (s.b.u16(os2.offset + 62) & 1) != 0;
  }
  TableRef post = s.find(tagOf("post"));
  if (post.found && post.length >= 16) face->FixedPitch = s.b.u32(post.offset + 12) != 0;
  CmapFacts facts = readCmapFacts(s);
  face->Symbol = facts.symbol;
  face->Latin = facts.latin;
  return face;
}

}  // namespace

std::vector<TFontFacePtr> ParseFontFaces(std::shared_ptr<const TBytes> data, std::string file) {
  std::vector<TFontFacePtr> faces;
  if (!data) return faces;
  Bytes b{data->data(), data->size()};
  if (b.u32(0) == tagOf("ttcf")) {
    uint32_t count = b.u32(8);
    if (!b.has(12, size_t(count) * 4)) return faces;
    for (uint32_t i = 0; i < count; ++i)
      if (auto f = parseFace(data, b.u32(12 + size_t(i) * 4), i, file)) faces.push_back(std::move(f));
  } else if (auto f = parseFace(data, 0, 0, file)) {
    faces.push_back(std::move(f));
  }
  return faces;
}

// ---------------------------------------------------------------------------
// The registry

namespace {

std::string foldCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::string cutFaceName(std::string_view utf8) {
  // What a logical font keeps of a face name: at most 31 characters, up to
  // the first NUL.
  UnicodeString u = Utf8ToUnicode(utf8);
  u.resize(std::min({u.size(), size_t(LF_FACESIZE - 1), u.find(u'\0')}));
  return UnicodeToUtf8(u);
}

struct Registry {
  std::mutex mutex;
  uint32_t nextHandle = 1;
  std::vector<std::pair<uint32_t, std::vector<TFontFacePtr>>> memFaces;
  std::map<std::tuple<std::string, int32_t, bool>, TFontFacePtr> resolved;
  std::map<std::tuple<std::string, int32_t, bool>, TFontFacePtr> resolvedTrueType;
  std::map<std::tuple<std::string, int32_t, bool>, TFontFacePtr> described;
  std::map<std::tuple<std::string, int32_t, bool>, TFontFacePtr> describedInstalled;
  std::map<std::string, bool> knownFamilies;  // fontconfig's answers, by folded family
  std::map<std::string, std::weak_ptr<const TBytes>> files;
  bool installedListed = false;
  std::vector<TFontFacePtr> installed;  // metadata only: Data is null
  // The font configuration the registry asks, loaded by the registry itself
  // when an answer is first needed that is not kept: never fontconfig's
  // current one, which a toolkit may hold or replace for its own ends.
  bool configTried = false;
  FcConfig* config = nullptr;
  uint64_t configLoads = 0;
  // Every installed font in the order fontconfig's sort meets them (system
  // fonts, then the application's), each referenced, and where each family
  // name (folded: ASCII case, no blanks) has its fonts.
  FcFontSet* allFonts = nullptr;
  std::unordered_map<std::string, std::vector<int>> fontsOfFamily;
  // Fonts with a family name that fontconfig's case folding could turn into
  // plain ASCII (such as "ß" into "ss"): offered to every family's sort.
  std::vector<int> foldingFonts;
  // The first family names of the TrueType fonts.
  std::set<std::string> trueTypeFamilies;
  // The families fontconfig tries for a name it does not know, after that
  // name; read once.
  bool fallbackRead = false;
  std::vector<std::string> fallbackFamilies;
  TFontLookups lookups = TFontLookups::Usual;
  TFontSortCounts sorts;
  // Answers of earlier processes, read from the user's cache file once the
  // file proved to be made for the configuration and fonts of now: the
  // installed face each request describes (null: none), whether each family
  // (folded) is available, and the installed face (file and index) each
  // request resolved to (the last flag: TrueType only), where no face before
  // it in fontconfig's order failed to load.
  bool keptRead = false;
  bool keptValid = false;  // the file's answers were taken
  std::string keptDigest;  // of what the process brings (see `environmentDigest`)
  std::vector<std::pair<std::string, std::string>> keptStamp;  // the file's paths and what they were
  std::vector<std::pair<std::string, std::string>> loadedStamp;  // the same, taken when `config` was loaded
  std::map<std::tuple<std::string, int32_t, bool>, TFontFacePtr> kept;
  std::map<std::string, bool> keptFamilies;
  std::map<std::tuple<std::string, int32_t, bool, bool>, std::pair<std::string, uint32_t>> keptResolved;
};

std::atomic<uint64_t> registryGeneration{0};

Registry& registry() {
  static Registry* r = new Registry;  // lives for the whole process
  return *r;
}

std::vector<std::pair<std::string, std::string>> configurationStamp(FcConfig* config);

// Drops the kept answers and the installed list taken with them.
void forgetKept(Registry& r) {
  r.keptValid = false;
  r.keptStamp.clear();
  r.kept.clear();
  r.keptFamilies.clear();
  r.keptResolved.clear();
  r.installedListed = false;
  r.installed.clear();
}

// The registry's font configuration, loaded when first asked for; null when
// fontconfig cannot load one. What the kept answers must match is taken as
// it is loaded.
FcConfig* fontconfig(Registry& r) {
  if (r.configTried) return r.config;
  r.configTried = true;
  r.config = FcInitLoadConfigAndFonts();
  ++r.configLoads;
  if (r.config && r.lookups == TFontLookups::Usual) {
    r.loadedStamp = configurationStamp(r.config);
    if (r.keptValid && r.loadedStamp != r.keptStamp) {
      // The configuration changed since the kept answers were read, in a
      // way their paths did not show: what is kept from now on is the
      // loaded configuration's alone.
      forgetKept(r);
    }
  }
  return r.config;
}

std::shared_ptr<const TBytes> loadFile(Registry& r, const std::string& path) {
  auto it = r.files.find(path);
  if (it != r.files.end())
    if (auto data = it->second.lock()) return data;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // No font file of any use is near this size; refuse instead of allocating.
  if (size <= 0 || size > (std::streamoff(256) << 20)) return nullptr;
  in.seekg(0);
  auto data = std::make_shared<TBytes>(size_t(size));
  if (!in.read(reinterpret_cast<char*>(data->data()), size)) return nullptr;
  r.files[path] = data;
  return data;
}

bool acceptedFormat(FcPattern* p, std::string* format) {
  FcChar8* f = nullptr;
  if (FcPatternGetString(p, FC_FONTFORMAT, 0, &f) != FcResultMatch || !f) return false;
  std::string s(reinterpret_cast<const char*>(f));
  if (s != "TrueType" && s != "CFF") return false;
  if (format) *format = s;
  return true;
}

std::string patternString(FcPattern* p, const char* object) {
  FcChar8* v = nullptr;
  if (FcPatternGetString(p, object, 0, &v) != FcResultMatch || !v) return {};
  return reinterpret_cast<const char*>(v);
}

int patternInt(FcPattern* p, const char* object, int fallback) {
  int v = fallback;
  FcPatternGetInteger(p, object, 0, &v);
  return v;
}

TFontFacePtr loadFace(Registry& r, const std::string& file, uint32_t index) {
  auto data = loadFile(r, file);
  if (!data) return nullptr;
  for (auto& f : ParseFontFaces(data, file))
    if (f->Index == index) return f;
  return nullptr;
}

// The value of a text property in English: fontconfig lists a face's
// names in every language its name table holds, and of the English ones the
// legacy name (name ID 1 for the family, 2 for the style) last.
std::string englishName(FcPattern* p, const char* object, const char* langObject) {
  std::string chosen, any;
  FcChar8* v = nullptr;
  for (int i = 0; FcPatternGetString(p, object, i, &v) == FcResultMatch && v; ++i) {
    any = reinterpret_cast<const char*>(v);
    FcChar8* lang = nullptr;
    if (FcPatternGetString(p, langObject, i, &lang) == FcResultMatch && lang &&
        std::strcmp(reinterpret_cast<const char*>(lang), "en") == 0)
      chosen = any;
  }
  return chosen.empty() ? any : chosen;
}

// Whether the character set holds the letters of Windows-1252. Asked of
// every installed face when the faces are listed: one comparison of the
// sets' bitmaps instead of a search per letter.
bool coversLatin(FcCharSet* set) {
  static FcCharSet* const letters = [] {
    FcCharSet* s = FcCharSetCreate();
    for (FcChar32 ch = 'A'; ch <= 'z'; ++ch)
      if (ch <= 'Z' || ch >= 'a') FcCharSetAddChar(s, ch);
    for (FcChar32 ch = 0xC0; ch <= 0xFF; ++ch)
      if (ch != 0xD7 && ch != 0xF7) FcCharSetAddChar(s, ch);
    for (FcChar32 ch : {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E}) FcCharSetAddChar(s, ch);
    return s;  // lives for the whole process
  }();
  return FcCharSetIsSubset(letters, set) == FcTrue;
}

// A face as fontconfig's cache describes it: what the registry would read
// from the file's tables, without opening the file (Data stays null).
TFontFacePtr describeFace(FcPattern* p) {
  std::string format;
  std::string file = patternString(p, FC_FILE);
  if (file.empty() || !acceptedFormat(p, &format)) return nullptr;
  auto face = std::make_shared<TFontFace>();
  face->File = file;
  face->Index = uint32_t(patternInt(p, FC_INDEX, 0)) & 0xFFFFu;
  face->Format = format;
  face->Family = englishName(p, FC_FAMILY, FC_FAMILYLANG);
  if (face->Family.empty()) return nullptr;
  face->Style = englishName(p, FC_STYLE, FC_STYLELANG);
  face->PostScriptName = patternString(p, FC_POSTSCRIPT_NAME);
  double weight = 0;
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &weight) == FcResultMatch)
    face->Weight = std::clamp(int32_t(std::lround(FcWeightToOpenTypeDouble(weight))), 1, 1000);
  face->Italic = patternInt(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  face->FixedPitch = patternInt(p, FC_SPACING, FC_PROPORTIONAL) >= FC_MONO;
  FcBool symbol = FcFalse;
  face->Symbol = FcPatternGetBool(p, FC_SYMBOL, 0, &symbol) == FcResultMatch && symbol;
  FcCharSet* charset = nullptr;
  face->Latin = FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) == FcResultMatch && charset && coversLatin(charset);
  return face;
}

// A family name as fontconfig compares it (case and blanks ignored), for
// names in ASCII.
std::string familyKey(std::string_view name) {
  std::string key;
  for (char c : name)
    if (c != ' ') key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return key;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a name holds a letter whose case folding is plain ASCII: ß, ẞ, ſ,
// the Kelvin sign and the Latin ligatures ﬀ to ﬆ.
bool foldsToAscii(std::string_view s) {
  for (std::string_view seq : {"\xC3\x9F", "\xE1\xBA\x9E", "\xC5\xBF", "\xE2\x84\xAA", "\xEF\xAC"})
    if (s.find(seq) != std::string_view::npos) return true;
  return false;
}

bool hasFamilyKey(FcPattern* p, const std::string& key) {
  FcChar8* v = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &v) == FcResultMatch && v; ++i)
    if (familyKey(reinterpret_cast<const char*>(v)) == key) return true;
  return false;
}

void indexInstalledFonts(Registry& r) {
  if (r.allFonts || !r.config) return;
  r.allFonts = FcFontSetCreate();
  for (FcSetName which : {FcSetSystem, FcSetApplication}) {
    FcFontSet* set = FcConfigGetFonts(r.config, which);
    if (!set) continue;
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcPatternReference(p);
      if (!FcFontSetAdd(r.allFonts, p)) {
        FcPatternDestroy(p);
        continue;
      }
      const int at = r.allFonts->nfont - 1;
      std::vector<std::string> keys;
      bool folding = false;
      FcChar8* v = nullptr;
      for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &v) == FcResultMatch && v; ++k) {
        std::string_view name(reinterpret_cast<const char*>(v));
        if (isAscii(name))
          keys.push_back(familyKey(name));
        else
          folding = folding || foldsToAscii(name);
      }
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      for (const std::string& key : keys) r.fontsOfFamily[key].push_back(at);
      if (folding) r.foldingFonts.push_back(at);
      std::string format;
      if (acceptedFormat(p, &format) && format == "TrueType") r.trueTypeFamilies.insert(patternString(p, FC_FAMILY));
    }
  }
}

// Whether fontconfig ranks the fonts of the pattern's first family before
// every other font: that family stands first with a strong binding, and of
// the properties that weigh more than the family the pattern holds none but
// "variable" (which the default substitution adds; a font of the family
// whose "variable" differs may rank after other fonts, see `rankedFirst`).
bool familyComesFirst(FcPattern* pattern, const std::string& face) {
  if (face.empty() || !isAscii(face)) return false;
  FcValue v;
  FcValueBinding binding = FcValueBindingWeak;
  if (FcPatternGetWithBinding(pattern, FC_FAMILY, 0, &v, &binding) != FcResultMatch || v.type != FcTypeString ||
      binding != FcValueBindingStrong)
    return false;
  std::string_view first(reinterpret_cast<const char*>(v.u.s));
  if (!isAscii(first) || familyKey(first) != familyKey(face)) return false;
  for (const char* object : {FC_FILE, "fontwrapper", FC_FONTFORMAT, FC_SCALABLE, FC_COLOR, FC_FOUNDRY, FC_CHARSET})
    if (FcPatternGet(pattern, object, 0, &v) == FcResultMatch) return false;
  return true;
}

// Whether a font of the family asked for ranks before every font of other
// families: its "variable" is the pattern's (or either lacks it).
bool rankedFirst(FcPattern* font, FcPattern* pattern) {
  FcBool asked = FcFalse, has = FcFalse;
  if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &asked) != FcResultMatch) return true;
  if (FcPatternGetBool(font, FC_VARIABLE, 0, &has) != FcResultMatch) return true;
  return (asked != FcFalse) == (has != FcFalse);
}

// The installed fonts that may carry the family, sorted for the pattern by
// fontconfig; nullptr when the family has none.
FcFontSet* sortFamily(Registry& r, FcPattern* pattern, const std::string& key) {
  indexInstalledFonts(r);
  std::vector<int> members;
  if (auto it = r.fontsOfFamily.find(key); it != r.fontsOfFamily.end()) members = it->second;
  if (members.empty()) return nullptr;
  if (!r.foldingFonts.empty()) {
    members.insert(members.end(), r.foldingFonts.begin(), r.foldingFonts.end());
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
  }
  FcFontSet* subset = FcFontSetCreate();
  for (int i : members) {
    FcPatternReference(r.allFonts->fonts[i]);
    if (!FcFontSetAdd(subset, r.allFonts->fonts[i])) FcPatternDestroy(r.allFonts->fonts[i]);
  }
  FcFontSet* sets[] = {subset};
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSetSort(r.config, sets, 1, pattern, FcFalse, nullptr, &result);
  FcFontSetDestroy(subset);
  ++r.sorts.Family;
  return sorted;
}

// The face taken from a sorted list: the first TrueType or CFF face that
// `take` accepts, and for a CFF face a TrueType face of the same family and
// style that follows it. With a family's key, the list holds that family's
// fonts only (and perhaps a few after them): `unsure` is set when the
// answer might lie among the fonts left out, and nothing is taken.
template <class Take>
TFontFacePtr pickFace(FcFontSet* set, bool trueTypeOnly, Take& take, const std::string* key, FcPattern* pattern,
                      const std::set<std::string>* trueTypeFamilies, bool* unsure) {
  TFontFacePtr chosen;
  for (int i = 0; i < set->nfont && !chosen; ++i) {
    FcPattern* p = set->fonts[i];
    std::string format;
    if (!acceptedFormat(p, &format) || (trueTypeOnly && format != "TrueType")) continue;
    if (key && (!hasFamilyKey(p, *key) || !rankedFirst(p, pattern))) {
      *unsure = true;
      return nullptr;
    }
    FcPattern* pick = p;
    if (format == "CFF") {
      // A TrueType face of the same family and style, if one follows, is taken instead.
      std::string family = patternString(p, FC_FAMILY);
      int pw = patternInt(p, FC_WEIGHT, 0), ps = patternInt(p, FC_SLANT, 0);
      for (int j = i + 1; j < set->nfont; ++j) {
        FcPattern* q = set->fonts[j];
        std::string qf;
        if (acceptedFormat(q, &qf) && qf == "TrueType" && patternString(q, FC_FAMILY) == family &&
            patternInt(q, FC_WEIGHT, 0) == pw && patternInt(q, FC_SLANT, 0) == ps) {
          pick = q;
          break;
        }
      }
      // Fonts left out of the list may share that family name only when it
      // is not the family asked for, and only TrueType ones matter.
      if (key && (pick != p ? !hasFamilyKey(pick, *key) || !rankedFirst(pick, pattern)
                            : !(isAscii(family) && familyKey(family) == *key) &&
                                  trueTypeFamilies->count(family) != 0)) {
        *unsure = true;
        return nullptr;
      }
    }
    if (patternString(pick, FC_FILE).empty()) continue;
    chosen = take(pick);
  }
  if (key && !chosen) *unsure = true;
  return chosen;
}

// Offers the installed faces fontconfig sorts first for the request, in its
// order, until `take` accepts one. When the asked family comes first in the
// sort, only its own fonts are sorted: what comes first among them is what
// a sort of every installed font would give (sorting all of them is by far
// the dearer part of a lookup with many fonts installed).
template <class Take>
TFontFacePtr findInstalled(Registry& r, const std::string& face, int32_t weight, bool italic, bool trueTypeOnly,
                           Take take) {
  FcConfig* config = fontconfig(r);
  if (!config) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (!face.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  int w = weight <= 0 ? FW_NORMAL : std::min(weight, 1000);
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(w));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  if (r.lookups != TFontLookups::WholeSorts && familyComesFirst(pattern, face)) {
    const std::string key = familyKey(face);
    if (FcFontSet* set = sortFamily(r, pattern, key)) {
      bool unsure = false;
      TFontFacePtr chosen = pickFace(set, trueTypeOnly, take, &key, pattern, &r.trueTypeFamilies, &unsure);
      FcFontSetDestroy(set);
      if (!unsure) {
        FcPatternDestroy(pattern);
        return chosen;
      }
    }
  }
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  ++r.sorts.Whole;
  FcPatternDestroy(pattern);
  if (!set) return nullptr;
  TFontFacePtr chosen = pickFace(set, trueTypeOnly, take, nullptr, nullptr, nullptr, nullptr);
  FcFontSetDestroy(set);
  return chosen;
}

// The face of a family nearest in italic, then weight, of those offered.
class NearestFace {
 public:
  NearestFace(const std::string& face, int32_t weight, bool italic)
      : key_(foldCase(face)), weight_(weight <= 0 ? FW_NORMAL : weight), italic_(italic) {}
  void Offer(const TFontFacePtr& f) {
    // A long family is asked for by the part a logical font can hold.
    if (foldCase(cutFaceName(f->Family)) != key_) return;
    int score = (f->Italic != italic_ ? 10000 : 0) + std::abs(f->Weight - weight_);
    if (!best_ || score < bestScore_) {
      best_ = f;
      bestScore_ = score;
    }
  }
  const TFontFacePtr& Best() const { return best_; }

 private:
  std::string key_;
  int weight_;
  bool italic_;
  TFontFacePtr best_;
  int bestScore_ = 0;
};

TFontFacePtr resolveMemory(Registry& r, const std::string& face, int32_t weight, bool italic) {
  NearestFace nearest(face, weight, italic);
  for (auto& [handle, faces] : r.memFaces)
    for (auto& f : faces) nearest.Offer(f);
  return nearest.Best();
}

// ---------------------------------------------------------------------------
// Answers kept between processes. A process that maps PDF font names asks
// which face each style of every installed family selects: a thousand
// requests on a machine with a few hundred families, each a pass through
// fontconfig's rules and a sort; and merely loading fontconfig's
// configuration (some fifty files of rules) and listing its fonts cost a
// one-page process more than a tenth of its time. So the answers and the
// list of installed faces are kept in the user's cache file, and a later
// process takes them from there without loading fontconfig at all when the
// file proves to be made for the state of now:
// - the same fontconfig version and the same environment it reads (the
//   files it is told to read, language, home and XDG folders, desktop, the
//   program's name), in the digest below;
// - every path the answers rest on unchanged (kind, device, inode, size,
//   modification and change times), each named in the file: every
//   configuration file read and its folder, the configured font folders and
//   every folder below them, and the places where a user's own
//   configuration or fonts appear once made. A font installed or removed
//   changes its folder's times, which is how fontconfig itself notices new
//   fonts; a rule edited or a file added to a folder of rules changes the
//   file's or the folder's.
// Not seen: a configuration file made later in a place that only an include
// names where the configuration found nothing to read, outside the folders
// above; a font file overwritten in place (fontconfig misses that too, and
// a face resolved for use is loaded and checked all the same).

// Distinguishes one environment from another (FNV-1a, 64 bits); each value
// is taken with its length, so no two sequences read alike.
class Digest {
 public:
  void Add(std::string_view s) {
    Add(uint64_t(s.size()));
    for (char c : s) mix(uint8_t(c));
  }
  void Add(const char* s) { Add(std::string_view(s ? s : "")); }
  void Add(uint64_t v) {
    for (int i = 0; i < 8; ++i) mix(uint8_t(v >> (8 * i)));
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h_));
    return text;
  }

 private:
  void mix(uint8_t b) { h_ = (h_ ^ b) * 0x100000001b3ull; }
  uint64_t h_ = 0xcbf29ce484222325ull;
};

constexpr const char* keptHeader = "Pondarix font faces 3";

// The digest line of a file: the environment's digest and the paths the
// file names, so that a file that lost a path line is not taken.
std::string fileDigest(const std::string& environment, const std::vector<std::pair<std::string, std::string>>& stamp) {
  Digest d;
  d.Add(environment);
  d.Add(uint64_t(stamp.size()));
  for (const auto& [path, identity] : stamp) d.Add(path);
  return d.Hex();
}

// What the process brings to fontconfig's answers, learnt without loading a
// configuration: the version, the environment that decides which files it
// reads and what it adds to requests, and what it adds to every request
// (languages, program name) before any rule.
std::string environmentDigest() {
  Digest d;
  d.Add(keptHeader);
  d.Add(uint64_t(FcGetVersion()));
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FC_LANG", "LC_ALL", "LC_CTYPE",
                           "LANG", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_CURRENT_DESKTOP"}) {
    const char* value = std::getenv(name);
    d.Add(uint64_t(value != nullptr));
    d.Add(value);
  }
  FcPattern* probe = FcPatternCreate();
  FcDefaultSubstitute(probe);
  if (FcChar8* text = FcNameUnparse(probe)) {
    d.Add(reinterpret_cast<const char*>(text));
    FcStrFree(text);
  }
  FcPatternDestroy(probe);
  return d.Hex();
}

// What a path is now: "none", or its kind (d: folder, f: file, o: other),
// device, inode, size and its modification and change times.
std::string pathIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "none";
  const char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : 'o';
  char text[160];
  std::snprintf(text, sizeof text, "%c:%llx:%llx:%llx:%lld.%09ld:%lld.%09ld", kind,
                static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                long(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec), long(st.st_ctim.tv_nsec));
  return text;
}

// The folder an XDG variable names, or the default below the home folder.
std::string xdgFolder(const char* variable, const std::string& home, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return home.empty() ? std::string() : home + fallback;
}

// The paths the answers of a loaded configuration rest on, each with what
// it is now (see `pathIdentity`), in order.
std::vector<std::pair<std::string, std::string>> configurationStamp(FcConfig* config) {
  std::set<std::string> paths;
  auto take = [&](FcStrList* list, bool withFolder) {
    if (!list) return;
    while (FcChar8* v = FcStrListNext(list)) {
      const std::string path(reinterpret_cast<const char*>(v));
      if (path.empty()) continue;
      paths.insert(path);
      if (withFolder) paths.insert(std::filesystem::path(path).parent_path().string());
    }
    FcStrListDone(list);
  };
  take(FcConfigGetConfigFiles(config), true);
  take(FcConfigGetConfigDirs(config), false);
  take(FcConfigGetFontDirs(config), false);
  // Where a user's own rules and fonts go, which the configuration may name
  // only through includes of files that do not exist yet.
  const char* homeVariable = std::getenv("HOME");
  const std::string home = homeVariable && homeVariable[0] == '/' ? homeVariable : "";
  if (const std::string own = xdgFolder("XDG_CONFIG_HOME", home, "/.config"); !own.empty())
    for (const char* place : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"}) paths.insert(own + place);
  if (!home.empty())
    for (const char* place : {"/.fonts.conf", "/.fonts.conf.d"}) paths.insert(home + place);
  if (const std::string data = xdgFolder("XDG_DATA_HOME", home, "/.local/share"); !data.empty())
    paths.insert(data + "/fonts");
  std::vector<std::pair<std::string, std::string>> stamp;
  stamp.reserve(paths.size());
  for (const std::string& path : paths) stamp.emplace_back(path, pathIdentity(path));
  return stamp;
}

// $XDG_CACHE_HOME/Pondarix/font-faces ($HOME/.cache when XDG_CACHE_HOME is
// not an absolute path); empty when there is no home.
std::string keptAnswersFile() {
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/') {
    base = cache;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && user->pw_dir[0] == '/') {
    base = std::string(user->pw_dir) + "/.cache";
  } else {
    return {};
  }
  return base + "/Pondarix/font-faces";
}

// No more answers are kept than this (a few per installed face), and no
// larger file is read.
size_t keptLimit(const Registry& r) {
  return 4 * std::max(size_t(r.allFonts ? r.allFonts->nfont : 0), r.installed.size()) + 1024;
}
constexpr size_t keptFileLimit = size_t(64) << 20;
constexpr size_t keptInstalledLimit = size_t(1) << 20;

// A text as one field of a line: "=" and its bytes, those outside printable
// ASCII and "%" written as %XX.
std::string field(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "=";
  for (char c : s) {
    const uint8_t b = uint8_t(c);
    if (b > 0x20 && b < 0x7F && b != '%') {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

bool fromField(std::string_view f, std::string& out) {
  if (f.empty() || f[0] != '=') return false;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  out.clear();
  for (size_t i = 1; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (i + 2 >= f.size()) return false;
    const int hi = value(f[i + 1]), lo = value(f[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi << 4 | lo);
    i += 2;
  }
  return true;
}

bool parseInt(std::string_view text, long long low, long long high, long long& value) {
  if (text.empty() || text.size() > 12) return false;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end == s.c_str() + s.size() && value >= low && value <= high;
}

// An installed face as eight fields: file, index, format, family, style,
// PostScript name, weight, and the flags italic, symbol, Latin and fixed
// pitch as four digits.
constexpr size_t descriptionFields = 8;

std::string description(const TFontFace& f) {
  std::string flags;
  for (bool b : {f.Italic, f.Symbol, f.Latin, f.FixedPitch}) flags += b ? '1' : '0';
  return field(f.File) + ' ' + std::to_string(f.Index) + ' ' + f.Format + ' ' + field(f.Family) + ' ' +
         field(f.Style) + ' ' + field(f.PostScriptName) + ' ' + std::to_string(f.Weight) + ' ' + flags;
}

TFontFacePtr readDescription(const std::vector<std::string_view>& fields, size_t at) {
  if (fields.size() != at + descriptionFields) return nullptr;
  auto face = std::make_shared<TFontFace>();
  long long index = 0, weight = 0;
  const std::string_view flags = fields[at + 7];
  if (!fromField(fields[at], face->File) || face->File.empty() || !parseInt(fields[at + 1], 0, 0xFFFF, index) ||
      (fields[at + 2] != "TrueType" && fields[at + 2] != "CFF") || !fromField(fields[at + 3], face->Family) ||
      face->Family.empty() || !fromField(fields[at + 4], face->Style) ||
      !fromField(fields[at + 5], face->PostScriptName) || !parseInt(fields[at + 6], 1, 1000, weight) ||
      flags.size() != 4 || flags.find_first_not_of("01") != std::string_view::npos)
    return nullptr;
  face->Index = uint32_t(index);
  face->Format = std::string(fields[at + 2]);
  face->Weight = int32_t(weight);
  face->Italic = flags[0] == '1';
  face->Symbol = flags[1] == '1';
  face->Latin = flags[2] == '1';
  face->FixedPitch = flags[3] == '1';
  return face;
}

// The file's answers, all or none: a file of another state, or one damaged
// anywhere, gives none. After the header and the digest, a line each:
//   path IDENTITY PATH                    (see `pathIdentity`)
//   installed DESCRIPTION                 (see `description`)
//   face WEIGHT ITALIC FACE DESCRIPTION   (or "-" for no face)
//   family AVAILABLE FAMILY
//   resolve WEIGHT ITALIC TRUETYPE-ONLY FACE FILE INDEX
// and "end". Reading it loads no font configuration.
void readKeptAnswers(Registry& r) {
  if (r.keptRead) return;
  r.keptRead = true;
  if (r.lookups != TFontLookups::Usual) return;
  r.keptDigest = environmentDigest();
  const std::string file = keptAnswersFile();
  if (file.empty()) return;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > keptFileLimit) return;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != keptHeader) return;
  std::string digest;
  if (!std::getline(in, line) || !line.starts_with("digest ")) return;
  digest = line.substr(7);
  std::vector<std::pair<std::string, std::string>> stamp;
  std::vector<TFontFacePtr> installed;
  std::map<std::tuple<std::string, int32_t, bool>, TFontFacePtr> faces;
  std::map<std::string, bool> families;
  std::map<std::tuple<std::string, int32_t, bool, bool>, std::pair<std::string, uint32_t>> resolved;
  const size_t longest = 4 * 3 * LF_FACESIZE + 1;  // a face name as a field, every byte written as %XX
  std::vector<std::string_view> fields;
  while (std::getline(in, line)) {
    if (line == "end") {
      const size_t answers = faces.size() + families.size() + resolved.size();
      if (std::getline(in, line) || stamp.empty() || answers > 4 * installed.size() + 1024 ||
          digest != fileDigest(r.keptDigest, stamp))
        return;
      // The paths the answers rest on as they were (and as the configuration
      // loaded already found them).
      for (const auto& [path, identity] : stamp)
        if (pathIdentity(path) != identity) return;
      if (r.config && r.loadedStamp != stamp) return;
      r.keptValid = true;
      r.keptStamp = std::move(stamp);
      r.installed = std::move(installed);
      r.installedListed = true;
      r.kept = std::move(faces);
      r.keptFamilies = std::move(families);
      r.keptResolved = std::move(resolved);
      return;
    }
    fields.clear();
    for (std::string_view rest(line);;) {
      const size_t blank = rest.find(' ');
      fields.push_back(rest.substr(0, blank));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    long long weight = 0, flag = 0, only = 0, index = 0;
    std::string name, path;
    const std::string_view kind = fields[0];
    if (kind == "path" && fields.size() == 3 && !fields[1].empty() && fromField(fields[2], path) && !path.empty()) {
      stamp.emplace_back(std::move(path), std::string(fields[1]));
    } else if (kind == "installed" && installed.size() < keptInstalledLimit) {
      TFontFacePtr face = readDescription(fields, 1);
      if (!face) return;
      installed.push_back(std::move(face));
    } else if (kind == "face" && fields.size() >= 5 && parseInt(fields[1], INT32_MIN, INT32_MAX, weight) &&
               parseInt(fields[2], 0, 1, flag) && fields[3].size() <= longest && fromField(fields[3], name)) {
      TFontFacePtr face;
      if (!(fields.size() == 5 && fields[4] == "-") && !(face = readDescription(fields, 4))) return;
      faces[std::make_tuple(name, int32_t(weight), flag != 0)] = std::move(face);
    } else if (kind == "family" && fields.size() == 3 && parseInt(fields[1], 0, 1, flag) &&
               fields[2].size() <= longest && fromField(fields[2], name)) {
      families[name] = flag != 0;
    } else if (kind == "resolve" && fields.size() == 7 && parseInt(fields[1], INT32_MIN, INT32_MAX, weight) &&
               parseInt(fields[2], 0, 1, flag) && parseInt(fields[3], 0, 1, only) && fields[4].size() <= longest &&
               fromField(fields[4], name) && fromField(fields[5], path) && !path.empty() &&
               parseInt(fields[6], 0, 0xFFFF, index)) {
      resolved[std::make_tuple(name, int32_t(weight), flag != 0, only != 0)] = {std::move(path), uint32_t(index)};
    } else {
      return;
    }
  }
}

// Whether answers may be kept now: they come from a configuration loaded
// in this process whose state was taken as it was loaded, and there is
// room.
bool mayKeep(Registry& r) {
  return r.lookups == TFontLookups::Usual && !r.keptDigest.empty() && r.config && !r.loadedStamp.empty() &&
         r.kept.size() + r.keptFamilies.size() + r.keptResolved.size() < keptLimit(r);
}

void listInstalled(Registry& r);

// Replaces the file with the answers known now and the installed faces.
// Nothing depends on the file surviving a crash (a damaged one is not
// taken), so it is not synced.
void writeKeptAnswers(Registry& r) {
  if (!mayKeep(r)) return;
  const std::string file = keptAnswersFile();
  if (file.empty()) return;
  if (!r.installedListed) listInstalled(r);
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  ::mkdir(folder.c_str(), 0700);
  std::string text = std::string(keptHeader) + "\ndigest " + fileDigest(r.keptDigest, r.loadedStamp) + "\n";
  for (const auto& [path, identity] : r.loadedStamp) text += "path " + identity + ' ' + field(path) + '\n';
  for (const TFontFacePtr& face : r.installed) text += "installed " + description(*face) + '\n';
  for (const auto& [key, face] : r.kept) {
    const auto& [name, weight, italic] = key;
    text += "face " + std::to_string(weight) + (italic ? " 1 " : " 0 ") + field(name) + ' ' +
            (face ? description(*face) : std::string("-")) + '\n';
  }
  for (const auto& [family, available] : r.keptFamilies)
    text += std::string("family ") + (available ? "1 " : "0 ") + field(family) + '\n';
  for (const auto& [key, place] : r.keptResolved) {
    const auto& [name, weight, italic, trueTypeOnly] = key;
    text += "resolve " + std::to_string(weight) + (italic ? " 1" : " 0") + (trueTypeOnly ? " 1 " : " 0 ") +
            field(name) + ' ' + field(place.first) + ' ' + std::to_string(place.second) + '\n';
  }
  text += "end\n";
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return;
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

TFontFacePtr loadPattern(Registry& r, FcPattern* p) {
  return loadFace(r, patternString(p, FC_FILE), uint32_t(patternInt(p, FC_INDEX, 0)) & 0xFFFFu);
}

// The installed face a request resolves to, read from its file. An earlier
// process's answer stands for fontconfig's when it was the first face of
// fontconfig's order that could be taken, not one after faces that failed
// to load (whether a file loads is not part of the file's state), and when
// it loads now; else fontconfig is asked. The caller holds the registry's
// lock.
TFontFacePtr resolveInstalled(Registry& r, const std::string& face, int32_t weight, bool italic,
                              bool trueTypeOnly) {
  const auto key = std::make_tuple(foldCase(face), weight, italic, trueTypeOnly);
  readKeptAnswers(r);
  if (auto k = r.keptResolved.find(key); k != r.keptResolved.end())
    if (TFontFacePtr f = loadFace(r, k->second.first, k->second.second);
        f && (!trueTypeOnly || f->Format == "TrueType"))
      return f;
  int offered = 0;
  TFontFacePtr f = findInstalled(r, face, weight, italic, trueTypeOnly, [&](FcPattern* p) {
    ++offered;
    return loadPattern(r, p);
  });
  if (f && offered == 1 && mayKeep(r)) {
    r.keptResolved[key] = {f->File, f->Index};
    writeKeptAnswers(r);
  }
  return f;
}

// The installed face a request selects: answered before in this process or
// in an earlier one, or asked of fontconfig. Installed faces do not change
// while the process runs: the answers outlive changes of the memory faces.
// `learnt` is set when an answer was added to the kept ones. The caller
// holds the registry's lock.
TFontFacePtr describeInstalled(Registry& r, const std::string& face, int32_t weight, bool italic, bool& learnt) {
  auto key = std::make_tuple(foldCase(face), weight, italic);
  auto it = r.describedInstalled.find(key);
  if (it != r.describedInstalled.end()) return it->second;
  const bool keeping = r.lookups == TFontLookups::Usual;
  if (keeping) {
    readKeptAnswers(r);
    if (auto k = r.kept.find(key); k != r.kept.end()) {
      if (k->second) r.describedInstalled[key] = k->second;
      return k->second;
    }
  }
  TFontFacePtr f = findInstalled(r, face, weight, italic, false, describeFace);
  if (f) r.describedInstalled[key] = f;
  if (keeping && mayKeep(r)) {
    r.kept[key] = f;
    learnt = true;
  }
  return f;
}

}  // namespace

namespace {

// One cache per kind of answer: a TrueType-only lookup may pick another face
// than the plain one for the same request.
TFontFacePtr resolveFace(std::string_view faceUtf8, int32_t weight, bool italic, bool trueTypeOnly) {
  std::string face = cutFaceName(faceUtf8);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& cache = trueTypeOnly ? r.resolvedTrueType : r.resolved;
  auto key = std::make_tuple(foldCase(face), weight, italic);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  TFontFacePtr f = resolveMemory(r, face, weight, italic);
  if (f && trueTypeOnly && f->Format != "TrueType") f = nullptr;
  if (!f) f = resolveInstalled(r, face, weight, italic, trueTypeOnly);
  if (f) cache[key] = f;
  return f;
}

}  // namespace

TFontFacePtr ResolveFontFace(std::string_view faceUtf8, int32_t weight, bool italic) {
  return resolveFace(faceUtf8, weight, italic, false);
}

TFontSortCounts FontSortCounts() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sorts;
}

void SetFontLookups(TFontLookups how) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.lookups = how;
  r.resolved.clear();
  r.resolvedTrueType.clear();
  r.described.clear();
  r.describedInstalled.clear();
  r.knownFamilies.clear();
  r.fallbackRead = false;
  r.keptRead = false;
  r.keptDigest.clear();
  // The configuration is loaded again when next needed, as by a new process.
  forgetKept(r);
  if (r.allFonts) FcFontSetDestroy(r.allFonts);
  r.allFonts = nullptr;
  r.fontsOfFamily.clear();
  r.foldingFonts.clear();
  r.trueTypeFamilies.clear();
  if (r.config) FcConfigDestroy(r.config);
  r.config = nullptr;
  r.configTried = false;
  r.loadedStamp.clear();
}

uint64_t FontConfigurationLoads() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.configLoads;
}

uint64_t FontRegistryGeneration() { return registryGeneration.load(std::memory_order_relaxed); }

TFontFacePtr ResolveTrueTypeFontFace(std::string_view faceUtf8, int32_t weight, bool italic) {
  return resolveFace(faceUtf8, weight, italic, true);
}

TFontFacePtr DescribeFontFace(std::string_view faceUtf8, int32_t weight, bool italic) {
  std::string face = cutFaceName(faceUtf8);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto key = std::make_tuple(foldCase(face), weight, italic);
  auto it = r.described.find(key);
  if (it != r.described.end()) return it->second;
  TFontFacePtr f = resolveMemory(r, face, weight, italic);
  if (!f) {
    bool learnt = false;
    f = describeInstalled(r, face, weight, italic, learnt);
    if (learnt) writeKeptAnswers(r);
  }
  if (f) r.described[key] = f;
  return f;
}

TFontFacePtr DescribeFontFace(const TLogFontA& font) {
  return DescribeFontFace(LogFontFaceName(font), font.lfWeight, font.lfItalic != 0);
}

std::vector<TFontFacePtr> DescribeFontFaces(const std::vector<TFontRequest>& requests,
                                            const std::vector<TFontFacePtr>& memoryFaces) {
  std::vector<TFontFacePtr> out(requests.size());
  Registry& r = registry();
  std::unique_lock lock(r.mutex, std::defer_lock);
  bool learnt = false;
  for (size_t i = 0; i < requests.size(); ++i) {
    const TFontRequest& q = requests[i];
    const std::string face = cutFaceName(q.Face);
    NearestFace nearest(face, q.Weight, q.Italic);
    for (auto& f : memoryFaces) nearest.Offer(f);
    if (nearest.Best()) {
      out[i] = nearest.Best();
      continue;
    }
    if (!lock.owns_lock()) lock.lock();
    out[i] = describeInstalled(r, face, q.Weight, q.Italic, learnt);
  }
  if (learnt) writeKeptAnswers(r);
  return out;
}

namespace {

// The caller holds the registry's lock.
std::vector<TFontFacePtr> memoryFaces(Registry& r) {
  std::vector<TFontFacePtr> out;
  for (auto& [handle, faces] : r.memFaces) out.insert(out.end(), faces.begin(), faces.end());
  return out;
}

}  // namespace

std::vector<TFontFacePtr> MemoryFontFaces() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return memoryFaces(r);
}

namespace {

// Family names that stand for a kind of face rather than for a font.
bool genericFamily(const std::string& folded) {
  static const char* const names[] = {"sans-serif", "serif",   "monospace", "sans", "mono",     "cursive",
                                      "fantasy",    "system-ui", "emoji",   "math", "fangsong"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return folded == n; });
}

}  // namespace

bool IsFontFamilyAvailable(std::string_view familyUtf8) {
  const std::string family = cutFaceName(familyUtf8);
  const std::string folded = foldCase(family);
  if (folded.empty()) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [handle, faces] : r.memFaces)
    for (auto& f : faces)
      if (foldCase(cutFaceName(f->Family)) == folded) return true;
  auto it = r.knownFamilies.find(folded);
  if (it != r.knownFamilies.end()) return it->second;
  // An earlier process's answer, which costs less than asking fontconfig.
  readKeptAnswers(r);
  if (auto k = r.keptFamilies.find(folded); k != r.keptFamilies.end()) return r.knownFamilies[folded] = k->second;
  bool known = false;
  if (FcConfig* config = fontconfig(r)) {
    // The families fontconfig tries, in order: the name, the aliases its
    // configuration gives, then the fallback it gives every name it does not
    // know. The family is available when the face it picks is reached before
    // that fallback, which is the list a made-up name gets after the name.
    auto tried = [config](const std::string& name) {
      FcPattern* pattern = FcPatternCreate();
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      return pattern;
    };
    auto families = [](FcPattern* pattern) {
      std::vector<std::string> out;
      FcChar8* v = nullptr;
      for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &v) == FcResultMatch; ++i)
        out.push_back(foldCase(reinterpret_cast<const char*>(v)));
      return out;
    };
    if (!r.fallbackRead) {
      FcPattern* unknown = tried("px no such family 7f3a");
      r.fallbackFamilies = families(unknown);
      FcPatternDestroy(unknown);
      if (!r.fallbackFamilies.empty()) r.fallbackFamilies.erase(r.fallbackFamilies.begin());
      r.fallbackRead = true;
    }
    FcPattern* pattern = tried(family);
    std::vector<std::string> own = families(pattern), fallback = r.fallbackFamilies;
    while (!own.empty() && !fallback.empty() && own.back() == fallback.back()) {
      own.pop_back();
      fallback.pop_back();
    }
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      const bool askedGeneric = genericFamily(folded);
      for (const std::string& name : families(match)) {
        auto at = std::find(own.begin(), own.end(), name);
        if (at != own.end() &&
            (askedGeneric || std::none_of(own.begin(), at, [](const std::string& n) { return genericFamily(n); }))) {
          known = true;
          break;
        }
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  r.knownFamilies[folded] = known;
  if (mayKeep(r)) {
    r.keptFamilies[folded] = known;
    writeKeptAnswers(r);
  }
  return known;
}

TFontFacePtr ResolveFontFace(const TLogFontA& font) {
  return ResolveFontFace(LogFontFaceName(font), font.lfWeight, font.lfItalic != 0);
}

TFontFacePtr ResolveFontFace(const TLogFontW& font) {
  return ResolveFontFace(LogFontFaceName(font), font.lfWeight, font.lfItalic != 0);
}

TLogFontW LogFontForFace(const TFontFace& face) {
  TLogFontW lf;
  lf.lfWeight = face.Weight;
  lf.lfItalic = face.Italic ? 1 : 0;
  SetLogFontFaceName(lf, face.Family);
  return lf;
}

uint32_t AddFontMemResource(const void* data, size_t size, uint32_t* faceCount) {
  if (faceCount) *faceCount = 0;
  if (!data || size == 0) return 0;
  auto bytes = std::make_shared<TBytes>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  auto faces = ParseFontFaces(bytes);
  if (faces.empty()) return 0;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  uint32_t handle = r.nextHandle++;
  if (faceCount) *faceCount = uint32_t(faces.size());
  r.memFaces.emplace_back(handle, std::move(faces));
  r.resolved.clear();
  r.resolvedTrueType.clear();
  r.described.clear();
  registryGeneration.fetch_add(1, std::memory_order_relaxed);
  return handle;
}

bool RemoveFontMemResource(uint32_t handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.memFaces.begin(), r.memFaces.end(), [&](auto& e) { return e.first == handle; });
  if (it == r.memFaces.end()) return false;
  r.memFaces.erase(it);
  r.resolved.clear();
  r.resolvedTrueType.clear();
  r.described.clear();
  registryGeneration.fetch_add(1, std::memory_order_relaxed);
  return true;
}

namespace {

// The installed faces from fontconfig's list. Everything the list holds
// comes from fontconfig's cache: reading every installed file to learn its
// names would cost a process more than drawing a page. A file is read when
// a face of it is resolved. The caller holds the registry's lock.
void listInstalled(Registry& r) {
  FcConfig* config = fontconfig(r);
  if (!config) return;
  r.installedListed = true;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FONTFORMAT, FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_STYLELANG,
                       FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_SPACING, FC_SYMBOL, FC_CHARSET, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  std::vector<TFontFacePtr> faces;
  if (set) {
    for (int i = 0; i < set->nfont; ++i)
      if (TFontFacePtr f = describeFace(set->fonts[i])) faces.push_back(std::move(f));
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  auto place = [](const TFontFacePtr& f) { return std::tie(f->File, f->Index); };
  std::sort(faces.begin(), faces.end(), [&](auto& x, auto& y) { return place(x) < place(y); });
  faces.erase(std::unique(faces.begin(), faces.end(), [&](auto& x, auto& y) { return place(x) == place(y); }),
              faces.end());
  r.installed = std::move(faces);
}

}  // namespace

std::vector<TFontFacePtr> ListFontFaces() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<TFontFacePtr> out = memoryFaces(r);
  if (!r.installedListed) {
    // An earlier process's list, which costs less than loading fontconfig;
    // a list made anew is kept for the next process.
    readKeptAnswers(r);
    if (!r.installedListed) {
      listInstalled(r);
      writeKeptAnswers(r);
    }
  }
  out.insert(out.end(), r.installed.begin(), r.installed.end());
  return out;
}

// ---------------------------------------------------------------------------
// A realised font

TFontContext::TFontContext(const TLogFontW& font) : logFont_(font), face_(ResolveFontFace(font)) {}
TFontContext::TFontContext(const TLogFontA& font) : logFont_(LogFontAToW(font)), face_(ResolveFontFace(font)) {}

namespace {

uint32_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < n ? p[i + k] : 0);
    sum += w;
  }
  return sum;
}

void put16(TBytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void put32(TBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A face of a collection as a file of its own: its directory and its tables.
TBytes standaloneFace(const TFontFace& face) {
  Sfnt s{{face.Data->data(), face.Data->size()}, face.Offset};
  uint16_t n = s.numTables();
  std::vector<std::pair<uint32_t, TableRef>> tables;
  for (uint16_t i = 0; i < n; ++i) {
    size_t e = s.dir + 12 + size_t(i) * 16;
    uint32_t tag = s.b.u32(e);
    TableRef t = s.find(tag);
    if (t.found) tables.emplace_back(tag, t);
  }
  size_t size = 12 + tables.size() * 16;
  for (auto& t : tables) size += (t.second.length + 3) & ~size_t(3);
  TBytes out(size, 0);
  put32(out, 0, s.b.u32(s.dir));
  uint16_t count = uint16_t(tables.size());
  uint16_t selector = 0;
  while ((2u << selector) <= count) ++selector;
  put16(out, 4, count);
  put16(out, 6, uint16_t((1u << selector) * 16));
  put16(out, 8, selector);
  put16(out, 10, uint16_t(count * 16 - (1u << selector) * 16));
  size_t at = 12 + tables.size() * 16;
  size_t headAt = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    auto& [tag, t] = tables[i];
    std::memcpy(out.data() + at, s.b.p + t.offset, t.length);
    if (tag == tagOf("head") && t.length >= 12) {
      put32(out, at + 8, 0);
      headAt = at;
    }
    size_t e = 12 + i * 16;
    put32(out, e, tag);
    put32(out, e + 4, checksum(out.data() + at, t.length));
    put32(out, e + 8, uint32_t(at));
    put32(out, e + 12, uint32_t(t.length));
    at += (t.length + 3) & ~size_t(3);
  }
  if (headAt) put32(out, headAt + 8, 0xB1B0AFBAu - checksum(out.data(), out.size()));
  return out;
}

uint32_t copyOut(const uint8_t* p, size_t length, uint32_t offset, void* buffer, uint32_t size) {
  if (offset > length) return GDI_ERROR;
  if (!buffer || size == 0) return uint32_t(length);
  size_t count = std::min<size_t>(size, length - offset);
  std::memcpy(buffer, p + offset, count);
  return uint32_t(count);
}

}  // namespace

uint32_t GetFontData(const TFontContext& dc, uint32_t table, uint32_t offset, void* buffer, uint32_t size) {
  const TFontFacePtr& face = dc.Face();
  if (!face || !face->Data) return GDI_ERROR;
  const TBytes& data = *face->Data;
  if (table == 0) {
    if (face->Offset == 0) return copyOut(data.data(), data.size(), offset, buffer, size);
    TBytes whole = standaloneFace(*face);
    return copyOut(whole.data(), whole.size(), offset, buffer, size);
  }
  uint32_t tag = (table & 0xFF) << 24 | ((table >> 8) & 0xFF) << 16 | ((table >> 16) & 0xFF) << 8 | table >> 24;
  Sfnt s{{data.data(), data.size()}, face->Offset};
  TableRef t = s.find(tag);
  if (!t.found) return GDI_ERROR;
  return copyOut(data.data() + t.offset, t.length, offset, buffer, size);
}

bool GetTextMetrics(const TFontContext& dc, TTextMetric& m) {
  m = TTextMetric{};
  const TFontFacePtr& face = dc.Face();
  if (!face || !face->Data) return false;
  Sfnt s{{face->Data->data(), face->Data->size()}, face->Offset};
  TableRef head = s.find(tagOf("head")), hhea = s.find(tagOf("hhea")), os2 = s.find(tagOf("OS/2"));
  if (!head.found || head.length < 54) return false;
  const Bytes& b = s.b;
  int32_t upem = b.u16(head.offset + 18);
  if (upem == 0) upem = 1000;  // damaged; the font information refuses it, the metrics need not
  int32_t ascent = 0, descent = 0, lineGap = 0, hheaAscent = 0, hheaDescent = 0, maxAdvance = 0, avgWidth = 0;
  if (hhea.found && hhea.length >= 36) {
    hheaAscent = b.s16(hhea.offset + 4);
    hheaDescent = -b.s16(hhea.offset + 6);
    lineGap = b.s16(hhea.offset + 8);
    maxAdvance = b.u16(hhea.offset + 10);
  }
  ascent = hheaAscent;
  descent = hheaDescent;
  char16_t first = 0x20, last = 0xFFFF, defaultChar = 0, breakChar = 0x20;
  if (os2.found && os2.length >= 78) {
    avgWidth = b.s16(os2.offset + 2);
    first = b.u16(os2.offset + 64);
    last = b.u16(os2.offset + 66);
    ascent = b.u16(os2.offset + 74);
    descent = b.u16(os2.offset + 76);
    if (b.u16(os2.offset) >= 2 && os2.length >= 96) {
      defaultChar = b.u16(os2.offset + 90);
      breakChar = b.u16(os2.offset + 92);
    }
  }
  const TLogFontW& lf = dc.LogFont();
  int32_t cell = ascent + descent;
  if (cell <= 0) cell = upem;
  // Scale factor as (pixels, units): a negative height is the em, a positive
  // one the cell.
  int32_t px = 16, units = upem;
  if (lf.lfHeight < 0) px = lf.lfHeight == INT32_MIN ? INT32_MAX : -lf.lfHeight;
  else if (lf.lfHeight > 0) {
    px = lf.lfHeight;
    units = cell;
  }
  auto scale = [&](int32_t v) { return MulDiv(v, px, units); };
  m.tmAscent = scale(ascent);
  m.tmDescent = scale(descent);
  m.tmHeight = m.tmAscent + m.tmDescent;
  int32_t em = lf.lfHeight > 0 ? MulDiv(upem, px, units) : px;
  m.tmInternalLeading = std::max(0, m.tmHeight - em);
  int32_t extra = lineGap - (cell - (hheaAscent + hheaDescent));
  m.tmExternalLeading = std::max(0, scale(extra));
  m.tmAveCharWidth = scale(avgWidth);
  m.tmMaxCharWidth = scale(maxAdvance);
  m.tmWeight = face->Weight;
  m.tmFirstChar = first;
  m.tmLastChar = last;
  m.tmDefaultChar = defaultChar;
  m.tmBreakChar = breakChar;
  m.tmItalic = lf.lfItalic;
  m.tmUnderlined = lf.lfUnderline;
  m.tmStruckOut = lf.lfStrikeOut;
  m.tmPitchAndFamily = Byte((face->FixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR |
                            (face->Format == "TrueType" ? TMPF_TRUETYPE : 0));
  m.tmCharSet = face->Symbol ? SYMBOL_CHARSET : face->Latin ? ANSI_CHARSET : DEFAULT_CHARSET;
  return true;
}

void EnumFontFamilyNames(const TFontFamilyNameProc& proc) {
  // Families in first-seen order (registered faces first), each offered with
  // the face nearest to regular.
  std::vector<std::string> order;
  std::map<std::string, TFontFacePtr> best;
  for (auto& f : ListFontFaces()) {
    std::string key = foldCase(f->Family);
    auto it = best.find(key);
    auto score = [](const TFontFace& x) { return (x.Italic ? 10000 : 0) + std::abs(x.Weight - FW_NORMAL); };
    if (it == best.end()) {
      order.push_back(key);
      best[key] = f;
    } else if (score(*f) < score(*it->second)) {
      it->second = f;
    }
  }
  for (auto& key : order) {
    const TFontFace& f = *best[key];
    TLogFontA lf;
    lf.lfHeight = -16;
    lf.lfWeight = f.Weight;
    lf.lfItalic = f.Italic ? 1 : 0;
    lf.lfCharSet = f.Symbol ? SYMBOL_CHARSET : f.Latin ? ANSI_CHARSET : DEFAULT_CHARSET;
    lf.lfOutPrecision = 3;
    lf.lfClipPrecision = 2;
    lf.lfQuality = 1;
    lf.lfPitchAndFamily = f.FixedPitch ? 1 : 2;
    SetLogFontFaceName(lf, f.Family);
    uint32_t type = f.Format == "TrueType" ? TRUETYPE_FONTTYPE : DEVICE_FONTTYPE;
    if (!proc(lf, type)) return;
  }
}

void EnumFontFamilies(const TFontFamilyProc& proc) {
  EnumFontFamilyNames([&](const TLogFontA& lf, uint32_t type) {
    TTextMetric tm;
    GetTextMetrics(TFontContext(lf), tm);
    return proc(lf, tm, type);
  });
}

}  // namespace px
