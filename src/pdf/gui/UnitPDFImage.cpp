/*
 * Turns bitmaps into PDF image objects for a writer and lists them in page resources. AddImage
 * builds the image dictionary and its pixel bytes: a palette image as grey or indexed colour, a 24
 * or 32-bit one as RGB. It returns an equal image added earlier if there is one; otherwise it
 * names the new image, hands its palette stream and dictionary to the writer and keeps it.
 * AddToResources later adds the image's ProcSet name, and an XObject entry pointing at its object
 * number, to a resources dictionary.
 */
#include "pdf/gui/UnitPDFImage.h"

namespace px {

namespace {

// Makes sure the ProcSet array exists, created as [/PDF] when missing, and holds name once; a name
// already present is not added again.
void addProcSet(TPDFDictionary* resources, const char* name) {
  auto* procSet = resources->GetObject<TPDFArray>(nullptr, "ProcSet");
  if (!procSet) {
    resources->Add("ProcSet", TPDFArray::Of(std::make_unique<TPDFName>("PDF")));
    procSet = resources->GetObject<TPDFArray>(nullptr, "ProcSet");
  }
  if (!procSet->FindName(name)) procSet->Add(std::make_unique<TPDFName>(name));
}

}  // namespace

void TPDFImageInfo::AddToResources(TPDFDictionary* resources) const {
  if (!resources) return;
  // ColourKind as AddImage sets it: 0 grey, 1 RGB, 2 indexed, giving ImageB, ImageC or ImageI.
  addProcSet(resources, ColourKind == 0 ? "ImageB" : ColourKind == 1 ? "ImageC" : "ImageI");
  auto* xobjects = resources->GetObject<TPDFDictionary>(nullptr, "XObject");
  if (!xobjects) {
    resources->Add("XObject", std::make_unique<TPDFDictionary>());
    xobjects = resources->GetObject<TPDFDictionary>(nullptr, "XObject");
  }
  // An existing entry under the image's name is kept, so adding the same image to the same
  // resources twice changes nothing.
  if (!xobjects->Find(Name)) xobjects->Add(Name, std::make_unique<TPDFReference>(ObjectNumber, 0));
}

TPDFImageCollection::TPDFImageCollection(TPDFWriter* writer) : writer_(writer) {
  Assert(writer != nullptr, "TPDFImageCollection: nil writer");
}

TPDFImageCollection::~TPDFImageCollection() = default;

TPDFImageInfo* TPDFImageCollection::AddImage(const TBitmap& bitmap, bool interpolate) {
  auto img = std::make_unique<TPDFImageInfo>();
  const int32_t w = bitmap.Width(), h = bitmap.Height(), b = bitmap.BitsPerPixel();
  img->Width = w;
  img->Height = h;
  img->BitsPerPixel = b;
  img->Interpolate = interpolate;
  auto dict = std::make_unique<TPDFDictionary>("XObject");
  dict->Add("Subtype", std::make_unique<TPDFName>("Image"));
  dict->Add("Width", std::make_unique<TPDFInteger>(w));
  dict->Add("Height", std::make_unique<TPDFInteger>(h));
  TPDFBuffer& px = img->pixels_;
  if (b == 1 || b == 4 || b == 8) {
    // The bitmap's palette always holds 2^bits entries, so the lookup of an
    // indexed image covers every value a sample can take.
    const std::vector<TColor>& pal = bitmap.Palette();
    // A palette counts as a grey ramp when every entry is grey and its top b bits equal its index.
    // For 1 bit, entries 0 and 255 qualify (0 >> 7 = 0, 255 >> 7 = 1), so the image needs no
    // lookup table.
    bool ramp = true;
    for (size_t i = 0; i < pal.size(); ++i) {
      const TColor c = pal[i];
      img->Palette += static_cast<char>(GetRValue(c));
      img->Palette += static_cast<char>(GetGValue(c));
      img->Palette += static_cast<char>(GetBValue(c));
      if (GetRValue(c) != GetGValue(c) || GetGValue(c) != GetBValue(c) ||
          static_cast<size_t>(GetRValue(c) >> (8 - b)) != i)
        ramp = false;
    }
    if (ramp) {
      dict->Add("ColorSpace", std::make_unique<TPDFName>("DeviceGray"));
      img->ColourKind = 0;
    } else {
      // The highest index is 2^b - 1, 255 for 8 bits; the lookup table follows it, inline or as a
      // stream.
      auto cs = TPDFArray::Of(std::make_unique<TPDFName>("Indexed"), std::make_unique<TPDFName>("DeviceRGB"),
                              (1 << b) - 1);
      // Up to 100 bytes go inline as a hex string: the 6 bytes of a 1-bit palette or the 48 of a
      // 4-bit one. An 8-bit palette's 768 bytes become their own Flate stream, and its reference
      // is added only once the image turns out to be new.
      if (img->Palette.size() <= 100) {
        cs->Add(std::make_unique<TPDFHexString>(img->Palette));
      } else {
        img->paletteStream_ = std::make_unique<TPDFDictionary>(TPDFBuffer(img->Palette.begin(), img->Palette.end()));
        img->paletteStream_->Add("Filter", std::make_unique<TPDFName>("FlateDecode"));
      }
      dict->Add("ColorSpace", std::move(cs));
      img->ColourKind = 2;
    }
    dict->Add("BitsPerComponent", std::make_unique<TPDFInteger>(b));
    // Whole bytes per row, without the scan line's padding: 10 pixels at 4 bits are 40 bits, 5
    // bytes.
    const size_t row = (static_cast<size_t>(w) * b + 7) / 8;
    px.reserve(row * h);
    // Rows are stored top-down.
    for (int32_t y = 0; y < h; ++y) {
      const Byte* line = bitmap.ScanLine(y);
      px.insert(px.end(), line, line + row);
    }
  } else if (b == 24 || b == 32) {
    dict->Add("ColorSpace", std::make_unique<TPDFName>("DeviceRGB"));
    dict->Add("BitsPerComponent", std::make_unique<TPDFInteger>(8));
    img->ColourKind = 1;
    // Each pixel's blue, green and red bytes are written as red, green, blue; a 32-bit pixel's
    // fourth byte is dropped.
    const int32_t n = b / 8;
    px.resize(static_cast<size_t>(w) * 3 * h);
    uint8_t* o = px.data();
    for (int32_t y = 0; y < h; ++y) {
      const Byte* line = bitmap.ScanLine(y);
      for (int32_t x = 0; x < w; ++x, o += 3) {
        o[0] = line[x * n + 2];
        o[1] = line[x * n + 1];
        o[2] = line[x * n];
      }
    }
  } else {
    throw Exception("Unknown bitmap type encountered!");
  }
  if (interpolate) dict->Add("Interpolate", std::make_unique<TPDFBoolean>(true));
  dict->Add("Filter", std::make_unique<TPDFName>("FlateDecode"));

  // An equal image already in the collection is returned instead. The new one is dropped before it
  // gets a name or an object, so neither the counter nor the writer changes.
  for (const auto& old : images_) {
    if (old->Width == img->Width && old->Height == img->Height && old->BitsPerPixel == img->BitsPerPixel &&
        old->ColourKind == img->ColourKind && old->Palette == img->Palette && old->Interpolate == img->Interpolate &&
        old->pixels_.size() == img->pixels_.size() && old->pixels_ == img->pixels_)
      return old.get();
  }
  ++counter_;
  // Names run I1, I2 and so on, in the order new images are added.
  img->Name = "I" + std::to_string(counter_);
  if (img->paletteStream_) {
    img->PaletteObjectNumber = writer_->AddObject(std::move(img->paletteStream_));
    auto* cs = dict->GetObject<TPDFArray>(nullptr, "ColorSpace");
    cs->Add(std::make_unique<TPDFReference>(img->PaletteObjectNumber, 0));
  }
  dict->SetStreamData(2, img->pixels_);
  img->ObjectNumber = writer_->AddObject(std::move(dict));
  // The collection keeps ownership. The returned pointer stays valid while the collection lives,
  // since each image has its own allocation.
  images_.push_back(std::move(img));
  return images_.back().get();
}

}  // namespace px
