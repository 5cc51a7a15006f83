#include "pdf/UnitPDFFontMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/CodePages.h"
#include "platform/core/FontsTesting.h"
#include "support/TempDir.h"

namespace px {
namespace {

struct Expect {
  const char* name;
  const char* face;
  int32_t weight;
  bool italic;
};

void expectLookups(const TPDFFontMapper& mapper, std::initializer_list<Expect> cases) {
  for (const Expect& c : cases) {
    TLogFontA lf = mapper.Lookup(c.name);
    EXPECT_EQ(LogFontFaceName(lf), c.face) << c.name;
    EXPECT_EQ(lf.lfWeight, c.weight) << c.name;
    EXPECT_EQ(lf.lfItalic != 0, c.italic) << c.name;
  }
}

TEST(FontMapper, NamesToFaceWeightAndItalic) {
  TPDFFontMapper mapper;
  expectLookups(mapper, {
      // the standard names
      {"Helvetica", "Arial", 400, false},
      {"Helvetica,Bold", "Arial", 700, false},
      {"Courier-BoldOblique", "Courier New", 700, true},
      {"Times-Roman", "Times New Roman", 400, false},
      {"Symbol", "Arial Unicode MS", 400, false},
      {"ZapfDingbats", "ZapfDingbats", 400, false},
      // installed families by PostScript name and by style aliases
      {"DejaVuSans", "DejaVu Sans", 400, false},
      {"DejaVuSans-Bold", "DejaVu Sans", 700, false},
      {"DejaVuSans-BoldOblique", "DejaVu Sans", 700, true},
      {"DejaVuSans,Italic", "DejaVu Sans", 400, true},
      {"DejaVuSans-Regular", "DejaVu Sans", 400, false},
      {"DejaVuSans,Regular", "DejaVu Sans", 400, false},
      {"LiberationSerif-BoldItalic", "Liberation Serif", 700, true},
      {"LiberationSerif,ObliqueBold", "Liberation Serif", 700, true},
      {"LiberationMono-Italic", "Liberation Mono", 400, true},
      {"NimbusSans-Regular", "Nimbus Sans", 400, false},
      {"NimbusSans-Bold", "Nimbus Sans", 700, false},
      // made up
      {"Unknown-BoldOblique", "Arial", 700, true},
      {"Nothing", "Arial", 400, false},
      // split into family and style, which the font configuration knows
      {"Times-Italic", "Times", 400, true},
      {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", 700, true},
  });
  TLogFontA lf = mapper.Lookup("Helvetica");
  EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(lf.lfOutPrecision, OUT_TT_ONLY_PRECIS);
  EXPECT_EQ(lf.lfHeight, 0);
  EXPECT_EQ(UnicodeToUtf8(TPDFFontMapper::PostScriptName(mapper.Lookup("Helvetica-Bold"))), "LiberationSans-Bold");
}

// PostScript names of common faces reach the faces the system aliases them
// to (tests/fonts.conf here); a family it does not know gets Arial.
TEST(FontMapper, PostScriptNamesReachTheSystemsAliases) {
  TPDFFontMapper mapper;
  struct Case {
    const char* name;
    const char* family;  // of the face the mapping selects
    const char* style;
  };
  for (const Case& c : {Case{"TimesNewRomanPSMT", "Liberation Serif", "Regular"},
                        Case{"TimesNewRomanPS-BoldMT", "Liberation Serif", "Bold"},
                        Case{"Arial-BoldMT", "Liberation Sans", "Bold"},
                        Case{"ArialMT", "Liberation Sans", "Regular"},
                        Case{"Arial,BoldItalic", "Liberation Sans", "Bold Italic"},
                        Case{"CourierNewPSMT", "Liberation Mono", "Regular"},
                        Case{"CourierNewPS-ItalicMT", "Liberation Mono", "Italic"},
                        Case{"Tahoma-Bold", "DejaVu Sans", "Bold"},
                        Case{"CenturyGothic-Bold", "Liberation Sans", "Bold"},
                        Case{"Verdana", "Liberation Sans", "Regular"}}) {
    const TFontFacePtr face = ResolveFontFace(mapper.Lookup(c.name));
    ASSERT_TRUE(face) << c.name;
    EXPECT_EQ(face->Family, c.family) << c.name;
    EXPECT_EQ(face->Style, c.style) << c.name;
  }
  struct Split {
    const char* name;
    const char* family;
    bool bold, italic;
  };
  for (const Split& c : {Split{"TimesNewRomanPSMT", "Times New Roman", false, false},
                         Split{"Arial-BoldMT", "Arial", true, false},
                         Split{"CenturyGothic,BoldItalic", "Century Gothic", true, true},
                         Split{"ITCAvantGarde-Oblique", "ITC Avant Garde", false, true},
                         Split{"Tahoma", "Tahoma", false, false}}) {
    const TPostScriptNameParts parts = SplitPostScriptName(c.name);
    EXPECT_EQ(parts.Family, c.family) << c.name;
    EXPECT_EQ(parts.Bold, c.bold) << c.name;
    EXPECT_EQ(parts.Italic, c.italic) << c.name;
  }
}

// The installed families are registered when a name first needs them: a
// mapper that answered other names before gives what a full table gives.
TEST(FontMapper, LookupsBeforeTheInstalledFamiliesAreRegisteredAgree) {
  TPDFFontMapper lazy, full;
  full.Table();
  for (const char* name : {"Nothing", "Helvetica-Bold", "CMR10", "DejaVuSans-Bold", "Times-Roman", "DejaVuSans",
                           "LiberationSerif,Italic", "NimbusSans-Regular", "Symbol", "Arial-BoldMT"}) {
    const TLogFontA a = lazy.Lookup(name), b = full.Lookup(name);
    EXPECT_EQ(LogFontFaceName(a), LogFontFaceName(b)) << name;
    EXPECT_EQ(a.lfWeight, b.lfWeight) << name;
    EXPECT_EQ(a.lfItalic, b.lfItalic) << name;
  }
}

std::vector<std::string> tableRows(const TPDFFontMapper& mapper) {
  std::vector<std::string> rows;
  for (TMemRecord* r = mapper.Table()->First(); r; r = r->GetNext()) {
    const TLogFontA& lf = static_cast<TPDFFontMapping*>(r)->LogFont;
    rows.push_back(std::string(r->GetAnsiString(0)) + " -> " + LogFontFaceName(lf) + " " +
                   std::to_string(lf.lfWeight) + (lf.lfItalic ? " italic " : " upright ") +
                   std::to_string(lf.lfCharSet) + " " + std::to_string(lf.lfOutPrecision) + " " +
                   std::to_string(lf.lfPitchAndFamily));
  }
  return rows;
}

// Points the user's cache folder somewhere else for as long as it lives,
// and leaves the registry answering as the program has it.
class CacheHome {
 public:
  explicit CacheHome(const std::string& folder) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old;
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    SetFontLookups(TFontLookups::Usual);
  }
  ~CacheHome() {
    if (saved_)
      setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    SetFontLookups(TFontLookups::Usual);
  }
  std::string KeptFile() const { return std::string(std::getenv("XDG_CACHE_HOME")) + "/Pondarix/font-faces"; }

 private:
  std::optional<std::string> saved_;
};

uint64_t sortsSince(const TFontSortCounts& before) {
  const TFontSortCounts now = FontSortCounts();
  return now.Whole - before.Whole + now.Family - before.Family;
}

// Which face each installed family's styles select is asked of fontconfig
// by sorting only that family's fonts when the family comes first in any
// case, and a later process takes the answers an earlier one kept: the
// table (with a face from memory before the installed ones) is the one
// that sorting every installed font for each family and style gives, built
// with sorts of single families and no whole sort, and built from kept
// answers without any sort.
TEST(FontMapper, TheInstalledFamiliesTableIsTheOneOfWholeSorts) {
  test::TempDir dir;
  CacheHome cache(dir.File("cache"));
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + (test::FixturesDir() / "fonts" / "rename_font.py").string() +
                             " /usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf " +
                             dir.File("m.ttf") + " \"DejaVu Serif\" DejaVuSerif-Memory"),
            0);
  std::string bytes = test::ReadFileBytes(dir.File("m.ttf"));
  uint32_t handle = AddFontMemResource(bytes.data(), bytes.size());
  ASSERT_NE(handle, 0u);
  SetFontLookups(TFontLookups::WholeSorts);
  const std::vector<std::string> whole = tableRows(TPDFFontMapper());
  SetFontLookups(TFontLookups::WithoutKeptAnswers);
  const TFontSortCounts before = FontSortCounts();
  const std::vector<std::string> family = tableRows(TPDFFontMapper());
  const TFontSortCounts after = FontSortCounts();
  EXPECT_FALSE(std::filesystem::exists(cache.KeptFile()));
  // As a first process, which keeps the answers, and as a later one.
  SetFontLookups(TFontLookups::Usual);
  const std::vector<std::string> first = tableRows(TPDFFontMapper());
  EXPECT_TRUE(std::filesystem::exists(cache.KeptFile()));
  SetFontLookups(TFontLookups::Usual);
  const TFontSortCounts beforeLater = FontSortCounts();
  const std::vector<std::string> later = tableRows(TPDFFontMapper());
  const uint64_t laterSorts = sortsSince(beforeLater);
  RemoveFontMemResource(handle);
  EXPECT_EQ(family, whole);
  EXPECT_EQ(first, whole);
  EXPECT_EQ(later, whole);
  EXPECT_GT(whole.size(), 200u);
  EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [](const std::string& row) {
    return row.starts_with("DejaVuSerif-Memory -> DejaVu Serif 400 upright");
  }));
  size_t families = 0;
  EnumFontFamilyNames([&](const TLogFontA&, uint32_t) { return ++families, true; });
  EXPECT_EQ(after.Whole - before.Whole, 0u);
  EXPECT_GT(after.Family - before.Family, 0u);
  EXPECT_LE(after.Family - before.Family, 4 * families);
  EXPECT_EQ(laterSorts, 0u);
}

// The table, the lookups of names that reach the font configuration's
// aliases and the files of the faces they resolve to (whether a family is
// available and which face a request resolves to are kept too).
std::vector<std::string> answers(const TPDFFontMapper& mapper) {
  std::vector<std::string> rows = tableRows(mapper);
  for (const char* name : {"TimesNewRomanPSMT", "Tahoma-Bold", "CenturyGothic-Bold", "Nothing"}) {
    const TLogFontA lf = mapper.Lookup(name);
    const TFontFacePtr face = ResolveFontFace(lf);
    rows.push_back(std::string(name) + " -> " + LogFontFaceName(lf) + " " + std::to_string(lf.lfWeight) + " " +
                   (face ? face->File : "none"));
  }
  const TFontFacePtr trueType = ResolveTrueTypeFontFace("Nimbus Sans", 700, false);
  rows.push_back("TrueType Nimbus Sans bold -> " + (trueType ? trueType->File : "none"));
  return rows;
}

// Kept answers are taken only from a whole file made for the fonts and the
// configuration of now; anything else and fontconfig is asked again and the
// file made anew. The damaged files below name another installed face for
// every style and every resolved request and give every family the other
// answer, which a mapper that took them would show.
TEST(FontMapper, KeptAnswersOfAnotherConfigurationOrADamagedFileAreNotTaken) {
  test::TempDir dir;
  CacheHome cache(dir.File("cache"));
  const std::vector<std::string> table = answers(TPDFFontMapper());
  const std::string kept = test::ReadFileBytes(cache.KeptFile());
  std::vector<std::string> lines;
  {
    std::istringstream in(kept);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_GT(lines.size(), 20u);
  ASSERT_EQ(lines.back(), "end");
  ASSERT_TRUE(lines[1].starts_with("digest ")) << lines[1];
  auto fieldsOf = [](const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
  };
  // Each installed face's description, and the next one in another file
  // of the same format (a face resolved for use must still be usable).
  std::vector<std::vector<std::string>> installed;
  for (const std::string& line : lines)
    if (line.starts_with("installed ")) installed.push_back(fieldsOf(line));
  ASSERT_GT(installed.size(), 20u);
  auto otherThan = [&](const std::string& file) {
    auto at = std::find_if(installed.begin(), installed.end(), [&](auto& f) { return f[1] == file; });
    const std::string format = at == installed.end() ? "TrueType" : (*at)[3];
    do at = at == installed.end() || at + 1 == installed.end() ? installed.begin() : at + 1;
    while ((*at)[1] == file || (*at)[3] != format);
    return std::vector<std::string>(at->begin() + 1, at->end());
  };
  std::vector<std::string> moved = lines;
  size_t families = 0, resolved = 0, faces = 0, firstPath = 0;
  for (size_t i = 2; i + 1 < moved.size(); ++i) {
    std::vector<std::string> f = fieldsOf(moved[i]);
    if (f[0] == "path" && !firstPath && f[1] != "none") firstPath = i;
    if (f[0] == "family") {
      f[1] = f[1] == "1" ? "0" : "1";
      ++families;
    } else if (f[0] == "face" && f.size() > 5) {
      const std::vector<std::string> other = otherThan(f[4]);
      f.resize(4);
      f.insert(f.end(), other.begin(), other.end());
      ++faces;
    } else if (f[0] == "resolve") {
      const std::vector<std::string> other = otherThan(f[5]);
      f[5] = other[0];
      f[6] = other[1];
      ++resolved;
    }
    std::string line;
    for (const std::string& field : f) line += (line.empty() ? "" : " ") + field;
    moved[i] = line;
  }
  EXPECT_EQ(families, 4u);  // Times New Roman, Tahoma, Century Gothic, Nothing
  EXPECT_GE(resolved, 4u);
  EXPECT_GT(faces, 50u);
  ASSERT_GT(firstPath, 0u);
  auto join = [](const std::vector<std::string>& part) {
    std::string text;
    for (const std::string& line : part) text += line + "\n";
    return text;
  };
  auto changed = [&](size_t at, auto change) {
    std::vector<std::string> copy = moved;
    change(copy[at]);
    return join(copy);
  };
  auto lineOf = [&](const char* kind) {
    return size_t(std::find_if(moved.begin(), moved.end(), [&](auto& l) { return l.starts_with(kind); }) -
                  moved.begin());
  };
  std::vector<std::string> pathLost = moved, lastLost = moved;
  pathLost.erase(pathLost.begin() + std::ptrdiff_t(firstPath));
  lastLost.pop_back();
  std::string doubled = join(moved);
  doubled += doubled.substr(doubled.find('\n', doubled.find('\n') + 1) + 1);
  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  // The file as written is all a later process needs: it loads no font
  // configuration and sorts nothing.
  SetFontLookups(TFontLookups::Usual);
  const TFontSortCounts beforeWarm = FontSortCounts();
  const uint64_t loadsBeforeWarm = FontConfigurationLoads();
  EXPECT_EQ(answers(TPDFFontMapper()), table);
  EXPECT_EQ(sortsSince(beforeWarm), 0u);
  EXPECT_EQ(FontConfigurationLoads(), loadsBeforeWarm);
  EXPECT_EQ(test::ReadFileBytes(cache.KeptFile()), kept);
  for (const Case& c :
       {Case{"the moved answers as such", join(moved), true},
        Case{"another configuration's digest", changed(1, [](std::string& l) { l = "digest 0123456789abcdef"; }), false},
        Case{"a path that was otherwise", changed(firstPath, [](std::string& l) { l[l.find(':') + 3] ^= 1; }), false},
        Case{"a path left out", join(pathLost), false},
        Case{"a face that is not a field", changed(lineOf("face "), [](std::string& l) { l.replace(l.find(" ="), 2, " "); }), false},
        Case{"a field with a broken escape", changed(lineOf("installed "), [](std::string& l) { l.replace(l.find('/'), 1, "%G"); }), false},
        Case{"an installed face of no weight", changed(lineOf("installed "), [](std::string& l) { l.replace(l.rfind(' ') - 3, 3, "0"); }), false},
        Case{"a family neither available nor not", changed(lineOf("family "), [](std::string& l) { l[7] = '2'; }), false},
        Case{"no end", join(lastLost), false},
        Case{"lines after the end", doubled, false},
        Case{"a file cut short", join(moved).substr(0, kept.size() / 2), false},
        Case{"an empty file", "", false},
        Case{"bytes of no text", std::string("\0\xff\x01Pondarix", 11), false}}) {
    test::WriteFileBytes(cache.KeptFile(), c.text);
    SetFontLookups(TFontLookups::Usual);
    const TFontSortCounts before = FontSortCounts();
    const uint64_t loads = FontConfigurationLoads();
    const std::vector<std::string> rows = answers(TPDFFontMapper());
    if (c.taken) {
      EXPECT_NE(rows, table) << c.what;
      for (size_t i = rows.size() - 5; i < rows.size(); ++i) EXPECT_NE(rows[i], table[i]) << c.what;
      continue;
    }
    EXPECT_EQ(rows, table) << c.what;
    EXPECT_GT(sortsSince(before), 0u) << c.what;
    EXPECT_EQ(FontConfigurationLoads(), loads + 1) << c.what;
    EXPECT_EQ(test::ReadFileBytes(cache.KeptFile()), kept) << c.what;
  }
}

TEST(FontMapper, AliasesAndFirstRegistrationWins) {
  TPDFFontMapper mapper;
  TLogFontA face;
  SetLogFontFaceName(face, "Foo Regular");
  face.lfWeight = 400;
  mapper.RegisterWithStyles(face, u"FooPS");
  EXPECT_TRUE(mapper.Table()->FindAnsiString(0, "FooRegular"));
  EXPECT_FALSE(mapper.Table()->FindAnsiString(0, "FooRegular-Regular"));
  TLogFontA other = face;
  other.lfWeight = 900;
  mapper.Register("FooPS", other);
  EXPECT_EQ(mapper.Lookup("FooPS").lfWeight, 400);
  face.lfWeight = 600;
  face.lfItalic = 1;
  mapper.RegisterWithStyles(face, u"FooPS-BI");
  for (const char* alias : {"FooRegular-BoldItalic", "FooRegular,ItalicBold", "FooRegular-ObliqueBold"})
    EXPECT_EQ(mapper.Lookup(alias).lfWeight, 600) << alias;
  EXPECT_EQ(TPDFFontMapper::PostScriptName(TLogFontA{}).empty(), false);  // an empty face still selects a font
}

TEST(FontMapper, AnInstalledHelveticaKeepsItsMapping) {
  test::TempDir dir;
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + (test::FixturesDir() / "fonts" / "rename_font.py").string() +
                             " /usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf " +
                             dir.File("h.ttf") + " Helvetica Helvetica"),
            0);
  std::string bytes = test::ReadFileBytes(dir.File("h.ttf"));
  uint32_t handle = AddFontMemResource(bytes.data(), bytes.size());
  ASSERT_NE(handle, 0u);
  TPDFFontMapper mapper;
  RemoveFontMemResource(handle);
  // Its bold variant selects the same face (made bold), so the style aliases
  // of the family name take the standard rows' places too.
  expectLookups(mapper, {{"Helvetica", "Helvetica", 400, false},
                         {"Helvetica-Bold", "Helvetica", 700, false},
                         {"Times-Roman", "Times New Roman", 400, false}});
}

}  // namespace
}  // namespace px
