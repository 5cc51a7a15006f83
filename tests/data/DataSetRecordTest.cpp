// Records: typed access, nulls, conversions, comparison; calculated and
// lookup fields, sorting, natural order, cloning, enumeration, string set.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>

#include "DataTestSupport.h"
#include "data/UnitDataSet.h"

namespace px {
namespace {

using test::ErrorOf;

// Each new field starts null, and reading a null through a typed getter gives the type's zero or
// empty value without an error. Setters keep the field's index up to date. A wrong type or a bad
// field index or name raises an EDatasetException whose message names the dataset and the field.
TEST(DataSetRecord, TypedAccessAndNulls) {
  // The '#' after W gives W a unique hashed index; it is index 0, as the duplicate message below
  // shows.
  IMemDataSet t = CreateMemDataSetFromSpec("R", "I:int;W:word#S:astr;U:ustr;G:guid;O:bool");
  // D is added after the spec with mffOptional, so it is the only field that IsComplete skips at
  // the check further down.
  t->AddField(mftDouble, "D", mffOptional);
  TMemRecord* r = t->AddRecord();
  // Every field starts null, the optional D included.
  for (int f = 0; f < t->GetFieldCount(); ++f) EXPECT_TRUE(r->IsNull(f)) << f;
  EXPECT_EQ(r->GetInteger(0), 0);
  EXPECT_EQ(r->GetAnsiString(2), "");
  // Incomplete because required fields are still null, not because of D.
  EXPECT_FALSE(r->IsComplete());
  // A Word field is not widened to Integer: the getter must match the declared type, and the
  // message names both types.
  EXPECT_EQ(ErrorOf([&] { r->GetInteger(1); }),
            "Invalid field type. Dataset: [\"R\"] Field: [1,\"W\"] FieldType: [\"mftWord\"] Accessed as: [\"mftInteger\"]");
  EXPECT_EQ(ErrorOf([&] { r->GetInteger(99); }), "Field index out of range. Dataset: [\"R\"] FieldIndex: [99]");
  r->SetInteger(0, -7);
  r->SetWord(1, 65535);
  // The three-byte value with an embedded NUL survives whole, so AnsiString values carry their
  // length rather than ending at a zero byte.
  r->SetAnsiString(2, std::string("a\0b", 3));
  r->SetUnicodeString(3, u"\u20AC");
  r->SetGUID(4, TextToGUID("{B84BC84B-14FC-451F-A0BF-7C19BCFCB5C6}"));
  r->SetBoolean(5, true);
  EXPECT_TRUE(r->IsComplete());  // D is optional
  EXPECT_EQ(r->GetAnsiString(2), std::string("a\0b", 3));
  EXPECT_EQ(r->GetUnicodeString(3), u"\u20AC");
  // GetAsString turns the UnicodeString into a single-byte string: the one code unit becomes the
  // one byte 0x80.
  EXPECT_EQ(r->GetAsString(3), "\x80");
  EXPECT_EQ(r->GetAsString(4), "{B84BC84B-14FC-451F-A0BF-7C19BCFCB5C6}");
  EXPECT_EQ(r->GetAsString(5), "True");
  // A null field renders as an empty string, even for a numeric type.
  EXPECT_EQ(r->GetAsString(6), "");
  // SetNull takes the record out of the index; SetNull(false) puts it back with 0.
  EXPECT_EQ(t->FindWord(0, 65535), r);
  r->SetNull(1, true);
  EXPECT_EQ(t->FindWord(0, 65535), nullptr);
  // The nulled Word reads as 0, so this key is no longer 65535 as far as lookups go.
  EXPECT_EQ(r->GetWord(1), 0);
  r->SetNull(1, false);
  EXPECT_EQ(t->FindWord(0, 0), r);
  r->SetNull(2, true);
  EXPECT_EQ(r->GetAnsiString(2), "");
  EXPECT_EQ(r->GetIntegerByName("I"), -7);
  // Unknown names are refused, not mapped to a default field.
  EXPECT_EQ(ErrorOf([&] { r->GetIntegerByName("Nope"); }), "Field not found. Dataset: [\"R\"] Fieldname: [\"Nope\"]");
  // A duplicate keeps the old value and index entry.
  TMemRecord* r2 = t->AddRecord();
  // r2 takes key 5, distinct from r's key 0, so this set succeeds.
  r2->SetWord(1, 5);
  // 0 is already r's key in the unique index, so the set is refused and the message names both the
  // field and the index.
  EXPECT_EQ(ErrorOf([&] { r2->SetWord(1, 0); }),
            "Duplicate value in unique index. Dataset: [\"R\"] Field: [1,\"W\"] Index: [0,\"W\"]");
  EXPECT_EQ(r2->GetWord(1), 5);
  EXPECT_EQ(t->FindWord(0, 5), r2);
  r2->SetNull(1, true);
  // Un-nulling would give r2 the value 0, which r holds, so it throws and the field stays null.
  EXPECT_THROW(r2->SetNull(1, false), EDatasetException);  // 0 is r's
  EXPECT_TRUE(r2->IsNull(1));
}

// One record is reused for every case. Each case sets one field and checks only that field's three
// conversions, so values left by earlier cases do not matter.
TEST(DataSetRecord, Conversions) {
  IMemDataSet t = CreateMemDataSetFromSpec("C", "i:int;l:i64;s:astr;f:flt;d:dbl;c:curr;b:bool;w:word;y:byte;u:ustr");
  TMemRecord* r = t->AddRecord();
  struct Case {
    std::function<void()> set;
    int field;
    const char* text;
    Integer asInt;
    bool asBool;
  };
  // Int64 0x100000005 gives 5 as an Integer, so only the low 32 bits remain. "$1F" parses as hex
  // 31, while "12x" gives 0 without throwing. Doubles and currencies round half to even: 2.5 gives
  // 2, 3.5 gives 4, -2.5 gives -2. Currency raw 25000 prints as 2.5, so the raw value holds four
  // decimal places. Only the text "true" or a nonzero number reads as a true boolean.
  const Case cases[] = {
      {[&] { r->SetInteger(0, -12); }, 0, "-12", -12, true},
      {[&] { r->SetInt64(1, 0x100000005LL); }, 1, "4294967301", 5, true},
      {[&] { r->SetAnsiString(2, "$1F"); }, 2, "$1F", 31, false},
      {[&] { r->SetAnsiString(2, "true"); }, 2, "true", 0, true},
      {[&] { r->SetAnsiString(2, "12x"); }, 2, "12x", 0, false},
      {[&] { r->SetSingle(3, 0.1f); }, 3, "0.100000001490116", 0, true},
      {[&] { r->SetDouble(4, 2.5); }, 4, "2.5", 2, true},
      {[&] { r->SetDouble(4, 3.5); }, 4, "3.5", 4, true},
      {[&] { r->SetDouble(4, -2.5); }, 4, "-2.5", -2, true},
      {[&] { r->SetCurrency(5, Currency::FromRaw(25000)); }, 5, "2.5", 2, true},
      {[&] { r->SetCurrency(5, Currency::FromRaw(35000)); }, 5, "3.5", 4, true},
      {[&] { r->SetCurrency(5, Currency::FromRaw(12345)); }, 5, "1.2345", 1, true},
      {[&] { r->SetBoolean(6, false); }, 6, "False", 0, false},
      {[&] { r->SetWord(7, 65535); }, 7, "65535", 65535, true},
      {[&] { r->SetByte(8, 0); }, 8, "0", 0, false},
      {[&] { r->SetUnicodeString(9, u"42"); }, 9, "42", 42, true},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(r->GetAsString(c.field), c.text) << c.text;
    EXPECT_EQ(r->GetAsInteger(c.field), c.asInt) << c.text;
    EXPECT_EQ(r->GetAsBoolean(c.field), c.asBool) << c.text;
  }
  // NaN has no integer value, so GetAsInteger raises EInvalidOp instead of returning a number.
  r->SetDouble(4, std::nan(""));
  EXPECT_THROW(r->GetAsInteger(4), EInvalidOp);
}

TEST(DataSetRecord, CompareAndMoveToFront) {
  IMemDataSet t = CreateMemDataSetFromSpec("C", "i:int;s:astr");
  TMemRecord* a = t->AddRecord();
  TMemRecord* b = t->AddRecord();
  TMemRecord* c = t->AddRecord();
  // Two nulls are equal both ways; a null sorts first; a nil record first of all.
  EXPECT_EQ(a->Compare(b, 0), 0);
  EXPECT_EQ(b->Compare(a, 0), 0);
  a->SetInteger(0, 1);
  EXPECT_EQ(a->Compare(b, 0), 1);
  EXPECT_EQ(b->Compare(a, 0), -1);
  // A nil record ties with a record whose field is null (0), and sorts before a set value (-1).
  EXPECT_EQ(TMemRecord::Compare(nullptr, b, 0), 0);
  EXPECT_EQ(TMemRecord::Compare(nullptr, a, 0), -1);
  b->SetInteger(0, 2);
  EXPECT_EQ(a->Compare(b, 0), -1);
  a->SetAnsiString(1, "a");
  b->SetAnsiString(1, "B");
  // Compare on AnsiString uses locale order, unlike the byte order of an AnsiString index shown in
  // OrderedFindsAndKeyOrders.
  EXPECT_EQ(a->Compare(b, 1), -1);  // locale order: a before B
  IMemDataSet other = CreateMemDataSetFromSpec("O", "i:int");
  TMemRecord* o = other->AddRecord();
  o->SetInteger(0, 1);
  // Records from two datasets cannot be compared; the message is only "Error.".
  EXPECT_EQ(ErrorOf([&] { a->Compare(o, 0); }), "Error.");
  // MoveToFront relinks c as the head. The rest keep their order (a, b) and the count stays 3.
  c->MoveToFront();
  EXPECT_EQ(t->First(), c);
  EXPECT_EQ(c->GetNext(), a);
  EXPECT_EQ(t->Last(), b);
  EXPECT_EQ(b->GetPrior(), a);
  EXPECT_EQ(t->GetRecordCount(), 3);
}

// Ranks must order exactly as Compare does, pair by pair: texts that differ
// only in case, accents, ignorable characters or a trailing or embedded NUL,
// Windows-1252 letters, surrogates, natural order, doubles, nulls and nil.
TEST(DataSetRecord, RanksOrderAsCompareDoes) {
  // Four fields are ranked: plain AnsiString, UnicodeString, a natural-order AnsiString and a
  // Double.
  IMemDataSet t = CreateMemDataSetFromSpec("K", "a:astr;u:ustr");
  t->AddField(mftAnsiString, "n", mffNaturalOrder);
  t->AddField(mftDouble, "d", 0);
  // "a" and "\xE9" appear twice in the pool, so equal texts, and therefore equal ranks, are drawn
  // often.
  const std::string ansi[] = {"",     "a",      "A",      "b",           "ab",   "a b",  "a-b",       "ab\x01",
                              "\x01ab", "\xE9",   "e",      "E",           "\xEB",  "\x80",  "\x8C",       "\x9C",
                              "ss",   "\xDF",   "ae",     "\xC6",         "10",   "9",    "x10",       "x9",
                              "a",    "\xE9",   std::string("a\0b", 3), std::string("a\0", 2), "z",  "Z",  "\xE4", "a\xAD"};
  const std::u16string unicode[] = {u"", u"e\u0301", u"\u00E9", u"\U0001F600", u"\uFFFF", std::u16string(u"a\0", 2),
                                    u"a", u"\xD800", u"\uFF21", u"A", u"\u00E9", u"\u0142", u"l"};
  // The fixed seed makes the drawn texts the same on every run, so a failing pair can be
  // reproduced.
  std::mt19937 random(3);
  // Slot 0 holds nullptr, so the nil record is ranked and compared as well.
  std::vector<TMemRecord*> records{nullptr};
  for (int i = 0; i < 160; ++i) {
    TMemRecord* r = t->AddRecord();
    records.push_back(r);
    // Records with i = 5, 22, 39 and so on stay null in every field.
    if (i % 17 == 5) continue;  // every field null
    std::string a = ansi[random() % std::size(ansi)];
    // Every third record joins two texts, so NULs and separators also appear inside longer values.
    if (i % 3 == 0) a += ansi[random() % std::size(ansi)];
    r->SetAnsiString(0, a);
    r->SetUnicodeString(1, unicode[random() % std::size(unicode)] + unicode[random() % std::size(unicode)]);
    r->SetAnsiString(2, ansi[random() % std::size(ansi)]);
    // Both zeros, NaN and a repeated 1.5 test how doubles tie and order.
    const double doubles[] = {1.5, -0.0, 0.0, std::nan(""), -3, 1.5};
    r->SetDouble(3, doubles[random() % std::size(doubles)]);
  }
  for (Integer field = 0; field < 4; ++field) {
    // One rank per input slot, nil included, so ranks index in parallel with records.
    const std::vector<Int64> ranks = TMemRecord::RankByField(records, field);
    ASSERT_EQ(ranks.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
      for (size_t j = 0; j < records.size(); ++j) {
        const int expected = TMemRecord::Compare(records[i], records[j], field);
        // The sign of the rank difference must equal Compare's result for all 161 × 161 pairs of
        // each field.
        const int got = (ranks[i] > ranks[j]) - (ranks[i] < ranks[j]);
        ASSERT_EQ(got, expected) << "field " << field << " records " << i << ", " << j;
      }
  }
  IMemDataSet other = CreateMemDataSetFromSpec("O", "a:astr");
  TMemRecord* o = other->AddRecord();
  o->SetAnsiString(0, "a");
  // Ranking records from two datasets fails just as Compare does.
  EXPECT_EQ(ErrorOf([&] { TMemRecord::RankByField({records[1], o}, 0); }), "Error.");
}

TEST(DataSetIndexes, OrderedFindsAndKeyOrders) {
  // '*' marks ordered unique indexes and '+' a non-unique ordered one. This gives index 0 on k, 1
  // on n, 2 on s, 3 on u and 4 on d.
  IMemDataSet t = CreateMemDataSetFromSpec("O", "k:int*n:int+s:astr*u:ustr*d:dbl*");
  const int keys[] = {10, 20, 30};
  for (int k : keys) t->AddRecord()->SetInteger(0, k);
  struct F {
    int key;
    Byte flags;
    int expect;  // 0 = nil
  } finds[] = {{15, mfAtOrAfter, 20}, {15, mfAtOrBefore, 10}, {5, mfAtOrBefore, 0}, {35, mfAtOrAfter, 0},
               {20, 0, 20},           {15, 0, 0},             {20, 3, 20}};
  for (const auto& f : finds) {
    TMemRecord* r = t->FindInteger(0, f.key, f.flags);
    EXPECT_EQ(r ? r->GetInteger(0) : 0, f.expect) << f.key << "/" << int(f.flags);
  }
  // An Int64 key inside Integer range is just not found; 2147483648 cannot fit an Integer index
  // and is refused.
  EXPECT_EQ(t->FindInt64(0, 2147483647LL), nullptr);
  EXPECT_EQ(ErrorOf([&] { t->FindInt64(0, 2147483648LL); }), "Value out of range.");
  // A Word key on an Integer index is a type error.
  EXPECT_EQ(ErrorOf([&] { t->FindWord(0, 1); }), "Invalid field/index type.");
  // Byte order of AnsiString keys, signed code units of UnicodeString keys.
  TMemRecord* r = t->First();
  r->SetAnsiString(2, "a");
  r->GetNext()->SetAnsiString(2, "B");
  r->GetNext()->GetNext()->SetAnsiString(2, "ab");
  std::string order;
  for (TMemRecord* x : t->SetEnumeratorIndex(2)) order += x->GetAnsiString(2) + ",";
  // 'B' (0x42) sorts before 'a' (0x61), the reverse of the locale order Compare uses.
  EXPECT_EQ(order, "B,a,ab,");
  r->SetUnicodeString(3, u"A");
  // Read as signed 16-bit, 0xC4E0 is negative, so it sorts before 'A'. 0x4E00 is positive and
  // larger than 0x41, so it sorts last.
  r->GetNext()->SetUnicodeString(3, std::u16string(1, char16_t(0xC4E0)));
  r->GetNext()->GetNext()->SetUnicodeString(3, std::u16string(1, char16_t(0x4E00)));
  EXPECT_EQ(t->FirstInIndex(3), r->GetNext());
  EXPECT_EQ(t->LastInIndex(3), r->GetNext()->GetNext());
  // NaN sorts after +infinity.
  r->SetDouble(4, std::nan(""));
  r->GetNext()->SetDouble(4, INFINITY);
  r->GetNext()->GetNext()->SetDouble(4, -1);
  EXPECT_EQ(t->LastInIndex(4), r);
  // The index finds NaN by equality, so NaN keys are looked up like any other value.
  EXPECT_EQ(t->FindDouble(4, std::nan("")), r);
  // Checks that the ordered structure is still consistent after NaN and infinity were inserted.
  t->CheckIndexIntegrity(4);
  // Non-unique: setting the same key again moves the record behind its equals.
  TMemRecord *a = t->First(), *b = a->GetNext(), *c = b->GetNext();
  for (TMemRecord* x : {a, b, c}) x->SetInteger(1, 7);
  // Setting b's key to the same 7 again moves b behind c, so the index order is a, c, b.
  b->SetInteger(1, 7);
  TMemRecordArray recs;
  // Collects index 1's records in index order.
  t->GetRecords(1, 1, recs, 0);
  EXPECT_EQ(recs, (TMemRecordArray{a, c, b}));
  // A plain find returns the first of equal keys, and mfAtOrBefore returns the last.
  EXPECT_EQ(t->FindInteger(1, 7), a);
  EXPECT_EQ(t->FindInteger(1, 7, mfAtOrBefore), b);
}

TEST(DataSetIndexes, StaticIndexesAndHashSpecials) {
  // f and y each get a hashed unique index: index 0 on f and index 1 on y.
  IMemDataSet t = CreateMemDataSetFromSpec("S", "k:int;f:flt#y:byte#");
  TMemRecord* first = nullptr;
  for (int i = 0; i < 100; ++i) {
    TMemRecord* r = t->AddRecord();
    // Keys 0 to 9 repeat ten times each; the first record with key 3 is the one with i = 3.
    r->SetInteger(0, i % 10);
    if (i == 3) first = r;
  }
  // The static ordered unique index accepts the 100 records despite the repeated keys and keeps
  // all of them.
  const Integer s = t->AddIndex("st", 0, mitOrderedUniqueStatic);
  EXPECT_EQ(t->FindInteger(s, 3), first);  // equal keys: the earliest record first
  int n = 0;
  for (TMemRecord* r = t->FirstInIndex(s); r; r = r->NextInIndex(s)) ++n;
  EXPECT_EQ(n, 100);
  // The nulled record leaves the static index, so the enumeration below counts 99.
  t->First()->SetNull(0, true);
  n = 0;
  for (TMemRecord* r : t->SetEnumeratorIndex(s)) {
    (void)r;
    ++n;
  }
  EXPECT_EQ(n, 99);
  // Hash: 0.0 and -0.0 are two keys; flags are ignored.
  t->First()->SetSingle(1, 0.0f);
  t->First()->GetNext()->SetSingle(1, -0.0f);
  // mfAtOrAfter is ignored. The second record, holding -0.0, is found, not the first, which holds
  // 0.0.
  EXPECT_EQ(t->FindSingle(0, -0.0f, mfAtOrAfter), t->First()->GetNext());
  // Byte keys: one record per value.
  t->First()->SetByte(2, 9);
  // Index 1 on y is unique, so a second 9 is refused.
  EXPECT_THROW(t->Last()->SetByte(2, 9), EDatasetException);
  EXPECT_EQ(t->FindByte(1, 9), t->First());
}

// The hash table doubles when full, shrinks to a quarter below a quarter
// full, never under 256 buckets; a byte key is its own bucket.
TEST(DataSetIndexes, HashIndexGrowsAndShrinksAtItsLimits) {
  IMemDataSet t = CreateMemDataSetFromSpec("H", "k:int#");
  // An empty hash index starts at the 256-bucket floor.
  EXPECT_EQ(t->GetIndexBucketCount(0), 256);
  std::vector<TMemRecord*> recs;
  auto add = [&](Integer key) {
    recs.push_back(t->AddRecord());
    recs.back()->SetInteger(0, key);
  };
  for (Integer i = 0; i < 256; ++i) add(i);
  EXPECT_EQ(t->GetIndexBucketCount(0), 256);
  add(256);  // the 257th key finds 256 entries in 256 buckets
  EXPECT_EQ(t->GetIndexBucketCount(0), 512);
  // Freeing all 257 records never shrinks below 512. A quarter of 512 is 128, which is under the
  // 256 floor.
  while (recs.size() > 0) {
    recs.back()->Free();
    recs.pop_back();
  }
  EXPECT_EQ(t->GetIndexBucketCount(0), 512);  // 512 stays, down to no entry at all

  // Growth goes 256 → 512 at the 257th key, → 1024 at the 513th and → 2048 at the 1025th.
  for (Integer i = 0; i < 1025; ++i) add(i);
  ASSERT_EQ(t->GetIndexBucketCount(0), 2048);
  // This leaves 512 entries in 2048 buckets, exactly a quarter, which is not below a quarter, so
  // no shrink yet.
  while (recs.size() > 512) {
    recs.back()->Free();
    recs.pop_back();
  }
  EXPECT_EQ(t->GetIndexBucketCount(0), 2048);
  recs.back()->SetNull(0);  // leaving the index is what counts, not freeing
  // 511 entries is below a quarter, so the table shrinks to 2048 / 4 = 512.
  EXPECT_EQ(t->GetIndexBucketCount(0), 512);
  // After the rehash, every remaining key is still found. The nulled record is looked up with -1,
  // which no record holds, so the result must be nil.
  for (TMemRecord* r : recs) EXPECT_EQ(t->FindInteger(0, r->IsNull(0) ? -1 : r->GetInteger(0)), r->IsNull(0) ? nullptr : r);
  t->CheckIndexIntegrity(0);
  for (Integer i = 0; i < 1025; ++i) add(5000 + i);
  // 511 + 1025 = 1536 entries: from 512 buckets the table doubles at the 513th and 1025th entries,
  // reaching 2048.
  ASSERT_EQ(t->GetIndexBucketCount(0), 2048);
  t->Clear();
  // Clear drops the table back to the floor.
  EXPECT_EQ(t->GetIndexBucketCount(0), 256);
  recs.clear();

  // A full byte index stays at 256 buckets, also on a refused duplicate.
  IMemDataSet b = CreateMemDataSetFromSpec("B", "k:byte#");
  for (Integer i = 0; i < 256; ++i) b->AddRecord()->SetByte(0, static_cast<Byte>(i));
  EXPECT_EQ(b->GetIndexBucketCount(0), 256);
  TMemRecord* extra = b->AddRecord();
  EXPECT_THROW(extra->SetByte(0, 7), EDatasetException);
  EXPECT_EQ(b->GetIndexBucketCount(0), 256);
  // After the refused duplicate, each of the 256 byte values still finds its own record.
  for (Integer i = 0; i < 256; ++i) EXPECT_EQ(b->FindByte(0, static_cast<Byte>(i))->GetByte(0), i);
  b->CheckIndexIntegrity(0);
  // Other kinds have no buckets.
  IMemDataSet o = CreateMemDataSetFromSpec("O", "k:int*");
  EXPECT_EQ(o->GetIndexBucketCount(0), 0);
}

TEST(DataSetExtras, CalculatedAndLookupFields) {
  // The '#' after id and after w gives the source hashed unique indexes 0 and 1.
  IMemDataSet src = CreateMemDataSetFromSpec("Src", "id:int#w:word#name:astr");
  for (int i = 1; i <= 3; ++i) {
    TMemRecord* r = src->AddRecord();
    r->SetInteger(0, i);
    r->SetWord(1, static_cast<Word>(i * 100));
    r->SetAnsiString(2, "N" + std::to_string(i));
  }
  IMemDataSet t = CreateMemDataSetFromSpec("T", "ref:int;wref:word");
  TMemRecord* a = t->AddRecord();
  TMemRecord* b = t->AddRecord();
  a->SetInteger(0, 2);
  a->SetWord(1, 300);
  b->SetInteger(0, 9);
  // The arguments are the source's field 2 (name), the source's index 0 (on id), and this table's
  // key field 0 (ref).
  const Integer lk = t->AddLookupField("Name", src, 2, 0, 0);
  const Integer wk = t->AddLookupField("WName", src, 2, 1, 1);  // Word key: its own typed find
  EXPECT_EQ(t->GetFieldFlags(lk), mffOptional | mffCalculated);
  // a's ref is 2 and matches the source id 2, so the lookup reads "N2". b's ref is 9 and has no
  // match, so b reads as null and empty.
  EXPECT_EQ(a->GetAnsiString(lk), "N2");
  EXPECT_FALSE(a->IsNull(lk));
  EXPECT_EQ(b->GetAnsiString(lk), "");
  EXPECT_TRUE(b->IsNull(lk));
  // a's wref is 300, which is the w of the source record with id 3.
  EXPECT_EQ(a->GetAnsiString(wk), "N3");
  EXPECT_TRUE(b->IsNull(wk));  // key null
  int calls = 0;
  // The calculated field is field 4, after ref, wref, Name and WName. The callback decides both
  // the value and its nullness.
  const Integer c = t->AddCalculatedInt64Field("Twice", [&](TMemRecord& r, Integer, Int64& v, bool& isNull) {
    ++calls;
    isNull = r.IsNull(0);
    v = r.GetInteger(0) * 2LL;
  });
  EXPECT_EQ(a->GetInt64(c), 4);
  EXPECT_EQ(a->GetAsString(c), "4");
  // Two reads call the event at least twice, because the value is computed on each read.
  EXPECT_GE(calls, 2);  // nothing cached
  EXPECT_EQ(ErrorOf([&] { a->SetInt64(c, 1); }), "Cannot set value of a calculated field. Dataset: [\"T\"] Field: [4,\"Twice\"]");
  // Field index 5 in this message and in the next one shows that a refused add leaves no field
  // behind.
  EXPECT_EQ(ErrorOf([&] { t->AddCalculatedWordField("X", nullptr); }),
            "No event specified for field. Dataset: [\"T\"] Field: [5,\"X\"] FieldType: [\"mftWord\"]");
  EXPECT_EQ(ErrorOf([&] { t->AddLookupField("X", nullptr, 0, 0, 0); }),
            "Source dataset is not assigned for new lookup field. Dataset: [\"T\"] Field: [5,\"X\"]");
  EXPECT_EQ(ErrorOf([&] { t->AddLookupField("X", src, 0, 7, 0); }), "Index index out of range. Dataset: [\"T\"] IndexIndex: [7]");
  // A calculated field cannot carry an index; only the message's start is checked.
  EXPECT_EQ(ErrorOf([&] { t->AddIndex("", c, mitOrderedUnique); }).substr(0, 20), "Cannot add fields, i");
  // FindByMany on single-field indexes.
  EXPECT_EQ(src->FindByMany(0, {2}), src->First()->GetNext());
  // 70000 does not fit the Word index, and the result is nil rather than an error.
  EXPECT_EQ(src->FindByMany(1, {70000}), nullptr);
  EXPECT_EQ(ErrorOf([&] { src->FindByMany(0, {1, 2}); }),
            "Invalid number of fields in multifield lookup (ByMany). Dataset: [\"Src\"] Expected: [1] Given: [2]");
  EXPECT_EQ(ErrorOf([&] { src->FindByMany(0, {"x"}); }), "Invalid field/index type.");
  IMemDataSet names = CreateMemDataSetFromSpec("N", "n:astr*");
  names->AddRecord()->SetAnsiString(0, "abc");
  EXPECT_EQ(names->FindByMany(0, {"abc"}), names->First());
  EXPECT_EQ(names->FindByMany(0, {AnsiString("abc")}), names->First());
  // A UTF-16 key can search an AnsiString index: it is not found as an exact key, but mfAtOrBefore
  // returns "abc".
  EXPECT_EQ(names->FindByMany(0, {char16_t(0x4E00)}, mfAtOrBefore), names->First());
  EXPECT_EQ(names->FindByMany(0, {char16_t(0x4E00)}), nullptr);
}

TEST(DataSetExtras, StableSortsAndExceptionSafety) {
  IMemDataSet t = CreateMemDataSetFromSpec("S", "k:int;s:astr;n:int");
  std::vector<TMemRecord*> recs;
  for (int i = 0; i < 200; ++i) {
    TMemRecord* r = t->AddRecord();
    // Keys (i * 7) % 5 cover 0 to 4 with many ties. n records the order in which records were
    // added, and s is null when i is a multiple of 3.
    r->SetInteger(0, (i * 7) % 5);
    r->SetInteger(2, i);
    if (i % 3) r->SetAnsiString(1, std::string(1, static_cast<char>('a' + i % 4)));
    recs.push_back(r);
  }
  // Walks the list. Equal keys must keep n rising, which shows the sort is stable; different keys
  // must strictly follow the direction.
  auto check = [&](bool descending) {
    int prevKey = descending ? 99 : -1, prevN = -1;
    for (TMemRecord* r = t->First(); r; r = r->GetNext()) {
      const int k = r->GetInteger(0), n = r->GetInteger(2);
      if (k == prevKey) {
        EXPECT_GT(n, prevN);  // ties keep their order
      } else {
        EXPECT_TRUE(descending ? k < prevKey : k > prevKey);
      }
      prevKey = k;
      prevN = n;
    }
  };
  t->SortByField(0);
  check(false);
  // Sorting by n first restores the order records were added in, so the descending sort below is
  // checked for stability from a known order.
  t->SortByField(2);
  t->Sort([](TMemRecord* a, TMemRecord* b) { return a->GetInteger(0) >= b->GetInteger(0); });
  check(true);
  EXPECT_EQ(t->GetRecordCount(), 200);
  // Several fields: nulls first.
  t->SortByFields({"s", 2});
  EXPECT_TRUE(t->First()->IsNull(1));
  // An exception from the compare event leaves the list as it was.
  std::vector<TMemRecord*> before;
  for (TMemRecord* r = t->First(); r; r = r->GetNext()) before.push_back(r);
  int calls = 0;
  // The event throws on its 150th call, part-way through the sort.
  EXPECT_THROW(t->Sort([&](TMemRecord*, TMemRecord*) -> bool {
    if (++calls == 150) throw Exception("stop");
    return false;
  }),
               Exception);
  std::vector<TMemRecord*> after;
  for (TMemRecord* r = t->First(); r; r = r->GetNext()) after.push_back(r);
  EXPECT_EQ(after, before);
  std::vector<TMemRecord*> back;
  // The backward walk also matches, so the prior links were restored along with the next links.
  for (TMemRecord* r = t->Last(); r; r = r->GetPrior()) back.push_back(r);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, before);
  // An unknown name resolves to index -1 and fails as out of range.
  EXPECT_EQ(ErrorOf([&] { t->SortByFieldName("zz"); }), "Field index out of range. Dataset: [\"S\"] FieldIndex: [-1]");
}

TEST(DataSetExtras, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expect;
  } cases[] = {
      {"x9", "x10", -1},   {"x05", "x5", -1},     {"x5", "x05", 1},   {"A", "a", -1},       {"a", "A", 1},
      {"\xDF", "SS", 1},   {"\xDF", "ST", -1},    {"x19", "x100", -1}, {"\x8C", "\x9C", -1}, {"\x9C", "OE", 1},
      {"\xC9t\xE9", "ETE", 1}, {"abc", "abc", 0}, {"", "a", -1},      {"x1a", "x12", -1},   {"a2b10", "a2b9", 1},
  };
  // Each pair is checked both ways, so the order must be antisymmetric: "x9" < "x10" because digit
  // runs compare as numbers, and "x05" < "x5" because leading zeros only break ties.
  for (const auto& c : cases) {
    EXPECT_EQ(NaturalCompareAnsi(c.a, c.b), c.expect) << c.a << " vs " << c.b;
    EXPECT_EQ(NaturalCompareAnsi(c.b, c.a), -c.expect) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(NaturalCompareUnicode(u"x9", u"x10"), -1);
  EXPECT_EQ(NaturalCompareUnicode(u"\u4E00", u"Y"), 1);  // folds as Y, then the code units decide
  IMemDataSet t = CreateMemDataSet();
  t->AddField(mftAnsiString, "n", mffNaturalOrder);
  for (const char* s : {"file10", "File9", "file1"}) t->AddRecord()->SetAnsiString(0, s);
  // The same field is listed twice; the result must still be a plain natural order.
  t->SortByFields({0, 0});
  // Natural order puts file1 before File9 and file10 last, with case not deciding between them.
  EXPECT_EQ(t->First()->GetAnsiString(0), "file1");
  EXPECT_EQ(t->Last()->GetAnsiString(0), "file10");
}

TEST(DataSetExtras, CloneEnumerationAndStringSet) {
  // The last argument sets the double tag, as GetDoubleTag on the clone shows.
  IMemDataSet t = CreateMemDataSetFromSpec("C", "k:int#s:astr*", nullptr, 1.5);
  t->SetTag(4);
  t->SetFieldTag(1, 9);
  IMemDataSet c = t->Clone();
  EXPECT_TRUE(c->SameStructure(t));
  EXPECT_EQ(c->GetDoubleTag(), 1.5);
  EXPECT_EQ(c->GetTag(), 4);
  c->SetFieldTag(1, 10);
  EXPECT_EQ(t->GetFieldTag(1), 9);
  // A field tag belongs to the structure: changing it on the clone breaks SameStructure, while t
  // keeps its own tag 9.
  EXPECT_FALSE(c->SameStructure(t));
  for (int i = 0; i < 300; ++i) c->AddRecord()->SetInteger(0, i);
  EXPECT_EQ(c->FindInteger(0, 299)->GetInteger(0), 299);
  // Records added to the clone do not appear in t.
  EXPECT_EQ(t->GetRecordCount(), 0);
  // Freeing the current record inside a loop goes on with the next one.
  int seen = 0;
  // Deleting the current record inside the loop does not end it: all 300 records are visited and
  // the 150 odd ones are removed.
  for (TMemRecord* r : c->SetEnumeratorIndex(0)) {
    ++seen;
    if (r->GetInteger(0) % 2) delete r;
  }
  EXPECT_EQ(seen, 300);
  EXPECT_EQ(c->GetRecordCount(), 150);
  std::vector<Integer> values;
  c->GetIntegerValues(0, -1, values, mgBackwards);
  // Read backwards, the largest remaining key, 298, comes first.
  EXPECT_EQ(values.front(), 298);
  EXPECT_EQ(values.size(), 150u);

  TAnsiStringSet set(false);
  // Both texts are built at run time, so they live in separate buffers before interning.
  AnsiString one = std::string("same") + "text", two = std::string("sam") + "etext";
  const std::string_view v1 = set.Intern(one);
  const std::string_view v2 = set.Intern(two);
  // Equal texts intern to one stored copy, so both views share a data pointer and Count stays 1.
  EXPECT_EQ(v1.data(), v2.data());
  // Interning does not change the argument's value.
  EXPECT_EQ(two, "sametext");
  EXPECT_EQ(set.Count(), 1);
}

}  // namespace
}  // namespace px
