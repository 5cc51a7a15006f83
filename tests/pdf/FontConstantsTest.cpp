/*
 * Tests the PDF font constants. It checks the six built-in encodings against a Python fixture's
 * dump and against their own glyph-name lookups, and it checks how glyph names are parsed and
 * reported. It also covers standard font name matching, the two string tables, the width tables
 * against the URW AFM metrics, and the parser of the binary glyph-list resource. Each encoding is
 * fetched afresh through GetEncoding, and ApplyStandardWidths fills the widths of a mapping
 * fetched that way.
 */
#include "pdf/UnitFontConstants.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/core/Debug.h"
#include "support/TempDir.h"

namespace px {
namespace {

// The six named encodings that the first two tests walk code by code over 0..255.
const char* kEncodings[] = {"StandardEncoding",  "MacRomanEncoding", "WinAnsiEncoding",
                            "MacExpertEncoding", "SymbolEncoding",   "ZapfDingbatsEncoding"};

TEST(FontConstants, EncodingsAgreeWithReportlabExceptWhereNamed) {
  std::string out;
  // The script prints whitespace-separated "encoding code name" triples, which the loop below
  // reads into theirs; a nonzero exit stops the test before anything is compared.
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + (test::FixturesDir() / "fonts" / "encodings_dump.py").string(), &out), 0);
  std::map<std::string, std::map<int, std::string>> theirs;
  std::istringstream in(out);
  std::string enc, name;
  int code;
  while (in >> enc >> code >> name) theirs[enc][code] = name;
  // Where we differ on purpose: the Mac OS Roman characters that the standard's
  // MacRomanEncoding leaves out, and the codes that stay empty here.
  std::map<std::string, std::map<int, std::string>> ours = theirs;
  // These entries replace or add to the dump's MacRomanEncoding names; 240 becomes "apple", whose
  // code point is checked below as U+F8FF.
  for (auto [c, n] : std::map<int, std::string>{{173, "notequal"}, {176, "infinity"}, {178, "lessequal"},
                                                {179, "greaterequal"}, {182, "partialdiff"}, {183, "summation"},
                                                {184, "product"}, {185, "pi"}, {186, "integral"}, {189, "Omega"},
                                                {195, "radical"}, {197, "approxequal"}, {198, "Delta"},
                                                {215, "lozenge"}, {240, "apple"}})
    ours["MacRomanEncoding"][c] = n;
  ours["SymbolEncoding"].erase(160);  // Euro
  // Codes 128 through 141 of ZapfDingbats are expected to have no name here, whatever the dump
  // lists.
  for (int c = 128; c <= 141; ++c) ours["ZapfDingbatsEncoding"].erase(c);
  for (const char* e : kEncodings) {
    SCOPED_TRACE(e);
    TFontMapping m = GetEncoding(e);
    for (int c = 0; c < 256; ++c) {
      auto it = ours[e].find(c);
      // A code that ours lacks must have an empty name, and every named code must also carry at
      // least one code point.
      EXPECT_EQ(m[size_t(c)].Name, it == ours[e].end() ? "" : it->second) << c;
      if (!m[size_t(c)].Name.empty()) EXPECT_FALSE(m[size_t(c)].Unicode.empty()) << c;
    }
  }
  // WinAnsi's extra codes; "apple" in the private use area.
  TFontMapping win = GetEncoding("WinAnsiEncoding");
  EXPECT_EQ(win[128].Unicode, std::vector<uint16_t>{0x20AC});
  EXPECT_EQ(win[157].Unicode, std::vector<uint16_t>{0x2022});
  EXPECT_EQ(GetEncoding("MacRomanEncoding")[240].Unicode, std::vector<uint16_t>{0xF8FF});
  EXPECT_EQ(GetEncoding("ZapfDingbatsEncoding")[33].Unicode, std::vector<uint16_t>{0x2701});
}

// Encodings take their code points from a table of the standard names: each
// agrees with looking its name up one by one.
TEST(FontConstants, EncodingCodePointsAgreeWithNameLookups) {
  for (const char* e : kEncodings) {
    SCOPED_TRACE(e);
    const TFontMapping m = GetEncoding(e);
    for (size_t c = 0; c < 256; ++c) {
      if (!m[c].Name.empty()) {
        // Passing true keeps the lookup from writing debug lines (GlyphNameForms checks this), so
        // a mismatch shows only as a failed expectation.
        EXPECT_EQ(m[c].Unicode, GlyphNameToUnicode(m[c].Name, true)) << c << " " << m[c].Name;
      }
    }
  }
}

TEST(FontConstants, IdentityAndUnknownEncodings) {
  // Identity encodings map each code to itself with no glyph name: code 65 gives U+0041 and "",
  // and "1on1" maps 0 to U+0000.
  TFontMapping id = GetEncoding("Identity-V");
  EXPECT_EQ(id[65].Unicode, std::vector<uint16_t>{0x41});
  EXPECT_EQ(id[65].Name, "");
  EXPECT_EQ(GetEncoding("1on1")[0].Unicode, std::vector<uint16_t>{0});
  TFontMapping unknown = GetEncoding("NoSuchEncoding"), standard = GetEncoding("StandardEncoding");
  // An unrecognized encoding name falls back to the StandardEncoding names code for code.
  for (size_t c = 0; c < 256; ++c) EXPECT_EQ(unknown[c].Name, standard[c].Name);
}

// Every name of the Adobe glyph lists gives its code points.
TEST(FontConstants, EveryGlyphListNameResolves) {
  size_t count = 0;
  // Each data line has the form "name;HHHH[ HHHH...]", and lines starting with '#' are comments;
  // both list files are summed into one count.
  for (const char* path : {"/usr/share/aglfn/glyphlist.txt", "/usr/share/aglfn/zapfdingbats.txt"}) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::string name = line.substr(0, line.find(';'));
      // Everything after the ';' is read as space-separated hex code points, so a multi-character
      // entry gives several words.
      std::istringstream hex(line.substr(line.find(';') + 1));
      std::vector<uint16_t> want;
      for (std::string h; hex >> h;) want.push_back(uint16_t(std::stoul(h, nullptr, 16)));
      // "_" would split the name into a ligature; no listed name has one.
      EXPECT_EQ(GlyphNameToUnicode(name, true), want) << name;
      ++count;
    }
  }
  EXPECT_GT(count, 4400u);
  // The glyph-list resource must hold exactly as many records as both files list together, so it
  // has no names beyond them.
  EXPECT_EQ(size_t(GlyphListDataSet()->GetRecordCount()), count);
}

TEST(FontConstants, GlyphNameForms) {
  struct Case {
    const char* name;
    std::vector<uint16_t> unicode;
    const char* debug;  // expected debug line, or nullptr
  } cases[] = {
      {"f_f_i", {0x66, 0x66, 0x69}, nullptr},
      {"f_xyz", {}, "Character not recognized: \"xyz\""},
      {"A.sc", {0x41}, nullptr},
      {"uni00410042", {0x41, 0x42}, nullptr},
      {"uni004", {}, "Character not supported yet: \"uni004\""},
      {"uni00ZZ", {0}, nullptr},
      {"x41", {0x41}, nullptr},
      {"x141", {}, "Character not recognized: \"x141\""},
      {".notdef", {}, nullptr},
      {"", {}, nullptr},
      {"space.alt.2", {0x20}, nullptr},
  };
  for (const Case& c : cases) {
    TDebugCapture capture;
    std::string stored;
    // With false, the third argument receives the input name unchanged, and an unresolvable form
    // writes one debug line. For example, "uni004" gives no code points and "Character not
    // supported yet", while "uni00ZZ" gives {0} with no line.
    EXPECT_EQ(GlyphNameToUnicode(c.name, false, &stored), c.unicode) << c.name;
    EXPECT_EQ(stored, c.name);
    auto lines = capture.Lines();
    if (c.debug) EXPECT_EQ(lines, std::vector<std::string>{c.debug}) << c.name;
    else EXPECT_TRUE(lines.empty()) << c.name;
    TDebugCapture quiet;
    // With true, the same lookup must stay silent for every case, including the ones that failed
    // above.
    GlyphNameToUnicode(c.name, true);
    EXPECT_TRUE(quiet.Lines().empty());
  }
}

TEST(FontConstants, StandardFontNamesAndLists) {
  struct Case {
    const char* name;
    const char* found;  // nullptr: not found
  } cases[] = {
      {"Helvetica,BoldItalic", "Helvetica-BoldOblique"}, {"Helvetica,Bold", "Helvetica-Bold"},
      {"Times-Italic", "Times-Oblique"},                 {"Times-ItalicBold", "Times-BoldOblique"},
      {"Courier", "Courier"},                            {"Arial", nullptr},
      {"helvetica", nullptr},
  };
  for (const Case& c : cases) {
    TBuildInFontInfo info;
    // Matching is case-sensitive ("helvetica" fails), a comma style becomes a hyphen style, and
    // Italic becomes the Oblique name, in either word order.
    EXPECT_EQ(FindStandardFont(c.name, info), c.found != nullptr) << c.name;
    if (c.found) EXPECT_EQ(info.PDFName, c.found);
  }
  TBuildInFontInfo info;
  ASSERT_TRUE(FindStandardFont("Helvetica,BoldItalic", info));
  EXPECT_EQ(info.WidthsColumn, 3);
  EXPECT_EQ(info.Weight, 700);
  EXPECT_EQ(info.Italic, 1);
  EXPECT_EQ(StandardStringA(0), ".notdef");
  EXPECT_EQ(StandardStringA(390), "Semibold");
  EXPECT_EQ(StandardStringB(0), "Euro");
  EXPECT_EQ(StandardStringB(15), "apple");
  // StandardStringA accepts indices 0..390 and StandardStringB 0..145; one past either end throws
  // EAssertionFailed.
  EXPECT_THROW(StandardStringA(391), EAssertionFailed);
  EXPECT_THROW(StandardStringB(146), EAssertionFailed);
}

// Widths of each AFM glyph (fonts-urw-base35) by name.
std::map<std::string, int> afmWidths(const std::string& face) {
  std::map<std::string, int> widths;
  std::ifstream in("/usr/share/fonts/type1/urw-base35/" + face + ".afm");
  // An AFM metric line reads "C code ; WX width ; N name". Only the width and name groups are
  // kept, so glyphs whose code is -1 are included too.
  std::regex line(R"(C (-?\d+) ; WX (\d+) ; N (\S+))");
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_search(l, m, line)) widths[m[3]] = std::stoi(m[2]);
  return widths;
}

TEST(FontConstants, StandardWidthsAgreeWithTheUrwMetrics) {
  struct Case {
    const char* font;
    const char* afm;
    const char* encoding;
  } cases[] = {
      {"Helvetica", "NimbusSans-Regular", "WinAnsiEncoding"},
      {"Helvetica-Bold", "NimbusSans-Bold", "StandardEncoding"},
      {"Helvetica-Oblique", "NimbusSans-Italic", "WinAnsiEncoding"},
      {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", "StandardEncoding"},
      {"Times-Roman", "NimbusRoman-Regular", "WinAnsiEncoding"},
      {"Times-Bold", "NimbusRoman-Bold", "StandardEncoding"},
      {"Times-Italic", "NimbusRoman-Italic", "WinAnsiEncoding"},
      {"Times-BoldItalic", "NimbusRoman-BoldItalic", "StandardEncoding"},
      {"Symbol", "StandardSymbolsPS", "SymbolEncoding"},
      {"ZapfDingbats", "D050000L", "ZapfDingbatsEncoding"},
      {"Courier-Bold", "NimbusMonoPS-Bold", "WinAnsiEncoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    auto afm = afmWidths(c.afm);
    ASSERT_FALSE(afm.empty());
    TFontMapping m = GetEncoding(c.encoding);
    ApplyStandardWidths(c.font, m);
    std::set<std::string> differing;
    for (const TEncodingPoint& p : m)
      if (!p.Name.empty() && afm.count(p.Name) && afm[p.Name] != int(p.Width)) differing.insert(p.Name);
    // The fraction slash of the widths table is narrower than URW's.
    std::set<std::string> expected;
    // Only the Helvetica cases paired with StandardEncoding are expected to show the fraction
    // difference.
    if (std::string(c.font).starts_with("Helvetica") && std::string(c.encoding) == "StandardEncoding")
      expected = {"fraction"};
    EXPECT_EQ(differing, expected);
  }
  // Courier: every code is 600 wide, named or not.
  TFontMapping courier = GetEncoding("StandardEncoding");
  ApplyStandardWidths("Courier", courier);
  // Courier gets 600 on all 256 codes, even those with no glyph name.
  for (const TEncodingPoint& p : courier) EXPECT_EQ(p.Width, 600.0f);
  TFontMapping arial = GetEncoding("StandardEncoding");
  ApplyStandardWidths("Arial", arial);
  // A font that is not standard leaves the widths at zero.
  EXPECT_EQ(arial[65].Width, 0.0f);
}

TEST(FontConstants, GlyphListResourceFormat) {
  auto bytes = [](std::initializer_list<int> v) {
    TBytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
  };
  // "AB" -> U+0041 U+0042, then "AC" sharing one character, -> U+0043.
  IMemDataSet set = ParseGlyphList(bytes({1, 2 * 4 + 1, 'A', 'B', 0x41, 0, 0x42, 0, 2 * 4, 1, 'C', 0x43, 0, 0}));
  // The second record's name is rebuilt as "AC" from the one shared character plus 'C'.
  ASSERT_EQ(set->GetRecordCount(), 2);
  TMemRecord* ac = set->FindAnsiString(0, "AC");
  ASSERT_NE(ac, nullptr);
  // Field 0 is the name and field 1 the first code point, read as the little-endian word 0x43.
  // Field 2 is null because "AC" has a single code point.
  EXPECT_EQ(ac->GetWord(1), 0x43);
  EXPECT_TRUE(ac->IsNull(2));
  // Each truncated or inconsistent buffer must throw, and the inner handler checks the exact
  // message before rethrowing so that EXPECT_THROW still sees the Exception.
  for (const TBytes& bad : {bytes({2, 4, 'A'}), bytes({1, 4}), bytes({1, 2 * 4, 'A'}), bytes({1, 2 * 4, 3, 'A', 0x41, 0}),
                            bytes({1, 4, 'A', 0x41}), bytes({1, 3, 'A', 0, 0})})
    EXPECT_THROW(
        try { ParseGlyphList(bad); } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Invalid file format for resource pdfdata/glyphs");
          throw;
        },
        Exception);
}

}  // namespace
}  // namespace px
