/*
 * Turns PDF colour-space objects into colours and bitmaps for drawing. PDFColorSpaceFactory
 * resolves a name, reference or array into a TPDFColorSpace. Device and calibrated names map to
 * one shared set of device instances. Indexed, Separation, DeviceN and Lab arrays get an instance
 * that is built once and attached to the array, and ICCBased picks a device space. The spaces
 * share three entry points: GetColor packs operand numbers into a colour word, ConvertToRGB turns
 * byte samples into RGB triplets, and BuildBitmap turns an image dictionary's stream into a
 * bitmap. The image paths pad short data with zero samples and apply Decode arrays through lookup
 * tables or bit inversion. Single-component images go through palette bitmaps, and
 * InitPDFColorSpaces and DonePDFColorSpaces bracket the life of the shared device instances.
 */
#include "pdf/gui/UnitPDFColorSpaces.h"

#include <algorithm>
#include <cmath>

#include "pdf/UnitPDFUtilities.h"
#include "platform/core/Debug.h"

namespace px {

namespace {

// Spaces built inside spaces (Indexed bases, alternates) deeper than this are
// taken as unknown, so that a space naming itself ends.
constexpr int MaxColorSpaceNesting = 8;

// A component 0..1 to 0..255: rounded to the nearest integer, halves to even.
uint8_t toByte(double value) {
  // A NaN is the only value unequal to itself, so a NaN component gives 0 instead of reaching the
  // cast; values outside 0..1 are clamped after scaling, e.g. 1.2 scales to 306 and becomes 255.
  if (!(value == value)) return 0;
  // With the default rounding mode, 0.5 scales to 127.5 and rounds to 128, the even neighbour; 0.2
  // scales to 51 exactly.
  const double scaled = std::nearbyint(value * 255.0);
  return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// Packs red into the low byte, green into the next and blue into the third, then ORs in
// PDFColorFlag; e.g. 255, 128, 0 gives 0x0080FF with the flag set. Code below that splits packed
// colours reads them back in this order.
uint32_t gdiColor(uint8_t r, uint8_t g, uint8_t b) {
  return r | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) | PDFColorFlag;
}

// The operands as numbers, or the space's exception texts.
std::vector<double> numbers(TPDFObject* const* operands, int32_t count, int32_t expected, const char* countText,
                            const char* numericText) {
  // The count is checked before any operand is read, so operands is never indexed past count; a
  // wrong count and a non-number raise the same exception type with different texts.
  if (count != expected) throw EColorSpaceException(countText);
  std::vector<double> values(count);
  for (int32_t k = 0; k < count; ++k) {
    auto* number = dynamic_cast<TPDFNumeric*>(operands[k]);
    if (!number) throw EColorSpaceException(numericText);
    values[k] = static_cast<double>(number->AsFloat());
  }
  return values;
}

void checkSource(int64_t sourceLength, int32_t count, int32_t components) {
  // The product is taken in 64 bits so a large count times components cannot overflow; e.g. 256
  // CMYK palette entries need at least 1024 source bytes.
  Assert(count >= 0 && sourceLength >= static_cast<int64_t>(count) * components, "ConvertToRGB: source too short");
}

// Decoded image data, with its size checked against the image's size.
const TPDFBuffer& imageData(TPDFCollection* collection, TPDFDictionary* image) {
  // Only streams whose state is non-zero are switched to state 2 before their data is read.
  if (image->StreamState() != 0) image->SetStreamState(2, collection);
  return image->StreamData();
}

// The image's data, at least needed bytes long: data that ends early (a
// stream cut short, a last row kept in part) is padded with zero samples so
// that the rows that did arrive are drawn.
const TPDFBuffer& paddedData(const TPDFBuffer& data, int64_t needed, TPDFBuffer& scratch) {
  // When the data is long enough it is returned as is and scratch is untouched; otherwise the
  // reference is to scratch, so the caller's scratch must outlive every use of the returned
  // reference.
  if (static_cast<int64_t>(data.size()) >= needed) return data;
  scratch.assign(data.begin(), data.end());
  scratch.resize(static_cast<size_t>(needed), 0);
  return scratch;
}

// Samples of 16 bits (big-endian) as 8-bit ones: as the depth's range spread
// over 0..255, or, for indices, as the value itself (at most 255).
TPDFBuffer narrow16(const TPDFBuffer& data, int64_t samplesPerRow, int32_t rows, bool indices) {
  TPDFBuffer scratch;
  // 16-bit samples are byte-aligned, so the needed length is two bytes per sample with no row
  // padding.
  const TPDFBuffer& source = paddedData(data, samplesPerRow * 2 * rows, scratch);
  TPDFBuffer out(static_cast<size_t>(samplesPerRow * rows));
  for (size_t k = 0; k < out.size(); ++k) {
    // Each sample is two bytes, high byte first: bytes 0x12 0x34 give 0x1234.
    const unsigned value = (source[2 * k] << 8) | source[2 * k + 1];
    // Spread samples are rounded: 65535 gives 255, and 32768 gives (8355840 + 32767) / 65535 =
    // 128; index samples keep their value, and anything above 255 becomes 255, the last palette
    // entry.
    out[k] = static_cast<uint8_t>(indices ? std::min(value, 255u) : (value * 255 + 32767) / 65535);
  }
  return out;
}

// Both sides must be positive and the pixel count, taken in 64 bits, at most MaxPDFImagePixels;
// the bitmap builders call this before any size-dependent allocation.
void checkImageSize(int32_t width, int32_t height) {
  Assert(width > 0 && height > 0 && static_cast<int64_t>(width) * height <= MaxPDFImagePixels,
         "Image size out of range");
}

// The Decode array of an image as numbers; empty when absent.
std::vector<double> decodeArray(TPDFCollection* collection, TPDFDictionary* image) {
  std::vector<double> values;
  // A Decode entry that is absent or not an array leaves the result empty, which callers treat as
  // the default mapping; a non-number inside the array fails the Assert.
  auto* array = dynamic_cast<TPDFArray*>(image->GetObject(collection, "Decode"));
  if (!array) return values;
  for (int32_t k = 0; k < array->Count(); ++k) {
    auto* number = dynamic_cast<TPDFNumeric*>(array->GetObject(collection, k));
    Assert(number != nullptr, "Decode array holds a value that is not a number");
    values.push_back(static_cast<double>(number->AsFloat()));
  }
  return values;
}

// Lookup tables of the Decode pairs of 8-bit components.
std::vector<std::array<uint8_t, 256>> decodeTables(const std::vector<double>& decode) {
  // One table per pair; an odd trailing number is dropped by the integer division.
  std::vector<std::array<uint8_t, 256>> tables(decode.size() / 2);
  for (size_t k = 0; k < tables.size(); ++k) {
    const double low = decode[2 * k], high = decode[2 * k + 1];
    for (int i = 0; i < 256; ++i) {
      // This is 255 * (low + i / 255 * (high - low)), the Decode mapping of a sample expressed in
      // 0..255: for the pair [1 0], i = 0 gives 255 and i = 255 gives 0, inverting the component;
      // for [0 1] each entry equals i.
      const double value = std::clamp(i * (high - low) + 255 * low, 0.0, 255.0);
      tables[k][i] = static_cast<uint8_t>(std::nearbyint(value));
    }
  }
  return tables;
}

// Samples of 1, 2, 4 or 16 bits, rows starting on a byte, as 8-bit values
// (the full range of the depth spread over 0..255; 16-bit samples keep their
// high byte). Other depths raise the message.
std::vector<uint8_t> unpackSamples(const TPDFBuffer& samples, int32_t bits, int64_t samplesPerRow, int32_t rows,
                                   const char* unsupported) {
  // Depth 8 is refused here; callers send 8-bit data down their own paths before reaching this.
  if (bits != 1 && bits != 2 && bits != 4 && bits != 16) throw Exception(unsupported);
  // Each row starts on a byte: three 2-bit samples take 6 bits and so one byte a row, and padding
  // is sized as rowBytes times rows.
  const int64_t rowBytes = (samplesPerRow * bits + 7) / 8;
  TPDFBuffer scratch;
  const TPDFBuffer& data = paddedData(samples, rowBytes * rows, scratch);
  std::vector<uint8_t> out(static_cast<size_t>(samplesPerRow * rows));
  // top is the largest sample value for the depth, 1 for 1 bit and 15 for 4 bits; 16-bit samples
  // take the branch below and never divide by it.
  const int32_t top = bits == 16 ? 0 : (1 << bits) - 1;
  uint8_t* o = out.data();
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = data.data() + y * rowBytes;
    if (bits == 16) {
      // Only the high byte of each big-endian sample is kept, mapping 0..65535 onto 0..255 by
      // truncation.
      for (int64_t k = 0; k < samplesPerRow; ++k) *o++ = row[2 * k];
      continue;
    }
    const int32_t perByte = 8 / bits;
    for (int64_t k = 0; k < samplesPerRow; ++k) {
      // Samples are packed from the high bits down: at 2 bits, positions 0..3 in a byte use shifts
      // 6, 4, 2 and 0. Each value is then spread over 0..255, so a 2-bit 2 becomes 2 * 255 / 3 =
      // 170.
      const int32_t shift = 8 - bits * static_cast<int32_t>(k % perByte + 1);
      *o++ = static_cast<uint8_t>(((row[k / perByte] >> shift) & top) * 255 / top);
    }
  }
  return out;
}

// Triplets (red first) into the bitmap's rows in its blue, green, red order.
void storeRGBRows(TBitmap& bitmap, const uint8_t* rgb, int32_t width, int32_t height) {
  // The source holds width * 3 bytes a row with no padding, while each bitmap row is reached
  // through ScanLine.
  for (int32_t y = 0; y < height; ++y) {
    Byte* row = bitmap.ScanLine(y);
    const uint8_t* source = rgb + static_cast<int64_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x) {
      // Blue is written first: source bytes 10, 20, 30 (red, green, blue) become 30, 20, 10 in the
      // row.
      row[3 * x] = source[3 * x + 2];
      row[3 * x + 1] = source[3 * x + 1];
      row[3 * x + 2] = source[3 * x];
    }
  }
}

// Entries beyond what rgb supplies stay 0 (black): a 4-entry grey palette asked for 16 colours
// fills entries 0..3 and leaves 4..15 at 0.
std::vector<TColor> paletteColors(const std::vector<uint8_t>& rgb, size_t size) {
  std::vector<TColor> colors(size, 0);
  for (size_t k = 0; k < size && 3 * k + 2 < rgb.size(); ++k) colors[k] = RGB(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]);
  return colors;
}

// A bitmap of 1, 2, 4 or 8-bit samples with a palette of up to 256 red,
// green, blue entries; 2-bit samples become 4-bit pixels.
std::unique_ptr<TBitmap> paletteBitmapOf(const std::vector<uint8_t>& palette, const TPDFBuffer& samples,
                                         TPDFCollection* collection, TPDFDictionary* image, int32_t bits,
                                         int32_t height, int32_t width) {
  checkImageSize(width, height);
  TPDFBuffer scratch;
  // Data is padded to whole source rows of ceil(width * bits / 8) bytes: width 10 at 2 bits needs
  // 3 bytes a row, so 5 rows need 15 bytes.
  const TPDFBuffer& data =
      paddedData(samples, (static_cast<int64_t>(width) * bits + 7) / 8 * static_cast<int64_t>(height), scratch);
  const int64_t size = static_cast<int64_t>(data.size());
  auto bitmap = std::make_unique<TBitmap>();
  int64_t rowBytes = 0;  // the bitmap bytes that hold the samples of a row
  switch (bits) {
    case 1: {
      // 1-bit rows are copied byte for byte, ceil(width / 8) bytes each.
      rowBytes = (static_cast<int64_t>(width) + 7) / 8;
      Assert(size >= height * rowBytes, "Image data too short (1bit)");
      bitmap->SetPixelFormat(pf1bit);
      bitmap->SetSize(width, height);
      bitmap->SetPalette(paletteColors(palette, 2));
      for (int32_t y = 0; y < height; ++y) std::copy_n(data.data() + y * rowBytes, rowBytes, bitmap->ScanLine(y));
      break;
    }
    case 2: {
      // A source row holds four 2-bit samples a byte, ceil(width / 4) bytes; the 4-bit bitmap row
      // holds two pixels a byte, ceil(width / 2) bytes.
      const int64_t sourceBytes = (static_cast<int64_t>(width) + 3) / 4;
      rowBytes = (static_cast<int64_t>(width) + 1) / 2;
      Assert(size >= height * sourceBytes, "Image data too short (2bit)");
      bitmap->SetPixelFormat(pf4bit);
      bitmap->SetSize(width, height);
      bitmap->SetPalette(paletteColors(palette, 16));
      for (int32_t y = 0; y < height; ++y) {
        Byte* row = bitmap->ScanLine(y);
        const uint8_t* source = data.data() + y * sourceBytes;
        for (int64_t k = 0; k < rowBytes; ++k) {
          // Output byte k takes the high nibble of source byte k / 2 when k is even and the low
          // nibble when it is odd; each nibble holds two samples.
          const uint8_t b = source[k / 2];
          const uint8_t half = k % 2 == 0 ? b >> 4 : b & 0x0F;
          // The two 2-bit samples go into separate 4-bit pixels: source byte 0xD8 (samples 3, 1,
          // 2, 0) gives bytes 0x31 and 0x20, so pixel values stay 0..3 and index the first four
          // palette entries.
          row[k] = static_cast<uint8_t>(((half >> 2) << 4) | (half & 3));
        }
      }
      break;
    }
    case 4: {
      rowBytes = (static_cast<int64_t>(width) + 1) / 2;
      bitmap->SetPixelFormat(pf4bit);
      bitmap->SetSize(width, height);
      bitmap->SetPalette(paletteColors(palette, 16));
      // When the data is shorter than the rows need, the bitmap is returned with its size and
      // palette set but no samples copied and no Decode handling.
      if (size < height * rowBytes) {
        OutputDebugString("Bitmap parse failure (4bit)");
        return bitmap;
      }
      for (int32_t y = 0; y < height; ++y) std::copy_n(data.data() + y * rowBytes, rowBytes, bitmap->ScanLine(y));
      break;
    }
    case 8: {
      rowBytes = width;
      bitmap->SetPixelFormat(pf8bit);
      bitmap->SetSize(width, height);
      bitmap->SetPalette(paletteColors(palette, 256));
      if (size < height * rowBytes) {
        OutputDebugString("Bitmap parse failure (8bit)");
        return bitmap;
      }
      for (int32_t y = 0; y < height; ++y) std::copy_n(data.data() + y * rowBytes, rowBytes, bitmap->ScanLine(y));
      break;
    }
    // Other depths throw; 16-bit data never gets here from paletteBitmap, which narrows it to 8
    // first.
    default: throw Exception("Bitmap BPC value not supported.");
  }
  // The Decode array is used only when it has exactly two numbers; other lengths leave the pixels
  // alone.
  const std::vector<double> decode = decodeArray(collection, image);
  if (decode.size() == 2) {
    // top is 2^bits - 1 for the depth the samples arrive at, e.g. 15 for 4 bits, so both [0 1] and
    // [0 15] count as the identity.
    const double top = std::ldexp(1.0, bits) - 1;
    if ((decode[0] == 0 && (decode[1] == 1 || decode[1] == top))) {
    } else if ((decode[0] == 1 || decode[0] == top) && decode[1] == 0) {
      // Inversion is an XOR over the stored bytes: 0xFF turns a 1-bit pixel into its complement, a
      // 4-bit v into 15 - v and an 8-bit v into 255 - v; for 2-bit data, whose pixels hold 0..3 in
      // each nibble, 0x33 maps v to 3 - v, e.g. 0x31 becomes 0x02.
      const uint8_t mask = bits == 2 ? 0x33 : 0xFF;
      for (int32_t y = 0; y < height; ++y) {
        Byte* row = bitmap->ScanLine(y);
        for (int64_t k = 0; k < rowBytes; ++k) row[k] ^= mask;
      }
    } else {
      // Any other pair leaves the pixels as stored and only emits a debug message.
      OutputDebugString("Not supported Decode; image might be distorted.");
    }
  }
  return bitmap;
}

// indices: the samples index the palette (Indexed) rather than spread over it.
std::unique_ptr<TBitmap> paletteBitmap(const std::vector<uint8_t>& palette, TPDFCollection* collection,
                                       TPDFDictionary* image, int32_t bits, int32_t height, int32_t width,
                                       bool indices = false) {
  // The size is checked before the stream is read, and again inside paletteBitmapOf.
  checkImageSize(width, height);
  const TPDFBuffer& data = imageData(collection, image);
  // Depths other than 16 go straight through; 16-bit data is narrowed and then built as 8-bit,
  // with indices choosing clamping for Indexed or rounding to range for the others. The narrowed
  // buffer is a temporary that lasts for the whole call, which copies its samples into the bitmap.
  if (bits != 16) return paletteBitmapOf(palette, data, collection, image, bits, height, width);
  // Palettes hold at most 256 entries: 16-bit samples are narrowed first.
  return paletteBitmapOf(palette, narrow16(data, width, height, indices), collection, image, 8, height, width);
}

std::vector<uint8_t> greyPalette(int32_t bits) {
  Assert(bits >= 1 && bits <= 8, "Grey image bit depth out of range");
  const int32_t top = (1 << bits) - 1;
  std::vector<uint8_t> palette;
  for (int32_t i = 0; i <= top; ++i) {
    // Entries run evenly from black to white: 2 bits give 0, 85, 170 and 255, and 4 bits give
    // steps of 17.
    const auto grey = static_cast<uint8_t>(i * 255 / top);
    palette.insert(palette.end(), {grey, grey, grey});
  }
  return palette;
}

// The colour of a tint transform's outputs in the alternate space.
uint32_t alternateColor(const TPDFColorSpace& alternate, const TPDFFunction& function, std::vector<float> values) {
  // Evaluate works on values in place, so afterwards values holds the function's outputs, one per
  // component of the alternate space, which readTint checked.
  function.Evaluate(values);
  std::vector<std::unique_ptr<TPDFObject>> owned;
  std::vector<TPDFObject*> operands;
  for (float value : values) {
    // The outputs are wrapped as TPDFReal operands held by owned, which keeps them alive through
    // the GetColor call and frees them on return.
    owned.push_back(std::make_unique<TPDFReal>(value));
    operands.push_back(owned.back().get());
  }
  return alternate.GetColor(operands);
}

// The alternate and tint transform of a Separation or DeviceN array.
void readTint(TPDFCollection* collection, TPDFArray* array, int depth, int32_t inputs, TPDFColorSpace*& alternate,
              TPDFFunction*& function) {
  // Element 2 is the alternate space, parsed one level deeper so that it counts toward
  // MaxColorSpaceNesting; element 3 is the function dictionary.
  alternate = PDFColorSpaceFactory(collection, array->GetObject(collection, 2), depth + 1);
  Assert(alternate != nullptr, "Tint transform alternate colour space unknown");
  auto* dictionary = array->GetObject<TPDFDictionary>(collection, 3);
  Assert(dictionary != nullptr, "Tint transform missing");
  function = PDFFunctionFactory(collection, dictionary);
  // Both counts are checked at construction, so GetColor can feed its inputs straight to the
  // function and the outputs straight to the alternate space.
  Assert(function->InputCount() == inputs, "Tint transform has the wrong input count");
  Assert(function->OutputCount() == alternate->GetComponentCount(), "Tint transform has the wrong output count");
}

std::unique_ptr<TBitmap> rgbBitmap(TPDFCollection* collection, TPDFDictionary* image, int32_t height,
                                   int32_t width, const std::vector<uint8_t>& rgb) {
  // A 24-bit bitmap of width by height pixels; rgb must hold width * height * 3 bytes, red first.
  auto bitmap = std::make_unique<TBitmap>(width, height, pf24bit);
  storeRGBRows(*bitmap, rgb.data(), width, height);
  (void)collection;
  (void)image;
  return bitmap;
}

// 8-bit RGB samples (Decode array applied) straight into the 32-bit pixels
// they are drawn from: one pass over the samples, no copy of them and no
// conversion at every drawing. Samples the data lacks are 0.
std::unique_ptr<TBitmap> rgbBitmap32(TPDFCollection* collection, TPDFDictionary* image, const TPDFBuffer& data,
                                     int32_t height, int32_t width) {
  const std::vector<double> decode = decodeArray(collection, image);
  // Decode needs three pairs, one per component.
  if (!decode.empty()) Assert(decode.size() == 6, "RGB Decode array needs 6 numbers");
  const auto tables = decode.empty() ? std::vector<std::array<uint8_t, 256>>() : decodeTables(decode);
  auto bitmap = std::make_unique<TBitmap>();
  // Pixels are blue, green, red, alpha, and alpha is set to 255 for every pixel.
  bitmap->AllocateForWriting(width, height, pf32bit);
  const int64_t available = static_cast<int64_t>(data.size());
  const int64_t rowBytes = static_cast<int64_t>(width) * 3;
  for (int32_t y = 0; y < height; ++y) {
    Byte* row = bitmap->ScanLine(y);
    const int64_t start = static_cast<int64_t>(y) * rowBytes;
    // A row that starts past the data's end gets a pointer clamped to that end, so the arithmetic
    // never moves beyond the buffer.
    const uint8_t* source = data.data() + std::min(start, available);
    // whole counts the full triplets present for this row, 0 to width: with width 4 and 10 bytes,
    // row 0 has 3 (bytes 0..8); row 1 starts at 12, (10 - 12) / 3 truncates to 0, so it has none.
    const int32_t whole = static_cast<int32_t>(std::clamp<int64_t>((available - start) / 3, 0, width));
    int32_t x = 0;
    if (tables.empty()) {
      for (; x < whole; ++x, source += 3) {
        row[4 * x] = source[2];
        row[4 * x + 1] = source[1];
        row[4 * x + 2] = source[0];
        row[4 * x + 3] = 255;
      }
    } else {
      for (; x < whole; ++x, source += 3) {
        row[4 * x] = tables[2][source[2]];
        row[4 * x + 1] = tables[1][source[1]];
        row[4 * x + 2] = tables[0][source[0]];
        row[4 * x + 3] = 255;
      }
    }
    // The rest of the row is read byte by byte, with 0 for bytes past the data: in the example
    // above, pixel 3 of row 0 gets byte 9 as red and 0 for green and blue, and still goes through
    // the Decode tables.
    for (; x < width; ++x) {
      uint8_t c[3];
      for (int k = 0; k < 3; ++k) {
        const int64_t at = start + 3 * static_cast<int64_t>(x) + k;
        const uint8_t value = at < available ? data[static_cast<size_t>(at)] : 0;
        c[k] = tables.empty() ? value : tables[k][value];
      }
      row[4 * x] = c[2];
      row[4 * x + 1] = c[1];
      row[4 * x + 2] = c[0];
      row[4 * x + 3] = 255;
    }
  }
  return bitmap;
}

// One shared instance of each device space and of the pattern space.
struct DeviceSpaces {
  TPDFDeviceRGBColorSpace rgb;
  TPDFDeviceGrayColorSpace gray;
  TPDFDeviceCMYKColorSpace cmyk;
  TPDFPattern pattern;
};

// Owns the shared instances; pointers handed out by PDFDeviceColorSpace and PDFPatternColorSpace
// point into it and are no longer valid once DonePDFColorSpaces has run.
DeviceSpaces* deviceSpaces = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Device spaces

void InitPDFColorSpaces() {
  // Repeat calls do nothing while the set exists; after DonePDFColorSpaces the next call builds a
  // new set.
  if (!deviceSpaces) deviceSpaces = new DeviceSpaces();
}

void DonePDFColorSpaces() {
  // Deleting null does nothing, so a second call has no effect.
  delete deviceSpaces;
  deviceSpaces = nullptr;
}

TPDFColorSpace* PDFDeviceColorSpace(std::string_view name) {
  // The lookup creates the shared spaces when needed, so callers need not call InitPDFColorSpaces
  // first.
  InitPDFColorSpaces();
  // Calibrated spaces and the short inline-image names share the device instances of their device
  // forms; any other name, Pattern included, gives nullptr.
  if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") return &deviceSpaces->rgb;
  if (name == "DeviceGray" || name == "CalGray" || name == "G") return &deviceSpaces->gray;
  if (name == "DeviceCMYK" || name == "CalCMYK" || name == "CMYK") return &deviceSpaces->cmyk;
  return nullptr;
}

TPDFColorSpace* PDFPatternColorSpace() {
  InitPDFColorSpaces();
  return &deviceSpaces->pattern;
}

uint32_t TPDFDeviceRGBColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  auto v = numbers(operands, count, 3, "Device RGB colorspace expects 3 color components.",
                   "Device RGB colorspace expects numeric color components.");
  return gdiColor(toByte(v[0]), toByte(v[1]), toByte(v[2]));
}

void TPDFDeviceRGBColorSpace::ConvertToRGB(const uint8_t* source, uint8_t* destination, int64_t sourceLength,
                                           int32_t count) const {
  checkSource(sourceLength, count, 3);
  // RGB samples are already triplets in the wanted order, so count pixels are copied as count * 3
  // bytes.
  std::copy_n(source, static_cast<int64_t>(count) * 3, destination);
}

std::unique_ptr<TBitmap> TPDFDeviceRGBColorSpace::BuildBitmap(TPDFCollection* collection, TPDFDictionary* image,
                                                              int32_t bitsPerComponent, int32_t height,
                                                              int32_t width) const {
  checkImageSize(width, height);
  const TPDFBuffer& data = imageData(collection, image);
  const int64_t bytes = static_cast<int64_t>(width) * height * 3;
  // 8-bit data takes the direct 32-bit path, which applies the Decode array itself; other depths
  // are unpacked to 8-bit samples and built as a 24-bit bitmap.
  if (bitsPerComponent == 8) return rgbBitmap32(collection, image, data, height, width);
  std::vector<uint8_t> rgb =
      unpackSamples(data, bitsPerComponent, width * 3, height, "Unsupported bit depth in RGB decode");
  const std::vector<double> decode = decodeArray(collection, image);
  if (decode.empty()) return rgbBitmap(collection, image, height, width, rgb);
  Assert(decode.size() == 6, "RGB Decode array needs 6 numbers");
  const auto tables = decodeTables(decode);
  // Component k % 3 picks the red, green or blue table, as samples repeat in that order.
  for (int64_t k = 0; k < bytes; ++k) rgb[k] = tables[k % 3][rgb[k]];
  return rgbBitmap(collection, image, height, width, rgb);
}

uint32_t TPDFDeviceGrayColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  auto v = numbers(operands, count, 1, "Device Gray colorspace expects 1 color component.",
                   "Device Gray colorspace expects numeric color components.");
  // Multiplying by 65793 (0x010101) repeats the byte in all three channels: grey 0x80 gives
  // 0x808080.
  return toByte(v[0]) * 65793u + PDFColorFlag;
}

void TPDFDeviceGrayColorSpace::ConvertToRGB(const uint8_t* source, uint8_t* destination, int64_t sourceLength,
                                            int32_t count) const {
  checkSource(sourceLength, count, 1);
  for (int32_t k = 0; k < count; ++k) destination[3 * k] = destination[3 * k + 1] = destination[3 * k + 2] = source[k];
}

std::unique_ptr<TBitmap> TPDFDeviceGrayColorSpace::BuildBitmap(TPDFCollection* collection, TPDFDictionary* image,
                                                               int32_t bitsPerComponent, int32_t height,
                                                               int32_t width) const {
  Assert(bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 || bitsPerComponent == 8 ||
             bitsPerComponent == 16,
         "Grey image bit depth out of range");
  return paletteBitmap(greyPalette(std::min(bitsPerComponent, 8)), collection, image, bitsPerComponent, height,
                       width);
}

uint32_t TPDFDeviceCMYKColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  auto v = numbers(operands, count, 4, "Device CMYK colorspace expects 4 color components.",
                   "Device CMYK colorspace expects numeric color components.");
  return CMYKToRGB(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                   static_cast<float>(v[3])) |
         PDFColorFlag;
}

void TPDFDeviceCMYKColorSpace::ConvertToRGB(const uint8_t* source, uint8_t* destination, int64_t sourceLength,
                                            int32_t count) const {
  checkSource(sourceLength, count, 4);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* s = source + 4 * static_cast<int64_t>(k);
    // Each CMYK byte is scaled to 0..1 for CMYKToRGB, whose result is read back with red in the
    // low byte, green next and blue in the third.
    const uint32_t rgb = CMYKToRGB(s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, s[3] / 255.0f);
    destination[3 * k] = rgb & 0xFF;
    destination[3 * k + 1] = (rgb >> 8) & 0xFF;
    destination[3 * k + 2] = (rgb >> 16) & 0xFF;
  }
}

std::unique_ptr<TBitmap> TPDFDeviceCMYKColorSpace::BuildBitmap(TPDFCollection* collection, TPDFDictionary* image,
                                                               int32_t bitsPerComponent, int32_t height,
                                                               int32_t width) const {
  checkImageSize(width, height);
  const TPDFBuffer& data = imageData(collection, image);
  const int64_t pixels = static_cast<int64_t>(width) * height;
  const int64_t size = static_cast<int64_t>(data.size());
  std::vector<uint8_t> cmyk;
  // Depths other than 8 are unpacked to 8-bit samples, four per pixel.
  if (bitsPerComponent != 8) {
    cmyk = unpackSamples(data, bitsPerComponent, static_cast<int64_t>(width) * 4, height,
                         "Unsupported bit depth in CMYK decode");
  } else if (size < pixels * 4 && size >= pixels * 3) {
    // Some writers store such images as RGB triplets.
    return rgbBitmap(collection, image, height, width, std::vector<uint8_t>(data.begin(), data.begin() + pixels * 3));
  } else {
    // 8-bit data is copied as far as it reaches and padded with zero samples: a 10 by 10 image
    // needs 400 bytes; 350 bytes would take the RGB branch above, while 250 bytes become 250 CMYK
    // bytes and 150 zeros.
    cmyk.assign(data.begin(), data.begin() + std::min(pixels * 4, size));
    cmyk.resize(static_cast<size_t>(pixels * 4), 0);
  }
  const std::vector<double> decode = decodeArray(collection, image);
  if (!decode.empty()) {
    Assert(decode.size() == 8, "CMYK Decode array needs 8 numbers");
    const auto tables = decodeTables(decode);
    // Component k % 4 picks the cyan, magenta, yellow or black table.
    for (int64_t k = 0; k < pixels * 4; ++k) cmyk[k] = tables[k % 4][cmyk[k]];
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels * 3));
  // Rows are converted one at a time, each passing width * 4 source bytes, which meets
  // ConvertToRGB's length check.
  for (int32_t y = 0; y < height; ++y)
    ConvertToRGB(cmyk.data() + static_cast<int64_t>(y) * width * 4, rgb.data() + static_cast<int64_t>(y) * width * 3,
                 static_cast<int64_t>(width) * 4, width);
  return rgbBitmap(collection, image, height, width, rgb);
}

// ---------------------------------------------------------------------------
// Lab

TPDFCIELabColorSpace::TPDFCIELabColorSpace(TPDFCollection*, TPDFArray*) {}

uint32_t TPDFCIELabColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  auto v = numbers(operands, count, 3, "CIE Lab colorspace expects 3 color components.",
                   "CIE Lab colorspace expects numeric color components.");
  // f inverts the CIE Lab companding: cubic above 6/29, linear below, where 108/841 equals 3 *
  // (6/29)^2.
  auto f = [](double u) { return u >= 6.0 / 29 ? u * u * u : (u - 4.0 / 29) * 108.0 / 841; };
  // t is the scaled lightness; a and b shift it for X and Z, and the white point scales each
  // result.
  const double t = (v[0] + 16) / 116;
  const double x = WhiteX * f(t + v[1] / 500), y = WhiteY * f(t), z = WhiteZ * f(t - v[2] / 200);
  // The matrix takes XYZ to linear sRGB, and the loop below applies the sRGB transfer curve,
  // linear below 0.0031308, before toByte clamps to 0..255.
  const double linear[3] = {3.24071 * x - 1.53726 * y - 0.498571 * z, -0.969258 * x + 1.87599 * y + 0.0415557 * z,
                            0.0556352 * x - 0.203996 * y + 1.05707 * z};
  uint8_t c[3];
  for (int k = 0; k < 3; ++k) {
    const double l = linear[k];
    c[k] = toByte(l < 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
  }
  return gdiColor(c[0], c[1], c[2]);
}

void TPDFCIELabColorSpace::ConvertToRGB(const uint8_t*, uint8_t* destination, int64_t sourceLength,
                                        int32_t count) const {
  checkSource(sourceLength, count, 3);
  std::fill_n(destination, static_cast<int64_t>(count) * 3, 0);
}

std::unique_ptr<TBitmap> TPDFCIELabColorSpace::BuildBitmap(TPDFCollection*, TPDFDictionary*, int32_t, int32_t,
                                                           int32_t) const {
  Assert(false, "Not implemented yet: TPDFCIELabColorSpace.BuildBitmap");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Indexed

TPDFIndexedColorSpace::TPDFIndexedColorSpace(TPDFCollection* collection, TPDFArray* array, int depth) {
  // Element 3 is the lookup table, either a string or a stream; anything else throws.
  TPDFObject* lookup = array->GetObject(collection, 3);
  TPDFBuffer bytes;
  if (auto* string = dynamic_cast<TPDFString*>(lookup)) {
    bytes.assign(string->Data.begin(), string->Data.end());
  } else if (auto* stream = dynamic_cast<TPDFDictionary*>(lookup); stream && stream->StreamState() != 0) {
    stream->SetStreamState(2, collection);
    bytes = stream->StreamData();
  } else {
    throw Exception("TPDFIndexedColorSpace: Unsupported colorspace (no string or stream).");
  }
  auto* hivalObject = dynamic_cast<TPDFNumeric*>(array->GetObject(collection, 2));
  Assert(hivalObject != nullptr, "Indexed colour space without hival");
  // A palette has at most 256 entries, whatever hival says.
  const int32_t hival = std::min(hivalObject->AsInteger(), 255);
  // A negative hival leaves Palette empty without reading the base, so GetColor then gives 0 for
  // every index and BuildBitmap fails its Assert.
  if (hival < 0) return;
  if (bytes.empty()) throw Exception("TPDFIndexedColorSpace: Unsupported colorspace (empty palette data).");
  // The base is parsed one level deeper, so an Indexed space naming itself as its base gets
  // nullptr at the nesting limit and throws below; the base pointer is used only during
  // construction.
  TPDFColorSpace* base = PDFColorSpaceFactory(collection, array->GetObject(collection, 1), depth + 1);
  if (!base) throw Exception("TPDFIndexedColorSpace: Unsupported colorspace (Palette color space unknown).");
  // Palette holds hival + 1 triplets; the base converts the lookup bytes, and its length check
  // needs hival + 1 entries' worth, e.g. 6 bytes for hival 1 with an RGB base.
  Palette.resize(static_cast<size_t>(hival + 1) * 3);
  base->ConvertToRGB(bytes.data(), Palette.data(), static_cast<int64_t>(bytes.size()), hival + 1);
}

uint32_t TPDFIndexedColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  // A missing or non-numeric index gives 0, without PDFColorFlag.
  auto* number = count >= 1 ? dynamic_cast<TPDFNumeric*>(operands[0]) : nullptr;
  if (!number) return 0;
  const int64_t index = number->AsInteger();
  // Out-of-range indices give 0 too: with a 2-entry palette (6 bytes), index 1 reaches byte 5,
  // while index 2 would need byte 8.
  if (index < 0 || 3 * index + 2 >= static_cast<int64_t>(Palette.size())) return 0;
  return gdiColor(Palette[3 * index], Palette[3 * index + 1], Palette[3 * index + 2]);
}

void TPDFIndexedColorSpace::ConvertToRGB(const uint8_t*, uint8_t*, int64_t, int32_t) const {
  Assert(false, "TPDFIndexedColorSpace.ConvertToRGB not supported");
}

std::unique_ptr<TBitmap> TPDFIndexedColorSpace::BuildBitmap(TPDFCollection* collection, TPDFDictionary* image,
                                                            int32_t bitsPerComponent, int32_t height,
                                                            int32_t width) const {
  // Palette must hold 1 to 256 entries; the constructor clamps hival to 255, so only an empty
  // palette fails.
  Assert(!Palette.empty() && Palette.size() <= 256 * 3, "Indexed palette size out of range");
  Assert(bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 || bitsPerComponent == 8 ||
             bitsPerComponent == 16,
         "Indexed image bit depth out of range");
  // indices is true, so 16-bit samples keep their value, capped at 255, instead of being spread
  // over the palette.
  return paletteBitmap(Palette, collection, image, bitsPerComponent, height, width, true);
}

// ---------------------------------------------------------------------------
// Separation and DeviceN

TPDFSeparationColorSpace::TPDFSeparationColorSpace(TPDFCollection* collection, TPDFArray* array, int depth) {
  Assert(array->Count() == 4, "Separation colour space needs 4 elements");
  // Element 1, the colorant name, is kept only when it is a name; the tint transform takes one
  // input.
  if (auto* name = dynamic_cast<TPDFName*>(array->GetObject(collection, 1))) ColorantName = name->Name;
  readTint(collection, array, depth, 1, Alternate, TintTransform);
}

uint32_t TPDFSeparationColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  Assert(count == 1, "Separation colour needs one operand");
  auto* number = dynamic_cast<TPDFNumeric*>(operands[0]);
  if (!number) throw EColorSpaceException("Separation colorspace expects numeric color components.");
  return alternateColor(*Alternate, *TintTransform, {static_cast<float>(number->AsFloat())});
}

void TPDFSeparationColorSpace::ConvertToRGB(const uint8_t*, uint8_t*, int64_t, int32_t) const {
  Assert(false, "TPDFSeparationColorSpace.ConvertToRGB not supported");
}

std::unique_ptr<TBitmap> TPDFSeparationColorSpace::BuildBitmap(TPDFCollection* collection, TPDFDictionary* image,
                                                               int32_t bitsPerComponent, int32_t height,
                                                               int32_t width) const {
  Assert(bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 || bitsPerComponent == 8 ||
             bitsPerComponent == 16,
         "Separation image bit depth out of range");
  // The palette samples the tint at every value of the depth, scaled to 0..1: 1 bit gives tints 0
  // and 1, and 8 bits give 256 tints i / 255. 16-bit images are narrowed by paletteBitmap, so they
  // use the 256-entry palette.
  const int32_t top = (1 << std::min(bitsPerComponent, 8)) - 1;
  std::vector<uint8_t> palette;
  for (int32_t i = 0; i <= top; ++i) {
    const uint32_t color = alternateColor(*Alternate, *TintTransform, {static_cast<float>(i) / top});
    // The packed colour is split back into red, green and blue, low byte first.
    palette.insert(palette.end(), {static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                                   static_cast<uint8_t>((color >> 16) & 0xFF)});
  }
  return paletteBitmap(palette, collection, image, bitsPerComponent, height, width);
}

TPDFDeviceNColorSpace::TPDFDeviceNColorSpace(TPDFCollection* collection, TPDFArray* array, int depth) {
  // Element 1 is the array of colorant names, 2 the alternate space and 3 the tint transform; a
  // fifth element is allowed but not read here.
  Assert(array->Count() == 4 || array->Count() == 5, "DeviceN colour space needs 4 or 5 elements");
  auto* names = array->GetRequiredObject<TPDFArray>(collection, 1);
  Assert(names->Count() >= 1 && names->Count() <= MaxFunctionValues, "DeviceN colourant count out of range");
  for (int32_t k = 0; k < names->Count(); ++k) {
    auto* name = dynamic_cast<TPDFName*>(names->GetObject(collection, k));
    // A colorant that is not a name is kept as an empty string, so the list keeps one entry per
    // element.
    ColorantNames.push_back(name ? name->Name : std::string());
  }
  // readTint runs after the names are gathered and compares the tint transform's input count with
  // GetComponentCount.
  readTint(collection, array, depth, GetComponentCount(), Alternate, TintTransform);
}

uint32_t TPDFDeviceNColorSpace::GetColor(TPDFObject* const* operands, int32_t count) const {
  Assert(count == GetComponentCount(), "DeviceN colour needs one operand a colourant");
  std::vector<float> values;
  for (int32_t k = 0; k < count; ++k) {
    auto* number = dynamic_cast<TPDFNumeric*>(operands[k]);
    if (!number) throw EColorSpaceException("DeviceN colorspace expects numeric color components.");
    values.push_back(static_cast<float>(number->AsFloat()));
  }
  return alternateColor(*Alternate, *TintTransform, std::move(values));
}

void TPDFDeviceNColorSpace::ConvertToRGB(const uint8_t* source, uint8_t* destination, int64_t sourceLength,
                                         int32_t count) const {
  const int32_t components = GetComponentCount();
  checkSource(sourceLength, count, components);
  // owned and operands are reused for every pixel; each assignment frees the previous pixel's
  // number.
  std::vector<std::unique_ptr<TPDFObject>> owned(components);
  std::vector<TPDFObject*> operands(components);
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t c = 0; c < components; ++c) {
      // Sample bytes are scaled to 0..1: 255 gives 1.0 and 51 gives 0.2.
      owned[c] = std::make_unique<TPDFReal>(source[static_cast<int64_t>(k) * components + c] / 255.0f);
      operands[c] = owned[c].get();
    }
    // GetColor checks the operands and runs the tint transform; the packed result is split back
    // with red in the low byte.
    const uint32_t color = GetColor(operands);
    destination[3 * k] = color & 0xFF;
    destination[3 * k + 1] = (color >> 8) & 0xFF;
    destination[3 * k + 2] = (color >> 16) & 0xFF;
  }
}

std::unique_ptr<TBitmap> TPDFDeviceNColorSpace::BuildBitmap(TPDFCollection* collection, TPDFDictionary* image,
                                                            int32_t bitsPerComponent, int32_t height,
                                                            int32_t width) const {
  auto bitmap = paletteBitmap(greyPalette(bitsPerComponent), collection, image, bitsPerComponent, height, width);
  if (collection) collection->Warning("TPDFDeviceNColorSpace.BuildBitmap not yet implemented.");
  return bitmap;
}

// ---------------------------------------------------------------------------
// Pattern

uint32_t TPDFPattern::GetColor(TPDFObject* const*, int32_t) const { return 0; }

void TPDFPattern::ConvertToRGB(const uint8_t*, uint8_t*, int64_t, int32_t) const {
  Assert(false, "TPDFPattern.ConvertToRGB not supported");
}

std::unique_ptr<TBitmap> TPDFPattern::BuildBitmap(TPDFCollection*, TPDFDictionary*, int32_t, int32_t,
                                                  int32_t) const {
  return std::make_unique<TBitmap>();
}

// ---------------------------------------------------------------------------
// Factory

namespace {

TPDFColorSpace* iccBased(TPDFCollection* collection, TPDFArray* array, int depth) {
  // Element 1 is the profile stream; without it the space is unknown.
  auto* stream = array->GetObject<TPDFDictionary>(collection, 1);
  if (!stream) return nullptr;
  // An Alternate entry takes precedence and is parsed one level deeper.
  if (TPDFObject* alternate = stream->GetObject(collection, "Alternate"))
    return PDFColorSpaceFactory(collection, alternate, depth + 1);
  // Otherwise N picks the device space with that many components; other counts give nullptr.
  if (auto* n = dynamic_cast<TPDFInteger*>(stream->GetObject(collection, "N"))) {
    switch (n->Value) {
      case 1: return PDFDeviceColorSpace("DeviceGray");
      case 3: return PDFDeviceColorSpace("DeviceRGB");
      case 4: return PDFDeviceColorSpace("DeviceCMYK");
      default: return nullptr;
    }
  }
  // With neither Alternate nor N, the stream's Length decides: 1000 gives DeviceGray, 3144
  // DeviceRGB and 70000 DeviceCMYK.
  auto* length = dynamic_cast<TPDFInteger*>(stream->GetObject(collection, "Length"));
  if (!length) return nullptr;
  if (length->Value < 1536) return PDFDeviceColorSpace("DeviceGray");
  if (length->Value <= 65536) return PDFDeviceColorSpace("DeviceRGB");
  return PDFDeviceColorSpace("DeviceCMYK");
}

}  // namespace

TPDFColorSpace* PDFColorSpaceFactory(TPDFCollection* collection, TPDFObject* object, int depth) {
  // Each nested call passes depth + 1, so chains deeper than MaxColorSpaceNesting end with nullptr
  // instead of recursing further.
  if (depth > MaxColorSpaceNesting) return nullptr;
  // A reference is resolved once; if it resolves to another reference, that is neither a name nor
  // an array and gives nullptr.
  if (auto* reference = dynamic_cast<TPDFReference*>(object)) object = collection->ResolveReference(*reference);
  if (auto* name = dynamic_cast<TPDFName*>(object)) return PDFDeviceColorSpace(name->Name);
  auto* array = dynamic_cast<TPDFArray*>(object);
  if (!array || array->Count() == 0) return nullptr;
  auto* first = dynamic_cast<TPDFName*>(array->GetObject(collection, 0));
  if (!first) return nullptr;
  // An array whose first name is a device name, such as [/DeviceRGB], gives the shared device
  // space.
  if (TPDFColorSpace* device = PDFDeviceColorSpace(first->Name)) return device;
  // A space already built for this array is returned as is, so the array is parsed once and later
  // callers share one instance.
  if (auto* attached = dynamic_cast<TPDFColorSpace*>(array->AttachedObject.get())) return attached;
  const std::string& kind = first->Name;
  const int32_t count = array->Count();
  std::unique_ptr<TPDFColorSpace> space;
  // Each kind needs an exact element count; a known kind with the wrong count, or an unknown kind,
  // gives nullptr. A constructor that throws leaves nothing attached.
  if ((kind == "Indexed" || kind == "I") && count == 4)
    space = std::make_unique<TPDFIndexedColorSpace>(collection, array, depth);
  else if (kind == "Separation" && count == 4)
    space = std::make_unique<TPDFSeparationColorSpace>(collection, array, depth);
  else if (kind == "DeviceN" && (count == 4 || count == 5))
    space = std::make_unique<TPDFDeviceNColorSpace>(collection, array, depth);
  else if (kind == "Lab" && count == 2)
    space = std::make_unique<TPDFCIELabColorSpace>(collection, array);
  else if (kind == "ICCBased" && count == 2)
    return iccBased(collection, array, depth);
  if (!space) return nullptr;
  TPDFColorSpace* result = space.get();
  // The array takes ownership, so the returned pointer stays valid while AttachedObject holds it;
  // ICCBased results are not attached, as they come from the device spaces or from the alternate's
  // own factory call.
  array->AttachedObject = std::move(space);
  return result;
}

std::unique_ptr<TBitmap> PDFStencilMaskBitmap(TPDFCollection* collection, TPDFDictionary* image, int32_t height,
                                              int32_t width) {
  // Stencil masks are 1-bit images with a two-entry palette, black for 0 and white for 1; a Decode
  // array of [1 0] swaps them through the inversion in paletteBitmapOf.
  return paletteBitmap({0, 0, 0, 255, 255, 255}, collection, image, 1, height, width);
}

}  // namespace px
