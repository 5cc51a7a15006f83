// The font information made from a canvas reads the canvas's font.
#include <gtest/gtest.h>

#include "pdf/UnitFontInformation.h"
#include "platform/core/CodePages.h"
#include "platform/gui/Graphics.h"

namespace px {
namespace {

TEST(FontInformationCanvas, ReadsTheCanvasFont) {
  TCanvas canvas;
  canvas.Font().SetName("Liberation Serif");
  TFontStyles style;
  style.Include(TFontStyle::fsBold);
  style.Include(TFontStyle::fsItalic);
  canvas.Font().SetStyle(style);
  const TFontInformation info(&canvas, fiNames | fiWidths);
  EXPECT_EQ(UnicodeToUtf8(info.PostScriptName()), "LiberationSerif-BoldItalic");
  EXPECT_GT(info.CharWidth(u'W', 1000), 0);
  // The canvas keeps its font.
  EXPECT_EQ(canvas.Font().Data().Name, "Liberation Serif");
  EXPECT_THROW(TFontInformation(nullptr, fiNames), EAssertionFailed);
}

}  // namespace
}  // namespace px
