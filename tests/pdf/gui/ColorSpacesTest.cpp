// Colour operands to GDI colours, the factory and image samples to bitmaps.
#include <gtest/gtest.h>

#include <cmath>

#include "../PdfTestSupport.h"
#include "pdf/UnitPDFParserWriter.h"
#include "pdf/UnitPDFUtilities.h"
#include "pdf/gui/UnitPDFColorSpaces.h"
#include "platform/core/Debug.h"

namespace px {
namespace {

using test::Parse;
using test::Stream;

// A document holding the objects (numbered 1, 2, ... in order).
std::unique_ptr<TPDFWriter> Doc(std::initializer_list<std::string_view> objects) {
  auto doc = std::make_unique<TPDFWriter>();
  for (std::string_view text : objects) doc->AddObject(Parse(text));
  return doc;
}

// The operands are parsed as one array that stays alive until GetColor returns; only item pointers
// are passed.
uint32_t Color(TPDFColorSpace& space, std::string_view operands) {
  auto array = Parse(std::string("[") + std::string(operands) + "]");
  auto* items = dynamic_cast<TPDFArray*>(array.get());
  std::vector<TPDFObject*> values;
  for (int32_t k = 0; k < items->Count(); ++k) values.push_back(items->GetItem(k));
  return space.GetColor(values);
}

// Only EColorSpaceException is turned into text; any other exception escapes and fails the test.
std::string ColorError(TPDFColorSpace& space, std::string_view operands) {
  try {
    Color(space, operands);
  } catch (const EColorSpaceException& e) {
    return e.Message();
  }
  return "no error";
}

TEST(PdfColorSpaces, DeviceColors) {
  TPDFColorSpace& rgb = *PDFDeviceColorSpace("DeviceRGB");
  // The short name "G" and the Cal variants map to device spaces.
  TPDFColorSpace& gray = *PDFDeviceColorSpace("G");
  TPDFColorSpace& cmyk = *PDFDeviceColorSpace("CalCMYK");
  // Red sits in the low byte: 1 gives 0xFF, 0.5 gives 127.5 and rounds to 0x80, and 0 gives 0.
  EXPECT_EQ(Color(rgb, "1 0.5 0"), 0x020080FFu);
  EXPECT_EQ(Color(rgb, "2 -1 0.25"), 0x024000FFu);  // clamped; 63.75 rounds to 64
  EXPECT_EQ(Color(gray, "0.5"), 0x02808080u);
  EXPECT_EQ(Color(cmyk, "0 1 1 0"), (CMYKToRGB(0, 1, 1, 0) | 0x02000000u));
  // Device spaces are shared objects, so equal mappings compare equal as pointers.
  EXPECT_EQ(PDFDeviceColorSpace("CalRGB"), &rgb);
  // Names are matched case-sensitively.
  EXPECT_EQ(PDFDeviceColorSpace("devicergb"), nullptr);
  EXPECT_EQ(PDFDeviceColorSpace("Pattern"), nullptr);
  // The pattern space gives colour 0 whatever its operands.
  EXPECT_EQ(Color(*PDFPatternColorSpace(), "1"), 0u);

  struct Case {
    TPDFColorSpace* space;
    const char* operands;
    const char* error;
  };
  TPDFWriter doc;
  auto labArray = Parse("[/Lab <<>>]");
  // A Lab space with an empty dictionary is accepted.
  TPDFColorSpace* lab = PDFColorSpaceFactory(&doc, labArray.get());
  ASSERT_NE(lab, nullptr);
  const Case cases[] = {
      {&rgb, "1 0", "Device RGB colorspace expects 3 color components."},
      {&rgb, "1 0 /X", "Device RGB colorspace expects numeric color components."},
      {&gray, "", "Device Gray colorspace expects 1 color component."},
      {&gray, "(a)", "Device Gray colorspace expects numeric color components."},
      {&cmyk, "1 1 1", "Device CMYK colorspace expects 4 color components."},
      {&cmyk, "1 1 1 true", "Device CMYK colorspace expects numeric color components."},
      {lab, "50", "CIE Lab colorspace expects 3 color components."},
      {lab, "50 0 /a", "CIE Lab colorspace expects numeric color components."},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorError(*c.space, c.operands), c.error) << c.operands;
  // L* 100 is the white point: white.
  EXPECT_EQ(Color(*lab, "100 0 0"), 0x02FFFFFFu);
  EXPECT_EQ(Color(*lab, "0 0 0"), 0x02000000u);
}

TEST(PdfColorSpaces, FactoryAndICCBasedMapping) {
  // Objects 1 to 8 are the ICC stream dictionaries the cases refer to by number.
  auto doc = Doc({"<</N 3/Length 10>>", "<</Length 3144>>", "<</Length 1000>>", "<</Length 70000>>",
                  "<</N 4>>", "<</N 2>>", "<</Alternate/DeviceGray/N 3>>", "<<>>"});
  struct Case {
    const char* array;
    const char* device;  // nil: no space
  };
  // With N the component count decides (3 RGB, 4 CMYK, 2 none); without N the table shows Length
  // 3144 giving RGB, 1000 gray and 70000 CMYK; an Alternate outranks N 3; an empty dictionary
  // gives none.
  const Case cases[] = {
      {"[/ICCBased 1 0 R]", "DeviceRGB"},  {"[/ICCBased 2 0 R]", "DeviceRGB"},
      {"[/ICCBased 3 0 R]", "DeviceGray"}, {"[/ICCBased 4 0 R]", "DeviceCMYK"},
      {"[/ICCBased 5 0 R]", "DeviceCMYK"}, {"[/ICCBased 6 0 R]", nullptr},
      {"[/ICCBased 7 0 R]", "DeviceGray"}, {"[/ICCBased 8 0 R]", nullptr},
      {"[/CalRGB <<>>]", "DeviceRGB"},     {"[/CalGray <<>>]", "DeviceGray"},
      {"/DeviceCMYK", "DeviceCMYK"},       {"/Unknown", nullptr},
      {"[/Lab]", nullptr},                 {"[/Indexed /DeviceRGB 1]", nullptr},
      {"(DeviceRGB)", nullptr},            {"[]", nullptr},
  };
  for (const Case& c : cases) {
    auto object = Parse(c.array);
    EXPECT_EQ(PDFColorSpaceFactory(doc.get(), object.get()), c.device ? PDFDeviceColorSpace(c.device) : nullptr)
        << c.array;
    // No space is attached to an array that maps to a device space or to none.
    if (auto* array = dynamic_cast<TPDFArray*>(object.get())) EXPECT_EQ(array->AttachedObject, nullptr) << c.array;
  }
}

TEST(PdfColorSpaces, IndexedSeparationAndDeviceN) {
  // Object 1 is a type 2 function from white (C0) to red (C1).
  auto doc = Doc({"<</FunctionType 2/Domain[0 1]/C0[1 1 1]/C1[1 0 0]/N 1>>"});
  // hival 1 with 6 lookup bytes: two RGB entries, red then green.
  auto indexed = Parse("[/Indexed /DeviceRGB 1 <FF000000FF00>]");
  TPDFColorSpace* space = PDFColorSpaceFactory(doc.get(), indexed.get());
  ASSERT_NE(space, nullptr);
  // The second call returns the space attached to the array by the first.
  EXPECT_EQ(PDFColorSpaceFactory(doc.get(), indexed.get()), space);
  EXPECT_EQ(static_cast<TPDFArray&>(*indexed).AttachedObject.get(), space);
  EXPECT_EQ(Color(*space, "1"), 0x0200FF00u);
  // Indices beyond hival, or below 0, give 0.
  EXPECT_EQ(Color(*space, "2"), 0u);
  EXPECT_EQ(Color(*space, "-1"), 0u);

  // Tint 0.5 of a white-to-red transform: (1, 0.5, 0.5).
  auto separation = Parse("[/Separation /Spot /DeviceRGB 1 0 R]");
  TPDFColorSpace* spot = PDFColorSpaceFactory(doc.get(), separation.get());
  ASSERT_NE(spot, nullptr);
  // Tint 0.5 gives (1, 0.5, 0.5); 0.5 * 255 = 127.5 rounds to 0x80 for green and blue.
  EXPECT_EQ(Color(*spot, "0.5"), 0x028080FFu);
  auto deviceN = Parse("[/DeviceN [/A /B] /DeviceGray <</FunctionType 4/Domain[0 1 0 1]/Range[0 1]>>]");
  // A calculator program needs a stream: a type 4 dictionary without one
  // passes its first input on.
  TPDFColorSpace* n = PDFColorSpaceFactory(doc.get(), deviceN.get());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->GetComponentCount(), 2);
  // Only the first input, 0.5, reaches the gray alternate.
  EXPECT_EQ(Color(*n, "0.5 0.9"), 0x02808080u);
  // One operand for a two-component space fails an assertion.
  EXPECT_THROW(Color(*n, "0.5"), EAssertionFailed);
  uint8_t rgb[6];
  const uint8_t samples[4] = {0, 255, 255, 0};
  // With the first input passed on, the first pixel's samples (0, 255) give black and the second's
  // (255, 0) white.
  n->ConvertToRGB(samples, rgb, 4, 2);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[3], 255);
}

TEST(PdfColorSpaces, DamagedSpacesFailInBoundedTime) {
  // 1: an Indexed space whose base is itself; 2 and 3: two Separations
  // naming each other as alternates.
  auto doc = Doc({"[/Indexed 1 0 R 1 <000000FFFFFF>]",
                  "[/Separation /A 3 0 R <</FunctionType 2/Domain[0 1]/Range[0 1]/N 1>>]",
                  "[/Separation /B 2 0 R <</FunctionType 2/Domain[0 1]/Range[0 1]/N 1>>]"});
  // References to object 1, the self-based Indexed space, and object 2, which starts the
  // Separation loop.
  TPDFReference self(1, 0), loop(2, 0);
  try {
    PDFColorSpaceFactory(doc.get(), &self);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPDFIndexedColorSpace: Unsupported colorspace (Palette color space unknown).");
  }
  // The loop between the two Separations ends in a failed assertion, not endless recursion.
  EXPECT_THROW(PDFColorSpaceFactory(doc.get(), &loop), EAssertionFailed);
  // hival 100000 with a 6-byte lookup: clamped to 255 entries, which the
  // lookup does not hold.
  auto big = Parse("[/Indexed /DeviceRGB 100000 <000000FFFFFF>]");
  EXPECT_THROW(PDFColorSpaceFactory(doc.get(), big.get()), EAssertionFailed);
  auto noLookup = Parse("[/Indexed /DeviceRGB 1 5]");
  // A lookup that is an integer, neither string nor stream, is rejected.
  EXPECT_THROW(PDFColorSpaceFactory(doc.get(), noLookup.get()), Exception);
}

// The pixel values of a bitmap, row by row.
std::vector<std::vector<TColor>> Pixels(const TBitmap& bitmap) {
  std::vector<std::vector<TColor>> rows(bitmap.Height());
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x) rows[y].push_back(bitmap.GetPixel(x, y));
  return rows;
}

TEST(PdfColorSpaces, ImageBitmaps) {
  TPDFWriter doc;
  TPDFColorSpace& gray = *PDFDeviceColorSpace("DeviceGray");
  // 2-bit grey, width 5: samples 0 1 2 3 | 0 in the first row, 3 2 1 0 | 3 in the second.
  auto twoBit = Stream("<<>>", std::string("\x1B\x00\xE4\xC0", 4));
  // Arguments are bits per sample, height, then width; 5 samples of 2 bits take 10 bits, so each
  // row is 2 bytes.
  auto bitmap = gray.BuildBitmap(&doc, twoBit.get(), 2, 2, 5);
  EXPECT_EQ(bitmap->PixelFormat(), pf4bit);
  EXPECT_EQ(Pixels(*bitmap), (std::vector<std::vector<TColor>>{
                                 {RGB(0, 0, 0), RGB(85, 85, 85), RGB(170, 170, 170), RGB(255, 255, 255), RGB(0, 0, 0)},
                                 {RGB(255, 255, 255), RGB(170, 170, 170), RGB(85, 85, 85), RGB(0, 0, 0),
                                  RGB(255, 255, 255)}}));
  // Scan line bytes hold the raw samples, not grey levels: 0x01 is samples 0 and 1, 0x23 samples 2
  // and 3.
  EXPECT_EQ(bitmap->ScanLine(0)[0], 0x01);  // two samples a byte, kept as 0..3
  EXPECT_EQ(bitmap->ScanLine(0)[1], 0x23);

  // 1-bit with Decode [1 0]: inverted.
  auto oneBit = Stream("<</Decode[1 0]>>", std::string("\xA0", 1));
  // 0xA0 gives samples 1, 0, 1, which Decode [1 0] turns into black, white, black.
  bitmap = gray.BuildBitmap(&doc, oneBit.get(), 1, 1, 3);
  EXPECT_EQ(Pixels(*bitmap)[0], (std::vector<TColor>{RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 0, 0)}));
  auto inverted2 = Stream("<</Decode[3 0]>>", std::string("\x1B", 1));
  // 0x1B gives samples 0, 1, 2, 3, which come out white to black.
  bitmap = gray.BuildBitmap(&doc, inverted2.get(), 2, 1, 4);
  EXPECT_EQ(Pixels(*bitmap)[0], (std::vector<TColor>{RGB(255, 255, 255), RGB(170, 170, 170), RGB(85, 85, 85),
                                                     RGB(0, 0, 0)}));

  // RGB with Decode [1 0 0 1 0 1]: red inverted, as the opaque 32-bit pixels
  // it is drawn from.
  auto rgbImage = Stream("<</Decode[1 0 0 1 0 1]>>", std::string("\x00\x10\x20\xFF\x30\x40", 6));
  // Red 0x00 becomes 255 and 0xFF becomes 0; green and blue pass unchanged.
  bitmap = PDFDeviceColorSpace("DeviceRGB")->BuildBitmap(&doc, rgbImage.get(), 8, 1, 2);
  EXPECT_EQ(bitmap->PixelFormat(), pf32bit);
  EXPECT_EQ(bitmap->GetAlpha(0, 0), 255);
  EXPECT_EQ(bitmap->GetAlpha(1, 0), 255);
  EXPECT_EQ(Pixels(*bitmap)[0], (std::vector<TColor>{RGB(255, 0x10, 0x20), RGB(0, 0x30, 0x40)}));

  // Indexed 4-bit with a three-entry palette.
  auto indexedArray = Parse("[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]");
  TPDFColorSpace* indexed = PDFColorSpaceFactory(&doc, indexedArray.get());
  auto indexedImage = Stream("<<>>", std::string("\x01\x20", 2));
  // The bytes give 4-bit indices 0, 1, 2 (and a padding 0), one palette entry each.
  bitmap = indexed->BuildBitmap(&doc, indexedImage.get(), 4, 1, 3);
  EXPECT_EQ(Pixels(*bitmap)[0], (std::vector<TColor>{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}));

  // Short data keeps the samples that came; the rest are zero.
  auto shortImage = Stream("<<>>", "\x80\xFF");
  // Two data bytes fill only the first row of a 2 by 2 grey image.
  bitmap = gray.BuildBitmap(&doc, shortImage.get(), 8, 2, 2);
  EXPECT_EQ(Pixels(*bitmap), (std::vector<std::vector<TColor>>{{RGB(128, 128, 128), RGB(255, 255, 255)},
                                                                {RGB(0, 0, 0), RGB(0, 0, 0)}}));
  bitmap = PDFDeviceColorSpace("DeviceRGB")->BuildBitmap(&doc, shortImage.get(), 8, 1, 2);
  // An RGB pixel takes 3 bytes: the first pixel gets (128, 255, 0), the second nothing.
  EXPECT_EQ(Pixels(*bitmap)[0], (std::vector<TColor>{RGB(128, 255, 0), RGB(0, 0, 0)}));
  bitmap = gray.BuildBitmap(&doc, shortImage.get(), 1, 3, 9);
  // At 9 pixels of 1 bit each a row takes 2 bytes, so the third row starts beyond the data.
  EXPECT_EQ(Pixels(*bitmap)[2][0], RGB(0, 0, 0));
  // 3 bits per sample is not accepted.
  EXPECT_THROW(gray.BuildBitmap(&doc, shortImage.get(), 3, 1, 1), EAssertionFailed);
  // Untrusted sizes are bounded before anything is allocated.
  EXPECT_THROW(gray.BuildBitmap(&doc, shortImage.get(), 8, 1 << 30, 1 << 30), EAssertionFailed);

  // The stencil mask: 1 bit, black and white.
  auto stencil = Stream("<<>>", std::string("\x40", 1));
  // 0x40 gives samples 0 then 1: black, then white.
  bitmap = PDFStencilMaskBitmap(&doc, stencil.get(), 1, 2);
  EXPECT_EQ(bitmap->PixelFormat(), pf1bit);
  EXPECT_EQ(Pixels(*bitmap)[0], (std::vector<TColor>{RGB(0, 0, 0), RGB(255, 255, 255)}));
}

// Samples packed into one row, most significant bit first (16 bits big-endian).
std::string PackRow(const std::vector<uint32_t>& samples, int bits) {
  // Rounded up to whole bytes; bit b of sample k lands at bit k * bits + b of the row, so samples
  // {1, 2} at 2 bits make 0x60.
  std::string row((samples.size() * bits + 7) / 8, '\0');
  for (size_t k = 0; k < samples.size(); ++k)
    for (int b = 0; b < bits; ++b)
      if ((samples[k] >> (bits - 1 - b)) & 1) row[(k * bits + b) / 8] |= static_cast<char>(0x80 >> ((k * bits + b) % 8));
  return row;
}

// Each space at each depth it takes: the darkest, lightest and a middle
// sample of one row, against the colour each stands for.
TEST(PdfColorSpaces, EveryDepthOfEverySpace) {
  // The tint transform maps tint 0 to white and tint 1 to black.
  auto doc = Doc({"<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>"});
  std::string lookup;
  // Entry i is (i, 255 - i, 0x40), so an image's index can be read back from red.
  for (int i = 0; i < 256; ++i) lookup += {static_cast<char>(i), static_cast<char>(255 - i), '\x40'};
  // The 768 lookup bytes become a hex string for hival 255.
  auto indexedArray = Parse("[/Indexed /DeviceRGB 255 <" + [&] {
    std::string hex;
    for (unsigned char c : lookup) hex += {"0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
    return hex;
  }() + ">]");
  auto separationArray = Parse("[/Separation /Spot /DeviceGray 1 0 R]");
  TPDFColorSpace* indexed = PDFColorSpaceFactory(doc.get(), indexedArray.get());
  TPDFColorSpace* separation = PDFColorSpaceFactory(doc.get(), separationArray.get());
  ASSERT_NE(indexed, nullptr);
  ASSERT_NE(separation, nullptr);
  // Colours count as equal when each of the three low bytes differs by at most 1.
  auto near = [](TColor a, TColor b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1) return false;
    return true;
  };
  auto grey = [](double level) {
    const auto v = static_cast<uint8_t>(std::lround(255 * level));
    return RGB(v, v, v);
  };
  for (int bits : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(bits);
    // For example, 2 bits give top 3 and middle 1, and 16 bits give top 65535 and middle 32767.
    const uint32_t top = (1u << bits) - 1, middle = top / 2;
    const std::vector<uint32_t> levels = {0, top, middle};
    struct Case {
      const char* name;
      TPDFColorSpace* space;
      std::vector<uint32_t> samples;
      std::vector<TColor> colours;
    };
    const Case cases[] = {
        {"grey", PDFDeviceColorSpace("DeviceGray"), levels,
         {grey(0), grey(1), grey(double(middle) / top)}},
        // Indices stand for themselves (at most 255).
        {"indexed", indexed, {0, top, 1},
         {RGB(0, 255, 0x40), RGB(std::min(top, 255u), 255 - std::min(top, 255u), 0x40), RGB(1, 254, 0x40)}},
        // The tint transform goes from white (no tint) to black.
        {"separation", separation, levels, {grey(1), grey(0), grey(1 - double(middle) / top)}},
        // Black ink only: C, M and Y are 0.
        {"cmyk", PDFDeviceColorSpace("DeviceCMYK"),
         {0, 0, 0, 0, 0, 0, 0, top, 0, 0, 0, middle},
         {static_cast<TColor>(CMYKToRGB(0, 0, 0, 0)), static_cast<TColor>(CMYKToRGB(0, 0, 0, 1)),
          static_cast<TColor>(CMYKToRGB(0, 0, 0, float(middle) / top))}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto image = Stream("<<>>", PackRow(c.samples, bits));
      std::unique_ptr<TBitmap> bitmap;
      // One row of 3 pixels, the three samples of each case.
      ASSERT_NO_THROW(bitmap = c.space->BuildBitmap(doc.get(), image.get(), bits, 1, 3));
      const auto row = Pixels(*bitmap)[0];
      // The top byte is masked off, so only red, green and blue are compared.
      for (int x = 0; x < 3; ++x) EXPECT_TRUE(near(row[x] & 0xFFFFFF, c.colours[x] & 0xFFFFFF)) << x << " " << std::hex << row[x];
    }
  }
}

}  // namespace
}  // namespace px
