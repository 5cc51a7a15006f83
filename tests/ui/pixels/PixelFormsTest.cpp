// The blending, colour and down-scaling routines: the vector forms against
// the plain forms bit for bit over whole input ranges, and both forms against
// hand-worked values of the formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "ui/pixels/PX32.h"
#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_Transforms.h"

namespace px {
namespace {

// The toolkit with its vector forms chosen (they need the alpha table).
class PixelForms : public testing::Test {
 protected:
  // Clearing PX_PIXELS_PLAIN before start-up lets the toolkit choose the vector forms. The suite
  // starts the toolkit once and shuts it down after its last test, so every test here shares that
  // state, the PixelFormulas instances included.
  static void SetUpTestSuite() {
    unsetenv("PX_PIXELS_PLAIN");
    InitializePixelToolkit();
  }
  static void TearDownTestSuite() { FinalizePixelToolkit(); }
  void SetUp() override {
    // Both checks must hold before any comparison, since vector() dereferences the vector table.
    ASSERT_NE(VectorBlendRoutines(), nullptr) << "vector forms are built on x86-64";
    ASSERT_TRUE(BlendVectorFormChosen());
  }
  // The same slots in their two forms; each test reads a slot from both tables and compares what
  // they return.
  const TBlendTable& plain() const { return PlainBlendRoutines(); }
  const TBlendTable& vector() const { return *VectorBlendRoutines(); }
};

// Eight uppercase hex digits with alpha first, so failures and the worked values below read as
// AARRGGBB. The 16 bytes hold the digits and the terminator.
std::string hex(TPixel32 p) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", p);
  return text;
}

// Pixels whose four channels run through different values as `v` does.
TPixel32 foreground(uint32_t alpha, uint32_t v) {
  // With alpha 0x80 and v = 0x10 this gives 0x8010EF4A: red v, green 255 - v, blue v XOR 0x5A.
  return (alpha << 24) | (v << 16) | ((255 - v) << 8) | (v ^ 0x5A);
}
TPixel32 background(uint32_t alpha, uint32_t v) {
  // Red runs through v × 7 modulo 256, green through v and blue through 255 - v, so the
  // background's channels differ from each other and from the foreground's.
  return (alpha << 24) | (((v * 7) & 0xFF) << 16) | (v << 8) | (255 - v);
}

// All 2^24 combinations of foreground alpha, foreground value and background value. The background
// alpha is bc XOR 0xA5, so it also runs through all 256 values, though tied to bc.
TEST_F(PixelForms, BlendRegisterAgreesForEveryAlphaAndChannelPair) {
  const auto p = Routine<rsBlendReg>(plain()), v = Routine<rsBlendReg>(vector());
  int64_t mismatches = 0;
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t fc = 0; fc < 256; ++fc)
      for (uint32_t bc = 0; bc < 256; ++bc) {
        const TPixel32 f = foreground(a, fc), b = background(bc ^ 0xA5, bc);
        // Only the first four mismatches are reported, since ++mismatches < 5 holds for counts 1
        // to 4; the count still reaches its full total for the check below.
        if (p(f, b) != v(f, b) && ++mismatches < 5) ADD_FAILURE() << hex(f) << " over " << hex(b);
      }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(PixelForms, MergeRegisterAgreesForEveryAlphaAndChannelPair) {
  const auto p = Routine<rsMergeReg>(plain()), v = Routine<rsMergeReg>(vector());
  int64_t mismatches = 0;
  // Merging depends on the background alpha, so six alphas (both ends, one step in from each, and
  // either side of the middle) each run against all 2^24 foreground and channel pairs.
  for (uint32_t ba : {0u, 1u, 127u, 128u, 254u, 255u})
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t fc = 0; fc < 256; ++fc)
        for (uint32_t bc = 0; bc < 256; ++bc) {
          const TPixel32 f = foreground(a, fc), b = background(ba, bc);
          if (p(f, b) != v(f, b) && ++mismatches < 5) ADD_FAILURE() << hex(f) << " over " << hex(b);
        }
  EXPECT_EQ(mismatches, 0);
}

// Random pixels whose alphas are often 0 or 255, the values with their own rules.
std::vector<TPixel32> randomPixels(std::mt19937& rng, size_t n) {
  std::vector<TPixel32> pixels(n);
  for (TPixel32& p : pixels) {
    p = rng();
    // About a quarter of the pixels get alpha 0 and a quarter alpha 255; the rest keep whatever
    // alpha rng() gave.
    const uint32_t pick = rng() % 4;
    if (pick == 0) p &= 0x00FFFFFF;
    if (pick == 1) p |= 0xFF000000;
  }
  return pixels;
}

// Master values m for the Ex forms: both ends, one step in from each, and the middle.
const uint8_t Masters[] = {0, 1, 127, 254, 255};

TEST_F(PixelForms, LineFormsAgreeOnRandomRowsAtUnalignedStarts) {
  // A fixed seed draws the same rows on every run, so a failure repeats.
  std::mt19937 rng(62);
  // The lengths cover an empty row, single pixels, short rows and one long row of odd length.
  for (int32_t length : {0, 1, 3, 4, 5, 1023})
    for (int32_t offset : {0, 1, 3}) {
      // Offsets from a 16-byte boundary; the pixel past the row must stay.
      const std::vector<TPixel32> source = randomPixels(rng, size_t(length) + 4);
      // Length plus four pixels: the source starts at offset and the destination at 3 - offset.
      // With offset 0, the pixel just past the destination row is index length + 3, the last one.
      const std::vector<TPixel32> destination = randomPixels(rng, size_t(length) + 4);
      // Each run starts from a fresh copy of the destination, so the plain and vector runs see the
      // same pixels. The whole buffer is returned, including the pixels before and after the row.
      auto run = [&](const TBlendTable& table, int slot, uint8_t m) {
        std::vector<TPixel32> out = destination;
        const TPixel32* s = source.data() + offset;
        // The start pairs are 0/3, 1/2 and 3/0, so source and destination are misaligned against
        // each other.
        TPixel32* d = out.data() + (3 - offset);
        switch (slot) {
          case rsBlendLine: Routine<rsBlendLine>(table)(s, d, length); break;
          case rsBlendLineEx: Routine<rsBlendLineEx>(table)(s, d, length, m); break;
          case rsMergeLine: Routine<rsMergeLine>(table)(s, d, length); break;
          // The default branch serves rsMergeLineEx; only the Ex slots take m.
          default: Routine<rsMergeLineEx>(table)(s, d, length, m); break;
        }
        return out;
      };
      for (int slot : {rsBlendLine, rsBlendLineEx, rsMergeLine, rsMergeLineEx})
        for (uint8_t m : Masters) {
          const auto expected = run(plain(), slot, m);
          // Comparing whole buffers also checks that the vector form writes no pixel outside the
          // row that the plain form leaves alone.
          EXPECT_EQ(run(vector(), slot, m), expected) << "slot " << slot << " length " << length << " m " << int(m);
          // The plain run must leave the pixel past the row as the destination had it; through the
          // check above, so must the vector run.
          EXPECT_EQ(expected[size_t(3 - offset) + size_t(length)], destination[size_t(3 - offset) + size_t(length)]);
        }
    }
}

// 20000 random pairs under each of the five master values. The memory forms write their result
// into their second argument.
TEST_F(PixelForms, ExWeightedAndMemoryFormsAgree) {
  std::mt19937 rng(7);
  const std::vector<TPixel32> fs = randomPixels(rng, 20000), bs = randomPixels(rng, 20000);
  for (uint8_t m : Masters)
    for (size_t i = 0; i < fs.size(); ++i) {
      const TPixel32 f = fs[i], b = bs[i];
      // ASSERT stops the test at the first mismatch, and the trace names the pair and m.
      SCOPED_TRACE(hex(f) + " " + hex(b) + " m " + std::to_string(m));
      ASSERT_EQ(Routine<rsBlendRegEx>(plain())(f, b, m), Routine<rsBlendRegEx>(vector())(f, b, m));
      ASSERT_EQ(Routine<rsMergeRegEx>(plain())(f, b, m), Routine<rsMergeRegEx>(vector())(f, b, m));
      ASSERT_EQ(Routine<rsWeightedBlendReg>(plain())(f, b, m), Routine<rsWeightedBlendReg>(vector())(f, b, m));
      ASSERT_EQ(Routine<rsWeightedMergeReg>(plain())(f, b, m), Routine<rsWeightedMergeReg>(vector())(f, b, m));
      // Each memory form gets its own copy of b, so the plain and vector calls start from the same
      // pixel.
      TPixel32 p1 = b, v1 = b, p2 = b, v2 = b, p3 = b, v3 = b;
      Routine<rsBlendMemEx>(plain())(f, p1, m);
      Routine<rsBlendMemEx>(vector())(f, v1, m);
      Routine<rsMergeMemEx>(plain())(f, p2, m);
      Routine<rsMergeMemEx>(vector())(f, v2, m);
      Routine<rsWeightedMergeMem>(plain())(f, p3, m);
      Routine<rsWeightedMergeMem>(vector())(f, v3, m);
      ASSERT_EQ(p1, v1);
      ASSERT_EQ(p2, v2);
      ASSERT_EQ(p3, v3);
    }
}

TEST_F(PixelForms, ColorOperationsAgreeForEveryChannelPair) {
  for (int op = 0; op < ColorOperationCount; ++op) {
    // Colour operations sit in the same table as untyped entries, so each is cast to the two-pixel
    // register type before it is called.
    const auto p = reinterpret_cast<TPixelRegFunc>(plain()[ColorSlotOf(TColorOperation(op))]);
    const auto v = reinterpret_cast<TPixelRegFunc>(vector()[ColorSlotOf(TColorOperation(op))]);
    int64_t mismatches = 0;
    for (uint32_t x = 0; x < 256; ++x)
      for (uint32_t y = 0; y < 256; ++y) {
        // Every lane meets every pair of values.
        const TPixel32 a = x | (y << 8) | (x << 16) | (y << 24);
        // Lane by lane the pairs are (x, y), (y, x), (x, 255 - y) and (y, 255 - x), and each runs
        // through all 65536 pairs as x and y do.
        const TPixel32 b = y | (x << 8) | ((255 - y) << 16) | ((255 - x) << 24);
        if (p(a, b) != v(a, b) && ++mismatches < 5) ADD_FAILURE() << "op " << op << " " << hex(a) << " " << hex(b);
      }
    EXPECT_EQ(mismatches, 0) << "op " << op;
  }
}

TEST_F(PixelForms, BlockAveragesAndInterpolationAgree) {
  // The vector block average is reached through a pointer that may be null; the test stops rather
  // than call it.
  ASSERT_NE(BlockAverageVector, nullptr);
  std::mt19937 rng(3);
  const int32_t stride = 260;
  // 260 rows of 260 pixels: room for the 256 × 256 block started two pixels in, and for blocks of
  // up to 17 rows read upward from row 20.
  const std::vector<TPixel32> image = randomPixels(rng, size_t(stride) * 260);
  auto check = [&](int32_t w, int32_t h, const TPixel32* first, ptrdiff_t pitch) {
    EXPECT_EQ(BlockAveragePlain(w, h, first, pitch), BlockAverageVector(w, h, first, pitch)) << w << " x " << h;
  };
  // Pitches are in bytes, not pixels: 260 × 4 = 1040.
  const ptrdiff_t pitch = stride * ptrdiff_t(sizeof(TPixel32));
  for (int32_t w = 1; w <= 17; ++w)
    for (int32_t h = 1; h <= 17; ++h) {
      // Every width and height from 1 to 17, starting one pixel into the row.
      check(w, h, image.data() + 1, pitch);
      // Rows bottom-up.
      check(w, h, image.data() + size_t(stride) * 20 + 3, -pitch);
    }
  check(256, 256, image.data() + 2, pitch);
  std::vector<TPixel32> white(size_t(256) * 256, 0xFFFFFFFF);
  // All-white pixels give the largest possible sums, 255 × 65536 in each channel.
  check(256, 256, white.data(), 256 * 4);
  // Wider and higher blocks, on either side of the 2^20 pixels where the
  // mean stops being scaled and is divided.
  const int32_t bigStride = 2100;
  const std::vector<TPixel32> big = randomPixels(rng, size_t(bigStride) * 1100);
  const ptrdiff_t bigPitch = bigStride * ptrdiff_t(sizeof(TPixel32));
  // 1023 × 1025 (1,048,575 pixels) lies one under 2^20, 1024 × 1024 sits on it, and 2049 × 513
  // (1,051,137) is past it. 2100 × 1100 is the whole buffer.
  for (auto [w, h] : {std::pair{257, 3}, {300, 259}, {514, 2}, {515, 7}, {1024, 1024}, {1023, 1025}, {2049, 513},
                      {1025, 1023}, {2100, 1100}})
    check(w, h, big.data(), bigPitch);

  // Top pixels come from the first 1000 of the image and bottom pixels from 2000 onward, so the
  // two never overlap.
  for (int i = 0; i < 20000; ++i) {
    const TPixel32* top = image.data() + rng() % 1000;
    const TPixel32* bottom = image.data() + 2000 + rng() % 1000;
    // The first three draws fix the weights at (0, 0), (0, 0xFFFF) and (0xFFFF, 0). Later ones are
    // full 32-bit values that can carry bits above the low 16.
    const uint32_t wx = i < 3 ? 0xFFFFu * uint32_t(i / 2) : rng(), wy = i < 3 ? 0xFFFFu * uint32_t(i % 2) : rng();
    ASSERT_EQ(Interpolate2x2Plain(wx, wy, top, bottom), Interpolate2x2Vector(wx, wy, top, bottom)) << wx << " " << wy;
  }
}

// ---------------------------------------------------------------------------
// Both forms against worked values.

class PixelFormulas : public PixelForms, public testing::WithParamInterface<bool> {
 protected:
  // false selects the plain table and functions, true the vector ones; the suite is instantiated
  // once with each.
  const TBlendTable& table() const { return GetParam() ? vector() : plain(); }
  // BlockAveragePlain is a function and needs &, while BlockAverageVector is already a pointer.
  TBlockAverageFunc average() const { return GetParam() ? BlockAverageVector : &BlockAveragePlain; }
  TInterpolateFunc interpolate() const { return GetParam() ? Interpolate2x2Vector : &Interpolate2x2Plain; }
};

TEST_P(PixelFormulas, Blend) {
  const TBlendTable& t = table();
  const auto blend = Routine<rsBlendReg>(t);
  // Half-transparent red over opaque blue: each side rounded on its own.
  EXPECT_EQ(hex(blend(0x80FF0000, 0xFF0000FF)), "BF80007F");
  // Alpha 0 leaves B as it was, its alpha included; alpha 255 replaces B.
  EXPECT_EQ(hex(blend(0x00123456, 0x80ABCDEF)), "80ABCDEF");
  EXPECT_EQ(hex(blend(0xFF123456, 0x80ABCDEF)), "FF123456");
  // Near the ends the two rounded halves stay within a byte.
  EXPECT_EQ(hex(blend(0xFEFFFFFF, 0xFFFFFFFF)), "FDFEFEFE");
  EXPECT_EQ(hex(blend(0x01000000, 0x00000000)), "00000000");
  TPixel32 b = 0xFF0000FF;
  // The memory form writes into b and must match the register result above.
  Routine<rsBlendMem>(t)(0x80FF0000, b);
  EXPECT_EQ(hex(b), "BF80007F");

  const auto ex = Routine<rsBlendRegEx>(t);
  EXPECT_EQ(hex(ex(0x80FF0000, 0xFF0000FF, 255)), "BF80007F");
  // 128 × 127 / 255 is about 64, which leaves B 191 of 255. That gives red 64 (0x40), blue 190
  // (0xBE), and alpha 32 + 190 = 222 (0xDE).
  EXPECT_EQ(hex(ex(0x80FF0000, 0xFF0000FF, 127)), "DE4000BE");  // effective alpha 64
  EXPECT_EQ(hex(ex(0xFFFF0000, 0x120000FF, 0)), "120000FF");    // effective alpha 0: B as it was
  EXPECT_EQ(hex(ex(0xFFFF0000, 0x120000FF, 255)), "FFFF0000");
  // The weight 128 stands in for F's own alpha, which is 0 here, so the result equals the
  // alpha-128 blend.
  EXPECT_EQ(hex(Routine<rsWeightedBlendReg>(t)(0x00FF0000, 0xFF0000FF, 128)), "BF80007F");

  std::vector<TPixel32> row = {0xFF0000FF, 0xFF0000FF, 0x11223344}, source = {0x80FF0000, 0x00FFFFFF, 0xFF445566};
  Routine<rsBlendLine>(t)(source.data(), row.data(), 3);
  // Pixel 0 is the worked blend, pixel 1's zero alpha leaves the row alone, and pixel 2's full
  // alpha replaces it.
  EXPECT_EQ(row, (std::vector<TPixel32>{0xBF80007F, 0xFF0000FF, 0xFF445566}));
  row = {0xFF0000FF};
  // With length 1 only the first source pixel is read, and under m = 127 it matches the Ex
  // register form.
  Routine<rsBlendLineEx>(t)(source.data(), row.data(), 1, 127);
  EXPECT_EQ(hex(row[0]), "DE4000BE");
}

TEST_P(PixelFormulas, Merge) {
  const TBlendTable& t = table();
  const auto merge = Routine<rsMergeReg>(t);
  // Over an opaque background the colours match the blend, but alpha stays 255.
  EXPECT_EQ(hex(merge(0x80FF0000, 0xFF0000FF)), "FF80007F");
  // Both half transparent: Ra = 128 + 128 - 64 = 192.
  EXPECT_EQ(hex(merge(0x80FF0000, 0x800000FF)), "C0AA0054");
  // Over a transparent background F keeps its colour (a blend would darken it).
  EXPECT_EQ(hex(merge(0x80FF0000, 0x00000000)), "80FF0000");
  // As in blending, F's alpha 0 keeps B and alpha 255 replaces it.
  EXPECT_EQ(hex(merge(0x00FF0000, 0x00ABCDEF)), "00ABCDEF");
  EXPECT_EQ(hex(merge(0xFF123456, 0x00ABCDEF)), "FF123456");
  TPixel32 b = 0x800000FF;
  Routine<rsMergeMem>(t)(0x80FF0000, b);
  EXPECT_EQ(hex(b), "C0AA0054");

  // Master 127 brings F's effective alpha to 127: red 127 (0x7F), blue 128 (0x80), and alpha
  // staying 255 over an opaque B.
  EXPECT_EQ(hex(Routine<rsMergeRegEx>(t)(0xFFFF0000, 0xFF0000FF, 127)), "FF7F0080");
  EXPECT_EQ(hex(Routine<rsMergeRegEx>(t)(0xFFFF0000, 0xFF0000FF, 0)), "FF0000FF");
  // Weight 255 makes F opaque whatever its own alpha is; weight 0 leaves B.
  EXPECT_EQ(hex(Routine<rsWeightedMergeReg>(t)(0x10ABCDEF, 0x80000000, 255)), "FFABCDEF");
  EXPECT_EQ(hex(Routine<rsWeightedMergeReg>(t)(0xFFABCDEF, 0x80000000, 0)), "80000000");

  std::vector<TPixel32> row = {0x800000FF, 0x00000000, 0x11223344, 0x800000FF, 0x800000FF};
  const std::vector<TPixel32> source = {0x80FF0000, 0x80FF0000, 0x00FFFFFF, 0x80FF0000, 0x80FF0000};
  Routine<rsMergeLine>(t)(source.data(), row.data(), 5);
  // Pixel 1 keeps F over a transparent background, and pixel 2's transparent F leaves the row as
  // it was. Pixels 3 and 4 repeat the worked merge.
  EXPECT_EQ(row, (std::vector<TPixel32>{0xC0AA0054, 0x80FF0000, 0x11223344, 0xC0AA0054, 0xC0AA0054}));
  std::vector<TPixel32> exRow(5, 0xFF0000FF);
  const std::vector<TPixel32> opaque(5, 0xFFFF0000);
  Routine<rsMergeLineEx>(t)(opaque.data(), exRow.data(), 5, 127);
  EXPECT_EQ(exRow, std::vector<TPixel32>(5, 0xFF7F0080));
}

TEST_P(PixelFormulas, ColorOperations) {
  struct Case {
    TColorOperation op;
    uint32_t a, b, expected;
  };
  // The expected values fit these rules: add saturates at 255; subtract gives b - a, floored at 0;
  // divide gives min(255, b × 256 / a), with 255 when a is 0 (200, 100 → 128). Modulate gives a ×
  // b / 256 (255 × 255 → 254), and exclusion gives a + b - a × b / 128 (255, 255 → 2).
  const Case cases[] = {
      {coAdd, 200, 100, 255},      {coAdd, 1, 2, 3},
      {coSubtract, 100, 200, 100}, {coSubtract, 200, 100, 0},
      {coDivide, 0, 0, 255},       {coDivide, 0, 7, 255},         {coDivide, 128, 64, 128},
      {coDivide, 1, 1, 255},       {coDivide, 255, 254, 254},     {coDivide, 200, 100, 128},
      {coModulate, 255, 255, 254}, {coModulate, 128, 128, 64},    {coModulate, 0, 255, 0},
      {coMaximum, 3, 250, 250},    {coMinimum, 3, 250, 3},        {coDifference, 3, 250, 247},
      {coDifference, 250, 3, 247}, {coExclusion, 255, 255, 2},    {coExclusion, 128, 128, 128},
      {coExclusion, 0, 200, 200},  {coExclusion, 255, 0, 255},
  };
  for (const Case& c : cases) {
    const auto op = reinterpret_cast<TPixelRegFunc>(table()[ColorSlotOf(c.op)]);
    // The same values in all four channels, alpha included.
    EXPECT_EQ(hex(op(c.a * 0x01010101u, c.b * 0x01010101u)), hex(c.expected * 0x01010101u))
        << "op " << int(c.op) << " (" << c.a << ", " << c.b << ")";
  }
}

TEST_P(PixelFormulas, BlockAverage) {
  const TBlockAverageFunc avg = average();
  const std::vector<TPixel32> white(9, 0xFFFFFFFF);
  // A pitch of 12 bytes is exactly three pixels a row.
  EXPECT_EQ(hex(avg(3, 3, white.data(), 12)), "FFFFFFFF");
  // Per channel (blue, green, red, alpha) over 2 x 2: sums 7, 1, 2 and 0,
  // means 1.75, 0.25, 0.5 (halves round up) and 0.
  const std::vector<TPixel32> quad = {0x00000101, 0x00000002, 0x00010002, 0x00010002};
  // A pitch of 8 bytes makes two rows of two pixels.
  EXPECT_EQ(hex(avg(2, 2, quad.data(), 8)), "00010002");
  // 3 x 3 with sums 4 and 5 in blue and green: 0.44 and 0.56.
  std::vector<TPixel32> nine(9, 0);
  for (int i = 0; i < 4; ++i) nine[i] |= 1;
  for (int i = 0; i < 5; ++i) nine[i + 4] |= 0x100;
  EXPECT_EQ(hex(avg(3, 3, nine.data(), 12)), "00000100");
  // A 256 x 256 block of alternating 0 and 255: exactly 127.5, so 128.
  std::vector<TPixel32> stripes(size_t(256) * 256);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 ? 0xFFFFFFFF : 0;
  // A pitch of 1024 bytes is 256 pixels, so 0 and 255 alternate along each row.
  EXPECT_EQ(hex(avg(256, 256, stripes.data(), 1024)), "80808080");
  // A single pixel is its own mean, and a pitch of 0 is accepted for one row.
  EXPECT_EQ(hex(avg(1, 1, quad.data() + 2, 0)), "00010002");
  // Refused before any pixel is read.
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-1, 1}, {4097, 1}, {1, 4097}, {4097, 4097}, {INT32_MAX, 2}})
    EXPECT_THROW(avg(w, h, nullptr, 0), ERangeError) << w << " x " << h;
}

// Blocks past the sizes where 16-bit lanes (515 wide), a 32-bit scale (above
// 2^20 pixels) and 32-bit sums (twice 255 x 2^24) would overflow. Blue
// alternates 255 and 0, green 0 and 255: an even block is exactly 127.5 in
// both (128); an odd one is 127.5 + 127.5 / n in blue (128) and
// 127.5 - 127.5 / n in green (127). Red is all 255, and alpha scattered
// values whose mean is worked out here.
TEST_P(PixelFormulas, LargeBlocks) {
  const TBlockAverageFunc avg = average();
  for (auto [w, h] : {std::pair{257, 1}, {515, 1}, {1, 4096}, {1023, 1025}, {4096, 4096}}) {
    // Each row ends with three padding pixels, except in the 4096-wide case; the padding keeps the
    // fill value and must not enter the mean.
    const int32_t stride = w == 4096 ? w : w + 3;
    std::vector<TPixel32> image(size_t(stride) * h, 0xDEADBEEF);
    // n reaches 2^24 at 4096 × 4096, so counts and sums are kept in 64 bits.
    const uint64_t n = uint64_t(w) * uint64_t(h);
    uint64_t alphaSum = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint64_t i = uint64_t(y) * w + x;
        // Alpha is bits 13 to 20 of the index times a constant, which spreads values over 0 to
        // 255; the loop sums them for the exact mean.
        const uint32_t alpha = uint32_t((i * 2654435761u) >> 13) & 0xFF;
        alphaSum += alpha;
        // Even indices have blue 255 and odd ones green 255; red is always 255.
        image[size_t(y) * stride + x] = (alpha << 24) | 0xFF0000 | (i % 2 ? 0xFF00 : 0xFF);
      }
    // The mean is rounded with halves up by (2 × sum + n) / (2n): for a sum of 7 over n = 4 this
    // is 18 / 8 = 2.
    const uint32_t alpha = uint32_t((2 * alphaSum + n) / (2 * n));
    // Odd n has one more even index than odd, which gives blue 128 and green 127 (0x7F80); even n
    // gives 128 in both.
    const TPixel32 expected = (alpha << 24) | 0xFF0000 | (n % 2 ? 0x7F80 : 0x8080);
    const ptrdiff_t pitch = stride * ptrdiff_t(sizeof(TPixel32));
    EXPECT_EQ(hex(avg(w, h, image.data(), pitch)), hex(expected)) << w << " x " << h;
    // The same block with its rows read bottom-up.
    EXPECT_EQ(hex(avg(w, h, image.data() + size_t(h - 1) * stride, -pitch)), hex(expected)) << w << " x " << h;
  }
}

TEST_P(PixelFormulas, Interpolation) {
  const TInterpolateFunc lerp = interpolate();
  // The corners are top-left 0, top-right 0xFF00FF00, bottom-left 0x000000FF and bottom-right
  // 0x00FF0000. wx moves across and wy moves down.
  const TPixel32 top[2] = {0x00000000, 0xFF00FF00}, bottom[2] = {0x000000FF, 0x00FF0000};
  // At the corner weights the result is the corner itself, since 0xFFFF's byte 255 is the full
  // weight.
  EXPECT_EQ(hex(lerp(0, 0, top, bottom)), "00000000");
  EXPECT_EQ(hex(lerp(0xFFFF, 0, top, bottom)), "FF00FF00");
  EXPECT_EQ(hex(lerp(0, 0xFFFF, top, bottom)), "000000FF");
  EXPECT_EQ(hex(lerp(0xFFFF, 0xFFFF, top, bottom)), "00FF0000");
  // The fraction's top 8 bits: 0x8000 and 0x18000 both weigh 128 of 255.
  EXPECT_EQ(hex(lerp(0x8000, 0, top, bottom)), "80008000");
  // Only bits 8 to 15 are used: 0x18000 and 0x10000 give 0x80 and 0, so the bit above is dropped.
  EXPECT_EQ(hex(lerp(0x18000, 0x10000, top, bottom)), "80008000");
  // Across, then down, each combine rounding down: upper 0x80008000, lower
  // 0x0080007F, then 0x3F403F3F.
  EXPECT_EQ(hex(lerp(0x8000, 0x8000, top, bottom)), "3F403F3F");
}

// The instances appear in test names as Plain and Vector.
INSTANTIATE_TEST_SUITE_P(BothForms, PixelFormulas, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Vector" : "Plain"; });

}  // namespace
}  // namespace px
