// The pixel toolkit over a 1920 x 1080 32-bit image: the 2 x 2 block average
// to half size beside QImage's smooth scaling (the RESULT line), blend and
// merge lines beside QPainter's source-over drawing of premultiplied pixels
// (another formula: for scale only), and each routine's vector form beside
// its plain form.
#include "BenchTiming.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/core/NumberConversion.h"
#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_System.h"
#include "ui/pixels/PX32_Transforms.h"

namespace {

using px::TPixel32;

// Both sizes are even, so halving gives exactly 960 × 540 with no leftover column or row.
constexpr int Width = 1920, Height = 1080;

// Smooth colour fields with noise and alphas across the whole range.
std::vector<TPixel32> makeImage(uint32_t seed) {
  // Fixed seeds make every run see the same pixels; seeds 1 and 2 give the source and the backdrop
  // different noise and alphas.
  std::mt19937 rng(seed);
  std::vector<TPixel32> pixels(size_t(Width) * Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const uint32_t noise = rng() % 16;
      // At x = 960, y = 0 with noise 5: blue is 960·255/1920 + 5 = 127 + 5 = 132, green is 5, and
      // red is 960·127/3000 + 64 = 40 + 64 = 104.
      const uint32_t b = (x * 255 / Width + noise) & 0xFF, g = (y * 255 / Height + noise) & 0xFF;
      const uint32_t r = ((x + y) * 127 / (Width + Height) + 64) & 0xFF, a = rng() & 0xFF;
      // Packed as 0xAARRGGBB, the layout QImage::Format_ARGB32 reads when it wraps this buffer
      // below.
      pixels[size_t(y) * Width + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  return pixels;
}

std::string seconds(double s) { return px::InvariantFloatToStr(s, 6); }
std::string ratio(double r) { return px::InvariantFloatToStr(r, 3); }

// The best of three rounds of three runs each, the two sides alternating so
// that neither profits from a quieter moment of the machine.
template <class A, class B>
std::pair<double, double> compare(A&& a, B&& b) {
  // Both start far above any real time, so the first min takes the measured value.
  double first = 1e9, second = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Within each round a runs before b, so across the three rounds both sides meet the machine at
    // interleaved moments.
    first = std::min(first, bestSeconds(3, a));
    second = std::min(second, bestSeconds(3, b));
  }
  return {first, second};
}

void halve(px::TBlockAverageFunc average, const std::vector<TPixel32>& source, std::vector<TPixel32>& target) {
  // The average takes the row step in bytes, here 1920 × 4 = 7680, to reach the second row of each
  // block.
  const ptrdiff_t pitch = Width * ptrdiff_t(sizeof(TPixel32));
  for (int y = 0; y < Height / 2; ++y) {
    // Output row y reads source rows 2y and 2y+1; output pixel x averages columns 2x and 2x+1 of
    // them.
    const TPixel32* row = source.data() + size_t(2 * y) * Width;
    TPixel32* out = target.data() + size_t(y) * (Width / 2);
    for (int x = 0; x < Width / 2; ++x) out[x] = average(2, 2, row + 2 * x, pitch);
  }
}

void blendRows(px::TPixelLineFunc line, const std::vector<TPixel32>& source, std::vector<TPixel32>& target) {
  // Each routine gets one 1920-pixel row at a time and writes source row y onto target row y.
  for (int y = 0; y < Height; ++y) line(source.data() + size_t(y) * Width, target.data() + size_t(y) * Width, Width);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  // Features are detected before the two initialisations, which choose between the vector and
  // plain forms; without the vector forms the comparison is refused with exit code 1.
  px::CPUFeatures = px::DetectCPUFeatures();
  px::InitializePX32Blend();
  px::InitializePX32Transforms();
  const px::TBlendTable* vector = px::VectorBlendRoutines();
  if (vector == nullptr || !px::BlendVectorFormChosen() || px::BlockAverageVector == nullptr) {
    std::fprintf(stderr, "bench_pixels: the vector forms are not available here\n");
    return 1;
  }
  const px::TBlendTable& plain = px::PlainBlendRoutines();

  const std::vector<TPixel32> source = makeImage(1), backdrop = makeImage(2);
  std::vector<TPixel32> half(size_t(Width / 2) * (Height / 2)), target = backdrop;

  // The block average to half size beside QImage's smooth scaling.
  const QImage image(reinterpret_cast<const uchar*>(source.data()), Width, Height, Width * 4, QImage::Format_ARGB32);
  QImage scaled;
  // The QImage wraps the source buffer without copying, so ours and Qt read the same pixels; Qt
  // scales smoothly to the same 960 × 540.
  const auto [average, qtScaled] =
      compare([&] { halve(px::BlockAverageVector, source, half); },
              [&] { scaled = image.scaled(Width / 2, Height / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); });
  // The same halving with the plain routine, to give the vector form's speed-up.
  const auto [averageVector, averagePlain] = compare([&] { halve(px::BlockAverageVector, source, half); },
                                                     [&] { halve(&px::BlockAveragePlain, source, half); });

  // Lines of the whole image, and QPainter drawing the same image over another.
  const auto blendV = px::Routine<px::rsBlendLine>(*vector), blendP = px::Routine<px::rsBlendLine>(plain);
  const auto mergeV = px::Routine<px::rsMergeLine>(*vector), mergeP = px::Routine<px::rsMergeLine>(plain);
  // The premultiplied conversions are done once, outside the timing, so only drawing is measured.
  const QImage top = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage canvas = QImage(reinterpret_cast<const uchar*>(backdrop.data()), Width, Height, Width * 4,
                         QImage::Format_ARGB32)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const auto drawOver = [&] {
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, top);
  };
  const auto [blendVector, blendPlain] =
      compare([&] { blendRows(blendV, source, target); }, [&] { blendRows(blendP, source, target); });
  const auto [mergeVector, mergePlain] =
      compare([&] { blendRows(mergeV, source, target); }, [&] { blendRows(mergeP, source, target); });
  // The empty partner lets the painter get the same rounds as the other pairs; its own time is
  // discarded.
  const auto [painterOnce, unused] = compare(drawOver, [] {});
  (void)unused;

  std::printf("image: %d x %d, 32-bit; block average 2 x 2 to %d x %d\n", Width, Height, Width / 2, Height / 2);
  std::printf("NOTE pixels/lines blend-line=%s merge-line=%s qpainter-source-over=%s (seconds for the whole image; "
              "QPainter blends premultiplied pixels, another formula)\n",
              seconds(blendVector).c_str(), seconds(mergeVector).c_str(), seconds(painterOnce).c_str());
  std::printf("NOTE pixels/vector-vs-plain block-average vector=%s plain=%s speed-up=%sx\n",
              seconds(averageVector).c_str(), seconds(averagePlain).c_str(), ratio(averagePlain / averageVector).c_str());
  std::printf("NOTE pixels/vector-vs-plain blend-line vector=%s plain=%s speed-up=%sx\n", seconds(blendVector).c_str(),
              seconds(blendPlain).c_str(), ratio(blendPlain / blendVector).c_str());
  std::printf("NOTE pixels/vector-vs-plain merge-line vector=%s plain=%s speed-up=%sx\n", seconds(mergeVector).c_str(),
              seconds(mergePlain).c_str(), ratio(mergePlain / mergeVector).c_str());
  std::printf("RESULT pixels/block-average-2x2 ours=%s peer=%s ratio=%s\n", seconds(average).c_str(),
              seconds(qtScaled).c_str(), ratio(average / qtScaled).c_str());
  // Finalised in the reverse order of initialisation.
  px::FinalizePX32Transforms();
  px::FinalizePX32Blend();
  return 0;
}
