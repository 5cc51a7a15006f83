/*
 * Reads one table from a binary stream into a new in-memory dataset. LoadMemDataSetFromStream
 * applies the flags (start position, static index mapping, shared strings, silent failure) and
 * runs a TDataSetBinaryStreamer. Its Load checks the leading number, then ReadDataSet reads the
 * header, the field list, the index list and the records, in that order, each through the small
 * Read* decoders. Those decoders reach the stream through reader_, which points at a byte reader
 * local to Load and is cleared on every exit. Any failure discards the partly built dataset and
 * the string set before the exception propagates.
 */
#include "data/UnitDataSetIO.h"

#include <climits>
#include <cstring>

#include "data/UnitDataSetIOOldReader.h"
#include "platform/core/CodePages.h"

namespace px {
namespace {

// The first value of the stream must equal this, or Load reports an unknown version.
constexpr uint64_t Magic = 0x10203040;
// Records of a table without fields take no bytes, so the stream cannot
// bound their number; this does instead.
constexpr uint64_t MaxEmptyRecords = 65536;

// Handed to the byte reader as its failure action, and also called directly by every format check
// in this file.
void invalidFormat() { throw EDataSetIOException("MemDataSet: Invalid file format."); }

// Entry k replaces index kind k read from the stream when MapToStatic is set; ReadDataSet rejects
// kinds above mitOrderedNonUniqueStatic before indexing into it.
constexpr TMemIndexType StaticMap[] = {mitNone, mitUnorderedUnique, mitOrderedUniqueStatic,
                                       mitOrderedNonUniqueStatic, mitOrderedUniqueStatic,
                                       mitOrderedNonUniqueStatic};

}  // namespace

TDataSetBinaryStreamer::TDataSetBinaryStreamer(TStream& stream, const TMemRecordClass* recordClass, bool mapToStatic,
                                               bool shareStrings)
    : Stream(stream), RecordClass(recordClass), MapToStatic(mapToStatic), ShareStrings(shareStrings) {}

TDataSetBinaryStreamer::~TDataSetBinaryStreamer() = default;

IMemDataSet TDataSetBinaryStreamer::Load() {
  dsio::TDataSetByteReader reader(Stream, invalidFormat);
  // The Read* helpers go through reader_, so it must be set before any of them runs. It is cleared
  // again on both exit paths, because reader lives only in this frame.
  reader_ = &reader;
  try {
    if (reader.ReadVarUInt(5) != Magic)
      throw EDataSetIOException("MemDataSet: Invalid file format: unknown version.");
    DataSet = CreateMemDataSet();
    if (ShareStrings) StringSet = std::make_unique<TAnsiStringSet>(false);
    ReadDataSet();
    reader.Finish();
  } catch (...) {
    // On failure all load state is dropped, so no half-read dataset escapes and reader_ never
    // points at the dead local reader.
    reader_ = nullptr;
    StringSet.reset();
    DataSet = nullptr;
    throw;
  }
  reader_ = nullptr;
  // The records own their blocks now; the set lets go of its references.
  StringSet.reset();
  // The member is nulled after the move, so the streamer keeps no reference to the returned table.
  IMemDataSet result = std::move(DataSet);
  DataSet = nullptr;
  return result;
}

Cardinal TDataSetBinaryStreamer::ReadCardinal() {
  const uint64_t v = reader_->ReadVarUInt(5);
  // A value that needs more than 32 bits is a format error rather than being truncated.
  if (v > 0xFFFFFFFFu) invalidFormat();
  return static_cast<Cardinal>(v);
}

Integer TDataSetBinaryStreamer::ReadInteger() {
  const Cardinal c = ReadCardinal();
  // Undoes the zigzag mapping, where even codes are non-negative and odd ones negative: c = 4
  // gives 2, c = 3 gives 1 ^ 0xFFFFFFFF = -2, and c = 1 gives -1.
  return static_cast<Integer>((c >> 1) ^ (0u - (c & 1)));
}

Int64 TDataSetBinaryStreamer::ReadInt64() {
  const uint64_t c = reader_->ReadVarUInt(10);
  // The same mapping, on 64 bits.
  return static_cast<Int64>((c >> 1) ^ (uint64_t(0) - (c & 1)));
}

Currency TDataSetBinaryStreamer::ReadInt64AsFloat() { return Currency::FromRaw(ReadInt64()); }

AnsiString TDataSetBinaryStreamer::ReadAnsiString() {
  const Cardinal n = ReadCardinal();
  // The length is checked through the reader before the string is allocated, so a bad count fails
  // before a large allocation is made.
  reader_->CheckFits(n, 1);
  AnsiString s(n, '\0');
  reader_->Read(s.data(), n);
  return s;
}

UnicodeString TDataSetBinaryStreamer::ReadString() {
  const Int64 length = ReadInteger();  // 64 bits: -(-2147483648) must not overflow
  // The sign picks the encoding. A negative length -n means n bytes of UTF-8 follow; a
  // non-negative n means n UTF-16 code units of two bytes each.
  if (length < 0) {
    reader_->CheckFits(static_cast<uint64_t>(-length), 1);
    std::string utf8(static_cast<size_t>(-length), '\0');
    reader_->Read(utf8.data(), utf8.size());
    return Utf8ToUnicode(utf8);
  }
  reader_->CheckFits(static_cast<uint64_t>(length), 2);
  UnicodeString s(static_cast<size_t>(length), u'\0');
  reader_->Read(s.data(), s.size() * 2);
  return s;
}

Single TDataSetBinaryStreamer::ReadSingle() { return reader_->ReadValue<Single>(); }
Double TDataSetBinaryStreamer::ReadDouble() { return reader_->ReadValue<Double>(); }
Byte TDataSetBinaryStreamer::ReadByte() { return reader_->ReadByte(); }

TGUID TDataSetBinaryStreamer::ReadGUID() {
  static_assert(sizeof(TGUID) == 16);
  Byte raw[16];
  reader_->Read(raw, sizeof raw);
  TGUID g;
  // The 16 bytes are copied field by field, in D1, D2, D3, D4 order and in the machine's byte
  // order.
  std::memcpy(&g.D1, raw, 4);
  std::memcpy(&g.D2, raw + 4, 2);
  std::memcpy(&g.D3, raw + 6, 2);
  std::memcpy(g.D4.data(), raw + 8, 8);
  return g;
}

// Counts are signed 32-bit values; one above 2147483647 reads nothing.
Integer TDataSetBinaryStreamer::readCount() {
  const Cardinal c = ReadCardinal();
  return c > Cardinal(INT_MAX) ? 0 : static_cast<Integer>(c);
}

void TDataSetBinaryStreamer::ReadDataSet() {
  TMemDataSet& ds = *DataSet;
  ds.SetName(UnicodeToUtf8(ReadString()));
  ds.SetTag(ReadInteger());
  ds.SetDoubleTag(ReadDouble());
  {
    const Cardinal n = ReadCardinal();  // reserved text
    reader_->CheckFits(n, 1);
    reader_->Skip(n);
  }
  // A record class given by the caller is installed before any field or record is added.
  if (RecordClass) ds.SetRecordClass(RecordClass);

  const Integer fieldCount = readCount();
  // Each field takes at least four bytes in the stream (type, name length, flags and tag), which
  // bounds fieldCount before the reserve below.
  reader_->CheckFits(static_cast<uint64_t>(fieldCount), 4);
  std::vector<TMemAnyType> types;
  types.reserve(static_cast<size_t>(fieldCount));
  for (Integer i = 0; i < fieldCount; ++i) {
    const Byte type = static_cast<Byte>(ReadCardinal());
    // Types above mftByte are rejected before the value is cast to TMemAnyType.
    if (type > mftByte) invalidFormat();
    const std::string name = UnicodeToUtf8(ReadString());
    // Only the low byte of the flags is kept and the calculated flag is cleared, so no loaded
    // field is marked calculated.
    const Byte flags = static_cast<Byte>(ReadCardinal() & 0xFF & ~mffCalculated);
    const Integer tag = ReadInteger();
    const Integer field = ds.AddField(static_cast<TMemAnyType>(type), name, flags);
    ds.SetFieldTag(field, tag);
    // types keeps each field's type by position, for decoding the records.
    types.push_back(static_cast<TMemAnyType>(type));
  }

  const Integer indexCount = readCount();
  // Each index entry takes at least three bytes: kind, name length and field.
  reader_->CheckFits(static_cast<uint64_t>(indexCount), 3);
  for (Integer i = 0; i < indexCount; ++i) {
    const Byte kind = static_cast<Byte>(ReadCardinal());
    if (kind > mitOrderedNonUniqueStatic) invalidFormat();
    const std::string name = UnicodeToUtf8(ReadString());
    const Cardinal field = ReadCardinal();
    // An index must name a field that has already been read.
    if (field >= static_cast<Cardinal>(fieldCount)) invalidFormat();
    ds.AddIndex(name, static_cast<Integer>(field), MapToStatic ? StaticMap[kind] : static_cast<TMemIndexType>(kind));
  }

  const Integer recordCount = readCount();
  // A table with fields needs at least ceil(fieldCount / 8) bytes per record; 10 fields give (10 +
  // 7) / 8 = 2 bytes.
  if (fieldCount == 0) {
    if (static_cast<uint64_t>(recordCount) > MaxEmptyRecords) invalidFormat();
  } else {
    // Each record starts with at least one byte of null flags.
    reader_->CheckFits(static_cast<uint64_t>(recordCount), static_cast<uint64_t>(fieldCount + 7) / 8);
  }
  // present is reused for every record, and the first pass rewrites all of it.
  std::vector<bool> present(static_cast<size_t>(fieldCount));
  for (Integer n = 0; n < recordCount; ++n) {
    TMemRecord* rec = ds.AddRecord();
    try {
      // The bit state is local to each record, so every record's flags start on a fresh byte.
      Byte bits = 0;
      int bitsLeft = 0;
      // Bits are taken from the least significant end of each byte.
      auto nextBit = [&]() {
        if (bitsLeft == 0) {
          bits = ReadByte();
          bitsLeft = 8;
        }
        const bool b = bits & 1;
        bits >>= 1;
        --bitsLeft;
        return b;
      };
      for (Integer i = 0; i < fieldCount; ++i) {
        // One null bit is read per field, and a non-null Boolean's value bit comes right after it.
        // With an Integer field then a Boolean field, the byte 4 (binary 100) means both are
        // present and the Boolean is true; the Integer's value follows the bit block.
        const bool isNull = nextBit();
        present[static_cast<size_t>(i)] = !isNull;
        if (!isNull && types[static_cast<size_t>(i)] == mftBoolean) rec->SetBoolean(i, nextBit());
      }
      // The second pass reads the values of the present fields, in field order, after the whole
      // bit block.
      for (Integer i = 0; i < fieldCount; ++i) {
        if (!present[static_cast<size_t>(i)]) continue;
        switch (types[static_cast<size_t>(i)]) {
          case mftInteger:
            rec->SetInteger(i, ReadInteger());
            break;
          case mftInt64:
            rec->SetInt64(i, ReadInt64());
            break;
          case mftAnsiString:
            // With shared strings, each AnsiString value goes through the set so that equal values
            // can share one block.
            if (StringSet)
              StringSet->Assign(*rec, i, ReadAnsiString());
            else
              rec->SetAnsiString(i, ReadAnsiString());
            break;
          case mftUnicodeString:
            rec->SetUnicodeString(i, ReadString());
            break;
          case mftSingle:
            rec->SetSingle(i, ReadSingle());
            break;
          case mftDouble:
            rec->SetDouble(i, ReadDouble());
            break;
          case mftCurrency:
            rec->SetCurrency(i, ReadInt64AsFloat());
            break;
          case mftGUID:
            rec->SetGUID(i, ReadGUID());
            break;
          case mftWord:
            rec->SetWord(i, static_cast<Word>(ReadCardinal()));
            break;
          case mftByte:
            rec->SetByte(i, ReadByte());
            break;
          default:  // mftBoolean: its value was in the bit block
            break;
        }
      }
    } catch (...) {
      // The record already added to the table is freed, so a failed read leaves no partly filled
      // record behind; Load drops the dataset itself.
      rec->Free();
      throw;
    }
  }
  // Indexes are rebuilt once, after every record is in place.
  ds.RebuildIndexes();
}

void LoadMemDataSetFromStream(TStream* stream, Byte flags, const TMemRecordClass* recordClass, IMemDataSet& dataSet) {
  // dataSet is cleared first, so it is nil on every failing path, including a nil stream.
  dataSet = nullptr;
  try {
    if (!stream) throw EDataSetIOException("Cannot load dataset from stream: stream not assigned");
    // Without dsioFromStart, reading starts at the stream's current position.
    if (flags & dsioFromStart) stream->SetPosition(0);
    TDataSetBinaryStreamer streamer(*stream, recordClass, (flags & dsioMapToStatic) != 0,
                                    (flags & dsioShareStrings) != 0);
    dataSet = streamer.Load();
  } catch (...) {
    dataSet = nullptr;
    // With dsioNoExceptions, every error of any type is swallowed, and only the nil dataSet
    // reports it.
    if (!(flags & dsioNoExceptions)) throw;
  }
}

}  // namespace px
