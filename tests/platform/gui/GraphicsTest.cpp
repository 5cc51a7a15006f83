/*
 * Checks the drawing layer against pixels and recorded calls: colour values, a canvas on an
 * in-memory bitmap, bitmap pixel formats and scan lines, and the Qt painter device. A TCanvas
 * keeps pen, brush, font, origin, clip and pen position, and sends every drawing to a
 * TCanvasDevice with a TDeviceState holding those settings. RecordingDevice writes each call it
 * gets as text, so tests can check what the canvas sends, including the moves it adds to keep the
 * device's pen in step. The Qt tests draw into a QImage and compare bounding boxes or whole
 * images, because exact glyph pixels depend on the installed fonts. The picture tests check that
 * unknown extensions and short files are rejected with EInvalidGraphic.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "platform/core/Exceptions.h"
#include "platform/gui/Graphics.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace px {
namespace {

// Colours keep red in the low byte, so clRed reads 0x0000FF and RGB(1, 2, 3) gives back 1 as red
// and 3 as blue.
TEST(Colors, SystemAndPlainColoursResolve) {
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(ColorToRGB(0x02123456), 0x123456);  // palette-relative flag dropped
  // A system colour resolves to a plain RGB value with nothing set above the low 24 bits.
  EXPECT_EQ(ColorToRGB(clBtnFace) & ~0xFFFFFF, 0);
  EXPECT_NE(ColorToRGB(clWindow), ColorToRGB(clWindowText));
  EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
}

// Each test starts on a 20 by 20, 24-bit bitmap painted white, so any pixel the test does not draw
// reads clWhite.
class CanvasOnBitmap : public ::testing::Test {
 protected:
  TBitmap bmp{20, 20, pf24bit};
  void SetUp() override {
    bmp.Canvas().Brush().SetColor(clWhite);
    bmp.Canvas().FillRect(Rect(0, 0, 20, 20));
  }
};

// Rect(2, 3, 6, 8) covers columns 2 to 5 and rows 3 to 7; column 6, row 8 and column 1 stay white.
TEST_F(CanvasOnBitmap, FillRectExcludesRightAndBottom) {
  bmp.Canvas().Brush().SetColor(clRed);
  bmp.Canvas().FillRect(Rect(2, 3, 6, 8));
  EXPECT_EQ(bmp.GetPixel(2, 3), clRed);
  EXPECT_EQ(bmp.GetPixel(5, 7), clRed);
  EXPECT_EQ(bmp.GetPixel(6, 7), clWhite);
  EXPECT_EQ(bmp.GetPixel(5, 8), clWhite);
  EXPECT_EQ(bmp.GetPixel(1, 3), clWhite);
}

TEST_F(CanvasOnBitmap, RectangleOutlineOnLastInsidePixels) {
  TCanvas& c = bmp.Canvas();
  c.Pen().SetColor(clBlue);
  c.Brush().SetColor(clLime);
  // The outline of (2, 2, 10, 8) runs on columns 2 and 9 and rows 2 and 7, and the lime brush
  // fills inside it.
  c.Rectangle(2, 2, 10, 8);
  EXPECT_EQ(bmp.GetPixel(2, 2), clBlue);
  EXPECT_EQ(bmp.GetPixel(9, 7), clBlue);
  EXPECT_EQ(bmp.GetPixel(10, 7), clWhite);
  EXPECT_EQ(bmp.GetPixel(9, 8), clWhite);
  EXPECT_EQ(bmp.GetPixel(5, 5), clLime);
  // With a clear brush the inside keeps the white below, but the outline of (12, 12, 16, 16) is
  // still drawn on pixel 15.
  c.Brush().SetStyle(bsClear);
  c.Rectangle(12, 12, 16, 16);
  EXPECT_EQ(bmp.GetPixel(13, 13), clWhite);
  EXPECT_EQ(bmp.GetPixel(15, 15), clBlue);
}

TEST_F(CanvasOnBitmap, LineLeavesOutItsEndPointAndMovesThePen) {
  TCanvas& c = bmp.Canvas();
  c.Pen().SetColor(clBlack);
  c.MoveTo(1, 5);
  // The line covers x 1 to 7; the end point 8 is left white yet becomes the pen position.
  c.LineTo(8, 5);
  EXPECT_EQ(bmp.GetPixel(1, 5), clBlack);
  EXPECT_EQ(bmp.GetPixel(7, 5), clBlack);
  EXPECT_EQ(bmp.GetPixel(8, 5), clWhite);
  EXPECT_EQ(c.PenPos(), Point(8, 5));
}

TEST_F(CanvasOnBitmap, OriginClipAndSaveRestore) {
  TCanvas& c = bmp.Canvas();
  c.Save();
  // Origin (10, 10) moves the logical clip (0, 0, 3, 3) to pixels 10 to 12, so the big FillRect
  // only paints that 3 by 3 block.
  c.SetOrigin({10, 10});
  c.IntersectClipRect(Rect(0, 0, 3, 3));
  c.Brush().SetColor(clRed);
  c.FillRect(Rect(-5, -5, 8, 8));
  // Restore brings back the state from Save: origin zero, no clip, and the white brush set in
  // SetUp.
  c.Restore();
  EXPECT_EQ(bmp.GetPixel(10, 10), clRed);
  EXPECT_EQ(bmp.GetPixel(12, 12), clRed);
  EXPECT_EQ(bmp.GetPixel(13, 12), clWhite);
  EXPECT_EQ(bmp.GetPixel(9, 10), clWhite);
  EXPECT_EQ(c.Origin(), Point(0, 0));
  EXPECT_EQ(c.Brush().Color(), clWhite);
  c.Brush().SetColor(clBlue);
  c.FillRect(Rect(0, 0, 20, 1));  // clipping is gone after Restore
  EXPECT_EQ(bmp.GetPixel(19, 0), clBlue);
}

TEST_F(CanvasOnBitmap, EllipseAndPolygonFill) {
  TCanvas& c = bmp.Canvas();
  // With no pen only the fills show; the corner (0, 0) lies outside the ellipse and stays white.
  c.Pen().SetStyle(psClear);
  c.Brush().SetColor(clRed);
  c.Ellipse(0, 0, 20, 20);
  EXPECT_EQ(bmp.GetPixel(10, 10), clRed);
  EXPECT_EQ(bmp.GetPixel(0, 0), clWhite);
  c.Brush().SetColor(clBlue);
  // (5, 5) lies outside the triangle because 5 + 5 exceeds its leg of 6, so it keeps the ellipse's
  // red.
  c.Polygon({{0, 0}, {6, 0}, {0, 6}});
  EXPECT_EQ(bmp.GetPixel(1, 1), clBlue);
  EXPECT_EQ(bmp.GetPixel(5, 5), clRed);  // the ellipse below, not the triangle
}

// Measurements are kept by font and text: a second measurement gives the
// same, and a change of size, weight, face or text is measured anew.
TEST_F(CanvasOnBitmap, TextMeasuresFollowTheFont) {
  TCanvas& c = bmp.Canvas();
  c.Font().SetName("DejaVu Sans");
  c.Font().SetHeight(-12);
  const TSize small = c.TextExtent(std::string("Wide text"));
  const int32_t smallHeight = c.TextMetrics().Height;
  EXPECT_EQ(c.TextExtent(std::string("Wide text")), small);
  c.Font().SetHeight(-24);
  // Doubling the height should widen the same text by more than half again, and the same holds for
  // the line height.
  EXPECT_GT(c.TextExtent(std::string("Wide text")).cx, small.cx * 3 / 2);
  EXPECT_GT(c.TextMetrics().Height, smallHeight * 3 / 2);
  c.Font().SetHeight(-12);
  c.Font().SetStyle(TFontStyles{fsBold});
  EXPECT_GT(c.TextExtent(std::string("Wide text")).cx, small.cx);
  c.Font().SetStyle({});
  c.Font().SetName("DejaVu Sans Mono");
  EXPECT_NE(c.TextExtent(std::string("Wide text")).cx, small.cx);
  c.Font().SetName("DejaVu Sans");
  // Going back to the first face and size gives the first measurement exactly, so a remembered
  // measurement never leaks across fonts.
  EXPECT_EQ(c.TextExtent(std::string("Wide text")), small);
  EXPECT_LT(c.TextExtent(std::string("Wide tex")).cx, small.cx);
}

TEST_F(CanvasOnBitmap, TextDrawsInFontColourAndMeasures) {
  TCanvas& c = bmp.Canvas();
  c.Font().SetColor(clBlack);
  c.Font().SetHeight(-14);
  c.Brush().SetStyle(bsClear);
  // A negative height asks for a 14-pixel character, so the cell is at least 14 high and a W more
  // than 4 wide.
  TSize s = c.TextExtent(std::string("W"));
  EXPECT_GT(s.cx, 4);
  EXPECT_GE(s.cy, 14);
  c.TextOut(2, 2, std::string("WW"));
  // The background is white, so any pixel with red below 100 was inked by the black text.
  bool dark = false;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (GetRValue(bmp.GetPixel(x, y)) < 100) dark = true;
  EXPECT_TRUE(dark);
}

TEST_F(CanvasOnBitmap, DrawTextLayoutAndCalcRect) {
  TCanvas& c = bmp.Canvas();
  c.Font().SetHeight(-12);
  TRect r = Rect(0, 0, 1000, 0);
  // DT_CALCRECT only measures: it grows r to fit the text and returns its height, here two lines
  // for the newline.
  int32_t h = c.DrawText(std::string("one\ntwo"), r, DT_CALCRECT);
  int32_t line = c.TextMetrics().Height;
  EXPECT_EQ(h, 2 * line);
  EXPECT_EQ(r.Bottom, 2 * line);
  EXPECT_EQ(r.Right, std::max(c.TextWidth("one"), c.TextWidth("two")));
  // A prefix ampersand vanishes, a doubled one stays single.
  TRect a = Rect(0, 0, 1000, 0), b = Rect(0, 0, 1000, 0);
  // "&a&&b" shows as "a&b", the same text the DT_NOPREFIX call measures, so both rectangles match.
  c.DrawText(std::string("&a&&b"), a, DT_CALCRECT | DT_SINGLELINE);
  c.DrawText(std::string("a&b"), b, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(a, b);
  // Word breaking wraps words that do not fit.
  TRect narrow = Rect(0, 0, c.TextWidth("alpha") + 2, 0);
  EXPECT_EQ(c.DrawText(std::string("alpha beta"), narrow, DT_CALCRECT | DT_WORDBREAK), 2 * line);
}

TEST(Bitmap, PixelFormatsKeepColoursAndScanLineLayout) {
  struct Case {
    TPixelFormat format;
    int bits;
    // Rows are padded to multiples of four bytes: at width 5, 1 bit takes 1 byte padded to 4, 4
    // bits 3 bytes to 4, 8 bits 5 to 8, 24 bits 15 to 16, and 32 bits 20.
    int stride;  // for width 5
  };
  for (Case cs : {Case{pf1bit, 1, 4}, Case{pf4bit, 4, 4}, Case{pf8bit, 8, 8}, Case{pf24bit, 24, 16},
                  Case{pf32bit, 32, 20}}) {
    SCOPED_TRACE(cs.bits);
    TBitmap b(5, 3, cs.format);
    EXPECT_EQ(b.BitsPerPixel(), cs.bits);
    EXPECT_EQ(b.BytesPerLine(), cs.stride);
    b.Canvas().Brush().SetColor(clWhite);
    b.Canvas().FillRect(Rect(0, 0, 5, 3));
    b.Canvas().Pen().SetColor(clBlack);
    b.Canvas().MoveTo(0, 1);
    // LineTo leaves out its end, so ending at 5 draws all five pixels of row 1.
    b.Canvas().LineTo(5, 1);
    EXPECT_EQ(b.GetPixel(4, 0), clWhite);
    EXPECT_EQ(b.GetPixel(4, 1), clBlack);
    EXPECT_EQ(b.GetPixel(0, 2), clWhite);
    // The white row 0 is all set bits / palette index of white.
    const Byte* row0 = b.ScanLine(0);
    const Byte* row1 = b.ScanLine(1);
    if (cs.format == pf1bit) {
      // In 1-bit rows the first pixel is the top bit, so the mask 0xF8 picks the five pixels of
      // width 5.
      EXPECT_EQ(row0[0] & 0xF8, 0xF8);
      EXPECT_EQ(row1[0] & 0xF8, 0x00);
    } else if (cs.format == pf24bit) {
      // Byte 0 of row 0 belongs to the white first pixel; byte 3 of row 1 starts the second, black
      // pixel.
      EXPECT_EQ(row0[0], 255);
      EXPECT_EQ(row1[3], 0);
    } else if (cs.format == pf32bit) {
      // 32-bit pixels take four bytes each, so 4 * 4 + 2 is the red byte of the fifth pixel.
      EXPECT_EQ(row0[4 * 4 + 2], 255);
    }
  }
}

TEST(Bitmap, DirectScanLineWritesAreSeenByTheCanvas) {
  TBitmap b(4, 2, pf32bit);
  Byte* row = b.ScanLine(1);
  // Scan-line bytes are in blue, green, red, alpha order, and the canvas reads them back as
  // RGB(0x10, 0x20, 0x30).
  row[0] = 0x30;  // B
  row[1] = 0x20;  // G
  row[2] = 0x10;  // R
  row[3] = 0xFF;
  EXPECT_EQ(b.Canvas().Pixel(0, 1), RGB(0x10, 0x20, 0x30));
  // Row 2 is past the last row of a bitmap 2 high, and -1 is before the first; both throw
  // ERangeError.
  EXPECT_THROW(b.ScanLine(2), ERangeError);
  EXPECT_THROW(b.ScanLine(-1), ERangeError);
}

TEST(Bitmap, ResizeKeepsTopLeftAndConversionKeepsColours) {
  TBitmap b(3, 3, pf24bit);
  b.SetPixelColor(1, 1, clRed);
  // Resizing keeps the old pixels at the top left and fills the new area with black, as (5, 1)
  // shows.
  b.SetSize(6, 2);
  EXPECT_EQ(b.GetPixel(1, 1), clRed);
  EXPECT_EQ(b.GetPixel(5, 1), clBlack);
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.GetPixel(1, 1), clRed);  // pure red is in the default palette
  b.SetPixelFormat(pf4bit);
  EXPECT_EQ(b.GetPixel(1, 1), clRed);
  // 100000 by 100000 pixels at four bytes each is 40,000,000,000 bytes, which must fail as
  // EOutOfMemory.
  EXPECT_THROW(TBitmap(100000, 100000, pf32bit), EOutOfMemory);
}

TEST(Bitmap, AlphaBlendUsesSourceAlpha) {
  TBitmap src(2, 1, pf32bit);
  Byte* p = src.ScanLine(0);
  // Pixel 0: opaque red; pixel 1: transparent red.
  p[0] = 0; p[1] = 0; p[2] = 255; p[3] = 255;
  p[4] = 0; p[5] = 0; p[6] = 255; p[7] = 0;
  TBitmap dst(2, 1, pf24bit);
  dst.Canvas().Brush().SetColor(clBlue);
  dst.Canvas().FillRect(Rect(0, 0, 2, 1));
  // Using source alpha, the opaque pixel covers the blue and the transparent one leaves it as it
  // was.
  dst.Canvas().AlphaBlend(Rect(0, 0, 2, 1), src, Rect(0, 0, 2, 1), 255, true);
  EXPECT_EQ(dst.GetPixel(0, 0), clRed);
  EXPECT_EQ(dst.GetPixel(1, 0), clBlue);
  // Without source alpha both pixels cover the target.
  dst.Canvas().AlphaBlend(Rect(0, 0, 2, 1), src, Rect(0, 0, 2, 1), 255, false);
  EXPECT_EQ(dst.GetPixel(1, 0), clRed);
}

// An indexed bitmap drawn with a transparent colour (a bitmap font's glyph):
// its other pixels land opaque, the keyed ones leave the target alone, and
// every way of changing the bitmap between two drawings shows in the second.
TEST(Bitmap, KeyedBitmapDrawnAgainShowsItsChanges) {
  // A fresh 1-bit bitmap reads as palette index 0, so row 0 starts black and only row 1 is made
  // white.
  TBitmap glyph(9, 2, pf1bit);  // index 0 black, 1 white
  glyph.SetPalette({clBlack, clWhite});
  for (int x = 0; x < 9; ++x) glyph.SetPixelColor(x, 1, clWhite);
  // Draws onto a green image with white as the key: '.' marks untouched green, '#' black, 'r' red
  // and '?' anything else.
  auto draw = [&]() {
    QImage img(9, 2, QImage::Format_RGB32);
    img.fill(Qt::green);
    {
      QPainter p(&img);
      TQtPainterDevice dev(&p);
      TBlendMode blend;
      blend.TransparentColor = clWhite;
      dev.DrawBitmap(TDeviceState{}, Rect(0, 0, 9, 2), glyph, Rect(0, 0, 9, 2), blend);
    }
    std::string rows;
    for (int y = 0; y < 2; ++y, rows += '|')
      for (int x = 0; x < 9; ++x) {
        const QColor c(img.pixel(x, y));
        rows += c == QColor(Qt::green) ? '.' : c == QColor(Qt::black) ? '#' : c == QColor(Qt::red) ? 'r' : '?';
      }
    return rows;
  };
  EXPECT_EQ(draw(), "#########|.........|");
  // A second drawing of the unchanged bitmap must give the same rows.
  EXPECT_EQ(draw(), "#########|.........|");
  glyph.SetPixelColor(8, 0, clWhite);
  EXPECT_EQ(draw(), "########.|.........|");
  // 0x7F clears the top bit, the first pixel of row 1, to index 0, which is black.
  glyph.ScanLine(1)[0] = 0x7F;  // the first pixel of the row black
  EXPECT_EQ(draw(), "########.|#........|");
  // The pixels keep their indexes, so changing entry 0 to red turns every drawn pixel red.
  glyph.SetPalette({clRed, clWhite});
  EXPECT_EQ(draw(), "rrrrrrrr.|r........|");
  glyph.Canvas().Brush().SetColor(clWhite);
  glyph.Canvas().FillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(draw(), ".rrrrrrr.|r........|");
  TBitmap other(9, 2, pf1bit);
  // The fresh 1-bit bitmap assigned has no white pixel, so nothing is keyed and both rows come out
  // black.
  glyph.Assign(other);
  EXPECT_EQ(draw(), "#########|#########|");
}

// A device that records calls: drawing code does not depend on its target.
class RecordingDevice : public TCanvasDevice {
 public:
  // One line per device call, in call order, with the coordinates the device received.
  std::vector<std::string> calls;
  void FillRect(const TDeviceState&, const TRect& r) override { log("FillRect", r); }
  void Rectangle(const TDeviceState&, const TRect& r) override { log("Rectangle", r); }
  void RoundRect(const TDeviceState&, const TRect& r, int32_t, int32_t) override { log("RoundRect", r); }
  void Ellipse(const TDeviceState&, const TRect& r) override { log("Ellipse", r); }
  void Arc(const TDeviceState&, TArcKind, const TRect& r, TPoint, TPoint) override { log("Arc", r); }
  void Polyline(const TDeviceState& s, const std::vector<TPoint>& p) override {
    calls.push_back("Polyline " + std::to_string(p.front().X) + "," + std::to_string(p.front().Y) + "-" +
                    std::to_string(p.back().X) + "," + std::to_string(p.back().Y) + " pen " +
                    std::to_string(s.Pen.Color));
  }
  void Polygon(const TDeviceState& s, const std::vector<TPoint>&) override {
    calls.push_back(s.PolyFillMode == WINDING ? "Polygon winding" : "Polygon");
  }
  void PolyBezier(const TDeviceState&, const std::vector<TPoint>&) override { calls.push_back("PolyBezier"); }
  void MoveTo(const TDeviceState&, TPoint p) override {
    calls.push_back("MoveTo " + std::to_string(p.X) + "," + std::to_string(p.Y));
  }
  void LineTo(const TDeviceState& s, TPoint p) override {
    calls.push_back("LineTo " + std::to_string(p.X) + "," + std::to_string(p.Y) + " pen " +
                    std::to_string(s.Pen.Color));
  }
  void BeginPath() override { calls.push_back("BeginPath"); }
  void EndPath() override { calls.push_back("EndPath"); }
  void CloseFigure() override {}
  void FillPath(const TDeviceState&) override { calls.push_back("FillPath"); }
  void StrokePath(const TDeviceState&) override {}
  void StrokeAndFillPath(const TDeviceState&) override {}
  void TextOut(const TDeviceState& s, int32_t x, int32_t y, uint32_t options, const TRect*, const UnicodeString& t,
               const int32_t* advances) override {
    std::string line = "TextOut " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(t.size());
    if (options & ETO_GLYPH_INDEX) line += " glyphs";
    if (s.TextAlign != TA_TOP) line += " align " + std::to_string(s.TextAlign);
    if (advances)
      for (size_t i = 0; i < t.size(); ++i) line += " " + std::to_string(advances[i]);
    calls.push_back(line);
  }
  // Fixed measures, 5 pixels per unit wide and 10 high, so text positions the canvas works out
  // from them are known in advance.
  TSize TextExtent(const TFontData&, const UnicodeString& t) override { return {static_cast<int32_t>(t.size()) * 5, 10}; }
  TTextMetrics TextMetrics(const TFontData&) override { return {8, 2, 10, 0, 0, 5}; }
  void DrawBitmap(const TDeviceState& s, const TRect& d, const TBitmap&, const TRect&, const TBlendMode&) override {
    log("DrawBitmap", d);
    if (s.StretchMode == HALFTONE) calls.back() += " halftone";
  }
  TColor GetPixel(int32_t, int32_t) override { return clNone; }
  void SetPixel(int32_t, int32_t, TColor) override {}
  void SetClipRect(const TRect*) override {}
  void IntersectClipRect(const TRect&) override {}
  void SaveState() override {}
  void RestoreState() override {}
  int32_t PixelsPerInch() const override { return 96; }

 private:
  void log(const char* what, const TRect& r) {
    calls.push_back(std::string(what) + " " + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
                    std::to_string(r.Right) + "," + std::to_string(r.Bottom));
  }
};

TEST(Canvas, DrawsThroughAnyDeviceWithOriginApplied) {
  RecordingDevice dev;
  TCanvas c(&dev);
  // Every coordinate gets the origin (100, 200) added before it reaches the device.
  c.SetOrigin({100, 200});
  c.Pen().SetColor(clRed);
  c.MoveTo(1, 2);
  c.LineTo(3, 4);
  c.Rectangle(0, 0, 10, 10);
  TRect r = Rect(0, 0, 50, 30);
  c.DrawText(std::string("ab"), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // DrawText makes exactly one device call, a TextOut, so four calls in all.
  ASSERT_EQ(dev.calls.size(), 4u);
  EXPECT_EQ(dev.calls[0], "MoveTo 101,202");
  EXPECT_EQ(dev.calls[1], "LineTo 103,204 pen 255");
  EXPECT_EQ(dev.calls[2], "Rectangle 100,200,110,210");
  EXPECT_EQ(dev.calls[3], "TextOut 120,210 2");  // (50-10)/2, (30-10)/2
}

// A canvas that counts its change hook, as a derived canvas re-bases its
// objects there.
class HookedCanvas : public TCanvas {
 public:
  using TCanvas::TCanvas;
  int changes = 0;

 protected:
  void Changing() override { ++changes; }
};

TEST(Canvas, SettingsPenPositionAndChangeHookReachTheDevice) {
  RecordingDevice dev;
  HookedCanvas c(&dev);
  // The canvas pen starts at (0, 0) without the device knowing, so a MoveTo 0,0 comes before the
  // first LineTo.
  c.LineTo(5, 5);  // the device learns the pen position first
  c.Polyline({{0, 0}, {7, 8}});
  c.LineTo(9, 9);  // the polyline moved the pen without the device
  // Here the device pen already stands at (9, 9), so no MoveTo is sent before this line.
  c.LineTo(10, 10);
  c.SetPolyFillMode(WINDING);
  c.Polygon({{0, 0}, {1, 0}, {1, 1}});
  c.SetTextAlign(TA_BASELINE);
  const int32_t adv[3] = {4, 5, 6};
  c.ExtTextOut(1, 2, ETO_GLYPH_INDEX, nullptr, u"abc", adv);
  c.SetStretchBltMode(HALFTONE);
  TBitmap b(2, 2);
  c.StretchDraw(Rect(0, 0, 4, 4), b);
  c.TextExtent(std::string("x"));
  // TA_BASELINE shows as align 24, and the advances 4, 5, 6 arrive as given, with the glyph-index
  // flag.
  std::vector<std::string> want = {"MoveTo 0,0",       "LineTo 5,5 pen 0",  "Polyline 0,0-7,8 pen 0",
                                   "MoveTo 7,8",       "LineTo 9,9 pen 0",  "LineTo 10,10 pen 0",
                                   "Polygon winding",  "TextOut 1,2 3 glyphs align 24 4 5 6",
                                   "DrawBitmap 0,0,4,4 halftone"};
  EXPECT_EQ(dev.calls, want);
  EXPECT_EQ(c.changes, 8);  // every call above but the pen moves the canvas made itself
}

// TextOut leaves the pen behind the text, measured in the font the text was
// drawn in, whenever the position is read or a line starts from it.
TEST(Canvas, TextOutLeavesThePenBehindTheText) {
  RecordingDevice dev;
  TCanvas c(&dev);
  // Four units at 5 pixels each end the text at x 23, which becomes the MoveTo sent before the
  // line.
  c.TextOut(3, 4, UnicodeString(u"abcd"));
  c.LineTo(50, 4);
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"TextOut 3,4 4", "MoveTo 23,4", "LineTo 50,4 pen 0"}));
  c.TextOut(1, 1, UnicodeString(u"ab"));
  c.MoveTo(7, 7);  // a move replaces the position the text left
  EXPECT_EQ(c.PenPos(), Point(7, 7));

  TBitmap bmp(200, 40, pf32bit);
  TCanvas& b = bmp.Canvas();
  b.Font().SetHeight(-14);
  const int32_t wide = b.TextExtent(std::string("WWW")).cx;
  b.TextOut(5, 2, std::string("WWW"));
  b.Font().SetHeight(-30);  // after the text: does not change where it ended
  // The pen stands at 5 plus the width measured at height 14, before the font grew.
  EXPECT_EQ(b.PenPos(), Point(5 + wide, 2));
  EXPECT_GT(wide, 20);
}

TEST(Canvas, QtDeviceHonoursAdvancesAlignmentAndFillMode) {
  QImage img(60, 40, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    TQtPainterDevice dev(&p);
    TCanvas c(&dev);
    c.Brush().SetStyle(bsClear);
    c.Font().SetColor(clBlack);
    c.Font().SetHeight(-12);
    // "II" with a 40-pixel gap between the two letters.
    const int32_t adv[2] = {40, 5};
    c.ExtTextOut(2, 2, 0, nullptr, u"II", adv);
    // A star drawn with the winding rule has a filled centre.
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(clRed);
    c.Pen().SetStyle(psClear);
    c.SetPolyFillMode(WINDING);
    // The five-point star crosses itself, enclosing its centre twice; only the winding rule fills
    // that centre, where (20, 29) lies.
    c.Polygon({{10, 39}, {20, 20}, {30, 39}, {5, 26}, {35, 26}});
  }
  auto dark = [&](int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < 18; ++y)
        if (qGray(img.pixel(x, y)) < 128) return true;
    return false;
  };
  EXPECT_TRUE(dark(0, 10));
  EXPECT_FALSE(dark(12, 40));
  EXPECT_TRUE(dark(40, 52));
  EXPECT_EQ(QColor(img.pixel(20, 29)), QColor(Qt::red));
}

// A font's shape squeezes, slants or flattens its glyphs wherever they are
// drawn: through the font program at the baseline, through the toolkit's
// text at the top left, and as outlines in a path bracket.
TEST(Canvas, QtDeviceDrawsGlyphsInTheFontsShape) {
  enum Way { Baseline, TopLeft, Path };
  // Draws "MMMM" in the given shape and returns the box around every dark pixel.
  auto draw = [](const std::array<float, 4>& shape, Way way) {
    QImage img(240, 80, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      QPainter p(&img);
      TQtPainterDevice dev(&p);
      TDeviceState s;
      s.Font.Name = "Liberation Sans";
      s.Font.Height = -40;
      s.Font.Color = clBlack;
      s.Font.Shape = shape;
      s.Brush.Style = bsClear;
      s.Brush.Color = clBlack;
      s.Pen.Style = psClear;
      s.TransparentText = true;
      s.TextAlign = way == TopLeft ? TA_TOP : TA_BASELINE;
      // Top-left text starts at y 20 and baseline text sits at y 60, so both fit in the image 80
      // high.
      const int32_t y = way == TopLeft ? 20 : 60;
      if (way == Path) {
        dev.BeginPath();
        dev.TextOut(s, 60, y, 0, nullptr, u"MMMM");
        dev.EndPath();
        s.Brush.Style = bsSolid;
        // The path bracket only collects glyph outlines; FillPath with a solid brush inks them.
        dev.FillPath(s);
      } else {
        dev.TextOut(s, 60, y, 0, nullptr, u"MMMM");
      }
    }
    QRect box;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qGray(img.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
    return box;
  };
  for (Way way : {Baseline, TopLeft, Path}) {
    SCOPED_TRACE(way);
    const QRect upright = draw({1, 0, 0, 1}, way);
    ASSERT_GT(upright.width(), 100);
    const QRect squeezed = draw({0.5f, 0, 0, 1}, way);
    // A horizontal factor of 0.5 halves the width and keeps the height, within a few pixels of
    // rounding.
    EXPECT_NEAR(squeezed.width(), upright.width() / 2, 3);
    EXPECT_EQ(squeezed.height(), upright.height());
    EXPECT_NEAR(squeezed.left(), upright.left(), 2);  // the side bearing squeezed too
    // x' = x - 0.5 y: the glyphs' tops lean right by half their height.
    const QRect slanted = draw({1, 0, -0.5f, 1}, way);
    EXPECT_NEAR(slanted.width(), upright.width() + upright.height() / 2, 3);
    // A shape of all zeros squeezes the glyphs to nothing, so no pixel turns dark.
    EXPECT_TRUE(draw({0, 0, 0, 1}, way).isEmpty());
  }
}

// Glyphs handed over together come out as they do one by one: overlapping,
// at fractional offsets, under a clip, as characters and as glyph numbers,
// and in the shapes and sizes that are not drawn as one run.
TEST(Canvas, QtDeviceGlyphRunDrawsLikeGlyphsOneByOne) {
  struct Case {
    const char* name;
    int32_t height;
    std::array<float, 4> shape;
    uint32_t options;
    std::u16string units;
    // Index of the glyph that spans two units; SIZE_MAX means every glyph has one.
    size_t pairAt = SIZE_MAX;  // the glyph there has two units
  };
  const Case cases[] = {
      {"characters", -13, {1, 0, 0, 1}, 0, u"AWAVfiWe.,;gy"},
      {"glyph numbers", -11, {1, 0, 0, 1}, ETO_GLYPH_INDEX, u"\x24\x3A\x24\x39\x44\x45\x46\x03\x11"},
      {"slanted", -13, {1, 0, -0.3f, 1}, 0, u"AWAVfiWe"},
      {"large", -90, {1, 0, 0, 1}, 0, u"AW"},
      {"partnerless", -13, {1, 0, 0, 1}, 0, u"A\xD83DW"},
      {"two units for one code", -13, {1, 0, 0, 1}, 0, u"AWfiWAV", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TGlyphPlacement> glyphs;
    // Each glyph gets its own place: X steps by 7, Y varies 60 to 62, offsets vary by fractions of
    // a pixel, and units are handed out in order.
    for (size_t i = 0, at = 0; at < c.units.size(); ++i) {
      TGlyphPlacement g;
      g.X = 4 + int32_t(i) * 7;
      g.Y = 60 + int32_t(i % 3);
      // i % 4 gives offsets -0.5, -0.13, 0.24 and 0.61; i % 3 gives 0.45, 0.15 and -0.15
      // vertically.
      g.OffsetX = -0.5 + 0.37 * double(i % 4);
      g.OffsetY = 0.45 - 0.3 * double(i % 3);
      g.Start = uint32_t(at);
      // In the two-unit case glyph 2 takes "fi", units 2 and 3, so the later glyphs shift by one
      // unit.
      g.Count = i == c.pairAt ? 2 : 1;
      at += g.Count;
      glyphs.push_back(g);
    }
    auto draw = [&](bool together) {
      QImage img(160, 100, QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter p(&img);
      TQtPainterDevice dev(&p);
      TDeviceState s;
      s.Font.Name = "Liberation Sans";
      s.Font.Height = c.height;
      s.Font.Color = clNavy;
      s.Font.Shape = c.shape;
      s.TransparentText = true;
      s.TextAlign = TA_BASELINE;
      // The clip's bottom at 64 lies just under the baselines of 60 to 62, cutting descenders in
      // both drawings.
      dev.IntersectClipRect(TRect{0, 0, 150, 64});
      if (together) {
        dev.GlyphsOut(s, c.options, glyphs.data(), glyphs.size(), c.units.data());
      } else {
        for (const TGlyphPlacement& g : glyphs) {
          // One by one, each glyph's fractional offset goes through the state, as GlyphsOut takes
          // it from the placement.
          s.TextOffsetX = g.OffsetX;
          s.TextOffsetY = g.OffsetY;
          dev.TextOut(s, g.X, g.Y, c.options, nullptr, c.units.substr(g.Start, g.Count));
        }
      }
      // Painting ends before the image is returned, so all drawing is in it when the images are
      // compared.
      p.end();
      return img;
    };
    const QImage together = draw(true), single = draw(false);
    int inked = 0;
    for (int y = 0; y < single.height(); ++y)
      for (int x = 0; x < single.width(); ++x) inked += single.pixel(x, y) != qRgb(255, 255, 255);
    // Enough ink is required so that two blank images cannot pass as equal.
    EXPECT_GT(inked, 40);
    EXPECT_TRUE(together == single);
  }
}

// Smoothed edges stay set between drawings that ask for them, yet the pixels
// under nested clips are those of switching them on just around each such
// drawing; restoring a state brings back the setting saved with it.
TEST(Canvas, QtDeviceKeepsSmoothedEdgesWithTheSamePixels) {
  auto draw = [](bool switchAroundEach) {
    QImage img(80, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TQtPainterDevice dev(&p);
    // In the switching drawing, smoothing is turned off by hand after each smoothed drawing, so it
    // is on only around it.
    auto after = [&] {
      if (switchAroundEach) p.setRenderHint(QPainter::Antialiasing, false);
    };
    TDeviceState smooth, square;
    smooth.AntiAlias = true;
    smooth.Brush.Color = clRed;
    square.Brush.Color = clBlue;
    square.Pen.Color = clGreen;
    auto path = [&](std::initializer_list<TPoint> points) {
      dev.BeginPath();
      bool first = true;
      for (TPoint pt : points) {
        if (first) dev.MoveTo(smooth, pt);
        else dev.LineTo(smooth, pt);
        first = false;
      }
      dev.CloseFigure();
      dev.EndPath();
    };
    // The outer clip and the saved state come before any smoothing, so the final RestoreState must
    // leave smoothing off.
    dev.IntersectClipRect(TRect{2, 2, 78, 58});
    dev.SaveState();
    path({{0, 0}, {79, 7}, {70, 59}, {5, 50}});
    dev.ClipPath(square);
    for (int round = 0; round < 3; ++round) {
      dev.SaveState();
      path({{10 + round * 5, 3}, {75, 20 + round * 7}, {20, 57}});
      // Odd rounds clip with a smoothed path and even rounds with a square one, nested inside the
      // first clip.
      dev.ClipPath(round % 2 ? smooth : square);
      path({{0, 10 * round}, {79, 13 * round + 3}, {40, 59}});
      dev.FillPath(smooth);
      after();
      dev.Polygon(square, {{3, 3}, {30 + round * 9, 11}, {12, 40}});
      dev.MoveTo(square, {0, 59});
      dev.LineTo(square, {79, round * 9});
      path({{60, 2}, {77, 40 - round * 4}, {35, 31}});
      dev.StrokePath(smooth);
      after();
      path({{5, 55}, {50, 45 + round}, {28, 20}});
      dev.FillPath(round == 1 ? square : smooth);
      after();
      dev.RestoreState();
    }
    dev.RestoreState();
    EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing));
    p.end();
    return img;
  };
  const QImage kept = draw(false), switched = draw(true);
  EXPECT_TRUE(kept == switched);
  // Pixels of none of the colours drawn: the smoothing was applied.
  const std::set<QRgb> plain = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 128, 0)};
  int smoothed = 0;
  for (int y = 0; y < kept.height(); ++y)
    for (int x = 0; x < kept.width(); ++x) smoothed += plain.count(kept.pixel(x, y) | 0xFF000000u) == 0;
  EXPECT_GT(smoothed, 20);
}

TEST(Picture, UnknownExtensionAndBadContent) {
  TPicture p;
  try {
    // The bytes never matter here: an unregistered extension fails at once with its name in the
    // message.
    p.LoadFromBytes("xyz", {1, 2, 3});
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Unknown picture file extension (.xyz)");
  }
  EXPECT_THROW(p.LoadFromBytes("bmp", {1, 2, 3}), EInvalidGraphic);
  int made = 0;
  // The format is registered as "XYZ", yet ".xyz" finds it, so the factory runs once and its
  // bitmap then rejects the single byte.
  TPicture::RegisterFileFormat("XYZ", "test", [&made] {
    ++made;
    return std::make_unique<TBitmapGraphic>();
  });
  EXPECT_THROW(p.LoadFromBytes(".xyz", {1}), EInvalidGraphic);
  EXPECT_EQ(made, 1);
  // Removed again so that later tests see .xyz as unknown.
  TPicture::UnregisterFileFormat("xyz");
}

// A BMP loads only with every pixel row in the file: Qt would show the
// rows a cut-short file lacks as black.
TEST(Picture, BmpRowsMustBeWhole) {
  struct Case {
    const char* name;
    QImage image;
  } cases[] = {{"24 bit", QImage(7, 5, QImage::Format_RGB32)},
               {"8 bit", QImage(7, 5, QImage::Format_Indexed8)},
               {"1 bit", QImage(9, 5, QImage::Format_Mono)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.image.format() == QImage::Format_RGB32) {
      c.image.fill(Qt::white);
    } else {
      // The indexed images get black and white entries and are filled with index 1, so every pixel
      // is white.
      c.image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      c.image.fill(1);
    }
    QByteArray bytes;
    {
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      ASSERT_TRUE(c.image.save(&buffer, "BMP"));
    }
    const TBytes whole(bytes.begin(), bytes.end());
    TBitmapGraphic g;
    // The whole file loads with all five rows, and the bottom-left pixel is white, not the black a
    // missing row would show.
    g.LoadFromBytes(whole);
    EXPECT_EQ(g.bitmap.Height(), 5);
    EXPECT_EQ(g.bitmap.GetPixel(0, 4), clWhite);
    // Cutting 1 byte, 4 bytes or a third of the file leaves some row short, and each must be
    // rejected.
    for (size_t cut : {size_t{1}, size_t{4}, whole.size() / 3}) {
      TBitmapGraphic shortOne;
      EXPECT_THROW(shortOne.LoadFromBytes(TBytes(whole.begin(), whole.end() - static_cast<ptrdiff_t>(cut))),
                   EInvalidGraphic)
          << cut;
    }
  }
}

}  // namespace
}  // namespace px
