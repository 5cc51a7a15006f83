/*
 * Shows a PDF document as a vertical column of pages in a scrolling view, with zoom, hit testing
 * of annotations and following of links. buildLayout turns each page's box into a pixel rectangle
 * at the current zoom; PaintBackground copies from per-page bitmaps that partBitmap renders on
 * first use and keeps in a most-recently-used cache. Only the newest few bitmaps stay as pixels;
 * older ones are packed with the fast compressor and counted against the cache size. An idle timer
 * packs the rest and frees renderer buffers, and the mouse handlers track the annotation under the
 * pointer and, on a click, run its link.
 */
#include "pdf/gui/UnitPDFViewer.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "pdf/UnitFastCompressor.h"
#include "pdf/UnitPDFParserReader.h"
#include "pdf/gui/UnitPDFPrinting.h"
#include "platform/core/Debug.h"
#include "platform/core/CodePages.h"
#include "platform/gui/Forms.h"

namespace px {

namespace {

// A page part is never larger than an A4 page at 400 %: the zoom is held
// below the value at which the largest page would pass that.
constexpr double kA4Area = 595.276 * 841.89;
// Example: a page of four A4 areas gets a limit of 400 × sqrt(1/4) = 200 %, as zoomLimit computes
// it.
constexpr double kMaxZoomOnA4 = 400;
// Destinations that lead on to further destinations are followed this far.
constexpr int kMaxDestinationHops = 32;

// The class name of an exception as the red error text of a part shows it.
std::string exceptionClassName(const std::exception& e) {
  // Demangles the type name, falls back to the raw name when that fails, and drops the library's
  // namespace prefix.
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  if (text.starts_with("px::")) text.erase(0, 4);
  return text;
}

// The crop box wins; the media box is used when the crop box is missing or has zero width or
// height, and false means neither is usable.
bool pageBox(TPDFCollection& document, int32_t pageNumber, TPDFBox& box) {
  auto usable = [](const TPDFBox& b) { return b.Left != b.Right && b.Bottom != b.Top; };
  if (document.GetCropBox(pageNumber, box) && usable(box)) return true;
  return document.GetMediaBox(pageNumber, box) && usable(box);
}

}  // namespace

// The item owns its bitmap, which is null while the part is held only in packed form.
TPDFPagePartCacheItem::~TPDFPagePartCacheItem() { delete Bitmap; }

TPDFViewer::TPDFViewer(TComponent* owner)
    : TBaseViewer(owner), renderer_(std::make_unique<TPDFRenderer>()), cache_(CreateMemDataSet()) {
  // Records are cache items keyed by the 0-based page index in field 0, with a unique unordered
  // index that partBitmap looks them up by.
  cache_->SetRecordClass(MemRecordClass<TPDFPagePartCacheItem>());
  cache_->AddField(mftInteger, "Key", 0);
  cacheIndex_ = cache_->AddFieldIndex(0, mitUnorderedUnique);
  TabStop = true;
  // restartIdleRelease starts the timer, and it fires once, since ReleaseIdleMemory disables it.
  idleTimer_ = CreateComponent<TTimer>(this);
  idleTimer_->SetEnabled(false);
  idleTimer_->SetInterval(IdleRelease);
  idleTimer_->OnTimer = [this](TObject*) { ReleaseIdleMemory(); };
}

void TPDFViewer::ReleaseIdleMemory() {
  idleTimer_->SetEnabled(false);
  // The supersampled band and its shrunk copy: megabytes.
  renderer_->ReleaseBuffers();
  // What is on screen stays in the back buffer; the pages' bitmaps are only
  // read again when the view scrolls or is drawn anew, and a page of text
  // packs to a small part of its pixels.
  for (TMemRecord* r = cache_->First(); r; r = r->GetNext()) {
    // Each part still holding pixels is packed; cacheBytes_ counts only packed bytes, so it grows
    // here.
    auto* item = static_cast<TPDFPagePartCacheItem*>(r);
    if (!item->Bitmap) continue;
    compressItem(*item);
    cacheBytes_ += static_cast<int64_t>(item->Compressed.size());
  }
  // With every bitmap packed, trimCache is no longer stopped by an unpacked part and can trim down
  // to the limit.
  trimCache(nullptr);
#if defined(__GLIBC__)
  // The freed pages of the heap go back to the system: otherwise the
  // process keeps the size of its busiest moment.
  malloc_trim(0);
#endif
}

// Disabling and enabling again restarts the countdown, so the release runs one interval after the
// last render or unpack.
void TPDFViewer::restartIdleRelease() {
  idleTimer_->SetEnabled(false);
  idleTimer_->SetEnabled(true);
}

TPDFViewer::~TPDFViewer() {
  cache_->Clear();
  freeDocument();
}

void TPDFViewer::freeDocument() {
  // The hovered and pressed annotations are objects of the document, so they are cleared before it
  // may be deleted.
  hovered_ = pressed_ = nullptr;
  renderer_->SetCollection(nullptr);
  // Only a document handed over with ownership is deleted; a borrowed one is merely forgotten.
  if (owned_) delete document_;
  document_ = nullptr;
  owned_ = false;
}

void TPDFViewer::LoadFromStream(TStream& stream) {
  auto reader = std::make_unique<TPDFReader>(stream, -1);
  SetDocument(reader.release(), true);
}

void TPDFViewer::SetDocument(TPDFCollection* collection, bool owned) {
  cache_->Clear();
  cacheBytes_ = 0;
  // Passing the current document again keeps it alive; only a different one releases the old.
  if (collection != document_) freeDocument();
  hovered_ = pressed_ = nullptr;
  document_ = collection;
  owned_ = owned && collection;
  // A zoom above the new document's limit is lowered inside buildLayout.
  buildLayout();
  ScrollTo(0, 0);
  Invalidate();
  if (OnCollectionChange) OnCollectionChange(this);
}

void TPDFViewer::Clear() {
  cache_->Clear();
  cacheBytes_ = 0;
  freeDocument();
  buildLayout();
  ScrollTo(0, 0);
  if (OnCollectionChange) OnCollectionChange(this);
}

float TPDFViewer::zoomLimit() const {
  // Without a document, or with no readable page box, the A4 limit of 400 % holds.
  if (!document_) return kMaxZoomOnA4;
  double largest = 0;
  const int32_t count = document_->GetPageCount();
  for (int32_t n = 1; n <= count; ++n) {
    TPDFBox box;
    if (pageBox(*document_, n, box))
      largest = std::max(largest, std::fabs(double(box.Right) - box.Left) * std::fabs(double(box.Top) - box.Bottom));
  }
  if (largest <= 0) return kMaxZoomOnA4;
  // Scales the limit by the square root of the area ratio so the largest page matches A4 at 400 %
  // in pixel area; a page half the area of A4 gets 400 × sqrt(2) ≈ 566 %.
  return static_cast<float>(kMaxZoomOnA4 * std::sqrt(kA4Area / largest));
}

void TPDFViewer::buildLayout() {
  cache_->Clear();
  cacheBytes_ = 0;
  renderer_->SetCollection(document_);
  pages_.clear();
  // Pages stack top to bottom with a 5-pixel margin and 10 pixels between them: a first page 1000
  // pixels high lies at 5..1005, the next starts at 1015, and y ends as the total height.
  int32_t y = 0, widest = 0;
  if (document_) {
    zoom_ = std::min(zoom_, zoomLimit());
    const int32_t count = document_->GetPageCount();
    // The renderer measures pages in whole per cents, so 150.4 % lays out at 150.
    const auto percent = static_cast<int32_t>(std::lround(zoom_));
    pages_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      TPDFBox box;
      Assert(pageBox(*document_, i + 1, box), "TPDFViewer: page without a page box");
      renderer_->PageNumber = i + 1;
      int32_t w = 0, h = 0;
      renderer_->GetPageSizeInPixels(percent, w, h);
      // Each page's whole box becomes one part keyed by its 0-based index; the frame is one pixel
      // larger all round for the black border PaintBackground draws.
      TPDFPageInfo info;
      TPDFPagePart part;
      part.Key = i;
      part.Left = box.Left;
      part.Bottom = box.Bottom;
      part.Right = box.Right;
      part.Top = box.Top;
      part.Rect = Rect(5, y + 5, w + 5, y + h + 5);
      info.Frame = part.Rect;
      info.Frame.Inflate(1, 1);
      info.Parts.push_back(part);
      pages_.push_back(std::move(info));
      y += h + 10;
      widest = std::max(widest, w);
    }
  }
  // The extent adds the two 5-pixel margins to the widest page.
  SetExtent(widest + 10, y);
}

void TPDFViewer::SetZoom(float value) {
  // Also rejects NaN, as any comparison with it is false.
  if (!(value > 0)) return;
  if (document_) value = std::min(value, zoomLimit());
  // Scroll positions are scaled by the zoom ratio so the same spot stays at the top left: going
  // from 100 to 200 % moves ScrollY 500 to 1000.
  const double ratio = zoom_ > 0 ? double(value) / zoom_ : 1.0;
  const auto x = static_cast<int32_t>(std::lround(ratio * ScrollX()));
  const auto y = static_cast<int32_t>(std::lround(ratio * ScrollY()));
  zoom_ = value;
  buildLayout();
  ScrollTo(x, y);
}

void TPDFViewer::SetZoomMode(TPDFZoomMode value) {
  zoomMode_ = value;
  applyFit();
}

float TPDFViewer::FitZoom(TPDFZoomMode mode) const {
  if (mode == zmPercentage || !document_ || pages_.empty() || pages_[0].Parts.empty()) return zoom_;
  // The pages at 100 %, from the layout at the current whole per cent; the
  // bounding-box modes fit the page box, which is all this viewer knows.
  const double percent = std::max<long>(1, std::lround(zoom_));
  // Turns the laid-out sizes back to 100 %: an extent of 1210 at 200 % gives a widest page of 600,
  // and the height is that of the first page.
  const double width = (ExtentWidth() - 10) * 100.0 / percent;
  const double height = pages_[0].Parts[0].Rect.Height() * 100.0 / percent;
  if (width <= 0 || height <= 0) return zoom_;
  const int32_t bar = VertScrollBar() ? VertScrollBar()->Width() : 0;
  // A page wider than the view leaves room for the vertical bar when the
  // pages are taller than the view at that zoom.
  auto across = [&] {
    // With a 611-pixel view and a 600-unit page this gives (611 - 11) × 100 / 600 = 100 %; if the
    // pages at that zoom are taller than the view, the scroll bar's width is taken off as well.
    const double z = (Width() - 11) * 100.0 / width;
    const bool taller = (ExtentHeight() * z / percent) > Height();
    return (Width() - 11 - (taller ? bar : 0)) * 100.0 / width;
  };
  auto down = [&] { return (Height() - 11) * 100.0 / height; };
  double z = 0;
  switch (mode) {
    case zmFitPageWidth:
    case zmFitBoundingBoxWidth: z = across(); break;
    case zmFitPageHeight:
    case zmFitBoundingBoxHeight: z = down(); break;
    // Whole-page modes and any other take the smaller of the two, so the page fits both ways.
    default: z = std::min(across(), down()); break;
  }
  // Whole per cents, as the pages are laid out, rounded down so that the
  // page fits.
  return static_cast<float>(std::max(1.0, std::floor(z)));
}

void TPDFViewer::applyFit() {
  // Needs a document and a sized view; fitting_ stops the Resize that SetZoom may cause from
  // fitting again inside this call.
  if (zoomMode_ == zmPercentage || fitting_ || !document_ || Width() <= 0 || Height() <= 0) return;
  const float z = FitZoom(zoomMode_);
  if (z == zoom_) return;
  // Setting the zoom lays out again, which resizes the scroll bars.
  fitting_ = true;
  SetZoom(z);
  fitting_ = false;
}

void TPDFViewer::Resize() {
  TBaseViewer::Resize();
  applyFit();
}

void TPDFViewer::SetCacheSize(int32_t value) {
  cacheSize_ = value;
  trimCache(nullptr);
}

void TPDFViewer::trimCache(const TMemRecord* keep) {
  // Removes from the least recently used end and stops at the part just used or at any part still
  // holding a bitmap, as unpacked bitmaps are not in cacheBytes_.
  while (cacheBytes_ > cacheSize_) {
    auto* last = static_cast<TPDFPagePartCacheItem*>(cache_->Last());
    if (!last || last == keep || last->Bitmap) break;
    cacheBytes_ -= static_cast<int64_t>(last->Compressed.size());
    delete last;
  }
}

void TPDFViewer::ShowPage(int32_t n) {
  if (!document_ || n < 1 || n > static_cast<int32_t>(pages_.size())) return;
  ScrollTo(0, pages_[static_cast<size_t>(n - 1)].Frame.Top);
}

bool TPDFViewer::PageAtPos(int32_t x, int32_t y, int32_t& page, double& pdfX, double& pdfY) {
  const TPoint d = ClientToDocument({x, y});
  for (size_t i = 0; i < pages_.size(); ++i) {
    const TPDFPagePart& p = pages_[i].Parts.front();
    if (!p.Rect.Contains(d)) continue;
    page = static_cast<int32_t>(i) + 1;
    // Maps linearly from the part's pixel rectangle to its page box; y is flipped because PDF y
    // grows upward, so the rectangle's bottom row maps to Bottom and its top row to Top.
    pdfX = p.Left + (double(p.Right) - p.Left) * (d.X - p.Rect.Left) / p.Rect.Width();
    pdfY = p.Bottom + (double(p.Top) - p.Bottom) * (p.Rect.Bottom - d.Y) / p.Rect.Height();
    return true;
  }
  return false;
}

TPDFDictionary* TPDFViewer::AnnotationAtPos(int32_t x, int32_t y) {
  int32_t page = 0;
  double px = 0, py = 0;
  if (!document_ || !PageAtPos(x, y, page, px, py)) return nullptr;
  TPDFArray* annots = nullptr;
  try {
    annots = document_->GetPage(page)->GetObject<TPDFArray>(document_, "Annots");
  } catch (const Exception& e) {
    OutputDebugString("TPDFViewer: Annots unreadable: " + e.Message());
    return nullptr;
  }
  if (!annots) return nullptr;
  for (int32_t i = 0; i < annots->Count(); ++i) {
    // A damaged annotation under the mouse must not stop the others, nor
    // leave the mouse handler with an exception.
    try {
      auto* annot = annots->GetObject<TPDFDictionary>(document_, i);
      if (!annot) continue;
      auto* rect = annot->GetObject<TPDFArray>(document_, "Rect");
      if (!rect || rect->Count() != 4) {
        OutputDebugString("TPDFViewer: annotation without a Rect of four numbers skipped");
        continue;
      }
      double v[4];
      for (int32_t k = 0; k < 4; ++k) v[k] = static_cast<double>(rect->GetRequiredObject<TPDFNumeric>(document_, k)->AsFloat());
      // The Rect corners may come in either order, hence min and max; the first annotation in
      // Annots order that contains the point wins.
      if (px >= std::min(v[0], v[2]) && px <= std::max(v[0], v[2]) && py >= std::min(v[1], v[3]) &&
          py <= std::max(v[1], v[3]))
        return annot;
    } catch (const Exception& e) {
      OutputDebugString("TPDFViewer: annotation skipped: " + e.Message());
    }
  }
  return nullptr;
}

bool TPDFViewer::Print(int32_t fromPage, int32_t toPage, int32_t copies, bool collate) {
  auto printing = std::make_unique<TPDFPrinting>();
  printing->SetDocument(document_);
  if (OnPrint) OnPrint(this, printing.get());
  return printing->Print("", fromPage, toPage, copies, collate);
}

// ---------------------------------------------------------------------------
// Painting and the part cache

void TPDFViewer::PaintBackground(const TRect& rect) {
  TBaseViewer::PaintBackground(rect);
  TBitmap* buffer = BackBuffer();
  if (!buffer) return;
  TCanvas& canvas = buffer->Canvas();
  // The back buffer covers BufferRect of the document, so document coordinates are shifted by its
  // top left to get buffer pixels.
  const TPoint origin = BufferRect().TopLeft();
  for (const TPDFPageInfo& page : pages_) {
    TRect frame = page.Frame;
    frame.Offset(-origin.X, -origin.Y);
    TRect hit;
    if (!IntersectRect(hit, frame, rect)) continue;
    canvas.Pen().SetStyle(psSolid);
    canvas.Pen().SetColor(clBlack);
    canvas.Pen().SetWidth(1);
    canvas.Brush().SetStyle(bsClear);
    canvas.Rectangle(frame);
    for (const TPDFPagePart& part : page.Parts) {
      TRect at = part.Rect;
      at.Offset(-origin.X, -origin.Y);
      TRect visible;
      // Clipping to the buffer as well keeps the scan-line reads and writes inside both bitmaps.
      if (!IntersectRect(visible, at, rect) || !IntersectRect(visible, visible, Rect(0, 0, buffer->Width(), buffer->Height())))
        continue;
      // partBitmap may render, and the renderer draws the page set here.
      renderer_->PageNumber = part.Key + 1;
      TBitmap* bitmap = partBitmap(part);
      if (!bitmap) continue;
      // Both are 24-bit bitmaps: the rows of the strip are copied across.
      const size_t bytes = static_cast<size_t>(visible.Width()) * 3;
      for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
        // Source row and column are the buffer ones less the part's top left in buffer space.
        const Byte* from = bitmap->ScanLine(y - at.Top) + static_cast<size_t>(visible.Left - at.Left) * 3;
        std::memcpy(buffer->ScanLine(y) + static_cast<size_t>(visible.Left) * 3, from, bytes);
      }
    }
  }
}

TBitmap* TPDFViewer::partBitmap(const TPDFPagePart& part) {
  const int32_t w = part.Rect.Width(), h = part.Rect.Height();
  if (w <= 0 || h <= 0) return nullptr;
  auto* item = static_cast<TPDFPagePartCacheItem*>(cache_->FindInteger(cacheIndex_, part.Key));
  if (item && item->Bitmap) return item->Bitmap;
  // A packed hit: its bytes leave the count before unpacking, and the idle timer restarts to pack
  // it again later.
  if (item) {
    cacheBytes_ -= static_cast<int64_t>(item->Compressed.size());
    decompressItem(*item);
    restartIdleRelease();
  } else {
    // A miss renders a fresh 24-bit bitmap of the part's pixel size.
    item = static_cast<TPDFPagePartCacheItem*>(cache_->AddRecord());
    item->SetInteger(0, part.Key);
    auto bitmap = std::make_unique<TBitmap>(w, h, pf24bit);
    renderPart(part, *bitmap);
    item->Width = w;
    item->Height = h;
    item->Bitmap = bitmap.release();
  }
  item->MoveToFront();
  // At most four parts stay uncompressed: when the next three hold their
  // bitmaps, the fifth most recent is compressed.
  TMemRecord* next = item->GetNext();
  int held = 0;
  while (held < 3 && next && static_cast<TPDFPagePartCacheItem*>(next)->Bitmap) {
    next = next->GetNext();
    ++held;
  }
  if (held == 3 && next && static_cast<TPDFPagePartCacheItem*>(next)->Bitmap) {
    auto* fifth = static_cast<TPDFPagePartCacheItem*>(next);
    compressItem(*fifth);
    cacheBytes_ += static_cast<int64_t>(fifth->Compressed.size());
  }
  trimCache(item);
  return item->Bitmap;
}

void TPDFViewer::renderPart(const TPDFPagePart& part, TBitmap& bitmap) {
  TCanvas& canvas = bitmap.Canvas();
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(clWhite);
  // White first, so a page that fails shows its error on a blank page.
  canvas.FillRect(Rect(0, 0, bitmap.Width(), bitmap.Height()));
  std::string kind, message;
  try {
    renderer_->DC = canvas.Device();
    TPDFBox box;
    box.Left = part.Left;
    box.Bottom = part.Bottom;
    box.Right = part.Right;
    box.Top = part.Top;
    renderer_->Render(box, Rect(0, 0, bitmap.Width(), bitmap.Height()), 2);
  } catch (const std::exception& e) {
    // The library's own exceptions give their message; any other std::exception gives what(), and
    // a non-standard throw gets fixed text.
    kind = exceptionClassName(e);
    const auto* own = dynamic_cast<const Exception*>(&e);
    message = own ? own->Message() : e.what();
  } catch (...) {
    kind = "Exception";
    message = "Unknown failure";
  }
  // The device belongs to the bitmap's canvas, so it is cleared once rendering ends, failed or
  // not.
  renderer_->DC = nullptr;
  // The renderer keeps its supersampled page for the next one while pages
  // are drawn one after the other; once the view is idle it goes.
  restartIdleRelease();
  if (kind.empty()) return;
  // A page that cannot be drawn shows why, and is kept like any picture.
  OutputDebugString("TPDFViewer: page " + std::to_string(part.Key + 1) + ": " + kind + ": " + message);
  canvas.Font().Assign(Font());
  canvas.Font().SetColor(RGB(255, 0, 0));
  canvas.Brush().SetStyle(bsClear);
  canvas.TextOut(0, 0, kind);
  canvas.TextOut(0, canvas.TextHeight(" "), message);
}

void TPDFViewer::compressItem(TPDFPagePartCacheItem& item) {
  Assert(item.Bitmap && item.Bitmap->PixelFormat() == pf24bit, "TPDFViewer: no 24-bit bitmap to compress");
  TBitmap& bitmap = *item.Bitmap;
  item.Width = bitmap.Width();
  item.Height = bitmap.Height();
  // Packs the whole pixel block including any row padding, so decompressItem can restore it byte
  // for byte.
  const int64_t size = int64_t(bitmap.Height()) * bitmap.BytesPerLine();
  const Byte* pixels = bitmap.ScanLine(0);
  // The buffer is first sized to the worst case the compressor may need, then cut to the real
  // length.
  item.Compressed.resize(static_cast<size_t>(FastCompressBound(size)));
  auto table = AllocFastHashTable();
  const int32_t n = FastCompress(pixels, pixels + size, item.Compressed.data(),
                                 static_cast<int64_t>(item.Compressed.size()), *table);
  Assert(n >= 0, "TPDFViewer: compression failed");
  item.Compressed.resize(static_cast<size_t>(n));
  item.Compressed.shrink_to_fit();
  // The Width and Height kept above let decompressItem rebuild a bitmap of the same size.
  delete item.Bitmap;
  item.Bitmap = nullptr;
}

void TPDFViewer::decompressItem(TPDFPagePartCacheItem& item) {
  Assert(!item.Bitmap, "TPDFViewer: part already holds a bitmap");
  auto bitmap = std::make_unique<TBitmap>(item.Width, item.Height, pf24bit);
  // A bitmap of the same size and format has the same row length, so the unpacked length must
  // equal size.
  const int64_t size = int64_t(bitmap->Height()) * bitmap->BytesPerLine();
  Byte* pixels = bitmap->ScanLine(0);
  const int32_t n = FastDecompress(item.Compressed.data(), item.Compressed.data() + item.Compressed.size(), pixels,
                                   pixels + size);
  Assert(n == size, "TPDFViewer: decompressed part has the wrong size");
  // The packed bytes are dropped once the pixels are back.
  item.Compressed = TBytes();
  item.Bitmap = bitmap.release();
}

// ---------------------------------------------------------------------------
// Mouse, annotations, links

void TPDFViewer::hover(int32_t x, int32_t y) {
  TPDFDictionary* under = interactive_ ? AnnotationAtPos(x, y) : nullptr;
  if (under == hovered_) return;
  bool handled = true;
  // On a change the old annotation gets a leave event before the new one gets an enter, with
  // handled reset between them.
  if (hovered_ && OnAnnotation) OnAnnotation(this, hovered_, akMouseLeave, handled);
  hovered_ = under;
  handled = true;
  if (hovered_ && OnAnnotation) OnAnnotation(this, hovered_, akMouseEnter, handled);
  // The cursor is set only when no enter handler clears handled; moving off all annotations always
  // restores the default cursor.
  if (handled) SetCursor(hovered_ ? crHandPoint : crDefault);
}

// A damaged annotation or link must not let an exception out of a mouse
// handler: it is reported on the debug output instead.
void TPDFViewer::guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    OutputDebugString("TPDFViewer: " + (own ? own->Message() : std::string(e.what())));
  }
}

void TPDFViewer::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // alive expires when the viewer's life token is released, so after each call that can run
  // outside handlers the method returns if the viewer is gone.
  const std::weak_ptr<char> alive = LifeToken();
  TBaseViewer::MouseDown(button, shift, x, y);
  if (alive.expired()) return;
  guarded([&] {
    hover(x, y);
    bool handled = true;
    if (hovered_ && OnAnnotation) OnAnnotation(this, hovered_, akMouseDown, handled);
    // A handler clearing handled keeps the annotation from being pressed.
    if (alive.expired() || !handled) return;
    pressed_ = hovered_;
    // Hand-drag mode is left while an annotation is pressed; MouseUp returns to it.
    if (pressed_) SetMode(vmUserDefined);
  });
}

void TPDFViewer::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  const std::weak_ptr<char> alive = LifeToken();
  TBaseViewer::MouseMove(shift, x, y);
  if (!alive.expired()) guarded([&] { hover(x, y); });
}

void TPDFViewer::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  const std::weak_ptr<char> alive = LifeToken();
  TBaseViewer::MouseUp(button, shift, x, y);
  if (alive.expired()) return;
  guarded([&] {
    hover(x, y);
    bool handled = true;
    if (hovered_ && OnAnnotation) OnAnnotation(this, hovered_, akMouseUp, handled);
    // A click needs the release over the same annotation that was pressed, with every handler
    // along the way leaving handled set.
    if (alive.expired() || !handled || !pressed_ || pressed_ != hovered_) return;
    if (OnAnnotation) OnAnnotation(this, pressed_, akMouseClick, handled);
    if (!alive.expired() && handled) activate(pressed_);
  });
  if (alive.expired()) return;
  // Whatever happened, the press ends and hand dragging is back.
  pressed_ = nullptr;
  SetMode(vmHandDrag);
}

void TPDFViewer::activate(TPDFDictionary* annotation) {
  // An annotation without a Subtype is ignored; any subtype other than Link is only reported.
  const std::string subtype = annotation->GetName(document_, "Subtype");
  if (subtype.empty()) return;
  if (subtype != "Link") {
    OutputDebugString("Unknown Annotation: " + AsPDFText(*annotation));
    return;
  }
  // An action dictionary A takes precedence over a direct Dest.
  if (auto* action = annotation->GetObject<TPDFDictionary>(document_, "A")) PerformAction(action);
  else FollowDestination(annotation->GetObject(document_, "Dest"));
}

void TPDFViewer::PerformAction(TPDFDictionary* action) {
  if (!action) return;
  bool handled = false;
  // OnAction can take over any action by setting handled.
  if (OnAction) OnAction(this, action, handled);
  if (handled) return;
  const std::string kind = action->GetName(document_, "S");
  if (kind == "GoTo") {
    FollowDestination(action->GetObject(document_, "D"));
  } else if (kind == "URI") {
    if (auto* uri = action->GetObject<TPDFString>(document_, "URI")) openURI(uri->Data);
  } else {
    OutputDebugString("Unknown action: " + AsPDFText(*action));
  }
}

void TPDFViewer::openURI(const std::string& uri) {
  // Only web and mail addresses go to the shell: a document must not start
  // programs or open local files.
  const std::string lower = LowerCase(uri);
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:"))
    ShellOpen(uri);
  else
    OutputDebugString("TPDFViewer: URI not opened: " + uri);
}

void TPDFViewer::FollowDestination(TPDFObject* destination) {
  // Each step replaces destination with the next form until a page is shown or a form is unknown;
  // the hop limit stops cycles of references or names.
  for (int hop = 0; destination; ++hop) {
    if (!document_) return;
    if (hop == kMaxDestinationHops) {
      OutputDebugString("TPDFViewer: destination leads on too far: " + AsPDFText(*destination));
      return;
    }
    if (auto* ref = dynamic_cast<TPDFReference*>(destination)) {
      destination = document_->ResolveReference(*ref);
      continue;
    }
    if (auto* array = dynamic_cast<TPDFArray*>(destination)) {
      // Its first element is a page object or a 0-based page number, made 1-based for ShowPage; -1
      // means neither and nothing is shown, and an array of one element or none falls through to
      // the unknown report.
      if (array->Count() > 1) {
        TPDFObject* first = array->GetObject(document_, 0);
        int32_t page = -1;
        if (auto* number = dynamic_cast<TPDFNumeric*>(first)) page = number->AsInteger() + 1;
        else if (auto* dict = dynamic_cast<TPDFDictionary*>(first)) page = document_->IndexOfPage(dict);
        if (page >= 0) ShowPage(page);
        return;
      }
    } else if (auto* dict = dynamic_cast<TPDFDictionary*>(destination)) {
      destination = dict->GetObject(document_, "D");
      continue;
    } else if (dynamic_cast<TPDFName*>(destination) || dynamic_cast<TPDFString*>(destination)) {
      auto* reader = dynamic_cast<TPDFReader*>(document_);
      const std::string key = dynamic_cast<TPDFName*>(destination) ? static_cast<TPDFName*>(destination)->Name
                                                                     : static_cast<TPDFString*>(destination)->Data;
      // Named destinations are looked up in the Dests name tree, which only a TPDFReader document
      // offers; otherwise the chain ends.
      destination = reader ? reader->FindInNameTree("Dests", key) : nullptr;
      continue;
    }
    OutputDebugString("Unknown destination: " + AsPDFText(*destination));
    return;
  }
}

}  // namespace px
