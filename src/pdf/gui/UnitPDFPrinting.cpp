/*
 * Prints the pages of a PDF collection on the system printer, using a renderer set to print. Print
 * picks the pages in range, lays out the copies collated or not, begins the job at the first sheet
 * and aborts it if anything fails. printPage reads the printer's geometry and renders one page's
 * crop box, or else its media box, over the whole physical sheet. The page is turned a quarter
 * when its orientation differs from the sheet's.
 */
#include "pdf/gui/UnitPDFPrinting.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pdf/UnitPDFParser.h"
#include "pdf/gui/UnitPDFRenderer.h"

namespace px {

// With Printing set, the renderer shows only annotations flagged for print.
TPDFPrinting::TPDFPrinting() : renderer_(std::make_unique<TPDFRenderer>()) { renderer_->Printing = true; }

TPDFPrinting::~TPDFPrinting() = default;

void TPDFPrinting::SetDocument(TPDFCollection* document) {
  document_ = document;
  // The renderer drops its caches for the previous document in SetCollection.
  renderer_->SetCollection(document);
}

bool TPDFPrinting::Print(const std::string& title, int32_t fromPage, int32_t toPage, int32_t copies, bool collate) {
  if (!document_) throw Exception("TPDFPrinting: No PDF document assigned.");
  TPrinter& printer = *Printer();
  printer.Title = title;
  printer.SetOrientation(poPortrait);

  std::vector<int32_t> pages;
  const int32_t count = document_->GetPageCount();
  // A bound of 0 means none: fromPage 2 with toPage 0 selects pages 2 to 5 of a 5-page document.
  for (int32_t j = 1; j <= count; ++j)
    if (!(fromPage != 0 && j < fromPage) && !(toPage != 0 && j > toPage)) pages.push_back(j);
  std::vector<int32_t> order;
  // Two copies of pages 1 and 2 print as 1, 2, 1, 2 collated and 1, 1, 2, 2 otherwise; zero or
  // fewer copies print nothing.
  if (collate) {
    for (int32_t copy = 0; copy < copies; ++copy) order.insert(order.end(), pages.begin(), pages.end());
  } else {
    for (int32_t j : pages) order.insert(order.end(), static_cast<size_t>(std::max(copies, 0)), j);
  }

  bool started = false;
  sheets_ = 0;
  try {
    for (int32_t j : order) {
      pageNumber_ = j;
      // The job begins at the first sheet, so an empty selection starts no job and Print returns
      // false.
      if (!started) {
        printer.BeginDoc();
        started = true;
      } else {
        printer.NewPage();
      }
      ++sheets_;
      printPage(printer);
    }
    if (started) printer.EndDoc();
  } catch (...) {
    // A job already begun is aborted, not ended, before the failure passes on.
    if (printer.Printing()) printer.Abort();
    throw;
  }
  return started;
}

void TPDFPrinting::printPage(TPrinter& printer) {
  Assert(document_ && printer.Printing(), "TPDFPrinting: no document or not printing");
  TPDFBox box;
  if (!document_->GetCropBox(pageNumber_, box)) document_->GetMediaBox(pageNumber_, box);

  TPDFPrintingDevice& d = device_;
  d.OffsetX = printer.GetDeviceCaps(PHYSICALOFFSETX);
  d.OffsetY = printer.GetDeviceCaps(PHYSICALOFFSETY);
  d.ResolutionX = printer.GetDeviceCaps(LOGPIXELSX);
  d.ResolutionY = printer.GetDeviceCaps(LOGPIXELSY);
  d.PrintableWidth = printer.GetDeviceCaps(HORZRES);
  d.PrintableHeight = printer.GetDeviceCaps(VERTRES);
  d.PhysicalWidth = printer.GetDeviceCaps(PHYSICALWIDTH);
  d.PhysicalHeight = printer.GetDeviceCaps(PHYSICALHEIGHT);
  d.MarginRight = d.PhysicalWidth - d.PrintableWidth - d.OffsetX;
  d.MarginBottom = d.PhysicalHeight - d.PrintableHeight - d.OffsetY;
  Assert(d.ResolutionX >= 1 && d.ResolutionY >= 1, "TPDFPrinting: printer without a resolution");

  // The sheet's size in points: 4960 pixels at 600 dpi is 595.2.
  const double sheetWidth = d.PhysicalWidth * 72.0 / d.ResolutionX;
  const double sheetHeight = d.PhysicalHeight * 72.0 / d.ResolutionY;
  const double pageWidth = std::abs(double(box.Right) - box.Left);
  const double pageHeight = std::abs(double(box.Top) - box.Bottom);
  // A square counts as wide. When page and sheet differ, the page is turned a quarter so that it
  // fills the sheet.
  const bool pageWide = pageWidth >= pageHeight, sheetWide = sheetWidth >= sheetHeight;

  renderer_->DC = printer.Canvas().Device();
  renderer_->PageNumber = pageNumber_;
  try {
    // The target is the whole physical sheet in device coordinates, whose origin lies at the
    // corner of the printable area; whatever falls in the margins does not print.
    renderer_->RenderRotated(box, Rect(-d.OffsetX, -d.OffsetY, d.PhysicalWidth - d.OffsetX, d.PhysicalHeight - d.OffsetY),
                             pageWide != sheetWide ? 1 : 0);
  } catch (...) {
    renderer_->DC = nullptr;
    throw;
  }
  renderer_->DC = nullptr;
}

}  // namespace px
