/*
 * Records drawing calls as text lines in Lines instead of drawing pixels, one line per paint,
 * clip, font, text or image event. Shapes are written into path_ as a sequence of M, L, C, T and Z
 * items with integer coordinates. Outside a path each shape call fills path_ and paint() turns it
 * into a "paint" line at once. Between BeginPath and ClipPath the same calls only append to path_.
 * pos_ holds the current point shared by MoveTo, LineTo and BezierTo, and fontLine keeps the last
 * font written so that a repeat writes no new line.
 */
#include "platform/gui/TraceDevice.h"

#include <cstdio>

#include "platform/core/NumberConversion.h"

namespace px {

namespace {

// clNone and clDefault both come out black; any other colour goes through ColorToRGB first. For
// example R 255, G 128, B 0 gives "#FF8000", which is seven characters plus the terminator,
// exactly the buffer size.
std::string colorText(TColor c) {
  const TColor rgb = (c == clNone || c == clDefault) ? clBlack : ColorToRGB(c);
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  return text;
}

// Writes an item name and a point separated by single spaces, e.g. ("M", {10, 20}) gives "M 10
// 20".
std::string point(const char* item, TPoint p) {
  return std::string(item) + " " + std::to_string(p.X) + " " + std::to_string(p.Y);
}

// Puts a single space between items, with no leading space when the path is still empty.
void append(std::string& path, const std::string& item) {
  if (!path.empty()) path += ' ';
  path += item;
}

// Goes round from the top-left corner and closes the figure, using Right and Bottom as given. For
// example {0, 0, 4, 3} gives "M 0 0 L 4 0 L 4 3 L 0 3 Z".
std::string rectPath(const TRect& r) {
  return point("M", {r.Left, r.Top}) + " " + point("L", {r.Right, r.Top}) + " " + point("L", {r.Right, r.Bottom}) +
         " " + point("L", {r.Left, r.Bottom}) + " Z";
}

// paint() picks from these tables with the enum value taken modulo 3.
const char* const CapNames[] = {"flat", "round", "square"};
const char* const JoinNames[] = {"miter", "round", "bevel"};

}  // namespace

// Handles each UTF-16 code unit on its own, so a surrogate pair becomes two items. Glyph indices
// are written in decimal, e.g. 65 gives "65". Characters are written as U+ with at least four hex
// digits, e.g. "Ab" gives "U+0041 U+0062".
std::string TTraceDevice::units(bool glyphs, const UnicodeString& text) {
  std::string out;
  for (char16_t u : text) {
    if (!out.empty()) out += ' ';
    if (glyphs) {
      out += std::to_string(static_cast<unsigned>(u));
    } else {
      char item[8];
      std::snprintf(item, sizeof item, "U+%04X", static_cast<unsigned>(u));
      out += item;
    }
  }
  return out;
}

// The field order is kind, fill rule (WINDING gives nonzero, any other mode evenodd), brush
// colour, pen colour, width, cap, join, then the path. Clearing path_ afterwards means the next
// shape starts from an empty path.
void TTraceDevice::paint(const char* kind, const TDeviceState& s) {
  std::string line = std::string("paint ") + kind + " " + (s.PolyFillMode == WINDING ? "nonzero" : "evenodd") + " " +
                     colorText(s.Brush.Color) + " " + colorText(s.Pen.Color) + " " + std::to_string(s.Pen.Width) +
                     " " + CapNames[static_cast<int>(s.Pen.EndCap) % 3] + " " +
                     JoinNames[static_cast<int>(s.Pen.Join) % 3] + " " + path_;
  Lines.push_back(line);
  path_.clear();
}

// Forces the nonzero rule on a copy of the state, leaving the caller's state untouched. It does
// not look at open_, so it always writes a paint line.
void TTraceDevice::FillRect(const TDeviceState& s, const TRect& r) {
  TDeviceState st = s;
  st.PolyFillMode = WINDING;
  path_ = rectPath(r);
  paint("fill", st);
}

// Inside an open path the rectangle is only added to it. Otherwise a clear pen gives a fill, a
// clear brush gives a stroke, and anything else gives a fillstroke; the pen is tested first.
void TTraceDevice::Rectangle(const TDeviceState& s, const TRect& r) {
  if (open_) {
    append(path_, rectPath(r));
    return;
  }
  path_ = rectPath(r);
  paint(s.Pen.Style == psClear ? "fill" : s.Brush.Style == bsClear ? "stroke" : "fillstroke", s);
}

// An empty list writes nothing. In an open path the points extend it and nothing is painted.
void TTraceDevice::Polyline(const TDeviceState& s, const std::vector<TPoint>& points) {
  if (points.empty()) return;
  const bool wasOpen = open_;
  if (!wasOpen) path_.clear();
  append(path_, point("M", points[0]));
  for (size_t i = 1; i < points.size(); ++i) append(path_, point("L", points[i]));
  if (!wasOpen) paint("stroke", s);
}

// Behaves like Polyline but closes the figure with Z and paints as fillstroke.
void TTraceDevice::Polygon(const TDeviceState& s, const std::vector<TPoint>& points) {
  if (points.empty()) return;
  const bool wasOpen = open_;
  if (!wasOpen) path_.clear();
  append(path_, point("M", points[0]));
  for (size_t i = 1; i < points.size(); ++i) append(path_, point("L", points[i]));
  append(path_, "Z");
  if (!wasOpen) paint("fillstroke", s);
}

// Needs a start point and at least one triple of points. Points after the last full triple are
// dropped: with 6 points it writes M p0, then C p1 p2 p3, and p4 and p5 are unused.
void TTraceDevice::PolyBezier(const TDeviceState& s, const std::vector<TPoint>& points) {
  if (points.size() < 4) return;
  const bool wasOpen = open_;
  if (!wasOpen) path_.clear();
  append(path_, point("M", points[0]));
  for (size_t i = 1; i + 2 < points.size(); i += 3)
    append(path_, point("C", points[i]) + " " + std::to_string(points[i + 1].X) + " " +
                      std::to_string(points[i + 1].Y) + " " + std::to_string(points[i + 2].X) + " " +
                      std::to_string(points[i + 2].Y));
  if (!wasOpen) paint("stroke", s);
}

// pos_ is always updated. Inside a path the call also starts a new subpath.
void TTraceDevice::MoveTo(const TDeviceState&, TPoint p) {
  pos_ = p;
  if (open_) append(path_, point("M", p));
}

// Outside a path this paints one stroked segment from pos_. pos_ moves to p either way, so a run
// of LineTo calls draws a chain of segments.
void TTraceDevice::LineTo(const TDeviceState& s, TPoint p) {
  if (open_) {
    append(path_, point("L", p));
  } else {
    path_ = point("M", pos_) + " " + point("L", p);
    paint("stroke", s);
  }
  pos_ = p;
}

// Outside a path this only moves the current point and draws nothing.
void TTraceDevice::BezierTo(const TDeviceState&, TPoint c1, TPoint c2, TPoint p) {
  pos_ = p;
  if (!open_) return;
  append(path_, point("C", c1) + " " + std::to_string(c2.X) + " " + std::to_string(c2.Y) + " " +
                    std::to_string(p.X) + " " + std::to_string(p.Y));
}

// Any half-built path is thrown away when a new one begins.
void TTraceDevice::BeginPath() {
  open_ = true;
  path_.clear();
}

void TTraceDevice::CloseFigure() {
  if (open_) append(path_, "Z");
}

// Uses the state's fill rule and consumes path_; open_ is left as it is.
void TTraceDevice::ClipPath(const TDeviceState& s) {
  Lines.push_back(std::string("clip ") + (s.PolyFillMode == WINDING ? "nonzero" : "evenodd") + " " + path_);
  path_.clear();
}

// Only the fields compared here count as a change. The colour is not among them, so a colour
// change alone writes no font line, and the colour goes on each text line instead. For example, a
// new height with the same name writes a new line.
void TTraceDevice::fontLine(const TFontData& f) {
  if (haveFont_ && f.Name == font_.Name && f.Height == font_.Height && f.Style == font_.Style &&
      f.Orientation == font_.Orientation && f.Weight == font_.Weight && f.Shape == font_.Shape)
    return;
  haveFont_ = true;
  font_ = f;
  std::string line = "font \"" + f.Name + "\" " + std::to_string(FontWeight(f)) + " " +
                     (f.Style.Contains(fsItalic) ? "1" : "0") + " " + std::to_string(f.Height) + " " +
                     std::to_string(f.Orientation);
  // Upright glyphs keep the line as it always was.
  if (f.Shaped())
    for (float v : f.Shape) line += " " + InvariantFloatToStr(v, 3);
  Lines.push_back(line);
}

// The font line is written before the text, so a reader meets the font before it meets the text.
// The clip rectangle and the advance widths are not used.
void TTraceDevice::TextOut(const TDeviceState& s, int32_t x, int32_t y, uint32_t options, const TRect*,
                           const UnicodeString& text, const int32_t*) {
  const bool glyphs = (options & ETO_GLYPH_INDEX) != 0;
  fontLine(s.Font);
  if (open_) {
    append(path_, point("T", {x, y}) + " " + units(glyphs, text));
    return;
  }
  Lines.push_back(std::string("text ") + (glyphs ? "gid " : "chr ") + std::to_string(x) + " " + std::to_string(y) +
                  " " + colorText(s.Font.Color) + " " + units(glyphs, text));
}

// The destination rectangle becomes its top-left, top-right and bottom-left corners. The source
// rectangle is not used.
void TTraceDevice::DrawBitmap(const TDeviceState&, const TRect& dest, const TBitmap& source, const TRect&,
                              const TBlendMode& blend) {
  const TPoint p[3] = {{dest.Left, dest.Top}, {dest.Right, dest.Top}, {dest.Left, dest.Bottom}};
  DrawBitmapPlg(TDeviceState{}, p, source, blend);
}

void TTraceDevice::DrawBitmapPlg(const TDeviceState&, const TPoint (&p)[3], const TBitmap& source,
                                 const TBlendMode& blend) {
  // A transparent colour takes precedence over source alpha.
  const char* kind = blend.TransparentColor != clNone ? "stencil" : blend.UseSourceAlpha ? "alpha" : "opaque";
  std::string line = std::string("image ") + kind + " " + std::to_string(source.Width()) + " " +
                     std::to_string(source.Height());
  for (const TPoint& q : p) line += " " + std::to_string(q.X) + " " + std::to_string(q.Y);
  Lines.push_back(line);
}

// Every call writes a reset line. A null rectangle leaves only that reset line.
void TTraceDevice::SetClipRect(const TRect* r) {
  Lines.push_back("clipreset");
  if (r) Lines.push_back("clip nonzero " + rectPath(*r));
}

void TTraceDevice::IntersectClipRect(const TRect& r) { Lines.push_back("clip nonzero " + rectPath(r)); }

// depth_ never goes below zero, but each call writes a reset line even when depth_ is already
// zero.
void TTraceDevice::RestoreState() {
  if (depth_ > 0) --depth_;
  Lines.push_back("clipreset");
}

}  // namespace px
