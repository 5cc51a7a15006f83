#pragma once
// Maps the PostScript base-font names of PDF documents ("Helvetica-Bold",
// "Arial,BoldItalic") to installed fonts, described as single-byte logical fonts.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/UnitDataSet.h"
#include "platform/core/Fonts.h"

namespace px {

class TPDFFontMapping : public TMemRecord {
 public:
  TLogFontA LogFont;
};

// A PostScript font name as family and style: "TimesNewRomanPS-BoldMT" is
// the family "Times New Roman", bold. The endings "PSMT", "PS" and "MT" go;
// the style follows the first "-" (or ","); inner capitals start words.
struct TPostScriptNameParts {
  std::string Family;
  bool Bold = false;
  bool Italic = false;
};
TPostScriptNameParts SplitPostScriptName(std::string_view baseFont);

class TPDFFontMapper {
 public:
  // Registers every installed family (ANSI or symbol character set) under its
  // PostScript names and their style aliases, then the fourteen standard
  // names. The installed families are registered when a name is first looked
  // up that one of them may answer to, from the fonts installed at creation.
  TPDFFontMapper();

  // The mapping of a base-font name ("," read as "-"); a name not registered
  // is split into family and style and gets that family when the system has
  // it (by name or alias), else Arial; the weight and slant are those its
  // name suggests.
  TLogFontA Lookup(std::string_view baseFont) const;
  // Adds a mapping unless the name is present: the first registration wins.
  void Register(std::string_view name, const TLogFontA& logFont);
  // Registers the name and the style aliases of the font's face name.
  void RegisterWithStyles(const TLogFontA& logFont, std::u16string_view name);
  // The PostScript name (name ID 6) of the face the logical font selects, as
  // the font registry describes it without reading the file; empty when no
  // face is found or the face has none.
  static UnicodeString PostScriptName(const TLogFontA& logFont);

  IMemDataSet Table() const;

 private:
  static std::string faceBase(const TLogFontA& logFont);
  static void add(const IMemDataSet& table, std::string_view name, const TLogFontA& logFont);
  void addWithStyles(const TLogFontA& logFont, std::u16string_view name) const;
  bool mayBeInstalled(const std::string& name) const;
  void registerInstalled() const;

  // Every registration, the installed families' once asked for.
  IMemDataSet table_;
  // The standard names alone.
  IMemDataSet standard_;
  std::vector<TLogFontA> families_;
  std::vector<TFontFacePtr> memoryFaces_;
  // Every name an installed family could be registered under: its faces'
  // PostScript names and face names; and the face names without spaces that
  // its style aliases start with.
  std::unordered_set<std::string> installedNames_;
  std::unordered_set<std::string> installedBases_;
  mutable std::once_flag installedOnce_;
  mutable std::atomic<bool> installedRegistered_{false};
};

// The process's mapper, built on first use from the fonts installed then.
TPDFFontMapper& PDFFontMapper();

}  // namespace px
