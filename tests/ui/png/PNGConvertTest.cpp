// Conversion into bitmaps. The PNG suite images and our own format files are
// compared with libpng's decoding through QImage (16-bit samples on their
// most significant byte); the hand-made conv_* files check the mode rules.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "support/TempDir.h"
#include "ui/png/UnitPNG.h"

namespace px {
namespace {

std::filesystem::path pngDir() { return test::FixturesDir() / "png"; }

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// libpng's pixels, 8 bits a channel.
std::vector<Rgba> referencePixels(const std::filesystem::path& path, bool sixteen) {
  // Decoded by Qt's PNG reader. A null image fails the check but the function still returns, with
  // no pixels.
  QImage image(QString::fromStdString(path.string()));
  EXPECT_FALSE(image.isNull()) << path;
  std::vector<Rgba> out;
  if (sixteen) {
    // 16-bit files go through RGBA64 and keep each sample's most significant byte, so 0xB6B6
    // becomes 0xB6.
    QImage wide = image.convertToFormat(QImage::Format_RGBA64);
    for (int y = 0; y < wide.height(); ++y) {
      auto* line = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
      for (int x = 0; x < wide.width(); ++x)
        out.push_back({line[x].red() >> 8, line[x].green() >> 8, line[x].blue() >> 8, line[x].alpha() >> 8});
    }
  } else {
    // 8-bit files are read as ARGB32, and qRed and the others split each pixel.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
      for (int x = 0; x < argb.width(); ++x) {
        QRgb p = argb.pixel(x, y);
        out.push_back({qRed(p), qGreen(p), qBlue(p), qAlpha(p)});
      }
  }
  return out;
}

std::vector<Rgba> shownPixels(const TPNGMemoryBitmap& bitmap) {
  std::vector<Rgba> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      Byte c[4];
      bitmap.RGBA(x, y, c);
      out.push_back({c[0], c[1], c[2], c[3]});
    }
  return out;
}

void compareWithLibpng(const std::filesystem::path& path) {
  SCOPED_TRACE(path.filename().string());
  TPNGFile file;
  file.LoadFromFile(path.string());
  // Both lists are row-major, so index i is pixel (i mod width, i / width).
  auto reference = referencePixels(path, file.BitDepth == 16);
  ASSERT_EQ(reference.size(), size_t(file.Width) * file.Height);
  for (TPNGBitmapMode mode : {pbmNative, pbmRGB, pbmRGBA, pbmMask}) {
    SCOPED_TRACE(int(mode));
    TPNGMemoryBitmap bitmap;
    file.ToBitmap(&bitmap, mode);
    ASSERT_EQ(bitmap.Width(), file.Width);
    ASSERT_EQ(bitmap.Height(), file.Height);
    auto shown = shownPixels(bitmap);
    for (size_t i = 0; i < shown.size(); ++i) {
      Rgba want = reference[i];
      // In RGBA only the alpha of a fully transparent pixel is checked; the colour is taken from
      // the bitmap itself.
      if (mode == pbmRGBA && want.a == 0) {
        want = {shown[i].r, shown[i].g, shown[i].b, 0};  // libpng zeroes their colour
      } else if (mode == pbmMask) {
        // A mask shows the alpha (1-bit masks as black or white).
        want = {want.a, want.a, want.a, 255};
      } else if (mode != pbmRGBA) {
        // libpng's colour of a fully transparent pixel is not the sample's.
        if (want.a == 0) continue;
        // Modes without alpha must show every remaining pixel opaque.
        want.a = 255;
      }
      ASSERT_EQ(shown[i], want) << "pixel " << i % file.Width << "," << i / file.Width;
    }
  }
}

TEST(PNGConvert, PngSuiteMatchesLibpng) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pngDir() / "suite")) {
    std::string name = entry.path().filename().string();
    // The invalid- files have their own test with expected errors.
    if (entry.path().extension() != ".png" || name.starts_with("invalid-")) continue;
    // libpng through QImage does not key 16-bit samples; these three are
    // checked against the suite's pixel dumps below.
    if (name.starts_with("ftb") && name.find("16") != std::string::npos) continue;
    compareWithLibpng(entry.path());
    ++count;
  }
  // A fixed count, so a file missing from or added to the suite directory fails the test.
  EXPECT_EQ(count, 34);
}

TEST(PNGConvert, SixteenBitKeysMatchTheSuiteDumps) {
  TPNGMemoryBitmap bitmap;
  TPNGFile file;
  file.LoadFromFile((pngDir() / "suite" / "ftbbn2c16.png").string());
  file.ToBitmap(&bitmap, pbmRGBA);
  // Row 15 of the dump: ffffffffffff (the key), b6b6b6b6b6b6, 0000a2a20001, 00010000f0f0.
  EXPECT_EQ(bitmap.Pixel(0, 15), 0x00FFFFFFu);
  // The colours are the high bytes of the dump's samples: b6b6 gives B6, a2a2 gives A2, f0f0 gives
  // F0, and a sample of 0001 gives 00.
  EXPECT_EQ(bitmap.Pixel(3, 15), 0xFFB6B6B6u);
  EXPECT_EQ(bitmap.Pixel(5, 15), 0xFF00A200u);
  EXPECT_EQ(bitmap.Pixel(21, 15), 0xFF0000F0u);
  file.LoadFromFile((pngDir() / "suite" / "ftbwn0g16.png").string());
  // A 16-bit grey mask holds 0 for a keyed pixel and 1 otherwise, checked against the same pixel's
  // RGBA alpha.
  file.ToBitmap(&bitmap, pbmMask);
  TPNGMemoryBitmap rgba;
  file.ToBitmap(&rgba, pbmRGBA);
  int transparent = 0;
  for (int y = 0; y < file.Height; ++y)
    for (int x = 0; x < file.Width; ++x) {
      bool keyed = (rgba.Pixel(x, y) >> 24) == 0;
      transparent += keyed;
      EXPECT_EQ(bitmap.Pixel(x, y), keyed ? 0u : 1u);
    }
  // Without at least one keyed pixel the comparison would prove nothing.
  EXPECT_GT(transparent, 0);
}

TEST(PNGConvert, OwnFormatFilesMatchLibpng) {
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pngDir())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("fmt_") && entry.path().extension() == ".png") {
      compareWithLibpng(entry.path());
      ++compared;
    }
  }
  // Without its fixtures the comparison would pass having compared nothing.
  EXPECT_GT(compared, 0) << "no fmt_*.png fixtures in " << pngDir();
}

TEST(PNGConvert, InvalidSuiteFiles) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"invalid-crc32.png", "Invalid PNG: File corrupted"},
      {"invalid-zlib.png", "PNGFile: Error with ZLib decompression"},
      // A palette image whose indices lie beyond its palette: read as black.
      {"invalid-palette.png", "ok"},
      // Streams that end early load the rows that arrived.
      {"invalid-noend.png", "ok"},
      {"invalid-trunc.png", "ok"},
  };
  for (const auto& c : cases) {
    TPNGFile file;
    // Only EPNGException is caught. Its message, or ok when both loading and converting pass, is
    // what gets compared.
    std::string result = "ok";
    try {
      file.LoadFromFile((pngDir() / "suite" / c.name).string());
      TPNGMemoryBitmap bitmap;
      file.ToBitmap(&bitmap, pbmAuto);
    } catch (const EPNGException& e) {
      result = e.Message();
    }
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(PNGConvert, InterlacedTwinsGiveIdenticalBitmaps) {
  // Each file and its _i interlaced twin must give the same pixels in every mode tried.
  for (const char* name : {"fmt_c0d2", "fmt_c3d4", "fmt_c6d16"}) {
    TPNGFile plain, interlaced;
    plain.LoadFromFile((pngDir() / (std::string(name) + ".png")).string());
    interlaced.LoadFromFile((pngDir() / (std::string(name) + "_i.png")).string());
    for (TPNGBitmapMode mode : {pbmNative, pbmRGBA, pbmMask, pbmPremultiplied}) {
      TPNGMemoryBitmap a, b;
      plain.ToBitmap(&a, mode);
      interlaced.ToBitmap(&b, mode);
      EXPECT_EQ(shownPixels(a), shownPixels(b)) << name << " mode " << int(mode);
    }
  }
  TPNGFile plain, interlaced;
  plain.LoadFromFile((pngDir() / "suite" / "gray-gradient.png").string());
  interlaced.LoadFromFile((pngDir() / "suite" / "gray-gradient.interlaced.png").string());
  TPNGMemoryBitmap a, b;
  plain.ToBitmap(&a, pbmRGBA);
  interlaced.ToBitmap(&b, pbmRGBA);
  EXPECT_EQ(shownPixels(a), shownPixels(b));
}

// The pixel formats of each colour type and depth in each mode.
TEST(PNGConvert, PixelFormatTable) {
  using F = TPNGPixelFormat;
  // Natively, 1-bit grey stays 1-bit, palettes below 8 bits and 2- or 4-bit grey become 4-bit, and
  // 16-bit grey becomes 8-bit. Masks are 8-bit for images with an alpha channel or a partial
  // palette alpha, and 1-bit otherwise.
  struct Row {
    const char* file;
    F native, rgb, rgba, mask;
  } rows[] = {
      {"fmt_c0d1", F::pf1bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c0d2", F::pf4bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c0d4", F::pf4bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c0d8", F::pf8bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c0d16", F::pf8bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c2d8", F::pf24bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c3d1", F::pf4bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c3d2", F::pf4bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c3d4", F::pf4bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c3d8", F::pf8bit, F::pf24bit, F::pf32bit, F::pf1bit},
      {"fmt_c4d8", F::pf8bit, F::pf24bit, F::pf32bit, F::pf8bit},
      {"fmt_c6d16", F::pf24bit, F::pf24bit, F::pf32bit, F::pf8bit},
      {"conv_pal8_short", F::pf8bit, F::pf24bit, F::pf32bit, F::pf8bit},
  };
  for (const auto& row : rows) {
    TPNGFile file;
    file.LoadFromFile((pngDir() / (std::string(row.file) + ".png")).string());
    TPNGBitmapMode modes[] = {pbmNative, pbmRGB, pbmRGBA, pbmMask, pbmPremultiplied};
    // Premultiplied output is 32-bit for every file in the table.
    F expected[] = {row.native, row.rgb, row.rgba, row.mask, F::pf32bit};
    for (int i = 0; i < 5; ++i) {
      TPNGMemoryBitmap bitmap;
      file.ToBitmap(&bitmap, modes[i]);
      EXPECT_EQ(bitmap.Format(), expected[i]) << row.file << " mode " << int(modes[i]);
    }
  }
}

std::unique_ptr<TPNGFile> loaded(const char* name) {
  auto file = std::make_unique<TPNGFile>();
  file->LoadFromFile((pngDir() / name).string());
  return file;
}

// Only the conversion is inside the try, so a load error escapes and fails the test instead of
// being returned.
std::string convertError(const char* name, TPNGBitmapMode mode) {
  TPNGFile file;
  file.LoadFromFile((pngDir() / name).string());
  TPNGMemoryBitmap bitmap;
  try {
    file.ToBitmap(&bitmap, mode);
  } catch (const EPNGException& e) {
    return e.Message();
  }
  return "ok";
}

TEST(PNGConvert, ConversionFailures) {
  // A key of 300 fits no 8-bit sample: modes that need alpha fail, while RGB and the mask still
  // convert. A 2-bit key of 16 fails RGBA with a read message, and the 1-bit palette fails both
  // alpha modes. Native conversion passes in each case.
  struct Case {
    const char* file;
    TPNGBitmapMode mode;
    const char* expected;
  } cases[] = {
      {"conv_rgb8_key300.png", pbmRGBA, "PNGFile: Cannot convert"},
      {"conv_rgb8_key300.png", pbmAuto, "PNGFile: Cannot convert"},
      {"conv_rgb8_key300.png", pbmRGB, "ok"},
      {"conv_rgb8_key300.png", pbmMask, "ok"},
      {"conv_grey8_key300.png", pbmRGBA, "PNGFile: Cannot convert"},
      {"conv_grey8_key300.png", pbmMask, "ok"},
      {"conv_grey2_key16.png", pbmRGBA, "PNGFile: Cannor read PNGFile"},
      {"conv_grey2_key16.png", pbmNative, "ok"},
      {"conv_pal1_alpha20.png", pbmRGBA, "PNGFile: Cannot convert"},
      {"conv_pal1_alpha20.png", pbmMask, "PNGFile: Cannot convert"},
      {"conv_pal1_alpha20.png", pbmNative, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(convertError(c.file, c.mode), c.expected) << c.file << " " << int(c.mode);
}

TEST(PNGConvert, NullBitmapAndUnknownMode) {
  auto file = loaded("case_good.png");
  try {
    // A null bitmap throws a plain Exception with its own message, not the PNG exception type.
    file->ToBitmap(nullptr, pbmRGBA);
    FAIL();
  } catch (const EPNGException&) {
    // This handler stands before the Exception one, so a PNG exception derived from it lands here
    // and fails the test.
    FAIL() << "a plain exception is expected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "PNGFileToBitmap: No bitmap!");
  }
  TPNGMemoryBitmap bitmap;
  file->ToBitmap(&bitmap, pbmRGBA);
  EXPECT_FALSE(bitmap.Empty());
  // Mode 6 is not a known mode, so the bitmap ends up empty and its earlier pixels are dropped.
  file->ToBitmap(&bitmap, static_cast<TPNGBitmapMode>(6));
  EXPECT_TRUE(bitmap.Empty());
  TPNGFile nothing;
  // A file with nothing loaded also gives an empty bitmap.
  nothing.ToBitmap(&bitmap, pbmRGBA);
  EXPECT_TRUE(bitmap.Empty());
}

TEST(PNGConvert, GreyTransparencyKeys) {
  TPNGMemoryBitmap bitmap;
  // 16-bit: only the sample equal in both bytes is transparent.
  loaded("conv_grey16_key.png")->ToBitmap(&bitmap, pbmRGBA);
  // The keyed pixel keeps its grey 0x12 with alpha 0, and the other three stay opaque.
  EXPECT_EQ(bitmap.Pixel(0, 0), 0x00121212u);
  EXPECT_EQ(bitmap.Pixel(1, 0) >> 24, 255u);
  EXPECT_EQ(bitmap.Pixel(2, 0) >> 24, 255u);
  EXPECT_EQ(bitmap.Pixel(3, 0) >> 24, 255u);
  loaded("conv_grey16_key.png")->ToBitmap(&bitmap, pbmMask);
  // Mask bits run from the high bit: 0x70 is 0111, so pixel 0 is cleared, pixels 1 to 3 are set,
  // and the rest is padding.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x70);
  // 8-bit key 300 matches nothing, not the sample 300 mod 256.
  loaded("conv_grey8_key300.png")->ToBitmap(&bitmap, pbmMask);
  // 0xF0: all four pixels are set.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0xF0);
  // Samples 0 44 44 255 keyed 44.
  loaded("conv_grey8_key44.png")->ToBitmap(&bitmap, pbmMask);
  // 0x90 is 1001, so the two 44s are cleared.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x90);
  // 2-bit samples 0 1 2 3 2 keyed 1.
  loaded("conv_grey2_key1.png")->ToBitmap(&bitmap, pbmRGBA);
  // Two-bit levels scale by 85: 1 becomes 0x55, 2 becomes 0xAA and 3 becomes 0xFF. The keyed pixel
  // keeps its grey with alpha 0.
  std::vector<Cardinal> expected = {0xFF000000u, 0x00555555u, 0xFFAAAAAAu, 0xFFFFFFFFu, 0xFFAAAAAAu};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), expected[x]) << x;
  // Without tRNS nothing is transparent, black included.
  loaded("conv_grey2.png")->ToBitmap(&bitmap, pbmRGBA);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF000000u);
}

TEST(PNGConvert, TwoBitGreyNativeIsFourBitWithFourGreyLevels) {
  TPNGMemoryBitmap bitmap;
  loaded("conv_grey2.png")->ToBitmap(&bitmap, pbmNative);
  ASSERT_EQ(bitmap.Format(), TPNGPixelFormat::pf4bit);
  // The four grey levels 0, 85, 170 and 255 form a palette of four, each with a fourth byte of 0.
  std::vector<TPNGPaletteColor> grey = {{0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}};
  EXPECT_EQ(bitmap.Palette(), grey);
  // Two pixels a byte, high nibble first: samples 0 and 1, then 2 and 3, then 2 with a zero in the
  // low nibble.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x01);
  EXPECT_EQ(bitmap.ScanLine(0)[1], 0x23);
  EXPECT_EQ(bitmap.ScanLine(0)[2], 0x20);
}

TEST(PNGConvert, PaletteIndicesBeyondThePaletteAreOpaqueBlack) {
  TPNGMemoryBitmap bitmap;
  auto file = loaded("conv_pal8_short.png");
  file->ToBitmap(&bitmap, pbmAuto);
  ASSERT_EQ(bitmap.Format(), TPNGPixelFormat::pf32bit);
  // Pixel 0 is transparent red, pixel 1 half-transparent green and pixel 2 opaque blue. Pixels 3
  // and 4 use indices past the palette and come out opaque black.
  std::vector<Cardinal> expected = {0x00FF0000u, 0x8000FF00u, 0xFF0000FFu, 0xFF000000u, 0xFF000000u};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), expected[x]) << x;
  file->ToBitmap(&bitmap, pbmMask);
  ASSERT_EQ(bitmap.Format(), TPNGPixelFormat::pf8bit);
  // The 8-bit mask is each pixel's alpha: 0, 0x80, then 255 for the opaque and out-of-range
  // pixels.
  EXPECT_EQ(std::vector<Byte>(bitmap.ScanLine(0), bitmap.ScanLine(0) + 5), (std::vector<Byte>{0, 0x80, 255, 255, 255}));
  file->ToBitmap(&bitmap, pbmNative);
  // The native palette is filled out to 256 entries, and entry 5, past the file's palette, is
  // zero.
  ASSERT_EQ(bitmap.Palette().size(), 256u);
  EXPECT_EQ(bitmap.Palette()[5], (TPNGPaletteColor{0, 0, 0, 0}));
  loaded("conv_pal8_notrns.png")->ToBitmap(&bitmap, pbmAuto);
  // The same kind of image without tRNS stays 8-bit under pbmAuto.
  EXPECT_EQ(bitmap.Format(), TPNGPixelFormat::pf8bit);
}

TEST(PNGConvert, RgbKeyAndPremultiplied) {
  TPNGMemoryBitmap bitmap;
  loaded("conv_rgb8_key.png")->ToBitmap(&bitmap, pbmRGBA);
  // The key must match all three channels: 0A141E is keyed, while 0A141F, one off in blue, stays
  // opaque. Pixel 3 is keyed too.
  EXPECT_EQ(bitmap.Pixel(0, 0), 0x000A141Eu);
  EXPECT_EQ(bitmap.Pixel(1, 0), 0xFF0A141Fu);
  EXPECT_EQ(bitmap.Pixel(3, 0) >> 24, 0u);
  loaded("conv_rgb8_key.png")->ToBitmap(&bitmap, pbmMask);
  // 0x60 is 0110, so pixels 0 and 3 are cleared.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x60);
  loaded("conv_rgba_half.png")->ToBitmap(&bitmap, pbmPremultiplied);
  const Byte* p = bitmap.ScanLine(0);
  // At alpha 128 a sample of 255 becomes 128 and zeros stay zero; the opaque pixel's bytes are
  // unchanged.
  EXPECT_EQ(std::vector<Byte>(p, p + 8), (std::vector<Byte>{128, 0, 0, 128, 50, 100, 200, 255}));
}

TEST(PNGConvert, AllOnesMaskSetsOnlyRealPixels) {
  TPNGMemoryBitmap bitmap;
  loaded("conv_grey8_w10.png")->ToBitmap(&bitmap, pbmMask);
  ASSERT_EQ(bitmap.Format(), TPNGPixelFormat::pf1bit);
  for (int y = 0; y < 2; ++y) {
    // Ten opaque pixels: 8 bits in the first byte and 2 in the second (0xC0), with the padding
    // bits clear.
    EXPECT_EQ(bitmap.ScanLine(y)[0], 0xFF);
    EXPECT_EQ(bitmap.ScanLine(y)[1], 0xC0);
  }
}

TEST(PNGConvert, GammaCorrectionWhereItApplies) {
  auto file = loaded("conv_gama100000.png");
  file->GammaCorrection = true;
  // One entry for each 8-bit sample; the pixel's samples 64, 128 and 200 index it below.
  auto table = file->GammaTable();
  ASSERT_EQ(table.size(), 256u);
  TPNGMemoryBitmap bitmap;
  // 24-bit results of RGB images are corrected...
  file->ToBitmap(&bitmap, pbmRGB);
  // 0x4080C8 is 64, 128 and 200; each goes through the table while alpha stays 0xFF.
  Cardinal corrected = 0xFF000000u | (Cardinal(table[64]) << 16) | (Cardinal(table[128]) << 8) | table[200];
  EXPECT_EQ(bitmap.Pixel(0, 0), corrected);
  // ...32-bit results of RGB images are not.
  file->ToBitmap(&bitmap, pbmRGBA);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF4080C8u);
  file->GammaCorrection = false;
  file->ToBitmap(&bitmap, pbmRGB);
  // With correction off, RGB output is the raw samples.
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF4080C8u);
}

TEST(PNGConvert, UnknownFilterTypeZeroesItsRow) {
  TPNGMemoryBitmap bitmap;
  loaded("conv_filter7.png")->ToBitmap(&bitmap, pbmNative);
  for (int x = 0; x < 3; ++x) {
    // Row 1 has the unknown filter type and reads as zero. Rows 0 and 2 keep 9 and 7, so the row
    // after it still decodes.
    EXPECT_EQ(bitmap.Pixel(x, 0), 9u);
    EXPECT_EQ(bitmap.Pixel(x, 1), 0u);
    EXPECT_EQ(bitmap.Pixel(x, 2), 7u);
  }
}

TEST(PNGConvert, LoadBitmapFromPNGFileUsesAutoMode) {
  TPNGMemoryBitmap bitmap;
  // pbmAuto on a palette image without transparency gives 8-bit.
  LoadBitmapFromPNGFile(&bitmap, (pngDir() / "conv_pal8_notrns.png").string());
  EXPECT_EQ(bitmap.Format(), TPNGPixelFormat::pf8bit);
  // A null bitmap is an assertion failure here, not the plain Exception that ToBitmap throws.
  EXPECT_THROW(LoadBitmapFromPNGFile(nullptr, (pngDir() / "conv_pal8_notrns.png").string()), EAssertionFailed);
  EXPECT_THROW(LoadBitmapFromPNGFile(&bitmap, (pngDir() / "case_bad_crc.png").string()), EPNGException);
  // After the failed load the bitmap is left empty.
  EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
}  // namespace px

namespace px {
namespace {

TEST(PxToolPng, DecodeWritesRgbaPamAndReportsErrors) {
  const char* buildDir = std::getenv("PX_BUILD_DIR");
  // The tool's path comes from PX_BUILD_DIR; without it the test stops here.
  ASSERT_NE(buildDir, nullptr);
  std::string tool = std::string(buildDir) + "/tools/pxtool/pxtool";
  test::TempDir dir;
  std::string out;
  // Native mode on the short-palette file writes a 5 × 1 PAM, and RunCommand must report exit
  // status 0.
  ASSERT_EQ(test::RunCommand(tool + " png decode --mode native " + (pngDir() / "conv_pal8_short.png").string() + " " +
                                 dir.File("o.pam"),
                             &out),
            0);
  std::string pam = test::ReadFileBytes(dir.File("o.pam"));
  std::string header = "P7\nWIDTH 5\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // Width 5, height 1 and four 8-bit channels, followed by 20 bytes: 5 pixels × 4.
  ASSERT_EQ(pam.substr(0, header.size()), header);
  EXPECT_EQ(pam.substr(header.size()), std::string("\xFF\0\0\xFF\0\xFF\0\xFF\0\0\xFF\xFF\0\0\0\xFF\0\0\0\xFF", 20));
  // A file with a bad CRC must exit non-zero and print the load message on stderr, which is
  // redirected to err.txt.
  EXPECT_NE(test::RunCommand(tool + " png decode " + (pngDir() / "case_bad_crc.png").string() + " " +
                             dir.File("x.pam") + " 2>" + dir.File("err.txt")),
            0);
  EXPECT_EQ(test::ReadFileBytes(dir.File("err.txt")), "Invalid PNG: File corrupted\n");
}

}  // namespace
}  // namespace px
