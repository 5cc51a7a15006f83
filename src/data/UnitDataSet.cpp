// Record-store tables: definition (fields, indexes, record layout), the
// record list and pool, the typed finds and the table-wide queries.
#include "data/UnitDataSet.h"

#include <algorithm>
#include <cstring>

#include "data/UnitDataSetIndex.h"
#include "platform/core/CodePages.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer is detected under either compiler convention, __SANITIZE_ADDRESS__ or
// __has_feature; either one sets PX_DATA_ASAN.
#define PX_DATA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PX_DATA_ASAN 1
#endif
#endif
#ifdef PX_DATA_ASAN
#include <sanitizer/asan_interface.h>
// Under ASan, released pool blocks are poisoned, so a read through a record pointer kept after its
// release is reported.
#define PX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define PX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without ASan the macros only evaluate their arguments, so the pool code is the same text in both
// builds.
#define PX_POISON(p, n) ((void)(p), (void)(n))
#define PX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace px {

using memds::TMemFieldDescriptor;

namespace {

// The names are indexed by TMemAnyType and TMemIndexType in declaration order, and are the texts
// the exception messages quote.
const char* const kTypeNames[] = {"mftInteger", "mftInt64",   "mftAnsiString", "mftUnicodeString",
                                  "mftSingle",  "mftDouble",  "mftCurrency",   "mftBoolean",
                                  "mftGUID",    "mftWord",    "mftByte",       "mftNone"};
const char* const kIndexNames[] = {"mitNone",
                                   "mitUnorderedUnique",
                                   "mitOrderedUnique",
                                   "mitOrderedNonUnique",
                                   "mitOrderedUniqueStatic",
                                   "mitOrderedNonUniqueStatic"};
// Value sizes in bytes, indexed by TMemAnyType. mftNone has no entry. String fields store the
// address of their rep, which LoadPtr reads back.
constexpr Integer kTypeSizes[] = {4, 8, 8, 8, 4, 8, 8, 1, 16, 2, 1};

const TMemRecordClass* defaultRecordClass() { return MemRecordClass<TMemRecord>(); }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// mftNone and anything beyond it answers 0 instead of reading past kTypeSizes.
Integer MemTypeSize(TMemAnyType type) { return type < mftNone ? kTypeSizes[type] : 0; }

// mftNone has a name, so the check here is <= where MemTypeSize uses <.
const char* MemAnyTypeName(TMemAnyType type) { return type <= mftNone ? kTypeNames[type] : "?"; }
const char* MemIndexTypeName(TMemIndexType kind) { return kind <= mitOrderedNonUniqueStatic ? kIndexNames[kind] : "?"; }

namespace memds {
// A rep is a StrHeader (Length, MoreOwners) followed by the bytes, with no terminator. The empty
// string has no rep at all: it is null.
void* NewAnsiRep(std::string_view s) {
  if (s.empty()) return nullptr;
  Assert(s.size() <= UINT32_MAX);
  void* rep = ::operator new(sizeof(StrHeader) + s.size());
  static_cast<StrHeader*>(rep)->Length = static_cast<uint32_t>(s.size());
  static_cast<StrHeader*>(rep)->MoreOwners = 0;
  std::memcpy(static_cast<StrHeader*>(rep) + 1, s.data(), s.size());
  return rep;
}
// Length counts UTF-16 units of 2 bytes each, so the assert keeps the byte count within 32 bits.
void* NewUnicodeRep(std::u16string_view s) {
  if (s.empty()) return nullptr;
  Assert(s.size() <= UINT32_MAX / 2);
  void* rep = ::operator new(sizeof(StrHeader) + s.size() * 2);
  static_cast<StrHeader*>(rep)->Length = static_cast<uint32_t>(s.size());
  static_cast<StrHeader*>(rep)->MoreOwners = 0;
  std::memcpy(static_cast<StrHeader*>(rep) + 1, s.data(), s.size() * 2);
  return rep;
}
}  // namespace memds

// ---------------------------------------------------------------------------
// Messages

std::string TMemDataSet::prefix() const { return "Dataset: [" + quoted(name_) + "]"; }

std::string TMemDataSet::FieldLabel(Integer field, const std::string& name) const {
  return "Field: [" + std::to_string(field) + "," + quoted(name) + "]";
}

void TMemDataSet::RaiseFieldRange(Integer field) const {
  throw EDatasetException("Field index out of range. " + prefix() + " FieldIndex: [" + std::to_string(field) + "]");
}

void TMemDataSet::RaiseIndexRange(Integer index) const {
  throw EDatasetException("Index index out of range. " + prefix() + " IndexIndex: [" + std::to_string(index) + "]");
}

void TMemDataSet::RaiseType(const TMemFieldDescriptor& d, TMemAnyType accessedAs) const {
  throw EDatasetException("Invalid field type. " + prefix() + " " + FieldLabel(d.FieldNo, d.Name) + " FieldType: [" +
                          quoted(MemAnyTypeName(d.Type)) + "] Accessed as: [" + quoted(MemAnyTypeName(accessedAs)) + "]");
}

void TMemDataSet::RaiseCalculatedSet(const TMemFieldDescriptor& d) const {
  throw EDatasetException("Cannot set value of a calculated field. " + prefix() + " " + FieldLabel(d.FieldNo, d.Name));
}

namespace {
// Used for an unknown field type or index kind, and for a find whose key type differs from the
// index's key type.
[[noreturn]] void raiseKind() { throw EDatasetException("Invalid field/index type."); }
}  // namespace

// ---------------------------------------------------------------------------
// Pool of record blocks

void* TMemDataSet::Pool::Allocate() {
  // Released blocks form a singly linked free list through their first pointer-sized bytes. The
  // most recently released block is reused first, and it is unpoisoned before its link is read.
  if (free_) {
    void* b = free_;
    PX_UNPOISON(b, blockSize_);
    free_ = memds::LoadPtr(static_cast<char*>(b));
    return b;
  }
  // Chunk sizes double 16, 32, 64 … up to 8192 blocks, so the fifth chunk holds 256. Blocks are
  // carved from a chunk front to back and never return to it; they return only to the free list.
  if (chunks_.empty() || used_ == chunkBlocks_) {
    chunkBlocks_ = chunks_.empty() ? 16 : std::min<size_t>(chunkBlocks_ * 2, 8192);
    chunks_.emplace_back(new char[blockSize_ * chunkBlocks_]);
    used_ = 0;
  }
  return chunks_.back().get() + blockSize_ * used_++;
}

void TMemDataSet::Pool::Release(void* block) {
  // The link word stays unpoisoned so that Allocate can read it; only the rest of the block is
  // poisoned.
  memds::Store<void*>(static_cast<char*>(block), free_);
  free_ = block;
  PX_POISON(static_cast<char*>(block) + sizeof(void*), blockSize_ - sizeof(void*));
}

void TMemDataSet::Pool::Reset() {
#ifdef PX_DATA_ASAN
  // The unpoison lengths repeat Allocate's 16-doubling-to-8192 sequence, so each chunk is
  // unpoisoned over its whole length before it is freed.
  size_t blocks = 16;
  for (auto& c : chunks_) {
    PX_UNPOISON(c.get(), blockSize_ * blocks);
    blocks = std::min<size_t>(blocks * 2, 8192);
  }
#endif
  chunks_.clear();
  free_ = nullptr;
  used_ = 0;
  // With no chunks left, the next Allocate starts again with a 16-block chunk.
  chunkBlocks_ = 0;
}

// ---------------------------------------------------------------------------
// Table

TMemDataSet::TMemDataSet() : recordClass_(defaultRecordClass()) { resetLayout(static_cast<Integer>(recordClass_->InstanceSize)); }

// Exceptions from Clear are swallowed, because a destructor that throws would end the program.
TMemDataSet::~TMemDataSet() {
  try {
    Clear();
  } catch (...) {
  }
}

// The layout starts right after the record class's own instance bytes. allocate(0) pads that start
// to 8 and keeps the padding as holes. Example: an instance size of 44 records free4_ 44, and the
// layout starts at 48.
void TMemDataSet::resetLayout(Integer instanceSize) {
  recordSize_ = instanceSize;
  free1_ = free2_ = free4_ = 0;
  allocate(0);
}

// Packs values: 1, 2 and 4 bytes go into holes left by earlier requests,
// everything else goes at the end, which is then padded to 8 bytes with the
// padding remembered as holes.
Integer TMemDataSet::allocate(Integer size) {
  // Only one hole per size is remembered. A 1, 2 or 4-byte request with no hole asks for twice its
  // size, uses the first half and keeps the second half as the new hole. Example: a 2-byte request
  // with free2_ 0 calls allocate(4); if free4_ is 44, that returns 44 without growth, and free2_
  // becomes 46.
  Integer* slot = size == 1 ? &free1_ : size == 2 ? &free2_ : size == 4 ? &free4_ : nullptr;
  if (slot) {
    if (*slot) {
      Integer off = *slot;
      *slot = 0;
      return off;
    }
    Integer off = allocate(size * 2);
    *slot = off + size;
    return off;
  }
  Integer off = recordSize_;
  recordSize_ += size;
  // Padding fills the low bits first. Example: from 49 the loop records free1_ 49, free2_ 50 and
  // free4_ 52, and ends at 56.
  while (recordSize_ % 8) {
    if (recordSize_ & 1) {
      free1_ = recordSize_;
      recordSize_ += 1;
    } else if (recordSize_ & 2) {
      free2_ = recordSize_;
      recordSize_ += 2;
    } else if (recordSize_ & 4) {
      free4_ = recordSize_;
      recordSize_ += 4;
    }
  }
  Assert(recordSize_ % 8 == 0);
  return off;
}

// The class may change only while there are no fields, indexes or records, because its instance
// size is where the layout begins. A null class means the default TMemRecord.
void TMemDataSet::SetRecordClass(const TMemRecordClass* recordClass) {
  if (!fields_.empty() || !indexes_.empty() || recordCount_ > 0)
    throw EDatasetException("Cannot add fields, indexes, set record class or clone when dataset contains records. " + prefix());
  recordClass_ = recordClass ? recordClass : defaultRecordClass();
  resetLayout(static_cast<Integer>(recordClass_->InstanceSize));
}

Integer TMemDataSet::AddField(TMemFieldType fieldType, const std::string& name, Byte flags) {
  // An index asked for with the field is refused before anything is added,
  // so a refusal leaves the table as it was.
  if ((flags & mffIndexed) && (flags & mffCalculated))
    throw EDatasetException("Indexes on calculated fields are not supported. " + prefix() + " " +
                            FieldLabel(GetFieldCount(), name));
  // A calculated field can come only through the AddCalculated…Field adders, which also supply the
  // event that computes it.
  if (flags & mffCalculated)
    throw EDatasetException("Invalid field flags. " + prefix() + " " + FieldLabel(GetFieldCount(), name));
  // mftNone and higher have no size in kTypeSizes, so they are refused before any descriptor
  // exists.
  if (fieldType >= mftNone) raiseKind();
  if (recordCount_ > 0)
    throw EDatasetException("Cannot add fields, indexes, set record class or clone when dataset contains records. " + prefix());
  // CreateMemIndex serves only as a test of whether the type can carry an ordered non-unique
  // index; that object is dropped, and AddIndex makes the real one once the field exists.
  if ((flags & mffIndexed) && !CreateMemIndex(mitOrderedNonUnique, fieldType))
    throw EDatasetException("Invalid index type for given field type. " + prefix() + " Index: [" + quoted(name) +
                            "] Type: [" + quoted(MemIndexTypeName(mitOrderedNonUnique)) + "] " +
                            FieldLabel(GetFieldCount(), name));
  // The descriptor is added first, so the index can read the field's offsets and null bit. The
  // index takes the field's name.
  const Integer field = addFieldDescriptor(fieldType, name, flags);
  if (flags & mffIndexed) AddIndex(name, field, mitOrderedNonUnique);
  return field;
}

Integer TMemDataSet::addFieldDescriptor(TMemAnyType type, const std::string& name, Byte flags) {
  // Unnamed fields may repeat; they are reached only by number, since IndexOfField answers -1 for
  // "".
  if (!name.empty()) {
    auto it = fieldNames_.find(name);
    if (it != fieldNames_.end())
      throw EDatasetException("Fieldname already in use. " + prefix() + " " + FieldLabel(it->second, name));
  }
  TMemFieldDescriptor d;
  d.Type = type;
  d.Flags = flags;
  d.FieldNo = GetFieldCount();
  d.Name = name;
  // Calculated fields get no storage, no null bit and no required entry; their value comes from
  // Calculate.
  if (!(flags & mffCalculated)) {
    d.DataOffset = allocate(kTypeSizes[type]);
    // Null flags are packed eight to a byte. After 0x80, the shift wraps nextNullBit_ to 0, so the
    // ninth stored field gets a fresh byte with mask 1.
    if (nextNullBit_ == 0) {
      nullOffset_ = allocate(1);
      nextNullBit_ = 1;
    }
    d.NullOffset = nullOffset_;
    d.NullMask = nextNullBit_;
    nextNullBit_ = static_cast<Byte>(nextNullBit_ << 1);
    // Stored fields are added in order and share null bytes in order, so merging into the last
    // entry keeps one entry per null byte that holds a required field.
    if (!(flags & mffOptional)) {
      if (!required_.empty() && required_.back().first == d.NullOffset)
        required_.back().second = static_cast<Byte>(required_.back().second | d.NullMask);
      else
        required_.emplace_back(d.NullOffset, d.NullMask);
    }
    if (type == mftAnsiString || type == mftUnicodeString) stringOffsets_.push_back(d.DataOffset);
  }
  fields_.push_back(std::move(d));
  if (!name.empty()) fieldNames_[name] = fields_.back().FieldNo;
  return fields_.back().FieldNo;
}

// The emptiness of the event is tested by the caller before wrapping, because the wrapper itself
// is always callable.
Integer TMemDataSet::addCalculated(TMemAnyType type, const std::string& name,
                                   std::function<void(TMemRecord&, Integer, void*, bool&)> event, bool assigned) {
  if (!assigned)
    throw EDatasetException("No event specified for field. " + prefix() + " " + FieldLabel(GetFieldCount(), name) +
                            " FieldType: [" + quoted(MemAnyTypeName(type)) + "]");
  Integer no = addFieldDescriptor(type, name, mffOptional | mffCalculated);
  fields_[static_cast<size_t>(no)].Calculate = std::move(event);
  return no;
}

namespace {
// Adapts a typed event to the untyped form kept on the descriptor: the void* value is cast back to
// T&.
template <class T>
std::function<void(TMemRecord&, Integer, void*, bool&)> wrapEvent(TMemCalcEvent<T> ev) {
  return [ev = std::move(ev)](TMemRecord& r, Integer f, void* v, bool& isNull) { ev(r, f, *static_cast<T*>(v), isNull); };
}
}  // namespace

#define PX_CALC_ADDER(Method, T, Type) \
  Integer TMemDataSet::Method(const std::string& name, TMemCalcEvent<T> event) { \
    bool assigned = static_cast<bool>(event);                                     \
    return addCalculated(Type, name, wrapEvent<T>(std::move(event)), assigned);   \
  }
PX_CALC_ADDER(AddCalculatedIntegerField, Integer, mftInteger)
PX_CALC_ADDER(AddCalculatedInt64Field, Int64, mftInt64)
PX_CALC_ADDER(AddCalculatedAnsiStringField, AnsiString, mftAnsiString)
PX_CALC_ADDER(AddCalculatedUnicodeStringField, UnicodeString, mftUnicodeString)
PX_CALC_ADDER(AddCalculatedSingleField, Single, mftSingle)
PX_CALC_ADDER(AddCalculatedDoubleField, Double, mftDouble)
PX_CALC_ADDER(AddCalculatedCurrencyField, Currency, mftCurrency)
PX_CALC_ADDER(AddCalculatedBooleanField, bool, mftBoolean)
PX_CALC_ADDER(AddCalculatedGUIDField, TGUID, mftGUID)
PX_CALC_ADDER(AddCalculatedWordField, Word, mftWord)
PX_CALC_ADDER(AddCalculatedByteField, Byte, mftByte)
#undef PX_CALC_ADDER

// ---------------------------------------------------------------------------
// Records in the list

TMemRecord* TMemDataSet::newRecord() {
  if (recordCount_ == 0 && !first_) pool_.Reset();  // the layout may have changed since the last record
  // Block size follows the current layout. While records exist, the layout cannot change, because
  // fields and non-static indexes are refused then.
  pool_.SetBlockSize(static_cast<size_t>(recordSize_));
  void* block = pool_.Allocate();
  // The block is zeroed before construction, so every null flag starts clear and every string slot
  // holds a null rep.
  std::memset(block, 0, static_cast<size_t>(recordSize_));
  TMemRecord* rec;
  // A constructor that throws sends the block back to the free list, and the list and count stay
  // untouched.
  try {
    rec = recordClass_->Construct(block);
  } catch (...) {
    pool_.Release(block);
    throw;
  }
  // The record must sit at the block start, because releaseBlock hands the record pointer to the
  // pool as the block.
  Assert(static_cast<void*>(rec) == block);
  rec->table_ = this;
  // Serials keep rising for the table's life; Clear does not reset nextSerial_.
  rec->serial_ = nextSerial_++;
  return rec;
}

// A null before appends at the end. Otherwise rec goes just ahead of before, and becomes first_
// when before was first.
void TMemDataSet::linkBefore(TMemRecord* rec, TMemRecord* before) {
  if (!before) {
    rec->prior_ = last_;
    rec->next_ = nullptr;
    if (last_)
      last_->next_ = rec;
    else
      first_ = rec;
    last_ = rec;
  } else {
    rec->next_ = before;
    rec->prior_ = before->prior_;
    if (before->prior_)
      before->prior_->next_ = rec;
    else
      first_ = rec;
    before->prior_ = rec;
  }
  ++recordCount_;
}

void TMemDataSet::unlink(TMemRecord* rec) {
  if (rec->prior_)
    rec->prior_->next_ = rec->next_;
  else
    first_ = rec->next_;
  if (rec->next_)
    rec->next_->prior_ = rec->prior_;
  else
    last_ = rec->prior_;
  rec->next_ = rec->prior_ = nullptr;
  --recordCount_;
}

void TMemDataSet::releaseBlock(TMemRecord* rec) { pool_.Release(rec); }

TMemRecord* TMemDataSet::AddRecord() {
  TMemRecord* rec = newRecord();
  linkBefore(rec, nullptr);
  return rec;
}

TMemRecord* TMemDataSet::InsertRecord(TMemRecord* before) {
  // A record of another table would tie the two lists together.
  if (before && before->table_ != this) throw EDatasetException("Error.");
  TMemRecord* rec = newRecord();
  linkBefore(rec, before);
  return rec;
}

void TMemDataSet::Clear() {
  // A Clear started while another runs (from a record's deletion) throws instead of walking a list
  // that is being torn down.
  if (clearing_) throw EDatasetException("Error.");
  clearing_ = true;
  while (first_) delete first_;
  recordCount_ = 0;
  // Indexes are emptied and the pool is freed as a whole after the records are gone. The next
  // newRecord then starts a fresh pool at the current layout.
  for (auto& ix : indexes_) ix->Clear();
  pool_.Reset();
  clearing_ = false;
}

void TMemDataSet::removeFromIndexes(TMemRecord* rec) {
  for (auto& ix : indexes_)
    if (ix->HasKey(rec)) ix->Remove(rec);
}

// Stores a value of an indexed or string field. The record leaves the
// field's indexes, takes the new value and enters them again; when a unique
// index refuses the value, the old value and index membership come back.
// raw is the value as stored; a string value is a rep the call takes over.
void TMemDataSet::assignValue(TMemRecord* rec, const TMemFieldDescriptor& d, const void* raw, size_t size) {
  char* p = rec->Block() + d.DataOffset;
  char& nullByte = rec->Block()[d.NullOffset];
  const bool isString = d.Type == mftAnsiString || d.Type == mftUnicodeString;
  const bool had = (nullByte & d.NullMask) != 0;
  // A field without indexes just takes the new bytes. The old string rep is freed first, since raw
  // already holds the new one.
  if (d.Indexes.empty()) {
    if (isString) memds::FreeRep(memds::LoadPtr(p));
    std::memcpy(p, raw, size);
    nullByte = static_cast<char>(nullByte | d.NullMask);
    return;
  }
  // The record leaves every index on the field before its bytes change, so no index holds it under
  // a key that differs from the stored one.
  for (Integer ix : d.Indexes) {
    TMemIndex* index = indexes_[static_cast<size_t>(ix)].get();
    if (index->HasKey(rec)) index->Remove(rec);
  }
  // 16 bytes hold the largest stored value, a GUID.
  alignas(8) char old[16];
  std::memcpy(old, p, size);
  std::memcpy(p, raw, size);
  nullByte = static_cast<char>(nullByte | d.NullMask);
  size_t entered = 0;
  for (; entered < d.Indexes.size(); ++entered) {
    TMemIndex* index = indexes_[static_cast<size_t>(d.Indexes[entered])].get();
    // Only indexes for which HasKey holds with the new value are entered. An Insert that answers
    // false ends the loop, and entered then names the index that refused.
    if (index->HasKey(rec) && !index->Insert(rec)) break;
  }
  if (entered == d.Indexes.size()) {
    if (isString) memds::FreeRep(memds::LoadPtr(old));
    return;
  }
  // Rollback: the indexes already entered are left, and the old bytes and null state come back.
  // Every index that holds the restored key takes the record again, and that insert must succeed
  // because the same key was filed there before.
  const TMemIndex* failed = indexes_[static_cast<size_t>(d.Indexes[entered])].get();
  for (size_t j = 0; j < entered; ++j) {
    TMemIndex* index = indexes_[static_cast<size_t>(d.Indexes[j])].get();
    if (index->HasKey(rec)) index->Remove(rec);
  }
  std::memcpy(p, old, size);
  if (!had) nullByte = static_cast<char>(nullByte & ~d.NullMask);
  for (Integer ix : d.Indexes) {
    TMemIndex* index = indexes_[static_cast<size_t>(ix)].get();
    if (index->HasKey(rec)) {
      const bool back = index->Insert(rec);
      Assert(back, "INTERNAL ERROR");
    }
  }
  // On refusal the new rep, which the call took over, is freed, and the old rep stays in the
  // field.
  if (isString) memds::FreeRep(memds::LoadPtr(static_cast<const char*>(raw)));
  throw EDatasetException("Duplicate value in unique index. " + prefix() + " " + FieldLabel(d.FieldNo, d.Name) +
                          " Index: [" + std::to_string(failed->Number) + "," + quoted(failed->Name) + "]");
}

void TMemDataSet::clearValue(TMemRecord* rec, const TMemFieldDescriptor& d) {
  char& nullByte = rec->Block()[d.NullOffset];
  // Clearing a field that is already null does nothing. Otherwise the record leaves its indexes
  // before the rep is freed and the slot is zeroed.
  if (!(nullByte & d.NullMask)) return;
  for (Integer ix : d.Indexes) {
    TMemIndex* index = indexes_[static_cast<size_t>(ix)].get();
    if (index->HasKey(rec)) index->Remove(rec);
  }
  nullByte = static_cast<char>(nullByte & ~d.NullMask);
  char* p = rec->Block() + d.DataOffset;
  if (d.Type == mftAnsiString || d.Type == mftUnicodeString) memds::FreeRep(memds::LoadPtr(p));
  Assert(d.Type < mftNone, "Not supported datatype");
  std::memset(p, 0, static_cast<size_t>(kTypeSizes[d.Type]));
}

// ---------------------------------------------------------------------------
// Indexes

TMemIndex* TMemDataSet::Index(Integer index) const {
  // The unsigned cast turns a negative number into a huge one (-1 becomes 4294967295), so one
  // compare checks both ends.
  if (static_cast<uint32_t>(index) >= indexes_.size()) RaiseIndexRange(index);
  return indexes_[static_cast<size_t>(index)].get();
}

Integer TMemDataSet::AddIndex(const std::string& name, Integer field, TMemIndexType kind) {
  // Static kinds may be added to a filled table: they take no node space in the record and are
  // built from the present records at once.
  const bool isStatic = kind == mitOrderedUniqueStatic || kind == mitOrderedNonUniqueStatic;
  if (recordCount_ > 0 && !isStatic)
    throw EDatasetException("Cannot add fields, indexes, set record class or clone when dataset contains records. " + prefix());
  const TMemFieldDescriptor& d = Field(field);
  if (kind == mitNone || kind > mitOrderedNonUniqueStatic) raiseKind();
  // A field carries at most one single-field index; a second one is refused with the same text as
  // a change to a filled table.
  if (d.IndexKind != mitNone)
    throw EDatasetException("Cannot add fields, indexes, set record class or clone when dataset contains records. " + prefix());
  std::unique_ptr<TMemIndex> ix = CreateMemIndex(kind, d.Type);
  if (!ix)
    throw EDatasetException("Invalid index type for given field type. " + prefix() + " Index: [" + quoted(name) +
                            "] Type: [" + quoted(MemIndexTypeName(kind)) + "] " + FieldLabel(field, d.Name));
  if (d.Flags & mffCalculated)
    throw EDatasetException("Indexes on calculated fields are not supported. " + prefix() + " " + FieldLabel(field, d.Name));
  ix->Owner = this;
  ix->KeyField = field;
  ix->Number = GetIndexCount();
  ix->Name = name;
  ix->KeyOffset = d.DataOffset;
  ix->NullOffset = d.NullOffset;
  ix->NullMask = d.NullMask;
  // Hash indexes reserve HashNodeSize bytes in each record and trees reserve TreeNodeSize.
  // allocate grows the layout, which is why non-static kinds need an empty table.
  if (kind == mitUnorderedUnique)
    ix->NodeOffset = allocate(HashNodeSize);
  else if (!isStatic)
    ix->NodeOffset = allocate(TreeNodeSize);
  // Rebuild fills a static index from the records present, so it can be used at once.
  if (isStatic) ix->Rebuild();
  TMemFieldDescriptor& fd = fields_[static_cast<size_t>(field)];
  fd.IndexKind = kind;
  fd.Indexes.push_back(ix->Number);
  indexes_.push_back(std::move(ix));
  return indexes_.back()->Number;
}

Integer TMemDataSet::AddFieldIndex(Integer field, TMemIndexType kind) { return AddIndex("", field, kind); }

Integer TMemDataSet::AddIndexByFieldName(const std::string& name, const std::string& fieldName, TMemIndexType kind) {
  return AddIndex(name, IndexOfField(fieldName), kind);
}

Integer TMemDataSet::AddFieldIndexByName(const std::string& fieldName, TMemIndexType kind) {
  return AddIndex("", IndexOfField(fieldName), kind);
}

// Fields may be named by number, by narrow name or by wide name. Field(f) is called for its check
// of the number, and an unknown name has already resolved to -1 by then.
std::vector<Integer> TMemDataSet::resolveFields(const TMemArgs& fields) const {
  std::vector<Integer> result;
  for (const TMemArg& a : fields) {
    Integer f;
    if (a.IsInteger())
      f = static_cast<Integer>(a.IntValue());
    else if (a.IsNarrowText())
      f = IndexOfField(a.NarrowText());
    else if (a.IsWideText())
      f = IndexOfField(UnicodeToAnsi(a.WideText()));
    else
      throw EDatasetException("Unsupported array element type.");
    Field(f);
    result.push_back(f);
  }
  return result;
}

Integer TMemDataSet::AddMultiFieldIndex(const TMemArgs& fields, TMemIndexType kind) {
  return AddNamedMultiFieldIndex("", fields, kind);
}

// An index over several fields is a tree ordered field by field; hash and
// static kinds over several fields are refused with the kind error.
Integer TMemDataSet::AddNamedMultiFieldIndex(const std::string& name, const TMemArgs& fields, TMemIndexType kind) {
  if (recordCount_ > 0)
    throw EDatasetException("Cannot add fields, indexes, set record class or clone when dataset contains records. " + prefix());
  if (fields.empty()) throw EDatasetException("No index field specified. " + prefix() + " Index: [" + quoted(name) + "].");
  if (kind == mitNone) raiseKind();
  std::vector<Integer> resolved = resolveFields(fields);
  for (Integer f : resolved) {
    const auto& d = fields_[static_cast<size_t>(f)];
    if (d.Flags & mffCalculated)
      throw EDatasetException("Indexes on calculated fields are not supported. " + prefix() + " " + FieldLabel(f, d.Name));
  }
  // A single resolved field becomes a plain AddIndex, so hash and static kinds stay possible for
  // one field.
  if (resolved.size() == 1) return AddIndex(name, resolved[0], kind);
  std::vector<std::pair<TMemAnyType, Integer>> parts;
  // Each part carries its field's type and offset, and the tree compares the parts in the order
  // given.
  for (Integer f : resolved) parts.emplace_back(fields_[static_cast<size_t>(f)].Type, fields_[static_cast<size_t>(f)].DataOffset);
  std::unique_ptr<TMemIndex> ix = CreateMultiFieldIndex(kind, parts);
  if (!ix) raiseKind();
  ix->Owner = this;
  ix->KeyField = -1;
  ix->Number = GetIndexCount();
  ix->Name = name;
  // KeyField -1 and KeyOffset 0 mark a multi-field index, whose parts carry their own offsets;
  // FindIndexOnField with a real field number never matches it.
  ix->KeyOffset = 0;
  ix->Fields = resolved;
  // The first field's null bit is the index's own; the other fields' null bits go to MoreNullBits.
  ix->NullOffset = fields_[static_cast<size_t>(resolved[0])].NullOffset;
  ix->NullMask = fields_[static_cast<size_t>(resolved[0])].NullMask;
  for (size_t i = 1; i < resolved.size(); ++i) {
    const auto& d = fields_[static_cast<size_t>(resolved[i])];
    ix->MoreNullBits.emplace_back(d.NullOffset, d.NullMask);
  }
  ix->NodeOffset = allocate(TreeNodeSize);
  // Each member field lists the index once, even if it was named twice, so assignValue moves the
  // record out and back in when any part changes.
  for (Integer f : resolved) {
    auto& list = fields_[static_cast<size_t>(f)].Indexes;
    if (std::find(list.begin(), list.end(), ix->Number) == list.end()) list.push_back(ix->Number);
  }
  indexes_.push_back(std::move(ix));
  return indexes_.back()->Number;
}

// The first unique hash or ordered index, in creation order, counts as primary; static unique
// indexes never do. The answer is -1 when there is none.
Integer TMemDataSet::GetPrimaryIndex() const {
  for (const auto& ix : indexes_)
    if (ix->Kind == mitUnorderedUnique || ix->Kind == mitOrderedUnique) return ix->Number;
  return -1;
}

void TMemDataSet::RebuildIndexes() {
  for (auto& ix : indexes_) ix->Rebuild();
}

void TMemDataSet::RebuildIndex(Integer index) { Index(index)->Rebuild(); }

void TMemDataSet::CheckIndexIntegrity(Integer index) const { Index(index)->CheckIntegrity(); }

Integer TMemDataSet::GetIndexBucketCount(Integer index) const { return Index(index)->BucketCount(); }

// A negative index means the table's own list order, without any index.
TMemRecord* TMemDataSet::FirstInIndex(Integer index) const { return index < 0 ? first_ : Index(index)->First(); }
TMemRecord* TMemDataSet::LastInIndex(Integer index) const { return index < 0 ? last_ : Index(index)->Last(); }

TMemRecordEnumeratorFactory& TMemDataSet::SetEnumeratorIndex(Integer index) {
  // One enumerator factory is made on first use and reused; each call only changes its index and
  // returns the same object.
  if (!enumerator_) enumerator_ = std::make_unique<TMemRecordEnumeratorFactory>(this);
  enumerator_->SetIndex(index);
  return *enumerator_;
}

// ---------------------------------------------------------------------------
// Typed finds

TMemIndex* TMemDataSet::typedIndex(Integer index, TMemAnyType keyType) const {
  TMemIndex* ix = Index(index);
  // A key of the wrong type is refused with the kind error instead of being read as the index's
  // key type.
  if (ix->KeyType != keyType) raiseKind();
  return ix;
}

TMemRecord* TMemDataSet::FindInteger(Integer index, Integer key, Byte flags) const {
  return typedIndex(index, mftInteger)->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindInt64(Integer index, Int64 key, Byte flags) const {
  TMemIndex* ix = Index(index);
  // An Int64 key may search an Integer index when it fits in 32 bits. Example: 5000000000 throws
  // "Value out of range" instead of wrapping.
  if (ix->KeyType == mftInteger) {
    if (key < INT32_MIN || key > INT32_MAX) throw EDatasetException("Value out of range.");
    Integer k = static_cast<Integer>(key);
    return ix->Find(&k, flags);
  }
  if (ix->KeyType != mftInt64) raiseKind();
  return ix->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindAnsiString(Integer index, std::string_view key, Byte flags) const {
  return typedIndex(index, mftAnsiString)->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindUnicodeString(Integer index, std::u16string_view key, Byte flags) const {
  return typedIndex(index, mftUnicodeString)->Find(&key, flags);
}

// A null pointer searches as the empty string.
TMemRecord* TMemDataSet::FindPAnsiChar(Integer index, const char* key, Byte flags) const {
  return FindAnsiString(index, key ? std::string_view(key) : std::string_view(), flags);
}

TMemRecord* TMemDataSet::FindSingle(Integer index, Single key, Byte flags) const {
  return typedIndex(index, mftSingle)->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindDouble(Integer index, Double key, Byte flags) const {
  return typedIndex(index, mftDouble)->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindCurrency(Integer index, Currency key, Byte flags) const {
  // Currency is searched by its raw Int64 representation.
  Int64 raw = key.Raw();
  return typedIndex(index, mftCurrency)->Find(&raw, flags);
}

TMemRecord* TMemDataSet::FindGUID(Integer index, const TGUID& key, Byte flags) const {
  return typedIndex(index, mftGUID)->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindWord(Integer index, Word key, Byte flags) const {
  return typedIndex(index, mftWord)->Find(&key, flags);
}

TMemRecord* TMemDataSet::FindByte(Integer index, Byte key, Byte flags) const {
  return typedIndex(index, mftByte)->Find(&key, flags);
}

// ---------------------------------------------------------------------------
// Descriptions

TMemFieldType TMemDataSet::GetFieldType(Integer field) const { return Field(field).Type; }
Byte TMemDataSet::GetFieldFlags(Integer field) const { return Field(field).Flags; }
std::string TMemDataSet::GetFieldName(Integer field) const { return Field(field).Name; }
Integer TMemDataSet::GetFieldTag(Integer field) const { return Field(field).Tag; }
void TMemDataSet::SetFieldTag(Integer field, Integer tag) {
  Field(field);
  fields_[static_cast<size_t>(field)].Tag = tag;
}

Integer TMemDataSet::IndexOfField(const std::string& name) const {
  // The empty name never resolves, since unnamed fields are never put in fieldNames_.
  if (name.empty()) return -1;
  auto it = fieldNames_.find(name);
  return it == fieldNames_.end() ? -1 : it->second;
}

Integer TMemDataSet::FieldIndexByName(const std::string& name) const {
  Integer f = IndexOfField(name);
  if (f < 0) throw EDatasetException("Field not found. " + prefix() + " Fieldname: [" + quoted(name) + "]");
  return f;
}

TMemIndexType TMemDataSet::GetIndexType(Integer index) const { return Index(index)->Kind; }
TMemAnyType TMemDataSet::GetIndexKeyType(Integer index) const { return Index(index)->KeyType; }
Integer TMemDataSet::GetIndexField(Integer index) const { return Index(index)->KeyField; }
std::string TMemDataSet::GetIndexName(Integer index) const { return Index(index)->Name; }

Integer TMemDataSet::FindIndexOnField(Integer field) const {
  for (const auto& ix : indexes_)
    if (ix->KeyField == field) return ix->Number;
  return -1;
}

Integer TMemDataSet::FindIndexOnFieldName(const std::string& name) const {
  Integer f = IndexOfField(name);
  return f < 0 ? -1 : FindIndexOnField(f);
}

bool TMemDataSet::SameStructure(const IMemDataSet& other) const {
  // Only definitions are compared, never records: field types, flags, names and tags in order,
  // then index kinds, names and key fields. A null other never matches.
  if (!other || other->fields_.size() != fields_.size() || other->indexes_.size() != indexes_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const auto &a = fields_[i], &b = other->fields_[i];
    if (a.Type != b.Type || a.Flags != b.Flags || a.Name != b.Name || a.Tag != b.Tag) return false;
  }
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const auto &a = *indexes_[i], &b = *other->indexes_[i];
    if (a.Kind != b.Kind || a.Name != b.Name || a.KeyField != b.KeyField) return false;
  }
  return true;
}

namespace {
template <class F>
void visitRecords(const TMemDataSet& t, Integer field, Integer index, Byte flags, F&& f) {
  // The successor is read before f is called, so the walk does not use r's links after f has run.
  const bool backwards = flags & mgBackwards;
  TMemRecord* r = backwards ? t.LastInIndex(index) : t.FirstInIndex(index);
  while (r) {
    TMemRecord* nx = index < 0 ? (backwards ? r->GetPrior() : r->GetNext())
                               : (backwards ? r->PriorInIndex(index) : r->NextInIndex(index));
    // mgSkipNull skips records whose field is null; with field -1 nothing is skipped.
    if (!((flags & mgSkipNull) && field >= 0 && r->IsNull(field))) f(r);
    r = nx;
  }
}
}  // namespace

void TMemDataSet::GetIntegerValues(Integer field, Integer index, std::vector<Integer>& values, Byte flags) const {
  Field(field);
  values.clear();
  visitRecords(*this, field, index, flags, [&](TMemRecord* r) { values.push_back(r->GetAsInteger(field)); });
}

void TMemDataSet::GetStringValues(Integer field, Integer index, std::vector<AnsiString>& values, Byte flags) const {
  Field(field);
  values.clear();
  visitRecords(*this, field, index, flags, [&](TMemRecord* r) { values.push_back(r->GetAsString(field)); });
}

void TMemDataSet::GetRecords(Integer field, Integer index, TMemRecordArray& records, Byte flags) const {
  // field -1 asks for every record without checking a field.
  if (field != -1) Field(field);
  records.clear();
  visitRecords(*this, field, index, flags, [&](TMemRecord* r) { records.push_back(r); });
}

// ---------------------------------------------------------------------------
// Factories

IMemDataSet CreateMemDataSet() { return std::make_shared<TMemDataSet>(); }

IMemDataSet CreateNamedMemDataSet(const std::string& name, Double doubleTag) {
  IMemDataSet t = CreateMemDataSet();
  t->SetName(name);
  t->SetDoubleTag(doubleTag);
  return t;
}

namespace {
struct SpecKeyword {
  const char* Text;
  TMemAnyType Type;
};
constexpr SpecKeyword kSpecKeywords[] = {
    {"int", mftInteger}, {"i64", mftInt64},   {"str", mftAnsiString}, {"astr", mftAnsiString},
    {"ustr", mftUnicodeString}, {"flt", mftSingle}, {"dbl", mftDouble}, {"curr", mftCurrency},
    {"bool", mftBoolean}, {"guid", mftGUID}, {"word", mftWord},     {"byte", mftByte}};

// The hash only supplies the number shown in the unknown-type message; lookup goes by text.
uint32_t specHash(std::string_view k) {
  uint32_t h = static_cast<uint32_t>(k.size());
  for (size_t i = k.size(); i-- > 0;) h = (static_cast<uint8_t>(k[i]) ^ h) + h;
  return h;
}
}  // namespace

// Items are "[name:]type" followed by a mark: "#" adds a hash unique index, "*" an ordered unique
// one, "+" an ordered non-unique one, and ";" adds none. A mark also ends the item. Example:
// "ID:int#NAME:str+" gives ID with a hash unique index and NAME with an ordered non-unique one.
// "ID:int#;NAME:str" throws, because the ";" after "#" starts an item with no type.
IMemDataSet CreateMemDataSetFromSpec(const std::string& name, const std::string& spec, const TMemRecordClass* recordClass,
                                     Double doubleTag) {
  IMemDataSet t = CreateNamedMemDataSet(name, doubleTag);
  if (recordClass) t->SetRecordClass(recordClass);
  size_t pos = 0;
  const size_t n = spec.size();
  while (true) {
    size_t stop = spec.find_first_of("#*+:;", pos);
    if (stop == std::string::npos) stop = n;
    std::string fieldName;
    size_t typeStart = pos;
    if (stop < n && spec[stop] == ':') {
      fieldName = spec.substr(pos, stop - pos);
      typeStart = stop + 1;
    }
    size_t typeEnd = spec.find_first_of("#*+;", typeStart);
    if (typeEnd == std::string::npos) typeEnd = n;
    const std::string keyword = spec.substr(typeStart, typeEnd - typeStart);
    if (keyword.empty()) throw EDatasetException("Unknown datatype: []");
    // Keywords are matched by their text: a hash match alone would take
    // "int64" for "int".
    const SpecKeyword* kw = nullptr;
    for (const auto& k : kSpecKeywords)
      if (keyword == k.Text) kw = &k;
    if (!kw)
      throw EDatasetException("Unknown datatype: [" + keyword + "], [" + std::to_string(static_cast<Integer>(specHash(keyword))) +
                              "]");
    Integer field = t->AddField(kw->Type, fieldName, 0);
    // The end of the text counts as ";", so the last item needs no mark.
    const char mark = typeEnd < n ? spec[typeEnd] : ';';
    if (mark == '#')
      t->AddIndex(fieldName, field, mitUnorderedUnique);
    else if (mark == '*')
      t->AddIndex(fieldName, field, mitOrderedUnique);
    else if (mark == '+')
      t->AddIndex(fieldName, field, mitOrderedNonUnique);
    if (typeEnd >= n) break;
    // An index mark may end the text; a ";" there would start an item
    // without a type.
    if (typeEnd + 1 == n) {
      if (mark == ';') throw EDatasetException("Unknown datatype: []");
      break;
    }
    pos = typeEnd + 1;
  }
  return t;
}

// The form is "{8-4-4-4-12}" in uppercase hex. D1, D2 and D3 are written most significant digit
// first, then the D4 bytes in order, with the first two bytes before the fourth dash.
std::string GUIDToText(const TGUID& g) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s = "{";
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s += hex[(v >> (i * 4)) & 15];
  };
  put(g.D1, 8);
  s += '-';
  put(g.D2, 4);
  s += '-';
  put(g.D3, 4);
  s += '-';
  put(g.D4[0], 2);
  put(g.D4[1], 2);
  s += '-';
  for (int i = 2; i < 8; ++i) put(g.D4[static_cast<size_t>(i)], 2);
  s += '}';
  return s;
}

TGUID TextToGUID(std::string_view text) {
  auto fail = [] { throw EConvertError("String is not a valid GUID"); };
  // Only the 38-character braced form with dashes at offsets 9, 14, 19 and 24 is accepted; hex
  // digits may be in either case.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-')
    fail();
  uint8_t bytes[16];
  size_t b = 0;
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail();
    return 0;
  };
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      ++i;
      continue;
    }
    // Digit pairs fill 16 bytes in text order. D1, D2 and D3 are then assembled most significant
    // byte first, the inverse of GUIDToText.
    bytes[b++] = static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1]));
    i += 2;
  }
  TGUID g;
  g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (size_t i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  return g;
}

}  // namespace px
