// The shipped dataset files and the dataset-file service.
#include <filesystem>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/UnitDatasets.h"
#include "data/UnitDataSetIOOld.h"
#include "platform/core/Exceptions.h"

namespace px::test {
namespace {

// Folder of the built data files that the program ships. The trailing slash lets a name be
// appended directly, as in shipped + "Official.dat".
const std::string shipped = std::string(PX_APP_DATA_DIR) + "/";
// The text sources that the shipped .dat files must match, and that the currency check reads.
const std::string sources = std::string(PX_SOURCE_DIR) + "/resources/datasets/";

TEST(DatasetFiles, EachDumpsToItsSourceText) {
  // key is an extra pxtool argument fragment. When it is set, it ends in a space so that it stays
  // apart from the file path in the command line.
  const struct {
    const char* file;
    const char* tsv;
    const char* key;
  } files[] = {{"Denominations.dat", "Denominations.tsv", ""},
               {"Currencies.dat", "Currencies.tsv", ""},
               {"Official.dat", "Official.tsv", "--key tovek "}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    std::string out;
    EXPECT_EQ(RunCommand(std::string(PX_PXTOOL_PATH) + " dataset dump " + f.key + shipped + f.file, &out), 0);
    // Byte-for-byte equality, so any difference between a .dat file and its .tsv source fails the
    // test.
    EXPECT_EQ(out, ReadFileBytes(sources + f.tsv));
  }
}

TEST(DatasetFiles, OfficialIsEncipheredWithTheProgramKey) {
  std::string out;
  // The file is deciphered outside the program by openssl with RC4 at 40 bits and no salt. That
  // cipher is in OpenSSL 3's legacy provider, so both providers are loaded. od dumps the first
  // five plain bytes in hex.
  ASSERT_EQ(RunCommand("openssl enc -d -rc4-40 -K 746f76656b -nosalt -provider legacy -provider default -in " +
                           shipped + "Official.dat | od -An -tx1 -N5",
                       &out),
            0);
  // od -An puts a space before each byte, so five bytes take 15 characters. substr drops the
  // trailing newline.
  EXPECT_EQ(out.substr(0, 15), " f8 ac d1 91 01");
}

TEST(DatasetFiles, CurrenciesMatchTheIsoList) {
  // The script skips the header row and splits each row on tabs into code, name and country. A row
  // with another field count raises, which gives a non-zero exit and fails the ASSERT. It prints
  // the failing codes, or nothing when all pass.
  const std::string script =
      "import json,sys\n"
      "iso={c['alpha_3']:c['name'] for c in json.load(open('/usr/share/iso-codes/json/iso_4217.json'))['4217']}\n"
      "bad=[]\n"
      "rows=open(sys.argv[1],encoding='utf-8').read().splitlines()[1:]\n"
      "for r in rows:\n"
      "  code,name,country=r.split('\\t')\n"
      "  if iso.get(code)!=name or not country: bad.append(code)\n"
      "for must in ('EUR','GBP','USD','CHF','JPY'):\n"
      "  if must not in [r.split('\\t')[0] for r in rows]: bad.append('missing '+must)\n"
      "for no in ('XAU','XTS','XXX','CHE','USN','BOV'):\n"
      "  if no in [r.split('\\t')[0] for r in rows]: bad.append('has '+no)\n"
      "print(' '.join(bad), end='')\n";
  // The script is run from a file rather than inline, so its quotes and newlines need no shell
  // escaping.
  TempDir dir;
  WriteFileBytes(dir.Path() / "check.py", script);
  std::string out;
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + dir.File("check.py") + " " + sources + "Currencies.tsv", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(DatasetFiles, ServiceLoadsSavesAndRefusesTheOfficialFile) {
  TempDir dir;
  // The service works on copies, so Save and the removals below never touch the shipped files.
  for (const char* name : TVantorelDataSets::FileNames) std::filesystem::copy_file(shipped + name, dir.Path() / name);
  const std::string folder = dir.Path().string() + "/";
  TVantorelDataSets sets(folder);
  IMemDataSet den, official;
  sets.GetDataSet(0, den);
  sets.GetDataSet(2, official);
  ASSERT_GT(den->GetRecordCount(), 0);
  ASSERT_GT(official->GetRecordCount(), 0);
  // Unsaved changes are dropped by Load.
  const Integer count = den->GetRecordCount();
  // The added record is never saved, so the table fetched after Load(0) must have the original
  // count.
  den->AddRecord();
  sets.Load(0);
  sets.GetDataSet(0, den);
  EXPECT_EQ(den->GetRecordCount(), count);
  // Saving writes plain files; the official one is never written.
  sets.Save(0);
  sets.Save(1);
  // Saving the unchanged table must reproduce the shipped file exactly.
  EXPECT_EQ(ReadFileBytes(dir.Path() / "Denominations.dat"), ReadFileBytes(shipped + "Denominations.dat"));
  try {
    // FAIL() is reached only if Save(2) returns instead of throwing.
    sets.Save(2);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Internal error: dataset not saveable!"), std::string::npos);
  }
  // A missing file raises and keeps the table held.
  std::filesystem::remove(dir.Path() / "Currencies.dat");
  // The failed Load must leave the previously loaded table held under index 1.
  EXPECT_THROW(sets.Load(1), EFOpenError);
  IMemDataSet cur;
  sets.GetDataSet(1, cur);
  EXPECT_GT(cur->GetRecordCount(), 0);

  // A damaged file raises the reader's error naming the file (the message
  // box at start-up shows nothing else), and the table held stays.
  const std::string denominations = folder + "Denominations.dat";
  // Two damaged contents are tried: an empty file, and a few bytes that are not a dataset.
  for (const std::string& bytes : {std::string(), std::string("\x01\x02 not a dataset at all")}) {
    WriteFileBytes(denominations, bytes);
    try {
      sets.Load(0);
      ADD_FAILURE() << "a damaged file loaded";
    } catch (const Exception& e) {
      // rfind(x, 0) == 0 checks that the message starts with the path and ": ". The size check
      // below requires some text after that prefix.
      EXPECT_EQ(e.Message().rfind(denominations + ": ", 0), 0u) << e.Message();
      EXPECT_GT(e.Message().size(), denominations.size() + 2);
    }
    sets.GetDataSet(0, den);
    // count is still the record count of the first load, so this shows that each refused file kept
    // that table.
    EXPECT_EQ(den->GetRecordCount(), count);
  }
}

// The screens read the denominations' code and the official table's first
// four fields by position, and the rest by name: a table of another shape
// is refused as damaged when read, not left to fail in the screens.
TEST(DatasetFiles, TablesWithoutTheFieldsTheScreensReadAreRefused) {
  TempDir dir;
  for (const char* name : TVantorelDataSets::FileNames) std::filesystem::copy_file(shipped + name, dir.Path() / name);
  const std::string folder = dir.Path().string() + "/";
  TVantorelDataSets sets(folder);
  using F = std::pair<const char*, TMemFieldType>;
  // The Denominations fields in their expected order and types. Most cases below are this list
  // with one change.
  const F den[] = {{"Name", mftAnsiString}, {"Type", mftInteger},        {"Value", mftInteger},
                   {"Weight", mftInteger},  {"Status", mftInteger},      {"DisplayName", mftAnsiString},
                   {"GroupType", mftInteger}, {"GroupCount", mftInteger}};
  // Copies den and replaces one position. For example, denominations(2, {"Value", mftAnsiString})
  // keeps the name but makes the third field a string.
  auto denominations = [&](Integer at, F field) {
    std::vector<F> fields(std::begin(den), std::end(den));
    fields[static_cast<size_t>(at)] = field;
    return fields;
  };
  // Only three cases load: a ninth field after the eight, Currencies' fields in another order, and
  // Official's first four fields under other names with the expected types.
  const struct {
    Integer index;
    std::vector<F> fields;
    bool loads;
  } cases[] = {
      {0, denominations(2, {"Value", mftAnsiString}), false},
      {0, denominations(0, {"Name", mftInteger}), false},
      {0, denominations(7, {"Count", mftInteger}), false},
      {0, {den[0], den[2], den[1], den[3], den[4], den[5], den[6], den[7]}, false},
      {0, {den[0], den[1], den[2], den[3], den[4], den[5], den[6]}, false},
      {0, {den[0], den[1], den[2], den[3], den[4], den[5], den[6], den[7], {"Note", mftDouble}}, true},
      {1, {{"Name", mftAnsiString}, {"FullName", mftAnsiString}}, false},
      {1, {{"Name", mftAnsiString}, {"FullName", mftInteger}, {"Country", mftAnsiString}}, false},
      {1, {{"Country", mftAnsiString}, {"Name", mftAnsiString}, {"FullName", mftAnsiString}}, true},
      {2, {{"Name", mftAnsiString}, {"Type", mftInteger}, {"Value", mftInteger}}, false},
      {2, {{"Name", mftAnsiString}, {"Type", mftInteger}, {"Value", mftInteger}, {"Weight", mftDouble}}, false},
      {2, {{"C", mftAnsiString}, {"T", mftInteger}, {"V", mftInteger}, {"W", mftInteger}}, true},
  };
  for (const auto& c : cases) {
    const std::string file = folder + TVantorelDataSets::FileNames[c.index];
    SCOPED_TRACE(file + " of " + std::to_string(c.fields.size()) + " fields");
    IMemDataSet table = CreateMemDataSet();
    for (const F& f : c.fields) table->AddField(f.second, f.first, 0);
    table->AddRecord();
    // Only the official file is written with OfficialDataPassword. The other two are written
    // without one.
    SaveDataSetToFile(file, table, c.index == 2 ? OfficialDataPassword : "");
    IMemDataSet before, after;
    sets.GetDataSet(c.index, before);
    if (c.loads) {
      EXPECT_NO_THROW(sets.Load(c.index));
    } else {
      try {
        sets.Load(c.index);
        ADD_FAILURE() << "loaded";
      } catch (const Exception& e) {
        // Every refused shape gives exactly this message, naming the file.
        EXPECT_EQ(e.Message(), file + ": Cannot load dataset");
      }
    }
    sets.GetDataSet(c.index, after);
    // after == before must hold exactly when the file is refused.
    EXPECT_EQ(after == before, !c.loads);
  }
}

}  // namespace
}  // namespace px::test
