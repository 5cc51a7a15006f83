#pragma once
// The pdf commands' shared pieces, and "pdf render", which is also the whole
// of the small pxtool program: a page rendered as a process should load no
// more than drawing it needs (see lean/PxToolLean.cpp).
#include <cstdint>
#include <iosfwd>
#include <string>

#include "PxTool.h"
#include "pdf/UnitPDFUtilities.h"

namespace px {
class TPDFReader;
}

namespace px::pxtool {

// Warnings of the document go to stderr while a command runs; debug lines of
// the library only where PX_DEBUG_OUTPUT asks for them (the default sink).
class WarningsToStream {
 public:
  explicit WarningsToStream(std::ostream& err) : err_(err) {
    previous_ = SetPDFWarningSink([this](std::string_view line) { err_ << line << "\n"; });
  }
  ~WarningsToStream() { SetPDFWarningSink(previous_); }

 private:
  std::ostream& err_;
  TPDFWarningSink previous_;
};

// The page number in text, when the document has that page.
bool pageNumber(const std::string& text, TPDFReader& reader, int32_t& page);
// A whole number from 1 to 100000.
bool positiveNumber(const std::string& text, int32_t& value);

// What RunPdfRender returns for arguments it does not take; the caller
// prints the usage.
constexpr int PdfRenderUsage = -1;
// pdf render [--ss N] FILE PAGES DPI OUT (args[0] is "render").
int RunPdfRender(const Args& args, std::ostream& out, std::ostream& err);
// Set by a program that ends as soon as the pages are written: the document
// and its renderer are then kept, still reachable, to the end of the
// process instead of being freed object by object.
extern bool KeepRenderedDocument;

}  // namespace px::pxtool
