#include "PdfRender.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "pdf/UnitPDFParserReader.h"
#include "pdf/gui/UnitPDFRenderer.h"
#include "platform/gui/FontResources.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/TraceDevice.h"
#include "ToolMain.h"

namespace px::pxtool {

bool pageNumber(const std::string& text, TPDFReader& reader, int32_t& page) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < 1 || value > reader.GetPageCount()) return false;
  page = static_cast<int32_t>(value);
  return true;
}

bool positiveNumber(const std::string& text, int32_t& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 1 || v > 100000) return false;
  value = static_cast<int32_t>(v);
  return true;
}

namespace {

// The pages of "N", "N-M" or "all" (first and last, from 1); false when the
// text is none of these or names a page the document does not have.
bool pageRange(const std::string& text, TPDFReader& reader, int32_t& first, int32_t& last) {
  if (text == "all") {
    first = 1;
    last = reader.GetPageCount();
    return last >= 1;
  }
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!pageNumber(text, reader, first)) return false;
    last = first;
    return true;
  }
  return pageNumber(text.substr(0, dash), reader, first) && pageNumber(text.substr(dash + 1), reader, last) &&
         first <= last;
}

// A painting application, without widgets, never destroyed (tearing it
// down loads the whole font configuration first when nothing used it yet).
// A command that made the widget application keeps that one. Pages are drawn
// into images, which need no application: it is brought up only when a page
// first uses a font. Pages draw text only with font programs, the document's
// own or installed ones the font registry finds: the text engine's set-up
// of each needs no system font configuration, whose loading and matching
// cost a one-page process more than a tenth of its time.
void paintApplication() {
  if (QCoreApplication::instance()) return;
  UseEmptyFontConfiguration();
  const QtArguments qt = PrepareQtApplication();
  new QGuiApplication(qt.argc, qt.argv);
}

// The mapped memory of a page.
struct PageMapping {
  void* at;
  size_t size;
};

// The pixels of the page drawn last, kept for the next one: mapping a fresh
// page's memory again made the system clear it and map it anew, a few
// hundredths of the time of each page of a long document.
PageMapping* sparePage = nullptr;

// A white page. Its pixels are mapped in large pages where the system
// allows it: touching a fresh page's memory a small page at a time cost a
// one-page process about a tenth of its time. A page a little short of a
// large page (A4 at 72 dpi) still takes a whole one: clearing the rest costs
// less than the faults of its small pages.
QImage pageImage(int32_t width, int32_t height) {
  const size_t bytes = size_t(width) * size_t(height) * 4;
  constexpr size_t large = size_t(1) << 21;
  const size_t mapped = (bytes + large - 1) & ~(large - 1);
  PageMapping* mapping = nullptr;
  if (bytes >= large / 4) {
    if (sparePage && sparePage->size >= mapped + large) {
      mapping = std::exchange(sparePage, nullptr);
    } else {
      void* map = mmap(nullptr, mapped + large, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map != MAP_FAILED) {
        madvise(reinterpret_cast<uchar*>((reinterpret_cast<uintptr_t>(map) + large - 1) & ~(large - 1)), mapped,
                MADV_HUGEPAGE);
        mapping = new PageMapping{map, mapped + large};
      }
    }
  }
  if (!mapping) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
  }
  auto* start = reinterpret_cast<uchar*>((reinterpret_cast<uintptr_t>(mapping->at) + large - 1) & ~(large - 1));
  QImage image(
      start, width, height, qsizetype(width) * 4, QImage::Format_RGB32,
      [](void* info) {
        auto* m = static_cast<PageMapping*>(info);
        if (sparePage && sparePage->size < m->size) {
          munmap(sparePage->at, sparePage->size);
          delete sparePage;
          sparePage = nullptr;
        }
        if (!sparePage) {
          sparePage = m;
          return;
        }
        munmap(m->at, m->size);
        delete m;
      },
      mapping);
  std::memset(start, 0xFF, bytes);
  return image;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four pixels a step: one shuffle turns them into their twelve bytes of red,
// green and blue. The sixteen bytes stored each step end before the first
// pixel not yet read (the packed bytes trail the pixels by a quarter).
// Returns where the packed bytes end; the pixels from the returned count
// on are left to the caller.
__attribute__((target("ssse3"))) int packFour(const QRgb* from, int width, unsigned char*& to) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(pixels, order));
    to += 12;
  }
  return x;
}
#endif

// The page as a binary PPM ("P6", 8 bits a channel). The image is spent:
// its pixels are packed to three bytes in place and go out in one write.
// The image writer's own PPM output goes out a pixel at a time, which cost a
// one-page process more than a tenth of its time, and a separate buffer for
// the packed rows cost it the faults of that buffer's fresh pages.
bool savePPM(QImage& image, const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return false;
  const int width = image.width(), height = image.height();
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
  // Each packed row ends before its own row of four-byte pixels begins, and
  // each pixel is read before its bytes are overwritten.
  unsigned char* const packed = image.bits();
  unsigned char* to = packed;
  // Red, green and blue of a pixel as the low three bytes in memory order.
  auto rgb = [](QRgb pixel) { return uint32_t(qRed(pixel)) | uint32_t(qGreen(pixel)) << 8 | uint32_t(qBlue(pixel)) << 16; };
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The packing runs over every pixel of the page: a plain loop over them
  // cost a page of text more than a tenth of its time.
  const bool shuffle = __builtin_cpu_supports("ssse3");
#else
  [[maybe_unused]] const bool shuffle = false;
#endif
  for (int y = 0; y < height; ++y) {
    const QRgb* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int x = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (shuffle) x = packFour(from, width, to);
#endif
    if constexpr (std::endian::native == std::endian::little) {
      // Four pixels go out as three whole words rather than as twelve
      // single bytes: this loop runs over every pixel of the page.
      for (; x + 4 <= width; x += 4) {
        const uint32_t a = rgb(from[x]), b = rgb(from[x + 1]), c = rgb(from[x + 2]), d = rgb(from[x + 3]);
        const uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
        std::memcpy(to, words, sizeof words);
        to += sizeof words;
      }
    }
    for (; x < width; ++x) {
      const QRgb pixel = from[x];
      *to++ = static_cast<unsigned char>(qRed(pixel));
      *to++ = static_cast<unsigned char>(qGreen(pixel));
      *to++ = static_cast<unsigned char>(qBlue(pixel));
    }
  }
  const size_t bytes = size_t(to - packed);
  ok = ok && std::fwrite(packed, 1, bytes, file) == bytes;
  return std::fclose(file) == 0 && ok;
}

// A document drawn by a process that ends right after, with the renderer
// that drew it (freed first when the process does end normally).
struct KeptDocument {
  std::unique_ptr<TPDFReader> reader;
  std::unique_ptr<TPDFRenderer> renderer;
};
KeptDocument keptDocument;


// The process's heap in large pages. A page's fonts, streams and objects
// are a few megabytes of fresh memory, and faulting it in a small page at a
// time cost a one-page process about a tenth of its time. The heap grows
// once now by more than a page usually needs; that room is marked for
// large pages, and big blocks come from it instead of mappings of their own
// (which would fault small pages again). Left alone when the allocator is
// not the system's heap (a sanitizer's, say).
void largePageHeap() {
  constexpr size_t large = size_t(1) << 21;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  void* probe = std::malloc(large);
  if (!probe) return;
  const auto at = reinterpret_cast<uintptr_t>(probe);
  const auto top = reinterpret_cast<uintptr_t>(sbrk(0));
  // The large pages start past the block the probe's end was written in: a
  // block that has one small page already gets only small pages.
  const uintptr_t from = (at + 2 * large - 1) & ~(large - 1);
  const bool heap = at < top && top - at <= (size_t(64) << 20) && from < top;
  if (heap) madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
  std::free(probe);
  // What the heap hands out next starts there: the room below is taken once
  // and never touched (its small pages would otherwise be used first). The
  // block is kept where the compiler cannot drop it as unused.
  [[maybe_unused]] static void* volatile below = nullptr;
  if (heap) below = std::malloc(from - at - 16);
}

}  // namespace

bool KeepRenderedDocument = false;

// pdf render [--ss N] FILE PAGES DPI OUT: each page drawn on white at DPI
// with supersampling N (1 by default: edges are smoothed as they are drawn,
// and a page drawn at twice the size and shrunk costs a one-page process
// more than half its time; the viewer draws at 2). One page (PAGES
// a number) is saved as OUT, PNG or PPM by its extension, and "W H" printed;
// a range ("1-3", "all") is drawn in one process into the folder OUT, one
// file "<page>.ppm" a page, and "PAGE W H" printed for each.
int RunPdfRender(const Args& args0, std::ostream& out, std::ostream& err) {
  Args args = args0;
  int32_t supersampling = DefaultPageSupersampling;
  if (args.size() > 2 && args[1] == "--ss") {
    if (!positiveNumber(args[2], supersampling)) return PdfRenderUsage;
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  if (args.size() != 5) return PdfRenderUsage;
  // Qt's own messages are kept out of the output from the start, whether or
  // not a page brings up the application.
  largePageHeap();
  PrepareQtApplication();
  SetFontSystemStarter(paintApplication);
  WarningsToStream warnings(err);
  auto document = std::make_unique<TPDFReader>(args[1]);
  TPDFReader& reader = *document;
  int32_t first = 0, last = 0, dpi = 0;
  if (!pageRange(args[2], reader, first, last)) {
    err << "pdf render: no page " << args[2] << "\n";
    return 1;
  }
  if (!positiveNumber(args[3], dpi)) return PdfRenderUsage;
  const bool range = args[2].find_first_not_of("0123456789") != std::string::npos;
  if (range && !std::filesystem::is_directory(args[4])) {
    err << "pdf render: no folder " << args[4] << "\n";
    return 1;
  }
  auto drawing = std::make_unique<TPDFRenderer>();
  TPDFRenderer& renderer = *drawing;
  renderer.SetCollection(&reader);
  for (int32_t page = first; page <= last; ++page) {
    renderer.PageNumber = page;
    int32_t width = 0, height = 0;
    {
      TTraceDevice sizing(dpi);
      renderer.DC = &sizing;
      renderer.GetPageSizeInPixels(100, width, height);
    }
    if (width <= 0 || height <= 0 || int64_t(width) * height > MaxPDFRenderPixels) {
      err << "pdf render: page size " << width << " x " << height << " out of range\n";
      return 1;
    }
    QImage image = pageImage(width, height);
    // A PNG says the resolution it was drawn at, so that it shows at the
    // page's own size; without this it took the screen's, which differs with
    // whether the page brought up the application.
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    {
      QPainter painter(&image);
      TQtPainterDevice device(&painter, dpi);
      device.SetTargetImage(&image);
      renderer.DC = &device;
      TPDFBox noBox;
      renderer.Render(noBox, TRect{0, 0, width, height}, supersampling);
    }
    renderer.DC = nullptr;
    const std::string name = range ? (std::filesystem::path(args[4]) / (std::to_string(page) + ".ppm")).string() : args[4];
    const bool ppm = name.size() > 4 && PDFLowerCase(name.substr(name.size() - 4)) == ".ppm";
    if (!(ppm ? savePPM(image, name) : image.save(QString::fromStdString(name), "PNG"))) {
      err << "pdf render: cannot write " << name << "\n";
      return 1;
    }
    if (range) out << page << " ";
    out << width << " " << height << "\n";
  }
  // Freeing every parsed object, decoded stream and font of a large
  // document one by one cost a one-page process about a hundredth of its
  // time.
  if (KeepRenderedDocument) keptDocument = {std::move(document), std::move(drawing)};
  return 0;
}

}  // namespace px::pxtool
