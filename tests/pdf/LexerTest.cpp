/*
 * Exercises the PDF lexer and its helper routines through their public entry points. ParseObject
 * is reached via test::Parse, and its result is written back with AsPDFText. Other tests cover the
 * content-token and literal readers, which move a shared byte position in place, inline image
 * loading, and number and text conversions. Each test builds a TPDFBuffer or a string, reads it,
 * and checks the class, value, written text, final position or error. Failures surface as
 * Exception objects, whose technical part (taken with test::Technical) names the fault and, when
 * it is not zero, the position.
 */
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "pdf/UnitPDFUtilities.h"

namespace px {
namespace {

using test::Buf;
using test::Parse;
using test::Technical;

// RaisePDFReadError must throw, so FAIL only runs if it returns. Position 0 drops the whole
// Technical part, while a nonempty text goes before "at position".
TEST(PdfLexer, ReadErrorMessageFormat) {
  try {
    RaisePDFReadError(57, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPDFCollection: Error reading file.\r\n\r\nTechnical: at position 57.");
  }
  try {
    RaisePDFReadError(0, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPDFCollection: Error reading file.");
  }
  try {
    RaisePDFReadError(3, "Unknown token");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TPDFCollection: Error reading file.\r\n\r\nTechnical: Unknown token at position 3.");
  }
}

// Each input parsed with ParseObject and written back with WriteTo.
TEST(PdfLexer, ObjectsParseAndWriteBack) {
  struct Case {
    const char* input;
    const char* className;
    const char* written;
  } cases[] = {
      {"12 0 R", "TPDFReference", "12 0 R "},
      {"12 0 RG", "TPDFInteger", "12 "},
      {"12 0", "TPDFInteger", "12 "},
      {"12 % comment\n 3 R", "TPDFReference", "12 3 R "},
      // White space and comments before an object.
      {"\n\r\t (a)", "TPDFString", "(a) "},
      {"%% comment\n%\r\n<</A 1>>", "TPDFDictionary", "<<\n/A 1\n>>\n"},
      {"/A#20B", "TPDFName", "/A#20B "},
      {"(a\\(b)", "TPDFString", "(a\\(b) "},
      {"(a(b)c)", "TPDFString", "(a\\(b\\)c) "},
      {"(\\101)", "TPDFString", "(A) "},
      {"(x\\\r\ny)", "TPDFString", "(xy) "},
      {"(x\\\ny)", "TPDFString", "(xy) "},
      {"(\\q)", "TPDFString", "(q) "},
      {"<4 1 4>", "TPDFHexString", "<4140> "},
      {"<>", "TPDFHexString", "<> "},
      {"<abc>", "TPDFHexString", "<ABC0> "},
      {".5", "TPDFReal", "0.5 "},
      {"-.5", "TPDFReal", "-0.5 "},
      {"5.", "TPDFReal", "5 "},
      {"+17", "TPDFInteger", "17 "},
      {"-17", "TPDFInteger", "-17 "},
      {"3.25", "TPDFReal", "3.25 "},
      {"true", "TPDFBoolean", "true "},
      {"false", "TPDFBoolean", "false "},
      {"null", "TPDFNull", "null "},
      {"[1 [2] /N (s)]", "TPDFArray", "[ 1 [ 2 ] /N (s) ] "},
      {"[]", "TPDFArray", "[  ] "},
      {"<</Type/Catalog/Kids[3 0 R]/Count 3>>", "TPDFDictionary", "<<\n/Type/Catalog\n/Kids [ 3 0 R ]\n/Count 3\n>>\n"},
      {"<</A 1 /A 2>>", "TPDFDictionary", "<<\n/A 1\n/A 2\n>>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Each case checks both the class chosen and the normalized text. For example, "12 0 RG" is no
    // reference because R must stand alone, so only the integer 12 is read.
    auto object = Parse(c.input);
    EXPECT_STREQ(object->ClassName(), c.className);
    EXPECT_EQ(AsPDFText(*object), c.written);
  }
}

// An octal escape stops after three digits, so "\0053" is byte 5 followed by a literal '3'. "\777"
// is 511, whose low byte is 0xFF.
TEST(PdfLexer, OctalEscapeTakesAtMostThreeDigits) {
  auto s = Parse("(\\0053)");
  EXPECT_EQ(static_cast<TPDFString&>(*s).Data, std::string("\x05" "3", 2));
  EXPECT_EQ(static_cast<TPDFString&>(*Parse("(\\777)")).Data, "\xFF");
}

TEST(PdfLexer, ReferencePositionAndSkipping) {
  TPDFBuffer data = Buf("12 0 R /X");
  int32_t pos = 0;
  // ParseObject moves pos past the object, to 6 right after R here.
  ParseObject(data, pos, false);
  EXPECT_EQ(pos, 6);
  data = Buf("12 0 RG");
  pos = 0;
  ParseObject(data, pos, false);
  // The rejected reference leaves pos right after "12". With the third argument true, pos also
  // moves over the space that follows, giving 3.
  EXPECT_EQ(pos, 2);
  pos = 0;
  ParseObject(data, pos, true);
  EXPECT_EQ(pos, 3);
}

TEST(PdfLexer, Errors) {
  struct Case {
    const char* input;
    const char* technical;
  } cases[] = {
      {"", "End of file reached"},
      {" % only a comment", "End of file reached at position 17."},
      {"/A#2", "Expecting name hex digit (1) at position 2."},
      {"/A#G0", "Expecting name hex digit (2) at position 2."},
      {"/A#0G", "Expecting name hex digit (3) at position 2."},
      {"<4G>", "Not a hex digit 2 at position 2."},
      {"<G>", "Not a hex digit 1 at position 1."},
      {"<41", "Unterminated hex string (1) at position 3."},
      {"<4", "Unterminated hex string (2) at position 2."},
      {"-x", "Expecting integer at position 1."},
      {".", "Unknown token \".\""},
      {"x", "Unknown token"},
      {"(abc", "Unexpected end of string found (1) at position 4."},
      {"(abc\\", "Unexpected end of string found (2) at position 5."},
      {"<</A 1 /B>>", "Unknown token at position 9."},
      {"<</A 1 x>>", "Expecting literal (2) at position 7."},
      {"[1 2", "at position 4."},
      {"fals", "Expecting literal (1)"},
  };
  // The expected texts show the rule of RaisePDFReadError. The empty input fails at position 0 and
  // so has no "at position" part, while " % only a comment" fails at its end, 17.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      Parse(c.input);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(Technical(e), c.technical);
    }
  }
  // 2147483648 is one above INT32_MAX, so it overflows, while the limit itself still reads.
  EXPECT_THROW(Parse("2147483648"), EIntOverflow);
  EXPECT_EQ(static_cast<TPDFInteger&>(*Parse("2147483647")).Value, 2147483647);
  // Reals are not integers: their whole part may lie beyond the integer range,
  // as the writer prints huge values ("3000000000.0").
  EXPECT_FLOAT_EQ(static_cast<TPDFReal&>(*Parse("3000000000.0")).Value, 3e9f);
  // These reals keep their size even though their whole part is beyond the int32 range.
  EXPECT_FLOAT_EQ(static_cast<TPDFReal&>(*Parse("-30000000000.5")).Value, -3e10f);
  EXPECT_FLOAT_EQ(static_cast<TPDFReal&>(*static_cast<TPDFArray&>(*Parse("[4000000000.25]")).GetItem(0)).Value, 4e9f);
}

// Permission bits written unsigned read as their 32-bit pattern; only a plain
// integer value of /P is read so, every other overflow still fails.
TEST(PdfLexer, UnsignedPermissionBits) {
  const struct {
    const char* input;
    int32_t p;
  } read[] = {
      {"<</P 4294967292>>", -4},
      {"<</P 4294963908/R 3>>", -3388},
      {"<</P 2147483648 >>", INT32_MIN},
      {"<</P 4294967295\n>>", -1},
      {"<</P 2147483647>>", INT32_MAX},
      {"<</P -3388>>", -3388},
  };
  // A /P value from 2^31 to 2^32-1 keeps its 32-bit pattern. For example, 4294967292 = 2^32 - 4
  // reads as -4, and 2147483648 reads as INT32_MIN.
  for (const auto& c : read) {
    SCOPED_TRACE(c.input);
    auto object = Parse(c.input);
    auto& dictionary = static_cast<TPDFDictionary&>(*object);
    auto* p = dynamic_cast<TPDFInteger*>(dictionary.Find("P"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value, c.p);
  }
  // Reading goes on after a reinterpreted /P, so the following /R is still in the dictionary.
  EXPECT_NE(static_cast<TPDFDictionary&>(*Parse("<</P 4294963908/R 3>>")).Find("R"), nullptr);
  // Only a bare unsigned integer under key P is treated this way. A value of 2^32 or more, another
  // key, a reference, a leading plus sign, an array member or a top-level value all still throw
  // EIntOverflow.
  for (const char* overflow : {"<</P 4294967296>>", "<</P 42949672920>>", "<</Q 4294967292>>", "<</P 4294967292 0 R>>",
                               "<</P +4294967292>>", "<</P [4294967292]>>", "[4294967292]"}) {
    SCOPED_TRACE(overflow);
    EXPECT_THROW(Parse(overflow), EIntOverflow);
  }
  // A real is no integer overflow, whatever its size; /P stays a real then.
  auto real = Parse("<</P 4294967292.5>>");
  EXPECT_NE(dynamic_cast<TPDFReal*>(static_cast<TPDFDictionary&>(*real).Find("P")), nullptr);
}

// Very deep, unclosed arrays or dictionaries must throw an Exception, while 100 balanced levels of
// arrays must still parse.
TEST(PdfLexer, NestingDepthIsCapped) {
  std::string deep(100000, '[');
  EXPECT_THROW(Parse(deep), Exception);
  std::string dicts;
  for (int i = 0; i < 10000; ++i) dicts += "<</A ";
  EXPECT_THROW(Parse(dicts), Exception);
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_NO_THROW(Parse(ok));
}

TEST(PdfLexer, ContentTokens) {
  TPDFBuffer data = Buf("% comment\nBT /F1 12 Tf T* (x)' \"d0 true null q");
  int32_t pos = 0;
  std::vector<std::string> tokens;
  while (pos < static_cast<int32_t>(data.size())) {
    // Each call reads one token and advances pos, passing over the leading comment. Operators such
    // as ', " and T* come back as TPDFCommand, while operands keep their object classes. The loop
    // ends once pos reaches the buffer size.
    auto token = ParseContentToken(data, pos, true);
    tokens.push_back(std::string(token->ClassName()) + ":" + AsPDFText(*token));
  }
  std::vector<std::string> expected = {
      "TPDFCommand:BT ", "TPDFName:/F1 ",   "TPDFInteger:12 ",  "TPDFCommand:Tf ",   "TPDFCommand:T* ",
      "TPDFString:(x) ", "TPDFCommand:' ",  "TPDFCommand:\" ",  "TPDFCommand:d0 ",   "TPDFBoolean:true ",
      "TPDFNull:null ",  "TPDFCommand:q "};
  EXPECT_EQ(tokens, expected);
  data = Buf("1");
  pos = 0;
  // ParseCommand refuses a token that is a number.
  EXPECT_THROW(ParseCommand(data, pos, true), Exception);
}

TEST(PdfLexer, LiteralsAndIntegers) {
  TPDFBuffer data = Buf("obj  123 x");
  int32_t pos = 0;
  // A failed TryEatLiteral leaves pos unchanged at 0.
  EXPECT_FALSE(TryEatLiteral(data, pos, "obX", true));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(TryEatLiteral(data, pos, "obj", true));
  // A match moves past "obj" and both following spaces: 3 + 2 = 5.
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(EatInteger(data, pos, true), 123);
  // EatInteger reads 123 and passes one space to reach 9, where "x" is no integer.
  EXPECT_EQ(pos, 9);
  EXPECT_THROW(EatInteger(data, pos, true), Exception);
  EXPECT_THROW(ExpectLiteral(data, -1, "o"), Exception);
  EXPECT_THROW(EatChar(data, pos, 'y'), Exception);
}

// Every byte value survives writing and reading back, in names and strings.
TEST(PdfLexer, AllByteValuesRoundTrip) {
  std::string all;
  // The string holds all 256 byte values, so control bytes, delimiters and high bytes must all be
  // escaped or encoded on writing.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (const auto& object : {std::unique_ptr<TPDFObject>(std::make_unique<TPDFString>(all)),
                             std::unique_ptr<TPDFObject>(std::make_unique<TPDFHexString>(all))}) {
    auto back = Parse(AsPDFText(*object));
    EXPECT_EQ(static_cast<TPDFString&>(*back).Data, all);
  }
  // Names cannot hold NUL; every other byte, "/" and "%" included.
  std::string name = all.substr(1);
  auto back = Parse(AsPDFText(TPDFName(name)));
  EXPECT_EQ(static_cast<TPDFName&>(*back).Name, name);
  // Delimiters, space, '#' and bytes from 0x80 up are written as # plus two uppercase hex digits.
  EXPECT_EQ(EscapeName("a/b%c d#"), "/a#2Fb#25c#20d#23");
  EXPECT_EQ(EscapeName("\x80"), "/#80");
}

TEST(PdfLexer, InlineImageData) {
  // Unfiltered: 2x2 grey 8-bit takes 4 bytes, then "EI" is searched from there.
  TPDFBuffer data = Buf("EIxy EI Q");
  auto image = std::make_unique<TPDFDictionary>();
  image->Add("Width", std::make_unique<TPDFInteger>(2));
  image->Add("Height", std::make_unique<TPDFInteger>(2));
  image->Add("BitsPerComponent", std::make_unique<TPDFInteger>(8));
  int32_t pos = 0;
  // Without a filter, ImageDataSize gives 2 x 2 x 8 bits = 4 bytes, and the search for "EI" starts
  // after them. The leading "EIxy" is therefore data, not the end, and pos ends at 8, past "EI"
  // and its space.
  EXPECT_TRUE(image->LoadInlineStream(data, pos));
  EXPECT_EQ(test::Str(image->StreamData()), "EIxy E");
  EXPECT_EQ(pos, 8);
  // No "EI": false, stream unchanged.
  auto other = std::make_unique<TPDFDictionary>();
  data = Buf("abcdef");
  pos = 0;
  // When "EI" is absent, the call returns false and leaves the stream state at 0.
  EXPECT_FALSE(other->LoadInlineStream(data, pos));
  EXPECT_EQ(other->StreamState(), 0);
  // Filtered: the filter finds the end of its data.
  auto hex = std::make_unique<TPDFDictionary>();
  hex->Add("Filter", std::make_unique<TPDFName>("AHx"));
  data = Buf("4142> EI Q");
  pos = 0;
  // With a filter, the decoder finds the end of the data: ASCIIHex stops at '>' and gives "AB".
  // pos 9 then lies past "EI" and the space after it.
  EXPECT_TRUE(hex->LoadInlineStream(data, pos));
  EXPECT_EQ(test::Str(hex->StreamData()), "AB");
  EXPECT_EQ(pos, 9);
  // Huge sizes do not wrap around.
  auto huge = std::make_unique<TPDFDictionary>();
  huge->Add("Width", std::make_unique<TPDFInteger>(2147483647));
  huge->Add("Height", std::make_unique<TPDFInteger>(2147483647));
  huge->Add("BitsPerComponent", std::make_unique<TPDFInteger>(16));
  huge->Add("ColorSpace", std::make_unique<TPDFName>("DeviceCMYK"));
  data = Buf("xx EI");
  pos = 0;
  // 2147483647 x 2147483647 pixels of four 16-bit components overflow 64 bits, so this is a read
  // error.
  EXPECT_THROW(huge->LoadInlineStream(data, pos), Exception);
  // A size just below 2^63 (1717986920 x 2147483646 bits, 20 rows) passes the
  // size check; skipping it from the position must not wrap round to the start.
  auto nearLimit = std::make_unique<TPDFDictionary>();
  nearLimit->Add("Width", std::make_unique<TPDFInteger>(1717986920));
  nearLimit->Add("Height", std::make_unique<TPDFInteger>(20));
  nearLimit->Add("BitsPerComponent", std::make_unique<TPDFInteger>(2147483646));
  EXPECT_EQ(ImageDataSize(*nearLimit), INT64_MAX - 7);
  data = Buf("EI xxxxxxxxxxxxx EI");
  pos = 10;
  // Adding a size this large to pos 10 must not wrap around. The call returns false and leaves the
  // stream unset.
  EXPECT_FALSE(nearLimit->LoadInlineStream(data, pos));
  EXPECT_EQ(nearLimit->StreamState(), 0);
}

TEST(PdfUtilities, Routines) {
  EXPECT_EQ(PDFStrToInt("0000000017"), 17);
  // Leading zeros are accepted, and reading stops at the first non-digit, but a digit must come
  // first.
  EXPECT_EQ(PDFStrToInt("-5x"), -5);
  EXPECT_THROW(PDFStrToInt("x5"), EConvertError);
  try {
    PDFStrToInt("");
    FAIL() << "an empty text converted";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot convert to integer: ");
  }
  EXPECT_EQ(PDFStrToIntDef("q", 7), 7);
  EXPECT_EQ(PDFIntToStr(-42), "-42");
  EXPECT_EQ(PDFIntToStr(0), "0");
  EXPECT_EQ(PDFLowerCase("AbC\xC4"), "abc\xC4");
  EXPECT_EQ(AnsiToUTF8("\xE4"), "\xC3\xA4");
  TPDFDictionary image;
  image.Add("Width", std::make_unique<TPDFInteger>(10));
  image.Add("Height", std::make_unique<TPDFInteger>(3));
  // Without ColorSpace or BitsPerComponent, each 10-pixel row takes 2 bytes, and 3 rows give 6
  // bytes.
  EXPECT_EQ(ImageDataSize(image), 6);
  TPDFDictionary rgb;
  rgb.Add("ColorSpace", std::make_unique<TPDFName>("DeviceRGB"));
  rgb.Add("Width", std::make_unique<TPDFInteger>(5));
  rgb.Add("BitsPerComponent", std::make_unique<TPDFInteger>(8));
  // With no Height this counts a single row: 5 pixels x 3 components x 8 bits = 15 bytes.
  EXPECT_EQ(ImageDataSize(rgb), 15);
  // Row bits of several factors near 2^31 overflow 64 bits: a read error.
  TPDFDictionary wide;
  wide.Add("ColorSpace", std::make_unique<TPDFName>("DeviceCMYK"));
  wide.Add("Width", std::make_unique<TPDFInteger>(2147483647));
  wide.Add("BitsPerComponent", std::make_unique<TPDFInteger>(2147483647));
  EXPECT_THROW(ImageDataSize(wide), Exception);
  TPDFDictionary negative;
  negative.Add("Width", std::make_unique<TPDFInteger>(-5));
  // A negative Width is refused rather than counted.
  EXPECT_THROW(ImageDataSize(negative), Exception);
  // No ink gives white, 0xFFFFFF, while full black keeps each of the three colour bytes below 64.
  EXPECT_EQ(CMYKToRGB(0, 0, 0, 0), 0xFFFFFFu & 0xFFFFFF);
  uint32_t black = CMYKToRGB(0, 0, 0, 1);
  EXPECT_LT(black & 0xFF, 64u);
  EXPECT_LT((black >> 8) & 0xFF, 64u);
  EXPECT_LT((black >> 16) & 0xFF, 64u);
  // IntegerDigits counts the digits before the point, so 12.5 gives 2 and 0.05 gives 0, while
  // exactly 0 returns INT32_MIN.
  EXPECT_EQ(IntegerDigits(0), INT32_MIN);
  EXPECT_EQ(IntegerDigits(12.5f), 2);
  EXPECT_EQ(IntegerDigits(0.05f), 0);
}

}  // namespace
}  // namespace px
