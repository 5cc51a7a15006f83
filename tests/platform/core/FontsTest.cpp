/*
 * Tests the font layer end to end. The layer rounds with MulDiv, converts between the wide and
 * single-byte LOGFONT forms, and resolves face requests the way fc-match does. Faces registered
 * from memory take precedence over installed ones. Font data reads serve either a single table or
 * a whole face, including one face cut out of a collection, and text metrics are derived from each
 * face's win metrics. The kept on-disk answers are checked against fontconfig's answers as fonts,
 * rules and language change. Memory registrations and the lookup mode are process-wide, so tests
 * remove their handles and restore the mode when they end.
 */
#include "platform/core/Fonts.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "platform/core/FontsTesting.h"
#include "support/TempDir.h"

namespace px {
namespace {

// Fixed install paths: these tests need the DejaVu and Liberation fonts installed at these
// locations.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberationMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFlagsFailures) {
  struct Case {
    int32_t a, b, c, expected;
  } cases[] = {
      {10, 3, 2, 15},       {5, 1, 2, 3},          {-5, 1, 2, -3},       {5, -1, 2, -3},      {-5, -1, -2, -3},
      {2, 1, 3, 1},         {1, 1, 3, 0},          {-2, 1, 3, -1},       {7, 1, 0, -1},       {INT32_MAX, 2, 1, -1},
      {INT32_MIN, 1, 1, INT32_MIN},                {INT32_MIN, -1, 1, -1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},  // the product needs 64 bits
      {1901, 20, 2048, 19},
  };
  for (const Case& k : cases) EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << " * " << k.b << " / " << k.c;
}

TEST(LogFont, FaceNamesAreCutTo31CharactersAndConvert) {
  TLogFontW w;
  // 40 characters go in and 31 come back, because the face name array keeps room for its
  // terminator.
  SetLogFontFaceName(w, std::string(40, 'x'));
  EXPECT_EQ(LogFontFaceName(w), std::string(31, 'x'));
  TLogFontA a;
  SetLogFontFaceName(a, "Caf\xC3\xA9");
  EXPECT_EQ(a.lfFaceName[3], '\xE9');  // Windows-1252
  EXPECT_EQ(LogFontFaceName(LogFontAToW(a)), "Caf\xC3\xA9");
  // Weight is set on the single-byte form and must survive a conversion to wide and back.
  a.lfWeight = 700;
  EXPECT_EQ(LogFontWToA(LogFontAToW(a)).lfWeight, 700);
}

// The resolver and fc-match agree on face and file for every aliased name
// (the test runs under tests/fonts.conf through FONTCONFIG_FILE).
TEST(FontResolver, AgreesWithFcMatch) {
  struct Case {
    const char* face;
    int32_t weight;
    bool italic;
    const char* expectedFamily;
  } cases[] = {
      {"Arial", 400, false, "Liberation Sans"},          {"Arial", 700, true, "Liberation Sans"},
      {"Helvetica", 700, false, "Liberation Sans"},      {"Times New Roman", 400, true, "Liberation Serif"},
      {"Times", 400, false, "Liberation Serif"},         {"Courier New", 700, false, "Liberation Mono"},
      {"Courier", 400, false, "Liberation Mono"},        {"Tahoma", 400, false, "DejaVu Sans"},
      {"Arial Unicode MS", 400, false, "DejaVu Sans"},   {"sans-serif", 400, false, "DejaVu Sans"},
      {"serif", 700, false, "DejaVu Serif"},             {"monospace", 400, false, "DejaVu Sans Mono"},
      {"ZapfDingbats", 400, false, "D050000L"},          {"Nimbus Sans", 400, true, "Nimbus Sans"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.face);
    TFontFacePtr face = ResolveFontFace(k.face, k.weight, k.italic);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->Family, k.expectedFamily);
    std::string pattern;
    // A '-' is escaped with a backslash because fc-match pattern syntax treats an unescaped dash
    // as the start of a point size.
    for (const char* p = k.face; *p; ++p) {
      if (*p == '-') pattern += '\\';
      pattern += *p;
    }
    // Weights above 400 ask for bold and everything else asks for regular; the format string
    // prints only the file path, with no newline, so it compares directly with face->File.
    pattern += std::string(":weight=") + (k.weight > 400 ? "bold" : "regular") + (k.italic ? ":slant=italic" : "");
    std::string out;
    ASSERT_EQ(test::RunCommand("fc-match -f '%{file}' '" + pattern + "'", &out), 0);
    EXPECT_EQ(face->File, out);
    EXPECT_TRUE(face->Format == "TrueType" || face->Format == "CFF");
  }
}

TEST(FontResolver, MemoryFaceWinsUntilRemoved) {
  std::string bytes = test::ReadFileBytes(kLiberationMono);
  // Only 40 bytes of a real font are passed, so no face can be parsed and the call returns 0
  // instead of a handle.
  EXPECT_EQ(AddFontMemResource(bytes.data(), 40), 0u);  // no face in a cut file
  EXPECT_EQ(AddFontMemResource("not a font at all", 17), 0u);
  uint32_t count = 0;
  uint32_t handle = AddFontMemResource(bytes.data(), bytes.size(), &count);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(count, 1u);
  // Mixed case still matches, and the memory face has an empty File while its Data holds the
  // registered bytes.
  TFontFacePtr face = ResolveFontFace("liberation MONO", 400, false);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->File.empty());
  EXPECT_EQ(face->Data->size(), bytes.size());
  // The bold request takes the nearest registered face rather than an installed one.
  EXPECT_TRUE(ResolveFontFace("Liberation Mono", 700, false)->File.empty());
  bool listed = false;
  EnumFontFamilies([&](const TLogFontA& lf, const TTextMetric&, uint32_t) {
    listed = std::string(lf.lfFaceName) == "Liberation Mono";
    // Returning false stops enumeration after the first family, which must be the registered one.
    return false;  // the registered family comes first
  });
  EXPECT_TRUE(listed);
  EXPECT_TRUE(RemoveFontMemResource(handle));
  // A second removal of the same handle fails; once the face is removed, resolution falls back to
  // the installed file.
  EXPECT_FALSE(RemoveFontMemResource(handle));
  EXPECT_EQ(ResolveFontFace("Liberation Mono", 400, false)->File, kLiberationMono);
}

TEST(FontData, TablesWholeFileAndErrors) {
  TLogFontW lf;
  SetLogFontFaceName(lf, "DejaVu Sans");
  TFontContext dc(lf);
  ASSERT_TRUE(dc.Valid());
  std::string file = test::ReadFileBytes(kDejaVu);
  // Tag 0 asks for the whole file, and a null buffer returns only the size.
  EXPECT_EQ(GetFontData(dc, 0, 0, nullptr, 0), file.size());
  std::string head(54, '\0');
  ASSERT_EQ(GetFontData(dc, FontTableTag('h', 'e', 'a', 'd'), 0, head.data(), 54), 54u);
  EXPECT_EQ(head.substr(12, 4), "\x5F\x0F\x3C\xF5");  // magicNumber
  EXPECT_EQ(GetFontData(dc, FontTableTag('h', 'e', 'a', 'd'), 0, nullptr, 0), 54u);
  std::string tail(8, '\0');
  // Reading 8 bytes from offset 50 of a 54-byte table returns the 4 bytes that remain; offset 55
  // lies past the end and is an error.
  EXPECT_EQ(GetFontData(dc, FontTableTag('h', 'e', 'a', 'd'), 50, tail.data(), 8), 4u);  // cut at the table's end
  EXPECT_EQ(GetFontData(dc, FontTableTag('h', 'e', 'a', 'd'), 55, tail.data(), 8), GDI_ERROR);
  EXPECT_EQ(GetFontData(dc, FontTableTag('z', 'z', 'z', 'z'), 0, nullptr, 0), GDI_ERROR);
  std::string whole(16, '\0');
  ASSERT_EQ(GetFontData(dc, 0, 0, whole.data(), 16), 16u);
  EXPECT_EQ(whole, file.substr(0, 16));
}

TEST(FontData, FaceOfACollectionReadsAsAStandaloneFile) {
  test::TempDir dir;
  std::string out;
  // fontTools writes a two-face collection holding DejaVu Sans first and Liberation Mono second.
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"\n"
                             "from fontTools.ttLib import TTFont, TTCollection\n"
                             "c = TTCollection(); c.fonts = [TTFont('" + std::string(kDejaVu) + "'), TTFont('" +
                                 kLiberationMono + "')]\n"
                             "c.save('" + dir.File("two.ttc") + "')\"",
                             &out),
            0);
  std::string ttc = test::ReadFileBytes(dir.File("two.ttc"));
  uint32_t count = 0;
  uint32_t handle = AddFontMemResource(ttc.data(), ttc.size(), &count);
  ASSERT_EQ(count, 2u);
  TLogFontW lf;
  SetLogFontFaceName(lf, "Liberation Mono");
  TFontContext dc(lf);
  ASSERT_TRUE(dc.Valid());
  // The requested family is the second face in the collection, so its index is 1.
  EXPECT_EQ(dc.Face()->Index, 1u);
  // For a collection face, a whole-file read returns a standalone font that holds only that face.
  uint32_t size = GetFontData(dc, 0, 0, nullptr, 0);
  ASSERT_NE(size, GDI_ERROR);
  std::string face(size, '\0');
  ASSERT_EQ(GetFontData(dc, 0, 0, face.data(), size), size);
  test::WriteFileBytes(dir.File("face.ttf"), face);
  // fontTools loads the extracted face with checksums verified, and its tables
  // equal the original file's.
  out.clear();
  // The 'head' table is left out of the byte comparison; GlyphOrder is a fontTools pseudo-table,
  // not stored data.
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 -c \"\n"
                             "from fontTools.ttLib import TTFont\n"
                             "a = TTFont('" + dir.File("face.ttf") + "', checkChecksums=2)\n"
                             "b = TTFont('" + std::string(kLiberationMono) + "')\n"
                             "assert sorted(a.keys()) == sorted(b.keys())\n"
                             "for t in a.keys():\n"
                             "  if t != 'GlyphOrder' and t != 'head': assert a.getTableData(t) == b.getTableData(t), t\n"
                             "print('ok')\"",
                             &out),
            0);
  EXPECT_EQ(out, "ok\n");
  // Unregistered so later tests resolve against installed fonts only.
  RemoveFontMemResource(handle);
}

TEST(FontMetrics, EmAndCellHeightsFromTheWinMetrics) {
  // DejaVu Sans: unitsPerEm 2048, usWinAscent 1901, usWinDescent 483.
  struct Case {
    // A negative height is an em height and a positive one is a cell height. For 24, the em is
    // 24*2048/(1901+483) = 20.6, rounded to 21. The ascent is 1901*21/2048 = 19.49, giving 19; the
    // descent is 483*21/2048 = 4.95, giving 5; the internal leading is 24-21 = 3. A height of 0
    // uses an em of 16: ascent 14.85 gives 15, descent 3.77 gives 4, leading 19-16 = 3.
    int32_t height, ascent, descent, internalLeading;
  } cases[] = {
      {-20, 19, 5, 4},     // em height 20
      {24, 19, 5, 3},      // cell height 24: an em of 21
      {-2048, 1901, 483, 336},
      {0, 15, 4, 3},       // the default em of 16
  };
  for (const Case& k : cases) {
    TLogFontW lf;
    SetLogFontFaceName(lf, "DejaVu Sans");
    lf.lfHeight = k.height;
    TTextMetric tm;
    ASSERT_TRUE(GetTextMetrics(TFontContext(lf), tm));
    EXPECT_EQ(tm.tmAscent, k.ascent) << k.height;
    EXPECT_EQ(tm.tmDescent, k.descent) << k.height;
    EXPECT_EQ(tm.tmHeight, k.ascent + k.descent) << k.height;
    EXPECT_EQ(tm.tmInternalLeading, k.internalLeading) << k.height;
    // In GDI, TMPF_FIXED_PITCH set means variable pitch, so proportional DejaVu Sans has it set
    // and Courier New below has it clear.
    EXPECT_EQ(tm.tmPitchAndFamily, TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE);
    EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);
  }
  TLogFontW mono;
  SetLogFontFaceName(mono, "Courier New");
  TTextMetric tm;
  ASSERT_TRUE(GetTextMetrics(TFontContext(mono), tm));
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  TLogFontW cff;
  SetLogFontFaceName(cff, "Nimbus Sans");
  ASSERT_TRUE(GetTextMetrics(TFontContext(cff), tm));
  // CFF outlines report as vector but not TrueType.
  EXPECT_EQ(tm.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE), TMPF_VECTOR);  // CFF outlines
}

TEST(FontList, TheCacheDescribesEachFaceAsItsOwnTablesDo) {
  size_t installed = 0;
  for (const TFontFacePtr& listed : ListFontFaces()) {
    // Only installed faces are checked, since memory faces have no file to reread.
    if (listed->File.empty()) continue;
    ++installed;
    EXPECT_EQ(listed->Data, nullptr) << listed->File;  // the list reads no file
    std::string bytes = test::ReadFileBytes(listed->File);
    TFontFacePtr read;
    // A collection yields several faces, so the parsed face is matched to the listed one by index.
    for (auto& f : ParseFontFaces(std::make_shared<TBytes>(bytes.begin(), bytes.end()), listed->File))
      if (f->Index == listed->Index) read = f;
    ASSERT_NE(read, nullptr) << listed->File;
    const std::string where = listed->File + " #" + std::to_string(listed->Index);
    EXPECT_EQ(listed->Family, read->Family) << where;
    EXPECT_EQ(listed->Style, read->Style) << where;
    EXPECT_EQ(listed->PostScriptName, read->PostScriptName) << where;
    EXPECT_EQ(listed->Format, read->Format) << where;
    EXPECT_EQ(listed->Weight, read->Weight) << where;
    EXPECT_EQ(listed->Italic, read->Italic) << where;
    EXPECT_EQ(listed->FixedPitch, read->FixedPitch) << where;
    EXPECT_EQ(listed->Symbol, read->Symbol) << where;
    EXPECT_EQ(listed->Latin, read->Latin) << where;
  }
  // At least 31 installed faces are expected.
  EXPECT_GT(installed, 30u);  // DejaVu, Liberation and the URW faces
}

TEST(FontList, DescribingAFaceChoosesTheFaceThatResolvingLoads) {
  struct Case {
    const char* face;
    int32_t weight;
    bool italic;
  } cases[] = {
      {"Liberation Sans", 700, true}, {"Helvetica", 400, false},  // through an alias
      {"Nimbus Sans", 400, false},                                 // CFF outlines
      {"DejaVu Sans", 200, false},    {"No Such Family", 400, false}, {"", 700, false},
  };
  // Cases include an alias, CFF outlines, a weight of 200, an unknown family and an empty name; in
  // each, describing must pick the same file, index and PostScript name as resolving, without
  // loading data.
  for (const Case& c : cases) {
    TFontFacePtr described = DescribeFontFace(c.face, c.weight, c.italic);
    TFontFacePtr resolved = ResolveFontFace(c.face, c.weight, c.italic);
    ASSERT_NE(described, nullptr) << c.face;
    ASSERT_NE(resolved, nullptr) << c.face;
    EXPECT_EQ(described->Data, nullptr) << c.face;
    EXPECT_EQ(described->File, resolved->File) << c.face;
    EXPECT_EQ(described->Index, resolved->Index) << c.face;
    EXPECT_EQ(described->PostScriptName, resolved->PostScriptName) << c.face;
  }
}

TEST(FontFamilies, OnePerNameIdOneWithCharsetAndType) {
  std::map<std::string, std::pair<TLogFontA, uint32_t>> seen;
  EnumFontFamilies([&](const TLogFontA& lf, const TTextMetric&, uint32_t type) {
    // emplace fails on a repeated name, so each family must be reported once.
    EXPECT_TRUE(seen.emplace(lf.lfFaceName, std::make_pair(lf, type)).second) << lf.lfFaceName;
    return true;
  });
  ASSERT_TRUE(seen.count("DejaVu Sans"));
  EXPECT_EQ(seen["DejaVu Sans"].first.lfCharSet, ANSI_CHARSET);
  EXPECT_EQ(seen["DejaVu Sans"].first.lfWeight, 400);  // the regular face, not ExtraLight or Bold
  EXPECT_EQ(seen["DejaVu Sans"].second, TRUETYPE_FONTTYPE);
  EXPECT_TRUE(seen.count("DejaVu Sans Condensed"));
  EXPECT_TRUE(seen.count("Liberation Serif"));
  ASSERT_TRUE(seen.count("Nimbus Sans"));
  EXPECT_EQ(seen["Nimbus Sans"].second, DEVICE_FONTTYPE);
  ASSERT_TRUE(seen.count("Standard Symbols PS"));
  EXPECT_EQ(seen["Standard Symbols PS"].first.lfCharSet, DEFAULT_CHARSET);  // no Latin letters, no (3,0) cmap
}

}  // namespace
}  // namespace px

namespace px {
namespace {

TEST(FontResolver, ALongFamilyIsFoundByWhatALogicalFontHolds) {
  test::TempDir dir;
  // 40 characters is longer than the 31 a logical font can hold, so the request carries a cut name
  // that must still find the registered face.
  std::string family(40, 'Q');
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + (test::FixturesDir() / "fonts" / "rename_font.py").string() + " " +
                             kLiberationMono + " " + dir.File("long.ttf") + " " + family + " LongPS"),
            0);
  std::string bytes = test::ReadFileBytes(dir.File("long.ttf"));
  uint32_t handle = AddFontMemResource(bytes.data(), bytes.size());
  ASSERT_NE(handle, 0u);
  // The request is the logical font built from the parsed face, so its face name is the truncated
  // form.
  TFontFacePtr face = ResolveFontFace(LogFontForFace(*ParseFontFaces(std::make_shared<TBytes>(bytes.begin(), bytes.end()))[0]));
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->Family, family);
  EXPECT_TRUE(face->File.empty());
  RemoveFontMemResource(handle);
}

}  // namespace
}  // namespace px

namespace px {
namespace {

// Sets an environment variable (or unsets it, for null) for as long as it
// lives.
class ScopedVariable {
 public:
  // The old value is copied into a string before setenv or unsetenv, which may invalidate the
  // pointer getenv returned.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Not copied; the caller's string must outlive this object. Every use here passes a literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// Leaves the registry answering as the program has it, as a new process.
struct FreshLookupsAtEnd {
  // Runs even when the test fails, so later tests do not keep a changed lookup mode.
  ~FreshLookupsAtEnd() { SetFontLookups(TFontLookups::Usual); }
};

void makeOld(const std::string& path) {
  // Access and modification times are both set to one fixed earlier value, so a file added to the
  // folder later gives it a clearly different modification time.
  const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), old), 0) << path;
}

// Everything the registry answers about installed fonts for a few
// requests, as a new process would give it; `loads` is set to the number
// of font configurations that process loaded.
std::vector<std::string> registryAnswers(TFontLookups how, uint64_t* loads = nullptr) {
  // The mode is set before the load counter is read, so only the lookups below are counted.
  SetFontLookups(how);
  const uint64_t before = FontConfigurationLoads();
  std::vector<std::string> rows;
  auto text = [](const TFontFacePtr& f) {
    // Each face becomes one row: file, index, format, family, style, PostScript name and weight,
    // then four flags for italic, symbol, Latin and fixed pitch, with '-' when a flag is clear, or
    // "none" for no face.
    return f ? f->File + " #" + std::to_string(f->Index) + " " + f->Format + " " + f->Family + " " + f->Style + " " +
                   f->PostScriptName + " " + std::to_string(f->Weight) + (f->Italic ? " i" : " -") +
                   (f->Symbol ? "s" : "-") + (f->Latin ? "l" : "-") + (f->FixedPitch ? "f" : "-")
             : std::string("none");
  };
  const std::vector<TFontRequest> requests = {
      {"Kept Test Sans", 400, false}, {"Kept Test Serif", 700, false}, {"Kept Alias", 400, false},
      {"DejaVu Sans", 700, true},     {"Helvetica", 400, false},       {"Nimbus Sans", 700, false}};
  // The batch describe call is recorded first, then each single request, then the full list, so
  // any difference between the modes shows as a differing row.
  for (const TFontFacePtr& f : DescribeFontFaces(requests, {})) rows.push_back("describe " + text(f));
  for (const TFontRequest& q : requests) {
    rows.push_back("described " + text(DescribeFontFace(q.Face, q.Weight, q.Italic)));
    rows.push_back("resolve " + text(ResolveFontFace(q.Face, q.Weight, q.Italic)));
    rows.push_back("TrueType " + text(ResolveTrueTypeFontFace(q.Face, q.Weight, q.Italic)));
    rows.push_back("family " + q.Face + (IsFontFamilyAvailable(q.Face) ? " yes" : " no"));
  }
  for (const TFontFacePtr& f : ListFontFaces()) rows.push_back("list " + text(f));
  if (loads) *loads = FontConfigurationLoads() - before;
  return rows;
}

bool holds(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// A process whose kept answers were made for the fonts and configuration
// of now loads no font configuration and answers as fontconfig would. A
// font added to a font folder or to a folder below one, a changed rule,
// another language and a damaged file are each seen: the next process asks
// fontconfig again and answers for the new state.
TEST(KeptFontAnswers, AWarmProcessLoadsNoConfigurationAndAChangedStateIsSeen) {
  FreshLookupsAtEnd fresh;
  test::TempDir dir;
  // The configuration's folder is part of the state (a rule may be added
  // beside it): the cache folder is not made in it.
  const std::string fonts = dir.File("fonts"), more = dir.File("fonts/more"), conf = dir.File("conf/fonts.conf");
  std::filesystem::create_directories(more);
  std::filesystem::create_directories(dir.File("conf"));
  makeOld(more);
  makeOld(fonts);
  // The test configuration is copied with its cache folder redirected into the temporary folder,
  // and the fonts folder is added as a font directory.
  std::string rules = test::ReadFileBytes(test::FixturesDir().parent_path() / "fonts.conf");
  const size_t cacheAt = rules.find("<cachedir>");
  ASSERT_NE(cacheAt, std::string::npos);
  // The text from <cachedir> up to </cachedir> is replaced, keeping the closing tag. For example,
  // <cachedir>X</cachedir> becomes <dir>F</dir> followed by <cachedir>D/fccache</cachedir>.
  rules.replace(cacheAt, rules.find("</cachedir>") - cacheAt, "<dir>" + fonts + "</dir>\n  <cachedir>" + dir.File("fccache"));
  test::WriteFileBytes(conf, rules);
  ScopedVariable file("FONTCONFIG_FILE", conf.c_str());
  // Moving XDG_CACHE_HOME puts the kept answers file, at the path below, inside the temporary
  // folder.
  ScopedVariable cache("XDG_CACHE_HOME", dir.File("cache").c_str());
  const std::string kept = dir.File("cache") + "/Pondarix/font-faces";
  auto rename = [&](const char* from, const std::string& to, const char* family, const char* name) {
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + (test::FixturesDir() / "fonts" / "rename_font.py").string() + " " +
                               from + " " + to + " \"" + family + "\" " + name),
              0);
  };
  // Each state: the process after the change asks fontconfig once and gives
  // its answers; the one after that loads nothing and gives the same.
  auto expectSeen = [&](const char* what) {
    // WithoutKeptAnswers gives fontconfig's own answers; the first Usual run must match them with
    // exactly one configuration load, and the next run must match with none.
    const std::vector<std::string> truth = registryAnswers(TFontLookups::WithoutKeptAnswers);
    uint64_t loads = 0;
    EXPECT_EQ(registryAnswers(TFontLookups::Usual, &loads), truth) << what;
    EXPECT_EQ(loads, 1u) << what;
    EXPECT_EQ(registryAnswers(TFontLookups::Usual, &loads), truth) << what;
    EXPECT_EQ(loads, 0u) << what;
    return truth;
  };
  std::vector<std::string> rows = expectSeen("the first process");
  EXPECT_TRUE(holds(rows, "family Kept Test Sans no"));
  ASSERT_TRUE(std::filesystem::exists(kept));

  // A copy of DejaVu Sans renamed to a new family is placed straight in the font folder.
  rename(kDejaVu, fonts + "/a.ttf", "Kept Test Sans", "KeptTestSans");
  rows = expectSeen("a font added to a font folder");
  EXPECT_TRUE(holds(rows, "family Kept Test Sans yes"));
  // The trailing "--l-" means not italic, not symbol, Latin, not fixed pitch.
  EXPECT_TRUE(holds(rows, "describe " + fonts + "/a.ttf #0 TrueType Kept Test Sans Book KeptTestSans 400 --l-"));
  EXPECT_TRUE(holds(rows, "family Kept Test Serif no"));

  // This copy goes one folder down, so a change below a font folder must also be noticed.
  rename("/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf", more + "/b.ttf", "Kept Test Serif",
         "KeptTestSerif-Bold");
  rows = expectSeen("a font added to a folder below a font folder");
  EXPECT_TRUE(holds(rows, "family Kept Test Serif yes"));
  EXPECT_TRUE(holds(rows, "resolve " + more + "/b.ttf #0 TrueType Kept Test Serif Bold KeptTestSerif-Bold 700 --l-"));
  EXPECT_TRUE(holds(rows, "family Kept Alias no"));

  // The alias rule is inserted just before the closing tag of the configuration copy.
  rules.insert(rules.rfind("</fontconfig>"), "  <alias binding=\"same\"><family>Kept Alias</family>"
                                             "<prefer><family>Kept Test Serif</family></prefer></alias>\n");
  test::WriteFileBytes(conf, rules);
  rows = expectSeen("a rule added to the configuration");
  EXPECT_TRUE(holds(rows, "family Kept Alias yes"));
  EXPECT_TRUE(holds(rows, "described " + more + "/b.ttf #0 TrueType Kept Test Serif Bold KeptTestSerif-Bold 700 --l-"));

  {
    ScopedVariable language("LANG", "de_DE.UTF-8");
    // The answers equal the previous ones, yet expectSeen still requires one load, so the language
    // counts as part of the state.
    EXPECT_EQ(expectSeen("another language"), rows);
  }
  EXPECT_EQ(expectSeen("the language as it was"), rows);

  std::string damaged = test::ReadFileBytes(kept);
  // One byte is inserted after the "installed" marker; the next process must reject the file and
  // give the same answers after one load.
  damaged.insert(damaged.find("\ninstalled ") + 11, "x");
  test::WriteFileBytes(kept, damaged);
  EXPECT_EQ(expectSeen("a damaged file"), rows);
}

}  // namespace
}  // namespace px
