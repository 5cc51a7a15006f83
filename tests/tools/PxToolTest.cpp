// pxtool as outside tools see it: each command group run as a separate
// process, checked on its arguments, output format, exit code and error
// messages. What the libraries compute is their own tests' business; here the
// point is that the command line carries it through unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Version.h"
#include "support/PdfFile.h"
#include "support/TempDir.h"

namespace px {
namespace {

namespace fs = std::filesystem;

// What one run of a command leaves behind. code stays -1 when RunCommand cannot pipe or fork, or
// when the shell did not exit normally (a signal ended it). out collects standard output from
// RunCommand's pipe; err is read back from a file.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Wraps text in single quotes for sh. Each single quote inside becomes '\'' (close the quote, add
// an escaped quote, reopen). For example, own'er becomes 'own'\''er'. This is why the owner
// password with a quote in RewriteWritesFilesQpdfAccepts reaches pxtool and qpdf unchanged.
std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// PX_BUILD_DIR, when set, wins over the compiled-in PX_PXTOOL_PATH. The program is then expected
// at tools/pxtool/pxtool under that folder.
std::string pxtoolPath() {
  if (const char* dir = std::getenv("PX_BUILD_DIR")) return std::string(dir) + "/tools/pxtool/pxtool";
  return PX_PXTOOL_PATH;
}

// Runs a shell command line and keeps its exit code, standard output and
// standard error apart.
Outcome shell(const std::string& command) {
  // A folder of its own for each call holds the stderr file. It is read before the function
  // returns, so removing the folder when dir goes out of scope loses nothing.
  test::TempDir dir;
  const std::string errFile = dir.File("stderr");
  Outcome run;
  // The redirection is appended to the command line, so it binds to the last simple command on
  // that line. Standard output goes through RunCommand's pipe into run.out.
  run.code = test::RunCommand(command + " 2>" + quote(errFile), &run.out);
  run.err = test::ReadFileBytes(errFile);
  return run;
}

// Runs pxtool with the words given; `env` is put before the program as
// NAME=value assignments.
Outcome pxtool(const std::vector<std::string>& args, const std::string& env = {}) {
  // env comes first, so its NAME=value words are assignments for pxtool's process alone. An empty
  // env leaves only a leading space, which sh ignores. Every argument is quoted, so a word with
  // spaces or quotes arrives as one argv entry.
  std::string command = env + " " + quote(pxtoolPath());
  for (const std::string& arg : args) command += " " + quote(arg);
  return shell(command);
}

// Splits with getline, which yields no empty part after a final separator. "a\nb\n" gives {"a",
// "b"}, "a\t\t" gives {"a", ""}, and an empty text gives nothing. Callers add a separator when a
// trailing empty field must count.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// Space-joined and unquoted: only for SCOPED_TRACE and failure messages, never to run.
std::string joinArgs(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// A command that must fail with exit code 1, nothing on standard output and
// standard error starting with `message`.
struct Failing {
  // pxtool's words; pxtool() quotes each one.
  std::vector<std::string> args;
  std::string message;  // the start of stderr
};

// Exit code 1 is pxtool's runtime failure; usage errors give 2 (see VersionAndUsage). Requiring
// exactly 1 keeps the two apart.
void expectFails(const Failing& c) {
  Outcome run = pxtool(c.args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
}

// Every other test would fail with shell errors if the program were missing; this one names the
// path that was looked for.
TEST(PxTool, BinaryIsBuilt) { ASSERT_TRUE(fs::exists(pxtoolPath())) << pxtoolPath(); }

// version prints exactly one line with the version from Version.h, and nothing on stderr.
TEST(PxTool, VersionAndUsage) {
  Outcome version = pxtool({"version"});
  EXPECT_EQ(version.code, 0);
  // The whole output is compared, trailing newline included.
  EXPECT_EQ(version.out, std::string("pxtool ") + ProgramVersion + "\n");
  EXPECT_EQ(version.err, "");

  // Wrong words give the usage of every group on stderr and exit code 2.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"nosuch"},
      {"version", "extra"},
      {"dataset"},
      {"dataset", "dump"},
      {"dataset", "dump", "--key"},
      {"dataset", "write", "only-one"},
      {"locales", "extra"},
      {"pdf"},
      {"pdf", "info"},
      {"pdf", "decode", "FlateDecode", "in"},
      {"pdf", "rewrite", "--rc4", "56", "owner", "in", "out"},
      {"pdf", "rewrite", "--format", "2", "in", "out"},
      {"pdf", "render", "in", "1", "72"},
      {"pdf", "render", "--ss", "0", "in", "1", "72", "out.ppm"},
      {"png", "decode", "in.png"},
      {"png", "encode", "in.png", "out.pam"},
      {"receipt", "parse"},
      {"sql", "db.fdb"},
      {"sql", "--create"},
      {"ui"},
      {"ui", "scalecolor", "clNoSuch", "2"},
      {"ui", "scalecolor", "0x80", "two"},
      {"ui", "strip", "in.png", "x", "out.pam"},
      {"ui", "strip", "in.png", "0", "out.pam", "--bg", "red"},
      {"tree"},
      {"tree", "header"},
      {"tree", "header", "--rewrite", "in"},
      {"tree", "columns", "in"},
      {"ui", "dropdown", "--area", "0,0,100", "--edit", "1,1,10,10"},
      {"ui", "dropdown", "--area", "0,0,100,100"},
      {"ui", "dropdown", "--area", "0,0,100,100", "--edit", "1,1,10,10", "--size", "1,2,3"},
      {"ui", "dropdown", "--area", "0,0,100,100", "--edit", "1,1,10,10", "--wide"},
  };
  // Each wrong command line must exit with 2, print nothing on stdout, and start stderr with
  // "usage:\n". The usage lines of several groups must also be present, so the full usage is
  // printed whatever group was named.
  for (const auto& args : wrong) {
    SCOPED_TRACE(joinArgs(args));
    Outcome run = pxtool(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("usage:\n")) << run.err;
    // Five groups' lines are sampled; the others are not checked here.
    for (const char* usage : {"  pxtool version\n", "  pxtool locales\n", "  pxtool receipt parse FILE\n",
                              "  pxtool sql [--create] DBFILE STATEMENT...\n", "  pxtool pdf info FILE\n"})
      EXPECT_NE(run.err.find(usage), std::string::npos) << usage;
  }
}

// Text of a table in the dump format: field specs, then records. Covers the
// escapes, non-ASCII text, the extremes of Integer and Currency and a
// shortest-form Double.
const std::string kTable =
    "ID:int\tName:astr\tValue:dbl\tAmount:curr\n"
    "1\tTab\\there\t1.5\t1.5000\n"
    "-2147483648\t\t1e-300\t-0.0001\n"
    "2147483647\tZ\xC3\xBCrich\\nnext \\\\ end\t0.1\t922337203685477.5807\n";

// Writes kTable to a dataset file, then dumps it back. The text must come out byte for byte the
// same, escapes and extremes included.
TEST(PxTool, DatasetWriteThenDumpGivesTheSameText) {
  test::TempDir dir;
  const std::string tsv = dir.File("table.tsv");
  test::WriteFileBytes(tsv, kTable);
  // Two passes: no key (file "table.dat") and key "sekrit" (file "tablesekrit.dat"). Each pass
  // writes its own file.
  for (const std::string key : {"", "sekrit"}) {
    SCOPED_TRACE("key '" + key + "'");
    const std::string dat = dir.File("table" + key + ".dat");
    std::vector<std::string> keyArgs;
    // With no key, keyArgs stays empty and neither command gets --key.
    if (!key.empty()) keyArgs = {"--key", key};

    std::vector<std::string> write = {"dataset", "write"};
    write.insert(write.end(), keyArgs.begin(), keyArgs.end());
    // For write, the key options stand before the two files.
    write.insert(write.end(), {tsv, dat});
    // A successful write prints nothing on stdout.
    Outcome written = pxtool(write);
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, "");

    // The key may stand before or after the file.
    std::vector<std::string> dump = {"dataset", "dump", dat};
    // For dump, the key goes after the file: the other position the command accepts.
    dump.insert(dump.end(), keyArgs.begin(), keyArgs.end());
    Outcome dumped = pxtool(dump);
    EXPECT_EQ(dumped.code, 0) << dumped.err;
    // The dump is compared with the very text that was written.
    EXPECT_EQ(dumped.out, kTable);
    EXPECT_EQ(dumped.err, "");
  }

  // Either stream format, found by its magic; the old one plain and
  // enciphered.
  const fs::path fixtures = test::FixturesDir() / "dataset";
  // A fixture in the newer stream format. Its header line and first record are checked as a prefix
  // of the output.
  Outcome fresh = pxtool({"dataset", "dump", (fixtures / "new_table.dat").string()});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_TRUE(fresh.out.starts_with("ID:int#\tBig:i64\tText:astr*\tWide:ustr\tSingle:flt\tDouble:dbl\tMoney:curr\t"
                                    "Flag:bool\tGuid:guid\tWord:word\tByte:byte\n"
                                    "1\t-9223372036854775808\tabc\t\xC3\xA9\xE2\x82\xAC\t1.25\t-3.5\t-1.5000\tTrue\t"
                                    "{01234567-89AB-CDEF-0001-020304050607}\t65535\t255\n"))
      << fresh.out;
  Outcome plain = pxtool({"dataset", "dump", (fixtures / "old_plain.dat").string()});
  // The old-format fixture enciphered with key "qjv" must dump to the same text as its plain twin.
  Outcome enciphered = pxtool({"dataset", "dump", "--key", "qjv", (fixtures / "old_qjv.dat").string()});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(enciphered.code, 0) << enciphered.err;
  EXPECT_EQ(enciphered.out, plain.out);
  // Only the plain dump's header and first record are pinned; the enciphered one is compared with
  // it as a whole.
  EXPECT_TRUE(plain.out.starts_with("ID:int\tName:astr\tValue:dbl\tAmount:curr\n1\tOne\t1.5\t1.5000\n")) << plain.out;
}

// Each failure exits with 1 and prints the library's message as the start of stderr.
TEST(PxTool, DatasetErrorsPrintTheLibraryMessage) {
  test::TempDir dir;
  const std::string good = dir.File("good.tsv"), bad = dir.File("bad.tsv"), wide = dir.File("wide.tsv");
  const std::string keyed = dir.File("keyed.dat"), out = dir.File("out.dat"), missing = dir.File("missing");
  test::WriteFileBytes(good, kTable);
  test::WriteFileBytes(bad, "ID:int\nabc\n");
  test::WriteFileBytes(wide, "Big:i64\n1\n");
  // An enciphered file made here, so that dumping it with no key or a wrong key can be checked.
  ASSERT_EQ(pxtool({"dataset", "write", "--key", "sekrit", good, keyed}).code, 0);

  // The messages come from the library. Two of them end in a newline and some do not, so each
  // prefix is given as written.
  const std::vector<Failing> cases = {
      {{"dataset", "write", bad, out}, "Line 2: 'abc' is not a valid integer of the field's range\n"},
      {{"dataset", "write", missing, out}, "Cannot open file \"" + missing + "\".\n"},
      // The old format cannot hold Int64 fields.
      {{"dataset", "write", wide, out}, "NOTIMPLEMENTEDYET"},
      {{"dataset", "dump", missing}, "Cannot open file \"" + missing + "\"."},
      {{"dataset", "dump", keyed}, "Cannot load dataset\n"},
      {{"dataset", "dump", "--key", "wrong", keyed}, "Cannot load dataset\n"},
  };
  // out is checked after every case: no failing write may leave a file, partial or empty.
  for (const Failing& c : cases) {
    SCOPED_TRACE(joinArgs(c.args));
    expectFails(c);
    EXPECT_FALSE(fs::exists(out));
  }
}

// locales prints one line per locale with eight tab-separated columns.
TEST(PxTool, LocalesPrintsEightTabSeparatedColumns) {
  Outcome run = pxtool({"locales"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // With a final newline, split drops only the empty part after it and loses no locale line.
  ASSERT_TRUE(run.out.ends_with("\n"));

  // The first seven columns and the tab before the eighth. These are prefixes of their lines; the
  // eighth column is not pinned.
  const std::vector<std::string> known = {
      "1043\tnlNL\tDutch\tNetherlands\tNederlands\tNederland\t,\t",
      "1033\tenUS\tEnglish\tUnited States\tEnglish\tUnited States\t.\t",
  };
  // The second column must be unique across all lines.
  std::set<std::string> codes;
  std::vector<bool> found(known.size(), false);
  // A positive decimal number without a leading zero.
  const std::regex lcid("[1-9][0-9]*");
  std::vector<std::string> lines = split(run.out, '\n');
  // More than 50 locales are expected.
  EXPECT_GT(lines.size(), 50u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // The added tab makes an empty eighth column count as a part. Without it, split would give
    // seven parts for such a line.
    std::vector<std::string> columns = split(line + "\t", '\t');
    ASSERT_EQ(columns.size(), 8u);
    EXPECT_TRUE(std::regex_match(columns[0], lcid));
    EXPECT_TRUE(codes.insert(columns[1]).second) << "code listed twice";
    EXPECT_FALSE(columns[7].empty()) << "no short date pattern";
    for (size_t k = 0; k < known.size(); ++k)
      if (line.starts_with(known[k])) found[k] = true;
  }
  for (size_t k = 0; k < known.size(); ++k) EXPECT_TRUE(found[k]) << known[k];

  // The names are English whatever the user's own locale.
  Outcome dutch = pxtool({"locales"}, "LC_ALL=nl_NL.UTF-8 LANG=nl_NL.UTF-8");
  EXPECT_EQ(dutch.code, 0);
  EXPECT_EQ(dutch.out, run.out);
}

// png decode writes a PAM in RGBA and prints the size as "WxH".
TEST(PxTool, PngDecodeWritesAnRgbaPam) {
  test::TempDir dir;
  const fs::path png = test::FixturesDir() / "png";
  // The raw fixture beside it holds the same pixels as 13 × 11 × 4 bytes.
  const std::string image = (png / "fmt_c6d8.png").string();  // 13 x 11, RGBA, 8 bits
  const std::string pixels = test::ReadFileBytes(png / "fmt_c6d8.raw");
  // The exact PAM header expected. The body follows it with four bytes a pixel.
  const std::string header = "P7\nWIDTH 13\nHEIGHT 11\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::string pam = dir.File("out.pam");

  // Every mode name is accepted and gives an RGBA PAM; the default mode and
  // rgba hand over the file's pixels unchanged.
  for (const std::string mode : {"", "auto", "native", "rgb", "rgba", "mask", "premultiplied"}) {
    SCOPED_TRACE("mode '" + mode + "'");
    std::vector<std::string> args = {"png", "decode"};
    // --mode stands before the files. For the empty mode string no option is passed at all.
    if (!mode.empty()) args.insert(args.end(), {"--mode", mode});
    args.insert(args.end(), {image, pam});
    Outcome run = pxtool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "13x11\n");
    const std::string written = test::ReadFileBytes(pam);
    ASSERT_TRUE(written.starts_with(header)) << written.substr(0, 80);
    // 13 × 11 × 4 = 572 bytes after the header, in every mode.
    ASSERT_EQ(written.size(), header.size() + 13 * 11 * 4);
    // Only the default and rgba are compared with the file's own pixels. The other modes are
    // checked for their size only.
    if (mode.empty() || mode == "rgba") {
      EXPECT_EQ(written.substr(header.size()), pixels);
    }
    // Removed so that the next mode, and the corrupt case below, show whether a file was written.
    fs::remove(pam);
  }

  // A PNG with a bad checksum: exit code 1, the decoder's message, and no output file.
  Outcome corrupt = pxtool({"png", "decode", (png / "case_bad_crc.png").string(), pam});
  EXPECT_EQ(corrupt.code, 1);
  EXPECT_EQ(corrupt.err, "Invalid PNG: File corrupted\n");
  EXPECT_FALSE(fs::exists(pam));

  // An unknown mode is a usage error (exit code 2), yet its message is specific rather than the
  // whole usage.
  Outcome badMode = pxtool({"png", "decode", "--mode", "cmyk", image, pam});
  EXPECT_EQ(badMode.code, 2);
  EXPECT_EQ(badMode.err, "png decode: mode must be auto, native, rgb, rgba, mask or premultiplied\n");
  EXPECT_FALSE(fs::exists(pam));
}

// fastlz compress and decompress print the byte count they wrote on stdout.
TEST(PxTool, FastLZRunsTheCompressorOnFiles) {
  test::TempDir dir;
  const std::string in = dir.File("in"), packed = dir.File("packed"), out = dir.File("out");
  test::WriteFileBytes(in, std::string(1000, '\0'));
  Outcome run = pxtool({"fastlz", "compress", in, packed});
  ASSERT_EQ(run.code, 0) << run.err;
  // 1000 zero bytes pack into 14 bytes.
  EXPECT_EQ(run.out, "14\n");
  EXPECT_EQ(test::ReadFileBytes(packed).size(), 14u);
  run = pxtool({"fastlz", "decompress", packed, out, "1000"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "1000\n");
  EXPECT_EQ(test::ReadFileBytes(out), std::string(1000, '\0'));
  // An error code is printed, nothing is written and the exit code is 1.
  fs::remove(out);
  // A limit of 999 bytes is less than the 1000 that decompress to. The library's negative result
  // is printed on stdout, the exit code is 1, and no file is written.
  run = pxtool({"fastlz", "decompress", packed, out, "999"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "-3\n");
  EXPECT_FALSE(fs::exists(out));
  // A size that is not a number is a usage error.
  EXPECT_EQ(pxtool({"fastlz", "decompress", packed, out, "many"}).code, 2);
}

// pdf print selects pages, copies and paper and writes the resulting sheets as a new PDF.
TEST(PxTool, PdfPrintWritesTheSheets) {
  test::TempDir dir;
  const std::string source = dir.File("five.pdf"), printed = dir.File("printed.pdf");
  // Five pages of shapes, drawn by reportlab.
  ASSERT_EQ(shell("/usr/bin/python3 -c \"import sys\nfrom reportlab.pdfgen import canvas\n"
                  "c = canvas.Canvas(sys.argv[1])\nfor i in range(5):\n"
                  "    c.setFillColorRGB(0.1 * i, 0.5, 0.2); c.rect(50, 50, 300, 300, fill=1); c.showPage()\n"
                  "c.save()\" " +
                  quote(source))
                .code,
            0);
  // Pages 2 to 3, two copies, not collated: 2 pages × 2 copies = 4 sheets. Letter is 612 × 792 pt,
  // as pdfinfo reports below.
  Outcome run = pxtool({"pdf", "print", "--from", "2", "--to", "3", "--copies", "2", "--collate", "0", "--paper",
                        "Letter", source, printed});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "sheets 4\n");
  // pdfinfo pads its labels with spaces; the expected lines copy that spacing.
  const std::string info = shell("pdfinfo " + quote(printed)).out;
  EXPECT_NE(info.find("Pages:           4\n"), std::string::npos) << info;
  EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;

  // Nothing in range: no sheet and no file.
  fs::remove(printed);
  // The source has five pages, so a range from page 9 holds none. pdf print still exits 0 but
  // writes no file.
  run = pxtool({"pdf", "print", "--from", "9", source, printed});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "sheets 0\n");
  EXPECT_FALSE(fs::exists(printed));
  // Bad values: collate 2, paper A3, copies -1, and --from followed directly by the files. Each
  // must give exit code 2.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--collate", "2"}, {"--paper", "A3"},
                                              {"--copies", "-1"}, {"--from"}}) {
    std::vector<std::string> args = {"pdf", "print"};
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {source, printed});
    // bad.front() names the option in a failure message.
    EXPECT_EQ(pxtool(args).code, 2) << bad.front();
  }
}

// ui dropdown prints its placement as name=value pairs. Every case exits 0, a failed placement
// included.
TEST(PxTool, UiDropDownPlacement) {
  // First case: top 121 = edit top 100 + height 21 (below the edit), maxw 900 = 1000 − 100, maxh
  // 679 = 800 − 121. Second: 711 + 49 = 760, so it opens above, up to the edit's top. Third, right
  // to left: left 850 = 1000 − 150. With --size, every expected size is its given value plus 2,
  // like the minimum of 2 in the other cases.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--area", "0,0,1000,800", "--edit", "100,100,150,21"},
       "direction=3 left=100 top=121 width=150 height=38 minw=2 minh=2 maxw=900 maxh=679 grip=0\n"},
      {{"--area", "0,0,1000,800", "--edit", "100,760,150,21", "--resizable"},
       "direction=1 left=100 top=711 width=150 height=49 minw=2 minh=13 maxw=900 maxh=760 grip=2\n"},
      {{"--area", "0,0,1000,800", "--edit", "900,760,150,21", "--rtl"},
       "direction=0 left=850 top=722 width=150 height=38 minw=2 minh=2 maxw=1000 maxh=760 grip=0\n"},
      {{"--area", "0,0,1000,800", "--edit", "100,100,150,21", "--size", "200,50,10,10,400,300"},
       "direction=3 left=100 top=121 width=202 height=52 minw=202 minh=52 maxw=402 maxh=302 grip=0\n"},
      {{"--area", "0,0,1000,800", "--edit", "2000,100,150,21"}, "failure\n"},
      {{"--area", "0,0,1000,800", "--edit", "100,100,150,21", "--size", "500,10,20,20,100,100"}, "failure\n"},
  };
  // "failure" is ordinary output: the code is 0 and the word is on stdout.
  for (const auto& [args, expected] : cases) {
    std::vector<std::string> all = {"ui", "dropdown"};
    all.insert(all.end(), args.begin(), args.end());
    Outcome run = pxtool(all);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected) << joinArgs(all);
  }
}

// ui scalecolor prints the scaled colour in hex. Each expected result starts 0x02, and "255" is
// read as a decimal number (0x000000FF).
TEST(PxTool, UiScaleColorAndStrip) {
  for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"ui", "scalecolor", "0x00808080", "0.5"}, "0x02B5B5B5\n"},
           {{"ui", "scalecolor", "255", "2"}, "0x020000FF\n"},
           {{"ui", "scalecolor", "0x00FF4000", "0.25"}, "0x02FFB400\n"},
       }) {
    Outcome run = pxtool(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected) << joinArgs(args);
  }
  // A system colour is resolved before scaling.
  Outcome face = pxtool({"ui", "scalecolor", "clBtnFace", "1"});
  EXPECT_EQ(face.code, 0);
  EXPECT_TRUE(face.out.starts_with("0x02")) << face.out;

  // A 2 x 5 strip (two whole squares): every pixel grey 128 with alpha 128.
  test::TempDir dir;
  // strip.png is a 2 × 5 RGBA image; with squares as wide as the strip, that is two whole 2 × 2
  // squares and a last row left over.
  const std::string strip = dir.File("strip.png"), pam = dir.File("out.pam");
  // Python writes the PNG by hand: an IHDR chunk for width 2, height 5, 8 bits, colour type 6
  // (RGBA), then each row as filter byte 0 and two pixels of 128,128,128,128. The path is spliced
  // into the Python source between single quotes. RunCommand is called directly, so Python's
  // stderr is not captured.
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import zlib,struct\n"
                             "raw=b''.join(b'\\x00'+bytes([128,128,128,128])*2 for y in range(5))\n"
                             "c=lambda t,d: struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                             "open('" + strip + "','wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',"
                             "struct.pack('>IIBBBBB',2,5,8,6,0,0,0))+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\""),
            0);
  // Square 1 over red: 128 × 128/255 + 255 × 127/255 ≈ 191 = 0xBF for red, and 128 × 128/255 ≈ 64
  // = 0x40 for green and blue, with alpha 0xFF.
  Outcome run = pxtool({"ui", "strip", strip, "1", pam, "--bg", "FF0000"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "size=2 count=2\n");
  const std::string header = "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::string pixel = "\xBF\x40\x40\xFF";
  EXPECT_EQ(test::ReadFileBytes(pam), header + pixel + pixel + pixel + pixel);
  // Index 2 is the partial square: only the background.
  run = pxtool({"ui", "strip", strip, "2", pam});
  EXPECT_EQ(run.code, 0);
  pixel = "\xFF\xFF\xFF\xFF";
  EXPECT_EQ(test::ReadFileBytes(pam), header + pixel + pixel + pixel + pixel);

  // Not PNG data at all: exit code 1 and some message.
  test::WriteFileBytes(dir.File("bad.png"), "not a png");
  run = pxtool({"ui", "strip", dir.File("bad.png"), "0", pam});
  EXPECT_EQ(run.code, 1);
  EXPECT_FALSE(run.err.empty());
  // Only the signature: no image in it, an error like any unreadable strip.
  test::WriteFileBytes(dir.File("signature.png"), "\x89PNG\r\n\x1a\n");
  // Eight signature bytes and no chunk: the decoder's "Invalid PNG" error.
  run = pxtool({"ui", "strip", dir.File("signature.png"), "0", pam});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("Invalid PNG"), std::string::npos) << run.err;
}

// A two-page document made by another program: the second page rotated, with
// its own crop box.
class PxToolPdf : public testing::Test {
 protected:
  // Runs once before the suite's tests. The document lives in a heap-allocated TempDir so that it
  // outlasts each test, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    const std::string script = dir_->File("make.py");
    test::WriteFileBytes(script,
                         "import sys\n"
                         "from reportlab.pdfgen import canvas\n"
                         "c = canvas.Canvas(sys.argv[1], pagesize=(200, 100))\n"
                         "c.drawString(10, 10, 'One')\n"
                         "c.showPage()\n"
                         "c.setPageSize((400, 300))\n"
                         "c.setCropBox((10, 20, 290, 380))\n"
                         "c.setPageRotation(90)\n"
                         "c.drawString(10, 10, 'Two')\n"
                         "c.showPage()\n"
                         "c.save()\n");
    // Page 1 is 200 × 100 pt. Page 2 has the crop box (10, 20, 290, 380) and rotation 90, as
    // kPages records.
    source_ = dir_->File("source.pdf");
    // An ASSERT here only returns from SetUpTestSuite. A failed build of the document then shows
    // in the tests that read source_.
    Outcome made = shell("/usr/bin/python3 " + quote(script) + " " + quote(source_));
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // Removes the folder, and with it source_ and any files tests left in dir_.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Shared by all PxToolPdf tests. Some of them write their own scratch files into it (stream.bin,
  // rewritten.pdf, garbage.pdf).
  static test::TempDir* dir_;
  static std::string source_;
};
// The static members' definitions, needed outside the class for non-constant statics.
test::TempDir* PxToolPdf::dir_ = nullptr;
std::string PxToolPdf::source_;

// pdf info's page lines for source_. They are also expected unchanged after every rewrite.
const std::string kPages =
    "Pages: 2\n"
    "Page 1: MediaBox 0 0 200 100, CropBox 0 0 200 100, Rotate 0\n"
    "Page 2: MediaBox 0 0 300 400, CropBox 10 20 290 380, Rotate 90\n";

// The whole output is compared. Version 1.3 is what the generated document declares.
TEST_F(PxToolPdf, InfoPrintsVersionEncryptionAndPages) {
  Outcome run = pxtool({"pdf", "info", source_});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Version: 1.3\nEncryption: none\n" + kPages);
  EXPECT_EQ(run.err, "");
}

// The peak resident size in KB of one pxtool run, or -1 when it fails.
long peakResidentKb(const std::vector<std::string>& args) {
  // argv points into path and args, which stay alive until execv.
  const std::string path = pxtoolPath();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // pxtool is run without a shell, so the peak memory measured is pxtool's own and not a shell's.
  const pid_t child = fork();
  if (child == 0) {
    // Output goes to /dev/null: only the resource use matters here.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // -1 when fork or wait4 fails, when the child did not exit normally, or when it exited non-zero.
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  // On Linux ru_maxrss is in kilobytes.
  return usage.ru_maxrss;
}

// A large file is not read into memory to tell what it holds: only the
// parts of it that are used are.
TEST_F(PxToolPdf, InfoOnALargeFileKeepsLittleOfItResident) {
  // Builds a one-page PDF whose object 4 is a 64 MiB stream of 'x' that no page uses. The
  // cross-reference table is computed by hand.
  test::TempDir dir;
  const std::string file = dir.File("large.pdf");
  {
    std::ofstream out(file, std::ios::binary);
    std::string head = "%PDF-1.4\n";
    std::vector<long> offsets;
    // Each call records the object's offset first, so the object number is the count so far: 1, 2,
    // 3.
    auto obj = [&](const std::string& body) {
      offsets.push_back(static_cast<long>(head.size()));
      head += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<</Type/Catalog/Pages 2 0 R>>");
    // The page has no MediaBox of its own and inherits the one of its Pages node.
    obj("<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 200 100]>>");
    obj("<</Type/Page/Parent 2 0 R>>");
    // 64 << 20 = 67108864 bytes.
    const long size = 64L << 20;
    // Object 4 is written by hand because its body is streamed to the file rather than kept in
    // head.
    offsets.push_back(static_cast<long>(head.size()));
    head += "4 0 obj\n<</Length " + std::to_string(size) + ">>\nstream\n";
    out << head;
    const std::string block(1 << 20, 'x');
    // 64 blocks of 1 MiB each make up the stream.
    for (long written = 0; written < size; written += static_cast<long>(block.size())) out << block;
    // 18 is the length of "\nendstream\nendobj\n" (1 + 9 + 1 + 6 + 1), so tableAt is the offset
    // where "xref" begins.
    const long tableAt = static_cast<long>(head.size()) + size + 18;
    out << "\nendstream\nendobj\n";
    out << "xref\n0 5\n0000000000 65535 f \n";
    for (long offset : offsets) {
      // Each entry is 20 characters ("0000000009 00000 n \n"); the 21st byte holds snprintf's
      // terminating zero.
      char line[21];
      std::snprintf(line, sizeof line, "%010ld 00000 n \n", offset);
      out << line;
    }
    // Size 5 counts the free entry 0 and objects 1 to 4. Closing the block closes the stream, so
    // the file is complete before pxtool reads it.
    out << "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" << tableAt << "\n%%EOF\n";
  }
  // The crop box defaults to the inherited media box, and the version comes from the header line.
  Outcome run = pxtool({"pdf", "info", file});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Version: 1.4\nEncryption: none\nPages: 1\nPage 1: MediaBox 0 0 200 100, CropBox 0 0 200 100, "
                     "Rotate 0\n");
  // The large file's peak is compared with the small document's. Their difference must stay under
  // 8 MB, an eighth of the unused stream.
  const long large = peakResidentKb({"pdf", "info", file});
  const long small = peakResidentKb({"pdf", "info", source_});
  // Both runs must have succeeded; peakResidentKb gives -1 for any failure.
  ASSERT_GT(large, 0);
  ASSERT_GT(small, 0);
  // The file is 64 MB; a run needs little more for it than for a small one
  // (the bound is on the difference: a build with sanitizers keeps far more
  // resident for any file).
  EXPECT_LT(large - small, 8 * 1024) << "small file: " << small << " KB, large file: " << large << " KB";
}

// A range of pages is drawn in one process, one PPM file a page in a folder,
// each the same as the page drawn alone.
TEST_F(PxToolPdf, RenderDrawsARangeIntoAFolder) {
  // pdf render takes a file, a page selection, a resolution in dots an inch and a target.
  test::TempDir dir;
  // With a folder as the target, each page goes to "<page>.ppm" and stdout gets "page width
  // height". At 36 dpi, half of 72: page 1's 200 × 100 pt gives 100 × 50.
  Outcome run = pxtool({"pdf", "render", source_, "all", "36", dir.Path().string()});
  EXPECT_EQ(run.code, 0) << run.err;
  // Page 2 is turned a quarter: its crop box of 280 x 360 pt lies on its side.
  EXPECT_EQ(run.out, "1 100 50\n2 180 140\n");
  // A single page to a named file prints "width height" without the page number.
  Outcome one = pxtool({"pdf", "render", source_, "2", "36", dir.File("alone.ppm")});
  EXPECT_EQ(one.out, "180 140\n");
  EXPECT_EQ(test::ReadFileBytes(dir.File("2.ppm")), test::ReadFileBytes(dir.File("alone.ppm")));
  // A range of one page in range form still writes into the folder and prints the page number.
  run = pxtool({"pdf", "render", source_, "2-2", "36", dir.Path().string()});
  EXPECT_EQ(run.out, "2 180 140\n");
  // Beyond the last page, reversed, starting at 0, open-ended, not a number: each gives exit code
  // 1 and names the selection as it was given.
  for (const char* pages : {"3", "2-1", "0-2", "1-", "some"}) {
    SCOPED_TRACE(pages);
    run = pxtool({"pdf", "render", source_, pages, "36", dir.Path().string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, std::string("pdf render: no page ") + pages + "\n");
  }
  // A folder target that does not exist is an error of its own.
  run = pxtool({"pdf", "render", source_, "all", "36", dir.File("missing")});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "pdf render: no folder " + dir.File("missing") + "\n");
}

// Pages of a range drawn one after another, a large dark one before smaller
// and equal ones, come out as each drawn alone: nothing of an earlier page
// shows on a later one.
TEST_F(PxToolPdf, RenderRangePagesShowNothingOfEarlierOnes) {
  // Five pages, the first and fourth filled black. The fourth is larger than the others, and the
  // second is smaller.
  test::TempDir dir;
  const std::string script = dir.File("make.py"), file = dir.File("pages.pdf");
  test::WriteFileBytes(script,
                       "import sys\n"
                       "from reportlab.pdfgen import canvas\n"
                       "c = canvas.Canvas(sys.argv[1], pagesize=(600, 400))\n"
                       "sizes = ((600, 400, 1), (500, 300, 0), (600, 400, 0), (700, 450, 1), (600, 400, 0))\n"
                       "for w, h, dark in sizes:\n"
                       "    c.setPageSize((w, h))\n"
                       "    if dark: c.rect(0, 0, w, h, stroke=0, fill=1)\n"
                       "    c.drawString(20, 20, 'Page')\n"
                       "    c.showPage()\n"
                       "c.save()\n");
  Outcome made = shell("/usr/bin/python3 " + quote(script) + " " + quote(file));
  ASSERT_EQ(made.code, 0) << made.err;
  // At 72 dpi each page's pixel size equals its size in points.
  Outcome run = pxtool({"pdf", "render", file, "all", "72", dir.Path().string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "1 600 400\n2 500 300\n3 600 400\n4 700 450\n5 600 400\n");
  // Page 1 has nothing drawn before it, so pages 2 to 5 are the ones compared. alone.ppm is
  // overwritten on each pass.
  for (int page = 2; page <= 5; ++page) {
    SCOPED_TRACE(page);
    const std::string alone = dir.File("alone.ppm");
    Outcome one = pxtool({"pdf", "render", file, std::to_string(page), "72", alone});
    ASSERT_EQ(one.code, 0) << one.err;
    // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print two whole images.
    EXPECT_TRUE(test::ReadFileBytes(dir.File(std::to_string(page) + ".ppm")) == test::ReadFileBytes(alone));
  }
}

// The pixels of a coloured page come out the same in both formats: PPM as
// red, green, blue bytes after its header, PNG as decoded by the tool. The
// program that renders loads no widget or printing library.
TEST_F(PxToolPdf, RenderWritesTheSamePixelsAsPPMAndPNGWithoutWidgets) {
  test::TempDir dir;
  // Built from PX_SOURCE_DIR, so PX_FIXTURES does not move this fixture.
  const std::string page = std::string(PX_SOURCE_DIR) + "/tests/fixtures/render/vector.pdf";
  Outcome ppm = pxtool({"pdf", "render", page, "1", "30", dir.File("page.ppm")});
  ASSERT_EQ(ppm.code, 0) << ppm.err;
  ASSERT_EQ(pxtool({"pdf", "render", page, "1", "30", dir.File("page.png")}).code, 0);
  ASSERT_EQ(pxtool({"png", "decode", dir.File("page.png"), dir.File("page.pam")}).code, 0);
  // Rendering to a PPM prints "width height", which sizes the comparison.
  std::istringstream size(ppm.out);
  int width = 0, height = 0;
  size >> width >> height;
  // The exact P6 header form expected: magic, size and 255, each on its own line.
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::string ppmBytes = test::ReadFileBytes(dir.File("page.ppm"));
  ASSERT_TRUE(ppmBytes.starts_with(head)) << ppmBytes.substr(0, 20);
  ASSERT_EQ(ppmBytes.size(), head.size() + size_t(width) * size_t(height) * 3);
  const std::string pam = test::ReadFileBytes(dir.File("page.pam"));
  // The PAM body starts after "ENDHDR\n", which is 7 bytes.
  const size_t body = pam.find("ENDHDR\n") + 7;
  ASSERT_EQ(pam.size() - body, size_t(width) * size_t(height) * 4);
  std::set<std::string> colours;
  // Each pixel's three PPM bytes must equal the first three of its four PAM bytes; alpha is not
  // compared.
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    const std::string rgb = ppmBytes.substr(head.size() + i * 3, 3);
    ASSERT_EQ(rgb, pam.substr(body + i * 4, 3)) << "pixel " << i;
    colours.insert(rgb);
  }
  EXPECT_GT(colours.size(), 8u);  // a page of many colours, not a blank one

  // LD_TRACE_LOADED_OBJECTS=1 makes the glibc loader print the libraries the program would load,
  // on stdout, instead of running it.
  Outcome loaded = pxtool({"pdf", "render", page, "1", "30", dir.File("page.ppm")}, "LD_TRACE_LOADED_OBJECTS=1");
  EXPECT_NE(loaded.out.find("libQt6Gui"), std::string::npos) << loaded.out;
  for (const char* library : {"libQt6Widgets", "libQt6PrintSupport", "libudev"})
    EXPECT_EQ(loaded.out.find(library), std::string::npos) << library;
}

// Pages of shapes and pictures are drawn without a Qt application: with no
// platform to bring up they come out the same as with one. A PNG says the
// resolution it was drawn at.
TEST_F(PxToolPdf, RenderDrawsShapesAndPicturesWithoutAPlatform) {
  test::TempDir dir;
  // Each fixture is drawn with the default environment and with QT_QPA_PLATFORM=none. Size line
  // and pixels must agree.
  for (const char* name : {"vector", "image", "rectangle"}) {
    SCOPED_TRACE(name);
    const std::string page = std::string(PX_SOURCE_DIR) + "/tests/fixtures/render/" + name + ".pdf";
    Outcome with = pxtool({"pdf", "render", page, "1", "40", dir.File("with.ppm")});
    ASSERT_EQ(with.code, 0) << with.err;
    // "none" names no platform plugin Qt could load. A run that brought up a platform would fail
    // instead of drawing.
    Outcome without = pxtool({"pdf", "render", page, "1", "40", dir.File("without.ppm")}, "QT_QPA_PLATFORM=none");
    ASSERT_EQ(without.code, 0) << without.err;
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ(test::ReadFileBytes(dir.File("without.ppm")), test::ReadFileBytes(dir.File("with.ppm")));
  }
  const std::string text = std::string(PX_SOURCE_DIR) + "/tests/fixtures/render/text.pdf";
  // The PNG is drawn at 150 dpi for the resolution check below.
  ASSERT_EQ(pxtool({"pdf", "render", text, "1", "150", dir.File("page.png")}).code, 0);
  const std::string png = test::ReadFileBytes(dir.File("page.png"));
  // In the pHYs chunk, the 4-byte type is followed by pixels a unit across and down (4 bytes each,
  // big-endian) and a unit byte. 150 / 0.0254 = 5905.5, rounded to 5906 = 0x1712, and unit 1 is
  // the metre.
  const size_t at = png.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  // 150 dots an inch are 5906 a metre, across and down; the unit is the metre.
  EXPECT_EQ(png.substr(at + 4, 9), std::string("\x00\x00\x17\x12\x00\x00\x17\x12\x01", 9));
}

// pdf dump prints the trailer, then each object between "N G obj" and "endobj". Each stream is
// given as its decoded length and MD5.
TEST_F(PxToolPdf, DumpListsObjectsInOrderWithStreamDigests) {
  Outcome run = pxtool({"pdf", "dump", source_});
  ASSERT_EQ(run.code, 0) << run.err;
  // The trailer comes first, as an open dictionary.
  EXPECT_TRUE(run.out.starts_with("trailer\n<<\n")) << run.out.substr(0, 80);
  EXPECT_NE(run.out.find("/Root "), std::string::npos);

  const std::regex objectLine("([0-9]+) ([0-9]+) obj");
  const std::regex streamLine("stream length ([0-9]+) md5 ([0-9a-f]{32})");
  // previous holds the last object number seen, so numbers must rise strictly; open is true
  // between an obj line and its endobj.
  int previous = 0, objects = 0, streams = 0, current = 0;
  bool open = false;
  for (const std::string& line : split(run.out, '\n')) {
    std::smatch m;
    // A new obj line while open means the object before it had no endobj.
    if (std::regex_match(line, m, objectLine)) {
      EXPECT_FALSE(open) << "object " << current << " has no endobj";
      current = std::stoi(m[1]);
      EXPECT_GT(current, previous) << "objects out of order";
      previous = current;
      open = true;
      ++objects;
    } else if (line == "endobj") {
      // An endobj must close an open object.
      EXPECT_TRUE(open);
      open = false;
    } else if (std::regex_match(line, m, streamLine)) {
      // The decoded data as qpdf decodes it.
      ++streams;
      // The decoded stream goes into the suite's folder and is overwritten for each stream. qpdf's
      // --filtered-stream-data yields the data after its filters.
      const std::string data = dir_->File("stream.bin");
      ASSERT_EQ(shell("qpdf --show-object=" + std::to_string(current) + " --filtered-stream-data " +
                      quote(source_) + " > " + quote(data))
                    .code,
                0);
      EXPECT_EQ(std::to_string(test::ReadFileBytes(data).size()), m[1].str()) << "object " << current;
      Outcome md5 = shell("md5sum " + quote(data));
      // md5sum prints the 32 hex digits first.
      EXPECT_EQ(md5.out.substr(0, 32), m[2].str()) << "object " << current;
    }
  }
  EXPECT_FALSE(open);
  // The counts of the generated two-page document: 9 objects, 2 of them with streams.
  EXPECT_EQ(objects, 9);
  EXPECT_EQ(streams, 2);
}

// pdf rewrite writes the document anew, optionally in format 1 and optionally RC4-enciphered with
// an owner password.
TEST_F(PxToolPdf, RewriteWritesFilesQpdfAccepts) {
  struct Case {
    std::vector<std::string> options;
    std::string encryption;
  };
  // The owner password holds a single quote, which exercises quote() on the way to both pxtool and
  // qpdf.
  const std::vector<Case> cases = {
      {{}, "Encryption: none"},
      {{"--format", "1"}, "Encryption: none"},
      {{"--rc4", "40", "own'er"}, "Encryption: V 1, R 2, 40 bits, strings V2, streams V2"},
      {{"--rc4", "128", "own'er"}, "Encryption: V 2, R 3, 128 bits, strings V2, streams V2"},
      {{"--format", "1", "--rc4", "128", "own'er"}, "Encryption: V 2, R 3, 128 bits, strings V2, streams V2"},
  };
  const std::string target = dir_->File("rewritten.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(joinArgs(c.options));
    std::vector<std::string> args = {"pdf", "rewrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {source_, target});
    Outcome run = pxtool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    // stdout is exactly "<count> objects".
    EXPECT_TRUE(std::regex_match(run.out, std::regex("[0-9]+ objects\n"))) << run.out;

    // qpdf --check exits 0 only for a file it reads without errors.
    Outcome check = shell("qpdf --check " + quote(target));
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    // pdf info on the rewritten file must report the expected encryption, and kPages right after
    // it.
    Outcome info = pxtool({"pdf", "info", target});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find(c.encryption + "\n" + kPages), std::string::npos) << info.out;
    // Three or more options means --rc4 was given; "--format 1" alone has two.
    if (c.options.size() >= 3) {
      Outcome owner = shell("qpdf --show-encryption --password=" + quote("own'er") + " " + quote(target));
      // qpdf says which password was supplied. The given one must be recognised as the owner
      // password.
      EXPECT_NE(owner.out.find("Supplied password is owner password"), std::string::npos) << owner.out;
    }
    // Removed so that the next case cannot pass on an old file.
    fs::remove(target);
  }
}

TEST_F(PxToolPdf, UnreadableFilesPrintTheReaderMessage) {
  // garbage.pdf is written into the suite's folder; missing.pdf is never made.
  const std::string garbage = dir_->File("garbage.pdf"), missing = dir_->File("missing.pdf");
  const std::string target = dir_->File("never.pdf");
  test::WriteFileBytes(garbage, "not a document\n");
  const std::vector<Failing> cases = {
      {{"pdf", "info", garbage}, "TPDFCollection: Error reading file."},
      {{"pdf", "dump", garbage}, "TPDFCollection: Error reading file."},
      {{"pdf", "rewrite", garbage, target}, "TPDFCollection: Error reading file."},
      {{"pdf", "info", missing}, "Cannot open file \"" + missing + "\"."},
  };
  // Each case exits 1 with the reader's message and nothing on stdout.
  for (const Failing& c : cases) {
    SCOPED_TRACE(joinArgs(c.args));
    expectFails(c);
  }
  // A rewrite of an unreadable file leaves no target behind.
  EXPECT_FALSE(fs::exists(target));
}

// Document warnings on stderr, the library's debug lines only where
// PX_DEBUG_OUTPUT asks for them; warnings made from failures carry no source
// file and line. A page of another producer, a CID-keyed CFF program (whose
// reader notes the operators it skips as debug lines), and a page with an
// unknown colour space (a warning) and text without a font (left out, a
// debug line).
TEST(PxTool, PdfRenderKeepsWarningsAndDebugLinesApart) {
  // The font fixture script makes cid.pdf among the files it writes into dir.
  test::TempDir dir;
  Outcome made = shell("/usr/bin/python3 " + quote((test::FixturesDir() / "pdfgui" / "fontfixtures.py").string()) +
                       " make " + quote(dir.Path().string()));
  ASSERT_EQ(made.code, 0) << made.err;
  // "/Spot cs" selects a colour space the page never defines (it has no resources), and "(x) Tj"
  // shows text with no font set.
  const std::string content = "/Spot cs 1 scn 0 0 10 10 re f (x) Tj";
  // PdfFileOfObjects numbers the four texts 1 to 4, object 1 being the catalog. /Length is the
  // content's exact byte count.
  test::WriteFileBytes(dir.File("faults.pdf"),
                       test::PdfFileOfObjects({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                               "<</Type/Page/Parent 2 0 R/MediaBox[0 0 50 50]/Contents 4 0 R>>",
                                               "<</Length " + std::to_string(content.size()) + ">>\nstream\n" +
                                                   content + "\nendstream"}));
  const std::string pdfmark = (test::FixturesDir() / "pdfgui" / "pdfmark-page1.pdf").string();
  // Without PX_DEBUG_OUTPUT, none of the three files may print a source path or any of the debug
  // lines' words.
  for (const std::string& file : {pdfmark, dir.File("cid.pdf"), dir.File("faults.pdf")}) {
    SCOPED_TRACE(file);
    Outcome run = pxtool({"pdf", "render", file, "1", "72", dir.File("page.png")});
    EXPECT_EQ(run.code, 0) << run.err;
    for (const char* debugOnly : {"/src/", "Operand", "CIDFont", "left out"})
      EXPECT_EQ(run.err.find(debugOnly), std::string::npos) << run.err;
  }
  // Exactly one line: the warning for the unknown colour space.
  Outcome quiet = pxtool({"pdf", "render", dir.File("faults.pdf"), "1", "72", dir.File("page.png")});
  EXPECT_EQ(quiet.err, "Unknown Colorspace (using blackness): Spot\n");
  // With PX_DEBUG_OUTPUT the warning stays first and the debug line for the text without a font
  // follows.
  Outcome debug = pxtool({"pdf", "render", dir.File("faults.pdf"), "1", "72", dir.File("page.png")}, "PX_DEBUG_OUTPUT=1");
  EXPECT_EQ(debug.err, "Unknown Colorspace (using blackness): Spot\n"
                       "TPDFRenderer: Tj left out: TPDFRenderer: Text shown without a font.\n");
}

// pdf decode runs one named filter, with an optional parameter dictionary, from a file to a file
// and prints the decoded length.
TEST(PxTool, PdfDecodeRunsOneFilter) {
  test::TempDir dir;
  const std::string in = dir.File("in.bin"), out = dir.File("out.bin");
  struct Case {
    std::string filter;
    // Passed as a word of its own between the filter's name and the files.
    std::string parms;  // empty: none given
    std::string input;
    int code;
    // For a failure, only stderr's start is compared.
    std::string output;   // stdout on success, the start of stderr on failure
    std::string decoded;  // the written file on success
  };
  // Two PNG rows ("Up" filter) of five columns, deflated by Python's zlib.
  const std::string deflated("\x78\x9c\x63\x62\x64\x62\x66\x61\x65\x62\x04\x01\x00\x00\xbc\x00\x19", 17);
  // The Flate case uses predictor 12 over 5 columns and expects two rows of 5 bytes. The hex case
  // mixes spaces and letter case. A lone ">" succeeds with 0 bytes and still writes an empty file.
  const std::vector<Case> cases = {
      {"FlateDecode", "<</Predictor 12 /Columns 5>>", deflated, 0, "10 bytes\n", "\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06"},
      {"ASCII85Decode", "", "87cURD]i,\"Ebo80~>", 0, "12 bytes\n", "Hello World!"},
      {"ASCIIHexDecode", "", "48 65 6C6c 6F>", 0, "5 bytes\n", "Hello"},
      {"ASCIIHexDecode", "", ">", 0, "0 bytes\n", ""},
      {"NoSuchDecode", "", "abc", 1, "Stream enfilter/defilter not found: NoSuchDecode\n", ""},
      {"FlateDecode", "", "not deflated", 1, "Error with PDF FlateDecode filter", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " " + c.parms);
    // The same input and output paths serve every case.
    test::WriteFileBytes(in, c.input);
    std::vector<std::string> args = {"pdf", "decode", c.filter};
    if (!c.parms.empty()) args.push_back(c.parms);
    args.insert(args.end(), {in, out});
    Outcome run = pxtool(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.code == 0) {
      EXPECT_EQ(run.out, c.output);
      // ReadFileBytes throws for a missing file, so an empty result must still have been written.
      EXPECT_EQ(test::ReadFileBytes(out), c.decoded);
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.starts_with(c.output)) << run.err;
      // A failing filter leaves no output file.
      EXPECT_FALSE(fs::exists(out));
    }
    // Removed so that the next failing case's check of fs::exists is meaningful.
    fs::remove(out);
  }
}

// pdf draw reads a script of drawing commands, one per line, and writes a PDF. It writes nothing
// when a line is wrong.
TEST(PxTool, PdfDrawProducesADocumentOrNothing) {
  test::TempDir dir;
  const std::string script = dir.File("page.txt"), out = dir.File("out.pdf");
  // 61200 × 79200 matches Letter's 612 × 792 pt in hundredths of a point. The second page is 7200
  // × 7200.
  test::WriteFileBytes(script,
                       "page 61200 79200\n"
                       "layer off Hidden\n"
                       "font 12 b 000080 0 Liberation Sans\n"
                       "pen FF0000 100\n"
                       "brush none\n"
                       "text 7200 7200 Hello, world \u20ac 1.234,56\n"
                       "line 7200 9000 36000 9000\n"
                       "rect 7200 10000 14400 14400\n"
                       "brush 00FF00\n"
                       "ellipse 20000 10000 26000 14400\n"
                       "polygon 30000,10000 36000,10000 33000,14400\n"
                       "setlayer 0\n"
                       "raw 0 0 1 rg\n"
                       "setlayer -1\n"
                       "page 7200 7200\n"
                       "text 0 0 second\n");
  // --format 1 writes the file in that format; stdout reports pages, objects and bytes.
  Outcome run = pxtool({"pdf", "draw", "--format", "1", script, out});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.out, std::regex("pages 2 objects [0-9]+ bytes [0-9]+\n"))) << run.out;
  // pdftotext must find the line with the euro sign and the comma decimal.
  Outcome text = shell("pdftotext " + quote(out) + " -");
  EXPECT_NE(text.out.find("Hello, world \u20ac 1.234,56"), std::string::npos) << text.out;
  fs::remove(out);
  // Line numbers count from 1. Layer 0 and -1 were accepted above, but 3 is refused with the
  // library's message.
  for (const auto& [line, message] : std::vector<std::pair<std::string, std::string>>{
           {"page 100 100\nfrobnicate 1\n", "line 2: unknown command frobnicate"},
           {"text 0 0 before any page\n", "line 1: no page started"},
           {"page 100 100\npen red 1\n", "line 2: bad colour red"},
           {"page 100 100\nsetlayer 3\n", "line 2: Invalid Layer value."}}) {
    test::WriteFileBytes(script, line);
    expectFails({{"pdf", "draw", script, out}, message});
    // No failing script may leave an output file.
    EXPECT_FALSE(fs::exists(out));
  }
}

// report build lays out a report script and prints each page's items, with positions in hundredths
// of a point.
TEST(PxTool, ReportBuildPrintsTheItemsOfEachPage) {
  test::TempDir dir;
  const std::string script = dir.File("report.txt"), out = dir.File("report.pdf");
  test::WriteFileBytes(script,
                       "margins 7200 7200\n"
                       "newpage\n"
                       "font 10 DejaVu Sans Mono\n"
                       "box 7200 0 36000\n"
                       "markup ab<b>c</b><langnl> nl</langnl><br>\n"
                       "group 100\n"
                       "table 7200,20000 20 0 lines x\n");
  // --lang en drops the <langnl> part, which is why " nl" must not appear.
  Outcome run = pxtool({"report", "build", "--lang", "en", script, out});
  ASSERT_EQ(run.code, 0) << run.err;
  // Two characters of 602 units, then the bold one after them.
  const std::string want =
      "page 1 59527 84189\n"
      "text 7200 6272 928 236 DejaVu Sans Mono 10 - 000000 0 ab\n"
      "text 8404 6272 928 236 DejaVu Sans Mono 10 b 000000 0 c\n";
  EXPECT_TRUE(run.out.starts_with(want)) << run.out;
  // The table line is drawn; only its start is pinned.
  EXPECT_NE(run.out.find("line 7200 "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(" nl"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(out));
  fs::remove(out);
  test::WriteFileBytes(script, "newpage\ntable 5 0 0 lines x\n");
  expectFails({{"report", "build", script, out}, "line 2: "});
  EXPECT_FALSE(fs::exists(out));
  test::WriteFileBytes(script, "markup x\n");
  expectFails({{"report", "build", script, out}, "line 1: no page started"});
}

// The receipt the scale prints after a counting, CR LF line ends.
const std::string kReceipt =
    "Deno        Pcs    Value \r\n"
    "------------------------\r\n"
    "GBP 5        4       20\r\n"
    "GBP 10       5       50\r\n"
    "GBP 20       5      100\r\n"
    "GBP 50       5      250\r\n"
    "------------------------\r\n"
    "            19      420\r\n";

// Replaces the first occurrence only. If from is absent, find returns npos and replace throws
// std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// receipt parse finds the counting receipt in a text and prints it as a dataset table with a <SUM>
// row.
TEST(PxTool, ReceiptParsePrintsTheReceiptTable) {
  test::TempDir dir;
  const std::string file = dir.File("receipt.txt");
  struct Case {
    std::string name;
    std::string text;
    int code;
    std::string out;
    std::string err;
  };
  // One message serves wrong sums and malformed lines alike.
  const std::string rejected = "Receipt rejected: a row or the totals do not add up, or a line is malformed\n";
  // "GBP 5" is split into denomination and value a piece. Check: 4 × 5 = 20, 5 × 10 = 50, 5 × 20 =
  // 100, 5 × 50 = 250; the pieces add up to 19 and the values to 420.
  const std::string table =
      "Denomination:astr\tValue/piece:int\tCount:int\tValue:int\n"
      "GBP\t5\t4\t20\n"
      "GBP\t10\t5\t50\n"
      "GBP\t20\t5\t100\n"
      "GBP\t50\t5\t250\n"
      "<SUM>\t\t19\t420\n";
  // "wrong row" changes the first "5       50" (seven spaces), which is the GBP 10 row, so 5 × 10
  // = 50 no longer matches 55. "cut short" ends before GBP 20, so no totals line is reached.
  const std::vector<Case> cases = {
      {"good", kReceipt, 0, table, ""},
      {"noise before and after", "\x1b@ header\r\nDATE 01-02-2024\r\n" + kReceipt + "thank you\r\n", 0, table, ""},
      {"wrong total", replaced(kReceipt, "19      420", "19      421"), 1, "", rejected},
      {"wrong row", replaced(kReceipt, "5       50", "5       55"), 1, "", rejected},
      {"cut short", kReceipt.substr(0, kReceipt.find("GBP 20")), 1, "", "No complete receipt found\n"},
      {"empty", "", 1, "", "No complete receipt found\n"},
      // The sample the README feeds into a stand-in printer port.
      {"shipped sample", test::ReadFileBytes(PX_SOURCE_DIR "/resources/receipt-sample.txt"), 0, table, ""},
  };
  // stdout and stderr are compared whole, with the exit code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(file, c.text);
    Outcome run = pxtool({"receipt", "parse", file});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // A missing file gives the library's open error with the path in double quotes.
  Outcome missing = pxtool({"receipt", "parse", dir.File("missing.txt")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Cannot open file \"" + dir.File("missing.txt") + "\".\n");
}

// pxtool sql runs statements against an embedded Firebird database file and prints result sets
// tab-separated.
TEST(PxTool, SqlPrintsResultSetsTabSeparated) {
  test::TempDir dir, lock;
  // FIREBIRD_LOCK gives the embedded engine a private lock folder for these runs.
  const std::string env = "FIREBIRD_LOCK=" + quote(lock.Path().string());
  const std::string db = dir.File("test.fdb");
  // Takes args by value so that "sql" can be put in front; env goes before the program.
  auto sql = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "sql");
    return pxtool(args, env);
  };

  // With --create a new file is made; a statement that returns no rows prints nothing.
  Outcome created = sql({"--create", db,
                     "create table t (id integer not null, name varchar(20), amount numeric(12,4), "
                     "ts timestamp, d date, big bigint)"});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, "");
  ASSERT_TRUE(fs::exists(db));

  // Statements run in order in one transaction, which is committed: the
  // rows inserted here are there for the next run. --create on an existing
  // file opens it.
  Outcome filled = sql({"--create", db,
                    "insert into t values (1, 'Z\xC3\xBCrich', 12.3456, '2024-02-29 13:45:07.1234', '2024-02-29', "
                    "-9223372036854775808)",
                    "insert into t (id) values (2)", "select count(*) as n from t"});
  // Only the select prints: its column name N, then the count.
  EXPECT_EQ(filled.code, 0) << filled.err;
  EXPECT_EQ(filled.out, "N\n2\n");

  // Each result set prints its header line, then its rows. Row 2's NULLs come out as empty fields.
  Outcome selected = sql({db, "select id, name, amount, ts, d, big from t order by id",
                      "select trim(rdb$character_set_name) as cs from rdb$database",
                      "select mon$page_size, mon$sql_dialect from mon$database"});
  EXPECT_EQ(selected.code, 0) << selected.err;
  EXPECT_EQ(selected.out,
            "ID\tNAME\tAMOUNT\tTS\tD\tBIG\n"
            "1\tZ\xC3\xBCrich\t12.3456\t2024-02-29 13:45:07.1234\t2024-02-29\t-9223372036854775808\n"
            "2\t\t\t\t\t\n"
            "CS\n"
            "ISO8859_1\n"
            "MON$PAGE_SIZE\tMON$SQL_DIALECT\n"
            "4096\t3\n");
  EXPECT_EQ(selected.err, "");

  // A failing statement: the engine's lines without CR, a non-zero exit, and
  // nothing of the transaction kept.
  Outcome failed = sql({db, "delete from t", "select * from nosuch"});
  // Exit code 1 and nothing on stdout, even though the delete ran before the failing select.
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("Table unknown\nNOSUCH\n"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find('\r'), std::string::npos);
  // Both rows are still there: the delete was not committed.
  EXPECT_EQ(sql({db, "select count(*) as n from t"}).out, "N\n2\n");

  // Without --create a missing file is an error, and the file is not made.
  Outcome missing = sql({dir.File("missing.fdb"), "select 1 from rdb$database"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("missing.fdb"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir.File("missing.fdb")));
}

// counting init makes the program's database, or leaves an existing one as it is. Two runs on the
// same file both succeed silently.
TEST(PxTool, CountingInitCreatesTheDatabaseOnce) {
  test::TempDir dir, lock;
  const std::string env = "FIREBIRD_LOCK=" + quote(lock.Path().string());
  const std::string db = dir.File("px.fdb");
  for (int run = 0; run < 2; ++run) {
    Outcome init = pxtool({"counting", "init", db}, env);
    EXPECT_EQ(init.code, 0) << init.err;
    EXPECT_EQ(init.out, "");
    EXPECT_EQ(init.err, "");
  }
  // Init leaves one user, id -1 named Anonymous.
  EXPECT_EQ(pxtool({"sql", db, "select id, name from users"}, env).out, "ID\tNAME\n-1\tAnonymous\n");

  // A server-style name ("localhost:path") is refused; the error has no CR and no file is made.
  Outcome remote = pxtool({"counting", "init", "localhost:" + dir.File("remote.fdb")}, env);
  EXPECT_EQ(remote.code, 1);
  EXPECT_NE(remote.err, "");
  EXPECT_EQ(remote.err.find('\r'), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.File("remote.fdb")));
  // Without a database name, counting init is a usage error.
  EXPECT_EQ(pxtool({"counting", "init"}, env).code, 2);

  // --create makes a new database and refuses one that exists.
  const std::string fresh = dir.File("fresh.fdb");
  // --create makes the database; it then holds one user.
  EXPECT_EQ(pxtool({"counting", "init", "--create", fresh}, env).code, 0);
  EXPECT_EQ(pxtool({"sql", fresh, "select count(*) from users"}, env).out, "COUNT\n1\n");
  // --create on the database made above fails and says it exists already.
  Outcome again = pxtool({"counting", "init", "--create", db}, env);
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  // --create alone, with no name, is a usage error.
  EXPECT_EQ(pxtool({"counting", "init", "--create"}, env).code, 2);
}

TEST(PxTool, TreeHeaderRefusesShortAndMissingBlocks) {
  test::TempDir dir;
  // A versioned block that stops inside its column count.
  const std::string shortBlock = dir.File("short.bin");
  test::WriteFileBytes(shortBlock, std::string("\xff\xff\xff\xff\x06\x00\x00\x00\x01\x00", 10));
  expectFails({{"tree", "header", shortBlock}, "Stream read error"});
  expectFails({{"tree", "header", "--rewrite", shortBlock, dir.File("out.bin")}, "Stream read error"});
  EXPECT_FALSE(fs::exists(dir.File("out.bin")));
  expectFails({{"tree", "header", dir.File("missing.bin")}, "Cannot open file"});
}

}  // namespace
}  // namespace px

namespace px {
namespace {

// The font group: info, advances, outline, rebuild, encoding and map, checked against the
// Liberation fonts.
TEST(PxTool, FontCommands) {
  const std::string sans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  // "Arial" in bold is mapped to Liberation Sans Bold by the font configuration.
  Outcome info = pxtool({"font", "info", "Arial", "--bold"});
  ASSERT_EQ(info.code, 0) << info.err;
  auto lines = split(info.out, '\n');
  // Ten lines. Only the file line, name ID 6, the font's sizes and the start of the measurement
  // are pinned.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "file /usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf 0 TrueType");
  EXPECT_EQ(lines[7], "name 6 LiberationSans-Bold");
  EXPECT_EQ(lines[8], "upem 2048 glyphs 2620 hmetrics 2620");
  EXPECT_TRUE(lines[9].starts_with("measured 1409 1082 ")) << lines[9];
  Outcome byFile = pxtool({"font", "info", sans});
  EXPECT_TRUE(byFile.out.starts_with("file " + sans + " 0 TrueType\n")) << byFile.out;

  // A and V kern by -152 units; the pair shows in the first advance only.
  Outcome advances = pxtool({"font", "advances", sans, "AV\xC3\xA9"});
  EXPECT_EQ(advances.out, "U+0041 36 1214\nU+0056 57 1366\nU+00E9 171 1139\n");

  // Glyph 79 is "l". Each point is "x y on-curve", the contour is closed by repeating its first
  // point, and a blank line ends it: a rectangle 138 to 318 across and 0 to 1484 up.
  Outcome outline = pxtool({"font", "outline", "Liberation Sans", "79"});  // "l": one closed rectangle
  EXPECT_EQ(outline.out, "138 0 1\n138 1484 1\n318 1484 1\n318 0 1\n138 0 1\n\n");

  test::TempDir dir;
  // --embedding rebuilds the font; fontTools then lists the tables it finds.
  Outcome rebuilt = pxtool({"font", "rebuild", "--embedding", sans, dir.File("e.ttf")});
  ASSERT_EQ(rebuilt.code, 0) << rebuilt.err;
  // checkChecksums=2 makes fontTools raise on a wrong checksum, so the rebuilt tables' checksums
  // must be right.
  EXPECT_EQ(shell("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; "
                  "print(sorted(TTFont('" + dir.File("e.ttf") + "', checkChecksums=2).keys()))\"").out,
            "['GlyphOrder', 'OS/2', 'cmap', 'cvt ', 'fpgm', 'glyf', 'head', 'hhea', 'hmtx', 'loca', 'maxp', 'post', 'prep']\n");

  // Each line gives code, glyph name, code point and Helvetica width (space: 278).
  Outcome encoding = pxtool({"font", "encoding", "WinAnsiEncoding", "--font", "Helvetica"});
  auto codes = split(encoding.out, '\n');
  // 224 = 256 − 32: one line for each code from 32 to 255.
  EXPECT_EQ(codes.size(), 224u);  // 32..126, 127..255 with the bullets and Euro
  EXPECT_EQ(codes[0], "32 space U+0020 278");
  // Identity-H starts at code 0 with no glyph name ("-").
  EXPECT_EQ(pxtool({"font", "encoding", "Identity-H"}).out.substr(0, 22), "0 - U+0000 0\n1 - U+000");

  // Not a registered name: split into family and style, whose family the
  // font configuration aliases.
  EXPECT_EQ(pxtool({"font", "map", "Helvetica,BoldItalic"}).out,
            "Helvetica\t700\t1\t/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf\n");
  // A PostScript name is resolved to its family, weight and slant, then to a file.
  EXPECT_EQ(pxtool({"font", "map", "TimesNewRomanPSMT"}).out,
            "Times New Roman\t400\t0\t/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf\n");

  // A file that is no font fails with its path in the message.
  expectFails({{"font", "info", "/etc/hostname"}, "font: /etc/hostname holds no TrueType or CFF face"});
  // rebuild refuses a CFF-based OpenType file.
  expectFails({{"font", "rebuild", "/usr/share/fonts/opentype/urw-base35/D050000L.otf", dir.File("x")},
               "font rebuild: /usr/share/fonts/opentype/urw-base35/D050000L.otf is not a TrueType file"});
  // A glyph index beyond the font's glyphs prints nothing.
  EXPECT_EQ(pxtool({"font", "outline", "Liberation Sans", "99999"}).out, "");  // beyond the glyphs: empty
}

// A process that maps font names keeps fontconfig's answers for the next
// one; a rule added to the font configuration is seen by the next process
// all the same. With the rule, DejaVu Sans's bold style selects Liberation
// Serif Bold, and DejaVu Sans registers that face's name before Liberation
// Serif does.
TEST(PxTool, FontMapSeesAChangedFontConfigurationDespiteKeptAnswers) {
  // Checks that font map's kept answers follow a change to the font configuration.
  test::TempDir dir;
  // The configuration's folder is part of what the kept answers rest on: the
  // cache folder is made beside it, not in it.
  std::string conf = test::ReadFileBytes(std::string(PX_SOURCE_DIR) + "/tests/fonts.conf");
  // The configuration lives in conf/, and the cache folder is made beside it.
  const std::string confFile = dir.File("conf/fonts.conf");
  std::filesystem::create_directories(dir.File("conf"));
  test::WriteFileBytes(confFile, conf);
  // FONTCONFIG_FILE points fontconfig at the private copy. XDG_CACHE_HOME puts the kept answers
  // under dir.
  const std::string env = "FONTCONFIG_FILE=" + quote(confFile) + " XDG_CACHE_HOME=" + quote(dir.File("cache"));
  // The file that holds the kept answers.
  const std::string kept = dir.File("cache") + "/Pondarix/font-faces";
  const std::string serif = "Liberation Serif\t700\t0\t/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf\n";
  const std::string sans = "DejaVu Sans\t700\t0\t/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf\n";
  // The first run writes the kept file.
  EXPECT_EQ(pxtool({"font", "map", "LiberationSerif-Bold"}, env).out, serif);
  const std::string first = test::ReadFileBytes(kept);
  EXPECT_EQ(pxtool({"font", "map", "LiberationSerif-Bold"}, env).out, serif);
  // The second run gives the same answer and leaves the kept file's bytes unchanged.
  EXPECT_EQ(test::ReadFileBytes(kept), first);
  const std::string rule =
      "  <match target=\"pattern\">\n"
      "    <test name=\"family\"><string>DejaVu Sans</string></test>\n"
      "    <test name=\"weight\" compare=\"more_eq\"><const>bold</const></test>\n"
      "    <edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>Liberation Serif</string></edit>\n"
      "  </match>\n";
  // The rule goes in before the closing tag.
  conf.insert(conf.rfind("</fontconfig>"), rule);
  test::WriteFileBytes(confFile, conf);
  // With the rule the answer changes, and the kept file is rewritten.
  EXPECT_EQ(pxtool({"font", "map", "LiberationSerif-Bold"}, env).out, sans);
  EXPECT_NE(test::ReadFileBytes(kept), first);
  EXPECT_EQ(pxtool({"font", "map", "LiberationSerif-Bold"}, env).out, sans);
}

// A counting stored by isql's peer tools: the user through the procedure,
// the details written by the dataset command and inserted as bytes.
TEST(PxTool, CountingReportWritesThePdfAndItsCsvLines) {
  // counting report writes a counting's PDF and, when given a second file, its CSV lines.
  test::TempDir dir, lock;
  // The Dutch locale sets the number format checked below: 1.234,00.
  const std::string env = "FIREBIRD_LOCK=" + quote(lock.Path().string()) + " LC_ALL=nl_NL.UTF-8 LANG=nl_NL.UTF-8";
  const std::string db = dir.File("px.fdb"), tsv = dir.File("d.tsv"), dat = dir.File("d.dat");
  ASSERT_EQ(pxtool({"counting", "init", db}, env).code, 0);
  // The user's name holds a semicolon and double quotes, so the CSV must quote it to keep its
  // column.
  ASSERT_EQ(pxtool({"sql", db, "select id from adduser('Jan; \"Bos\"')"}, env).out, "ID\n1\n");
  // The details: 2 euro counted 617 times for 1234.00, initial cash −12.50, total 1221.50.
  test::WriteFileBytes(tsv, "Type:int\tName:astr\tCount:int\tTotal:curr\n0\t2 euro\t617\t1234.0000\n"
                            "3\tInitial cash\t0\t-12.5000\n5\tTotal\t0\t1221.5000\n");
  // The details are stored as a dataset file written with key qjv.
  ASSERT_EQ(pxtool({"dataset", "write", "--key", "qjv", tsv, dat}).code, 0);
  // HexText turns the file's bytes into a hex literal (x'...'), inserted as a binary value.
  ASSERT_EQ(pxtool({"sql", db,
                    "insert into countings values (1, 1, '2024-03-01 09:05:00', x'" +
                        test::HexText(test::ReadFileBytes(dat)) + "', 'EUR', 'K1', 'Bos BV', 122150)"},
                   env)
                .code,
            0);

  const std::string pdf = dir.File("out.pdf"), csv = dir.File("out.csv");
  // A successful report prints nothing.
  Outcome made = pxtool({"counting", "report", db, "1", pdf, csv}, env);
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.out, "");
  // qpdf must read the PDF without errors.
  EXPECT_EQ(shell("qpdf --check " + quote(pdf)).code, 0);
  // Numbers in the user's format.
  Outcome text = shell("pdftotext -layout " + quote(pdf) + " -");
  EXPECT_NE(text.out.find("1.234,00"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 Jan; \"Bos\""), std::string::npos) << text.out;

  // The CSV lines keep their columns when read back as CSV.
  const std::string lines = test::ReadFileBytes(csv);
  // The CSV uses ';' separators and CR LF line ends.
  EXPECT_TRUE(lines.starts_with("Drawer;K1\r\nBatchID;1\r\nDate;01-03-2024\r\nTime;09:05:00\r\n")) << lines;
  // Python's csv reader parses the file back. The user's name comes out as one field, and −12.50
  // lands in the debit column.
  Outcome rows = shell("/usr/bin/python3 -c \"import csv,sys\n"
                       "for r in csv.reader(open(sys.argv[1], newline=''), delimiter=';'): print('|'.join(r))\" " +
                       quote(csv));
  EXPECT_EQ(rows.out,
            "Drawer|K1\nBatchID|1\nDate|01-03-2024\nTime|09:05:00\nCompany|Bos BV\nEmployee|1 Jan; \"Bos\"\n"
            "Currency|EUR\n|Description|Count|ValueCredit|ValueDebit\nCoins|2 euro|617|1.234,00|\n"
            "Others|Initial cash|||12,50\n|Total||1.221,50|\n");

  // Without a CSV file only the PDF; errors print the message.
  EXPECT_EQ(pxtool({"counting", "report", db, "1", dir.File("only.pdf")}, env).code, 0);
  EXPECT_TRUE(fs::exists(dir.File("only.pdf")));
  // Batch 7 does not exist: exit code 1, a message starting "Assertion failure", and no PDF.
  Outcome missing = pxtool({"counting", "report", db, "7", dir.File("none.pdf")}, env);
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Assertion failure")) << missing.err;
  EXPECT_FALSE(fs::exists(dir.File("none.pdf")));
  // A batch that is not a number is a usage error.
  EXPECT_EQ(pxtool({"counting", "report", db, "x", pdf}, env).code, 2);
}

// grid shows a dataset file as a grid and prints its layout string and rows. Header clicks sort
// the rows.
TEST(PxTool, GridShowsADatasetFileInTableOrderAndSortsByHeaderClicks) {
  test::TempDir dir;
  const std::string tsv = dir.File("grid.tsv"), dat = dir.File("grid.dat");
  // "four\\tth" is the dump format's escaped tab, printed back the same way.
  test::WriteFileBytes(tsv,
                       "ID:int\tName:astr\tValue:int\n"
                       "1\tfirst\t30\n2\tsecond\t-5\n3\tthird\t30\n4\tfour\\tth\t7\n5\tfifth\t-5\n6\tsixth\t7\n");
  ASSERT_EQ(pxtool({"dataset", "write", tsv, dat}).code, 0);

  Outcome plain = pxtool({"grid", dat});
  EXPECT_EQ(plain.code, 0) << plain.err;
  // The default layout string, then the rows in table order.
  EXPECT_EQ(plain.out,
            "layout A000750001000750011000750021\n"
            "1\tfirst\t30\n2\tsecond\t-5\n3\tthird\t30\n4\tfour\\tth\t7\n5\tfifth\t-5\n6\tsixth\t7\n");

  // Clicks on the Value column: ascending, then descending; the order is
  // that of a stable sort of the rows, ties in table order.
  Outcome stable = shell("/usr/bin/python3 -c \"\n"
                         "rows=[l.split('\\t') for l in open('" + tsv + "').read().splitlines()[1:]]\n"
                         "for rev in (False, True):\n"
                         "  print(' '.join(r[0] for r in sorted(rows, key=lambda r: int(r[2]), reverse=rev)))\"");
  ASSERT_EQ(stable.code, 0) << stable.err;
  std::vector<std::string> expected = split(stable.out, '\n');
  for (int clicks = 1; clicks <= 2; ++clicks) {
    // --key ID with clicks on column 2, the Value column counting from 0. One click sorts
    // ascending, two sort descending.
    std::vector<std::string> args = {"grid", "--key", "ID"};
    for (int i = 0; i < clicks; ++i) args.insert(args.end(), {"--click", "2"});
    args.push_back(dat);
    Outcome sorted = pxtool(args);
    EXPECT_EQ(sorted.code, 0) << sorted.err;
    std::string ids;
    // The layout line and blank lines are skipped; the first field of each row is its ID.
    for (const std::string& line : split(sorted.out, '\n'))
      if (!line.empty() && !line.starts_with("layout ")) ids += (ids.empty() ? "" : " ") + split(line, '\t')[0];
    // A descending sort keeps ties in table order too; Python's reverse
    // sort does the same.
    EXPECT_EQ(ids, expected[clicks - 1]) << sorted.out;
  }

  // A layout is applied (hiding Name, the widths); one of the wrong form
  // changes nothing.
  Outcome laid = pxtool({"grid", "--layout", "A000500011001200000000800021", dat});
  // A layout of the right form is applied and echoed as the first line.
  EXPECT_TRUE(laid.out.starts_with("layout A000500011001200000000800021\n")) << laid.out;
  // One character shorter, so the layout is ignored and the default is printed.
  Outcome ignored = pxtool({"grid", "--layout", "A00050001100120000000080002", dat});
  EXPECT_TRUE(ignored.out.starts_with("layout A000750001000750011000750021\n")) << ignored.out;

  // The rendering is a PNG of the size asked for.
  const std::string png = dir.File("grid.png");
  // --size and --png write a rendering of that size.
  EXPECT_EQ(pxtool({"grid", "--size", "320x120", "--png", png, dat}).code, 0);
  // A PNG's IHDR holds width and height big-endian at bytes 16 to 24.
  Outcome size = shell("/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(24); "
                       "print(struct.unpack('>II', d[16:24]))\" " + quote(png));
  EXPECT_EQ(size.out, "(320, 120)\n");

  // An unknown key column fails with exit code 1 and names it.
  Outcome unknown = pxtool({"grid", "--key", "Nosuch", dat});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("Nosuch"), std::string::npos) << unknown.err;
  Outcome missing = pxtool({"grid", dir.File("missing.dat")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("missing.dat"), std::string::npos) << missing.err;
  // No file, a non-numeric click, a size without 'x', two files, and --png without a path are all
  // usage errors.
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"grid"}, {"grid", "--click", "x", dat}, {"grid", "--size", "9", dat},
                                             {"grid", dat, dat}, {"grid", "--png"}}) {
    Outcome run = pxtool(wrong);
    EXPECT_EQ(run.code, 2) << joinArgs(wrong);
    EXPECT_TRUE(run.err.starts_with("usage:\n")) << run.err;
  }
}

// pixels lists the processor features it found and the form chosen for each pixel operation. The
// checks expect a processor with MMX and SSE2.
TEST(PxTool, PixelsNamesTheFeaturesAndTheChosenForms) {
  Outcome run = pxtool({"pixels"});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* line : {"MMX\tyes\n", "SSE2\tyes\n", "blend\tvector (SSE2)\n", "transforms\tvector (SSE2)\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
  // PX_PIXELS_PLAIN=1 selects the plain forms and is named as the reason. Feature detection still
  // reports SSE2.
  Outcome plain = pxtool({"pixels"}, "PX_PIXELS_PLAIN=1");
  ASSERT_EQ(plain.code, 0) << plain.err;
  for (const char* line : {"SSE2\tyes\n", "blend\tplain (PX_PIXELS_PLAIN=1)\n", "transforms\tplain (PX_PIXELS_PLAIN=1)\n"})
    EXPECT_NE(plain.out.find(line), std::string::npos) << line << " in\n" << plain.out;
  // pixels takes no further words.
  EXPECT_EQ(pxtool({"pixels", "extra"}).code, 2);
}

}  // namespace
}  // namespace px
