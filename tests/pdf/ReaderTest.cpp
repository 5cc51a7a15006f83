/*
 * Tests the PDF reader against files assembled byte by byte in memory, plus a few fixtures and one
 * file on disk. RawPdf appends objects to its byte string and records their offsets until Xref
 * writes them out as a classic cross-reference table with a trailer and startxref, so each call to
 * Xref makes one section of an update chain. Read hands those bytes to the reader's constructor,
 * which does the parsing. ReadError turns a failure of that constructor into the exception's
 * technical text. Warnings are checked through the lines a TDebugCapture collects while it lives.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "PdfTestSupport.h"
#include "pdf/UnitPDFParserReader.h"
#include "pdf/UnitPDFStreams.h"
#include "platform/core/Debug.h"
#include "support/TempDir.h"

namespace px {
namespace {

using test::Technical;

// Assembles a PDF file by hand: objects at recorded offsets and classic
// cross-reference sections listing the objects added since the previous one.
class RawPdf {
 public:
  // The header opens bytes, so every offset Obj records counts from the start of the string; a
  // header with junk before "%PDF" therefore yields offsets counted from the file's start.
  explicit RawPdf(std::string header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") : bytes(std::move(header)) {}

  // Replaces any pending entry of the same number, so only the latest body written before the next
  // Xref is listed; a body written after an Xref goes into the next section as an update.
  void Obj(int number, const std::string& body, int generation = 0) {
    // The offset is taken before appending, so the entry points at the "N G obj" line itself.
    pending_[number] = {static_cast<long>(bytes.size()), generation, true};
    bytes += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
  }
  // A free entry always has offset 0 and generation 1, whatever the object had before.
  void Free(int number) { pending_[number] = {0, 1, false}; }
  // Leaves an object out of the next table.
  void Forget(int number) { pending_.erase(number); }
  // Writes a table, the trailer and the end; returns the table's offset.
  long Xref(const std::string& trailer) {
    // The offset of the "xref" keyword is what startxref and a later /Prev must point at.
    const long at = static_cast<long>(bytes.size());
    bytes += "xref\n";
    // Only the first table carries the head entry for object 0.
    if (first_) bytes += "0 1\n0000000000 65535 f \n";
    first_ = false;
    // Each entry becomes a one-object subsection "N 1"; std::map orders them by number.
    for (auto& [number, entry] : pending_) {
      // An entry is exactly 20 bytes: 10 offset digits, space, 5 generation digits, space, type
      // letter, space, newline; the 21st byte holds snprintf's terminator.
      char line[21];
      std::snprintf(line, sizeof line, "%010ld %05d %c \n", entry.offset, entry.generation, entry.used ? 'n' : 'f');
      bytes += std::to_string(number) + " 1\n" + line;
    }
    // Emptied so the next table lists only what was added or freed after this one.
    pending_.clear();
    // The caller's trailer text goes between << and >>; startxref names this table, so the newest
    // section is always the one read first.
    bytes += "trailer\n<<" + trailer + ">>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return at;
  }
  // Used to note where a hand-written object, such as a cross-reference stream, begins; such
  // objects never enter a table.
  long Offset() const { return static_cast<long>(bytes.size()); }
  std::string bytes;

 private:
  struct Entry {
    long offset;
    int generation;
    bool used;
  };
  // Entries written or freed since the last Xref, keyed by object number.
  std::map<int, Entry> pending_;
  bool first_ = true;
};

// The bytes are copied into the buffer; parsing happens in the constructor, so damage surfaces as
// an exception from this call.
std::unique_ptr<TPDFReader> Read(const std::string& bytes) {
  return std::make_unique<TPDFReader>(TPDFBuffer(bytes.begin(), bytes.end()));
}

// Returns "no error" when construction succeeds; the reader itself is discarded either way.
std::string ReadError(const std::string& bytes) {
  try {
    Read(bytes);
  } catch (const Exception& e) {
    return Technical(e);
  }
  return "no error";
}

// Matches substrings, so text may be part of a longer warning line.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Catalog 1, Pages 2, one page 3.
RawPdf OnePage(const std::string& pageExtra = "") {
  // Sections are left to the caller; the MediaBox and Rotate 90 sit on the Pages node so page 3
  // inherits them, and pageExtra is appended inside page 3's dictionary.
  RawPdf pdf;
  pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
  pdf.Obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 300 400]/Rotate 90>>");
  pdf.Obj(3, "<</Type/Page/Parent 2 0 R" + pageExtra + ">>");
  return pdf;
}

std::string OnePageFile(const std::string& pageExtra = "") {
  RawPdf pdf = OnePage(pageExtra);
  // Size 4 covers objects 0 to 3.
  pdf.Xref("/Size 4/Root 1 0 R");
  return pdf.bytes;
}

std::string StringOf(TPDFObject* object) {
  auto* string = dynamic_cast<TPDFString*>(object);
  // A null or non-string object yields a marker text, so a failed expectation shows what came
  // back.
  return string ? string->Data : "<not a string>";
}

TEST(PdfReader, UpdateChainNewestWinsAndFreeFallsBack) {
  RawPdf pdf = OnePage();
  pdf.Obj(4, "(old)");
  pdf.Obj(5, "(five)");
  // The first section lists objects 0 to 5.
  long first = pdf.Xref("/Size 6/Root 1 0 R");
  pdf.Obj(4, "(new)");
  pdf.Free(5);
  pdf.Xref("/Size 6/Root 1 0 R/Prev " + std::to_string(first));
  auto reader = Read(pdf.bytes);
  // Object 4 appears in both sections; the update's entry wins.
  EXPECT_EQ(StringOf(reader->GetIndirectObj(4, 0)), "new");
  // The update frees 5, yet the older section's in-use entry is still found.
  EXPECT_EQ(StringOf(reader->GetIndirectObj(5, 0)), "five");
  // The generation must match as well as the number.
  EXPECT_EQ(reader->GetIndirectObj(4, 1), nullptr);
  EXPECT_EQ(reader->GetIndirectObj(99, 0), nullptr);
  // Entries are counted over every section: 6 in the first plus 2 in the update.
  EXPECT_EQ(reader->GetObjectCount(), 6 + 2);
  int32_t number = 0, generation = 0;
  reader->FindObjectNumber(reader->GetIndirectObj(4, 0), number, generation);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(generation, 0);
  // The walk by index runs through the update first (4, 5) and then the first section (0 to 5), so
  // index 7 is the first section's entry for object 5.
  reader->GetObjectNumberByIndex(7, number, generation);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(generation, 0);
  // Index 8 equals the count and is out of range.
  EXPECT_THROW(reader->GetObjectNumberByIndex(8, number, generation), ERangeError);
  EXPECT_THROW(reader->GetIndirectObj(-1, 0), Exception);
}

// An update whose subsections are single objects in no order, over a
// section with one wide subsection: lookups and the walk by index see the
// groups in the order they were read, whatever their number ranges.
TEST(PdfReader, SubsectionsOfAnyRangeAndOrder) {
  std::string bytes = "%PDF-1.4\n";
  // Maps "number generation" to the offset of that object's body.
  std::map<std::string, long> at;
  auto obj = [&](int number, int generation, const std::string& body) {
    at[std::to_string(number) + " " + std::to_string(generation)] = static_cast<long>(bytes.size());
    bytes += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
  };
  auto entry = [](long offset, int generation, char kind) {
    char line[21];
    std::snprintf(line, sizeof line, "%010ld %05d %c \n", offset, generation, kind);
    return std::string(line);
  };
  obj(1, 0, "<</Type/Catalog/Pages 2 0 R>>");
  obj(2, 0, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  obj(3, 0, "<</Type/Page/Parent 2 0 R>>");
  obj(4, 0, "(old)");
  obj(5, 0, "(five)");
  obj(6, 0, "(six)");
  const long first = static_cast<long>(bytes.size());
  // The first section is one wide subsection, 0 to 6.
  bytes += "xref\n0 7\n" + entry(0, 65535, 'f');
  for (int n = 1; n <= 6; ++n) bytes += entry(at[std::to_string(n) + " 0"], 0, 'n');
  bytes += "trailer\n<</Size 7/Root 1 0 R>>\nstartxref\n" + std::to_string(first) + "\n%%EOF\n";
  // Appended after the first %%EOF, as an incremental update.
  obj(4, 0, "(new)");
  obj(6, 1, "(six again)");
  obj(9, 0, "(nine)");
  const long second = static_cast<long>(bytes.size());
  // Object 4's new body reused the key "4 0", so at["4 0"] now points at "(new)"; the subsections
  // are written as 6, 5, 4, 9, in no numeric order, and 7 and 8 appear nowhere.
  bytes += "xref\n6 1\n" + entry(at["6 1"], 1, 'n') + "5 1\n" + entry(0, 1, 'f') + "4 1\n" + entry(at["4 0"], 0, 'n') +
           "9 1\n" + entry(at["9 0"], 0, 'n') + "trailer\n<</Size 10/Root 1 0 R/Prev " + std::to_string(first) +
           ">>\nstartxref\n" + std::to_string(second) + "\n%%EOF\n";
  auto reader = Read(bytes);

  const struct {
    int32_t number, generation;
    const char* text;  // nil: no object
  } lookups[] = {
      {4, 0, "new"}, {5, 0, "five"}, {6, 0, "six"}, {6, 1, "six again"}, {9, 0, "nine"},
      {3, 1, nullptr}, {7, 0, nullptr}, {8, 0, nullptr}, {100, 0, nullptr},
  };
  // 6 0 still reads "six" because the update lists only generation 1 of object 6.
  for (const auto& l : lookups) {
    SCOPED_TRACE(std::to_string(l.number) + " " + std::to_string(l.generation));
    TPDFObject* object = reader->GetIndirectObj(l.number, l.generation);
    if (l.text) EXPECT_EQ(StringOf(object), l.text);
    else EXPECT_EQ(object, nullptr);
  }

  // The newest section's subsections first, each in the order written.
  const std::pair<int32_t, int32_t> walk[] = {{6, 1}, {5, 1}, {4, 0}, {9, 0}, {0, 65535}, {1, 0},
                                              {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
  // 4 update entries plus 7 in the first section make 11.
  ASSERT_EQ(reader->GetObjectCount(), static_cast<int32_t>(std::size(walk)));
  for (int32_t index = 0; index < reader->GetObjectCount(); ++index) {
    int32_t number = -1, generation = -1;
    reader->GetObjectNumberByIndex(index, number, generation);
    EXPECT_EQ(std::make_pair(number, generation), walk[index]) << "index " << index;
  }
}

TEST(PdfReader, HybridFileAddsStreamSubsections) {
  RawPdf pdf = OnePage();
  // "6 0 " is 4 bytes, hence /First 4: object 6 starts at offset 0 after the header.
  const std::string inner = "6 0 (in object stream)";
  pdf.Obj(7, "<</Type/ObjStm/N 1/First 4/Length " + std::to_string(inner.size()) + ">>stream\n" + inner +
                 "\nendstream");
  // The cross-reference stream: object 6 is entry 0 of object stream 7.
  const long xrefStm = pdf.Offset();
  const std::string entries("\x02\x00\x07\x00", 4);
  // With W[1 2 1] each entry takes 1 + 2 + 1 = 4 bytes, and Index[6 1] has one entry, hence Length
  // 4.
  pdf.bytes += "8 0 obj\n<</Type/XRef/W[1 2 1]/Index[6 1]/Size 9/Length 4>>stream\n" + entries +
               "\nendstream\nendobj\n";
  pdf.Xref("/Size 9/Root 1 0 R/XRefStm " + std::to_string(xrefStm));
  auto reader = Read(pdf.bytes);
  EXPECT_EQ(StringOf(reader->GetIndirectObj(6, 0)), "in object stream");
  // The stream's subsection is added after the table's groups, so the last group starts at object
  // 6.
  EXPECT_EQ(reader->XRefGroups().back().First, 6);
}

TEST(PdfReader, InheritedBoxesAndRotation) {
  auto reader = Read(OnePageFile("/Rotate 45/CropBox[10 20 30]"));
  ASSERT_EQ(reader->GetPageCount(), 1);
  TPDFBox box;
  // The MediaBox comes from the Pages node.
  ASSERT_TRUE(reader->GetMediaBox(1, box));
  EXPECT_EQ(box.Left, 0);
  EXPECT_EQ(box.Bottom, 0);
  EXPECT_EQ(box.Right, 300);
  EXPECT_EQ(box.Top, 400);
  ASSERT_TRUE(reader->GetCropBox(1, box));  // an invalid CropBox falls back to the MediaBox
  EXPECT_EQ(box.Top, 400);
  int32_t rotate = -1;
  EXPECT_TRUE(reader->GetRotate(1, rotate));
  // The page's own Rotate 45 is not what is reported; the inherited 90 is.
  EXPECT_EQ(rotate, 90);
  // IndexOfPage counts from 1, as GetPage does.
  EXPECT_EQ(reader->IndexOfPage(reader->GetPage(1)), 1);
  EXPECT_THROW(reader->GetPage(2), ERangeError);
}

TEST(PdfReader, PageWithoutTypeIsKnownByItsContents) {
  RawPdf pdf;
  pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
  // The Pages node has no Type, and Count 1 stands against two kids, only one of which has
  // Contents.
  pdf.Obj(2, "<</Kids[3 0 R 4 0 R]/Count 1>>");
  pdf.Obj(3, "<</Parent 2 0 R/Contents 5 0 R>>");
  pdf.Obj(4, "<</Parent 2 0 R/Other 1>>");
  pdf.Obj(5, "<</Length 0>>stream\n\nendstream");
  pdf.Xref("/Size 6/Root 1 0 R");
  TDebugCapture capture;
  auto reader = Read(pdf.bytes);
  EXPECT_EQ(reader->GetPageCount(), 1);
  // Reading still succeeds, with this warning logged.
  EXPECT_TRUE(Contains(capture.Lines(), "Invalid dictionary type in page tree"));
}

TEST(PdfReader, PageTreeFailures) {
  struct Case {
    std::string pages, extra, error;
  };
  // In every case objects 3 to 5 are pages, and 6 and 7 are Pages nodes that list each other; only
  // the last case reaches them.
  const Case cases[] = {
      {"<</Type/Pages/Kids[3 0 R 3 0 R]/Count 2>>", "", "Page tree node is used more than once"},
      {"<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 2>>", "", "Too many pages"},
      {"<</Type/Pages/Kids[3 0 R]/Count 2>>", "", "Page count is invalid"},
      // An untrusted Count allocates nothing.
      {"<</Type/Pages/Kids[3 0 R]/Count 2147483647>>", "", "Page count is invalid"},
      {"<</Type/Pages/Kids[6 0 R]/Count 1>>", "", "Page tree contains a cycle"},
  };
  for (const Case& c : cases) {
    RawPdf pdf;
    pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Obj(2, c.pages);
    for (int n = 3; n <= 5; ++n) pdf.Obj(n, "<</Type/Page/Parent 2 0 R>>");
    pdf.Obj(6, "<</Type/Pages/Kids[7 0 R]/Count 1>>");
    pdf.Obj(7, "<</Type/Pages/Kids[6 0 R]/Count 1>>");
    pdf.Xref("/Size 8/Root 1 0 R");
    EXPECT_EQ(ReadError(pdf.bytes), c.error) << c.pages;
  }
}

TEST(PdfReader, NameTreesWithKidsAndCycles) {
  RawPdf pdf;
  // Dests is a tree of two leaves under root 4; Loop is root 7, whose only kid 8 points back at 7.
  pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</Dests 4 0 R/Loop 7 0 R>>>>");
  pdf.Obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  pdf.Obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>");
  pdf.Obj(4, "<</Kids[5 0 R 6 0 R]>>");
  pdf.Obj(5, "<</Names[(a) 1 (b) 2]/Limits[(a)(b)]>>");
  // A hex string key is matched as the text "c"; its value is an indirect reference, resolved to
  // object 9.
  pdf.Obj(6, "<</Names[<63> 9 0 R (d) 4]>>");
  pdf.Obj(7, "<</Kids[8 0 R]>>");
  pdf.Obj(8, "<</Kids[7 0 R]>>");
  pdf.Obj(9, "(nine)");
  pdf.Xref("/Size 10/Root 1 0 R");
  auto reader = Read(pdf.bytes);
  auto* b = dynamic_cast<TPDFInteger*>(reader->FindInNameTree("Dests", "b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Value, 2);
  EXPECT_EQ(StringOf(reader->FindInNameTree("Dests", "c")), "nine");
  EXPECT_EQ(reader->FindInNameTree("Dests", "x"), nullptr);
  // A tree name missing from the Names dictionary gives null, not an error.
  EXPECT_EQ(reader->FindInNameTree("Nothing", "a"), nullptr);
  try {
    // Lookup in a cyclic tree throws instead of looping.
    reader->FindInNameTree("Loop", "a");
    ADD_FAILURE() << "cycle not detected";
  } catch (const Exception& e) {
    EXPECT_EQ(Technical(e), "Name tree contains a cycle");
  }
}

TEST(PdfReader, EndOfFileForms) {
  const std::string plain = OnePageFile();
  {
    // Line end and zero bytes after %%EOF are white space.
    TDebugCapture capture;
    // Four bytes: a newline and three zero bytes.
    Read(plain + std::string("\n\0\0\0", 4));
    EXPECT_TRUE(capture.Lines().empty());
  }
  {
    RawPdf pdf = OnePage();
    pdf.Xref("/Size 4/Root 1 0 R");
    TDebugCapture capture;
    // Trailing bytes after %%EOF are ignored with a warning, not treated as damage.
    EXPECT_EQ(Read(pdf.bytes + "garbage")->GetPageCount(), 1);
    EXPECT_TRUE(Contains(capture.Lines(), "Ignored unknown content after %%EOF"));
    // Without %%EOF the reader searches startxref.
    std::string cut = pdf.bytes.substr(0, pdf.bytes.size() - 6) + std::string(1100, ' ');
    EXPECT_EQ(Read(cut)->GetPageCount(), 1);
    EXPECT_TRUE(Contains(capture.Lines(), "Recovery mode: no %%EOF found. Scanning for start of xref."));
    // Bytes before the header (as mail and web systems leave them): offsets
    // count from the header, or, where the object is not there, from the
    // file's start. Beyond 1,024 bytes no header is looked for.
    for (const std::string junk : {std::string("\r\n\n"), std::string(34, 'x')}) {
      SCOPED_TRACE(junk.size());
      TDebugCapture before;
      RawPdf absolute(junk + "%PDF-1.4\n");
      absolute.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
      absolute.Obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
      absolute.Obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]>>");
      absolute.Xref("/Size 4/Root 1 0 R");
      // junk + pdf.bytes holds offsets counted from the header; absolute holds offsets counted
      // from the file's start; both must read.
      for (const std::string& bytes : {junk + pdf.bytes, absolute.bytes}) {
        auto reader = Read(bytes);
        ASSERT_EQ(reader->GetPageCount(), 1);
        TPDFBox box;
        EXPECT_TRUE(reader->GetMediaBox(1, box));
        EXPECT_EQ(box.Right, 300);
      }
      EXPECT_TRUE(Contains(before.Lines(), "PDF header has unknown data before it."));
    }
    // With 1,020 bytes before the header, reading fails with a parse error.
    EXPECT_EQ(ReadError(std::string(1020, ' ') + pdf.bytes), "Expecting literal (2)");
    // A header alone is too short to hold anything further.
    EXPECT_EQ(ReadError("%PDF-1.4\n"), "File too short");
  }
}

TEST(PdfReader, StreamForms) {
  RawPdf pdf = OnePage();
  // The stream keyword is followed by a lone carriage return; Length 3 still yields exactly "abc".
  pdf.Obj(4, "<</Length 3>>stream\rabc\nendstream");
  pdf.Obj(5, "<</Length 5 0 R>>stream\nabc\nendstream");  // its Length is itself
  pdf.Obj(6, "<</Length 3>>stream\nabc   nothing");
  pdf.Obj(7, "(no end)");
  // "endobj\n" is 7 bytes; object 7 is the last one before the table.
  pdf.bytes.resize(pdf.bytes.size() - 7);  // drop the last endobj
  pdf.bytes += "\n";
  pdf.Xref("/Size 8/Root 1 0 R");
  TDebugCapture capture;
  auto reader = Read(pdf.bytes);
  auto* cr = dynamic_cast<TPDFDictionary*>(reader->GetIndirectObj(4, 0));
  ASSERT_NE(cr, nullptr);
  EXPECT_EQ(test::Str(cr->StreamData()), "abc");
  // A Length that refers to its own object cannot be resolved, and the object reads as null.
  EXPECT_EQ(reader->GetIndirectObj(5, 0), nullptr);
  // A stream without endstream is still returned, with a warning.
  ASSERT_NE(reader->GetIndirectObj(6, 0), nullptr);
  EXPECT_TRUE(Contains(capture.Lines(), "No endstream found."));
  EXPECT_EQ(reader->GetIndirectObj(7, 0), nullptr);
}

// A large file is mapped rather than read; when another program shortens
// it meanwhile, what was cut off reads as a damaged file instead of ending
// the process.
TEST(PdfReader, AMappedFileShortenedWhileOpenFailsToRead) {
  RawPdf pdf = OnePage();
  // 9 << 20 is 9,437,184, the Length given; object 5 therefore lies more than 9 MiB into the file.
  pdf.Obj(4, "<</Length 9437184>>\nstream\n" + std::string(9 << 20, 'x') + "\nendstream");
  pdf.Obj(5, "(after)");
  pdf.Xref("/Size 6/Root 1 0 R");
  test::TempDir dir;
  const std::string file = dir.File("large.pdf");
  test::WriteFileBytes(file, pdf.bytes);
  // Object 5 is read through this reader before the file is cut.
  TPDFReader whole(file);
  EXPECT_EQ(StringOf(whole.GetIndirectObj(5, 0)), "after");
  // Nothing is read through this reader until after the cut.
  TPDFReader shortened(file);
  // 4,096 bytes leave the header and first objects but nothing of object 5.
  ASSERT_EQ(truncate(file.c_str(), 4096), 0);
  EXPECT_THROW(shortened.GetIndirectObj(5, 0), Exception);
  // The reader that read object 5 before the cut still returns it.
  EXPECT_EQ(StringOf(whole.GetIndirectObj(5, 0)), "after");
}

TEST(PdfReader, ObjectStreamInsideItselfFails) {
  RawPdf pdf = OnePage();
  const std::string inner = "7 0 (x)";
  pdf.Obj(7, "<</Type/ObjStm/N 1/First 4/Length " + std::to_string(inner.size()) + ">>stream\n" + inner +
                 "\nendstream");
  // Object 7 is left out of the classic table, so only the stream's entry describes it.
  pdf.Forget(7);
  // Only the cross-reference stream knows object 7: in object stream 7.
  const long xrefStm = pdf.Offset();
  pdf.bytes += "8 0 obj\n<</Type/XRef/W[1 2 1]/Index[7 1]/Size 9/Length 4>>stream\n" +
               std::string("\x02\x00\x07\x00", 4) + "\nendstream\nendobj\n";
  pdf.Xref("/Size 9/Root 1 0 R/XRefStm " + std::to_string(xrefStm));
  auto reader = Read(pdf.bytes);
  try {
    reader->GetIndirectObj(7, 0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(Technical(e), "Object 7 0 R is needed to read itself. In object 7 0 of object stream 7.");
  }
}

// A document whose objects 6 and 7 are in object stream 8 (inner: its
// decoded data, First 8); object 9 is an ordinary object.
std::string WithObjectStream(const std::string& inner, const std::string& nine = "(nine)",
                             const std::string& streamDictionary = "<</Type/ObjStm/N 2/First 8") {
  // streamDictionary is left open so Length and >> can be appended; a test passes a garbled one to
  // break the stream itself.
  RawPdf pdf = OnePage();
  pdf.Obj(8, streamDictionary + "/Length " + std::to_string(inner.size()) + ">>stream\n" + inner + "\nendstream");
  pdf.Obj(9, nine);
  const long xrefStm = pdf.Offset();
  // Index[6 2] gives two 4-byte entries, hence Length 8.
  pdf.bytes += "10 0 obj\n<</Type/XRef/W[1 2 1]/Index[6 2]/Size 11/Length 8>>stream\n" +
               std::string("\x02\x00\x08\x00\x02\x00\x08\x01", 8) + "\nendstream\nendobj\n";
  pdf.Xref("/Size 11/Root 1 0 R/XRefStm " + std::to_string(xrefStm));
  return pdf.bytes;
}

TEST(PdfReader, ObjectStreamOffsetsMayPointBeforeTheObject) {
  // Offsets at the line break and at comment lines before the objects.
  auto reader = Read(WithObjectStream("6 0 7 14\n%% six\r\n(six)\n %seven\n(seven)"));
  EXPECT_EQ(StringOf(reader->GetIndirectObj(6, 0)), "six");
  EXPECT_EQ(StringOf(reader->GetIndirectObj(7, 0)), "seven");
}

// An object stream's objects are parsed when asked for: a garbled one fails
// itself and reading the whole stream, not its neighbours.
TEST(PdfReader, ObjectStreamObjectsAreReadOneByOne) {
  // Object 6 at 8 + 0 is "(six)"; object 7 at 8 + 6 = 14 starts with ")".
  auto reader = Read(WithObjectStream("6 0 7 6 (six) )seven"));
  EXPECT_EQ(StringOf(reader->GetIndirectObj(6, 0)), "six");
  EXPECT_THROW(reader->GetIndirectObj(7, 0), Exception);
  // Parsing the whole stream meets object 7 and fails.
  EXPECT_THROW(reader->ParseObjectStream(8), Exception);
  // A number the header lists twice is read from its first place; one it
  // does not list fails.
  auto twice = Read(WithObjectStream("6 0 6 6 (six) (again)"));
  EXPECT_EQ(StringOf(twice->GetIndirectObj(6, 0)), "six");
  EXPECT_THROW(twice->GetIndirectObj(7, 0), Exception);
}

// Only the decoded data of the object streams read last is kept: objects
// asked for from two large streams in turn are read right each time, from a
// stream decoded again after its data was let go, and from a stream that
// was decoded in place meanwhile.
TEST(PdfReader, ObjectStreamsLetGoOfDecodedDataAndDecodeAgain) {
  RawPdf pdf = OnePage();
  // Objects first and second in object stream number: a string of 300000
  // fill bytes and a short one.
  auto objectStream = [&](int number, int first, int second, char fill) {
    const std::string large = "(" + std::string(300000, fill) + ")";
    // Object second begins at large.size() + 1, just past the space that follows the large string.
    std::string header = std::to_string(first) + " 0 " + std::to_string(second) + " " + std::to_string(large.size() + 1);
    // Padded to 20 bytes to match First 20.
    header.resize(20, ' ');
    TPDFBuffer packed;
    FindStreamFilter("FlateDecode").Encode(test::Buf(header + large + " (" + fill + ")"), packed);
    pdf.Obj(number, "<</Type/ObjStm/N 2/First 20/Filter/FlateDecode/Length " + std::to_string(packed.size()) +
                        ">>stream\n" + test::Str(packed) + "\nendstream");
  };
  objectStream(8, 6, 7, 'a');
  objectStream(13, 11, 12, 'b');
  const long xrefStm = pdf.Offset();
  // Index[6 2 11 2] lists four entries of 4 bytes each, hence Length 16.
  pdf.bytes += "14 0 obj\n<</Type/XRef/W[1 2 1]/Index[6 2 11 2]/Size 15/Length 16>>stream\n" +
               std::string("\x02\x00\x08\x00\x02\x00\x08\x01\x02\x00\x0D\x00\x02\x00\x0D\x01", 16) +
               "\nendstream\nendobj\n";
  pdf.Xref("/Size 15/Root 1 0 R/XRefStm " + std::to_string(xrefStm));
  auto reader = Read(pdf.bytes);
  // Objects come from stream 8, then 13, then 8 again, so stream 8 has to be decoded a second time
  // for object 7.
  EXPECT_EQ(StringOf(reader->GetIndirectObj(6, 0)), std::string(300000, 'a'));
  EXPECT_EQ(StringOf(reader->GetIndirectObj(11, 0)), std::string(300000, 'b'));
  EXPECT_EQ(StringOf(reader->GetIndirectObj(7, 0)), "a");
  auto* stream = dynamic_cast<TPDFDictionary*>(reader->GetIndirectObj(13, 0));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->StreamState(), 1);
  // Stream 13 is moved from state 1 to state 2 before object 12 is read from it.
  stream->SetStreamState(2, reader.get());
  EXPECT_EQ(StringOf(reader->GetIndirectObj(12, 0)), "b");
}

TEST(PdfReader, ReadErrorsNameTheObject) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t number;  // the object asked for
    std::string error;
  };
  const std::string nine = "<</A )>>";
  const std::string garbledNine = WithObjectStream("6 0 7 6 (six) (seven)", nine);
  // Offset of object 9 in the file, used to build the expected texts.
  const std::string nineAt = std::to_string(garbledNine.find("9 0 obj"));
  const std::string brokenStream = WithObjectStream("6 0 7 6 (six) (seven)", "(nine)", "<</Type/ObjStm/N 2/First )");
  const std::string streamAt = std::to_string(brokenStream.find("8 0 obj"));
  // "garbled": 14 is 8 header bytes plus 6. "header": 8 + 99 lies beyond the decoded data, and the
  // failure shows when object 6 is asked for. "ordinary": "9 0 obj\n" is 8 bytes and "<</A " 5
  // more, so ")" sits at nineAt + 13. "stream": "8 0 obj\n" plus "<</Type/ObjStm/N 2/First " is 8
  // + 25 = 33 bytes.
  const Case cases[] = {
      {"garbled", WithObjectStream("6 0 7 6 (six) )seven"), 7,
       "Unknown token at position 14. In object 7 0 of object stream 8 at offset 14 of the decoded stream."},
      {"truncated", WithObjectStream("6 0 7 6 (six) [(sev"), 7,
       "Unexpected end of string found (1) at position 19. In object 7 0 of object stream 8 at offset 14 of the "
       "decoded stream."},
      {"header", WithObjectStream("6 0 7 99 (six) (seven)"), 6,
       "Object stream invalid (4) at position 9. In object stream 8, entry 1 of its header."},
      {"ordinary", garbledNine, 9, "Unknown token at position " + std::to_string(std::stoi(nineAt) + 13) +
                                       ". In object 9 0 at offset " + nineAt + " of the file."},
      // The innermost object is named: the stream, not the object in it.
      {"stream", brokenStream, 6,
       "Unknown token at position " + std::to_string(std::stoi(streamAt) + 33) + ". In object 8 0 at offset " +
           streamAt + " of the file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Read(c.bytes);
    try {
      reader->GetIndirectObj(c.number, 0);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(Technical(e), c.error);
    }
  }
}

// Path of a file under the fixtures' pdf directory.
std::string PdfFixture(const std::string& name) { return (test::FixturesDir() / "pdf" / name).string(); }

// Offset 0 is the header: an object "in use" there reads as null, with a
// warning, and object 0 is never an object.
TEST(PdfReader, InUseAtOffsetZeroReadsAsNull) {
  TDebugCapture capture;
  TPDFReader reader(PdfFixture("offset-zero.pdf"));
  EXPECT_EQ(reader.GetPageCount(), 1);
  EXPECT_EQ(reader.GetIndirectObj(0, 0), nullptr);
  EXPECT_EQ(reader.GetIndirectObj(6, 0), nullptr);
  EXPECT_TRUE(Contains(capture.Lines(), "Object 6 0 is in use at offset 0; it is read as null."));
  EXPECT_EQ(reader.XRefGroups().front().Entries[0].Kind, 0);
}

TEST(PdfReader, CatalogVersionRaisesTheHeaderVersion) {
  // The fixture's catalog raises the minor version to 4.
  EXPECT_EQ(TPDFReader(PdfFixture("catalog-version.pdf")).MinorVersion(), 4);
  // An earlier catalog version, or one that is no version, leaves the header's.
  for (const char* version : {"/1.2", "/2.0", "/x", "(1.7)"}) {
    SCOPED_TRACE(version);
    RawPdf pdf;
    pdf.Obj(1, std::string("<</Type/Catalog/Version") + version + "/Pages 2 0 R>>");
    pdf.Obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    pdf.Obj(3, "<</Type/Page/Parent 2 0 R>>");
    pdf.Xref("/Size 4/Root 1 0 R");
    // Each of these catalog values leaves the header's 1.4.
    EXPECT_EQ(Read(pdf.bytes)->MinorVersion(), 4);
  }
}

TEST(PdfReader, CrossReferenceDamage) {
  const std::string good = [] {
    RawPdf pdf = OnePage();
    pdf.Xref("/Size 4/Root 1 0 R");
    return pdf.bytes;
  }();
  const size_t xref = good.find("xref\n");
  struct Case {
    std::string name, bytes, error;
  };
  std::string hugeCount = good;
  // Replaces the first subsection line "0 1" (3 bytes after "xref\n") with an enormous count.
  hugeCount.replace(xref + 5, 3, "0 2147483647");
  // The object 0 entry reads "65535 f", so this finds the first in-use entry; "00000 n" starts 11
  // bytes in (10 offset digits and a space), which is where the offset begins.
  const size_t firstEntry = good.find("00000 n") - 11;
  std::string badOffset = good;
  badOffset.replace(firstEntry, 10, "0999999999");
  std::string badType = good;
  // Offset 17 into an entry (10 + 1 + 5 + 1) is its type letter.
  badType.replace(firstEntry + 17, 1, "x");
  const Case cases[] = {
      {"count", hugeCount, "XREF corrupt: invalid size"},
      {"offset", badOffset, "xref table reference corrupt 1"},
      {"type", badType, "XREF corrupt: invalid entry type"},
      {"truncated", good.substr(0, good.size() / 2), "EOF and startxref not found"},
      {"startxref", good.substr(0, good.size() - 6) + "x\n%%EOF\n", "Trailer corrupt 1"},
  };
  for (const Case& c : cases) {
    std::string error = ReadError(c.bytes);
    // Only the start of the message is compared, so details after it may vary.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
  }
}

TEST(PdfReader, SelfPointingPrevEndsTheChain) {
  RawPdf pdf = OnePage();
  const long at = pdf.Offset();
  // /Prev names the offset of the very table that holds it.
  pdf.Xref("/Size 4/Root 1 0 R/Prev " + std::to_string(at));
  TDebugCapture capture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(pdf.bytes)->GetPageCount(), 1);
  // The self-reference must end the chain quickly, not repeat it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Contains(capture.Lines(), "leads back to offset"));
}

}  // namespace
}  // namespace px

namespace px {
namespace {

// A chain whose sections alternate between tables and streams is as long as
// the file allows; reading it must not use stack in proportion to its length.
TEST(PdfReader, LongAlternatingCrossReferenceChain) {
  RawPdf pdf = OnePage();
  long previous = pdf.Xref("/Size 4/Root 1 0 R");
  const int sections = 100000;
  // Even steps add a cross-reference stream with an empty Index and no data; odd steps add an
  // empty classic table; each /Prev names the previous section, and only the last one gets a
  // startxref.
  for (int k = 0; k < sections; ++k) {
    const long at = pdf.Offset();
    const std::string prev = "/Prev " + std::to_string(previous);
    if (k % 2 == 0)
      pdf.bytes += "9 0 obj\n<</Type/XRef/W[1 1 0]/Index[]/Length 0" + prev + ">>stream\n\nendstream\nendobj\n";
    else
      pdf.bytes += "xref\ntrailer\n<</Size 4/Root 1 0 R" + prev + ">>\n";
    previous = at;
  }
  pdf.bytes += "startxref\n" + std::to_string(previous) + "\n%%EOF\n";
  EXPECT_EQ(Read(pdf.bytes)->GetPageCount(), 1);
}

TEST(PdfReader, CrossReferenceStreamWithAbsurdWidthsFails) {
  // An enormous field width, enormous Index counts, a W with two fields, and a W whose first field
  // is 0.
  const char* const dictionaries[] = {
      "/W[1 2147483647 1]/Index[0 1]", "/W[1 2 1]/Index[0 2147483647 5 2147483647]", "/W[1 2]/Size 1", "/W[0 2 1]/Size 1",
  };
  for (const char* entries : dictionaries) {
    RawPdf pdf = OnePage();
    const long at = pdf.Offset();
    pdf.bytes += "9 0 obj\n<</Type/XRef/Root 1 0 R" + std::string(entries) + "/Length 4>>stream\n" +
                 std::string("\x01\x00\x0F\x00", 4) + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) +
                 "\n%%EOF\n";
    const std::string error = ReadError(pdf.bytes);
    // rfind at position 0 tests that the message begins with the prefix.
    EXPECT_EQ(error.rfind("EatXRefStream:", 0), 0u) << entries << ": " << error;
  }
}

}  // namespace
}  // namespace px
