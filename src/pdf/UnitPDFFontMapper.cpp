#include "pdf/UnitPDFFontMapper.h"

#include <iterator>
#include <memory>
#include <mutex>

#include "pdf/UnitFontConstants.h"
#include "platform/core/CodePages.h"

namespace px {

namespace {

std::string replaceCommas(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == ',') c = '-';
  return s;
}

TLogFontA standardLogFont(std::string_view face, int32_t weight, bool italic) {
  TLogFontA lf;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  SetLogFontFaceName(lf, face);
  return lf;
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

void dropEnding(std::string& s) {
  for (const char* ending : {"PSMT", "PS", "MT"}) {
    const std::string_view e(ending);
    if (s.size() > e.size() && s.ends_with(e)) {
      s.resize(s.size() - e.size());
      return;
    }
  }
}

}  // namespace

TPostScriptNameParts SplitPostScriptName(std::string_view baseFont) {
  std::string name = replaceCommas(baseFont);
  dropEnding(name);
  TPostScriptNameParts parts;
  const size_t dash = name.find('-');
  std::string family = name.substr(0, dash);
  const std::string style = dash == std::string::npos ? std::string() : name.substr(dash + 1);
  dropEnding(family);
  // "TimesNewRoman" is the family "Times New Roman", "ITCAvantGarde" the
  // family "ITC Avant Garde".
  for (size_t i = 0; i < family.size(); ++i) {
    const char c = family[i];
    if (i > 0 && isUpper(c) && family[i - 1] != ' ' &&
        (isLower(family[i - 1]) || (isUpper(family[i - 1]) && i + 1 < family.size() && isLower(family[i + 1]))))
      parts.Family += ' ';
    parts.Family += c;
  }
  parts.Bold = style.find("Bold") != std::string::npos;
  parts.Italic = style.find("Italic") != std::string::npos || style.find("Oblique") != std::string::npos;
  return parts;
}

TPDFFontMapper::TPDFFontMapper() {
  table_ = CreateMemDataSetFromSpec("FontMapper", "Name:astr#", MemRecordClass<TPDFFontMapping>());
  standard_ = CreateMemDataSetFromSpec("FontMapper", "Name:astr#", MemRecordClass<TPDFFontMapping>());
  // The families and the names of their faces come from the font
  // configuration's cache: taking them reads no font file and sorts nothing.
  // Which face each style of a family selects (one sort of every installed
  // font each) is asked only once a name is looked up that an installed
  // family may answer to; the others reach the standard names directly.
  memoryFaces_ = MemoryFontFaces();
  for (const TFontFacePtr& face : ListFontFaces())
    if (!face->PostScriptName.empty()) installedNames_.insert(face->PostScriptName);
  EnumFontFamilyNames([this](const TLogFontA& font, uint32_t fontType) {
    installedNames_.insert(LogFontFaceName(font));
    installedNames_.insert(UnicodeToUtf8(AnsiToUnicode(font.lfFaceName)));
    installedBases_.insert(faceBase(font));
    if (!(fontType & (DEVICE_FONTTYPE | TRUETYPE_FONTTYPE))) return true;
    if (font.lfCharSet != ANSI_CHARSET && font.lfCharSet != SYMBOL_CHARSET) return true;
    families_.push_back(font);
    return true;
  });
  for (const TBuildInFontInfo& f : StandardFonts())
    add(standard_, f.PDFName, standardLogFont(f.WindowsFace, f.Weight, f.Italic != 0));
}

std::string TPDFFontMapper::faceBase(const TLogFontA& logFont) {
  std::string base;
  for (char c : LogFontFaceName(logFont))
    if (c != '\0' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') base += c;
  return base;
}

bool TPDFFontMapper::mayBeInstalled(const std::string& name) const {
  if (installedNames_.count(name)) return true;
  // A family's style aliases are its name without spaces and a suffix after
  // a dash (commas are read as dashes).
  for (size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1))
    if (installedBases_.count(name.substr(0, dash))) return true;
  return installedBases_.count(name) != 0;
}

void TPDFFontMapper::registerInstalled() const {
  std::call_once(installedOnce_, [this] {
    // The regular, italic, bold and bold italic style of every family, asked
    // all at once: the font registry answers what it answered an earlier
    // process for the same fonts and configuration without asking again.
    constexpr std::pair<Byte, int32_t> styles[] = {{0, FW_NORMAL}, {1, FW_NORMAL}, {0, FW_BOLD}, {1, FW_BOLD}};
    std::vector<TFontRequest> requests;
    requests.reserve(families_.size() * std::size(styles));
    for (const TLogFontA& font : families_)
      for (auto [italic, weight] : styles) requests.push_back({LogFontFaceName(font), weight, italic != 0});
    // The memory faces of the mapper's making: the table stays what it would
    // have been had it been filled then.
    const std::vector<TFontFacePtr> faces = DescribeFontFaces(requests, memoryFaces_);
    auto nameOf = [&](size_t family, size_t style) {
      const TFontFacePtr& face = faces[family * std::size(styles) + style];
      return face ? Utf8ToUnicode(face->PostScriptName) : UnicodeString();
    };
    for (size_t i = 0; i < families_.size(); ++i) {
      TLogFontA lf = families_[i];
      lf.lfItalic = 0;
      lf.lfWeight = FW_NORMAL;
      UnicodeString name = nameOf(i, 0);
      if (name.empty()) {
        addWithStyles(lf, AnsiToUnicode(lf.lfFaceName));
        continue;
      }
      addWithStyles(lf, name);
      for (size_t style = 1; style < std::size(styles); ++style) {
        TLogFontA variant = lf;
        variant.lfItalic = styles[style].first;
        variant.lfWeight = styles[style].second;
        UnicodeString variantName = nameOf(i, style);
        if (!variantName.empty()) addWithStyles(variant, variantName);
      }
    }
    for (const TBuildInFontInfo& f : StandardFonts())
      add(table_, f.PDFName, standardLogFont(f.WindowsFace, f.Weight, f.Italic != 0));
    installedRegistered_.store(true, std::memory_order_release);
  });
}

TLogFontA TPDFFontMapper::Lookup(std::string_view baseFont) const {
  std::string name = replaceCommas(baseFont);
  // A name no installed family can answer to finds what the whole table
  // would give it among the standard names.
  const IMemDataSet* table = &standard_;
  if (installedRegistered_.load(std::memory_order_acquire) || mayBeInstalled(name)) {
    registerInstalled();
    table = &table_;
  }
  if (auto* r = static_cast<TPDFFontMapping*>((*table)->FindAnsiString(0, name))) return r->LogFont;
  // A name the installed fonts do not answer to, split into family and style,
  // reaches the system's font configuration, whose aliases know the common
  // faces (TimesNewRomanPSMT is a regular Times New Roman).
  const TPostScriptNameParts parts = SplitPostScriptName(baseFont);
  if (!parts.Family.empty() && IsFontFamilyAvailable(parts.Family))
    return standardLogFont(parts.Family, parts.Bold ? FW_BOLD : FW_NORMAL, parts.Italic);
  bool bold = baseFont.find("Bold") != std::string_view::npos;
  bool italic = baseFont.find("Italic") != std::string_view::npos || baseFont.find("Oblique") != std::string_view::npos;
  return standardLogFont("Arial", bold ? FW_BOLD : FW_NORMAL, italic);
}

IMemDataSet TPDFFontMapper::Table() const {
  registerInstalled();
  return table_;
}

void TPDFFontMapper::Register(std::string_view name, const TLogFontA& logFont) {
  registerInstalled();
  add(table_, name, logFont);
}

void TPDFFontMapper::RegisterWithStyles(const TLogFontA& logFont, std::u16string_view name) {
  registerInstalled();
  addWithStyles(logFont, name);
}

void TPDFFontMapper::add(const IMemDataSet& table, std::string_view name, const TLogFontA& logFont) {
  if (table->FindAnsiString(0, name)) return;
  auto* r = static_cast<TPDFFontMapping*>(table->AddRecord());
  r->SetAnsiString(0, std::string(name));
  r->LogFont = logFont;
}

void TPDFFontMapper::addWithStyles(const TLogFontA& logFont, std::u16string_view name) const {
  add(table_, UnicodeToUtf8(name), logFont);
  const std::string base = faceBase(logFont);
  std::vector<std::string> suffixes;
  bool bold = logFont.lfWeight > 500, italic = logFont.lfItalic != 0;
  if (!bold && !italic) {
    add(table_, base, logFont);
    if (!base.ends_with("Regular")) suffixes = {"-Regular", ",Regular"};
  } else if (!bold) {
    suffixes = {"-Italic", ",Italic", "-Oblique", ",Oblique"};
  } else if (!italic) {
    suffixes = {"-Bold", ",Bold"};
  } else {
    suffixes = {"-BoldItalic", ",BoldItalic", "-ItalicBold", ",ItalicBold",
                "-BoldOblique", ",BoldOblique", "-ObliqueBold", ",ObliqueBold"};
  }
  for (const std::string& s : suffixes) add(table_, base + s, logFont);
}

UnicodeString TPDFFontMapper::PostScriptName(const TLogFontA& logFont) {
  TFontFacePtr face = DescribeFontFace(logFont);
  return face ? Utf8ToUnicode(face->PostScriptName) : UnicodeString();
}

TPDFFontMapper& PDFFontMapper() {
  static std::unique_ptr<TPDFFontMapper> mapper;
  static std::once_flag once;
  std::call_once(once, [] { mapper = std::make_unique<TPDFFontMapper>(); });
  return *mapper;
}

}  // namespace px
