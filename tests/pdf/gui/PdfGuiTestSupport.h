#pragma once
// Helpers shared by the tests of the PDF producer and the report engine.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace px::test {

// Runs an outside tool (stderr with stdout), expects success and returns what
// it printed.
inline std::string RunChecked(const std::string& command) {
  std::string out;
  const int status = RunCommand(command + " 2>&1", &out);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// A file of the build tree (PX_BUILD_DIR, else the Debug build).
inline std::string BuildFile(const std::string& path) {
  const char* dir = std::getenv("PX_BUILD_DIR");
  return std::string(dir ? dir : "build/debug") + "/" + path;
}

// The box of the pixels inside the area that carry ink (darker than 128 in
// some channel); an empty rectangle when none does.
inline QRect InkBox(const QImage& image, const QRect& area) {
  QRect box;
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (std::min({qRed(p), qGreen(p), qBlue(p)}) < 128) box |= QRect(x, y, 1, 1);
    }
  return box;
}

}  // namespace px::test
