#include "pdf/gui/UnitPDFResources.h"

#include <cmath>
#include <string>

#include "pdf/UnitPDFStreams.h"
#include "pdf/UnitPDFUtilities.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"

namespace px {

namespace {

// Membership dictionaries may lead to other membership dictionaries (or to
// themselves); deeper than this a membership counts as visible.
constexpr int MaxMembershipNesting = 16;
// One counter for the whole program, raised around each membership's group loop, so memberships
// that lead back to themselves stop at the cap instead of recursing without end.
int membershipDepth = 0;

// Gives warnings a printable form of the object, with trailing spaces and line breaks trimmed.
std::string objectText(const TPDFObject* object) {
  if (!object) return "null";
  std::string text = AsPDFText(*object);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The numbers of an array, references resolved; false when the object is not
// an array of numbers.
bool readNumbers(TPDFCollection* collection, TPDFObject* object, std::vector<float>& values) {
  // A non-array returns before values is cleared, so the caller's vector keeps its old contents; a
  // non-number item returns with the numbers read before it still in values.
  auto* array = dynamic_cast<TPDFArray*>(object);
  if (!array) return false;
  values.clear();
  for (int32_t k = 0; k < array->Count(); ++k) {
    // Without a collection, items are taken as stored, with no references resolved.
    auto* number = dynamic_cast<TPDFNumeric*>(collection ? array->GetObject(collection, k) : array->GetItem(k));
    if (!number) return false;
    values.push_back(static_cast<float>(number->AsFloat()));
  }
  return true;
}

// An image whose one filter is DCTDecode, of 8-bit grey or RGB samples
// without a Decode array, decoded from its JPEG data straight into the
// 32-bit pixels it is drawn from: no decoded stream kept beside the bitmap,
// no copy of the samples on the way and no conversion at every drawing (a
// photograph's page spent most of its time on those). Null when the image
// is not such or its data does not fit its entries: it is decoded the
// general way then.
std::unique_ptr<TBitmap> jpegBitmap(TPDFCollection* collection, TPDFDictionary* dictionary,
                                    const TPDFColorSpace* colorSpace, int32_t bits, int32_t width, int32_t height) {
  // Only a stream whose state is exactly 1, with a collection, 8 bits a component and no Decode
  // entry, may take this path; anything else is decoded the general way.
  if (!collection || dictionary->StreamState() != 1 || bits != 8 || dictionary->Find("Decode")) return nullptr;
  // The colour space must be one of the two shared device spaces themselves; every other space,
  // calibrated or indexed ones included, gets 0 and falls back.
  const int32_t components = colorSpace == PDFDeviceColorSpace("DeviceRGB")    ? 3
                             : colorSpace == PDFDeviceColorSpace("DeviceGray") ? 1
                                                                               : 0;
  if (components == 0) return nullptr;
  TPDFObject* filter = dictionary->GetObject(collection, "Filter");
  // A filter array of one element is unwrapped; longer chains stay an array, fail the name cast
  // below and fall back.
  if (auto* filters = dynamic_cast<TPDFArray*>(filter); filters && filters->Count() == 1)
    filter = filters->GetObject(collection, 0);
  auto* name = dynamic_cast<TPDFName*>(filter);
  if (!name || (name->Name != "DCTDecode" && name->Name != "DCT")) return nullptr;
  const TPDFBuffer& data = dictionary->StreamData();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->AllocateForWriting(width, height, pf32bit);
  // A decoder failure returns null rather than throwing, so build goes on to the colour space's
  // own decoding.
  if (!DecodeJPEGToPixels(data.data(), data.size(), width, height, components, bitmap->ScanLine(0),
                          static_cast<size_t>(bitmap->BytesPerLine())))
    return nullptr;
  return bitmap;
}

// With a collection, references in the entry are resolved; without one, as for inline images, the
// raw entry is returned.
TPDFObject* entry(TPDFCollection* collection, TPDFDictionary* dictionary, std::string_view key) {
  return collection ? dictionary->GetObject(collection, key) : dictionary->Find(key);
}

// Inline images have no document to warn, so their warnings go to the debug output instead.
void warn(TPDFCollection* collection, const std::string& text) {
  if (collection)
    collection->Warning(text);
  else
    OutputDebugString(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Base and factory

TPDFResource::TPDFResource(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : Dictionary(dictionary), Document(collection), Flags(flags) {
  // A resource of a document needs both its document and its dictionary.
  Assert(collection != nullptr && dictionary != nullptr, "TPDFResource needs a collection and a dictionary");
}

TPDFResource::TPDFResource(TPDFDictionary* dictionary) : Dictionary(dictionary) {
  // Inline resources have no document; Document stays unset and the code below checks it before
  // resolving anything.
  Assert(dictionary != nullptr, "TPDFResource needs a dictionary");
}

std::unique_ptr<TPDFResource> CreateResource(std::string_view category, TPDFCollection* collection, uint8_t flags,
                                             TPDFObject* object) {
  Assert(collection != nullptr && object != nullptr, "CreateResource needs a collection and an object");
  // A reference is resolved first, so the dictionary checks below see the object it points to.
  if (auto* reference = dynamic_cast<TPDFReference*>(object)) object = collection->ResolveReference(*reference);
  auto* dictionary = dynamic_cast<TPDFDictionary*>(object);
  const bool known = category == "Font" || category == "XObject" || category == "Properties" ||
                     category == "Pattern" || category == "Shading";
  // The category is checked before the dictionary, so an unknown category such as ColorSpace
  // throws even when the object is not a dictionary.
  if (!known)
    throw EPDFException("Resource not found: Key \"" + std::string(category) + "\" does not exist.");
  Assert(dictionary != nullptr, "A resource must be a dictionary");
  if (category == "Font") return CreateFont(collection, flags, dictionary);
  if (category == "XObject") return CreateXObject(collection, flags, dictionary);
  if (category == "Properties") return CreateProperties(collection, flags, dictionary);
  if (category == "Pattern") return std::make_unique<TPDFResPattern>(collection, flags, dictionary);
  // Shading is the one known category left at this point.
  return std::make_unique<TPDFResShading>(collection, flags, dictionary);
}

TPDFResource* AttachedResource(std::string_view category, TPDFCollection* collection, uint8_t flags,
                               TPDFObject* object) {
  Assert(collection != nullptr && object != nullptr, "AttachedResource needs a collection and an object");
  if (auto* reference = dynamic_cast<TPDFReference*>(object)) object = collection->ResolveReference(*reference);
  auto* dictionary = dynamic_cast<TPDFDictionary*>(object);
  Assert(dictionary != nullptr, "A resource must be a dictionary");
  // An existing resource is returned whatever category or flags it was made with; an attached
  // object of another kind is replaced.
  if (auto* attached = dynamic_cast<TPDFResource*>(dictionary->AttachedObject.get())) return attached;
  std::unique_ptr<TPDFResource> resource = CreateResource(category, collection, flags, dictionary);
  TPDFResource* result = resource.get();
  // The dictionary owns the resource from here; the returned pointer stays valid as long as the
  // dictionary keeps it.
  dictionary->AttachedObject = std::move(resource);
  return result;
}

// Inline images carry no document, so the caller must pass the colour space already resolved.
std::unique_ptr<TPDFResImage> CreateInlineImage(TPDFDictionary* dictionary, TPDFColorSpace* colorSpace) {
  return std::make_unique<TPDFResImage>(dictionary, colorSpace);
}

std::unique_ptr<TPDFResource> CreateXObject(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary) {
  // A Type that names anything other than XObject is rejected; the check below also rejects a Type
  // that is present but not a name.
  if (auto* type = dynamic_cast<TPDFName*>(dictionary->GetObject(collection, "Type")); type && type->Name != "XObject")
    throw EPDFException("TPDFResXObject: Not an xobject dictionary.");
  if (dictionary->Find("Type") && !dynamic_cast<TPDFName*>(dictionary->GetObject(collection, "Type")))
    throw EPDFException("TPDFResXObject: Not an xobject dictionary.");
  auto* subtype = dynamic_cast<TPDFName*>(dictionary->GetObject(collection, "Subtype"));
  // Width plus Height counts as an image even without a Subtype, and this test comes first, so a
  // Form subtype that also has both entries is built as an image.
  if ((subtype && subtype->Name == "Image") || (dictionary->Find("Width") && dictionary->Find("Height")))
    return std::make_unique<TPDFResImage>(collection, flags, dictionary);
  // A BBox alone is enough to make a form when the image test failed.
  if ((subtype && subtype->Name == "Form") || dictionary->Find("BBox"))
    return std::make_unique<TPDFResForm>(collection, flags, dictionary);
  throw EPDFException("XObject type not supported: " + (subtype ? subtype->Name : std::string("unknown")));
}

std::unique_ptr<TPDFResProperties> CreateProperties(TPDFCollection* collection, uint8_t flags,
                                                    TPDFDictionary* dictionary) {
  // OCG and OCMD get their own classes; any other properties dictionary is always visible unless
  // the callback says otherwise.
  auto* type = dynamic_cast<TPDFName*>(dictionary->GetObject(collection, "Type"));
  if (type && type->Name == "OCG") return std::make_unique<TPDFResOptionalContentGroup>(collection, flags, dictionary);
  if (type && type->Name == "OCMD")
    return std::make_unique<TPDFResOptionalContentMembership>(collection, flags, dictionary);
  return std::make_unique<TPDFResProperties>(collection, flags, dictionary);
}

// ---------------------------------------------------------------------------
// Images

TPDFResImage::TPDFResImage(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResXObject(collection, flags, dictionary) {
  build(nullptr, true);
}

TPDFResImage::TPDFResImage(TPDFCollection* collection, TPDFDictionary* dictionary, bool withMask)
    : TPDFResXObject(collection, 0, dictionary) {
  // Mask images are built this way with withMask false, so a mask's own mask entries are never
  // followed.
  build(nullptr, withMask);
}

TPDFResImage::TPDFResImage(TPDFDictionary* dictionary, TPDFColorSpace* colorSpace) : TPDFResXObject(dictionary) {
  build(colorSpace, true);
}

void TPDFResImage::build(TPDFColorSpace* colorSpace, bool withMask) {
  TPDFCollection* doc = Document;
  // A missing or non-integer Width, Height or BitsPerComponent raises a read error, and the image
  // is not built.
  auto integer = [&](std::string_view key) {
    auto* value = dynamic_cast<TPDFInteger*>(entry(doc, Dictionary, key));
    if (!value) RaisePDFReadError(0, "Object does not exist " + std::string(key));
    return value->Value;
  };
  // A missing or non-boolean flag counts as false.
  auto boolean = [&](std::string_view key) {
    auto* value = dynamic_cast<TPDFBoolean*>(entry(doc, Dictionary, key));
    return value && value->Value;
  };
  Width = integer("Width");
  Height = integer("Height");
  ImageMask = boolean("ImageMask");
  Interpolate = boolean("Interpolate");
  // For example a 0 × 10 image, or one over the pixel cap, fails this assertion before any sample
  // is decoded.
  Assert(Width > 0 && Height > 0 && static_cast<int64_t>(Width) * Height <= MaxPDFImagePixels,
         "Image size out of range");
  // Stencil masks take no mask of their own; SMask is read first and Mask only when SMask is
  // absent.
  if (!ImageMask && withMask) {
    MaskEntry = entry(doc, Dictionary, "SMask");
    if (!MaskEntry) MaskEntry = entry(doc, Dictionary, "Mask");
  }
  // Samples that cannot be decoded (a damaged stream, a bit depth or layout
  // the colour space does not take) cost this image, not the page: it is
  // drawn as the red image of an unknown colour space, or left out when it
  // is a stencil mask.
  auto decodeFailed = [&](const Exception& e) {
    bitmap_.reset();
    warn(doc, "Unable to decode image: " + PDFWarningText(e));
  };
  if (ImageMask) {
    BitsPerComponent = 1;
    LastStencilColor = 0x1FFFFFFF;
    try {
      if (Dictionary->StreamState() != 0) Dictionary->SetStreamState(2, doc);
      bitmap_ = PDFStencilMaskBitmap(doc, Dictionary, Height, Width);
    } catch (const Exception& e) {
      decodeFailed(e);
      bitmap_ = std::make_unique<TBitmap>();
    }
  } else {
    BitsPerComponent = integer("BitsPerComponent");
    TPDFObject* spaceObject = entry(doc, Dictionary, "ColorSpace");
    // A colour space given by the caller, as for inline images, is used as is; otherwise the
    // ColorSpace entry is required.
    if (!colorSpace) {
      if (!spaceObject) RaisePDFReadError(0, "Object does not exist ColorSpace");
      colorSpace = doc ? PDFColorSpaceFactory(doc, spaceObject) : nullptr;
      // Without a document only a name can be resolved, and only to one of the device spaces.
      if (!doc)
        if (auto* name = dynamic_cast<TPDFName*>(spaceObject)) colorSpace = PDFDeviceColorSpace(name->Name);
    }
    bool failed = false;
    if (colorSpace) {
      try {
        bitmap_ = jpegBitmap(doc, Dictionary, colorSpace, BitsPerComponent, Width, Height);
        if (!bitmap_) {
          if (Dictionary->StreamState() != 0) Dictionary->SetStreamState(2, doc);
          bitmap_ = colorSpace->BuildBitmap(doc, Dictionary, BitsPerComponent, Height, Width);
        }
      } catch (const Exception& e) {
        decodeFailed(e);
        failed = true;
      }
    }
    if (!bitmap_ || bitmap_->Empty()) {
      bitmap_ = std::make_unique<TBitmap>(Width, Height, pf24bit);
      for (int32_t y = 0; y < Height; ++y) {
        Byte* row = bitmap_->ScanLine(y);
        for (int32_t x = 0; x < Width; ++x) row[3 * x + 2] = 255;  // blue, green, red
      }
      // Only an unknown colour space warns here; a decode failure has already been reported.
      if (!failed) warn(doc, "Unknown, unsupported or invalid colorspace to create image: " + objectText(spaceObject));
    }
  }
  if (!MaskEntry) return;
  auto* maskStream = dynamic_cast<TPDFDictionary*>(MaskEntry);
  // A mask is followed only when it is a stream with a document; an inline image's mask, or a
  // dictionary whose stream state is 0, ends in the last warning.
  if (maskStream && maskStream->StreamState() != 0 && doc) {
    MaskImage.reset(new TPDFResImage(doc, maskStream, false));
    applyMask();
  } else if (dynamic_cast<TPDFArray*>(MaskEntry)) {
    warn(doc, "Color key masking not supported.");
  } else {
    warn(doc, "Unknown masking method.");
  }
}

namespace {

// The bitmap drawn at the size onto a new 32-bit bitmap.
std::unique_ptr<TBitmap> stretched(const TBitmap& source, int32_t width, int32_t height) {
  auto result = std::make_unique<TBitmap>(width, height, pf32bit);
  result->Canvas().StretchDraw(Rect(0, 0, width, height), source);
  return result;
}

}  // namespace

// Premultiplies the image by its mask: every pixel's colour times the mask's
// value, and the value as alpha.
void TPDFResImage::applyMask() {
  const TBitmap& mask = *MaskImage->Bitmap();
  // Image and mask are both brought to the larger size in each direction: an image of 100 × 50
  // with a mask of 200 × 40 becomes 200 × 50, and Width and Height take the new size.
  const int32_t width = std::max(Width, mask.Width()), height = std::max(Height, mask.Height());
  Assert(static_cast<int64_t>(width) * height <= MaxPDFImagePixels, "Image size out of range");
  if (width != Width || height != Height) {
    bitmap_ = stretched(*bitmap_, width, height);
    Width = width;
    Height = height;
  } else {
    // When no stretch is needed the image is only converted to 32-bit in place, so it has an alpha
    // byte to fill.
    bitmap_->SetPixelFormat(pf32bit);
  }
  std::unique_ptr<TBitmap> maskCopy;
  const TBitmap* values = &mask;
  if (mask.Width() != width || mask.Height() != height) {
    maskCopy = stretched(mask, width, height);
    values = maskCopy.get();
  }
  for (int32_t y = 0; y < height; ++y) {
    Byte* row = bitmap_->ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const TColor c = values->GetPixel(x, y);
      const int32_t m = c & 0xFF;  // masks are grey: red stands for all
      // Rounded premultiplication: colour 200 under mask 128 gives (25600 + 127) / 255 = 100, and
      // mask 255 keeps every colour unchanged.
      for (int k = 0; k < 3; ++k) row[4 * x + k] = static_cast<Byte>((row[4 * x + k] * m + 127) / 255);
      row[4 * x + 3] = static_cast<Byte>(m);
    }
  }
  // Marks the alpha bytes as meaningful, so the image is drawn blended by them.
  bitmap_->SetAlphaFormat(afDefined);
}

// ---------------------------------------------------------------------------
// Forms

TPDFResForm::TPDFResForm(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResXObject(collection, flags, dictionary) {
  auto* formType = dynamic_cast<TPDFInteger*>(dictionary->GetObject(collection, "FormType"));
  // A FormType other than 1 leaves BBox, Matrix and Resources as the class initialises them,
  // without throwing.
  if (formType && formType->Value != 1) return;
  std::vector<float> values;
  // BBox is required and must hold exactly four numbers; a missing, short or non-numeric box
  // throws and the form is not made.
  if (!readNumbers(collection, dictionary->GetRequiredObject(collection, "BBox"), values) || values.size() != 4)
    throw EPDFException("XObject Form: invalid BBox.");
  std::copy(values.begin(), values.end(), BBox.begin());
  // The identity matrix holds unless a Matrix entry is present; a Matrix that is present must have
  // exactly six numbers.
  Matrix = {1, 0, 0, 1, 0, 0};
  if (TPDFObject* matrix = dictionary->GetObject(collection, "Matrix")) {
    if (!readNumbers(collection, matrix, values) || values.size() != 6)
      throw EPDFException("XObject Form: invalid Matrix.");
    std::copy(values.begin(), values.end(), Matrix.begin());
  }
  // Null when Resources is missing or not a dictionary.
  Resources = dynamic_cast<TPDFDictionary*>(dictionary->GetObject(collection, "Resources"));
}

// ---------------------------------------------------------------------------
// Optional content

bool TPDFResProperties::IsVisible(uint8_t, TPDFVisibilityCallback callback, void* data) {
  bool visible = true;
  if (callback) callback(data, Dictionary, visible);
  return visible;
}

bool TPDFResOptionalContentGroup::IsVisible(uint8_t, TPDFVisibilityCallback callback, void* data) {
  // A group starts from its own State, and the callback may override it, for instance with a state
  // the renderer keeps for that group.
  bool visible = State;
  if (callback) callback(data, Dictionary, visible);
  return visible;
}

bool TPDFResOptionalContentMembership::IsVisible(uint8_t flags, TPDFVisibilityCallback callback, void* data) {
  TPDFObject* ocgs = Dictionary->GetObject(Document, "OCGs");
  // A membership with no groups, or a null OCGs entry, is always visible.
  if (!ocgs || dynamic_cast<TPDFNull*>(ocgs)) return true;
  std::vector<TPDFDictionary*> groups;
  if (auto* group = dynamic_cast<TPDFDictionary*>(ocgs)) {
    groups.push_back(group);
  } else if (auto* array = dynamic_cast<TPDFArray*>(ocgs)) {
    for (int32_t k = 0; k < array->Count(); ++k)
      if (auto* item = dynamic_cast<TPDFDictionary*>(array->GetObject(Document, k))) groups.push_back(item);
  } else {
    throw EPDFException("OCGs reference is of unknown type.");
  }
  auto* policyName = dynamic_cast<TPDFName*>(Dictionary->GetObject(Document, "P"));
  // A missing or unknown policy name counts as AnyOn.
  const std::string policy = policyName && (policyName->Name == "AllOn" || policyName->Name == "AnyOff" ||
                                            policyName->Name == "AllOff")
                                 ? policyName->Name
                                 : "AnyOn";
  // Past the nesting cap the membership counts as visible; Leave lowers the counter on every
  // return and on an exception.
  if (membershipDepth >= MaxMembershipNesting) return true;
  ++membershipDepth;
  struct Leave {
    ~Leave() { --membershipDepth; }
  } leave;
  // AllOn and AnyOff decide at the first group that is off, AnyOn and AllOff
  // at the first that is on.
  const bool decidesOnOff = policy == "AllOn" || policy == "AnyOff";
  for (TPDFDictionary* group : groups) {
    // Each group is judged by a fresh object from CreateProperties, not an attached one, so a
    // nested membership runs its own loop and raises the depth counter.
    const bool on = CreateProperties(Document, flags, group)->IsVisible(flags, callback, data);
    // E.g. AllOn with groups [on, off] returns false at the second; AnyOff with the same groups
    // returns true there.
    if (decidesOnOff && !on) return policy == "AnyOff";
    if (!decidesOnOff && on) return policy == "AnyOn";
  }
  // Reached when no group decided: AllOn and AllOff hold, AnyOn and AnyOff fail; so with no
  // dictionaries in the array AllOn is shown and AnyOn hidden.
  return policy == "AllOn" || policy == "AllOff";
}

// ---------------------------------------------------------------------------
// Shadings

TPDFResShading::TPDFResShading(TPDFCollection* collection, uint8_t flags, TPDFDictionary* dictionary)
    : TPDFResource(collection, flags, dictionary) {
  validate(collection, dictionary);
}

void TPDFResShading::validate(TPDFCollection* collection, TPDFDictionary* dictionary) {
  // Type 0 holds until every check for type 1 or 2 passes, so each early return below leaves the
  // shading at type 0.
  ShadingType = 0;
  TPDFObject* space = dictionary->GetObject(collection, "ColorSpace");
  ColorSpace = space ? PDFColorSpaceFactory(collection, space) : nullptr;
  // Without a usable colour space nothing else is read, not even BBox.
  if (!ColorSpace) {
    collection->Warning("No or invalid Colorspace in Shading");
    return;
  }
  std::vector<float> values;
  if (TPDFObject* box = dictionary->GetObject(collection, "BBox")) {
    if (readNumbers(collection, box, values) && values.size() == 4) {
      // A box with equal left and right, or equal bottom and top, is warned about and not kept,
      // and HasBBox is not set here.
      if (values[0] == values[2] || values[1] == values[3]) {
        collection->Warning("Shading has incorrect Coords (singular).");
      } else {
        std::copy(values.begin(), values.end(), BBox.begin());
        HasBBox = true;
      }
    } else {
      collection->Warning("Shading has incorrect Coords.");
    }
  }
  // A missing ShadingType reads as 0 and ends in the default case's warning.
  const int32_t type = dictionary->GetInteger(collection, "ShadingType", 0);
  // Returns void, so return fail(...) both warns and leaves validate.
  auto fail = [&](const std::string& text) {
    collection->Warning(text);
    return;
  };
  // A shading whose function cannot be built is kept (shadings are never
  // painted), as type 0.
  auto buildFunction = [&]() -> bool {
    try {
      auto* function = dictionary->GetObject<TPDFDictionary>(collection, "Function");
      if (!function) RaisePDFReadError(0, "Object does not exist Function");
      Function = PDFFunctionFactory(collection, function);
      return true;
    } catch (const EAssertionFailed& e) {
      collection->Warning("Function in Shading cannot be used: " + e.AssertMessage());
    } catch (const Exception& e) {
      collection->Warning("Function in Shading cannot be used: " + e.Message());
    }
    return false;
  };
  switch (type) {
    case 1: {
      // Type 1 requires Domain with four numbers, and neither of its ranges may be empty.
      if (!readNumbers(collection, dictionary->GetObject(collection, "Domain"), values) || values.size() != 4)
        return fail("Type 1 Shading has incorrect Domain.");
      if (values[0] == values[1] || values[2] == values[3])
        return fail("Type 1 Shading has incorrect Domain (singular).");
      std::copy(values.begin(), values.end(), Domain.begin());
      if (!buildFunction()) return;
      ShadingType = 1;
      return;
    }
    case 2: {
      if (!readNumbers(collection, dictionary->GetObject(collection, "Coords"), values) || values.size() != 4)
        return fail("Type 2 Shading has incorrect Coords.");
      // The two points must differ: Coords (1 2 1 2) give a distance of 0 and are rejected.
      if (std::fabs(values[0] - values[2]) + std::fabs(values[1] - values[3]) <= 0)
        return fail("Type 2 Shading has incorrect Coords (singular).");
      std::copy(values.begin(), values.end(), Coords.begin());
      // Domain is optional here; without it T0 and T1 are not set in this method.
      if (TPDFObject* domain = dictionary->GetObject(collection, "Domain")) {
        if (!readNumbers(collection, domain, values) || values.size() != 2)
          return fail("Type 2 Shading has incorrect Domain.");
        if (values[0] == values[1]) return fail("Type 2 Shading has incorrect Domain (singular).");
        T0 = values[0];
        T1 = values[1];
      }
      if (!buildFunction()) return;
      // The function must map one input to as many outputs as the colour space has components, for
      // example three for DeviceRGB.
      if (Function->InputCount() != 1 || Function->OutputCount() != ColorSpace->GetComponentCount())
        return fail("Function in Type 2 Shading has wrong input count.");
      ShadingType = 2;
      ColorTable.assign(256, 0);
      return;
    }
    // Types 3 to 7 are reported as unsupported and stay at type 0.
    case 3: case 4: case 5: case 6: case 7:
      return fail(Format("Shading Type is unsupported (yet): %d", type));
    default: return fail("Shading Type is incorrect type.");
  }
}

}  // namespace px
