// Both dataset stream formats against byte fixtures built with Python's
// struct (tests/fixtures/dataset/make_fixtures.py).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <malloc.h>
#include <set>

#include "data/UnitDataSetIO.h"
#include "data/UnitDataSetIOOld.h"
#include "platform/core/CodePages.h"
#include "support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
// Defined when GCC reports AddressSanitizer; heapInUse then asks the sanitizer for its byte count.
#define PX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The same switch, detected through clang's __has_feature.
#define PX_TEST_ASAN 1
#endif
#endif
#ifdef PX_TEST_ASAN
// The sanitizer runtime's count of bytes in use (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace px {
namespace {

// Reads a fixture file's bytes exactly, so byte-for-byte comparisons are possible.
std::string fixture(const std::string& name) { return test::ReadFileBytes(test::FixturesDir() / "dataset" / name); }

TBytesStream streamOf(const std::string& bytes) { return TBytesStream(TBytes(bytes.begin(), bytes.end())); }

std::string contentOf(TBytesStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// The rows cover edge values: INT_MIN and INT_MAX, INT64 extremes as raw currency, -0.0, the
// smallest denormal, an empty name, a 200-byte name, a tab and a non-ASCII byte.
struct OldRow {
  Integer id;
  std::string name;
  double value;
  int64_t amount;
};

const std::vector<OldRow>& oldRows() {
  static const std::vector<OldRow> rows = {
      {1, "One", 1.5, 15000},
      {-1, "", -2.25, -1},
      {63, "Z\xfcrich", 0.1, 0},
      {64, std::string(200, 'x'), 1e300, INT64_MAX},
      {-64, "tab\there", -0.0, INT64_MIN},
      {INT_MAX, "max", 5e-324, 123456789},
      {INT_MIN, "min", 3.0, -15000},
  };
  return rows;
}

// Name is the only optional field. With no records, the table still carries its four fields.
IMemDataSet oldTable(bool withRecords) {
  IMemDataSet t = CreateMemDataSet();
  t->AddField(mftInteger, "ID", 0);
  t->AddField(mftAnsiString, "Name", mffOptional);
  t->AddField(mftDouble, "Value", 0);
  t->AddField(mftCurrency, "Amount", 0);
  if (withRecords)
    for (const OldRow& row : oldRows()) {
      TMemRecord* r = t->AddRecord();
      r->SetInteger(0, row.id);
      r->SetAnsiString(1, row.name);
      r->SetDouble(2, row.value);
      r->SetCurrency(3, Currency::FromRaw(row.amount));
    }
  return t;
}

void expectOldTable(const IMemDataSet& t) {
  ASSERT_EQ(t->GetFieldCount(), 4);
  EXPECT_EQ(t->GetFieldName(1), "Name");
  EXPECT_EQ(t->GetFieldType(3), mftCurrency);
  EXPECT_EQ(t->GetFieldFlags(1), mffOptional);
  ASSERT_EQ(t->GetRecordCount(), static_cast<Integer>(oldRows().size()));
  TMemRecord* r = t->First();
  for (const OldRow& row : oldRows()) {
    EXPECT_EQ(r->GetInteger(0), row.id);
    EXPECT_EQ(r->GetAnsiString(1), row.name);
    const double v = r->GetDouble(2);
    // Comparing bytes, not values, tells -0.0 apart from 0.0, which EXPECT_EQ on doubles would
    // treat as equal.
    EXPECT_EQ(std::memcmp(&v, &row.value, 8), 0) << row.value;  // -0.0 kept
    EXPECT_EQ(r->GetCurrency(3).Raw(), row.amount);
    r = r->GetNext();
  }
}

// Each case must write exactly the fixture's bytes and read them back into the same table, once
// without a password and once with each of the two password constants.
TEST(OldDataSetStream, WritesTheFixtureBytesPlainAndWithBothPasswords) {
  const struct {
    const char* file;
    const char* password;
  } cases[] = {{"old_plain.dat", ""}, {"old_tovek.dat", OfficialDataPassword}, {"old_qjv.dat", CountingDataPassword}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBytesStream out;
    SaveDataSetToStream(out, oldTable(true), c.password);
    EXPECT_EQ(contentOf(out), fixture(c.file));

    TBytesStream in = streamOf(fixture(c.file));
    IMemDataSet t;
    LoadDataSetFromStream(in, c.password, t);
    expectOldTable(t);
  }
}

TEST(OldDataSetStream, FieldsOnlyNoFieldsAndReaderOnlyTypes) {
  TBytesStream out;
  SaveDataSetToStream(out, oldTable(false), "");
  EXPECT_EQ(contentOf(out), fixture("old_fields_only.dat"));
  IMemDataSet t;
  TBytesStream in = streamOf(fixture("old_fields_only.dat"));
  LoadDataSetFromStream(in, "", t);
  EXPECT_EQ(t->GetFieldCount(), 4);
  EXPECT_EQ(t->GetRecordCount(), 0);
  // The reader stops exactly at the end of a fields-only stream.
  EXPECT_EQ(in.Position(), in.Size());

  IMemDataSet empty = CreateMemDataSet();
  for (int i = 0; i < 3; ++i) empty->AddRecord();
  TBytesStream out2;
  SaveDataSetToStream(out2, empty, "");
  // The record count is written even when there are no fields.
  EXPECT_EQ(contentOf(out2), fixture("old_no_fields.dat"));
  TBytesStream in2 = streamOf(fixture("old_no_fields.dat"));
  // t is reused: loading replaces its previous fields and records.
  LoadDataSetFromStream(in2, "", t);
  EXPECT_EQ(t->GetFieldCount(), 0);
  EXPECT_EQ(t->GetRecordCount(), 3);

  TBytesStream in3 = streamOf(fixture("old_read_only_types.dat"));
  LoadDataSetFromStream(in3, "", t);
  ASSERT_EQ(t->GetRecordCount(), 2);
  EXPECT_EQ(t->First()->GetInt64(0), -INT64_MAX);
  EXPECT_EQ(t->First()->GetUnicodeString(1), u"Caf\u00e9");
  EXPECT_EQ(t->First()->GetSingle(2), 0.5f);
  EXPECT_EQ(t->Last()->GetInt64(0), INT64_MAX);
}

std::string oneIntegerStream(Integer v) {
  IMemDataSet t = CreateMemDataSet();
  t->AddField(mftInteger, "I", 0);
  t->AddRecord()->SetInteger(0, v);
  TBytesStream out;
  SaveDataSetToStream(out, t, "");
  std::string all = contentOf(out);
  // The header for one Integer field and one record is eleven bytes, so what remains is the code
  // of the single value.
  return all.substr(5 + 1 + 3 + 1 + 1);  // magic, F, descriptor, R
}

TEST(OldDataSetStream, SignedVarintCodes) {
  const struct {
    Integer v;
    const char* hex;
  } cases[] = {{0, "00"},   {1, "02"},       {-1, "03"},           {2, "04"},
               {-2, "05"},  {63, "7e"},      {64, "8001"},         {-64, "8101"},
               {INT_MAX, "feffffff0f"},      {INT_MIN, "8180808010"}};
  for (const auto& c : cases) {
    const std::string bytes = oneIntegerStream(c.v);
    std::string hex;
    for (unsigned char b : bytes) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", b);
      hex += buf;
    }
    EXPECT_EQ(hex, c.hex) << c.v;
  }
  // The code 1 is never written and reads back as 0.
  std::string s = fixture("old_no_fields.dat").substr(0, 5) + std::string("\x01\x00\x00\x01I\x01\x01", 7);
  TBytesStream in = streamOf(s);
  IMemDataSet t;
  LoadDataSetFromStream(in, "", t);
  EXPECT_EQ(t->First()->GetInteger(0), 0);
}

// The loader assigns a new table before it fails, so t is non-null and may hold part of the data.
void expectLoadFails(const std::string& bytes, const char* message, const AnsiString& password = "") {
  TBytesStream in = streamOf(bytes);
  IMemDataSet t;
  try {
    LoadDataSetFromStream(in, password, t);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
  EXPECT_NE(t, nullptr);  // the new, partly filled table
}

TEST(OldDataSetStream, MalformedInputIsAFormatError) {
  const std::string magic = fixture("old_no_fields.dat").substr(0, 5);
  const std::string intField = std::string("\x01\x00\x00\x01I", 5);
  // A wrong magic, e.g. a wrong password.
  expectLoadFails(fixture("old_tovek.dat"), "Cannot load dataset", "wrong");
  expectLoadFails(fixture("old_tovek.dat"), "Cannot load dataset");
  // Varints longer than five bytes.
  expectLoadFails(magic + "\x80\x80\x80\x80\x80\x00", "Cannot load dataset");
  expectLoadFails(magic + intField + "\x01" + "\x80\x80\x80\x80\x80\x00", "Cannot load dataset");
  // Integer codes past -2147483648 and 2147483647.
  expectLoadFails(magic + intField + "\x01" + "\x83\x80\x80\x80\x10", "Cannot load dataset");
  expectLoadFails(magic + intField + "\x01" + "\x80\x80\x80\x80\x10", "Cannot load dataset");
  // A string of 4 GiB - 1 announced by five bytes: refused before allocating.
  expectLoadFails(magic + std::string("\x01\x02\x00\x01S\x01\xff\xff\xff\xff\x0f", 11), "Cannot load dataset");
  // 2^32 - 1 records of one byte each, and a million records of no fields.
  expectLoadFails(magic + intField + "\xff\xff\xff\xff\x0f" + "\x02", "Cannot load dataset");
  expectLoadFails(magic + std::string("\x00\x80\x89\x7a", 4), "Cannot load dataset");
  // A million fields in a few bytes; an unknown field type.
  expectLoadFails(magic + "\x80\x89\x7a\x00\x00\x00", "Cannot load dataset");
  expectLoadFails(magic + std::string("\x01\x0b\x00\x01X\x00", 6), "Cannot load dataset");
}

TEST(OldDataSetStream, TypeWithoutEncodingNamesTheCheck) {
  const std::string magic = fixture("old_no_fields.dat").substr(0, 5);
  // A Boolean field with one record: reading the value hits a type the old reader has no encoding
  // for.
  TBytesStream in = streamOf(magic + std::string("\x01\x07\x00\x01" "B\x01\x01", 7));
  IMemDataSet t;
  try {
    LoadDataSetFromStream(in, "", t);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.AssertMessage(), "NOT.IMPLEMENTED.YET");
  }
  EXPECT_EQ(t->GetRecordCount(), 0);  // the record in progress is freed
}

TEST(OldDataSetStream, EveryPrefixFailsCleanlyKeepingCompleteRecords) {
  for (const char* name : {"old_plain.dat", "old_tovek.dat", "old_qjv.dat", "old_fields_only.dat", "old_no_fields.dat",
                           "old_read_only_types.dat"}) {
    const std::string full = fixture(name);
    const AnsiString password = std::string(name) == "old_tovek.dat" ? "tovek" : std::string(name) == "old_qjv.dat" ? "qjv" : "";
    // Every strict prefix of each fixture must throw. The records already read must be complete
    // and equal to the leading rows of oldRows.
    for (size_t n = 0; n < full.size(); ++n) {
      TBytesStream in = streamOf(full.substr(0, n));
      IMemDataSet t;
      EXPECT_THROW(LoadDataSetFromStream(in, password, t), Exception) << name << " prefix " << n;
      ASSERT_NE(t, nullptr);
      // The records kept are the complete ones, equal to the first rows.
      if (t->GetFieldCount() == 4) {
        size_t i = 0;
        for (TMemRecord* r = t->First(); r; r = r->GetNext(), ++i) {
          ASSERT_LT(i, oldRows().size());
          EXPECT_EQ(r->GetInteger(0), oldRows()[i].id);
          EXPECT_EQ(r->GetCurrency(3).Raw(), oldRows()[i].amount);
        }
      }
    }
  }
}

TEST(OldDataSetStream, PlainReadStartsAtThePositionEncipheredAtTheStart) {
  const std::string plain = fixture("old_plain.dat");
  TBytesStream in = streamOf("junk" + plain + "tail");
  in.SetPosition(4);
  IMemDataSet t;
  LoadDataSetFromStream(in, "", t);
  expectOldTable(t);
  // A plain load starts at the current position and leaves the stream just past the data.
  EXPECT_EQ(in.Position(), static_cast<Int64>(4 + plain.size()));

  TBytesStream before = streamOf("junk" + fixture("old_tovek.dat"));
  before.SetPosition(4);
  // With a password, data that does not sit at the stream's start fails to load.
  EXPECT_THROW(LoadDataSetFromStream(before, "tovek", t), Exception);

  // Writing goes to the current position.
  TBytesStream out = streamOf("head");
  out.SetPosition(4);
  SaveDataSetToStream(out, oldTable(true), "qjv");
  // Writing with a password also starts at the current position: the output is "head" followed by
  // the exact fixture bytes.
  EXPECT_EQ(contentOf(out), "head" + fixture("old_qjv.dat"));
}

TEST(OldDataSetStream, CalculatedFieldsAreWrittenAsPlainValues) {
  IMemDataSet t = CreateMemDataSet();
  t->AddField(mftInteger, "A", 0);
  t->AddCalculatedIntegerField("Twice", [](TMemRecord& r, Integer, Integer& v, bool&) { v = r.GetInteger(0) * 2; });
  t->AddRecord()->SetInteger(0, 21);
  TBytesStream out;
  SaveDataSetToStream(out, t, "");
  out.SetPosition(0);
  IMemDataSet back;
  LoadDataSetFromStream(out, "", back);
  // After reloading, the field is plain: the calculated flag is gone and the stored value 42
  // remains.
  EXPECT_EQ(back->GetFieldFlags(1) & mffCalculated, 0);
  EXPECT_EQ(back->First()->GetInteger(1), 42);
}

TEST(OldDataSetStream, UnwritableTypeFailsBeforeWritingAndKeepsTheFile) {
  IMemDataSet t = CreateMemDataSet();
  t->AddField(mftInteger, "A", 0);
  t->AddField(mftBoolean, "B", 0);
  TBytesStream out;
  // With no records, a Boolean field is only described, so the save succeeds.
  SaveDataSetToStream(out, t, "");  // no records: the field list is written
  IMemDataSet back;
  out.SetPosition(0);
  LoadDataSetFromStream(out, "", back);
  EXPECT_EQ(back->GetFieldType(1), mftBoolean);

  t->AddRecord()->SetInteger(0, 1);
  TBytesStream none;
  try {
    SaveDataSetToStream(none, t, "");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.AssertMessage(), "NOTIMPLEMENTEDYET");
  }
  // The failing save writes nothing to the stream.
  EXPECT_EQ(none.Size(), 0);

  test::TempDir dir;
  const std::string file = dir.File("Denominations.dat");
  SaveDataSetToFile(file, oldTable(true), "");
  EXPECT_THROW(SaveDataSetToFile(file, t, ""), EAssertionFailed);
  const std::string longPassword(257, 'p');
  EXPECT_THROW(SaveDataSetToFile(file, oldTable(true), longPassword), EArgumentOutOfRangeException);
  // Neither the assertion nor the long-password refusal changed the file saved first.
  EXPECT_EQ(test::ReadFileBytes(file), fixture("old_plain.dat"));
  // The failed saves leave no other file in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  IMemDataSet loaded;
  LoadDataSetFromFile(file, "", loaded);
  expectOldTable(loaded);
  EXPECT_THROW(LoadDataSetFromFile(dir.File("missing.dat"), "", loaded), EFOpenError);
}

TEST(OldDataSetStream, ReadsThroughAFileStreamInBlocks) {
  // More than one read-ahead block, through a stream that is not in memory.
  IMemDataSet t = CreateMemDataSet();
  t->AddField(mftInteger, "I", 0);
  t->AddField(mftAnsiString, "S", 0);
  // Values i * 7919 − 50000 run from −50000 to about 158 million, so varints of several lengths
  // and both signs appear.
  for (Integer i = 0; i < 20000; ++i) {
    TMemRecord* r = t->AddRecord();
    r->SetInteger(0, i * 7919 - 50000);
    r->SetAnsiString(1, std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26)));
  }
  test::TempDir dir;
  SaveDataSetToFile(dir.File("big.dat"), t, "qjv");
  IMemDataSet back;
  LoadDataSetFromFile(dir.File("big.dat"), "qjv", back);
  ASSERT_EQ(back->GetRecordCount(), 20000);
  Integer i = 0;
  for (TMemRecord* r = back->First(); r; r = r->GetNext(), ++i) {
    ASSERT_EQ(r->GetInteger(0), i * 7919 - 50000);
    ASSERT_EQ(r->GetAnsiString(1).size(), static_cast<size_t>(i % 13));
  }
  SaveDataSetToFile(dir.File("plain.dat"), t, "");
  TFileStream file(dir.File("plain.dat"), fmOpenRead);
  LoadDataSetFromStream(file, "", back);
  EXPECT_EQ(back->GetRecordCount(), 20000);
  // The block reader does not leave the file position past the data.
  EXPECT_EQ(file.Position(), file.Size());
}

// ---------------------------------------------------------------------------
// New format

TEST(NewDataSetStream, ReadsTheFixture) {
  TBytesStream in = streamOf(fixture("new_table.dat"));
  IMemDataSet t;
  LoadMemDataSetFromStream(&in, 0, nullptr, t);
  ASSERT_NE(t, nullptr);
  // The new-format load consumes the whole stream.
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(t->GetName(), "Tabl\u00e9");
  EXPECT_EQ(t->GetTag(), -7);
  EXPECT_EQ(t->GetDoubleTag(), 2.5);
  ASSERT_EQ(t->GetFieldCount(), 11);
  EXPECT_EQ(t->GetFieldName(3), "Wide");
  EXPECT_EQ(t->GetFieldType(8), mftGUID);
  EXPECT_EQ(t->GetFieldTag(0), 1);
  EXPECT_EQ(t->GetFieldTag(10), -5);
  EXPECT_EQ(t->GetFieldFlags(10), mffOptional);
  ASSERT_EQ(t->GetIndexCount(), 2);
  EXPECT_EQ(t->GetIndexType(0), mitUnorderedUnique);
  EXPECT_EQ(t->GetIndexName(1), "ByText");
  EXPECT_EQ(t->GetIndexType(1), mitOrderedUnique);
  ASSERT_EQ(t->GetRecordCount(), 3);

  TMemRecord* r = t->First();
  EXPECT_EQ(r->GetInteger(0), 1);
  EXPECT_EQ(r->GetInt64(1), INT64_MIN);
  EXPECT_EQ(r->GetAnsiString(2), "abc");
  EXPECT_EQ(r->GetUnicodeString(3), u"\u00e9\u20ac");
  EXPECT_EQ(r->GetSingle(4), 1.25f);
  EXPECT_EQ(r->GetDouble(5), -3.5);
  EXPECT_EQ(r->GetCurrency(6).Raw(), -15000);
  EXPECT_TRUE(r->GetBoolean(7));
  EXPECT_EQ(GUIDToText(r->GetGUID(8)), "{01234567-89AB-CDEF-0001-020304050607}");
  EXPECT_EQ(r->GetWord(9), 65535);
  EXPECT_EQ(r->GetByte(10), 255);

  r = r->GetNext();
  EXPECT_EQ(r->GetInteger(0), -1);
  // The second record holds only its ID; all ten other fields read as null.
  for (Integer f = 1; f < 11; ++f) EXPECT_TRUE(r->IsNull(f)) << f;

  r = r->GetNext();
  EXPECT_EQ(r->GetInteger(0), INT_MAX);
  EXPECT_EQ(r->GetInt64(1), INT64_MAX);
  EXPECT_FALSE(r->IsNull(2));
  EXPECT_FALSE(r->GetBoolean(7));
  EXPECT_FALSE(r->IsNull(7));

  // The indexes work on the loaded records.
  EXPECT_EQ(t->FindInteger(0, INT_MAX), r);
  EXPECT_EQ(t->FindAnsiString(1, "abc"), t->First());
}

std::string newHeader(const std::string& fields) {
  // Magic, empty name, tag 0, double tag 0, empty reserved text.
  return std::string("\xC0\xE0\x80\x81\x01\x00\x00", 7) + std::string(8, '\0') + std::string(1, '\0') + fields;
}

TEST(NewDataSetStream, BitBlockAndZigzagCodes) {
  // Three fields: Integer, Integer (null), Boolean True: bits 0,1,0,1 = 0x0A.
  const std::string fields = std::string("\x03", 1) + std::string("\x00\x00\x00\x00", 4) +
                             std::string("\x00\x00\x00\x00", 4) + std::string("\x07\x00\x00\x00", 4);
  // Two records follow the header, built from the bytes given here.
  const std::string bytes = newHeader(fields) + std::string("\x00\x02\x0A\x01\x0A\x02", 6);
  TBytesStream in = streamOf(bytes);
  IMemDataSet t;
  LoadMemDataSetFromStream(&in, 0, nullptr, t);
  ASSERT_EQ(t->GetRecordCount(), 2);
  EXPECT_EQ(t->First()->GetInteger(0), -1);
  EXPECT_TRUE(t->First()->IsNull(1));
  EXPECT_TRUE(t->First()->GetBoolean(2));
  EXPECT_EQ(t->Last()->GetInteger(0), 1);
}

TEST(NewDataSetStream, FlagsStaticMappingFromStartAndNoExceptions) {
  // One Integer field "A" (name L = -1), an ordered unique index on it.
  const std::string fields = std::string("\x01\x00\x01" "A" "\x00\x00", 6) + std::string("\x01\x02\x00\x00", 4) +
                             std::string("\x02\x00\x02\x00\x04", 5);
  const std::string bytes = newHeader(fields);
  TBytesStream in = streamOf(bytes);
  // dsioFromStart loads from the start whatever the position, and dsioMapToStatic turns the
  // ordered unique index into its static kind.
  in.SetPosition(3);
  IMemDataSet t;
  LoadMemDataSetFromStream(&in, dsioMapToStatic | dsioFromStart, nullptr, t);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetIndexType(0), mitOrderedUniqueStatic);
  EXPECT_EQ(t->GetFieldName(0), "A");
  EXPECT_EQ(t->FindInteger(0, 2), t->Last());

  // A name stored as L = -3, C3 A9 61.
  const std::string named = std::string("\xC0\xE0\x80\x81\x01\x05\xC3\xA9\x61", 9) + std::string(1, '\0') +
                            std::string(8, '\0') + std::string("\x00\x00\x00\x00", 4);
  TBytesStream n = streamOf(named);
  // Loading into t replaces its earlier table. The name read from UTF-8 bytes is returned as
  // UTF-8, so converting it gives back the two characters.
  LoadMemDataSetFromStream(&n, 0, nullptr, t);
  EXPECT_EQ(Utf8ToUnicode(t->GetName()), u"\u00e9a");

  TBytesStream cut = streamOf(bytes.substr(0, bytes.size() - 1));
  t = CreateMemDataSet();
  LoadMemDataSetFromStream(&cut, dsioNoExceptions, nullptr, t);
  // With dsioNoExceptions a truncated stream gives a null table instead of an exception.
  EXPECT_EQ(t, nullptr);
  EXPECT_THROW(LoadMemDataSetFromStream(&cut, dsioFromStart, nullptr, t), EReadError);

  try {
    LoadMemDataSetFromStream(nullptr, 0, nullptr, t);
    FAIL();
  } catch (const EDataSetIOException& e) {
    EXPECT_EQ(e.Message(), "Cannot load dataset from stream: stream not assigned");
  }
  // A null stream is also reported only by a null table when exceptions are off.
  LoadMemDataSetFromStream(nullptr, dsioNoExceptions, nullptr, t);
  EXPECT_EQ(t, nullptr);
}

void expectNewFails(const std::string& bytes, const char* message) {
  TBytesStream in = streamOf(bytes);
  IMemDataSet t = CreateMemDataSet();
  try {
    LoadMemDataSetFromStream(&in, 0, nullptr, t);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
  // A failed new-format load clears the output, even though t started as a non-null table.
  EXPECT_EQ(t, nullptr);
}

TEST(NewDataSetStream, MalformedInput) {
  // An old-format file is not mistaken for the new format.
  expectNewFails(fixture("old_plain.dat"), "MemDataSet: Invalid file format: unknown version.");
  expectNewFails("", "Stream read error");
  // Field type 11, index type 6, an index on a missing field.
  expectNewFails(newHeader(std::string("\x01\x0B\x00\x00\x00\x00", 6)), "MemDataSet: Invalid file format.");
  const std::string intField = std::string("\x01\x00\x00\x00\x00", 5);
  expectNewFails(newHeader(intField + std::string("\x01\x06\x00\x00", 4)), "MemDataSet: Invalid file format.");
  expectNewFails(newHeader(intField + std::string("\x01\x01\x00\x05", 4)), "MemDataSet: Invalid file format.");
  // A name of -(-2147483648) bytes, one of 2^30 UTF-16 units, a 4 GiB AnsiString.
  expectNewFails(std::string("\xC0\xE0\x80\x81\x01\xFF\xFF\xFF\xFF\x0F", 10), "MemDataSet: Invalid file format.");
  expectNewFails(std::string("\xC0\xE0\x80\x81\x01\x80\x80\x80\x80\x08", 10), "MemDataSet: Invalid file format.");
  const std::string strField = std::string("\x01\x02\x00\x00\x00", 5);
  expectNewFails(newHeader(strField + std::string("\x00\x01\x00\xFF\xFF\xFF\xFF\x0F", 8)),
                 "MemDataSet: Invalid file format.");
  // Many records in a few bytes; a million records without fields.
  expectNewFails(newHeader(intField + std::string("\x00\xFF\xFF\xFF\x7F\x00", 6)), "MemDataSet: Invalid file format.");
  expectNewFails(newHeader(std::string("\x00\x00\x80\x89\x7A", 5)), "MemDataSet: Invalid file format.");
  // Varints past their width.
  expectNewFails(newHeader(intField + std::string("\x00\x01\x00\x80\x80\x80\x80\x80\x01", 9)),
                 "MemDataSet: Invalid file format.");
  // A count above 2147483647 reads nothing.
  TBytesStream in = streamOf(newHeader(std::string("\x80\x80\x80\x80\x08\x00\x00", 7)));
  IMemDataSet t;
  LoadMemDataSetFromStream(&in, 0, nullptr, t);
  EXPECT_EQ(t->GetFieldCount(), 0);
}

// One AnsiString field "S" and no index; records follow.
std::string stringTableHeader(uint32_t records) {
  std::string fields = std::string("\x01\x02\x01" "S" "\x00\x00", 6) + std::string(1, '\0');
  std::string count;
  // Unsigned varint, 7 bits per byte with the lowest first. For example, 300 becomes 0xAC 0x02.
  for (uint32_t v = records; ; v >>= 7) {
    count += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    if (v <= 0x7F) break;
  }
  return newHeader(fields + count);
}

std::string stringRecord(const std::string& value) {
  std::string r(1, '\0');  // present
  // The length uses the same 7-bit varint as the record count.
  for (size_t v = value.size(); ; v >>= 7) {
    r += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    if (v <= 0x7F) break;
  }
  return r + value;
}

TEST(NewDataSetStream, SharedStringsShareOneBlockAndOutliveEachOwner) {
  const std::vector<std::string> values = {"same", "same", "other", "same", ""};
  std::string bytes = stringTableHeader(static_cast<uint32_t>(values.size()));
  for (const auto& v : values) bytes += stringRecord(v);
  IMemDataSet shared, plain;
  TBytesStream a = streamOf(bytes), b = streamOf(bytes);
  // dsioShareStrings makes equal values share one string block; the plain load gives each record
  // its own.
  LoadMemDataSetFromStream(&a, dsioShareStrings, nullptr, shared);
  LoadMemDataSetFromStream(&b, 0, nullptr, plain);
  TMemRecordArray s, p;
  shared->GetRecords(-1, -1, s, 0);
  plain->GetRecords(-1, -1, p, 0);
  ASSERT_EQ(s.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(s[i]->GetAnsiString(0), values[i]);
    EXPECT_EQ(p[i]->GetAnsiString(0), values[i]);
  }
  EXPECT_NE(s[0]->GetStringBlock(0), nullptr);
  EXPECT_EQ(s[0]->GetStringBlock(0), s[1]->GetStringBlock(0));
  EXPECT_EQ(s[0]->GetStringBlock(0), s[3]->GetStringBlock(0));
  EXPECT_NE(s[0]->GetStringBlock(0), s[2]->GetStringBlock(0));
  // The empty string has no block at all.
  EXPECT_EQ(s[4]->GetStringBlock(0), nullptr);
  EXPECT_NE(p[0]->GetStringBlock(0), p[1]->GetStringBlock(0));

  // One owner freed, another changed, another set to null: the last still
  // reads the value (AddressSanitizer sees any early free).
  s[0]->Free();
  s[1]->SetAnsiString(0, "changed");
  EXPECT_EQ(s[3]->GetAnsiString(0), "same");
  s[2]->SetNull(0);
  EXPECT_EQ(s[3]->GetAnsiString(0), "same");
  // The other table's block of an equal value is its own.
  plain = nullptr;
  EXPECT_EQ(s[3]->GetAnsiString(0), "same");
  EXPECT_EQ(s[1]->GetAnsiString(0), "changed");
  shared = nullptr;  // the last owners go with the table
}

// A stream made on the fly: a header, then `records` records cycling
// through ten distinct strings of 1,000 bytes each.
class GeneratedStringStream : public TStream {
 public:
  // All ten bodies hold strings of the same length, so each record has the same size and
  // bodies_[0] gives recordSize_.
  GeneratedStringStream(uint32_t records, bool empty) : header_(stringTableHeader(records)), records_(records) {
    for (int k = 0; k < 10; ++k) bodies_.push_back(stringRecord(empty ? "" : std::string(1000, static_cast<char>('a' + k))));
    recordSize_ = bodies_[0].size();
  }
  // Builds the bytes on demand, so large tables can be read without holding the stream in memory.
  // A position past the header selects record (pos − header) / recordSize, whose body is that
  // record number modulo 10. Each pass of the loop copies up to the end of the current piece.
  Int64 Read(void* buffer, Int64 count) override {
    Int64 done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count && pos_ < Size()) {
      const std::string* piece;
      Int64 offset;
      if (pos_ < static_cast<Int64>(header_.size())) {
        piece = &header_;
        offset = pos_;
      } else {
        const Int64 r = (pos_ - static_cast<Int64>(header_.size())) / static_cast<Int64>(recordSize_);
        piece = &bodies_[static_cast<size_t>(r % 10)];
        offset = (pos_ - static_cast<Int64>(header_.size())) % static_cast<Int64>(recordSize_);
      }
      const Int64 n = std::min(count - done, static_cast<Int64>(piece->size()) - offset);
      std::memcpy(out + done, piece->data() + offset, static_cast<size_t>(n));
      done += n;
      pos_ += n;
    }
    return done;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  // Moves to any position without bounds checks; Read returns nothing once the position is past
  // Size.
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    const Int64 base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
    pos_ = base + offset;
    return pos_;
  }
  Int64 Size() override { return static_cast<Int64>(header_.size()) + static_cast<Int64>(recordSize_) * records_; }

 private:
  std::string header_;
  std::vector<std::string> bodies_;
  size_t recordSize_ = 0;
  Int64 records_;
  Int64 pos_ = 0;
};

// Without the sanitizer, glibc's arena bytes in use plus its mmapped bytes are used.
size_t heapInUse() {
#ifdef PX_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Heap bytes that a loaded table holds: measured while it is alive.
size_t heldByLoad(uint32_t records, bool empty, Byte flags) {
  // The stream is created before the first measurement, so its own buffers are not counted.
  GeneratedStringStream in(records, empty);
  const size_t before = heapInUse();
  IMemDataSet t;
  LoadMemDataSetFromStream(&in, flags, nullptr, t);
  const size_t after = heapInUse();
  EXPECT_EQ(t->GetRecordCount(), static_cast<Integer>(records));
  // The last record holds body (records − 1) % 10; for 100000 records that is 9, a string of 'j'.
  EXPECT_EQ(t->Last()->GetAnsiString(0), empty ? "" : std::string(1000, static_cast<char>('a' + (records - 1) % 10)));
  // Clamped at 0 so that freeing during the load cannot make the difference wrap around.
  return after > before ? after - before : 0;
}

TEST(NewDataSetStream, SharedStringsKeepOneCopyOfEachDistinctValue) {
  // What the strings cost: the load with them less the same records empty.
  const size_t records = heldByLoad(100000, true, dsioShareStrings);
  const size_t shared = heldByLoad(100000, false, dsioShareStrings);
  EXPECT_LT(shared, records + 5000000) << "records alone " << records;
  // Without sharing every record has its own copy (10,000 here, 10 MB).
  const size_t plainRecords = heldByLoad(10000, true, 0);
  const size_t plain = heldByLoad(10000, false, 0);
  EXPECT_GT(plain, plainRecords + 9000000);
}

// Every strict prefix must throw and leave t null, and with dsioNoExceptions it must give a null
// table without throwing.
TEST(NewDataSetStream, EveryPrefixFailsCleanly) {
  const std::string full = fixture("new_table.dat");
  for (size_t n = 0; n < full.size(); ++n) {
    TBytesStream in = streamOf(full.substr(0, n));
    IMemDataSet t;
    EXPECT_THROW(LoadMemDataSetFromStream(&in, 0, nullptr, t), Exception) << n;
    EXPECT_EQ(t, nullptr);
    TBytesStream again = streamOf(full.substr(0, n));
    LoadMemDataSetFromStream(&again, dsioNoExceptions, nullptr, t);
    EXPECT_EQ(t, nullptr);
  }
}

}  // namespace
}  // namespace px
