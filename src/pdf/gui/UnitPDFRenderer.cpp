/*
 * Interprets a PDF page's content and annotations and draws them on a canvas device. Render picks
 * a supersampling factor within a pixel budget. It then either draws straight onto the target or
 * draws the page band by band into a reused offscreen bitmap, which ShrinkBitmapInto averages
 * down. RenderRotated gathers the inherited resources, sets the page matrix and runs the content.
 * executeContent reads tokens, collects up to ten operands and dispatches each operator through
 * operatorTable; runOperator rolls back levels, resources and path when a non-fatal operator
 * fails. Clips wait in pendingClips_ until something paints, filled glyphs are batched per text,
 * and forms and Type 3 glyphs run nested content through drawForm, with the outer operands and
 * path set aside.
 */
#include "pdf/gui/UnitPDFRenderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QImage>
#include <QPainter>

#include "pdf/UnitPDFUtilities.h"
#include "pdf/gui/UnitPDFColorSpaces.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"

namespace px {

namespace {

// Device coordinates stay well inside what the raster engine handles; points
// of wild matrices are pinned to this bound instead of wrapping around.
constexpr double MaxDeviceCoordinate = 1 << 22;
// Em heights in device pixels beyond which glyphs are only advanced.
constexpr int64_t MaxGlyphPixels = 1 << 14;

// Rounds a device coordinate into plus or minus 2^22: 1e9 becomes 4194304, minus infinity the
// negative bound, and NaN, which is not below zero, the positive one.
int32_t deviceRound(double v) {
  if (!std::isfinite(v)) return v < 0 ? -static_cast<int32_t>(MaxDeviceCoordinate) : static_cast<int32_t>(MaxDeviceCoordinate);
  return static_cast<int32_t>(std::lround(std::clamp(v, -MaxDeviceCoordinate, MaxDeviceCoordinate)));
}

// Keeps the low 24 bits, the colour the device draws, and drops the top byte.
TColor plainColor(uint32_t color) { return static_cast<TColor>(color & 0xFFFFFF); }

[[noreturn]] void fail(const std::string& text) { throw EPDFException(text); }

// Rounds away from nothing: the internal text mode for each Tr value.
constexpr uint8_t TextModes[8] = {2, 1, 3, 0, 6, 5, 7, 4};

// Returns false for a null array or for any item that is not a number (integer or real); values
// may then hold the numbers read before it.
bool readNumbers(TPDFCollection* collection, TPDFArray* array, std::vector<double>& values) {
  values.clear();
  if (!array) return false;
  for (int32_t i = 0; i < array->Count(); ++i) {
    auto* n = dynamic_cast<TPDFNumeric*>(array->GetObject(collection, i));
    if (!n) return false;
    values.push_back(static_cast<double>(n->AsFloat()));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inline images

struct TPDFRenderer::InlineImageCache {
  // One cached inline image of a content stream, found again by the offset at which its dictionary
  // starts.
  struct Item {
    int32_t Start = 0;  // just after "BI"
    std::unique_ptr<TPDFDictionary> Dictionary;
    std::unique_ptr<TPDFResImage> Image;
    int32_t End = 0;  // where reading resumes
  };
  std::vector<Item> Items;
  // A linear search; a content stream keeps at most five items (see inlineImage).
  Item* Find(int32_t start) {
    for (auto& item : Items)
      if (item.Start == start) return &item;
    return nullptr;
  }
};

// A content stream's tokens in the order they ran: the operands, and for
// each operator its entry in the operator table, its operands and where its
// text ends (an inline image's dictionary starts there).
struct TPDFRenderer::ParsedContent {
  // A step's operands are entries First to First + Count - 1 of Operands. End is the offset just
  // after the operator's text.
  struct Step {
    const Operator* Op = nullptr;  // none: operands left at the end
    std::string_view Text;
    uint32_t First = 0;
    uint32_t Count = 0;
    int32_t End = 0;
  };
  // Objects owns the tokens for as long as the record lives; Operands points into them in reading
  // order.
  std::vector<std::unique_ptr<TPDFObject>> Objects;
  std::vector<TPDFObject*> Operands;
  std::vector<Step> Steps;
};

namespace {
// Glyph procedures longer than this are read from their bytes every time;
// the operands kept for all of them are bounded too. A glyph's tokens take
// some tens of times the memory of their text.
constexpr size_t MaxParsedGlyphBytes = 64 * 1024;
constexpr size_t MaxParsedGlyphOperands = 1 << 18;
}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TPDFRenderer::TPDFRenderer() {
  InitPDFColorSpaces();
  // Optional-content states by object. KEY packs object number and generation (see ocStateLookup);
  // STATE 1 shows and 2 hides. The unique index on KEY keeps one record per object.
  OCStates = CreateMemDataSet();
  OCStates->AddField(mftInt64, "KEY", 0);
  OCStates->AddField(mftInteger, "STATE", 0);
  OCStates->AddFieldIndex(0, mitUnorderedUnique);
}

TPDFRenderer::~TPDFRenderer() = default;

// The caches are keyed by dictionaries of the collection: inline images by content dictionary,
// parsed glyph procedures by glyph dictionary. A new collection therefore empties them, and page_
// is cleared for the same reason.
void TPDFRenderer::SetCollection(TPDFCollection* collection) {
  collection_ = collection;
  page_ = nullptr;
  OCStates->Clear();
  inlineImages_.clear();
  parsedGlyphs_.clear();
  parsedGlyphOperands_ = 0;
}

void TPDFRenderer::warning(const std::string& text) {
  if (collection_) collection_->Warning(text);
}

// ---------------------------------------------------------------------------
// Pages

void TPDFRenderer::GetPageSizeInPixels(int32_t zoomPercent, int32_t& width, int32_t& height) {
  // The crop box's size at the given zoom: a 612 x 792-point box at 96 ppi and 100% is 816 x 1056
  // pixels, or 1056 x 816 when the page turns 90 or 270 degrees. No collection, no page number or
  // no crop box gives 0 x 0.
  width = height = 0;
  if (!collection_ || PageNumber <= 0) return;
  // Without a device, 96 pixels per inch are assumed.
  const int32_t ppi = DC ? DC->PixelsPerInch() : 96;
  TPDFBox box;
  if (!collection_->GetCropBox(PageNumber, box)) return;
  const double w = std::abs(static_cast<double>(box.Right) - box.Left) * ppi * zoomPercent * 0.01 / 72;
  const double h = std::abs(static_cast<double>(box.Top) - box.Bottom) * ppi * zoomPercent * 0.01 / 72;
  width = deviceRound(w);
  height = deviceRound(h);
  int32_t rotate = 0;
  collection_->GetRotate(PageNumber, rotate);
  if (rotate == 90 || rotate == 270) std::swap(width, height);
}

void TPDFRenderer::Render(const TPDFPageBox& box, const TRect& rect, int32_t supersampling) {
  Assert(collection_ != nullptr, "TPDFRenderer.Render: No PDF Collection.");
  Assert(DC != nullptr, "TPDFRenderer.Render: No destination canvas.");
  int32_t rotate = 0;
  collection_->GetRotate(PageNumber, rotate);
  // Only 90, 180 and 270 turn the page; any other Rotate value draws it upright.
  const int32_t rotation = rotate == 90 ? 1 : rotate == 180 ? 2 : rotate == 270 ? 3 : 0;
  const int64_t w = std::max(0, rect.Width()), h = std::max(0, rect.Height());
  // Capped at 4 per side; each step down takes the bitmap from 16 to 9 to 4 times the target's
  // pixels.
  int32_t n = std::min(supersampling, 4);
  // The bitmap holds n² times the target's pixels: a smaller factor keeps
  // it inside the budget, and a target beyond the budget is refused.
  while (n > 1 && w * h * n * n > MaxPDFRenderPixels) --n;
  // Without supersampling the page is drawn directly. A large target is refused only when
  // supersampling was asked for, so a plain draw of any size goes ahead.
  if (n <= 1) {
    if (supersampling > 1 && w * h > MaxPDFRenderPixels)
      fail("TPDFRenderer: Page too large to render (" + std::to_string(w) + " x " + std::to_string(h) + ").");
    RenderRotated(box, rect, rotation);
    resources_.clear();
    return;
  }
  // The page is drawn in bands of rows, one after the other, through one
  // supersampled band and its shrunk copy, which stay with the renderer for
  // the next page of the same width. A whole supersampled page is several
  // times a page's pixels: megabytes of memory that the process touched
  // afresh for each page cost more than drawing the page again for each band.
  const int64_t fullWidth = w * n, fullHeight = h * n;
  // Rows per band: as many supersampled rows as the band budget allows, rounded down to a multiple
  // of n and at least n, so each band shrinks into whole target rows. Every band but the last has
  // this height: 1000 rows in bands of 400 are drawn as 400, 400 and 200.
  const int64_t bandRows = std::max<int64_t>(1, MaxPDFBandPixels / std::max<int64_t>(1, fullWidth) / n) * n;
  const int64_t band = std::min(fullHeight, bandRows);
  // The supersampled band is reallocated only when its size changes, so the pages that follow at
  // the same width reuse it.
  if (!supersampled_ || supersampled_->Width() != fullWidth || supersampled_->Height() != band)
    supersampled_ = std::make_unique<TBitmap>(static_cast<int32_t>(fullWidth), static_cast<int32_t>(band), pf32bit);
  // ShrinkBitmapInto sizes the shrunk copy itself.
  if (!shrunk_) shrunk_ = std::make_unique<TBitmap>(0, 0, pf32bit);
  TBitmap& bitmap = *supersampled_;
  TCanvasDevice* target = DC;
  // Tells paintPath and keepThinImageVisible how many bitmap pixels make one target pixel.
  pixelSize_ = n;
  try {
    // An empty band (zero width or height) skips the loop below; this single pass still runs the
    // page's content once and draws its empty result.
    if (bitmap.Empty()) {
      DC = bitmap.Canvas().Device();
      RenderRotated(box, TRect{0, 0, bitmap.Width(), bitmap.Height()}, rotation);
      DC = target;
      ShrinkBitmapInto(bitmap, n, *shrunk_);
      TDeviceState state;
      DC->DrawBitmap(state, rect, *shrunk_, TRect{0, 0, shrunk_->Width(), shrunk_->Height()}, TBlendMode{});
    }
    for (int64_t top = 0; !bitmap.Empty() && top < fullHeight; top += band) {
      const auto rows = static_cast<int32_t>(std::min(band, fullHeight - top));
      // The band is painted as an opaque 32-bit image over the bitmap's own
      // pixels: Qt's fills and smoothed edges have their fast paths for that
      // format only (24-bit and straight-alpha surfaces take a generic path
      // that converts every span and hands it to worker threads).
      for (int32_t y = 0; y < rows; ++y) std::memset(bitmap.ScanLine(y), 0xFF, bitmap.Width() * 4);
      {
        // The QImage paints straight into the bitmap's memory. The painter's scope closes before
        // ShrinkBitmapInto reads the pixels, since QPainter finishes its drawing when it is
        // destroyed.
        QImage surface(bitmap.ScanLine(0), bitmap.Width(), rows, bitmap.BytesPerLine(), QImage::Format_RGB32);
        QPainter painter(&surface);
        TQtPainterDevice device(&painter);
        device.SetTargetImage(&surface);
        DC = &device;
        // The whole page, moved up by the rows drawn before: what lies
        // outside the band is clipped by the surface.
        RenderRotated(box,
                      TRect{0, static_cast<int32_t>(-top), bitmap.Width(), static_cast<int32_t>(fullHeight - top)},
                      rotation);
        DC = target;
      }
      ShrinkBitmapInto(bitmap, n, *shrunk_);
      // The band's place on the target: with n = 2, the band that starts at supersampled row 400
      // is drawn from target row 200, rows / n rows high.
      const auto y = static_cast<int32_t>(top / n);
      TDeviceState state;
      DC->DrawBitmap(state, TRect{rect.Left, rect.Top + y, rect.Left + shrunk_->Width(), rect.Top + y + rows / n},
                     *shrunk_, TRect{0, 0, shrunk_->Width(), rows / n}, TBlendMode{});
    }
  } catch (...) {
    // The target device and pixel size are put back before the failure passes on, so the renderer
    // is not left drawing into the scratch band.
    DC = target;
    pixelSize_ = 1;
    resources_.clear();
    throw;
  }
  pixelSize_ = 1;
  resources_.clear();
}

// Frees the band buffers; the next supersampled Render allocates them again.
void TPDFRenderer::ReleaseBuffers() {
  supersampled_.reset();
  shrunk_.reset();
}

// The memory the two band buffers hold: rows times bytes per row.
int64_t TPDFRenderer::BufferBytes() const {
  int64_t bytes = 0;
  for (const TBitmap* b : {supersampled_.get(), shrunk_.get()})
    if (b) bytes += int64_t(b->Height()) * b->BytesPerLine();
  return bytes;
}

void TPDFRenderer::RenderRotated(const TPDFPageBox& box, const TRect& rect, int32_t rotation) {
  Assert(collection_ != nullptr, "TPDFRenderer.Render: No PDF Collection.");
  Assert(DC != nullptr, "TPDFRenderer.Render: No destination canvas.");
  // page_ and the resource chain are set afresh for this page on every call.
  page_ = collection_->GetPage(PageNumber);
  resources_.clear();
  // The inherited resources: the topmost ancestor's first, the page's last.
  std::vector<TPDFDictionary*> chain;
  // Walks up through Parent nodes whose Type is Pages, at most 64 of them, so a cycle of Parent
  // links comes to an end.
  for (TPDFDictionary* node = page_; node && chain.size() < 64;) {
    chain.push_back(node);
    auto* parent = node->GetDictionary(collection_, "Parent");
    node = parent && parent->GetName(collection_, "Type") == "Pages" ? parent : nullptr;
  }
  // Pushed from the top down. findResourceObject searches from the back, so the page's own
  // resources win over those it inherits.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (auto* res = dynamic_cast<TPDFDictionary*>((*it)->GetObject(collection_, "Resources"))) resources_.push_back(res);
  // Marked-content visibility starts as shown on each page.
  visibilityStack_.clear();
  visible_ = true;
  setupPageMatrix(box, rect, rotation);
  // The page and every level that narrows the clip sit between a save and a
  // restore of the device, so the device is left as it was found.
  DC->SaveState();
  try {
    // Nothing is drawn outside the target rectangle; the save above makes this clip last only for
    // the page.
    DC->IntersectClipRect(rect);
    renderPageContent();
  } catch (...) {
    DC->RestoreState();
    resources_.clear();
    throw;
  }
  DC->RestoreState();
  resources_.clear();
}

void TPDFRenderer::setupPageMatrix(const TPDFPageBox& box0, const TRect& rect, int32_t rotation) {
  TPDFBox box = box0;
  // An empty box falls back to the crop box. Without a usable one the page cannot be placed, and
  // rendering fails.
  if (box.Left == box.Right || box.Bottom == box.Top) {
    if (!collection_->GetCropBox(PageNumber, box) || box.Left == box.Right || box.Bottom == box.Top)
      fail("TPDFRenderer: Page has no page box.");
  }
  const double L = box.Left, B = box.Bottom, R = box.Right, T = box.Top;
  const double W = static_cast<double>(rect.Right) - rect.Left, H = static_cast<double>(rect.Bottom) - rect.Top;
  TPDFRenderMatrix m{0, 0, 0, 0, 0, 0};
  // Maps page space to device pixels, with y turned downwards. Upright, box 0 0 612 792 onto rect
  // 0 0 816 1056 gives a = 1.333, d = -1.333 and f = 1056: the page's origin lands at the rect's
  // bottom-left and its top-right at the rect's top-right. Cases 1 to 3 turn the page a quarter
  // clockwise each, putting its top-left corner at the rect's top-right, bottom-right and
  // bottom-left corner in turn.
  switch (rotation & 3) {
    case 0:
      m.a = W / (R - L);
      m.d = H / (B - T);
      m.e = rect.Left - m.a * L;
      m.f = rect.Top - m.d * T;
      break;
    case 1:
      m.b = H / (R - L);
      m.c = W / (T - B);
      m.e = rect.Right - m.c * T;
      m.f = rect.Top - m.b * L;
      break;
    case 2:
      m.a = W / (L - R);
      m.d = H / (T - B);
      m.e = rect.Right - m.a * L;
      m.f = rect.Bottom - m.d * T;
      break;
    default:
      m.b = H / (L - R);
      m.c = W / (B - T);
      m.e = rect.Left - m.c * T;
      m.f = rect.Bottom - m.b * L;
      break;
  }
  pageMatrix_ = m;
}

void TPDFRenderer::resetGraphicState() {
  pendingClips_.clear();
  // A clip kept at level 0 from an earlier run, such as another annotation, is undone before the
  // state is reset, so the device's saves stay balanced.
  if (states_[0].OwnClip) DC->RestoreState();
  level_ = 0;
  // Pushes that were ignored for depth belonged to the run being ended.
  ignoredPushes_ = 0;
  TPDFGraphicState& s = states_[0];
  s = TPDFGraphicState{};
  s.CTM = pageMatrix_;
  // Both colour spaces start as DeviceGray; the rest of the state takes its defaults, with the CTM
  // set to the page matrix.
  s.StrokeColorSpace = s.FillColorSpace = PDFDeviceColorSpace("DeviceGray");
  // A page starts without a font and outside any text object: a font kept
  // from an earlier page may belong to a document that is gone.
  path_.clear();
}

// Pops every level, restoring the device state each one saved for its clips. It then drops the
// clips still waiting and undoes level 0's own clip, so only RenderRotated's save is left.
void TPDFRenderer::popToLevel0() {
  while (level_ > 0) PopGraphicState();
  dropPendingClips(0);
  if (states_[0].OwnClip) {
    DC->RestoreState();
    states_[0].OwnClip = false;
  }
}

void TPDFRenderer::renderPageContent() {
  resetGraphicState();
  // The first text of the page rebuilds the device font, whatever font the last page used.
  haveLogFont_ = false;
  try {
    TPDFObject* contents = page_->GetObject(collection_, "Contents");
    if (auto* array = dynamic_cast<TPDFArray*>(contents)) {
      TPDFBuffer joined;
      // The parts of an array of content streams are read as one. A space goes between them, so
      // the last token of one part cannot run into the first token of the next; items that are not
      // streams are skipped.
      for (int32_t i = 0; i < array->Count(); ++i) {
        auto* stream = array->GetObject<TPDFDictionary>(collection_, i);
        if (!stream) continue;
        stream->SetStreamState(2, collection_);
        joined.insert(joined.end(), stream->StreamData().begin(), stream->StreamData().end());
        joined.push_back(' ');
      }
      ExecuteContent(joined, page_);
    } else if (auto* stream = dynamic_cast<TPDFDictionary*>(contents)) {
      if (stream->StreamState() == 0) fail("TPDFRenderer: Failed to read page content (1).");
      stream->SetStreamState(2, collection_);
      ExecuteContent(stream->StreamData(), page_);
    } else if (contents) {
      fail("TPDFRenderer: Failed to read page content (1).");
    }
    // Operands left without an operator at the end of the page are an error of the content itself.
    if (!operands_.empty()) fail("TPDFRenderer: Page content incorrect.");
    // Annotations are drawn after the content, so they lie on top of it.
    drawAnnotations();
  } catch (...) {
    // On failure the operands and path are dropped and the levels popped, so the device's saves
    // are balanced when RenderRotated restores it.
    clearOperands();
    path_.clear();
    popToLevel0();
    throw;
  }
  clearOperands();
  popToLevel0();
}

// Hidden (2) annotations are never drawn, NoView (32) ones not on screen;
// a printed page shows only those marked Print (4).
bool TPDFRenderer::annotationShown(TPDFDictionary* annot) const {
  // An F entry that is missing or not a number counts as 0. F 4 shows on screen and in print, F 0
  // only on screen, and F 36 (4 + 32) only in print.
  auto* flagsObject = dynamic_cast<TPDFNumeric*>(annot->GetObject(collection_, "F"));
  const int64_t flags = flagsObject ? flagsObject->AsInteger() : 0;
  if (flags & 2) return false;
  return Printing ? (flags & 4) != 0 : (flags & 32) == 0;
}

void TPDFRenderer::drawAnnotations() {
  auto* annots = dynamic_cast<TPDFArray*>(page_->GetObject(collection_, "Annots"));
  if (!annots) return;
  for (int32_t i = 0; i < annots->Count(); ++i) {
    // The resource depth before the annotation, which recoverFrom cuts back to.
    const size_t resourceDepth = resources_.size();
    try {
      // A failing annotation is logged and left out while the others still draw; running out of
      // memory still ends the page.
      drawAnnotation(dynamic_cast<TPDFDictionary*>(annots->GetObject(collection_, i)));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      recoverFrom(e, "annotation " + std::to_string(i + 1), 0, resourceDepth);
      clearOperands();
      path_.clear();
    }
  }
}

void TPDFRenderer::drawAnnotation(TPDFDictionary* annot) {
  if (!annot || !annotationShown(annot)) return;
  // Each annotation starts from the page's initial state, not from what the content or the
  // previous annotation left behind.
  popToLevel0();
  resetGraphicState();
  auto* ap = dynamic_cast<TPDFDictionary*>(annot->GetObject(collection_, "AP"));
  // Only a normal appearance given as an indirect reference is drawn; a missing AP, or an N held
  // directly in the AP dictionary, leaves the annotation out.
  if (!ap || !dynamic_cast<TPDFReference*>(ap->Find("N"))) return;
  auto* stream = ap->GetObject<TPDFDictionary>(collection_, "N");
  if (!stream || stream->StreamState() == 0) return;
  auto form = CreateXObject(collection_, static_cast<uint8_t>(Options), stream);
  auto* formResource = dynamic_cast<TPDFResForm*>(form.get());
  std::vector<double> rect;
  // A Rect that is not four numbers fails the annotation.
  if (!readNumbers(collection_, dynamic_cast<TPDFArray*>(annot->GetObject(collection_, "Rect")), rect) ||
      rect.size() != 4)
    fail("Annot Rect: invalid Rect.");
  // Appearances that are not forms are not drawn.
  if (!formResource) return;
  // The appearance's box, turned by its Matrix, is fitted onto the
  // annotation's rectangle: an appearance drawn upside down or at another
  // size (a widget whose Matrix flips it) lands on its annotation all the
  // same. Rect may name its corners in any order.
  const auto& m = formResource->Matrix;
  const TPDFRenderMatrix matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
  const auto& box = formResource->BBox;
  // The bounding box of the box's four corners after the Matrix: BBox 0 0 100 20 with the identity
  // Matrix gives 0 to 100 by 0 to 20.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (double x : {box[0], box[2]})
    for (double y : {box[1], box[3]}) {
      const double tx = matrix.a * x + matrix.c * y + matrix.e, ty = matrix.b * x + matrix.d * y + matrix.f;
      x0 = std::min(x0, tx), x1 = std::max(x1, tx), y0 = std::min(y0, ty), y1 = std::max(y1, ty);
    }
  const double left = std::min(rect[0], rect[2]), right = std::max(rect[0], rect[2]);
  const double bottom = std::min(rect[1], rect[3]), top = std::max(rect[1], rect[3]);
  // An empty box clips everything away; an empty rectangle would squash the
  // appearance into a line.
  if (!(x1 > x0) || !(y1 > y0) || !(right > left) || !(top > bottom)) return;
  // Scale and offset of the fit: that box onto Rect 50 700 250 740 gives sx = sy = 2 and an offset
  // of (50, 700).
  const double sx = (right - left) / (x1 - x0), sy = (top - bottom) / (y1 - y0);
  // A nearly empty box can make the scale overflow; such an annotation is left out.
  if (!std::isfinite(sx) || !std::isfinite(sy)) return;
  // drawForm applies the Matrix, clips to the BBox and pushes the form's
  // resources.
  drawForm(stream, formResource->Resources, matrix * TPDFRenderMatrix{sx, 0, 0, sy, left - sx * x0, bottom - sy * y0});
}

// Form resources stack on top of the page's; popping an empty stack does nothing.
void TPDFRenderer::pushResources(TPDFDictionary* resources) { resources_.push_back(resources); }
void TPDFRenderer::popResources() {
  if (!resources_.empty()) resources_.pop_back();
}

// The innermost resources are searched first, then outwards to the page and its ancestors. The
// first category dictionary that holds the name gives the object, which may be of any kind.
TPDFObject* TPDFRenderer::findResourceObject(std::string_view category, std::string_view name) {
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
    auto* sub = dynamic_cast<TPDFDictionary*>((*it)->GetObject(collection_, category));
    if (!sub) continue;
    if (TPDFObject* value = sub->GetObject(collection_, name)) return value;
  }
  return nullptr;
}

TPDFResource* TPDFRenderer::FindResource(std::string_view category, std::string_view name) {
  TPDFObject* object = findResourceObject(category, name);
  // A name that is missing, or that names something other than a dictionary, fails the operator
  // that asked for it; AttachedResource then gives the resource object for the dictionary.
  if (!dynamic_cast<TPDFDictionary*>(object))
    fail(Format("PDF Renderer: %s resource not found: %s on page %d", std::string(category), std::string(name),
                page_ ? collection_->IndexOfPage(page_) : PageNumber));
  return AttachedResource(category, collection_, static_cast<uint8_t>(Options), object);
}

// ---------------------------------------------------------------------------
// The interpreter's main loop

const std::unordered_map<std::string, TPDFRenderer::Operator>& TPDFRenderer::operatorTable() {
  // Built once, on first use. Paint operators drop the whole path when they fail, while Skip
  // operators cut it back to what it was (see runOperator). d, i, d0, d1, MP, DP, BX and EX run
  // opIgnore, which accepts any operands; ri takes exactly one and ignores it.
  static const std::unordered_map<std::string, Operator> table = {
      {"q", {&TPDFRenderer::opPush}},
      {"Q", {&TPDFRenderer::opPop}},
      {"cm", {&TPDFRenderer::opConcat}},
      {"w", {&TPDFRenderer::opLineWidth}},
      {"J", {&TPDFRenderer::opLineCap}},
      {"j", {&TPDFRenderer::opLineJoin}},
      {"M", {&TPDFRenderer::opMiterLimit}},
      {"d", {&TPDFRenderer::opIgnore}},
      {"ri", {&TPDFRenderer::opIgnoreOne}},
      {"i", {&TPDFRenderer::opIgnore}},
      {"gs", {&TPDFRenderer::opExtGState}},
      {"m", {&TPDFRenderer::opMoveTo}},
      {"l", {&TPDFRenderer::opLineTo}},
      {"c", {&TPDFRenderer::opCurveTo}},
      {"v", {&TPDFRenderer::opCurveToV}},
      {"y", {&TPDFRenderer::opCurveToY}},
      {"h", {&TPDFRenderer::opClose}},
      {"re", {&TPDFRenderer::opRectangle}},
      {"S", {&TPDFRenderer::opStroke, Failure::Paint}},
      {"s", {&TPDFRenderer::opCloseStroke, Failure::Paint}},
      {"f", {&TPDFRenderer::opFill, Failure::Paint}},
      {"F", {&TPDFRenderer::opFill, Failure::Paint}},
      {"f*", {&TPDFRenderer::opFillEvenOdd, Failure::Paint}},
      {"B", {&TPDFRenderer::opFillStroke, Failure::Paint}},
      {"B*", {&TPDFRenderer::opFillStrokeEvenOdd, Failure::Paint}},
      {"b", {&TPDFRenderer::opCloseFillStroke, Failure::Paint}},
      {"b*", {&TPDFRenderer::opCloseFillStrokeEvenOdd, Failure::Paint}},
      {"n", {&TPDFRenderer::opEndPath}},
      {"W", {&TPDFRenderer::opClip}},
      {"W*", {&TPDFRenderer::opClipEvenOdd}},
      {"CS", {&TPDFRenderer::opStrokeColorSpace, Failure::Skip}},
      {"cs", {&TPDFRenderer::opFillColorSpace, Failure::Skip}},
      {"SC", {&TPDFRenderer::opStrokeColor, Failure::Skip}},
      {"SCN", {&TPDFRenderer::opStrokeColor, Failure::Skip}},
      {"sc", {&TPDFRenderer::opFillColor, Failure::Skip}},
      {"scn", {&TPDFRenderer::opFillColor, Failure::Skip}},
      {"G", {&TPDFRenderer::opStrokeGray, Failure::Skip}},
      {"g", {&TPDFRenderer::opFillGray, Failure::Skip}},
      {"RG", {&TPDFRenderer::opStrokeRGB, Failure::Skip}},
      {"rg", {&TPDFRenderer::opFillRGB, Failure::Skip}},
      {"K", {&TPDFRenderer::opStrokeCMYK, Failure::Skip}},
      {"k", {&TPDFRenderer::opFillCMYK, Failure::Skip}},
      {"BT", {&TPDFRenderer::opBeginText}},
      {"ET", {&TPDFRenderer::opEndText}},
      {"Tc", {&TPDFRenderer::opCharSpacing}},
      {"Tw", {&TPDFRenderer::opWordSpacing}},
      {"Tz", {&TPDFRenderer::opHorizontalScaling}},
      {"TL", {&TPDFRenderer::opLeading}},
      {"Tf", {&TPDFRenderer::opFont}},
      {"Tr", {&TPDFRenderer::opTextMode}},
      {"Ts", {&TPDFRenderer::opRise}},
      {"Td", {&TPDFRenderer::opTextMove}},
      {"TD", {&TPDFRenderer::opTextMoveLeading}},
      {"Tm", {&TPDFRenderer::opTextMatrix}},
      {"T*", {&TPDFRenderer::opNextLine}},
      {"Tj", {&TPDFRenderer::opShow, Failure::Skip}},
      {"TJ", {&TPDFRenderer::opShowArray, Failure::Skip}},
      {"'", {&TPDFRenderer::opNextLineShow, Failure::Skip}},
      {"\"", {&TPDFRenderer::opNextLineSpacingShow, Failure::Skip}},
      {"d0", {&TPDFRenderer::opIgnore}},
      {"d1", {&TPDFRenderer::opIgnore}},
      {"Do", {&TPDFRenderer::opXObject, Failure::Skip}},
      {"BI", {&TPDFRenderer::opInlineImage}},
      {"BDC", {&TPDFRenderer::opBeginMarkedContentProps}},
      {"BMC", {&TPDFRenderer::opBeginMarkedContent}},
      {"EMC", {&TPDFRenderer::opEndMarkedContent}},
      {"MP", {&TPDFRenderer::opIgnore}},
      {"DP", {&TPDFRenderer::opIgnore}},
      {"BX", {&TPDFRenderer::opIgnore}},
      {"EX", {&TPDFRenderer::opIgnore}},
      {"sh", {&TPDFRenderer::opShading, Failure::Skip}},
  };
  return table;
}

void TPDFRenderer::ExecuteContent(const TPDFBuffer& data, TPDFDictionary* contentDictionary) {
  // Runs content from its start without recording its tokens.
  executeContent(data, contentDictionary, nullptr);
}

// The renderer's reading state for a content run: one level deeper, in the
// run's resources and bytes, read at `pos`. What it was is given back when
// the run ends, also on failure.
struct TPDFRenderer::ContentScope {
  TPDFRenderer& r;
  TPDFDictionary* dictionary;
  const TPDFBuffer* data;
  int32_t* pos;
  std::string_view op;
  int32_t depth;
  // Saves depth, content dictionary, bytes, read position and operator, then points the renderer
  // at the new run. The destructor puts all five back, also when the run throws, so an outer run
  // carries on where it stopped.
  ContentScope(TPDFRenderer& renderer, const TPDFBuffer& content, TPDFDictionary* contentDictionary, int32_t& at)
      : r(renderer), dictionary(r.contentDictionary_), data(r.data_), pos(r.pos_), op(r.op_), depth(r.contentDepth_) {
    ++r.contentDepth_;
    r.contentDictionary_ = contentDictionary;
    r.data_ = &content;
    r.pos_ = &at;
  }
  ContentScope(const ContentScope&) = delete;
  ContentScope& operator=(const ContentScope&) = delete;
  ~ContentScope() {
    r.contentDepth_ = depth;
    r.contentDictionary_ = dictionary;
    r.data_ = data;
    r.pos_ = pos;
    r.op_ = op;
  }
};

void TPDFRenderer::executeContent(const TPDFBuffer& data, TPDFDictionary* contentDictionary, ParsedContent* record) {
  int32_t pos = 0;
  // pos is this run's own position; inlineImage reads and moves it through pos_.
  ContentScope scope(*this, data, contentDictionary, pos);
  const auto size = static_cast<int64_t>(data.size());
  const auto& table = operatorTable();
  SkipWhiteSpaceAndComments(data, pos);
  while (pos < size) {
    const int32_t before = pos;
    std::unique_ptr<TPDFObject> token = ParseContentToken(data, pos, true);
    // A token that consumed nothing would loop forever, so it is a read error instead.
    if (pos <= before) RaisePDFReadError(pos, "content token without bytes");
    if (auto* command = dynamic_cast<TPDFCommand*>(token.get())) {
      auto it = table.find(command->Text);
      // An unknown operator throws. At page level that ends the page; inside a form or glyph, the
      // operator that drew it may recover.
      if (it == table.end()) fail("Error parsing PDF content: Unknown command: " + command->Text);
      // op_ views the table's key, which lives as long as the program.
      op_ = it->first;
      // The operator's own token is freed at once; only operands are kept.
      token.reset();
      if (record) {
        ParsedContent::Step step;
        step.Op = &it->second;
        step.Text = it->first;
        // The current operands are the last Count entries recorded, so First indexes them in
        // record->Operands.
        step.Count = static_cast<uint32_t>(operands_.size());
        step.First = static_cast<uint32_t>(record->Operands.size() - step.Count);
        step.End = pos;
        record->Steps.push_back(step);
      }
      runOperator(it->second);
      clearOperands();
    } else {
      // At most ten operands wait for an operator; an eleventh fails the run.
      if (operands_.size() >= 10) fail("TPDFRenderer: command stack overflow.");
      operands_.push_back(token.get());
      if (record) {
        record->Operands.push_back(token.get());
        record->Objects.push_back(std::move(token));
      } else {
        // Operands belong to the record while recording and to ownedOperands_ otherwise.
        ownedOperands_.push_back(std::move(token));
      }
    }
    SkipWhiteSpaceAndComments(data, pos);
  }
  // Operands left at the end are recorded as a step without an operator, so a replay leaves them
  // behind just as this run did.
  if (record && !operands_.empty()) {
    ParsedContent::Step rest;
    rest.Count = static_cast<uint32_t>(operands_.size());
    rest.First = static_cast<uint32_t>(record->Operands.size() - rest.Count);
    record->Steps.push_back(rest);
  }
}

void TPDFRenderer::replayContent(const ParsedContent& parsed, const TPDFBuffer& data,
                                 TPDFDictionary* contentDictionary) {
  int32_t pos = 0;
  ContentScope scope(*this, data, contentDictionary, pos);
  for (const ParsedContent::Step& step : parsed.Steps) {
    // Each step gets exactly the operands it had when the bytes were read; the tokens stay owned
    // by the record.
    clearOperands();
    operands_.assign(parsed.Operands.begin() + step.First, parsed.Operands.begin() + step.First + step.Count);
    // The trailing step ends the replay with its operands left in place.
    if (!step.Op) break;
    op_ = step.Text;
    // An inline image reads its dictionary and data from the bytes after
    // its operator.
    pos = step.End;
    runOperator(*step.Op);
    clearOperands();
  }
}

void TPDFRenderer::executeGlyph(TPDFDictionary* dictionary) {
  const TPDFBuffer& data = dictionary->StreamData();
  // The cache is keyed by the glyph's stream dictionary; a hit replays the recorded steps without
  // reading the bytes again.
  auto found = parsedGlyphs_.find(dictionary);
  if (found != parsedGlyphs_.end()) return replayContent(*found->second, data, dictionary);
  // Counts procedures read from their bytes; replays are not counted.
  ++glyphProceduresRead_;
  if (data.size() > MaxParsedGlyphBytes || parsedGlyphOperands_ >= MaxParsedGlyphOperands)
    return executeContent(data, dictionary, nullptr);
  // Kept only when it ran to its end: a procedure that fails fails again,
  // from its bytes, each time it is drawn.
  auto record = std::make_unique<ParsedContent>();
  executeContent(data, dictionary, record.get());
  // A run whose operands would take the total over the budget has drawn its glyph but is not kept.
  if (parsedGlyphOperands_ + record->Operands.size() > MaxParsedGlyphOperands) return;
  // A glyph drawn inside itself was kept by the inner run already.
  if (parsedGlyphs_.count(dictionary)) return;
  parsedGlyphOperands_ += record->Operands.size();
  parsedGlyphs_.emplace(dictionary, std::move(record));
}

// An element the renderer cannot draw (a colour space, an image, a form, a
// glyph) costs that element, not the page: the levels and the path are put
// back as they were before the operator, and drawing goes on. Errors of the
// content's own syntax still end the page.
void TPDFRenderer::runOperator(const Operator& op) {
  // Fatal operators run without recovery: any failure ends the page.
  if (op.OnFailure == Failure::Fatal) return (this->*op.Run)();
  const int32_t level = level_;
  const size_t pathSize = path_.size(), resourceDepth = resources_.size();
  // Reset before the call; needOperands and wrongOperand set it to the content depth at which bad
  // operands were found.
  operandFaultDepth_ = -1;
  try {
    (this->*op.Run)();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Operands of the wrong count or kind are the content's own syntax.
    if (operandFaultDepth_ == contentDepth_) throw;
    // Levels the operator pushed, such as a form's, are popped and resources it pushed are
    // dropped; the failure goes to the debug log.
    recoverFrom(e, op_, level, resourceDepth);
    // A failed paint drops the whole path, as a successful one would. Other operators lose only
    // the entries they added, such as the glyph outlines of a partly shown string.
    if (op.OnFailure == Failure::Paint) path_.clear();
    else if (path_.size() > pathSize) path_.resize(pathSize);
  }
}

void TPDFRenderer::recoverFrom(const std::exception& e, std::string_view what, int32_t level, size_t resourceDepth) {
  while (level_ > level) PopGraphicState();
  // Only cuts back: the resource stack never grows here.
  resources_.resize(std::min(resources_.size(), resourceDepth));
  OutputDebugString("TPDFRenderer: " + std::string(what) + " left out: " + PDFWarningText(e));
}

// ---------------------------------------------------------------------------
// Operands

void TPDFRenderer::needOperands(size_t count) {
  // Requires exactly count operands. The accessors below index operands_ without checking, so each
  // operator calls this first.
  if (operands_.size() == count) return;
  operandFaultDepth_ = contentDepth_;
  fail("Error parsing PDF content: invalid parameters for command: " + std::string(op_));
}

void TPDFRenderer::wrongOperand() {
  operandFaultDepth_ = contentDepth_;
  RaisePDFReadError(0, "object is of unexpected type");
}

// Accepts integers and reals alike.
double TPDFRenderer::number(size_t index) {
  auto* n = dynamic_cast<TPDFNumeric*>(operands_[index]);
  if (!n) wrongOperand();
  return static_cast<double>(n->AsFloat());
}

// Accepts only an integer object, so a real such as 1.0 is refused.
int32_t TPDFRenderer::integer(size_t index) {
  auto* n = dynamic_cast<TPDFInteger*>(operands_[index]);
  if (!n) wrongOperand();
  return n->Value;
}

const std::string& TPDFRenderer::name(size_t index) {
  auto* n = dynamic_cast<TPDFName*>(operands_[index]);
  if (!n) wrongOperand();
  return n->Name;
}

TPDFString* TPDFRenderer::string(size_t index) {
  auto* s = dynamic_cast<TPDFString*>(operands_[index]);
  if (!s) wrongOperand();
  return s;
}

// ---------------------------------------------------------------------------
// Graphics state

void TPDFRenderer::PushGraphicState() {
  // Fails once the stack would reach MaxPDFGraphicLevels; opPush checks first and ignores such a q
  // instead.
  if (level_ + 1 >= MaxPDFGraphicLevels) fail("TPDFRenderer.PushGraphicState: Stack overflow.");
  // States are kept once created and reused by later pushes.
  if (static_cast<int32_t>(states_.size()) <= level_ + 1) states_.emplace_back();
  states_[level_ + 1] = states_[level_];
  // The copy has not saved the device for a clip of its own; its parent's clip still applies.
  states_[level_ + 1].OwnClip = false;
  ++level_;
}

void TPDFRenderer::PopGraphicState() {
  // Level 0 is never popped, so an extra Q does nothing.
  if (level_ == 0) return;
  if (states_[level_].Text.BTCount != states_[level_ - 1].Text.BTCount)
    warning("TPDFRenderer.PushGraphicState: Stack pop failed due to nested BT.");
  // Clips set at this level that nothing painted with are dropped unapplied.
  dropPendingClips(level_);
  if (states_[level_].OwnClip && DC) DC->RestoreState();
  states_[level_].OwnClip = false;
  --level_;
}

void TPDFRenderer::opPush() {
  needOperands(0);
  if (level_ + 1 >= MaxPDFGraphicLevels) {
    // The debug message is written each time the count of ignored pushes goes from 0 to 1.
    if (ignoredPushes_++ == 0) OutputDebugString("TPDFRenderer: q nested too deeply; ignored with its Q.");
    return;
  }
  PushGraphicState();
}
void TPDFRenderer::opPop() {
  needOperands(0);
  // A Q that matches an ignored q only lowers the count.
  if (ignoredPushes_ > 0) {
    --ignoredPushes_;
    return;
  }
  PopGraphicState();
}
void TPDFRenderer::opConcat() {
  needOperands(6);
  TPDFRenderMatrix m{number(0), number(1), number(2), number(3), number(4), number(5)};
  // The new matrix applies before the current CTM: after "2 0 0 2 0 0 cm", every length in user
  // space is drawn twice as long.
  states_[level_].CTM = m * states_[level_].CTM;
}
void TPDFRenderer::opLineWidth() {
  needOperands(1);
  states_[level_].LineWidth = static_cast<float>(number(0));
}
void TPDFRenderer::opLineCap() {
  needOperands(1);
  const int32_t v = integer(0);
  // Caps and joins outside 0 to 2 fail the operator; the same values in a graphics state
  // dictionary are pinned instead.
  if (v < 0 || v > 2) fail("Error parsing PDF content: invalid parameters for command: " + std::string(op_));
  states_[level_].LineCap = v;
}
void TPDFRenderer::opLineJoin() {
  needOperands(1);
  const int32_t v = integer(0);
  if (v < 0 || v > 2) fail("Error parsing PDF content: invalid parameters for command: " + std::string(op_));
  states_[level_].LineJoin = v;
}
void TPDFRenderer::opMiterLimit() {
  needOperands(1);
  states_[level_].MiterLimit = static_cast<float>(number(0));
}
void TPDFRenderer::opIgnore() {}
void TPDFRenderer::opIgnoreOne() { needOperands(1); }

void TPDFRenderer::opExtGState() {
  needOperands(1);
  const std::string key = name(0);
  // Looked up without FindResource, so a missing name only warns instead of failing.
  auto* dictionary = dynamic_cast<TPDFDictionary*>(findResourceObject("ExtGState", key));
  if (!dictionary) {
    // A missing state leaves the current one as it is.
    warning(Format("PDF Renderer: %s resource not found: %s on page %d", std::string("ExtGState"), key,
                   page_ ? collection_->IndexOfPage(page_) : PageNumber));
    return;
  }
  TPDFGraphicState& s = states_[level_];
  auto num = [&](TPDFObject* o, double& out) {
    if (auto* n = dynamic_cast<TPDFNumeric*>(o)) {
      out = static_cast<double>(n->AsFloat());
      return true;
    }
    return false;
  };
  // Only LW, LC, LJ, ML, CA, ca and Font are taken; other keys, and values of the wrong kind, are
  // passed over.
  for (int32_t i = 0; i < dictionary->Count(); ++i) {
    const std::string& k = dictionary->GetKey(i);
    TPDFObject* value = dictionary->GetObject(collection_, k);
    double v = 0;
    if (k == "LW") {
      if (num(value, v)) s.LineWidth = static_cast<float>(v);
    } else if (k == "LC") {
      // Values outside the three known ones are pinned to the nearest.
      if (auto* n = dynamic_cast<TPDFInteger*>(value)) s.LineCap = std::clamp(n->Value, 0, 2);
    } else if (k == "LJ") {
      if (auto* n = dynamic_cast<TPDFInteger*>(value)) s.LineJoin = std::clamp(n->Value, 0, 2);
    } else if (k == "ML") {
      if (num(value, v)) s.MiterLimit = static_cast<float>(v);
    } else if (k == "CA") {
      if (num(value, v)) s.StrokeAlpha = static_cast<float>(v);
    } else if (k == "ca") {
      if (num(value, v)) s.FillAlpha = static_cast<float>(v);
    } else if (k == "Font") {
      auto* array = dynamic_cast<TPDFArray*>(value);
      if (!array || array->Count() != 2) fail("Error parsing PDF content: invalid parameters for command: " + std::string(op_));
      // The font is either the name of a Font resource or a font dictionary itself; anything else
      // leaves font and size as they were.
      TPDFObject* font = array->GetItem(0);
      TPDFResFont* resource = nullptr;
      if (auto* fontName = dynamic_cast<TPDFName*>(font)) {
        resource = dynamic_cast<TPDFResFont*>(FindResource("Font", fontName->Name));
      } else if (auto* fontDictionary = dynamic_cast<TPDFDictionary*>(array->GetObject(collection_, 0))) {
        resource = dynamic_cast<TPDFResFont*>(
            AttachedResource("Font", collection_, static_cast<uint8_t>(Options), fontDictionary));
      } else {
        continue;
      }
      auto* size = dynamic_cast<TPDFNumeric*>(array->GetObject(collection_, 1));
      // A size that is not a number fails the operator.
      if (!size) RaisePDFReadError(0, "object is of unexpected type");
      s.Text.Font = resource;
      s.Text.Size = static_cast<float>(size->AsFloat());
    }
  }
}

// ---------------------------------------------------------------------------
// Paths

TPoint TPDFRenderer::toDevice(double x, double y) const {
  const TPDFRenderMatrix& m = states_[level_].CTM;
  // Points are stored in device pixels at once, so a later cm does not move the path already
  // built.
  return {deviceRound(m.a * x + m.c * y + m.e), deviceRound(m.b * x + m.d * y + m.f)};
}

void TPDFRenderer::addEntry(const TPDFPathEntry& entry) {
  // Grows by half plus four entries.
  if (path_.size() == path_.capacity()) path_.reserve(path_.size() + path_.size() / 2 + 4);
  path_.push_back(entry);
}

void TPDFRenderer::addMoveTo(TPoint p) {
  // A move right after a move replaces it: "10 10 m 20 20 m" keeps only 20 20.
  if (!path_.empty() && path_.back().Kind == TPDFPathEntry::MoveTo) {
    path_.back().Points[0] = p;
    return;
  }
  TPDFPathEntry e;
  e.Kind = TPDFPathEntry::MoveTo;
  e.Points[0] = p;
  addEntry(e);
}

void TPDFRenderer::requireStart(const char* op) {
  // Lines and curves need a current point: a path that is empty or has just been closed needs an m
  // first.
  if (path_.empty() || path_.back().Kind == TPDFPathEntry::Close)
    fail(std::string("TPDFRenderer: Pathbuilding: Need a start (") + op + ").");
}

void TPDFRenderer::closePath() {
  if (path_.empty()) return;
  // A path that ends in a move loses that move instead of gaining a close, so "5 5 m h" on its own
  // leaves nothing.
  if (path_.back().Kind == TPDFPathEntry::MoveTo) {
    path_.pop_back();
    return;
  }
  TPDFPathEntry e;
  e.Kind = TPDFPathEntry::Close;
  addEntry(e);
}

void TPDFRenderer::opMoveTo() {
  needOperands(2);
  addMoveTo(toDevice(number(0), number(1)));
}
void TPDFRenderer::opLineTo() {
  needOperands(2);
  requireStart("l");
  TPDFPathEntry e;
  e.Kind = TPDFPathEntry::LineTo;
  e.Points[0] = toDevice(number(0), number(1));
  addEntry(e);
}
void TPDFRenderer::opCurveTo() {
  needOperands(6);
  requireStart("c");
  TPDFPathEntry e;
  e.Kind = TPDFPathEntry::CurveTo;
  e.Points[0] = toDevice(number(0), number(1));
  e.Points[1] = toDevice(number(2), number(3));
  e.Points[2] = toDevice(number(4), number(5));
  addEntry(e);
}
void TPDFRenderer::opCurveToV() {
  needOperands(4);
  requireStart("v");
  const TPDFPathEntry& last = path_.back();
  TPDFPathEntry e;
  e.Kind = TPDFPathEntry::CurveTo;
  // The current point: a curve's end point; every other entry (a glyph run
  // included) has it as its first point.
  e.Points[0] = last.Kind == TPDFPathEntry::CurveTo ? last.Points[2] : last.Points[0];
  e.Points[1] = toDevice(number(0), number(1));
  e.Points[2] = toDevice(number(2), number(3));
  addEntry(e);
}
void TPDFRenderer::opCurveToY() {
  needOperands(4);
  requireStart("y");
  TPDFPathEntry e;
  e.Kind = TPDFPathEntry::CurveTo;
  // The second control point coincides with the end point.
  e.Points[0] = toDevice(number(0), number(1));
  e.Points[1] = e.Points[2] = toDevice(number(2), number(3));
  addEntry(e);
}
void TPDFRenderer::opClose() {
  needOperands(0);
  closePath();
}
void TPDFRenderer::opRectangle() {
  needOperands(4);
  const double x = number(0), y = number(1), w = number(2), h = number(3);
  // A rectangle starts its own subpath and needs no current point; a negative width or height
  // draws it the other way.
  addMoveTo(toDevice(x, y));
  for (TPoint p : {toDevice(x + w, y), toDevice(x + w, y + h), toDevice(x, y + h)}) {
    TPDFPathEntry e;
    e.Kind = TPDFPathEntry::LineTo;
    e.Points[0] = p;
    addEntry(e);
  }
  TPDFPathEntry close;
  close.Kind = TPDFPathEntry::Close;
  addEntry(close);
}

void TPDFRenderer::opStroke() {
  needOperands(0);
  // Paint flags: 1 strokes, 2 fills, and 4 fills by the even-odd rule.
  paintPath(1);
}
void TPDFRenderer::opCloseStroke() {
  needOperands(0);
  closePath();
  paintPath(1);
}
void TPDFRenderer::opFill() {
  needOperands(0);
  paintPath(2);
}
void TPDFRenderer::opFillEvenOdd() {
  needOperands(0);
  paintPath(2 | 4);
}
void TPDFRenderer::opFillStroke() {
  needOperands(0);
  paintPath(1 | 2);
}
void TPDFRenderer::opFillStrokeEvenOdd() {
  needOperands(0);
  paintPath(1 | 2 | 4);
}
void TPDFRenderer::opCloseFillStroke() {
  needOperands(0);
  closePath();
  paintPath(1 | 2);
}
void TPDFRenderer::opCloseFillStrokeEvenOdd() {
  needOperands(0);
  closePath();
  paintPath(1 | 2 | 4);
}
void TPDFRenderer::opEndPath() {
  needOperands(0);
  // The path is dropped unpainted; clips that W took from it stay pending.
  path_.clear();
}
void TPDFRenderer::opClip() {
  needOperands(0);
  clipPath(false);
}
void TPDFRenderer::opClipEvenOdd() {
  needOperands(0);
  clipPath(true);
}

TDeviceState TPDFRenderer::deviceState() const {
  const TPDFGraphicState& s = states_[level_];
  TDeviceState st;
  st.Pen.Color = plainColor(s.StrokeColor);
  st.Pen.Geometric = true;
  // The line width scales by the length of the CTM's first column: width 0.75 under a CTM with a =
  // 1.333 and b = 0 gives a 1-pixel pen. A scale that is not finite gives 0.
  const double scale = std::sqrt(s.CTM.a * s.CTM.a + s.CTM.b * s.CTM.b) * s.LineWidth;
  st.Pen.Width = std::isfinite(scale) ? static_cast<int32_t>(std::lround(std::clamp(scale, 0.0, 1e6))) : 0;
  // Out-of-range caps and joins are pinned to 0 to 2 here as well.
  st.Pen.EndCap = static_cast<TPenEndCap>(std::clamp(s.LineCap, 0, 2));
  st.Pen.Join = static_cast<TPenJoin>(std::clamp(s.LineJoin, 0, 2));
  st.Pen.MiterLimit = s.MiterLimit;
  st.Brush.Color = plainColor(s.FillColor);
  st.Brush.Style = bsSolid;
  st.Font = deviceFont_;
  st.TransparentText = true;
  st.TextAlign = TA_BASELINE;
  st.PolyFillMode = WINDING;
  st.AntiAlias = true;
  return st;
}

void TPDFRenderer::buildDevicePath() { buildDevicePath(path_, pathFonts_, deviceState()); }

void TPDFRenderer::buildDevicePath(const std::vector<TPDFPathEntry>& path, const std::vector<TFontData>& fonts,
                                   const TDeviceState& st) {
  DC->BeginPath();
  // Glyph runs are outlined in their own fonts, not in the last one selected.
  TDeviceState glyphs = st;
  // Index of the font selected for glyph runs, SIZE_MAX for none yet; an index beyond the list
  // keeps the font already in use.
  size_t glyphFont = SIZE_MAX;
  for (const TPDFPathEntry& e : path) {
    switch (e.Kind) {
      case TPDFPathEntry::MoveTo: DC->MoveTo(st, e.Points[0]); break;
      case TPDFPathEntry::LineTo: DC->LineTo(st, e.Points[0]); break;
      case TPDFPathEntry::CurveTo: DC->BezierTo(st, e.Points[0], e.Points[1], e.Points[2]); break;
      case TPDFPathEntry::Close: DC->CloseFigure(); break;
      case TPDFPathEntry::GlyphRun:
        if (e.Font != glyphFont && e.Font < fonts.size()) {
          glyphFont = e.Font;
          glyphs.Font = fonts[glyphFont];
        }
        DC->TextOut(glyphs, e.Points[0].X, e.Points[0].Y, e.GlyphIndex ? ETO_GLYPH_INDEX : 0, nullptr,
                    UnicodeString(e.Units, e.UnitCount));
        break;
    }
  }
  DC->EndPath();
}

void TPDFRenderer::paintPath(uint32_t flags) {
  // Hidden optional content and an empty path draw nothing, but the path is used up either way.
  if (!visible_ || path_.empty()) {
    path_.clear();
    return;
  }
  TDeviceState st = deviceState();
  st.PolyFillMode = (flags & 4) ? ALTERNATE : WINDING;
  // Thin strokes on whole pixels where the page is drawn without
  // supersampling (a supersampled page's pixels are averaged afterwards);
  // stroked glyph outlines keep their shapes.
  st.StrokeAdjust = pixelSize_ == 1 && std::none_of(path_.begin(), path_.end(), [](const TPDFPathEntry& e) {
                      return e.Kind == TPDFPathEntry::GlyphRun;
                    });
  // Only pure fills are widened; a stroke has its own width.
  if ((flags & 3) == 2) keepThinFillVisible();
  // Waiting clips are built and applied first, each in its own BeginPath and EndPath, before this
  // path is built for painting.
  applyPendingClips();
  buildDevicePath();
  if ((flags & 3) == 3) DC->StrokeAndFillPath(st);
  else if (flags & 1) DC->StrokePath(st);
  else DC->FillPath(st);
  path_.clear();
}

// A fill thinner than a device pixel rounds to a path without area and would
// vanish, or show on some rows and not on others. It covers one row (or
// column) of device pixels instead, as other renderers show such rules.
void TPDFRenderer::keepThinFillVisible() {
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  bool segments = false;
  for (const TPDFPathEntry& e : path_) {
    // Text outlines are left as they are.
    if (e.Kind == TPDFPathEntry::GlyphRun) return;
    if (e.Kind == TPDFPathEntry::Close) continue;
    segments = segments || e.Kind != TPDFPathEntry::MoveTo;
    for (int k = 0; k < (e.Kind == TPDFPathEntry::CurveTo ? 3 : 1); ++k) {
      minX = std::min(minX, e.Points[k].X);
      maxX = std::max(maxX, e.Points[k].X);
      minY = std::min(minY, e.Points[k].Y);
      maxY = std::max(maxY, e.Points[k].Y);
    }
  }
  // There is nothing to widen when only moves were given or the points span both axes. A rule from
  // (100, 200) to (300, 200) becomes the rectangle from 100, 200 to 300, 201.
  if (!segments || (minX < maxX && minY < maxY)) return;
  if (maxX == minX) ++maxX;
  if (maxY == minY) ++maxY;
  path_.clear();
  addMoveTo({minX, minY});
  for (TPoint p : {TPoint{maxX, minY}, TPoint{maxX, maxY}, TPoint{minX, maxY}}) {
    TPDFPathEntry e;
    e.Kind = TPDFPathEntry::LineTo;
    e.Points[0] = p;
    addEntry(e);
  }
  TPDFPathEntry close;
  close.Kind = TPDFPathEntry::Close;
  addEntry(close);
}

void TPDFRenderer::clipPath(bool evenOdd) {
  if (path_.empty()) return;
  TDeviceState st = deviceState();
  st.PolyFillMode = evenOdd ? ALTERNATE : WINDING;
  // The clip waits until something is painted, and the path stays for the n or paint operator that
  // follows W.
  pendingClips_.push_back(PendingClip{level_, path_, st, pathFonts_});
}

void TPDFRenderer::applyPendingClips() {
  // In the order given, so each level's save comes before the deeper ones'.
  for (const PendingClip& clip : pendingClips_) {
    // Each level saves the device once for all its clips; PopGraphicState or popToLevel0 restores
    // that save.
    TPDFGraphicState& s = states_[clip.Level];
    if (!s.OwnClip) {
      DC->SaveState();
      s.OwnClip = true;
    }
    buildDevicePath(clip.Path, clip.Fonts, clip.State);
    DC->ClipPath(clip.State);
  }
  pendingClips_.clear();
}

// Levels in the list never decrease, because a level's clips are dropped when it pops, before any
// shallower level can add one; so dropping from the back is enough.
void TPDFRenderer::dropPendingClips(int32_t fromLevel) {
  while (!pendingClips_.empty() && pendingClips_.back().Level >= fromLevel) pendingClips_.pop_back();
}

// ---------------------------------------------------------------------------
// Colour

TPDFColorSpace* TPDFRenderer::colorSpaceByName(const std::string& spaceName) {
  // Pattern is tried first, then the device spaces by name, then the ColorSpace resources.
  if (spaceName == "Pattern") return PDFPatternColorSpace();
  if (TPDFColorSpace* space = PDFDeviceColorSpace(spaceName)) return space;
  TPDFObject* object = findResourceObject("ColorSpace", spaceName);
  TPDFColorSpace* space = object ? PDFColorSpaceFactory(collection_, object) : nullptr;
  if (!space) {
    std::string text = "Unknown Colorspace (using blackness): " + spaceName;
    if (object) text += " = " + AsPDFText(*object);
    warning(text);
  }
  // Null for an unknown space; colours set in it then come out black (see evaluateColor).
  return space;
}

uint32_t TPDFRenderer::evaluateColor(TPDFColorSpace* space) {
  if (!space) return 0;
  // The space reads the operands as they stand, whatever their count.
  return space->GetColor(operands_);
}

void TPDFRenderer::opStrokeColorSpace() {
  needOperands(1);
  states_[level_].StrokeColorSpace = colorSpaceByName(name(0));
}
void TPDFRenderer::opFillColorSpace() {
  needOperands(1);
  states_[level_].FillColorSpace = colorSpaceByName(name(0));
}
void TPDFRenderer::opStrokeColor() {
  states_[level_].StrokeColor = evaluateColor(states_[level_].StrokeColorSpace);
}
void TPDFRenderer::opFillColor() { states_[level_].FillColor = evaluateColor(states_[level_].FillColorSpace); }
void TPDFRenderer::opStrokeGray() {
  states_[level_].StrokeColorSpace = PDFDeviceColorSpace("DeviceGray");
  // G, RG and K set the device space, then read the colour from the same operands.
  opStrokeColor();
}
void TPDFRenderer::opFillGray() {
  states_[level_].FillColorSpace = PDFDeviceColorSpace("DeviceGray");
  opFillColor();
}
void TPDFRenderer::opStrokeRGB() {
  states_[level_].StrokeColorSpace = PDFDeviceColorSpace("DeviceRGB");
  opStrokeColor();
}
void TPDFRenderer::opFillRGB() {
  states_[level_].FillColorSpace = PDFDeviceColorSpace("DeviceRGB");
  opFillColor();
}
void TPDFRenderer::opStrokeCMYK() {
  states_[level_].StrokeColorSpace = PDFDeviceColorSpace("DeviceCMYK");
  opStrokeColor();
}
void TPDFRenderer::opFillCMYK() {
  states_[level_].FillColorSpace = PDFDeviceColorSpace("DeviceCMYK");
  opFillColor();
}

// ---------------------------------------------------------------------------
// Text

void TPDFRenderer::flushTextPath(bool evenOddClip) {
  const uint8_t mode = states_[level_].Text.Mode;
  if (!path_.empty()) {
    // The clip is taken before painting, since painting clears the path.
    if (mode & PDFTextClip) clipPath(evenOddClip);
    if (mode & (PDFTextStroke | PDFTextFill)) {
      uint32_t flags = 0;
      if (mode & PDFTextStroke) flags |= 1;
      if (mode & PDFTextFill) flags |= 2;
      paintPath(flags);
    }
  }
  // The collected outlines are used up even when the mode neither clips nor paints.
  path_.clear();
}

void TPDFRenderer::opBeginText() {
  needOperands(0);
  TPDFTextState& t = states_[level_].Text;
  // BT only counts nesting; Tm and Tlm start afresh.
  ++t.BTCount;
  t.Tm = t.Tlm = PDFIdentityMatrix;
}

void TPDFRenderer::opEndText() {
  needOperands(0);
  TPDFTextState& t = states_[level_].Text;
  --t.BTCount;
  // The outermost ET emits the outlines that glyphs added to the path in stroke and clip modes;
  // filled glyphs have gone out through the glyph run instead.
  if (t.BTCount == 0 && t.Mode != PDFTextFill) flushTextPath(false);
}

void TPDFRenderer::opCharSpacing() {
  needOperands(1);
  states_[level_].Text.Tc = static_cast<float>(number(0));
}
void TPDFRenderer::opWordSpacing() {
  needOperands(1);
  states_[level_].Text.Tw = static_cast<float>(number(0));
}
void TPDFRenderer::opHorizontalScaling() {
  needOperands(1);
  states_[level_].Text.Tz = static_cast<float>(number(0));
}
void TPDFRenderer::opLeading() {
  needOperands(1);
  states_[level_].Text.TL = static_cast<float>(number(0));
}
void TPDFRenderer::opFont() {
  needOperands(2);
  const std::string fontName = name(0);
  const double size = number(1);
  // A name that finds no dictionary fails here. A resource that is not a font leaves Font null, so
  // the next string shown fails.
  auto* font = dynamic_cast<TPDFResFont*>(FindResource("Font", fontName));
  states_[level_].Text.Font = font;
  states_[level_].Text.Size = static_cast<float>(size);
}
void TPDFRenderer::opTextMode() {
  needOperands(1);
  const int32_t v = integer(0);
  TPDFTextState& t = states_[level_].Text;
  // Outlines collected under the old mode are emitted before the mode changes.
  if (t.BTCount > 0 && t.Mode != PDFTextFill && !path_.empty()) flushTextPath(true);
  // Any integer picks one of the eight entries: 9 acts as 1, and -1 as 7.
  t.Mode = TextModes[static_cast<uint32_t>(v) % 8];
}
void TPDFRenderer::opRise() {
  needOperands(1);
  states_[level_].Text.Ts = static_cast<float>(number(0));
}

void TPDFRenderer::nextLine(double tx, double ty) {
  TPDFTextState& t = states_[level_].Text;
  const TPDFMatrix& l = t.Tlm;
  // Moves the line matrix by (tx, ty) in its own coordinates and starts Tm there: from a line at
  // (72, 700) with an upright matrix, "0 -14 Td" starts the next line at (72, 686).
  const double x = l[0] * tx + l[2] * ty + l[4], y = l[1] * tx + l[3] * ty + l[5];
  t.Tlm[4] = static_cast<float>(x);
  t.Tlm[5] = static_cast<float>(y);
  t.Tm = t.Tlm;
}

void TPDFRenderer::opTextMove() {
  needOperands(2);
  nextLine(number(0), number(1));
}
void TPDFRenderer::opTextMoveLeading() {
  needOperands(2);
  const double tx = number(0), ty = number(1);
  // "0 -14 TD" also sets the leading to 14.
  states_[level_].Text.TL = static_cast<float>(-ty);
  nextLine(tx, ty);
}
void TPDFRenderer::opTextMatrix() {
  needOperands(6);
  TPDFTextState& t = states_[level_].Text;
  t.Tlm = TPDFMatrix{static_cast<float>(number(0)), static_cast<float>(number(1)), static_cast<float>(number(2)),
                     static_cast<float>(number(3)), static_cast<float>(number(4)), static_cast<float>(number(5))};
  t.Tm = t.Tlm;
}
void TPDFRenderer::opNextLine() {
  needOperands(0);
  nextLine(0, -states_[level_].Text.TL);
}
void TPDFRenderer::opShow() {
  // A Tj with no operand does nothing; with any count other than one, it fails.
  if (operands_.empty()) return;
  needOperands(1);
  showString(string(0)->Data);
}
void TPDFRenderer::opNextLineShow() {
  needOperands(1);
  nextLine(0, -states_[level_].Text.TL);
  showString(string(0)->Data);
}
void TPDFRenderer::opNextLineSpacingShow() {
  needOperands(3);
  TPDFTextState& t = states_[level_].Text;
  t.Tw = static_cast<float>(number(0));
  t.Tc = static_cast<float>(number(1));
  nextLine(0, -t.TL);
  showString(string(2)->Data);
}

void TPDFRenderer::opShowArray() {
  needOperands(1);
  auto* array = dynamic_cast<TPDFArray*>(operands_[0]);
  if (!array) RaisePDFReadError(0, "object is of unexpected type");
  // The glyphs of all strings go out together at the end; those shown before
  // a failure still do.
  textArray_ = true;
  try {
    showArray(array);
  } catch (...) {
    textArray_ = false;
    flushGlyphs();
    throw;
  }
  textArray_ = false;
  flushGlyphs();
}

void TPDFRenderer::showArray(TPDFArray* array) {
  for (int32_t i = 0; i < array->Count(); ++i) {
    TPDFObject* item = array->GetItem(i);
    if (auto* n = dynamic_cast<TPDFNumeric*>(item)) {
      TPDFTextState& t = states_[level_].Text;
      // A number moves the next glyph back by thousandths of the font size. With size 12 and Tz
      // 100, -250 moves it 3 units forward along Tm's x axis, and 120 moves it 1.44 back.
      const float shift = -static_cast<float>(n->AsFloat());
      // Along the writing direction, without spacing.
      if (t.Font && t.Font->Vertical()) {
        t.Font->AdvanceText(t, shift, 0, false, false);
      } else {
        const float tx = shift / 1000 * t.Size * t.Tz / 100;
        t.Tm[4] += tx * t.Tm[0];
        t.Tm[5] += tx * t.Tm[1];
      }
    } else if (auto* s = dynamic_cast<TPDFString*>(item)) {
      showString(s->Data);
    } else {
      // Other items are skipped with a warning.
      warning("Invalid object in TJ array: " + item->AsHTML());
    }
  }
}

void TPDFRenderer::showString(const std::string& bytes) {
  TPDFGraphicState& s = states_[level_];
  TPDFTextState& t = s.Text;
  if (!t.Font) fail("TPDFRenderer: Text shown without a font.");
  // Hidden content, and text in the mode stored as 0, draw in PDFInvisibleTextColor.
  const uint32_t color = visible_ && t.Mode != 0 ? s.FillColor : PDFInvisibleTextColor;
  TPDFTextCallbacks callbacks;
  callbacks.Glyph = &TPDFRenderer::glyphOutput;
  callbacks.GlyphData = this;
  callbacks.Select = &TPDFRenderer::fontSelect;
  callbacks.SelectData = this;
  callbacks.Form = &TPDFRenderer::formDraw;
  callbacks.FormData = this;
  const TPDFRenderMatrix& m = s.CTM;
  const TPDFMatrix ctm{static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                       static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f)};
  // The font advances the text state it is given: the one of this level.
  if (textArray_) return t.Font->DrawText(bytes, callbacks, color, t, ctm);
  // Outside TJ, each string's glyphs go out when it ends, also when drawing it failed part of the
  // way through.
  try {
    t.Font->DrawText(bytes, callbacks, color, t, ctm);
  } catch (...) {
    flushGlyphs();
    throw;
  }
  flushGlyphs();
}

void TPDFRenderer::flushGlyphs() {
  if (glyphRun_.empty()) return;
  // Emptied first: a failure while drawing must not leave them for the next
  // text.
  std::vector<TGlyphPlacement> glyphs;
  std::u16string units;
  glyphs.swap(glyphRun_);
  units.swap(glyphRunUnits_);
  try {
    applyPendingClips();
    DC->GlyphsOut(glyphRunState_, glyphRunIndex_ ? ETO_GLYPH_INDEX : 0, glyphs.data(), glyphs.size(), units.data());
  } catch (...) {
    glyphs.clear();
    units.clear();
    // On failure the emptied buffers are handed back as well, and the failure passes on.
    glyphRun_.swap(glyphs);
    glyphRunUnits_.swap(units);
    throw;
  }
  // The buffers are kept for the next text.
  glyphs.clear();
  units.clear();
  glyphRun_.swap(glyphs);
  glyphRunUnits_.swap(units);
}

void TPDFRenderer::glyphOutput(void* data, const uint16_t* units, int32_t count, bool glyphIndex, float x, float y) {
  auto* self = static_cast<TPDFRenderer*>(data);
  // Glyphs larger than any page only advance: drawing them costs memory
  // and time and shows nothing useful.
  const TFontData& font = self->deviceFont_;
  double stretch = 1;
  // The glyph shape's largest stretch, at least 1: a 20000-pixel em, or a 10000-pixel one
  // stretched twice, exceeds the 16384 limit and is skipped.
  for (float v : font.Shape) stretch = std::max(stretch, static_cast<double>(std::abs(v)));
  if (count <= 0 || std::abs(static_cast<double>(font.Height)) * stretch > MaxGlyphPixels) return;
  const TPoint at{deviceRound(x), deviceRound(y)};
  if (self->states_[self->level_].Text.Mode == PDFTextFill) {
    if (!self->visible_) return;
    // The glyphs of one text share their state: they wait for its end and
    // go out together (see flushGlyphs).
    std::vector<TGlyphPlacement>& run = self->glyphRun_;
    // One GlyphsOut call takes a single glyph-index flag, so a change of flag starts a new run.
    if (!run.empty() && self->glyphRunIndex_ != glyphIndex) self->flushGlyphs();
    if (run.empty()) {
      // A run's state, font and colour included, is taken at its first glyph; fontSelect flushes
      // the run before either changes.
      self->glyphRunState_ = self->deviceState();
      self->glyphRunIndex_ = glyphIndex;
    }
    TGlyphPlacement g;
    g.X = at.X;
    g.Y = at.Y;
    // The glyph is placed at its rounded origin; devices that can place it
    // finer get the rest, so that glyphs keep their spacing at the
    // resolution they are drawn at.
    if (std::isfinite(x) && std::isfinite(y)) {
      // x = 10.3 is placed at 10 with offset 0.3, and x = 10.6 at 11 with offset -0.4.
      g.OffsetX = std::clamp(static_cast<double>(x) - at.X, -0.5, 0.5);
      g.OffsetY = std::clamp(static_cast<double>(y) - at.Y, -0.5, 0.5);
    }
    // Start and Count locate the glyph's units in glyphRunUnits_.
    g.Start = static_cast<uint32_t>(self->glyphRunUnits_.size());
    g.Count = static_cast<uint32_t>(count);
    self->glyphRunUnits_.append(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(count));
    run.push_back(g);
    return;
  }
  // The fonts belong to the path: a new path starts a new list.
  std::vector<TFontData>& fonts = self->pathFonts_;
  if (self->path_.empty()) fonts.clear();
  // A font is added only when it differs from the last one; each entry refers to its font by
  // index.
  if (fonts.empty() || !(fonts.back() == self->deviceFont_)) fonts.push_back(self->deviceFont_);
  // A path entry holds up to three units; longer runs become several
  // entries at the same origin.
  for (int32_t i = 0; i < count; i += 3) {
    TPDFPathEntry e;
    e.Kind = TPDFPathEntry::GlyphRun;
    e.Points[0] = at;
    e.GlyphIndex = glyphIndex;
    e.Font = static_cast<uint32_t>(fonts.size() - 1);
    // Seven units give entries of 3, 3 and 1.
    e.UnitCount = static_cast<uint8_t>(std::min(3, count - i));
    std::copy(units + i, units + i + e.UnitCount, e.Units);
    self->addEntry(e);
  }
}

void TPDFRenderer::fontSelect(void* data, const TLogFontA& font, const TPDFGlyphShape& shape, uint32_t color) {
  auto* self = static_cast<TPDFRenderer*>(data);
  // Counts as changed when no font has been selected on this page yet, or when the logical font or
  // the shape differs.
  const bool changed = !self->haveLogFont_ || !SameLogFont(font, self->lastLogFont_) || shape != self->lastShape_;
  // Glyphs waiting to be drawn keep the font and colour they were shown in.
  if (changed || self->deviceFont_.Color != plainColor(color)) self->flushGlyphs();
  if (changed) {
    self->lastLogFont_ = font;
    self->lastShape_ = shape;
    self->haveLogFont_ = true;
    TFontData& f = self->deviceFont_;
    f.Name = LogFontFaceName(font);
    f.Height = font.lfHeight;
    f.Style = TFontStyles{};
    f.Weight = font.lfWeight;
    if (font.lfWeight >= 600) f.Style.Include(fsBold);
    if (font.lfItalic) f.Style.Include(fsItalic);
    f.Orientation = font.lfEscapement;
    f.Shape = shape;
  }
  // The colour is updated every time, also when the font stays the same.
  self->deviceFont_.Color = plainColor(color);
}

void TPDFRenderer::formDraw(void* data, TPDFDictionary* stream, TPDFDictionary* resources, const TPDFMatrix& m) {
  auto* self = static_cast<TPDFRenderer*>(data);
  // A glyph procedure draws in order with the glyphs before it, and its own
  // text is shown as text of its own.
  self->flushGlyphs();
  const bool textArray = self->textArray_;
  // Cleared so that the procedure's own text flushes its glyphs itself; the caller's value is put
  // back afterwards.
  self->textArray_ = false;
  try {
    self->drawForm(stream, resources, TPDFRenderMatrix{m[0], m[1], m[2], m[3], m[4], m[5]}, true);
  } catch (...) {
    self->textArray_ = textArray;
    throw;
  }
  self->textArray_ = textArray;
}

// ---------------------------------------------------------------------------
// XObjects, forms and images

bool TPDFRenderer::optionalContentVisible(TPDFDictionary* ocDictionary) {
  auto properties = CreateProperties(collection_, static_cast<uint8_t>(Options), ocDictionary);
  // Content with no properties object counts as visible.
  return !properties || properties->IsVisible(static_cast<uint8_t>(Options), &TPDFRenderer::ocStateLookup, this);
}

void TPDFRenderer::ocStateLookup(void* data, TPDFDictionary* dictionary, bool& visible) {
  auto* self = static_cast<TPDFRenderer*>(data);
  int32_t number = 0, generation = -1;
  if (self->collection_) self->collection_->FindObjectNumber(dictionary, number, generation);
  // Object number in the low half, generation in the high half: object 12, generation 0 is key 12.
  const int64_t key = static_cast<int64_t>(static_cast<uint32_t>(number)) |
                      (static_cast<int64_t>(static_cast<uint32_t>(generation)) << 32);
  if (TMemRecord* record = self->OCStates->FindInt64(0, key)) {
    const int32_t state = record->GetInteger(1);
    // Any other state, or no record at all, leaves visible as the caller set it.
    if (state == 1) visible = true;
    else if (state == 2) visible = false;
  }
}

void TPDFRenderer::opXObject() {
  needOperands(1);
  TPDFResource* resource = FindResource("XObject", name(0));
  // FindResource fails for a missing name; a resource without a dictionary draws nothing.
  if (!resource || !resource->Dictionary) return;
  if (auto* oc = dynamic_cast<TPDFDictionary*>(resource->Dictionary->GetObject(collection_, "OC")))
    if (!optionalContentVisible(oc)) return;
  // XObjects that are neither images nor forms are passed over.
  if (auto* image = dynamic_cast<TPDFResImage*>(resource)) {
    drawImage(image);
  } else if (auto* form = dynamic_cast<TPDFResForm*>(resource)) {
    const auto& m = form->Matrix;
    drawForm(form->Dictionary, form->Resources, TPDFRenderMatrix{m[0], m[1], m[2], m[3], m[4], m[5]});
  }
}

void TPDFRenderer::drawForm(TPDFDictionary* dictionary, TPDFDictionary* resources, const TPDFRenderMatrix& matrix,
                            bool glyph) {
  // Forms nested beyond MaxPDFFormNesting fail the operator that drew them.
  if (formNesting_ >= MaxPDFFormNesting) fail("TPDFRenderer: forms nested too deeply.");
  PushGraphicState();
  ++formNesting_;
  // The pushes this form ignores for depth are forgotten when it ends. level is taken after the
  // push, so restore pops the form's own level and every level the form left open.
  const int32_t ignoredPushes = ignoredPushes_;
  const int32_t level = level_;
  bool pushed = false;
  // A Type 3 glyph is drawn while the string that shows it is still an
  // operand, and while text modes collect glyphs into the path: both are set
  // aside for the form and given back afterwards.
  std::vector<TPDFObject*> operands = std::move(operands_);
  std::vector<std::unique_ptr<TPDFObject>> ownedOperands = std::move(ownedOperands_);
  std::vector<TPDFPathEntry> path = std::move(path_);
  std::vector<TFontData> pathFonts = std::move(pathFonts_);
  operands_.clear();
  ownedOperands_.clear();
  path_.clear();
  pathFonts_.clear();
  // Puts things back in order: resources, then levels with their clips, then the set-aside
  // operands and path, so the string that showed a Type 3 glyph is valid again.
  auto restore = [&] {
    --formNesting_;
    ignoredPushes_ = ignoredPushes;
    if (pushed) popResources();
    while (level_ >= level) PopGraphicState();
    operands_ = std::move(operands);
    ownedOperands_ = std::move(ownedOperands);
    path_ = std::move(path);
    pathFonts_ = std::move(pathFonts);
  };
  try {
    // The form's matrix applies before the current CTM.
    states_[level_].CTM = matrix * states_[level_].CTM;
    std::vector<double> box;
    if (readNumbers(collection_, dynamic_cast<TPDFArray*>(dictionary->GetObject(collection_, "BBox")), box) &&
        box.size() == 4) {
      // The BBox becomes a pending even-odd clip at the form's level, dropped or undone when that
      // level pops. The path is cleared because clipPath keeps it. A missing or malformed BBox
      // gives no clip.
      path_.clear();
      addMoveTo(toDevice(box[0], box[1]));
      for (TPoint p : {toDevice(box[2], box[1]), toDevice(box[2], box[3]), toDevice(box[0], box[3])}) {
        TPDFPathEntry e;
        e.Kind = TPDFPathEntry::LineTo;
        e.Points[0] = p;
        addEntry(e);
      }
      TPDFPathEntry close;
      close.Kind = TPDFPathEntry::Close;
      addEntry(close);
      clipPath(true);
      path_.clear();
    }
    if (resources) {
      pushResources(resources);
      pushed = true;
    }
    dictionary->SetStreamState(2, collection_);
    // Type 3 glyphs go through the parsed-glyph cache; forms are read afresh each time.
    if (glyph) executeGlyph(dictionary);
    else ExecuteContent(dictionary->StreamData(), dictionary);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Corners of an axis-parallel image: a side shorter than one target pixel
// (thin rules drawn as 1 x 1 masks) covers each target pixel it touches
// wholly, as other renderers draw it; rounded on its own it would vanish, or
// turn grey when a supersampled page is shrunk.
void TPDFRenderer::keepThinImageVisible(TPoint (&corners)[3]) const {
  const TPDFRenderMatrix& m = states_[level_].CTM;
  // Image space's (0, 1), (1, 1) and (0, 0): the image's top-left, top-right and bottom-left
  // corners.
  const double unit[3][2] = {{0, 1}, {1, 1}, {0, 0}};
  double ex[3], ey[3];
  for (int k = 0; k < 3; ++k) {
    ex[k] = m.a * unit[k][0] + m.c * unit[k][1] + m.e;
    ey[k] = m.b * unit[k][0] + m.d * unit[k][1] + m.f;
    if (!std::isfinite(ex[k]) || !std::isfinite(ey[k])) return;
  }
  constexpr double same = 1e-6;
  // Handles images that are upright or flipped along the axes (straight) or turned a quarter
  // (turned); any other angle keeps its rounded corners.
  const bool straight = std::abs(ex[0] - ex[2]) < same && std::abs(ey[0] - ey[1]) < same;
  const bool turned = std::abs(ex[0] - ex[1]) < same && std::abs(ey[0] - ey[2]) < same;
  if (!straight && !turned) return;
  const int32_t n = pixelSize_;
  auto widen = [&](const double (&exact)[3], auto coordinate) {
    const double low = std::min({exact[0], exact[1], exact[2]}), high = std::max({exact[0], exact[1], exact[2]});
    if (!(high > low) || std::abs(low) > MaxDeviceCoordinate || std::abs(high) > MaxDeviceCoordinate) return;
    // Sides at least n device pixels long keep their rounding.
    if (high - low >= n) return;
    // Snapped outwards to the pixel grid of size n: x from 10.2 to 10.5 with n = 1 covers 10 to
    // 11, and y from 7.1 to 7.4 with n = 2 covers 6 to 8. Each corner takes the nearer end.
    const int32_t first = static_cast<int32_t>(std::floor(low / n)) * n;
    const int32_t last = std::max(first + n, static_cast<int32_t>(std::ceil(high / n)) * n);
    for (int k = 0; k < 3; ++k) coordinate(corners[k]) = exact[k] - low < high - exact[k] ? first : last;
  };
  widen(ex, [](TPoint& p) -> int32_t& { return p.X; });
  widen(ey, [](TPoint& p) -> int32_t& { return p.Y; });
}

void TPDFRenderer::drawImage(TPDFResImage* image) {
  if (!visible_ || !image || !image->Bitmap() || image->Bitmap()->Empty()) return;
  // Corners in device pixels: the image's top-left, top-right and bottom-left.
  TPoint rounded[3] = {toDevice(0, 1), toDevice(1, 1), toDevice(0, 0)};
  keepThinImageVisible(rounded);
  const TPoint p0 = rounded[0], p1 = rounded[1], p2 = rounded[2];
  TDeviceState st = deviceState();
  st.StretchMode = image->Interpolate ? HALFTONE : COLORONCOLOR;
  const TPoint corners[3] = {p0, p1, p2};
  const bool axisParallel = p0.X == p2.X && p0.Y == p1.Y;
  // An image is drawn as a plain stretched rectangle only when it is axis-parallel and neither
  // flipped nor turned; otherwise the parallelogram of its three corners is used.
  const bool upright = axisParallel && p0.X < p1.X && p0.Y < p2.Y;
  const TRect dest{p0.X, p0.Y, p1.X, p2.Y};
  if (image->ImageMask) {
    const uint32_t fill = states_[level_].FillColor;
    // The clear colour differs from paint in the top bit of each channel, so the two never
    // coincide: black paint gives 0x808080.
    const TColor paint = plainColor(fill), clear = paint ^ 0x808080;
    // The stencil is rebuilt only when the fill colour changes. It replaces the image's bitmap, so
    // later rebuilds start from the 1-bit stencil and copy its rows.
    if (fill != image->LastStencilColor) {
      // The mask's 0 samples take the fill colour, its 1 samples a colour
      // that the blit leaves out.
      const TBitmap& source = *image->Bitmap();
      auto stencil = std::make_unique<TBitmap>(source.Width(), source.Height(), pf1bit);
      if (source.PixelFormat() == pf1bit) {
        for (int32_t y = 0; y < source.Height(); ++y)
          std::memcpy(stencil->ScanLine(y), source.ScanLine(y), std::min(source.BytesPerLine(), stencil->BytesPerLine()));
      } else {
        for (int32_t y = 0; y < source.Height(); ++y)
          for (int32_t x = 0; x < source.Width(); ++x)
            if ((source.GetPixel(x, y) & 0xFF) >= 0x80) stencil->ScanLine(y)[x / 8] |= static_cast<Byte>(0x80 >> (x % 8));
      }
      // Palette index 0 is the fill colour and index 1 the clear one.
      stencil->SetPalette({paint, clear});
      image->SetBitmap(std::move(stencil));
      image->LastStencilColor = fill;
    }
    TBlendMode blend;
    blend.TransparentColor = clear;
    applyPendingClips();
    if (upright) {
      DC->DrawBitmap(st, dest, *image->Bitmap(), TRect{0, 0, image->Bitmap()->Width(), image->Bitmap()->Height()}, blend);
    } else {
      if (!axisParallel) warning("Not supported: rotated transparent stencil imagemask drawing");
      DC->DrawBitmapPlg(st, corners, *image->Bitmap(), blend);
    }
    return;
  }
  const TBitmap& bitmap = *image->Bitmap();
  TBlendMode blend;
  // Only a 32-bit bitmap with defined alpha from a mask is blended by its alpha, as premultiplied.
  if (image->MaskEntry && bitmap.PixelFormat() == pf32bit && bitmap.AlphaFormat() == afDefined) {
    blend.UseSourceAlpha = true;
    blend.Premultiplied = true;
  }
  applyPendingClips();
  if (upright) DC->DrawBitmap(st, dest, bitmap, TRect{0, 0, bitmap.Width(), bitmap.Height()}, blend);
  else DC->DrawBitmapPlg(st, corners, bitmap, blend);
}

// ---------------------------------------------------------------------------
// Inline images

void TPDFRenderer::opInlineImage() { inlineImage(); }

void TPDFRenderer::inlineImage() {
  // Reads from the bytes and position of the content run that holds BI (see ContentScope), so
  // moving pos moves that run on.
  const TPDFBuffer& data = *data_;
  int32_t& pos = *pos_;
  const int32_t start = pos;
  // One cache per content stream, created on first use. An image already seen at this offset is
  // drawn again, and reading jumps past its data.
  auto& cache = inlineImages_[contentDictionary_];
  if (!cache) cache = std::make_unique<InlineImageCache>();
  if (auto* hit = cache->Find(start)) {
    drawImage(hit->Image.get());
    pos = hit->End;
    return;
  }
  static const std::pair<const char*, const char*> abbreviations[] = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},   {"DP", "DecodeParms"}, {"F", "Filter"},
      {"H", "Height"},             {"IM", "ImageMask"},  {"I", "Interpolate"}, {"W", "Width"}};
  auto dictionary = std::make_unique<TPDFDictionary>();
  const auto size = static_cast<int64_t>(data.size());
  SkipWhiteSpaceAndComments(data, pos);
  // Key and value pairs run until the next token is not a name; abbreviated keys are spelled out
  // so the image code sees the full names.
  while (pos < size && data[pos] == '/') {
    std::string key = EatName(data, pos, true);
    std::unique_ptr<TPDFObject> value = ParseObject(data, pos, true);
    for (const auto& [shortName, longName] : abbreviations)
      if (key == shortName) key = longName;
    dictionary->Add(key, std::move(value));
    SkipWhiteSpaceAndComments(data, pos);
  }
  if (pos >= size) fail("ID error ( 1 ).");
  EatLiteral(data, pos, "ID", false);
  // One white-space byte after ID is required and consumed; the data starts right after it.
  if (pos >= size || !IsPDFWhiteSpace(data[pos])) fail("ID error ( 2 ).");
  ++pos;
  // Data that cannot be loaded ends the image without drawing it.
  if (!dictionary->LoadInlineStream(data, pos)) return;
  ++inlineImagesDecoded_;
  // Past its data, an image that cannot be drawn costs only itself.
  std::unique_ptr<TPDFResImage> image;
  try {
    TPDFColorSpace* space = nullptr;
    // A colour space the factory cannot read on its own is looked up as a name among the
    // ColorSpace resources.
    if (TPDFObject* value = dictionary->GetObject(collection_, "ColorSpace")) {
      space = PDFColorSpaceFactory(collection_, value);
      if (!space)
        if (auto* spaceName = dynamic_cast<TPDFName*>(value))
          if (TPDFObject* found = findResourceObject("ColorSpace", spaceName->Name))
            space = PDFColorSpaceFactory(collection_, found);
    }
    image = CreateInlineImage(dictionary.get(), space);
    drawImage(image.get());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The position is already past the data, so the content goes on after the image; a failed
    // image is not cached.
    recoverFrom(e, op_, level_, resources_.size());
    return;
  }
  // At most five images per content stream are cached; later ones are read again each time they
  // run.
  if (cache->Items.size() < 5) {
    InlineImageCache::Item item;
    item.Start = start;
    item.Dictionary = std::move(dictionary);
    item.Image = std::move(image);
    item.End = pos;
    cache->Items.push_back(std::move(item));
  }
}

// ---------------------------------------------------------------------------
// Marked content and shadings

void TPDFRenderer::opBeginMarkedContentProps() {
  bool own = true;
  // Only "/OC /name BDC" can hide content; other tags keep the current visibility.
  if (operands_.size() == 2 && dynamic_cast<TPDFName*>(operands_[0]) &&
      dynamic_cast<TPDFName*>(operands_[1]) && name(0) == "OC") {
    auto* properties = dynamic_cast<TPDFResProperties*>(FindResource("Properties", name(1)));
    if (properties) own = properties->IsVisible(static_cast<uint8_t>(Options), &TPDFRenderer::ocStateLookup, this);
  }
  // Nested sections only narrow: content inside a hidden section stays hidden, whatever its own
  // state.
  visible_ = own && visible_;
  // The stack holds each open section's visibility.
  visibilityStack_.push_back(visible_);
}

void TPDFRenderer::opBeginMarkedContent() { visibilityStack_.push_back(visible_); }

void TPDFRenderer::opEndMarkedContent() {
  // An unmatched EMC is ignored, and closing the last open section makes content visible again.
  if (visibilityStack_.empty()) return;
  visibilityStack_.pop_back();
  visible_ = visibilityStack_.empty() ? true : visibilityStack_.back();
}

void TPDFRenderer::opShading() {
  needOperands(1);
  FindResource("Shading", name(0));
}

// ---------------------------------------------------------------------------
// Bitmap reduction

void HalveBitmap(TBitmap& bitmap) { ShrinkBitmap(bitmap, 2); }

namespace {

// One result row: the average of each N x N block of the N source rows,
// channel by channel, rounded to the nearest, written as 3 (blue, green,
// red) or 4 bytes (the same and an opaque alpha) a pixel. The rows are
// summed first, byte by byte (which the compiler turns into wide vector
// additions), then each block's N columns; N known at compile time lets it
// unroll the block and divide by a constant.
template <int N, int OutBytes, int InBytes = 3>
void shrinkRow(const Byte* const* rows, uint16_t* __restrict sums, Byte* __restrict out, int32_t width) {
  // Row sums fit in 16 bits, since four rows of 255 add up to at most 1020.
  constexpr uint32_t area = N * N;
  const size_t bytes = static_cast<size_t>(width) * InBytes * N;
  const Byte* __restrict r0 = rows[0];
  // Row pointers beyond N repeat row 0 and are never read.
  const Byte* __restrict r1 = rows[N > 1 ? 1 : 0];
  const Byte* __restrict r2 = rows[N > 2 ? 2 : 0];
  const Byte* __restrict r3 = rows[N > 3 ? 3 : 0];
  for (size_t i = 0; i < bytes; ++i) {
    uint16_t v = r0[i];
    if constexpr (N > 1) v = static_cast<uint16_t>(v + r1[i]);
    if constexpr (N > 2) v = static_cast<uint16_t>(v + r2[i]);
    if constexpr (N > 3) v = static_cast<uint16_t>(v + r3[i]);
    sums[i] = v;
  }
  for (int32_t x = 0; x < width; ++x) {
    // With 4 bytes in, each pixel's fourth byte is summed but never read.
    const uint16_t* p = sums + InBytes * N * x;
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (int j = 0; j < N; ++j) {
      s0 += p[InBytes * j];
      s1 += p[InBytes * j + 1];
      s2 += p[InBytes * j + 2];
    }
    Byte* o = out + OutBytes * x;
    // A 2 x 2 block of 10, 11, 11, 11 sums to 43, and (43 + 2) / 4 = 11.
    o[0] = static_cast<Byte>((s0 + area / 2) / area);
    o[1] = static_cast<Byte>((s1 + area / 2) / area);
    o[2] = static_cast<Byte>((s2 + area / 2) / area);
    if constexpr (OutBytes == 4) o[3] = 255;
  }
}

// The 2 x 2 blocks of two 32-bit rows (the supersampled page at the default
// setting): four source pixels of each row to two result pixels a step, the
// sums in 16-bit lanes, rounded as above; opaque alpha.
void shrinkRow2x32(const Byte* r0, const Byte* r1, Byte* out, int32_t width) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // Each step loads 16 bytes, four source pixels, from each row; the x + 2 <= width bound keeps
  // the load inside the row's 8 x width bytes.
  for (; x + 2 <= width; x += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x));
    // Lanes of the first two source pixels, then of the last two.
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    // Each pair of neighbours summed into the low half.
    const __m128i first = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
    const __m128i second = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
    // Adding 2 before shifting right by 2 divides by 4, rounded to the nearest; the packed alpha
    // byte is then overwritten with 255.
    const __m128i sums = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(first, second), two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_packus_epi16(sums, zero), opaque));
  }
#endif
  // The scalar loop finishes an odd last pixel, or the whole row without SSE2.
  for (; x < width; ++x)
    for (int c = 0; c < 4; ++c)
      out[4 * x + c] = c == 3 ? Byte{255}
                              : static_cast<Byte>((r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] +
                                                   r1[8 * x + 4 + c] + 2) / 4);
}

// The same for any block size, 3 bytes a pixel.
void shrinkRowAny(const Byte* const* rows, Byte* out, int32_t width, int32_t n) {
  // Used for block sizes above 4.
  const uint32_t area = static_cast<uint32_t>(n) * n;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (int32_t k = 0; k < n; ++k) {
      const Byte* p = rows[k] + 3 * n * x;
      for (int32_t j = 0; j < n; ++j) {
        s0 += p[3 * j];
        s1 += p[3 * j + 1];
        s2 += p[3 * j + 2];
      }
    }
    out[3 * x] = static_cast<Byte>((s0 + area / 2) / area);
    out[3 * x + 1] = static_cast<Byte>((s1 + area / 2) / area);
    out[3 * x + 2] = static_cast<Byte>((s2 + area / 2) / area);
  }
}

}  // namespace

// The 24 or 32-bit source (its alpha ignored) shrunk by 2 to 4 into an
// opaque 32-bit bitmap of the result's size (the supersampled page, drawn onto the target without
// another conversion).
void ShrinkBitmapInto(const TBitmap& source, int32_t n, TBitmap& target) {
  const bool wide = source.PixelFormat() == pf32bit;
  Assert((wide || source.PixelFormat() == pf24bit) && n >= 2 && n <= 4,
         "ShrinkBitmapInto: 24 or 32-bit bitmap and 2 to 4 expected");
  // Sizes round down: a 1001-pixel-wide source shrunk by 2 gives 500, and its last column is not
  // read.
  const int32_t w = source.Width() / n, h = source.Height() / n;
  if (target.PixelFormat() != pf32bit) target.SetPixelFormat(pf32bit);
  target.SetSize(w, h);
  std::vector<const Byte*> rows(static_cast<size_t>(n));
  // Room for one row of sums at up to 4 bytes a pixel, enough for either source depth.
  std::vector<uint16_t> sums(static_cast<size_t>(w) * 4 * n);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t k = 0; k < n; ++k) rows[k] = source.ScanLine(y * n + k);
    Byte* out = target.ScanLine(y);
    if (wide) {
      if (n == 2) shrinkRow2x32(rows[0], rows[1], out, w);
      else if (n == 3) shrinkRow<3, 4, 4>(rows.data(), sums.data(), out, w);
      else shrinkRow<4, 4, 4>(rows.data(), sums.data(), out, w);
    } else {
      if (n == 2) shrinkRow<2, 4>(rows.data(), sums.data(), out, w);
      else if (n == 3) shrinkRow<3, 4>(rows.data(), sums.data(), out, w);
      else shrinkRow<4, 4>(rows.data(), sums.data(), out, w);
    }
  }
}

void ShrinkBitmap(TBitmap& bitmap, int32_t n) {
  // A factor below 2 leaves the bitmap as it is.
  if (n < 2) return;
  Assert(bitmap.PixelFormat() == pf24bit, "ShrinkBitmap: 24-bit bitmap expected");
  const int32_t w = bitmap.Width() / n, h = bitmap.Height() / n;
  std::vector<const Byte*> rows(static_cast<size_t>(n));
  std::vector<uint16_t> sums(static_cast<size_t>(w) * 3 * n);
  std::vector<Byte> row(static_cast<size_t>(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t k = 0; k < n; ++k) rows[k] = bitmap.ScanLine(y * n + k);
    switch (n) {
      case 2: shrinkRow<2, 3>(rows.data(), sums.data(), row.data(), w); break;
      case 3: shrinkRow<3, 3>(rows.data(), sums.data(), row.data(), w); break;
      case 4: shrinkRow<4, 3>(rows.data(), sums.data(), row.data(), w); break;
      // Block sizes above 4 take the general path.
      default: shrinkRowAny(rows.data(), row.data(), w, n); break;
    }
    // Row y of the result goes over source row y, which has been read (n >= 2
    // puts the rows of the next result rows further down).
    std::copy(row.begin(), row.end(), bitmap.ScanLine(y));
  }
  bitmap.SetSize(w, h);
}

}  // namespace px
