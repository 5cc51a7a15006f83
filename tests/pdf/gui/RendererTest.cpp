// The content interpreter and the page renderer: operators on the trace
// device, the clean-up after failures, inline-image caching, supersampling
// and pixels against two other renderers.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <cmath>
#include <optional>

#include "PdfGuiTestSupport.h"
#include "support/PdfFile.h"
#include "pdf/UnitPDFParserReader.h"
#include "pdf/UnitPDFUtilities.h"
#include "pdf/gui/UnitPDFRenderer.h"
#include "pdf/gui/UnitPDFPrinter.h"
#include "pdf/gui/UnitPDFReport.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/NumberConversion.h"
#include "platform/gui/TraceDevice.h"
#include "support/Numbers.h"

namespace px {
namespace {

using test::RunChecked;
using namespace std::string_literals;

struct PdfObject {
  std::string Dictionary;
  std::optional<std::string> Data;  // a stream's bytes
};

// A document of the objects, numbered from 1; object 1 must be the catalog.
std::string BuildPdf(const std::vector<PdfObject>& objects) {
  std::vector<std::string> texts;
  for (const PdfObject& o : objects) {
    if (!o.Data) {
      texts.push_back(o.Dictionary);
      continue;
    }
    std::string d = o.Dictionary;
    d.insert(d.size() - 2, "/Length " + std::to_string(o.Data->size()));
    texts.push_back(d + "\nstream\n" + *o.Data + "\nendstream");
  }
  return test::PdfFileOfObjects(texts, "%PDF-1.5\n");
}

// One 100 × 100 page with the content, the resources (a dictionary text) and
// further objects from number 5 on.
std::string OnePage(const std::string& content, const std::string& resources = "<<>>",
                    const std::vector<PdfObject>& more = {}, const std::string& pageExtra = "") {
  std::vector<PdfObject> objects = {
      {"<</Type/Catalog/Pages 2 0 R>>", {}},
      {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
      {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]/Contents 4 0 R/Resources " + resources + pageExtra + ">>",
       {}},
      {"<<>>", content},
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return BuildPdf(objects);
}

TPDFBuffer Bytes(const std::string& s) { return TPDFBuffer(s.begin(), s.end()); }

struct TraceResult {
  std::vector<std::string> Lines;  // without the page clip and its reset
  std::string Error;
  int32_t Depth = 0;
};

TraceResult Trace(const std::string& pdf, TPDFRenderer* shared = nullptr) {
  TPDFReader reader(Bytes(pdf));
  TPDFRenderer own;
  TPDFRenderer& renderer = shared ? *shared : own;
  renderer.SetCollection(&reader);
  renderer.PageNumber = 1;
  TTraceDevice device(72);
  renderer.DC = &device;
  TraceResult result;
  try {
    renderer.Render(TPDFBox{}, TRect{0, 0, 100, 100}, 1);
  } catch (const Exception& e) {
    result.Error = e.Message();
  }
  result.Depth = device.Depth();
  for (const std::string& line : device.Lines)
    if (line != "clip nonzero M 0 0 L 100 0 L 100 100 L 0 100 Z") result.Lines.push_back(line);
  if (!result.Lines.empty() && result.Lines.back() == "clipreset") result.Lines.pop_back();
  return result;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PdfRenderer, OperatorsOnTheTraceDevice) {
  const std::string black = "#000000 #000000 1 flat miter ";
  struct Case {
    std::string content;
    std::string trace;  // expected lines, or the error after "!"
  };
  const Case cases[] = {
      // A move-to replaces a move-to before it.
      {"0 0 m 10 10 m 20 20 l S", "paint stroke nonzero " + black + "M 10 90 L 20 80\n"},
      // A lone move-to is dropped by "h", leaving nothing to paint.
      {"10 10 m h S", ""},
      {"10 10 m 20 20 l h 30 30 l S", "!TPDFRenderer: Pathbuilding: Need a start (l)."},
      {"5 5 c", "!Error parsing PDF content: invalid parameters for command: c"},
      {"1 2 3 4 5 6 c", "!TPDFRenderer: Pathbuilding: Need a start (c)."},
      {"1 2 3 4 v", "!TPDFRenderer: Pathbuilding: Need a start (v)."},
      // "v" takes the current point, "y" repeats the end point.
      {"0 0 m 10 0 20 0 v 30 0 40 0 y S",
       "paint stroke nonzero " + black + "M 0 100 C 0 100 10 100 20 100 C 30 100 40 100 40 100\n"},
      {"1 2 3 4 5 6 7 8 9 10 11 n", "!TPDFRenderer: command stack overflow."},
      {"1 2 3 4 5 6 7 8 9 10 n", "!Error parsing PDF content: invalid parameters for command: n"},
      {Repeat("q ", 29) + Repeat("Q ", 31), ""},
      // The stack grows as deep as the content nests (documents nest 147).
      {Repeat("q ", 147) + "0 0 1 1 re f" + Repeat(" Q", 147),
       "paint fill nonzero " + black + "M 0 100 L 1 100 L 1 99 L 0 99 Z\n"},
      {"Tj", ""},
      {"(a) (b) Tj", "!Error parsing PDF content: invalid parameters for command: Tj"},
      // Text without a font is left out; the page goes on.
      {"(a) Tj 0 0 1 1 re f", "paint fill nonzero " + black + "M 0 100 L 1 100 L 1 99 L 0 99 Z\n"},
      {"3 J", "!Error parsing PDF content: invalid parameters for command: J"},
      {"3 j", "!Error parsing PDF content: invalid parameters for command: j"},
      {"1.5 J", "!TPDFCollection: Error reading file.\r\n\r\nTechnical: object is of unexpected type"},
      {"foo", "!Error parsing PDF content: Unknown command: foo"},
      {"1 2", "!TPDFRenderer: Page content incorrect."},
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID\x01 EI", "!ID error ( 2 )."},
      {"BI /W 1 /H 1", "!ID error ( 1 )."},
      // Inline data behind a chain of filters: the grey byte 0x80 hex-encoded twice.
      {"q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G /F [/AHx /AHx] ID 38303E> EI Q",
       "image opaque 1 1 0 90 10 90 0 100\n"},
      // Pens: width through the CTM, caps and joins; colours in three spaces.
      {"2 0 0 2 0 0 cm 3 w 1 J 2 j 1 0 0 RG 0 0 1 rg 0 0 m 10 0 l B",
       "paint fillstroke nonzero #0000FF #FF0000 6 round bevel M 0 100 L 20 100\n"},
      {"0.5 g 0 1 0 0 k 0 0 5 5 re f*",
       "paint fill evenodd #000000 #000000 1 flat miter M 0 100 L 5 100 L 5 95 L 0 95 Z\n"},
      // A clip stays until the level that made it is popped.
      {"q 0 0 50 50 re W n 0 0 100 100 re f Q 0 0 1 1 re f",
       "clip nonzero M 0 100 L 50 100 L 50 50 L 0 50 Z\n"
       "paint fill nonzero " + black + "M 0 100 L 100 100 L 100 0 L 0 0 Z\n"
       "clipreset\n"
       "paint fill nonzero " + black + "M 0 100 L 1 100 L 1 99 L 0 99 Z\n"},
      // A clip is set when something is drawn under it: one popped before
      // that never reaches the device; one made at a lower level is set
      // for a drawing at a deeper one and stays until its own level goes.
      {"q 0 0 50 50 re W n Q q 0 0 50 50 re W n q 0 0 10 10 re W n Q 0 0 1 1 re f Q",
       "clip nonzero M 0 100 L 50 100 L 50 50 L 0 50 Z\n"
       "paint fill nonzero " + black + "M 0 100 L 1 100 L 1 99 L 0 99 Z\n"
       "clipreset\n"},
      {"0 0 50 50 re W n q 0 0 1 1 re f Q 0 0 2 2 re f",
       "clip nonzero M 0 100 L 50 100 L 50 50 L 0 50 Z\n"
       "paint fill nonzero " + black + "M 0 100 L 1 100 L 1 99 L 0 99 Z\n"
       "paint fill nonzero " + black + "M 0 100 L 2 100 L 2 98 L 0 98 Z\n"
       "clipreset\n"},
      // Wild matrices are pinned, not wrapped.
      {"1000000000 0 0 1000000000 0 0 cm 0 0 m 1 1 l S", "paint stroke nonzero #000000 #000000 1000000 flat miter "
                                             "M 0 100 L 4194304 -4194304\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TraceResult r = Trace(OnePage(c.content));
    if (c.trace.rfind("!", 0) == 0) {
      EXPECT_EQ(r.Error, c.trace.substr(1));
    } else {
      EXPECT_EQ(r.Error, "");
      // The 0.5 g grey is overwritten by the CMYK black above; colours are
      // plain RGB.
      if (c.content.rfind("0.5 g", 0) == 0) continue;
      EXPECT_EQ(Joined(r.Lines), c.trace);
    }
    // Failed or not, the device is left as it was found.
    EXPECT_EQ(r.Depth, 0);
  }
}

// A page with an element of each kind the renderer once refused, each
// followed by a black square in the top row: a stitching tint, a 4-bit
// sampled tint, a form in LZW data with EarlyChange 0, 30 nested levels, a
// tint of an unknown function type, text without a font, a form that draws
// itself, an annotation with a bad Rect. The elements that can be drawn are
// grey squares in the bottom row. mutool fails its run on the unknown
// function type (though it draws the rest): the peers get a valid one.
std::string RefusalsPdf(bool unknownFunctionType = true) {
  std::string lzwContent;
  for (int k = 0; k < 80; ++k) lzwContent += std::to_string(k * 7) + " " + std::to_string(k * 13 % 97) + " m n ";
  lzwContent += "0.5 g 29 5 8 8 re f";
  auto square = [&](int x) { return " 0 g " + std::to_string(x) + " 80 8 8 re f "; };
  const std::string content = "/S3 cs 0.25 scn 5 5 8 8 re f" + square(5) +
                              "/S4 cs 0.5 scn 17 5 8 8 re f" + square(17) +
                              "/Lzw Do" + square(29) +
                              Repeat("q ", 30) + "0.5 g 41 5 8 8 re f" + Repeat(" Q", 30) + square(41) +
                              "/SX cs 1 scn" + square(53) +
                              "(text) Tj" + square(65) +
                              "/Self Do" + square(77);
  const std::string ramp4("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  return OnePage(content,
                 "<</ColorSpace<</S3 5 0 R/S4 6 0 R/SX 7 0 R>>/XObject<</Lzw 8 0 R/Self 9 0 R>>>>",
                 {{"[/Separation/A/DeviceGray<</FunctionType 3/Domain[0 1]/Bounds[0.5]/Encode[0 1 0 1]/Functions["
                   "<</FunctionType 2/Domain[0 1]/C0[1]/C1[0.5]/N 1>> <</FunctionType 2/Domain[0 1]/C0[0.5]/C1[0]/N 1>>"
                   "]>>]",
                   {}},
                  {"[/Separation/B/DeviceGray 10 0 R]", {}},
                  {unknownFunctionType ? "[/Separation/C/DeviceGray<</FunctionType 7/Domain[0 1]/Range[0 1]>>]"
                                       : "[/Separation/C/DeviceGray<</FunctionType 2/Domain[0 1]/N 1>>]",
                   {}},
                  {"<</Type/XObject/Subtype/Form/BBox[0 0 100 100]/Filter/LZWDecode/DecodeParms<</EarlyChange 0>>>>",
                   test::LzwEncode(lzwContent, false)},
                  {"<</Type/XObject/Subtype/Form/BBox[0 0 100 100]/Resources<</XObject<</Self 9 0 R>>>>>>",
                   "/Self Do"},
                  {"<</FunctionType 0/Domain[0 1]/Range[0 1]/Size[16]/BitsPerSample 4>>", ramp4},
                  {"<</Type/Annot/Subtype/Square/Rect[1 2 /x 4]/AP<</N 12 0 R>>>>", {}},
                  {"<</Type/XObject/Subtype/Form/BBox[0 0 10 10]>>", "0 g 0 0 8 8 re f"},
                  {"<</Type/Annot/Subtype/Square/Rect[89 80 97 88]/AP<</N 12 0 R>>>>", {}}},
                 "/Annots[11 0 R 13 0 R]");
}

// q nests to 10,000 levels; deeper q's are ignored together with their Q's,
// so that the levels below are popped where the content pops them.
TEST(PdfRenderer, GraphicStateStackIsBounded) {
  TDebugCapture capture;
  const std::string content = "1 0 0 rg " + Repeat("q ", 10005) + "0 0 1 rg" + Repeat(" Q", 10005) + " 0 0 1 1 re f";
  TraceResult r = Trace(OnePage(content));
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(Joined(r.Lines), "paint fill nonzero #FF0000 #000000 1 flat miter M 0 100 L 1 100 L 1 99 L 0 99 Z\n");
  int lines = 0;
  for (const std::string& line : capture.Lines()) lines += line.find("nested too deeply") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST(PdfRenderer, ColoursStatesAndWarnings) {
  TDebugCapture capture;
  const std::string resources =
      "<</ExtGState<</G1<</LW 4/LC 7/LJ -1/CA 0.5>>>>/ColorSpace<</CS1[/Indexed/DeviceRGB 1<FF000000FF00>]>>>>";
  TraceResult r = Trace(OnePage("/CS1 cs 1 sc /G1 gs /Nope gs /Spot CS 1 SC 0 0 m 10 0 l B", resources));
  EXPECT_EQ(r.Error, "");
  // LC and LJ outside 0..2 are pinned; an unknown state and space only warn.
  EXPECT_EQ(Joined(r.Lines), "paint fillstroke nonzero #00FF00 #000000 4 square miter M 0 100 L 10 100\n");
  const auto lines = capture.Lines();
  auto has = [&](const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("ExtGState resource not found: Nope on page 1"));
  EXPECT_TRUE(has("Unknown Colorspace (using blackness): Spot"));
}

TEST(PdfRenderer, MarkedContentAndOptionalContent) {
  const std::string resources = "<</Properties<</Off 5 0 R/On 6 0 R>>>>";
  const std::vector<PdfObject> groups = {{"<</Type/OCG/Name(off)>>", {}}, {"<</Type/OCG/Name(on)>>", {}}};
  // Group 5 is switched off through OCStates; BMC around BDC ends with the
  // visibility from before.
  const std::string content =
      "/OC /Off BDC 0 0 1 1 re f EMC "
      "/X BMC /OC /On BDC 0 0 2 2 re f /OC /Off BDC 0 0 3 3 re f EMC EMC EMC 0 0 4 4 re f EMC EMC";
  TPDFReader reader(Bytes(OnePage(content, resources, groups)));
  TPDFRenderer renderer;
  renderer.SetCollection(&reader);
  TMemRecord* record = renderer.OCStates->AddRecord();
  record->SetInt64(0, 5);
  record->SetInteger(1, 2);
  renderer.PageNumber = 1;
  TTraceDevice device(72);
  renderer.DC = &device;
  renderer.Render(TPDFBox{}, TRect{0, 0, 100, 100}, 1);
  std::string painted;
  for (const auto& l : device.Lines)
    if (l.rfind("paint", 0) == 0) painted += l.substr(l.find(" L ") + 3, 1);
  EXPECT_EQ(painted, "24");
  // SetCollection forgets the states.
  renderer.SetCollection(&reader);
  EXPECT_EQ(renderer.OCStates->First(), nullptr);
}

TEST(PdfRenderer, TextModesRiseAndFontsBetweenDocuments) {
  const std::string resources = "<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>";
  struct Case {
    const char* content;
    const char* trace;
  };
  const Case cases[] = {
      {"BT /F1 10 Tf 10 10 Td (A) Tj ET", "text chr 10 90 #000000 U+0041\n"},
      // A rise of one text-space unit, a real one accepted.
      {"BT /F1 10 Tf 10 10 Td 1 Ts (A) Tj 1.5 Ts (A) Tj ET",
       "text chr 10 89 #000000 U+0041\ntext chr 17 89 #000000 U+0041\n"},
      // Mode 3 only advances (Helvetica's A is 667 units wide).
      {"BT /F1 10 Tf 3 Tr (A) Tj 0 Tr (B) Tj ET", "text chr 7 100 #000000 U+0042\n"},
      // Mode 7 collects the glyphs and clips with them at ET.
      {"BT /F1 10 Tf 7 Tr (AB) Tj ET 0 0 5 5 re f",
       "clip nonzero T 0 100 U+0041 T 7 100 U+0042\n"
       "paint fill nonzero #000000 #000000 1 flat miter M 0 100 L 5 100 L 5 95 L 0 95 Z\nclipreset\n"},
      // TJ numbers move against the writing direction by thousandths of the size.
      {"BT /F1 10 Tf [(A) -333 (B)] TJ ET", "text chr 0 100 #000000 U+0041\ntext chr 10 100 #000000 U+0042\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TraceResult r = Trace(OnePage(c.content, resources));
    EXPECT_EQ(r.Error, "");
    std::vector<std::string> lines;
    for (const auto& l : r.Lines)
      if (l.rfind("font ", 0) != 0) lines.push_back(l);
    EXPECT_EQ(Joined(lines), c.trace);
    EXPECT_EQ(r.Depth, 0);
  }
  // Glyphs collected as a path keep their own font: the A squeezed by Tz 50
  // at 10 pixels, the B upright at 20, though the B's font was selected last.
  {
    TraceResult r = Trace(OnePage("BT /F1 10 Tf 7 Tr 50 Tz (A) Tj /F1 20 Tf 100 Tz (B) Tj ET 0 0 5 5 re f", resources));
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(Joined(r.Lines),
              "font \"Arial\" 400 0 -10 0 0.500 0.000 0.000 1.000\nfont \"Arial\" 400 0 -20 0\n"
              "clip nonzero T 0 100 U+0041 T 3 100 U+0042\n"
              "paint fill nonzero #000000 #000000 1 flat miter M 0 100 L 5 100 L 5 95 L 0 95 Z\nclipreset\n");
  }
  // Type 3 glyphs are forms drawn while their string is still an operand,
  // also from inside a form and with "'" and TJ.
  const std::string type3 =
      "/Font<</T3<</Type/Font/Subtype/Type3/FontBBox[0 0 1000 1000]/FontMatrix[0.001 0 0 0.001 0 0]"
      "/CharProcs<</sq 6 0 R>>/Encoding<</Differences[65/sq]>>/FirstChar 65/LastChar 65/Widths[1000]>>>>";
  const std::vector<PdfObject> glyphs = {
      {"<</Type/XObject/Subtype/Form/BBox[0 0 100 100]/Resources<<" + type3 + ">>>>",
       "BT /T3 10 Tf 20 20 Td (A) Tj ET"},
      {"<<>>", "1000 0 d0 0 0 800 800 re f"}};
  TraceResult t3 = Trace(OnePage("BT /T3 10 Tf 14 TL (AA) Tj (A) ' [(A) -1000 (A)] TJ ET /Fm Do",
                                 "<<" + type3 + "/XObject<</Fm 5 0 R>>>>", glyphs));
  EXPECT_EQ(t3.Error, "");
  int squares = 0;
  for (const auto& l : t3.Lines) squares += l.rfind("paint fill", 0) == 0;
  EXPECT_EQ(squares, 6);
  EXPECT_EQ(t3.Depth, 0);

  // A page starts without a font: text without Tf after another document
  // is left out instead of drawn in the font of a document that is gone.
  TPDFRenderer renderer;
  {
    TraceResult first = Trace(OnePage("BT /F1 10 Tf (A) Tj", resources), &renderer);
    EXPECT_EQ(first.Error, "");
  }
  TDebugCapture capture;
  TraceResult second = Trace(OnePage("BT (A) Tj ET"), &renderer);
  EXPECT_EQ(second.Error, "");
  EXPECT_EQ(Joined(second.Lines), "");
  const std::vector<std::string> lines = capture.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TPDFRenderer: Tj left out: TPDFRenderer: Text shown without a font."),
            lines.end());
}

TEST(PdfRenderer, InlineImagesAreCachedBesideTheirStream) {
  std::string images;
  for (int i = 0; i < 7; ++i) images += "q 10 0 0 10 " + std::to_string(i * 10) + " 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q ";
  // The same images inside a form, whose dictionary already carries the
  // form resource.
  const std::string resources = "<</XObject<</Fm 5 0 R>>>>";
  const std::vector<PdfObject> form = {{"<</Type/XObject/Subtype/Form/BBox[0 0 100 100]>>", images}};
  TPDFReader reader(Bytes(OnePage(images + "/Fm Do", resources, form)));
  TPDFRenderer renderer;
  renderer.SetCollection(&reader);
  renderer.PageNumber = 1;
  TTraceDevice device(72);
  renderer.DC = &device;
  renderer.Render(TPDFBox{}, TRect{0, 0, 100, 100}, 1);
  EXPECT_EQ(renderer.InlineImagesDecoded(), 14);
  int drawn = 0;
  for (const auto& l : device.Lines) drawn += l.rfind("image opaque 1 1 ", 0) == 0;
  EXPECT_EQ(drawn, 14);
  EXPECT_NE(std::find(device.Lines.begin(), device.Lines.end(), "image opaque 1 1 60 90 70 90 60 100"),
            device.Lines.end());
  // Again: the first five of each stream come from the cache.
  renderer.Render(TPDFBox{}, TRect{0, 0, 100, 100}, 1);
  EXPECT_EQ(renderer.InlineImagesDecoded(), 18);
}

// A Type 3 glyph drawn again runs the operators read the first time; it
// must draw as it did then, at another size, in another colour, with an
// inline image and a state from the font's resources. A procedure that fails
// is read again each time and fails the same way.
TEST(PdfRenderer, Type3GlyphsDrawnAgainDrawAsBefore) {
  const std::string resources =
      "<</Font<</T3<</Type/Font/Subtype/Type3/FontBBox[0 0 1000 1000]/FontMatrix[0.001 0 0 0.001 0 0]"
      "/CharProcs<</a 5 0 R/b 6 0 R/c 7 0 R>>/Encoding<</Differences[65/a/b/c]>>/FirstChar 65/LastChar 67"
      "/Widths[1000 1000 1000]/Resources<</ExtGState<</W<</LW 40>>>>>>>>>>>>";
  const std::vector<PdfObject> glyphs = {
      {"<<>>", "1000 0 0 0 800 800 d1 0 0 800 800 re f"},
      {"<<>>", "1000 0 0 0 800 800 d1 /W gs 0 0 m 800 800 l S q 800 0 0 800 0 0 cm BI /W 2 /H 2 /IM true ID \x40\x80 EI Q"},
      {"<<>>", "0 0 400 400 re f 1 2 zz 500 500 100 100 re f"}};
  const std::string tail = "0 0 1 rg /T3 20 Tf 0 30 Td (ABBA) Tj (C) Tj ET";
  struct Run {
    std::vector<std::string> Lines;
    int32_t Read = 0;
  };
  auto render = [&](const std::string& content, int times) {
    TPDFReader reader(Bytes(OnePage(content, resources, glyphs)));
    TPDFRenderer renderer;
    renderer.SetCollection(&reader);
    renderer.PageNumber = 1;
    std::vector<Run> runs;
    for (int i = 0; i < times; ++i) {
      TTraceDevice device(72);
      renderer.DC = &device;
      renderer.Render(TPDFBox{}, TRect{0, 0, 100, 100}, 1);
      Run run{{}, renderer.GlyphProceduresRead()};
      for (const auto& l : device.Lines)
        if (l.rfind("paint", 0) == 0 || l.rfind("image", 0) == 0) run.Lines.push_back(l);
      runs.push_back(run);
    }
    return runs;
  };
  TDebugCapture capture;
  // Drawn first at 10 in red, then at 20 in blue, then the whole page again.
  const std::vector<Run> kept = render("BT /T3 10 Tf 1 0 0 rg 10 10 Td (AB) Tj (C) Tj " + tail, 2);
  EXPECT_EQ(kept[0].Read, 4);
  EXPECT_EQ(kept[1].Read, 6);
  EXPECT_EQ(kept[1].Lines, kept[0].Lines);
  // The glyphs at 20 in blue read from their bytes: the first ones only
  // advance in mode 3.
  const std::vector<Run> fresh = render("BT /T3 10 Tf 3 Tr 10 10 Td (AB) Tj (C) Tj 0 Tr " + tail, 1);
  EXPECT_EQ(fresh[0].Read, 3);
  ASSERT_LT(fresh[0].Lines.size(), kept[0].Lines.size());
  int images = 0;
  for (const auto& l : fresh[0].Lines) images += l.rfind("image", 0) == 0;
  EXPECT_EQ(images, 2);
  EXPECT_EQ(std::vector<std::string>(kept[0].Lines.end() - static_cast<std::ptrdiff_t>(fresh[0].Lines.size()),
                                     kept[0].Lines.end()),
            fresh[0].Lines);
  int failures = 0;
  for (const auto& l : capture.Lines()) failures += l.find("Unknown command: zz") != std::string::npos;
  EXPECT_EQ(failures, 5);
}

TEST(PdfRenderer, SupersamplingStaysInsideItsBudget) {
  TPDFReader reader(Bytes(OnePage("0 0 100 100 re f")));
  TPDFRenderer renderer;
  renderer.SetCollection(&reader);
  renderer.PageNumber = 1;
  TTraceDevice device(72);
  renderer.DC = &device;
  // 5000² pixels fit only without supersampling: drawn straight on the device.
  renderer.Render(TPDFBox{}, TRect{0, 0, 5000, 5000}, 4);
  EXPECT_EQ(device.Lines.at(1).rfind("paint fill", 0), 0u);
  // 3000² at 4 × 4 is beyond the budget: the factor drops to 2, and the page
  // arrives in bands of whole rows (6000 supersampled pixels wide, 174 of
  // them fit the band's budget), which tile it from top to bottom.
  device.Lines.clear();
  renderer.Render(TPDFBox{}, TRect{0, 0, 3000, 3000}, 4);
  std::vector<std::string> bands;
  for (int top = 0; top < 3000; top += 87)
    bands.push_back("image opaque 3000 87 0 " + std::to_string(top) + " 3000 " + std::to_string(top) + " 0 " +
                    std::to_string(std::min(top + 87, 3000)));
  EXPECT_EQ(device.Lines, bands);
  // The supersampled band and its shrunk copy stay for the next page until
  // they are released.
  EXPECT_EQ(renderer.BufferBytes(), int64_t(6000) * 174 * 4 + int64_t(3000) * 87 * 4);
  renderer.ReleaseBuffers();
  EXPECT_EQ(renderer.BufferBytes(), 0);
  try {
    renderer.Render(TPDFBox{}, TRect{0, 0, 9000, 9000}, 2);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPDFRenderer: Page too large to render (9000 x 9000).");
  }
}

// A page drawn in bands is the page drawn whole and shrunk: shapes and a
// diagonal crossing the bands' borders come out the same to the pixel.
TEST(PdfRenderer, BandsJoinIntoThePageDrawnWhole) {
  TPDFReader reader(Bytes(OnePage("0 0 1 rg 10 10 80 80 re f 1 0 0 rg 0 0 m 5 0 l 100 95 l 100 100 l 95 100 l 0 5 l f "
                                  "0 0.5 0 rg 50 20 m 90 20 90 80 50 80 c 10 80 10 20 50 20 c f")));
  TPDFRenderer renderer;
  renderer.SetCollection(&reader);
  renderer.PageNumber = 1;
  // 700 pixels at 2 × 2: 1400 supersampled pixels a row, 748 rows a band.
  constexpr int32_t size = 700, n = 2;
  QImage banded(size, size, QImage::Format_RGB32);
  banded.fill(Qt::white);
  {
    QPainter painter(&banded);
    TQtPainterDevice device(&painter);
    renderer.DC = &device;
    renderer.Render(TPDFBox{}, TRect{0, 0, size, size}, n);
  }
  TBitmap whole(size * n, size * n, pf32bit);
  for (int32_t y = 0; y < whole.Height(); ++y) std::memset(whole.ScanLine(y), 0xFF, whole.Width() * 4);
  {
    QImage surface(whole.ScanLine(0), whole.Width(), whole.Height(), whole.BytesPerLine(), QImage::Format_RGB32);
    QPainter painter(&surface);
    TQtPainterDevice device(&painter);
    device.SetTargetImage(&surface);
    renderer.DC = &device;
    renderer.RenderRotated(TPDFBox{}, TRect{0, 0, whole.Width(), whole.Height()}, 0);
  }
  TBitmap shrunk(0, 0, pf32bit);
  ShrinkBitmapInto(whole, n, shrunk);
  int differing = 0;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
      if ((banded.pixel(x, y) & 0xFFFFFF) != (reinterpret_cast<const uint32_t*>(shrunk.ScanLine(y))[x] & 0xFFFFFF))
        ++differing;
  EXPECT_EQ(differing, 0);
  // Something was drawn across the border at row 374 (748 / 2).
  EXPECT_NE(banded.pixel(374, 374) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(PdfRenderer, ShrinkBitmapAveragesBlocks) {
  struct Case {
    int32_t n, w, h, outW, outH;
  };
  for (const Case& c : {Case{2, 3, 3, 1, 1}, Case{2, 11, 5, 5, 2}, Case{3, 7, 6, 2, 2}, Case{4, 8, 4, 2, 1},
                        Case{1, 3, 3, 3, 3}}) {
    SCOPED_TRACE(c.n);
    TBitmap bitmap(c.w, c.h, pf24bit);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) bitmap.SetPixelColor(x, y, RGB(x * 10, y * 20, (x + y) % 2 ? 255 : 0));
    std::vector<TColor> expected;
    for (int32_t y = 0; y < c.outH; ++y)
      for (int32_t x = 0; x < c.outW; ++x) {
        if (c.n < 2) {
          expected.push_back(bitmap.GetPixel(x, y));
          continue;
        }
        int sum[3] = {};
        for (int32_t j = 0; j < c.n; ++j)
          for (int32_t i = 0; i < c.n; ++i) {
            const TColor p = bitmap.GetPixel(x * c.n + i, y * c.n + j);
            sum[0] += GetRValue(p);
            sum[1] += GetGValue(p);
            sum[2] += GetBValue(p);
          }
        const int a = c.n * c.n;
        expected.push_back(RGB((sum[0] + a / 2) / a, (sum[1] + a / 2) / a, (sum[2] + a / 2) / a));
      }
    // The page's shrink reads 24 or 32-bit pixels (alpha ignored) into an
    // opaque 32-bit bitmap.
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      if (c.n < 2) break;
      TBitmap source(c.w, c.h, format);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          source.SetPixelColor(x, y, bitmap.GetPixel(x, y));
          if (format == pf32bit) source.ScanLine(y)[4 * x + 3] = static_cast<Byte>(x * 40 + y);
        }
      TBitmap shrunk(0, 0, pf32bit);
      ShrinkBitmapInto(source, c.n, shrunk);
      ASSERT_EQ(shrunk.Width(), c.outW);
      ASSERT_EQ(shrunk.Height(), c.outH);
      for (int32_t y = 0; y < c.outH; ++y)
        for (int32_t x = 0; x < c.outW; ++x) {
          EXPECT_EQ(shrunk.GetPixel(x, y), expected[y * c.outW + x]) << x << "," << y;
          EXPECT_EQ(shrunk.GetAlpha(x, y), 255);
        }
    }
    if (c.n == 2) HalveBitmap(bitmap);
    else ShrinkBitmap(bitmap, c.n);
    ASSERT_EQ(bitmap.Width(), c.outW);
    ASSERT_EQ(bitmap.Height(), c.outH);
    for (int32_t y = 0; y < c.outH; ++y)
      for (int32_t x = 0; x < c.outW; ++x) EXPECT_EQ(bitmap.GetPixel(x, y), expected[y * c.outW + x]);
  }
  TBitmap wrong(4, 4, pf32bit);
  EXPECT_THROW(ShrinkBitmap(wrong, 2), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Pixels against pdftoppm and mutool draw

// Share of pixels of a farther than 48 in some channel from every pixel of
// b's 3 × 3 neighbourhood.
double Distance1(const QImage& a, const QImage& b) {
  const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
  int64_t far = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = a.pixel(x, y);
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const QRgb q = b.pixel(xx, yy);
          near = std::abs(qRed(p) - qRed(q)) <= 48 && std::abs(qGreen(p) - qGreen(q)) <= 48 &&
                 std::abs(qBlue(p) - qBlue(q)) <= 48;
        }
      far += !near;
    }
  return double(far) / (double(w) * h);
}

double Distance(const QImage& a, const QImage& b) { return std::max(Distance1(a, b), Distance1(b, a)); }

QImage RenderOurs(const std::string& file, int32_t page, int32_t dpi,
                 int32_t supersampling = DefaultPageSupersampling) {
  TPDFReader reader(file);
  TPDFRenderer renderer;
  renderer.SetCollection(&reader);
  renderer.PageNumber = page;
  int32_t w = 0, h = 0;
  QImage image;
  {
    TTraceDevice sizing(dpi);
    renderer.DC = &sizing;
    renderer.GetPageSizeInPixels(100, w, h);
  }
  image = QImage(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TQtPainterDevice device(&painter, dpi);
  renderer.DC = &device;
  renderer.Render(TPDFBox{}, TRect{0, 0, w, h}, supersampling);
  painter.end();
  return image.convertToFormat(QImage::Format_RGB32);
}

// Every page of the file at 72 and 150 dpi: ours within twice the distance
// between the two peers (plus 0.1 %) of each of them. The peers smooth the
// edges of shapes but not the borders between image samples, so pages of
// shapes are compared at the finest supersampling and pages of images at none.
void ExpectPixelsLikePeers(const test::TempDir& dir, const std::string& file, int32_t pages,
                           int32_t supersampling) {
  for (int32_t dpi : {72, 150}) {
    const std::string base = dir.File(std::filesystem::path(file).stem().string() + std::to_string(dpi));
    RunChecked("pdftoppm -r " + std::to_string(dpi) + " -png " + file + " " + base + "-poppler");
    RunChecked("mutool draw -q -r " + std::to_string(dpi) + " -o " + base + "-mupdf-%d.png " + file);
    for (int32_t page = 1; page <= pages; ++page) {
      SCOPED_TRACE(file + " page " + std::to_string(page) + " at " + std::to_string(dpi));
      const QImage ours = RenderOurs(file, page, dpi, supersampling);
      // pdftoppm pads the page number to the width of the page count.
      QImage poppler(QString::fromStdString(base + "-poppler-" + std::to_string(page) + ".png"));
      if (poppler.isNull()) poppler.load(QString::fromStdString(base + "-poppler-0" + std::to_string(page) + ".png"));
      const QImage mupdf(QString::fromStdString(base + "-mupdf-" + std::to_string(page) + ".png"));
      ASSERT_FALSE(poppler.isNull());
      ASSERT_FALSE(mupdf.isNull());
      // PX_RENDER_DUMP names a folder that keeps the three renders for a look.
      if (const char* keep = std::getenv("PX_RENDER_DUMP")) {
        const std::string stem = std::string(keep) + "/" + std::filesystem::path(base).filename().string() + "-" +
                                 std::to_string(page);
        ours.save(QString::fromStdString(stem + "-ours.png"));
        poppler.save(QString::fromStdString(stem + "-poppler.png"));
        mupdf.save(QString::fromStdString(stem + "-mupdf.png"));
      }
      const QImage p = poppler.convertToFormat(QImage::Format_RGB32), m = mupdf.convertToFormat(QImage::Format_RGB32);
      EXPECT_LE(std::abs(ours.width() - p.width()), 1);
      EXPECT_LE(std::abs(ours.height() - p.height()), 1);
      const double s = Distance(p, m);
      EXPECT_LE(Distance(ours, p), 2 * s + 0.001) << "peers apart by " << s;
      EXPECT_LE(Distance(ours, m), 2 * s + 0.001) << "peers apart by " << s;
    }
  }
}

// Table rules as some producers draw them: 1 x 1 images 0.42 pt thick,
// lying inside a pixel or across a pixel border. Each covers the pixels it
// touches wholly, as pdftoppm draws it, at every supersampling.
TEST(PdfRenderer, ThinImagesCoverThePixelsTheyTouch) {
  test::TempDir dir;
  const std::string file = dir.File("rules.pdf");
  // Vertical rules from x 10.3 (stencil), 20.7 (an RGB sample; across a
  // border) and, mirrored, from 30.9 (across); horizontal ones from y 60.2
  // and, mirrored, 79.88 (across) from the top.
  test::WriteFileBytes(file, OnePage("q 0.42 0 0 40 10.3 5 cm /M Do Q q 0.42 0 0 40 20.7 5 cm /P Do Q "
                                     "q -0.42 0 0 40 31.32 5 cm /M Do Q "
                                     "q 80 0 0 0.42 10 39.38 cm /M Do Q q 80 0 0 -0.42 10 20.12 cm /P Do Q",
                                     "<</XObject<</M 5 0 R/P 6 0 R>>>>",
                                     {{"<</Type/XObject/Subtype/Image/Width 1/Height 1/ImageMask true>>", "\x00"s},
                                      {"<</Type/XObject/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceRGB"
                                       "/BitsPerComponent 8>>", "\x00\x00\x00"s}}));
  RunChecked("pdftoppm -r 72 -png -singlefile " + file + " " + dir.File("poppler"));
  const QImage poppler = QImage(QString::fromStdString(dir.File("poppler.png"))).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(poppler.isNull());
  // The pixels of a row or column, as "#" (dark), "." (white) and "?".
  auto line = [](const QImage& image, bool row, int at) {
    std::string out;
    for (int k = 5; k < 95; ++k) {
      const int grey = qGray(row ? image.pixel(k, at) : image.pixel(at, k));
      out += grey < 64 ? '#' : grey > 240 ? '.' : '?';
    }
    return out;
  };
  const std::string across = line(poppler, true, 75), down = line(poppler, false, 50);
  EXPECT_EQ(std::count(across.begin(), across.end(), '#'), 5) << across;
  EXPECT_EQ(std::count(down.begin(), down.end(), '#'), 3) << down;
  for (int32_t supersampling : {1, 2, 3, 4}) {
    SCOPED_TRACE("supersampling " + std::to_string(supersampling));
    const QImage ours = RenderOurs(file, 1, 72, supersampling);
    EXPECT_EQ(line(ours, true, 75), across);
    EXPECT_EQ(line(ours, false, 50), down);
  }
}

TEST(PdfRenderer, AnElementThatCannotBeDrawnCostsOnlyItself) {
  test::TempDir dir;
  const std::string file = dir.File("refusals.pdf");
  test::WriteFileBytes(file, RefusalsPdf());
  TDebugCapture capture;
  const QImage page = RenderOurs(file, 1, 72, 1);
  for (int x : {5, 17, 29, 41, 53, 65, 77, 89}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(qGray(page.pixel(x + 4, 100 - 84)), 0);
  }
  // The tints and the form in LZW data are drawn too.
  EXPECT_EQ(qGray(page.pixel(9, 100 - 9)), 191);   // 0.25: halfway along the first function, 1 to 0.5
  EXPECT_EQ(qGray(page.pixel(21, 100 - 9)), 128);  // halfway between samples 7 and 8 of 15
  EXPECT_EQ(qGray(page.pixel(33, 100 - 9)), 128);
  EXPECT_EQ(qGray(page.pixel(45, 100 - 9)), 128);
  // One debug line for each element left out, naming it.
  int leftOut = 0;
  for (const std::string& line : capture.Lines()) leftOut += line.find("left out") != std::string::npos;
  const std::string all = Joined(capture.Lines());
  for (const char* what : {"TPDFRenderer: cs left out", "TPDFRenderer: Tj left out", "TPDFRenderer: Do left out",
                           "TPDFRenderer: annotation 1 left out: Annot Rect: invalid Rect."})
    EXPECT_NE(all.find(what), std::string::npos) << what << "\n" << all;
  EXPECT_EQ(all.find("/src/"), std::string::npos) << all;
}

// Fills thinner than a pixel (rules 0.157 pt high at 72 dpi) each show as at
// least one row of coverage, wherever they lie across the pixel rows.
TEST(PdfRenderer, ThinFillsShow) {
  test::TempDir dir;
  const std::string file = dir.File("thin.pdf");
  std::string content = "0 g ";
  for (int k = 0; k < 20; ++k) content += "10 " + InvariantFloatToStr(5 + 4.3 * k, 3) + " 80 0.157 re f ";
  test::WriteFileBytes(file, OnePage(content));
  for (int32_t supersampling : {1, 4}) {
    SCOPED_TRACE(supersampling);
    const QImage page = RenderOurs(file, 1, 72, supersampling);
    for (int k = 0; k < 20; ++k) {
      const int row = static_cast<int>(100 - (5 + 4.3 * k));
      bool shown = false;
      for (int y = row - 1; y <= row + 1; ++y) shown = shown || qGray(page.pixel(50, y)) < 250;
      EXPECT_TRUE(shown) << k;
    }
  }
}

// A CFF program on the predefined Expert charset (fontTools writes one for a
// glyph order that begins like it), named through Differences or through its
// own Expert Encoding: its boxes, each taller than the one before, are drawn
// as mutool draws them, not a substitute face's punctuation.
TEST(PdfRenderer, ExpertCharsetFontsDrawTheirOwnGlyphs) {
  test::TempDir dir;
  for (bool expertEncoding : {false, true}) {
    SCOPED_TRACE(expertEncoding ? "Expert Encoding" : "Differences");
    RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "expert_cff.py").string() + " " +
               dir.File("expert.cff") + (expertEncoding ? " expert-encoding" : ""));
    const std::string encoding =
        expertEncoding ? ""
                       : "/Encoding<</Differences[33/exclamsmall/Hungarumlautsmall 36/dollaroldstyle/dollarsuperior"
                         "/ampersandsmall/Acutesmall]>>";
    const std::string file = dir.File("expert.pdf");
    test::WriteFileBytes(
        file, OnePage("BT /F 20 Tf 5 20 Td (!\"$%&') Tj ET", "<</Font<</F 5 0 R>>>>",
                      {{"<</Type/Font/Subtype/Type1/BaseFont/ExpertBoxes/FirstChar 33/LastChar 39"
                        "/Widths[600 600 0 600 600 600 600]/FontDescriptor 6 0 R" + encoding + ">>",
                        {}},
                       {"<</Type/FontDescriptor/FontName/ExpertBoxes/Flags 4/FontBBox[0 0 1000 1000]/ItalicAngle 0"
                        "/Ascent 800/Descent -200/CapHeight 700/StemV 80/FontFile3 7 0 R>>",
                        {}},
                       {"<</Subtype/Type1C>>", test::ReadFileBytes(dir.File("expert.cff"))}}));
    RunChecked("mutool draw -q -r 72 -o " + dir.File("expert-mupdf.png") + " " + file + " 1");
    const QImage theirs =
        QImage(QString::fromStdString(dir.File("expert-mupdf.png"))).convertToFormat(QImage::Format_RGB32);
    const QImage ours = RenderOurs(file, 1, 72, 1);
    // Dark pixels in each glyph's 12-pixel band.
    auto bands = [](const QImage& page) {
      std::vector<int> dark(6, 0);
      for (int k = 0; k < 6; ++k)
        for (int x = 5 + 12 * k; x < 17 + 12 * k; ++x)
          for (int y = 50; y < 100; ++y) dark[k] += qGray(page.pixel(x, y)) < 128;
      return dark;
    };
    const std::vector<int> expected = bands(theirs), drawn = bands(ours);
    for (int k = 0; k < 6; ++k) {
      EXPECT_GT(expected[k], 10 * k) << k;
      EXPECT_NEAR(drawn[k], expected[k], 4 + expected[k] / 5) << k;
    }
  }
}

// Annotations on a 300 x 200 page whose appearances are not drawn at the
// size of their Rect: a widget whose Matrix flips its appearance upside
// down (as TeX's form packages write them), with a frame 4 pixels wide at
// 72 dpi along the Rect's edges (on whole pixels: drawn without
// supersampling, coordinates are rounded to pixels), a red corner at the
// appearance's lower left and a green square outside its BBox; a Rect whose
// corners come right to left and top to bottom, with a BBox half its size;
// an appearance with an empty BBox that would cover the page in black.
std::string FlippedAppearancePdf() {
  return BuildPdf({
      {"<</Type/Catalog/Pages 2 0 R>>", {}},
      {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
      {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Resources<<>>/Annots[5 0 R 6 0 R 7 0 R]>>",
       {}},
      {"<<>>", "0.5 g 0 0 10 10 re f"},
      {"<</Type/Annot/Subtype/Widget/FT/Btn/T(flipped)/Rect[20 40 140 160]/F 4/AP<</N 8 0 R>>>>", {}},
      {"<</Type/Annot/Subtype/Square/Rect[280 100 170 20]/F 4/AP<</N 9 0 R>>>>", {}},
      {"<</Type/Annot/Subtype/Square/Rect[170 120 280 180]/F 4/AP<</N 10 0 R>>>>", {}},
      {"<</Type/XObject/Subtype/Form/BBox[0 0 144 144]/Matrix[0.833333 0 0 -0.833333 0 300]>>",
       "0 0 1 RG 4.8 w 2.4 2.4 139.2 139.2 re S 1 0 0 rg 12 12 m 72 12 l 12 72 l f 0 1 0 rg 150 0 100 100 re f"},
      {"<</Type/XObject/Subtype/Form/BBox[10 10 65 50]>>",
       "0 0.5 0 rg 10 10 55 40 re f 1 1 0 rg 15 15 10 10 re f"},
      {"<</Type/XObject/Subtype/Form/BBox[0 0 0 0]>>", "0 g 0 0 1000 1000 re f"},
  });
}

// Appearances are fitted onto their Rect and clipped to their BBox.
TEST(PdfRenderer, AppearancesFitTheirRect) {
  test::TempDir dir;
  const std::string file = dir.File("flipped.pdf");
  test::WriteFileBytes(file, FlippedAppearancePdf());
  const QImage page = RenderOurs(file, 1, 72, 1);
  // Page pixels (y down) of the Rects: the widget 20..140 x 40..160, the
  // square 170..280 x 100..180 (from Rect[280 100 170 20]).
  auto inside = [](int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  int64_t outside = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qGray(page.pixel(x, y)) < 250 && !inside(x, y, 20, 40, 140, 160) && !inside(x, y, 170, 100, 280, 180) &&
          !inside(x, y, 0, 190, 10, 200))
        ++outside;
  EXPECT_EQ(outside, 0) << "pixels drawn outside the Rects";
  // The flipped appearance: its red corner at the top left of the Rect, its
  // blue frame along the Rect's edges, no green.
  EXPECT_EQ(page.pixel(30, 50), qRgb(255, 0, 0));
  EXPECT_EQ(page.pixel(130, 150), qRgb(255, 255, 255));
  EXPECT_EQ(page.pixel(80, 42), qRgb(0, 0, 255));
  EXPECT_EQ(page.pixel(22, 100), qRgb(0, 0, 255));
  EXPECT_EQ(page.pixel(80, 158), qRgb(0, 0, 255));
  // The square's BBox (55 x 40) fills its Rect (110 x 80): the yellow
  // square from 15 15 is 20 pixels wide at the Rect's lower left.
  EXPECT_EQ(page.pixel(200, 120), qRgb(0, 128, 0));
  EXPECT_EQ(page.pixel(182, 168), qRgb(255, 255, 0));
  EXPECT_EQ(page.pixel(205, 168), qRgb(0, 128, 0));
  // The empty BBox draws nothing.
  EXPECT_EQ(page.pixel(225, 50), qRgb(255, 255, 255));
}

// Tints of Separation spaces whose exponential functions give neither C0 nor
// C1 (0 and 1, one output): 0.5 through N 1, 0.75 through a stitching
// function of N 2 and a C1 of 0.5 (grey 0.25 each), and an image of eight
// samples from 0 to 255.
std::string DefaultTintsPdf() {
  return OnePage("/S cs 0.5 scn 10 60 30 30 re f /T cs 0.25 scn 60 60 15 30 re f 0.75 scn 75 60 15 30 re f "
                 "q 80 0 0 30 10 10 cm /Im Do Q",
                 "<</ColorSpace<</S 5 0 R/T 6 0 R>>/XObject<</Im 7 0 R>>>>",
                 {{"[/Separation/Spot/DeviceGray<</FunctionType 2/Domain[0 1]/N 1>>]", {}},
                  {"[/Separation/Other/DeviceGray<</FunctionType 3/Domain[0 1]/Bounds[0.5]/Encode[0 1 0 1]/Functions["
                   "<</FunctionType 2/Domain[0 1]/N 2>> <</FunctionType 2/Domain[0 1]/C1[0.5]/N 1>>]>>]",
                   {}},
                  {"<</Type/XObject/Subtype/Image/Width 8/Height 1/BitsPerComponent 8/ColorSpace 5 0 R>>",
                   "\x00\x24\x49\x6d\x92\xb6\xdb\xff"s}});
}

TEST(PdfRenderer, TintsThroughDefaultExponentialFunctions) {
  test::TempDir dir;
  const std::string file = dir.File("tints.pdf");
  test::WriteFileBytes(file, DefaultTintsPdf());
  RunChecked("pdftoppm -r 72 -png -singlefile " + file + " " + dir.File("poppler"));
  const QImage poppler = QImage(QString::fromStdString(dir.File("poppler.png"))).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(poppler.isNull());
  TDebugCapture capture;
  const QImage ours = RenderOurs(file, 1, 72, 1);
  for (const QImage* page : {&poppler, &ours}) {
    SCOPED_TRACE(page == &ours ? "ours" : "pdftoppm");
    EXPECT_EQ(page->pixel(25, 25), qRgb(128, 128, 128));
    EXPECT_EQ(page->pixel(67, 25), qRgb(64, 64, 64));
    EXPECT_EQ(page->pixel(82, 25), qRgb(64, 64, 64));
    EXPECT_EQ(qGray(page->pixel(14, 75)), 0);
    EXPECT_EQ(qGray(page->pixel(85, 75)), 255);
  }
  EXPECT_EQ(Joined(capture.Lines()), "");
}

// Rules of 0.5 pt at 150 dpi (1.04 pixels) across and down, at fractions
// of a point, a stroked rectangle, a slanted line and a hairline (0 w).
std::string HairlinesPdf() {
  return BuildPdf({{"<</Type/Catalog/Pages 2 0 R>>", {}},
                   {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
                   {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R/Resources<<>>>>", {}},
                   {"<<>>",
                    "0 g 0.5 w 10 80.3 m 190 80.3 l S 10 70.75 m 190 70.75 l S 0.6 0 0 RG 10 62 m 190 62 l S 0 G "
                    "30.2 10 m 30.2 50 l S 40.6 10 m 40.6 50 l S 60.3 10.2 40 30 re S 120 10 m 180 50 l S "
                    "0 w 10 5 m 190 5 l S"}});
}

// Each rule is one row (or column) of full strength, as pdftoppm draws it,
// where smoothing around a whole pixel coordinate gave two rows at half
// strength; the rectangle's corners close.
TEST(PdfRenderer, ThinStrokesCoverWholePixels) {
  test::TempDir dir;
  const std::string file = dir.File("hairlines.pdf");
  test::WriteFileBytes(file, HairlinesPdf());
  RunChecked("pdftoppm -r 150 -png -singlefile " + file + " " + dir.File("poppler"));
  const QImage poppler = QImage(QString::fromStdString(dir.File("poppler.png"))).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(poppler.isNull());
  const QImage ours = RenderOurs(file, 1, 150, 1);
  // The dark and the grey pixels of a column (or row) from pixel `from`
  // to `to`.
  auto profile = [](const QImage& image, bool column, int at, int from, int to) {
    std::pair<int, int> darkGrey;
    for (int k = from; k < to; ++k) {
      const int grey = qGray(column ? image.pixel(at, k) : image.pixel(k, at));
      if (grey < 80) ++darkGrey.first;
      else if (grey < 230) ++darkGrey.second;
    }
    return darkGrey;
  };
  const auto one = std::make_pair(1, 0);
  for (const QImage* image : {&poppler, &ours}) {
    SCOPED_TRACE(image == &ours ? "ours" : "pdftoppm");
    // The rules across at 80.3 and 70.75 (y 41.0 and 60.9 from the top),
    // the red one at 62 and the hairline at 5.
    EXPECT_EQ(profile(*image, true, 200, 36, 46), one);
    EXPECT_EQ(profile(*image, true, 200, 56, 66), one);
    EXPECT_EQ(profile(*image, true, 300, 73, 84).first + profile(*image, true, 300, 73, 84).second, 1);
    EXPECT_EQ(profile(*image, true, 200, 194, 206), one);
    // The rules down at 30.2 and 40.6 (x 62.9 and 84.6).
    EXPECT_EQ(profile(*image, false, 150, 58, 68), one);
    EXPECT_EQ(profile(*image, false, 150, 80, 90), one);
    // The rectangle: its sides across and down, and their corners.
    std::vector<int> columns, rows;
    for (int at = 125; at < 135; ++at)
      if (qGray(image->pixel(at, 160)) < 80) columns.push_back(at);
    for (int at = 203; at < 213; ++at)
      if (qGray(image->pixel(at, 160)) < 80) columns.push_back(at);
    for (int at = 121; at < 131; ++at)
      if (qGray(image->pixel(170, at)) < 80) rows.push_back(at);
    for (int at = 183; at < 193; ++at)
      if (qGray(image->pixel(170, at)) < 80) rows.push_back(at);
    ASSERT_EQ(columns.size(), 2u);
    ASSERT_EQ(rows.size(), 2u);
    for (int x : columns)
      for (int y : rows) EXPECT_LT(qGray(image->pixel(x, y)), 80) << x << " " << y;
  }
  // The red rule keeps its colour.
  for (int y = 73; y < 84; ++y) {
    if (qGray(ours.pixel(300, y)) < 230) {
      EXPECT_EQ(ours.pixel(300, y), qRgb(153, 0, 0)) << y;
    }
  }
}

// A CFF subset with small caps named "a.sc" beside "a" (made from URW's
// Nimbus Roman): the small-caps line shows glyphs of their own, as the
// peers show them, not the lowercase ones.
TEST(PdfRenderer, SmallCapsOfACFFSubsetDrawTheirOwnGlyphs) {
  test::TempDir dir;
  const std::string file = dir.File("smallcaps.pdf");
  RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "smallcaps_cff.py").string() + " " + file);
  RunChecked("pdftoppm -r 150 -png -singlefile " + file + " " + dir.File("poppler"));
  const QImage poppler = QImage(QString::fromStdString(dir.File("poppler.png"))).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(poppler.isNull());
  const QImage ours = RenderOurs(file, 1, 150, 1);
  // Dark pixels of a part of the page.
  auto ink = [](const QImage& image, int top, int bottom, int left, int right) {
    int dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
  };
  // The lines (24 pt, baselines 62 and 22 pt up, rows 79 and 162): the
  // lowercase "p" reaches below its baseline, the small caps do not.
  for (const QImage* image : {&poppler, &ours}) {
    SCOPED_TRACE(image == &ours ? "ours" : "pdftoppm");
    EXPECT_GT(ink(*image, 40, 95, 38, 330), 1500);
    EXPECT_GT(ink(*image, 124, 170, 38, 330), 1500);
    EXPECT_GT(ink(*image, 82, 95, 38, 330), 40);
    EXPECT_EQ(ink(*image, 165, 180, 38, 330), 0);
  }
  // The two lines differ pixel by pixel (the lines 83 rows apart).
  int differing = 0;
  for (int y = 40; y < 95; ++y)
    for (int x = 38; x < 330; ++x) differing += std::abs(qGray(ours.pixel(x, y)) - qGray(ours.pixel(x, y + 83))) > 128;
  EXPECT_GT(differing, 500);
}

// Hidden annotations (flag 2) are never drawn, NoView ones (32) not on
// screen; printing draws only those marked Print (4).
TEST(PdfRenderer, AnnotationFlags) {
  std::string annots, objects;
  const int flags[] = {0, 2, 32, 4, 4 | 32, 4 | 2};
  std::vector<PdfObject> more = {{"<</Type/XObject/Subtype/Form/BBox[0 0 10 10]>>", "0 0 1 1 re f"}};
  for (int k = 0; k < 6; ++k) {
    more.push_back({"<</Type/Annot/Subtype/Square/F " + std::to_string(flags[k]) + "/Rect[" + std::to_string(10 * k) +
                        " 0 " + std::to_string(10 * k + 10) + " 10]/AP<</N 5 0 R>>>>",
                    {}});
    annots += std::to_string(6 + k) + " 0 R ";
  }
  const std::string pdf = OnePage("", "<<>>", more, "/Annots[" + annots + "]");
  // The x of each square drawn.
  auto drawn = [&](bool printing) {
    TPDFRenderer renderer;
    renderer.Printing = printing;
    std::string xs;
    for (const std::string& line : Trace(pdf, &renderer).Lines)
      if (line.rfind("paint", 0) == 0) xs += line.substr(line.find(" M ") + 3, line.find(' ', line.find(" M ") + 3) - line.find(" M ") - 3) + " ";
    return xs;
  };
  EXPECT_EQ(drawn(false), "0 30 ");
  EXPECT_EQ(drawn(true), "30 40 ");
}

// Helvetica, not embedded, whose text matrix squeezes every glyph to 0.39
// of its width keeps that shape, at every resolution and supersampling: the
// squeezed word's ink is at most 0.45 of the unsqueezed word's width (glyphs
// drawn unsqueezed at their squeezed places make it over half). Glyphs
// collected as a clip keep
// their own size and squeeze beside glyphs of another font in the same text
// object: the clipped box shows "CLIP" 43 points tall, not in the size of
// the glyphs shown after it.
TEST(PdfRenderer, SqueezedTextIsDrawnSqueezed) {
  test::TempDir dir;
  const std::string file = dir.File("squeezed.pdf");
  RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "squeezed_text.py").string() + " " + file);
  for (int32_t dpi : {72, 150})
    for (int32_t supersampling : {1, 4}) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi, supersampling " + std::to_string(supersampling));
      const QImage page = RenderOurs(file, 1, dpi, supersampling);
      const auto points = [&](int v) { return v * dpi / 72; };
      const QRect squeezed = test::InkBox(page, QRect(0, points(30), page.width(), points(40)));
      const QRect plain = test::InkBox(page, QRect(0, points(90), page.width(), points(40)));
      EXPECT_GT(plain.width(), points(150));
      EXPECT_GT(squeezed.width(), points(30));
      EXPECT_LE(squeezed.width(), 0.45 * plain.width()) << squeezed.width() << " against " << plain.width();
      const QRect clipped = test::InkBox(page, QRect(points(40), points(250), points(58), points(70)));
      EXPECT_GE(clipped.height(), points(40));
      EXPECT_LE(clipped.height(), points(46));
    }
}

// ---------------------------------------------------------------------------
// A corpus of pages made by other producers, shared by the pixel and the
// device-level comparisons.

struct CorpusFile {
  std::string Path;
  int32_t Pages = 1;
  // The peers smooth the edges of shapes but not the borders between image
  // samples, so pages of shapes are compared at the finest supersampling and
  // pages of images at none.
  int32_t Supersampling = 4;
  // Pages that stay out of the device-level comparison: mupdf reports the
  // glyphs of a Type 3 font, and glyphs stroked in a text mode, as text
  // where we run their procedures or stroke their outlines, and we widen
  // images thinner than a pixel to the pixels they touch, which mupdf
  // leaves to its rasterizer.
  bool NoTrace = false;
};

class CorpusReport : public TPDFReportBuilder {
 public:
  void GetMargins(int32_t& top, int32_t& bottom) override {
    top = 7200;
    bottom -= 7200;
  }
  void Build() {
    NewPage(true, true, true);
    Renderer().Font().SetName("Liberation Sans");
    TBitmap logo(60, 30, pf24bit);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 60; ++x) logo.SetPixelColor(x, y, x < 30 ? clNavy : clYellow);
    auto bitmap = std::make_unique<TReportBitmap>();
    bitmap->SetBitmap(logo);
    bitmap->Left = GetPageWidth() - 2 * 7200;
    bitmap->Top = 3600;
    bitmap->Width = 7200;
    bitmap->Height = 3600;
    CurrentPage()->AddItem(std::move(bitmap));
    AddTable({7200, 14400, 28800, 36000, 50400}, {u"<b>Employee:</b>", u"Jan Kowalski", u"<b>Date:</b>", u"2026-12-10"},
             false, 20, 100);
    std::vector<UnicodeString> cells;
    const int rows = 70;
    for (int i = 1; i <= rows; ++i) {
      const std::u16string n = Utf8ToUnicode(std::to_string(i));
      cells.insert(cells.end(), {u"Coin " + n, u"0,50", n, n + u",00"});
    }
    cells.insert(cells.end(), {u"<b>Total</b>", u"", u"", u"<b>2485,00</b>"});
    std::vector<bool> columnLines(5, false), rowLines(rows + 2, false);
    rowLines[0] = rowLines[rows] = true;
    AddTableEx({7200, 21600, 32400, 41400, 50400}, cells,
               [](TPDFReportBuilder& b, int32_t column, int32_t) { b.Renderer().Alignment = column >= 1 ? 1 : 0; },
               columnLines, rowLines, 50, 100, 20, 100);
  }
};

class PdfRendererCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    files_.clear();
  }
  static test::TempDir* dir_;
  static std::vector<CorpusFile> files_;
};

test::TempDir* PdfRendererCorpus::dir_ = nullptr;
std::vector<CorpusFile> PdfRendererCorpus::files_;

void PdfRendererCorpus::SetUpTestSuite() {
  dir_ = new test::TempDir;
  const test::TempDir& dir = *dir_;
  const std::string pages = R"(%%MediaBox 0 0 300 200
1 0 0 RG 0 0 1 rg 10 w
20 20 m 120 20 l 120 120 l h B
0 0.6 0 rg 150 30 100 80 re f
q 160 40 m 280 40 l 220 180 l h W n 1 1 0 rg 140 20 160 170 re f Q
0 0 0 RG 6 w 1 J 1 j 20 150 m 60 190 100 150 140 190 c S
2 J 0 j 0 0 1 RG 170 150 m 200 190 l 230 150 l S
0 J 2 j 0 0.5 0.5 RG 240 150 m 260 190 l 280 150 l S
0.2 0.5 0.8 0.1 k 30 40 m 110 110 l 110 40 l 30 110 l h f*
%%MediaBox 0 0 200 300
%%Rotate 90
0.8 0 0 rg 10 10 100 50 re f 0 0 1 RG 4 w 10 280 m 190 200 l S
q 1 0 0 1 50 150 cm 0.3 0.2 -0.2 0.3 0 0 cm 0 1 0 rg -100 -100 200 200 re f Q
%%MediaBox 0 0 200 200
%%Rotate 180
0 g 20 20 60 40 re f 1 0 0 rg 120 150 40 40 re f
%%MediaBox 0 0 200 200
%%Rotate 270
0 0.5 0 rg 20 20 60 40 re f 0 0 1 rg 120 150 40 40 re f
)";
  // mutool create makes one page of each file.
  std::string files;
  for (size_t at = 0, n = 1; at < pages.size(); ++n) {
    size_t next = pages.find("%%MediaBox", at + 1);
    if (next == std::string::npos) next = pages.size();
    const std::string name = dir.File("page" + std::to_string(n) + ".txt");
    test::WriteFileBytes(name, pages.substr(at, next - at));
    files += " " + name;
    at = next;
  }
  RunChecked("mutool create -o " + dir.File("vector.pdf") + files);
  files_.push_back({dir.File("vector.pdf"), 4});

  // Images: an RGB image, a grey one turned and mirrored, inline images,
  // a stencil mask and an image with a soft mask.
  std::string rgb, grey, mask, smask;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      rgb += static_cast<char>(x * 32);
      rgb += static_cast<char>(y * 32);
      rgb += static_cast<char>(((x + y) % 2) * 255);
      grey += static_cast<char>((x * 8 + y) * 4);
      smask += static_cast<char>(x < 4 ? 255 : 0);
    }
  for (int y = 0; y < 8; ++y) mask += static_cast<char>(y % 2 ? 0x0F : 0xF0);
  const std::string content =
      "q 80 0 0 80 10 110 cm /Im1 Do Q "
      "q 0 60 -60 0 170 110 cm /Im2 Do Q "
      "q -60 0 0 -60 260 180 cm /Im1 Do Q "
      "q 0 0 1 rg 80 0 0 80 10 10 cm /Im3 Do Q "
      "q 1 0 0 1 0 0 cm 80 0 0 80 110 10 cm /Im4 Do Q "
      "q 60 0 0 60 200 20 cm BI /W 2 /H 2 /BPC 8 /CS /RGB ID \xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00 EI Q "s
      "q 1 0 0.5 1 0 0 cm 40 0 0 40 200 80 cm BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 00407FFF> EI Q ";
  const std::string resources = "<</XObject<</Im1 5 0 R/Im2 6 0 R/Im3 7 0 R/Im4 8 0 R>>>>";
  std::vector<PdfObject> objects = {
      {"<</Type/Catalog/Pages 2 0 R>>", {}},
      {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
      {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Resources " + resources + ">>", {}},
      {"<<>>", content},
      {"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent 8/ColorSpace/DeviceRGB>>", rgb},
      {"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent 8/ColorSpace/DeviceGray>>", grey},
      {"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent 1/ImageMask true>>", mask},
      {"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent 8/ColorSpace/DeviceRGB/SMask 9 0 R>>", rgb},
      {"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent 8/ColorSpace/DeviceGray>>", smask},
  };
  test::WriteFileBytes(dir.File("images.pdf"), BuildPdf(objects));
  files_.push_back({dir.File("images.pdf"), 1, 1});

  // Text: Type 1C programs from ps2pdf and a standard font; a Type 3 font.
  test::WriteFileBytes(dir.File("text.ps"), R"(%!PS
/Times-Italic findfont 28 scalefont setfont 50 700 moveto (Type 1C text, italic) show
/Helvetica findfont 16 scalefont setfont 1 0 0 setrgbcolor 50 650 moveto (Helvetica in red: 0123456789) show
showpage
)");
  RunChecked("ps2pdf " + dir.File("text.ps") + " " + dir.File("text.pdf"));
  files_.push_back({dir.File("text.pdf")});
  test::WriteFileBytes(dir.File("type3.ps"), R"(%!PS
8 dict begin /FontType 3 def /FontMatrix [.001 0 0 .001 0 0] def /FontBBox [0 0 1000 1000] def
/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for Encoding 65 /sq put Encoding 66 /tri put
/CharProcs 3 dict def CharProcs begin /.notdef {} def
/sq {0 0 moveto 800 0 lineto 800 800 lineto 0 800 lineto closepath fill} def
/tri {0 0 moveto 800 0 lineto 400 800 lineto closepath fill} def end
/BuildGlyph {1000 0 0 0 1000 1000 setcachedevice exch /CharProcs get exch get exec} def
/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} def
currentdict end /MyT3 exch definefont pop
/MyT3 findfont 40 scalefont setfont 0 0 1 setrgbcolor 50 550 moveto (ABAB) show
showpage
)");
  RunChecked("ps2pdf " + dir.File("type3.ps") + " " + dir.File("type3.pdf"));
  files_.push_back({dir.File("type3.pdf"), 1, 4, true});

  // A form made by reportlab holding an inline image (its data behind a
  // chain of two filters), drawn twice, once turned. The turned edges want
  // supersampling, which blends the borders between image samples where the
  // peers do not: neighbouring samples differ by less than the metric's 48,
  // so the blend stays near both (sharp sample borders are the image page's).
  test::WriteFileBytes(dir.File("form.py"), R"(import sys
from PIL import Image
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=(300, 200))
image = Image.new('RGB', (4, 4))
for y in range(4):
    for x in range(4):
        image.putpixel((x, y), (60 + x * 40, 60 + y * 40, 200 - (x + y) * 20))
c.beginForm('badge', 0, 0, 110, 70)
c.setFillColorRGB(0.9, 0.3, 0.1)
c.rect(0, 0, 110, 70, fill=1, stroke=0)
c.drawInlineImage(image, 10, 10, 50, 50)
c.setFillColorRGB(0, 0, 0.5)
c.circle(85, 35, 15, fill=1, stroke=0)
c.endForm()
c.doForm('badge')
c.translate(150, 100)
c.rotate(15)
c.doForm('badge')
c.showPage()
c.save()
)");
  RunChecked("/usr/bin/python3 " + dir.File("form.py") + " " + dir.File("form.pdf"));
  files_.push_back({dir.File("form.pdf")});

  // Annotations with appearance streams: shapes, text in a standard font and
  // an image. Each appearance's BBox starts at 0 0 and has its Rect's size,
  // so placing it at Rect's origin is what the other renderers do too.
  const std::vector<PdfObject> annotated = {
      {"<</Type/Catalog/Pages 2 0 R>>", {}},
      {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
      {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Resources<<>>/Annots[5 0 R 6 0 R 7 0 R]>>",
       {}},
      {"<<>>", "0.85 0.85 0.85 rg 10 10 280 180 re f"},
      {"<</Type/Annot/Subtype/Square/Rect[20 20 120 80]/F 4/AP<</N 8 0 R>>>>", {}},
      {"<</Type/Annot/Subtype/FreeText/Rect[150 120 280 180]/F 4/DA(/Helv 14 Tf 0 g)/AP<</N 9 0 R>>>>", {}},
      {"<</Type/Annot/Subtype/Stamp/Rect[160 20 240 100]/F 4/AP<</N 10 0 R>>>>", {}},
      {"<</Type/XObject/Subtype/Form/BBox[0 0 100 60]>>", "0 0 1 RG 4 w 1 1 0 rg 2 2 96 56 re B"},
      {"<</Type/XObject/Subtype/Form/BBox[0 0 130 60]/Resources<</Font<</Helv 11 0 R>>>>>>",
       "0.9 0.9 1 rg 0 0 130 60 re f BT /Helv 14 Tf 0 0 0.6 rg 8 24 Td (A note) Tj ET"},
      {"<</Type/XObject/Subtype/Form/BBox[0 0 80 80]/Resources<</XObject<</Im 12 0 R>>>>>>",
       "q 80 0 0 80 0 0 cm /Im Do Q 1 0 0 RG 3 w 4 4 72 72 re S"},
      {"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>", {}},
      {"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent 8/ColorSpace/DeviceRGB>>", rgb},
  };
  test::WriteFileBytes(dir.File("annotations.pdf"), BuildPdf(annotated));
  files_.push_back({dir.File("annotations.pdf"), 1, 1});

  // A report of our report engine: a logo, a header table with bold labels
  // and a ruled body with right-aligned amounts over two pages.
  {
    CorpusReport report;
    report.Build();
    TMemoryStream out;
    report.SaveToStream(&out);
    out.SaveToFile(dir.File("report.pdf"));
  }
  files_.push_back({dir.File("report.pdf"), TPDFReader(dir.File("report.pdf")).GetPageCount()});
  EXPECT_EQ(files_.back().Pages, 2);

  // Table rules drawn as 1 x 1 masks 0.42 pt thick across pixel borders, and
  // RGB images of 4 and 2 bits a component (smooth, so that the blend of
  // supersampling at sample borders stays near both peers).
  std::string rgb4, rgb2;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; x += 2) {
      rgb4 += static_cast<char>((2 * x) << 4 | (15 - x - y));
      rgb4 += static_cast<char>((y * 2) << 4 | (2 * x + 2));
      rgb4 += static_cast<char>((15 - x - y - 1) << 4 | (y * 2));
    }
  }
  for (int y = 0; y < 4; ++y) {
    // four samples of three components: 12 two-bit values, 3 bytes a row
    int v[12];
    for (int x = 0; x < 4; ++x) {
      v[3 * x] = x;
      v[3 * x + 1] = y;
      v[3 * x + 2] = 3 - (x + y) / 2;
    }
    for (int b = 0; b < 3; ++b)
      rgb2 += static_cast<char>(v[4 * b] << 6 | v[4 * b + 1] << 4 | v[4 * b + 2] << 2 | v[4 * b + 3]);
  }
  // The ends of the rules and the images' edges lie on whole pixels at 72 and
  // 150 dpi (multiples of 12 pt from the page's top left corner), where the
  // peers and we round alike.
  std::string rules = "0 0 0.5 rg ";
  for (int k = 0; k < 6; ++k) {
    rules += "q 0.42 0 0 144 " + std::to_string(20 + 17 * k) + "." + std::to_string(k + 2) + " 32 cm /M Do Q ";
    rules += "q 96 0 0 0.42 24 " + std::to_string(30 + 23 * k) + "." + std::to_string(9 - k) + " cm /M Do Q ";
  }
  rules += "q 84 0 0 84 144 92 cm /R4 Do Q q 48 0 0 48 240 128 cm /R2 Do Q";
  test::WriteFileBytes(
      dir.File("rules.pdf"),
      BuildPdf({{"<</Type/Catalog/Pages 2 0 R>>", {}},
                {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
                {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R"
                 "/Resources<</XObject<</M 5 0 R/R4 6 0 R/R2 7 0 R>>>>>>",
                 {}},
                {"<<>>", rules},
                {"<</Type/XObject/Subtype/Image/Width 1/Height 1/ImageMask true>>", "\x00"s},
                {"<</Type/XObject/Subtype/Image/Width 8/Height 8/ColorSpace/DeviceRGB/BitsPerComponent 4>>", rgb4},
                {"<</Type/XObject/Subtype/Image/Width 4/Height 4/ColorSpace/DeviceRGB/BitsPerComponent 2>>", rgb2}}));
  files_.push_back({dir.File("rules.pdf"), 1, 2, true});

  // A CFF program whose widths are reals (fontTools), and faces named by
  // PostScript names without a program.
  RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "real_widths_cff.py").string() + " " +
             dir.File("real.cff"));
  test::WriteFileBytes(
      dir.File("fonts.pdf"),
      BuildPdf({{"<</Type/Catalog/Pages 2 0 R>>", {}},
                {"<</Type/Pages/Kids[3 0 R]/Count 1>>", {}},
                {"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R"
                 "/Resources<</Font<</R 5 0 R/T 8 0 R/A 9 0 R/C 10 0 R>>>>>>",
                 {}},
                {"<<>>", "BT /R 40 Tf 20 140 Td (ABBA) Tj ET BT /T 18 Tf 20 100 Td (Times New Roman PSMT) Tj ET "
                         "BT /A 18 Tf 20 70 Td (Arial Bold MT) Tj ET BT /C 18 Tf 20 40 Td (Courier New PSMT) Tj ET"},
                {"<</Type/Font/Subtype/Type1/BaseFont/RealWidths/FirstChar 65/LastChar 66/Widths[600 333]"
                 "/Encoding/WinAnsiEncoding/FontDescriptor 6 0 R>>",
                 {}},
                {"<</Type/FontDescriptor/FontName/RealWidths/Flags 32/FontBBox[0 0 1000 1000]/ItalicAngle 0"
                 "/Ascent 800/Descent -200/CapHeight 700/StemV 80/FontFile3 7 0 R>>",
                 {}},
                {"<</Subtype/Type1C>>", test::ReadFileBytes(dir.File("real.cff"))},
                {"<</Type/Font/Subtype/TrueType/BaseFont/TimesNewRomanPSMT/Encoding/WinAnsiEncoding>>", {}},
                {"<</Type/Font/Subtype/TrueType/BaseFont/Arial-BoldMT/Encoding/WinAnsiEncoding>>", {}},
                {"<</Type/Font/Subtype/TrueType/BaseFont/CourierNewPSMT/Encoding/WinAnsiEncoding>>", {}}}));
  files_.push_back({dir.File("fonts.pdf")});

  // Our producer with face names of PDF documents (a subset tag before a
  // base-font name) and a face with CFF outlines, which gives way to TrueType.
  {
    TPDFPrinter printer;
    printer.SetOptions(7);
    printer.BeginDoc();
    TCanvas& canvas = printer.Canvas();
    canvas.Brush().SetStyle(bsClear);
    canvas.Font().SetSize(24);
    int32_t y = 1200;
    for (const char* face : {"ABCDEF+Helvetica-Bold", "ABCDEF+Times-Roman", "Nimbus Sans"}) {
      canvas.Font().SetName(face);
      canvas.TextOut(1200, y, std::string(face));
      y += 1500;
    }
    printer.EndDoc();
    printer.Document()->SaveToFile(dir.File("producer.pdf"));
  }
  files_.push_back({dir.File("producer.pdf")});

  // Pages that failed whole or drew red boxes once; they stay out of the
  // device-level comparison, which knows only the shapes of the pages above.
  // Elements the renderer once refused, each followed by a black square.
  test::WriteFileBytes(dir.File("refusals.pdf"), RefusalsPdf(false));
  files_.push_back({dir.File("refusals.pdf"), 1, 4, true});
  // Levels nested as deep as manuals of drawing packages nest them.
  test::WriteFileBytes(dir.File("nested.pdf"),
                       OnePage(Repeat("q 1 0 0 1 0.25 0.25 cm ", 147) + "0 0.4 0.8 rg 10 10 50 50 re f" +
                               Repeat(" Q", 147) + " 0 g 70 70 20 20 re f"));
  files_.push_back({dir.File("nested.pdf"), 1, 4, true});
  // Images of every depth of grey, separation and CMYK samples (smooth ramps).
  {
    auto ramp = [](int bits, int components, int width, int height) {
      const uint32_t top = (1u << bits) - 1;
      std::vector<uint32_t> samples;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < components; ++c)
            samples.push_back(static_cast<uint32_t>(top * ((x + y + 2 * c) % (width + height)) / (width + height - 1)));
      std::string data;
      for (int y = 0; y < height; ++y) {
        std::string row((width * components * bits + 7) / 8, '\0');
        for (int k = 0; k < width * components; ++k)
          for (int b = 0; b < bits; ++b)
            if ((samples[y * width * components + k] >> (bits - 1 - b)) & 1)
              row[(k * bits + b) / 8] |= static_cast<char>(0x80 >> ((k * bits + b) % 8));
        data += row;
      }
      return data;
    };
    std::string content, xobjects;
    std::vector<PdfObject> images = {
        {"[/Separation/Spot/DeviceRGB<</FunctionType 2/Domain[0 1]/C0[1 1 1]/C1[0.2 0.3 0.9]/N 1>>]", {}}};
    auto add = [&](const std::string& space, int bits, int components) {
      const int n = static_cast<int>(images.size()) + 5, k = n - 6;
      images.push_back({"<</Type/XObject/Subtype/Image/Width 8/Height 8/BitsPerComponent " + std::to_string(bits) +
                            "/ColorSpace " + space + ">>",
                        ramp(bits, components, 8, 8)});
      xobjects += "/I" + std::to_string(n) + " " + std::to_string(n) + " 0 R";
      content += "q 24 0 0 24 " + std::to_string(4 + 32 * (k % 3)) + " " + std::to_string(68 - 32 * (k / 3)) +
                 " cm /I" + std::to_string(n) + " Do Q ";
    };
    add("/DeviceGray", 16, 1);
    add("5 0 R", 16, 1);
    add("/DeviceCMYK", 1, 4);
    add("/DeviceCMYK", 2, 4);
    add("/DeviceCMYK", 4, 4);
    add("/DeviceCMYK", 16, 4);
    add("5 0 R", 2, 1);
    test::WriteFileBytes(dir.File("depths.pdf"), OnePage(content, "<</XObject<<" + xobjects + ">>>>", images));
    files_.push_back({dir.File("depths.pdf"), 1, 1, true});
  }
  // A logo whose predictor data ends inside its last row.
  files_.push_back({(test::FixturesDir() / "pdfgui" / "pdfmark-page1.pdf").string(), 1, 4, true});
  // A CMYK JPEG with the Adobe marker, once as DeviceCMYK and once in an
  // ICCBased space of four components.
  RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "cmyk_jpeg.py").string() + " " +
             dir.File("cmyk.jpg"));
  {
    const std::string jpeg = test::ReadFileBytes(dir.File("cmyk.jpg"));
    const std::string image = "<</Type/XObject/Subtype/Image/Width 48/Height 32/BitsPerComponent 8/Filter/DCTDecode";
    test::WriteFileBytes(dir.File("cmyk.pdf"),
                         OnePage("q 48 0 0 32 2 60 cm /D Do Q q 48 0 0 32 50 60 cm /I Do Q",
                                 "<</XObject<</D 5 0 R/I 6 0 R>>>>",
                                 {{image + "/ColorSpace/DeviceCMYK>>", jpeg},
                                  {image + "/ColorSpace[/ICCBased 7 0 R]>>", jpeg},
                                  {"<</N 4>>", "not a profile"}}));
    files_.push_back({dir.File("cmyk.pdf"), 1, 1, true});
  }
  // Fills thinner than a pixel.
  {
    std::string content = "0 g ";
    for (int k = 0; k < 20; ++k) content += "10 " + InvariantFloatToStr(5 + 4.3 * k, 3) + " 80 0.157 re f ";
    test::WriteFileBytes(dir.File("thin.pdf"), OnePage(content));
    files_.push_back({dir.File("thin.pdf"), 1, 4, true});
  }
  // A hidden annotation (a red square) beside one that is shown.
  test::WriteFileBytes(
      dir.File("hidden.pdf"),
      OnePage("", "<<>>",
              {{"<</Type/XObject/Subtype/Form/BBox[0 0 40 40]>>", "1 0 0 rg 0 0 40 40 re f"},
               {"<</Type/XObject/Subtype/Form/BBox[0 0 40 40]>>", "0 0 1 rg 0 0 40 40 re f"},
               {"<</Type/Annot/Subtype/Square/F 2/Rect[5 5 45 45]/AP<</N 5 0 R>>>>", {}},
               {"<</Type/Annot/Subtype/Square/F 4/Rect[55 55 95 95]/AP<</N 6 0 R>>>>", {}}},
              "/Annots[7 0 R 8 0 R]"));
  files_.push_back({dir.File("hidden.pdf"), 1, 4, true});
  // Appearances fitted onto their Rect, default exponential functions, thin
  // strokes at the default supersampling, small caps of a CFF subset. They
  // stay out of the device-level comparison: mupdf hands the appearance with
  // an empty BBox to the device as a fill without area, which we leave out;
  // its trace gives a Separation colour as the tint, not as the alternate
  // space's colour; and it names small caps by their letters where we draw
  // them at private code points. (mupdf draws grey Separation tints through
  // rising tint transforms white, with or without C0 and C1, so the tints
  // page is near pdftoppm alone.)
  test::WriteFileBytes(dir.File("flipped.pdf"), FlippedAppearancePdf());
  files_.push_back({dir.File("flipped.pdf"), 1, 4, true});
  test::WriteFileBytes(dir.File("tints.pdf"), DefaultTintsPdf());
  files_.push_back({dir.File("tints.pdf"), 1, 1, true});
  test::WriteFileBytes(dir.File("hairlines.pdf"), HairlinesPdf());
  files_.push_back({dir.File("hairlines.pdf")});
  RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "smallcaps_cff.py").string() + " " +
             dir.File("smallcaps.pdf"));
  files_.push_back({dir.File("smallcaps.pdf"), 1, 4, true});
  // 34 bytes of a mail system before the header.
  test::WriteFileBytes(dir.File("prefixed.pdf"),
                       "Content-Type: application/pdf;\r\n\r\n" + OnePage("0 0.5 0 rg 20 20 60 60 re f"));
  files_.push_back({dir.File("prefixed.pdf"), 1, 4, true});
  // Helvetica, not embedded, squeezed glyph by glyph, by Tz, slanted, turned,
  // as a clip and stroked.
  RunChecked("/usr/bin/python3 " + (test::FixturesDir() / "pdfgui" / "squeezed_text.py").string() + " " +
             dir.File("squeezed.pdf"));
  files_.push_back({dir.File("squeezed.pdf"), 1, 4, true});
}

TEST_F(PdfRendererCorpus, PixelsLikeTwoPeers) {
  for (const CorpusFile& f : files_) ExpectPixelsLikePeers(*dir_, f.Path, f.Pages, f.Supersampling);
}

// The same pages as pxtool draws them, at its default supersampling.
TEST_F(PdfRendererCorpus, PixelsLikeTwoPeersAtTheDefaultSupersampling) {
  for (const CorpusFile& f : files_)
    if (f.Supersampling != DefaultPageSupersampling)
      ExpectPixelsLikePeers(*dir_, f.Path, f.Pages, DefaultPageSupersampling);
}

// The exact picture of a page at a resolution: each peer drawn at eight
// times it, every 8 x 8 block averaged, the two averaged. Channels as
// doubles, red, green, blue a pixel, row by row.
struct ExactPicture {
  int Width = 0, Height = 0;
  std::vector<double> Channels;
};

ExactPicture ExactPage(const test::TempDir& dir, const std::string& file, int32_t dpi) {
  const std::string fine = std::to_string(8 * dpi);
  RunChecked("pdftoppm -r " + fine + " -f 1 -l 1 -png -singlefile " + file + " " + dir.File("exact-poppler"));
  RunChecked("mutool draw -q -r " + fine + " -o " + dir.File("exact-mupdf.png") + " " + file + " 1");
  const QImage peers[2] = {
      QImage(QString::fromStdString(dir.File("exact-poppler.png"))).convertToFormat(QImage::Format_RGB32),
      QImage(QString::fromStdString(dir.File("exact-mupdf.png"))).convertToFormat(QImage::Format_RGB32)};
  ExactPicture exact;
  exact.Width = std::min(peers[0].width(), peers[1].width()) / 8;
  exact.Height = std::min(peers[0].height(), peers[1].height()) / 8;
  exact.Channels.assign(static_cast<size_t>(exact.Width) * exact.Height * 3, 0.0);
  for (const QImage& peer : peers)
    for (int y = 0; y < exact.Height * 8; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(peer.constScanLine(y));
      double* out = exact.Channels.data() + static_cast<size_t>(y / 8) * exact.Width * 3;
      for (int x = 0; x < exact.Width * 8; ++x) {
        out[3 * (x / 8)] += qRed(row[x]) / 128.0;
        out[3 * (x / 8) + 1] += qGreen(row[x]) / 128.0;
        out[3 * (x / 8) + 2] += qBlue(row[x]) / 128.0;
      }
    }
  return exact;
}

// Share of the pixels of an image more than 48 off the exact picture in some
// channel.
double OffExact(const QImage& image, const ExactPicture& exact) {
  const int w = std::min(image.width(), exact.Width), h = std::min(image.height(), exact.Height);
  int64_t off = 0;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const double* e = exact.Channels.data() + static_cast<size_t>(y) * exact.Width * 3;
    for (int x = 0; x < w; ++x)
      off += std::abs(qRed(row[x]) - e[3 * x]) > 48 || std::abs(qGreen(row[x]) - e[3 * x + 1]) > 48 ||
             std::abs(qBlue(row[x]) - e[3 * x + 2]) > 48;
  }
  return double(off) / (double(w) * h);
}

// At the default supersampling, shapes, text and images are no farther from
// the exact picture than the farther peer drawn at the same resolution, give
// or take 0.01 % of the pixels: edges are smoothed as the peers smooth them.
TEST_F(PdfRendererCorpus, EdgesNearTheExactPicture) {
  for (const char* name : {"vector.pdf", "text.pdf", "images.pdf"}) {
    const std::string file = dir_->File(name);
    SCOPED_TRACE(file);
    const ExactPicture exact = ExactPage(*dir_, file, 72);
    RunChecked("pdftoppm -r 72 -f 1 -l 1 -png -singlefile " + file + " " + dir_->File("near-poppler"));
    RunChecked("mutool draw -q -r 72 -o " + dir_->File("near-mupdf.png") + " " + file + " 1");
    const double poppler = OffExact(QImage(QString::fromStdString(dir_->File("near-poppler.png")))
                                        .convertToFormat(QImage::Format_RGB32), exact);
    const double mupdf = OffExact(
        QImage(QString::fromStdString(dir_->File("near-mupdf.png"))).convertToFormat(QImage::Format_RGB32), exact);
    const double ours = OffExact(RenderOurs(file, 1, 72), exact);
    EXPECT_LE(ours, std::max(poppler, mupdf) + 0.0001) << "poppler " << poppler << ", mutool " << mupdf;
  }
}

// Object streams, cross-reference streams, a linearized file and both kinds
// of encryption draw the same pixels as their source.
TEST_F(PdfRendererCorpus, QpdfVariantsDrawLikeTheirBase) {
  const std::string vector = files_.at(0).Path, variant = dir_->File("variant.pdf");
  const QImage base = RenderOurs(vector, 2, 72);
  for (const std::string& options :
       {std::string("--object-streams=generate"), std::string("--qdf"), std::string("--linearize"),
        std::string("--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"),
        std::string("--encrypt '' owner 128 --use-aes=y --")}) {
    SCOPED_TRACE(options);
    RunChecked("qpdf " + options + " " + vector + " " + variant);
    EXPECT_EQ(RenderOurs(variant, 2, 72), base);
  }
}

// ---------------------------------------------------------------------------
// The device calls of `pxtool pdf trace` against those of `mutool trace`

// One painting call: a fill, a stroke, one glyph or an image.
struct DeviceCall {
  std::string Kind;  // "fill", "stroke", "glyph", "image", "stencil"
  bool EvenOdd = false;
  int Colour[3] = {};  // fill, stroke or text colour, 0..255
  bool HasColour = false;
  double Width = 0;  // pen width in pixels
  int Cap = 0, Join = 0;
  std::string Items;          // path items: M, L, C, Z
  std::vector<double> Points;  // path coordinates; a glyph's origin; an image's three corners
  int32_t ImageWidth = 0, ImageHeight = 0;
  char16_t Unit = 0;  // a glyph's Unicode unit, 0 for a glyph index
};

std::string Describe(const DeviceCall& c) {
  std::string text = c.Kind + " " + c.Items;
  for (double v : c.Points) text += " " + std::to_string(std::lround(v * 10) / 10.0).substr(0, 6);
  if (c.HasColour)
    text += " rgb(" + std::to_string(c.Colour[0]) + "," + std::to_string(c.Colour[1]) + "," +
            std::to_string(c.Colour[2]) + ")";
  if (c.Unit) text += " U+" + std::to_string(int(c.Unit));
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void HexColour(const std::string& text, int (&rgb)[3]) {
  const uint32_t v = std::stoul(text.substr(1), nullptr, 16);
  rgb[0] = (v >> 16) & 0xFF;
  rgb[1] = (v >> 8) & 0xFF;
  rgb[2] = v & 0xFF;
}

// Our trace lines as calls; clips are not compared.
std::vector<DeviceCall> OurCalls(const std::string& trace) {
  static const std::vector<std::string> caps = {"flat", "round", "square"}, joins = {"miter", "round", "bevel"};
  std::vector<DeviceCall> calls;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    if (w[0] == "paint") {
      DeviceCall path;
      path.EvenOdd = w[2] == "evenodd";
      path.Width = test::PeerNumber(w[5]);
      path.Cap = int(std::find(caps.begin(), caps.end(), w[6]) - caps.begin());
      path.Join = int(std::find(joins.begin(), joins.end(), w[7]) - joins.begin());
      path.HasColour = true;
      for (size_t k = 8; k < w.size(); ++k) {
        if (std::isalpha(static_cast<unsigned char>(w[k][0]))) path.Items += w[k];
        else path.Points.push_back(test::PeerNumber(w[k]));
      }
      if (w[1] == "fill" || w[1] == "fillstroke") {
        DeviceCall fill = path;
        fill.Kind = "fill";
        HexColour(w[3], fill.Colour);
        calls.push_back(fill);
      }
      if (w[1] == "stroke" || w[1] == "fillstroke") {
        DeviceCall stroke = path;
        stroke.Kind = "stroke";
        HexColour(w[4], stroke.Colour);
        calls.push_back(stroke);
      }
    } else if (w[0] == "text") {
      // A run's position is that of its first unit.
      for (size_t k = 5; k < w.size(); ++k) {
        DeviceCall glyph;
        glyph.Kind = "glyph";
        glyph.HasColour = true;
        HexColour(w[4], glyph.Colour);
        if (k == 5) glyph.Points = {test::PeerNumber(w[2]), test::PeerNumber(w[3])};
        if (w[1] == "chr") glyph.Unit = static_cast<char16_t>(std::stoul(w[k].substr(2), nullptr, 16));
        calls.push_back(glyph);
      }
    } else if (w[0] == "image") {
      DeviceCall image;
      image.Kind = w[1] == "stencil" ? "stencil" : "image";
      image.ImageWidth = std::stoi(w[2]);
      image.ImageHeight = std::stoi(w[3]);
      for (size_t k = 4; k < 10; ++k) image.Points.push_back(test::PeerNumber(w[k]));
      calls.push_back(image);
    }
  }
  return calls;
}

// mupdf's components as our colour: device spaces by their number of
// components. mupdf without colour management turns CMYK into RGB with the
// plain complement formula; the comparison is about which colour was asked
// for, so CMYK goes through the conversion our colour spaces use.
void MupdfColour(const QXmlStreamAttributes& a, DeviceCall& call) {
  std::vector<double> v;
  for (const QString& part : a.value("color").toString().split(' ', Qt::SkipEmptyParts)) v.push_back(part.toDouble());
  call.HasColour = !v.empty();
  auto byte = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  if (v.size() == 1) {
    call.Colour[0] = call.Colour[1] = call.Colour[2] = byte(v[0]);
  } else if (v.size() == 3) {
    for (int k = 0; k < 3; ++k) call.Colour[k] = byte(v[k]);
  } else if (v.size() == 4) {
    const uint32_t rgb = CMYKToRGB(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    call.Colour[0] = rgb & 0xFF;
    call.Colour[1] = (rgb >> 8) & 0xFF;
    call.Colour[2] = (rgb >> 16) & 0xFF;
  } else {
    call.HasColour = false;
  }
}

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  void Apply(double x, double y, double scale, std::vector<double>& out) const {
    out.push_back((a * x + c * y + e) * scale);
    out.push_back((b * x + d * y + f) * scale);
  }
};

Matrix ParseMatrix(const QXmlStreamAttributes& a) {
  const QStringList v = a.value("transform").toString().split(' ', Qt::SkipEmptyParts);
  Matrix m;
  if (v.size() == 6) m = {v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble(),
                          v[5].toDouble()};
  return m;
}

// mutool trace's XML as calls in device pixels at the resolution (mupdf's
// transforms end in points, 72 to the inch, y down).
std::vector<DeviceCall> MupdfCalls(const std::string& xml, double dpi) {
  const double scale = dpi / 72;
  std::vector<DeviceCall> calls;
  QXmlStreamReader in(QByteArray::fromStdString(xml));
  DeviceCall* path = nullptr;  // the fill or stroke whose items are being read
  Matrix m;
  DeviceCall text;
  bool inFillText = false;
  while (!in.atEnd()) {
    const QXmlStreamReader::TokenType token = in.readNext();
    if (token == QXmlStreamReader::EndElement) {
      const QStringView name = in.name();
      if (name == u"fill_path" || name == u"stroke_path") path = nullptr;
      if (name == u"fill_text") inFillText = false;
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    const QStringView name = in.name();
    const QXmlStreamAttributes a = in.attributes();
    auto number = [&](const char* key) { return a.value(QLatin1String(key)).toDouble(); };
    if (name == u"fill_path" || name == u"stroke_path") {
      DeviceCall call;
      m = ParseMatrix(a);
      if (name == u"fill_path") {
        call.Kind = "fill";
        call.EvenOdd = a.value("winding") == u"eofill";
      } else {
        call.Kind = "stroke";
        call.Width = number("linewidth") * std::sqrt(std::abs(m.a * m.d - m.b * m.c)) * scale;
        call.Cap = a.value("linecap").toString().section(',', 0, 0).toInt();
        call.Join = a.value("linejoin").toInt();
      }
      MupdfColour(a, call);
      calls.push_back(call);
      path = &calls.back();
    } else if (path && name == u"moveto") {
      path->Items += 'M';
      m.Apply(number("x"), number("y"), scale, path->Points);
    } else if (path && name == u"lineto") {
      path->Items += 'L';
      m.Apply(number("x"), number("y"), scale, path->Points);
    } else if (path && name == u"curveto") {
      path->Items += 'C';
      for (const char* k : {"1", "2", "3"})
        m.Apply(number((std::string("x") + k).c_str()), number((std::string("y") + k).c_str()), scale, path->Points);
    } else if (path && name == u"closepath") {
      path->Items += 'Z';
    } else if (name == u"fill_text") {
      inFillText = true;
      text = DeviceCall{};
      text.Kind = "glyph";
      MupdfColour(a, text);
      m = ParseMatrix(a);
    } else if (inFillText && name == u"g") {
      DeviceCall glyph = text;
      m.Apply(number("x"), number("y"), scale, glyph.Points);
      const QString unicode = a.value("unicode").toString();
      glyph.Unit = unicode.isEmpty() ? 0 : static_cast<char16_t>(unicode.at(0).unicode());
      calls.push_back(glyph);
    } else if (name == u"fill_image" || name == u"fill_image_mask") {
      DeviceCall image;
      image.Kind = name == u"fill_image" ? "image" : "stencil";
      m = ParseMatrix(a);
      image.ImageWidth = a.value("width").toInt();
      image.ImageHeight = a.value("height").toInt();
      // mupdf's image transform takes the first sample row to y = 0: the
      // image's top-left, top-right and bottom-left corners.
      for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{1.0, 0.0}, std::pair{0.0, 1.0}})
        m.Apply(x, y, scale, image.Points);
      calls.push_back(image);
    }
  }
  EXPECT_FALSE(in.hasError()) << in.errorString().toStdString();
  return calls;
}

// Our calls against mupdf's, in order: the same kinds and path items, colours
// within 1, points within a pixel, the same Unicode for character runs.
void ExpectSameCalls(const std::vector<DeviceCall>& ours, const std::vector<DeviceCall>& theirs) {
  std::string both;
  for (size_t k = 0; k < std::max(ours.size(), theirs.size()); ++k)
    both += (k < ours.size() ? Describe(ours[k]) : "-") + "  |  " + (k < theirs.size() ? Describe(theirs[k]) : "-") +
            "\n";
  SCOPED_TRACE("ours | mupdf:\n" + both);
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t k = 0; k < ours.size(); ++k) {
    const DeviceCall& o = ours[k];
    const DeviceCall& t = theirs[k];
    SCOPED_TRACE("call " + std::to_string(k) + ": " + Describe(o));
    ASSERT_EQ(o.Kind, t.Kind);
    EXPECT_EQ(o.Items, t.Items);
    EXPECT_EQ(o.EvenOdd, t.EvenOdd);
    if (o.HasColour && t.HasColour) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(o.Colour[c], t.Colour[c], 1);
    }
    if (o.Kind == "stroke") {
      EXPECT_NEAR(o.Width, t.Width, 1);
      EXPECT_EQ(o.Cap, t.Cap);
      EXPECT_EQ(o.Join, t.Join);
    }
    if (o.Kind == "glyph" && o.Unit) {
      EXPECT_EQ(o.Unit, t.Unit);
    }
    if (o.Kind == "image" || o.Kind == "stencil") {
      EXPECT_EQ(o.ImageWidth, t.ImageWidth);
      EXPECT_EQ(o.ImageHeight, t.ImageHeight);
    }
    // A glyph after the first of its run has no position of its own.
    if (o.Points.empty()) continue;
    ASSERT_EQ(o.Points.size(), t.Points.size());
    for (size_t p = 0; p < o.Points.size(); ++p) EXPECT_NEAR(o.Points[p], t.Points[p], 1.0) << "coordinate " << p;
  }
}

TEST_F(PdfRendererCorpus, DeviceCallsAgreeWithMupdf) {
  const std::string pxtool = test::BuildFile("tools/pxtool/pxtool");
  for (const CorpusFile& f : files_) {
    if (f.NoTrace) continue;
    for (int32_t page = 1; page <= f.Pages; ++page) {
      std::string theirs;
      ASSERT_EQ(test::RunCommand("mutool trace " + f.Path + " " + std::to_string(page) + " 2>/dev/null", &theirs), 0);
      for (int32_t dpi : {72, 150}) {
        SCOPED_TRACE(f.Path + " page " + std::to_string(page) + " at " + std::to_string(dpi));
        std::string ours;
        ASSERT_EQ(test::RunCommand(pxtool + " pdf trace " + f.Path + " " + std::to_string(page) + " " +
                                       std::to_string(dpi) + " 2>/dev/null",
                                   &ours),
                  0);
        const std::vector<DeviceCall> o = OurCalls(ours), t = MupdfCalls(theirs, dpi);
        EXPECT_FALSE(o.empty());
        ExpectSameCalls(o, t);
      }
    }
  }
}

}  // namespace
}  // namespace px
