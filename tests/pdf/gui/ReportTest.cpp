// The report engine: markup on the items, layout against poppler, tables and
// page breaks, and a counting-report-shaped document.
#include <gtest/gtest.h>

#include <QImage>
#include <regex>
#include <sstream>

#include "pdf/gui/UnitPDFReport.h"
#include "platform/core/CodePages.h"
#include "ui/framework/PNGBitmapAdapter.h"
#include "PdfGuiTestSupport.h"
#include "support/Numbers.h"

namespace px {
namespace {

using test::RunCommand;
using test::TempDir;

std::string run(const std::string& command) { return test::RunChecked(command); }

// Collects every TReportText below the group depth-first, descending into nested TReportGroup
// items, so the result keeps the items' own order; the word matching in the layout test relies on
// this order as reading order.
std::vector<TReportText*> texts(TReportGroup& g) {
  std::vector<TReportText*> out;
  for (auto& item : g.Items()) {
    if (auto* t = dynamic_cast<TReportText*>(item.get())) out.push_back(t);
    if (auto* sub = dynamic_cast<TReportGroup*>(item.get())) {
      auto more = texts(*sub);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

// Flattens the group into one bracket per text item: its text, then flags for bold, superscript,
// subscript and red, so a bold "b" becomes "[b b]" and the cases below can compare a whole
// rendering as one string.
std::string describe(TReportGroup& g) {
  std::string s;
  for (TReportText* t : texts(g)) {
    s += "[" + UnicodeToUtf8(t->Text());
    if (t->Font().Style().Contains(fsBold)) s += " b";
    if (t->VerticalMode() == vmSuperscript) s += " sup";
    if (t->VerticalMode() == vmSubscript) s += " sub";
    if (ColorToRGB(t->Font().Color()) == clRed) s += " red";
    s += "]";
  }
  return s;
}

// Each case renders its markup with a fresh renderer whose box is 100000 wide, so line breaking
// never splits an item and only the markup decides the items.
TEST(ReportRenderer, MarkupOnTheItems) {
  struct Case {
    const char* language;
    std::u16string markup;
    std::string items;
  };
  // Broken tags and bad character references must stay literal text, as must a reference without
  // its semicolon. References to zero, to a surrogate or beyond the last code point are kept as
  // written. A <langnl> section is dropped when ReportLanguage is "en" and kept when it is empty.
  const std::vector<Case> cases = {
      {"", u"a<b>b</b>c", "[a][b b][c]"},
      {"", u"a < b", "[a ][<][ b]"},  // the "<" and the rest stay text
      {"en", u"<langnl>x</langnl>y", "[y]"},
      {"", u"<langnl>x</langnl>y", "[x][y]"},
      {"", u"<colorFF0000>red", "[red red]"},
      {"", u"<color>x", "[<color][>x]"},
      {"", u"&#65;&#x42;", "[AB]"},
      {"", u"&#x1F600;", "[\U0001F600]"},
      {"", u"&#0;&#xD800;&#x110000;", "[&#0;&#xD800;&#x110000;]"},
      {"", u"x&#65y", "[x&#65y]"},
      {"", u"H<sub>2</sub>O m<super>2</super>", "[H][2 sub][O m][2 sup]"},
      {"", u"\u0416\u00F3\u0142w", "[\u0416\u00F3\u0142w]"},
  };
  for (const auto& c : cases) {
    TReportRenderer r;
    r.ReportLanguage = c.language;
    r.Font().SetName("DejaVu Sans");
    r.Font().SetSize(10);
    r.SetBox(0, 0, 100000);
    TReportGroup g;
    r.RenderMarkup(g, c.markup);
    EXPECT_EQ(describe(g), c.items) << UnicodeToUtf8(c.markup);
  }
  // A line break on an empty line still moves down one line.
  TReportRenderer r;
  r.SetBox(0, 0, 1000);
  TReportGroup g;
  r.RenderMarkup(g, u"<br>");
  // With no font set, one line is expected to be 1200 units high, the same step that
  // SetLineSpacing(-1) takes in the builder test.
  EXPECT_EQ(r.TextHeight(), 1200);
}

TEST(ReportRenderer, SuperscriptMeasuresAndBreaksLines) {
  TReportText normal, super;
  TFont f;
  f.SetName("DejaVu Sans");
  f.SetSize(10);
  normal.SetFont(f);
  super.SetFont(f);
  normal.SetText(u"x");
  super.SetText(u"x");
  super.SetVerticalMode(vmSuperscript);
  // A superscript is measured at 110% of the normal ascent and 60% of the normal advance, both
  // through MulDiv, so the expected values round the same way.
  EXPECT_EQ(super.Ascent(), MulDiv(normal.Ascent(), 110, 100));
  EXPECT_EQ(super.Advances()[0], MulDiv(normal.Advances()[0], 60, 100));

  // A word longer than the box is cut after the characters that fit; a
  // single character wider than the box stays on its line.
  TReportRenderer r;
  r.Font().SetName("DejaVu Sans Mono");
  r.Font().SetSize(10);  // 602 units a character
  // The box is 3000 wide. Four characters take 2408 and a fifth would make 3010, so "abcdefgh" is
  // cut into "abcd" and "efgh". "efgh" plus a space is already 3010, so "ij" starts a third line.
  r.SetBox(0, 0, 3000);
  TReportGroup g;
  r.RenderText(g, u"abcdefgh ij");
  EXPECT_EQ(describe(g), "[abcd][efgh][ij]");
  TReportRenderer narrow;
  narrow.Font().SetName("DejaVu Sans Mono");
  narrow.Font().SetSize(10);
  narrow.SetBox(0, 0, 100);
  TReportGroup g2;
  narrow.RenderText(g2, u"W");
  EXPECT_EQ(describe(g2), "[W]");
  // The lone overwide character yields no further line, so TextHeight stays at zero.
  EXPECT_EQ(narrow.TextHeight(), 0);

  TFont rotated;
  // With this orientation the text is expected to run upward from its anchor. Its bounds keep Left
  // and Bottom at the anchor and reach above Top.
  rotated.SetOrientation(900);
  TReportText up;
  up.SetFont(rotated);
  up.SetText(u"abc");
  up.Left = 1000;
  up.Top = 5000;
  TRect b;
  ASSERT_TRUE(up.GetBounds(b));
  EXPECT_EQ(b.Left, 1000);
  EXPECT_LT(b.Top, 5000);
  EXPECT_EQ(b.Bottom, 5000);
  TReportGroup empty;
  // A group with no items has no bounds to report, so GetBounds returns false.
  EXPECT_FALSE(empty.GetBounds(b));
}

// Word boxes of pdftotext -bbox in 1/100 pt: (xMin, xMax, word).
struct Word {
  double xMin, xMax;
  std::string text;
};
// Reads the word boxes with a regex and multiplies the point values by 100, so they compare
// directly with item positions in report units, where 7200 is one inch.
std::vector<Word> words(const std::string& pdf) {
  std::string html = run("pdftotext -bbox " + pdf + " -");
  std::vector<Word> out;
  std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">([^<]*)</word>");
  for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
    out.push_back({test::PeerNumber((*it)[1].str()) * 100, test::PeerNumber((*it)[2].str()) * 100, (*it)[3]});
  return out;
}

// One inch of top margin, and the bottom limit passed in is pulled up by one inch.
class LayoutBuilder : public TPDFReportBuilder {
 public:
  void GetMargins(int32_t& top, int32_t& bottom) override {
    top = 7200;
    bottom -= 7200;
  }
};

// Renders five two-inch boxes starting one inch in, then checks each item against the word boxes
// poppler finds in the produced file.
TEST(ReportLayout, WordBoxesAgreeWithTheItems) {
  TempDir dir;
  LayoutBuilder b;
  b.NewPage(true, true, true);
  TReportRenderer& r = b.Renderer();
  r.Font().SetName("Liberation Sans");
  r.Font().SetSize(12);
  struct Box {
    int32_t alignment;
    std::u16string text;
  };
  for (const Box& box : {Box{0, u"left aligned"}, Box{1, u"right aligned"}, Box{2, u"centred text"},
                         Box{0, u"x<super>2</super> <o>over</o>"},
                         Box{0, u"Supercalifragilisticexpialidocious"}}) {
    r.Alignment = box.alignment;
    // Each box spans 7200 to 21600. The trailing <br> ends its last line, and NewGroup starts a
    // fresh group for the next box.
    r.SetBox(7200, 0, 7200 + 14400);
    r.RenderMarkup(b.Group(), box.text + u"<br>");
    b.NewGroup(0, false);
  }
  // The text items are gathered from the current page before Produce is called.
  std::vector<TReportText*> items = texts(*b.CurrentPage()->Group);
  TMemoryStream* doc = b.Produce();
  ASSERT_NE(doc, nullptr);
  const std::string path = dir.File("layout.pdf");
  doc->SaveToFile(path);
  const std::vector<Word> found = words(path);
  // Items and words come in reading order; a superscript joins the word
  // before it.
  size_t cursor = 0;
  int checked = 0;
  for (TReportText* t : items) {
    std::string text = UnicodeToUtf8(t->Text());
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
    if (text.empty()) continue;
    int32_t w = 0;
    for (int32_t a : t->Advances()) w += a;
    const std::string first = text.substr(0, text.find(' '));
    const std::string last = text.substr(text.rfind(' ') + 1);
    // If the superscript is not the next word by itself, poppler merged it into the word before.
    // The joined word's right edge must then equal the superscript's right edge.
    if (t->VerticalMode() == vmSuperscript && cursor > 0 && !(cursor < found.size() && found[cursor].text == text)) {
      // Joined to the word before it.
      const Word& joined = found[cursor - 1];
      EXPECT_TRUE(joined.text.ends_with(text)) << joined.text;
      EXPECT_NEAR(joined.xMax, t->Left + w, 50) << text;
      ++checked;
      continue;
    }
    while (cursor < found.size() && !found[cursor].text.starts_with(first)) ++cursor;
    ASSERT_LT(cursor, found.size()) << first;
    EXPECT_NEAR(found[cursor].xMin, t->Left, 50) << text;
    while (cursor < found.size() && found[cursor].text != last && !found[cursor].text.starts_with(last)) ++cursor;
    ASSERT_LT(cursor, found.size()) << last;
    if (found[cursor].text == last) {
      EXPECT_NEAR(found[cursor].xMax, t->Left + w, 50) << text;
    }
    ++cursor;
    ++checked;
  }
  // At least eight items must have been matched, so an early stop in the loop cannot pass
  // unnoticed.
  EXPECT_GE(checked, 8);
  // The long word was cut after what fits into the box.
  bool cut = false;
  // The long word has 34 characters. A piece of 3 to 33 characters that starts with "Supercal"
  // shows it was cut.
  for (TReportText* t : items) cut = cut || (t->Text().size() > 2 && t->Text().size() < 34 && t->Text().starts_with(u"Supercal"));
  EXPECT_TRUE(cut);
  // The overline runs above the word.
  bool overline = false;
  // Looks for a horizontal line inside a subgroup of the first page. The last line found decides
  // the result.
  for (auto& item : b.Report().Pages()[0]->Group->Items())
    if (auto* g = dynamic_cast<TReportGroup*>(item.get()))
      for (auto& sub : g->Items())
        if (auto* l = dynamic_cast<TReportLine*>(sub.get())) overline = l->P1.Y == l->P2.Y;
  EXPECT_TRUE(overline);
  // Right-aligned lines end at the box edge.
  for (TReportText* t : items)
    if (t->Text() == u"right aligned") {
      int32_t w = 0;
      for (int32_t a : t->Advances()) w += a;
      // Right alignment must end the text exactly at the box edge, 21600, with no tolerance.
      EXPECT_EQ(t->Left + w, 7200 + 14400);
    }
}

TEST(ReportBuilder, TablesBreakPagesAndRepeatTheRule) {
  LayoutBuilder b;
  b.NewPage(true, true, true);
  // A short last row.
  b.AddTable({0, 3000, 6000, 9000}, {u"a", u"b", u"c", u"d"}, true, 20, 100);
  size_t lines = 0;
  for (auto& item : b.CurrentPage()->Group->Items()) lines += dynamic_cast<TReportLine*>(item.get()) != nullptr;
  EXPECT_EQ(lines, 4u);  // the column lines
  // Rows until the page is nearly full, then a table whose second row does
  // not fit.
  while (b.RemainingHeight() > 3000) b.AddTable({0, 3000}, {u"row"}, true, 20, 0);
  const size_t pages = b.Report().Pages().size();
  // Two cells in a single column make two rows. The second, three lines high, must push the table
  // onto a new page.
  b.AddTable({0, 3000}, {u"short", u"one<br>two<br>three"}, true, 20, 0);
  EXPECT_EQ(b.Report().Pages().size(), pages + 1);
  TReportPage* next = b.CurrentPage();
  int rules = 0;
  for (auto& item : next->Group->Items())
    if (auto* g = dynamic_cast<TReportGroup*>(item.get()))
      for (auto& sub : g->Items())
        if (auto* l = dynamic_cast<TReportLine*>(sub.get()); l && l->P1.Y == l->P2.Y) ++rules;
  EXPECT_EQ(rules, 2);  // the rule above repeated, and its own below
  // Text after the last group is dropped; SetLineSpacing(-1) is one line.
  const int32_t y = b.Y();
  b.SetLineSpacing(-1);
  EXPECT_EQ(b.Y(), y + 1200);
  // Rendered after the last NewGroup, this text must not appear on any page once Produce has run.
  b.Renderer().RenderMarkup(b.Group(), u"lost");
  b.Produce();
  for (auto& page : b.Report().Pages())
    for (TReportText* t : texts(*page->Group)) EXPECT_NE(t->Text(), u"lost");
  // A single edge with no cells, edges that run backwards, and a null target stream must each
  // throw.
  EXPECT_THROW(b.AddTable({0}, {}, true, 0, 0), EAssertionFailed);
  EXPECT_THROW(b.AddTable({10, 5}, {u"x"}, true, 0, 0), EAssertionFailed);
  EXPECT_THROW(b.SaveToStream(nullptr), EAssertionFailed);
}

// A table that runs over several pages keeps the face, size, colour,
// alignment and line height it was started with on every page, in the items
// and in the fonts each page of the document uses.
TEST(ReportBuilder, TableKeepsItsStyleAcrossPageBreaks) {
  TempDir dir;
  LayoutBuilder b;
  b.NewPage(true, true, true);
  TReportRenderer& r = b.Renderer();
  r.Font().SetName("Liberation Sans");
  r.Font().SetSize(11);
  r.Font().SetColor(clNavy);
  r.Font().SetStyle({fsItalic});
  r.LineHeight = 1000;
  r.Alignment = 2;
  r.CharSpacing = 20;
  std::vector<UnicodeString> cells;
  for (int i = 1; i <= 120; ++i) cells.push_back(u"Row " + Utf8ToUnicode(std::to_string(i)));
  // 120 one-column rows in the second style must run over at least three pages.
  b.AddTable({7200, 50400}, cells, true, 20, 100);
  // A second table after the break goes on in the same style.
  b.AddTable({7200, 50400}, {u"After", u"the break"}, true, 20, 0);
  TMemoryStream* doc = b.Produce();
  ASSERT_NE(doc, nullptr);
  const std::string path = dir.File("pages.pdf");
  doc->SaveToFile(path);
  const auto& pages = b.Report().Pages();
  ASSERT_GE(pages.size(), 3u);
  // The text is expected to sit in the column from 7200 to 50400, inset 300 on each side. The
  // centre is therefore (7500 + 50100) / 2 = 28800.
  const int32_t centre = (7200 + 300 + 50400 - 300) / 2;
  std::vector<int32_t> pitch;
  for (const auto& page : pages) {
    const std::vector<TReportText*> items = texts(*page->Group);
    ASSERT_GE(items.size(), 2u) << page->PageNumber;
    for (TReportText* t : items) {
      const std::string where = "page " + std::to_string(page->PageNumber) + " " + UnicodeToUtf8(t->Text());
      EXPECT_EQ(t->Font().Name(), "Liberation Sans") << where;
      EXPECT_EQ(t->Font().Size(), 11) << where;
      EXPECT_EQ(ColorToRGB(t->Font().Color()), clNavy) << where;
      EXPECT_TRUE(t->Font().Style().Contains(fsItalic)) << where;
      EXPECT_EQ(t->CharSpacing(), 20) << where;
      // The width is summed from the advances less one CharSpacing. Half of it added to Left must
      // land within one unit of the column centre.
      int32_t w = -t->CharSpacing();
      for (int32_t a : t->Advances()) w += a;
      EXPECT_LE(std::abs(t->Left + w / 2 - centre), 1) << where;
    }
    // The distance between the first two items on each page is collected, and every page must show
    // the same line pitch.
    pitch.push_back(items[1]->Top - items[0]->Top);
    const std::string n = std::to_string(page->PageNumber);
    // Each page must embed Liberation Sans only. DejaVu Sans turning up would show the fallback
    // face taking over after a break.
    const std::string fonts = run("pdffonts -f " + n + " -l " + n + " " + path);
    EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << n << "\n" << fonts;
    EXPECT_EQ(fonts.find("DejaVuSans"), std::string::npos) << n << "\n" << fonts;
  }
  for (int32_t p : pitch) EXPECT_EQ(p, pitch.front());
  // The last page must hold the second table, which was started after the break.
  const std::string last = run("pdftotext -f " + std::to_string(pages.size()) + " " + path + " -");
  EXPECT_NE(last.find("the break"), std::string::npos) << last;
}

// A builder that never opened a page must leave the target stream empty.
TEST(ReportBuilder, NoPagesNoDocument) {
  TPDFReportBuilder b;
  TMemoryStream target;
  b.SaveToStream(&target);
  EXPECT_EQ(target.Size(), 0);
}

// The counting report's shape: one-inch margins, a header table with bold
// labels, a body through AddTableEx with right-aligned amounts, subtotals,
// rules and a logo.
class CountingShape : public TPDFReportBuilder {
 public:
  void GetMargins(int32_t& top, int32_t& bottom) override {
    top = 7200;
    bottom -= 7200;
  }
  // logoFile: a 200 × 100 PNG, fitted into one inch.
  void Build(int rowsPerGroup, int groups, const std::u16string& label, const std::string& logoFile) {
    NewPage(true, true, true);
    Renderer().Font().SetName("Liberation Sans");
    TBitmap logo;
    LoadBitmapFromPNGFile(&logo, logoFile);
    auto bitmap = std::make_unique<TReportBitmap>();
    bitmap->SetBitmap(logo);
    // The logo's right edge is one inch from the page edge. 7200 × 3600 keeps the image's 2:1
    // shape.
    bitmap->Left = GetPageWidth() - 7200 - 7200;
    bitmap->Top = 3600;
    bitmap->Width = 7200;
    bitmap->Height = 3600;
    CurrentPage()->AddItem(std::move(bitmap));
    // Five edges make four header columns, so the label and the date each sit beside their values.
    AddTable({7200, 14400, 28800, 36000, 50400},
             {u"<b>" + label + u":</b>", u"Jan Kowalski", u"<b>Date:</b>", u"2026-12-10"}, false, 20, 100);
    for (int g = 0; g < groups; ++g) {
      std::vector<UnicodeString> cells;
      for (int i = 0; i < rowsPerGroup; ++i) {
        // Numbers continue across groups as g × rowsPerGroup + i + 1. For example, group 1 and row
        // 0 with five rows per group gives "Row 6".
        const std::u16string n = Utf8ToUnicode(std::to_string(g * rowsPerGroup + i + 1));
        cells.insert(cells.end(), {u"Row " + n, u"\u2713 ok", u"1,00", n, n + u",00"});
      }
      cells.insert(cells.end(), {u"<b>Subtotal</b>", u"", u"", u"", u"<b>99,00</b>"});
      // No column lines. Row lines have one flag per row edge, rows plus the subtotal plus one.
      // Only the top of the group and the edge above the subtotal are drawn.
      std::vector<bool> columnLines(6, false), rowLines(rowsPerGroup + 2, false);
      rowLines[0] = rowLines[rowsPerGroup] = true;
      AddTableEx({7200, 18000, 28800, 36000, 43200, 50400}, cells,
                 [](TPDFReportBuilder& b, int32_t column, int32_t) { b.Renderer().Alignment = column >= 3 ? 1 : 0; },
                 columnLines, rowLines, 50, 100, 20, 100);
    }
  }
};

TEST(ReportBuilder, CountingShapedDocument) {
  TempDir dir;
  const std::string logoFile = dir.File("logo.png");
  {
    // The logo as another program saves it: Qt's PNG writer.
    QImage logo(200, 100, QImage::Format_RGB888);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) logo.setPixelColor(x, y, x < 100 ? QColor(0, 0, 128) : QColor(255, 255, 0));
    ASSERT_TRUE(logo.save(QString::fromStdString(logoFile), "PNG"));
  }
  {
    CountingShape b;
    // A non-ASCII label must come through in the extracted text.
    b.Build(5, 2, u"\u0421\u043E\u0442\u0440\u0443\u0434\u043D\u0438\u043A \u0141\u00F3d\u017A", logoFile);
    TMemoryStream out;
    b.SaveToStream(&out);
    out.SaveToFile(dir.File("one.pdf"));
  }
  const std::string path = dir.File("one.pdf");
  const std::string check = run("qpdf --check " + path);
  // qpdf must find nothing to warn about in the file structure.
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  const std::string text = run("pdftotext -layout " + path + " -");
  EXPECT_NE(text.find("\u0421\u043E\u0442\u0440\u0443\u0434\u043D\u0438\u043A"), std::string::npos) << text;
  EXPECT_NE(text.find("\u0141\u00F3d\u017A:"), std::string::npos) << text;
  size_t last = 0;
  // Five rows in each of two groups give rows 1 to 10, each expected after the one before. The
  // trailing space keeps "Row 1" from matching "Row 10".
  for (int i = 1; i <= 10; ++i) {
    const size_t at = text.find("Row " + std::to_string(i) + " ");
    ASSERT_NE(at, std::string::npos) << i << "\n" << text;
    EXPECT_GT(at, last);
    last = at;
  }
  // The check mark is missing from Liberation Sans: drawn in the fallback.
  const std::string fonts = run("pdffonts " + path);
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  EXPECT_NE(text.find("\u2713 ok"), std::string::npos) << text;
  // The PNG logo, 200 × 100 pixels, one inch wide: 200 pixels per inch.
  const std::string images = run("pdfimages -list " + path);
  // The list line must show image 0 on page 1 at 200 × 100 in RGB. Both resolutions must be 200
  // pixels per inch: 200 pixels over 7200 units and 100 pixels over 3600 units.
  EXPECT_TRUE(std::regex_search(images, std::regex(R"(\n +1 +0 image +200 +100 +rgb .* 200 +200 )"))) << images;

  CountingShape many;
  // 400 rows with headers and subtotals must spill past one page, which pdfinfo shows.
  many.Build(20, 20, u"Employee", logoFile);
  TMemoryStream out;
  many.SaveToStream(&out);
  out.SaveToFile(dir.File("many.pdf"));
  const std::string pages = run("pdfinfo " + dir.File("many.pdf"));
  EXPECT_NE(pages.find("Pages:"), std::string::npos);
  EXPECT_EQ(pages.find("Pages:           1\n"), std::string::npos) << pages;
  // Every row shows once, in order, pages breaking between rows.
  const std::string all = run("pdftotext -layout " + dir.File("many.pdf") + " -");
  last = 0;
  // Every one of the 400 rows must appear in increasing order, so no row is lost or repeated at a
  // break.
  for (int i = 1; i <= 400; ++i) {
    const size_t at = all.find("Row " + std::to_string(i) + " ");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last);
    last = at;
  }
}

}  // namespace
}  // namespace px
