/*
 * Holds equal-sized 32-bit images with alpha, cut from bitmap strips, and draws them onto a canvas
 * as normal, blended, masked or greyed. Adding splits a strip into images of the list's width
 * through makeImage, which turns a mask bitmap or a key colour into alpha. Overlay slots 0..14
 * name images by index and are kept in step when an image is deleted. Each change of contents ends
 * in Change, which is held back while updateCount_ is above zero and otherwise calls OnChange and
 * then each registered TChangeLink. A list and its links point at each other, and both destructors
 * clear their side.
 */
#include "platform/gui/ImgList.h"

#include <algorithm>

namespace px {

namespace {

// Largest width or height SetSize accepts.
constexpr int32_t kMaxImageSide = 4096;

[[noreturn]] void indexError() { throw EInvalidOperation("Invalid ImageList Index"); }

// Linear blend from a toward b; the subtraction is done in int, so b below a works: a=200, b=0,
// percent=25 gives 200 - 50 = 150.
inline Byte mix(Byte a, Byte b, int percent) { return static_cast<Byte>(a + (b - a) * percent / 100); }

// A disabled image's grey: the range moved up into the light half, so that
// black becomes a middle grey and white stays white.
inline Byte disabledGrey(int grey) { return static_cast<Byte>(120 + grey * (255 - 120) / 255); }

}  // namespace

// Detaches from the list it listens to, so the list keeps no pointer to a dead link.
TChangeLink::~TChangeLink() {
  if (Sender) Sender->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) OnChange(Sender);
}

// -1 marks an empty overlay slot.
TCustomImageList::TCustomImageList(TComponent* owner) : TComponent(owner) { std::fill(std::begin(overlays_), std::end(overlays_), -1); }

TCustomImageList::TCustomImageList(TComponent* owner, int32_t width, int32_t height) : TCustomImageList(owner) {
  SetSize(width, height);
}

// Clearing Sender stops each link's destructor from calling back into this list once it is gone.
TCustomImageList::~TCustomImageList() {
  for (TChangeLink* l : links_) l->Sender = nullptr;
  links_.clear();
}

// An unchanged size keeps the images; a new size drops every image and overlay, since they no
// longer fit, and reports the change.
void TCustomImageList::SetSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
    throw EInvalidOperation("Invalid image size");
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  images_.clear();
  std::fill(std::begin(overlays_), std::end(overlays_), -1);
  Change();
}

// Builds one image from the strip's columns left..left+width_-1. Pixels outside the strip become
// transparent black. Alpha comes from the strip only when the strip is 32-bit with defined alpha.
// Bytes are stored blue, green, red, alpha, with red taken from TColor's low byte.
std::unique_ptr<TBitmap> TCustomImageList::makeImage(const TBitmap& strip, int32_t left, const TBitmap* mask,
                                                     bool useColorKey, TColor key) const {
  auto img = std::make_unique<TBitmap>(width_, height_, pf32bit);
  img->SetAlphaFormat(afDefined);
  const bool ownAlpha = strip.PixelFormat() == pf32bit && strip.AlphaFormat() == afDefined;
  for (int32_t y = 0; y < height_; ++y) {
    Byte* row = img->ScanLine(y);
    for (int32_t x = 0; x < width_; ++x) {
      Byte* p = row + x * 4;
      const int32_t sx = left + x;
      if (sx >= strip.Width() || y >= strip.Height()) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      TColor c = strip.GetPixel(sx, y);
      Byte a = ownAlpha ? strip.GetAlpha(sx, y) : 255;
      if (Masked) {
        // A white mask pixel, or a colour equal to the key in its low 24 bits, makes the pixel
        // transparent; both tests apply only when Masked is set.
        if (mask && sx < mask->Width() && y < mask->Height() && (mask->GetPixel(sx, y) & 0xFFFFFF) == 0xFFFFFF) a = 0;
        if (useColorKey && (c & 0xFFFFFF) == (key & 0xFFFFFF)) a = 0;
      }
      p[0] = static_cast<Byte>((c >> 16) & 0xFF);
      p[1] = static_cast<Byte>((c >> 8) & 0xFF);
      p[2] = static_cast<Byte>(c & 0xFF);
      p[3] = a;
    }
  }
  return img;
}

void TCustomImageList::insertImages(const TBitmap& image, const TBitmap* mask, bool useColorKey, TColor key,
                                    Integer at) {
  if (image.Empty()) throw EInvalidOperation("Failed to read ImageList data from stream");
  // At least one image, so a strip narrower than width_ gives one padded image. Leftover columns
  // are dropped: 50 wide with width_ 16 gives 3 images.
  const int32_t n = std::max(1, image.Width() / width_);
  std::vector<std::unique_ptr<TBitmap>> made;
  // All images are built before any is inserted, so a throw from makeImage leaves images_ as it
  // was. Change is left to the callers.
  for (int32_t i = 0; i < n; ++i) made.push_back(makeImage(image, i * width_, mask, useColorKey, key));
  images_.insert(images_.begin() + at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

// Returns the index of the first image added.
Integer TCustomImageList::Add(const TBitmap& image, const TBitmap* mask) {
  Integer first = Count();
  insertImages(image, mask, false, clNone, first);
  Change();
  return first;
}

Integer TCustomImageList::AddMasked(const TBitmap& image, TColor maskColor) {
  if (image.Empty()) throw EInvalidOperation("Failed to read ImageList data from stream");
  // clDefault uses the strip's bottom-left pixel as the transparent colour.
  TColor key = maskColor == clDefault ? image.GetPixel(0, image.Height() - 1) : ColorToRGB(maskColor);
  Integer first = Count();
  insertImages(image, nullptr, true, key, first);
  Change();
  return first;
}

void TCustomImageList::checkIndex(Integer index) const {
  if (index < 0 || index >= Count()) indexError();
}

void TCustomImageList::Replace(Integer index, const TBitmap& image, const TBitmap* mask) {
  checkIndex(index);
  // Only the first width_ columns of image are used, with the mask but no key colour.
  images_[static_cast<size_t>(index)] = makeImage(image, 0, mask, false, clNone);
  Change();
}

void TCustomImageList::Delete(Integer index) {
  checkIndex(index);
  images_.erase(images_.begin() + index);
  // A slot that named the deleted image is emptied, and later ones move down: with a slot at 5,
  // deleting 3 leaves it at 4.
  for (Integer& o : overlays_) {
    if (o == index) o = -1;
    else if (o > index) --o;
  }
  Change();
}

void TCustomImageList::Clear() {
  // An empty list reports no change.
  if (images_.empty()) return;
  images_.clear();
  std::fill(std::begin(overlays_), std::end(overlays_), -1);
  Change();
}

void TCustomImageList::GetBitmap(Integer index, TBitmap& image) const {
  checkIndex(index);
  image.Assign(*images_[static_cast<size_t>(index)]);
}

bool TCustomImageList::Overlay(Integer imageIndex, Integer overlay) {
  // Bad arguments return false instead of throwing.
  if (overlay < 0 || overlay > 14 || imageIndex < 0 || imageIndex >= Count()) return false;
  overlays_[overlay] = imageIndex;
  return true;
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, Integer index, bool enabled) const {
  Draw(canvas, x, y, index, DrawingStyle, itImage, enabled);
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, Integer index, TDrawingStyle style,
                            TImageType type, bool enabled) const {
  // An index out of range draws nothing.
  if (index < 0 || index >= Count()) return;
  const TBitmap& src = *images_[static_cast<size_t>(index)];
  // The background is filled only for enabled dsNormal drawing with a BkColor set. The brush's
  // colour and style are put back afterward.
  if (style == dsNormal && BkColor != clNone && enabled) {
    TBrushData saved = canvas.Brush().Data();
    canvas.Brush().SetColor(BkColor);
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(Bounds(x, y, width_, height_));
    canvas.Brush().SetColor(saved.Color);
    canvas.Brush().SetStyle(saved.Style);
  }
  TBitmap out(width_, height_, pf32bit);
  out.SetAlphaFormat(afDefined);
  if (!enabled) {
    // The image itself, its colours turned to grey and lightened: the
    // picture stays readable, and faint enough to tell it cannot be used.
    for (int32_t py = 0; py < height_; ++py) {
      // Reads 4 bytes per pixel directly, which holds because makeImage always builds pf32bit
      // images.
      const Byte* s = src.ScanLine(py);
      Byte* p = out.ScanLine(py);
      for (int32_t px = 0; px < width_; ++px, s += 4, p += 4) {
        p[3] = s[3];
        if (s[3] == 0) {
          p[0] = p[1] = p[2] = 0;
          continue;
        }
        // Luma weights: pure red gives 76, which disabledGrey lifts to 120 + 76*135/255 = 160.
        const int grey = (s[2] * 299 + s[1] * 587 + s[0] * 114) / 1000;
        p[0] = p[1] = p[2] = disabledGrey(grey);
      }
    }
  } else if (type == itMask) {
    // The mask: black where the image is, white elsewhere.
    for (int32_t py = 0; py < height_; ++py) {
      Byte* p = out.ScanLine(py);
      for (int32_t px = 0; px < width_; ++px, p += 4) {
        // Alpha of 128 or more counts as part of the image.
        Byte v = src.GetAlpha(px, py) >= 128 ? 0 : 255;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    }
  } else {
    // dsFocus blends 25% and dsSelected 50% toward the blend colour; any other style copies the
    // image unchanged.
    int percent = style == dsFocus ? 25 : style == dsSelected ? 50 : 0;
    TColor blend = ColorToRGB(BlendColor == clDefault || BlendColor == clNone ? clHighlight : BlendColor);
    for (int32_t py = 0; py < height_; ++py) {
      const Byte* s = src.ScanLine(py);
      Byte* p = out.ScanLine(py);
      for (int32_t px = 0; px < width_; ++px, s += 4, p += 4) {
        p[0] = mix(s[0], static_cast<Byte>((blend >> 16) & 0xFF), percent);
        p[1] = mix(s[1], static_cast<Byte>((blend >> 8) & 0xFF), percent);
        p[2] = mix(s[2], static_cast<Byte>(blend & 0xFF), percent);
        p[3] = s[3];
      }
    }
  }
  canvas.Draw(x, y, out);
}

void TCustomImageList::DrawOverlay(TCanvas& canvas, int32_t x, int32_t y, Integer index, Integer overlay,
                                   bool enabled) const {
  Draw(canvas, x, y, index, enabled);
  // The overlay image is drawn on top at the same place; an overlay out of 0..14 or an empty slot
  // is skipped.
  if (overlay >= 0 && overlay <= 14 && overlays_[overlay] >= 0) Draw(canvas, x, y, overlays_[overlay], enabled);
}

void TCustomImageList::EndUpdate() {
  // Only the outermost EndUpdate reports, and then only once, whatever happened during the update.
  // A call at count zero does nothing.
  if (updateCount_ > 0 && --updateCount_ == 0 && changedInUpdate_) {
    changedInUpdate_ = false;
    Change();
  }
}

void TCustomImageList::RegisterChanges(TChangeLink* link) {
  // Null or already-registered links are ignored; a link held by another list is moved here.
  if (!link || std::find(links_.begin(), links_.end(), link) != links_.end()) return;
  if (link->Sender && link->Sender != this) link->Sender->UnRegisterChanges(link);
  link->Sender = this;
  links_.push_back(link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link) {
  auto it = std::find(links_.begin(), links_.end(), link);
  if (it == links_.end()) return;
  links_.erase(it);
  link->Sender = nullptr;
}

void TCustomImageList::Change() {
  if (updateCount_ > 0) {
    changedInUpdate_ = true;
    return;
  }
  // OnChange hears the change before any link does.
  if (OnChange) OnChange(this);
  // A link may unregister while it hears the change.
  std::vector<TChangeLink*> copy = links_;
  // The membership test skips a link that an earlier link's handler has unregistered.
  for (TChangeLink* l : copy)
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->Change();
}

}  // namespace px
