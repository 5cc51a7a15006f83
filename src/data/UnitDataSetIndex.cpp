// Hash, tree and static indexes of the record store.
#include "data/UnitDataSetIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace px {

// Hashes a byte run. Whole 4-byte blocks are read in memory order with memcpy, so no alignment is
// needed; each is scrambled by multiply and rotate, then folded into h. The 1 to 3 tail bytes are
// mixed once more, the length is XORed in, and a final shift-multiply cascade spreads the bits. An
// empty run hashes to 0.
uint32_t MemHashBytes(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  uint32_t h = 0;
  const size_t blocks = length / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, bytes + i * 4, 4);
    k *= c1;
    k = (k << 15) | (k >> 17);
    k *= c2;
    h ^= k;
    h = (h << 13) | (h >> 19);
    h = h * 5 + 0xe6546b64;
  }
  const uint8_t* tail = bytes + blocks * 4;
  uint32_t k = 0;
  // length & 3 is the tail size; the cases fall through, so 3 tail bytes fill bits 16, 8 and 0 of
  // k.
  switch (length & 3) {
    case 3:
      k ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = (k << 15) | (k >> 17);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

namespace {

using memds::Load;

// Spreads the high half into the low bits, so the bucket mask, which keeps only low bits, still
// depends on the whole value.
inline uint32_t hash32(uint32_t v) {
  uint32_t s = v ^ ((v >> 16) << 11) ^ (v >> 16);
  return s + (s >> 11);
}
// Folds both 32-bit halves together in the same way; m holds the middle 32 bits (the top half of
// lo and the bottom half of hi).
inline uint32_t hash64(uint64_t v) {
  uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  uint32_t m = (lo >> 16) | (hi << 16);
  uint32_t s = (m << 11) ^ lo ^ (lo >> 16) ^ hi;
  return s + (s >> 11);
}
// Three-way compare giving -1, 0 or 1.
template <class T>
inline int cmpNum(T a, T b) {
  return (a > b) - (a < b);
}
// Floats in a total order: NaN after +infinity, all NaNs equal.
template <class F>
inline int cmpFloat(F a, F b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // NaN is tested before cmpNum, whose < and > are both false for NaN and would otherwise call NaN
  // equal to any number.
  if (na || nb) return static_cast<int>(na) - static_cast<int>(nb);
  return cmpNum(a, b);
}

// Key traits: Search is the form in which keys are loaded and compared;
// eq is the hash index's equality (on the stored bits), cmp the ordered
// indexes' order.
struct KInteger {
  using Search = int32_t;
  static Search load(const char* p) { return Load<int32_t>(p); }
  static int cmp(Search a, Search b) { return cmpNum(a, b); }
  static bool eq(Search a, Search b) { return a == b; }
  static uint32_t hash(Search v) { return hash32(static_cast<uint32_t>(v)); }
};
struct KInt64 {
  using Search = int64_t;
  static Search load(const char* p) { return Load<int64_t>(p); }
  static int cmp(Search a, Search b) { return cmpNum(a, b); }
  static bool eq(Search a, Search b) { return a == b; }
  static uint32_t hash(Search v) { return hash64(static_cast<uint64_t>(v)); }
};
struct KSingle {
  using Search = float;
  static Search load(const char* p) { return Load<float>(p); }
  static int cmp(Search a, Search b) { return cmpFloat(a, b); }
  static uint32_t bits(Search v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
  }
  // Equality is on the bits, not on ==. So 0.0 and -0.0 are different keys in the hash index
  // although cmp calls them equal, and a NaN finds only a NaN with the same bits.
  static bool eq(Search a, Search b) { return bits(a) == bits(b); }
  static uint32_t hash(Search v) { return hash32(bits(v)); }
};
struct KDouble {
  using Search = double;
  static Search load(const char* p) { return Load<double>(p); }
  static int cmp(Search a, Search b) { return cmpFloat(a, b); }
  static uint64_t bits(Search v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
  }
  // The same bitwise rule, on 64 bits.
  static bool eq(Search a, Search b) { return bits(a) == bits(b); }
  static uint32_t hash(Search v) { return hash64(bits(v)); }
};
struct KWord {
  using Search = uint16_t;
  static Search load(const char* p) { return Load<uint16_t>(p); }
  static int cmp(Search a, Search b) { return cmpNum(a, b); }
  static bool eq(Search a, Search b) { return a == b; }
  // With 256 buckets the mask keeps the low 8 bits of v + (v >> 11), so the upper bits of a word
  // still affect the bucket.
  static uint32_t hash(Search v) { return v + (v >> 11u); }
};
struct KByte {
  using Search = uint8_t;
  static Search load(const char* p) { return static_cast<uint8_t>(*p); }
  static int cmp(Search a, Search b) { return cmpNum(a, b); }
  static bool eq(Search a, Search b) { return a == b; }
  // The value itself: with the fixed 256 buckets, every byte key gets its own bucket.
  static uint32_t hash(Search v) { return v; }
};
struct KAnsi {
  using Search = std::string_view;
  static Search load(const char* p) { return memds::AnsiView(memds::LoadPtr(p)); }
  static int cmp(Search a, Search b) {
    const size_t n = std::min(a.size(), b.size());
    // memcmp is skipped when the common length is 0, where a view's data pointer may be null. On
    // equal prefixes the shorter string sorts first, so "ab" < "abc".
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return cmpNum(a.size(), b.size());
  }
  static bool eq(Search a, Search b) { return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0); }
  static uint32_t hash(Search v) { return MemHashBytes(v.data(), v.size()); }
};
struct KUnicode {
  using Search = std::u16string_view;
  static Search load(const char* p) { return memds::UnicodeView(memds::LoadPtr(p)); }
  // Code units compared as signed 16-bit numbers.
  static int cmp(Search a, Search b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      // Units of 0x8000 and above count as negative, so such a unit sorts before 'A' (0x41).
      if (a[i] != b[i]) return static_cast<int16_t>(a[i]) < static_cast<int16_t>(b[i]) ? -1 : 1;
    }
    return cmpNum(a.size(), b.size());
  }
  static bool eq(Search a, Search b) { return a == b; }
  static uint32_t hash(Search v) {
    // Little-endian code units, which is the memory order here.
    return MemHashBytes(v.data(), v.size() * 2);
  }
};
struct KGuid {
  using Search = TGUID;
  static Search load(const char* p) { return Load<TGUID>(p); }
  // Orders by D1, D2 and D3 as numbers, then by D4 bytewise.
  static int cmp(const Search& a, const Search& b) {
    if (a.D1 != b.D1) return a.D1 < b.D1 ? -1 : 1;
    if (a.D2 != b.D2) return a.D2 < b.D2 ? -1 : 1;
    if (a.D3 != b.D3) return a.D3 < b.D3 ? -1 : 1;
    int c = std::memcmp(a.D4.data(), b.D4.data(), 8);
    return (c > 0) - (c < 0);
  }
  // Equality and hash take all 16 bytes at once. This agrees with the field-wise compare because 4
  // + 2 + 2 + 8 bytes fill the 16-byte TGUID with no padding.
  static bool eq(const Search& a, const Search& b) { return std::memcmp(&a, &b, 16) == 0; }
  static uint32_t hash(const Search& v) { return MemHashBytes(&v, 16); }
};

// Turns a node address back into its record by stepping back NodeOffset bytes.
inline TMemRecord* recordOf(const void* node, Integer nodeOffset) {
  return reinterpret_cast<TMemRecord*>(const_cast<char*>(static_cast<const char*>(node)) - nodeOffset);
}

// ---------------------------------------------------------------------------
// Hash index: chained buckets, node = {next node, stored hash}, grows at load
// factor 1 and shrinks below a quarter, never under 256 buckets.

template <class KT>
class THashIndex final : public TMemIndex {
  // Byte keys index their bucket directly, and the table never resizes.
  static constexpr bool kDirect = std::is_same_v<KT, KByte>;
  static constexpr Integer kMinBuckets = 256;

  struct Node;  // opaque: next pointer at +0, hash at +8
  static Node*& next(Node* n) { return *reinterpret_cast<Node**>(n); }
  static uint32_t& storedHash(Node* n) { return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(n) + 8); }
  // Each record holds its own hash node at NodeOffset in its block and its key at KeyOffset, so
  // the index allocates nothing per record.
  Node* nodeOf(const TMemRecord* rec) const { return reinterpret_cast<Node*>(const_cast<char*>(rec->Block()) + NodeOffset); }
  // A node's key is found by stepping back to the block start, then forward to KeyOffset.
  typename KT::Search keyOf(Node* n) const { return KT::load(reinterpret_cast<const char*>(n) - NodeOffset + KeyOffset); }

 public:
  THashIndex() { resize(kMinBuckets); }

  // Returns false, leaving the record out, when an equal key is already present. The table doubles
  // first once Count reaches the bucket count: 256 entries in 256 buckets make the 257th insert
  // rehash into 512.
  bool Insert(TMemRecord* rec) override {
    // A byte key is its own bucket: 256 buckets hold every key there is.
    if constexpr (!kDirect)
      if (Count >= bucketCount_) resize(bucketCount_ * 2);
    Node* node = nodeOf(rec);
    const auto key = KT::load(rec->Block() + KeyOffset);
    const uint32_t h = KT::hash(key);
    storedHash(node) = h;
    Node*& head = buckets_[h & mask_];
    if constexpr (kDirect) {
      // Only one key maps to a byte bucket, so any occupant is a duplicate.
      if (head) return false;
    } else {
      // The stored hash is compared first, so most non-matching nodes are passed over without
      // loading their key.
      for (Node* n = head; n; n = next(n))
        if (storedHash(n) == h && KT::eq(keyOf(n), key)) return false;
    }
    // New nodes go to the head of the chain.
    next(node) = head;
    head = node;
    ++Count;
    return true;
  }

  void Remove(TMemRecord* rec) override {
    Node* node = nodeOf(rec);
    // The bucket comes from the hash stored at insert, not from the record's current key.
    Node** link = &buckets_[storedHash(node) & mask_];
    while (*link && *link != node) link = &next(*link);
    // A record that is not in the chain, such as one whose key is null, is ignored.
    if (!*link) return;
    *link = next(node);
    next(node) = nullptr;
    --Count;
    // Below a quarter of the buckets, the table shrinks to that quarter. 1024 buckets give
    // shrinkAt_ 256, so dropping to 255 entries rehashes into 256 buckets; -1 means no shrinking.
    if (Count < shrinkAt_) resize(shrinkAt_);
  }

  // The lookup flags are ignored, since a hash index only finds exact matches; key must point at a
  // KT::Search value.
  TMemRecord* Find(const void* key, Byte) override {
    const auto& k = *static_cast<const typename KT::Search*>(key);
    const uint32_t h = KT::hash(k);
    for (Node* n = buckets_[h & mask_]; n; n = next(n))
      if (storedHash(n) == h && KT::eq(keyOf(n), k)) return recordOf(n, NodeOffset);
    return nullptr;
  }

  // A hash index gives no order: it walks the table's list.
  TMemRecord* First() override { return Owner->First(); }
  TMemRecord* Last() override { return Owner->Last(); }
  TMemRecord* Next(const TMemRecord* rec) override { return rec->GetNext(); }
  TMemRecord* Prior(const TMemRecord* rec) override { return rec->GetPrior(); }

  void Clear() override {
    Count = 0;
    // The vector is refilled with nulls first, so resize relinks nothing; resize then sets the
    // mask, the count and the shrink limit for 256 buckets.
    buckets_.assign(static_cast<size_t>(kMinBuckets), nullptr);
    resize(kMinBuckets);
  }

  std::unique_ptr<TMemIndex> CloneEmpty(TMemDataSet* owner) const override {
    auto c = std::make_unique<THashIndex>();
    copyBaseTo(*c, owner);
    // The clone starts with the same bucket count but with no entries.
    c->resize(bucketCount_);
    return c;
  }

  void CheckIntegrity() const override {
    Integer n = 0;
    for (size_t b = 0; b < buckets_.size(); ++b)
      for (Node* node = buckets_[b]; node; node = next(node)) {
        // Each node must sit in the bucket of its stored hash, that hash must still match its key,
        // and the node total must equal Count.
        Assert((storedHash(node) & mask_) == b, "hash chain");
        Assert(KT::hash(keyOf(node)) == storedHash(node), "stored hash");
        Assert(HasKey(recordOf(node, NodeOffset)), "null key in hash");
        ++n;
      }
    Assert(n == Count, "hash count");
  }

  Integer BucketCount() const override { return bucketCount_; }

 private:
  // Rehashes every node by its stored hash, so no key is reloaded. Bucket counts stay powers of
  // two (256, doubled or quartered), which keeps n - 1 a valid mask.
  void resize(Integer n) {
    Assert(n >= 1 && n >= kMinBuckets, "HashResize invalid!");
    std::vector<Node*> old = std::move(buckets_);
    buckets_.assign(static_cast<size_t>(n), nullptr);
    mask_ = static_cast<uint32_t>(n - 1);
    bucketCount_ = n;
    // The shrink limit is a quarter of the buckets, or -1 when that quarter is not above 256; 512
    // buckets give 128, so the limit is -1.
    shrinkAt_ = kMinBuckets >= n / 4 ? -1 : n / 4;
    for (Node* head : old) {
      while (head) {
        Node* nx = next(head);
        Node*& b = buckets_[storedHash(head) & mask_];
        next(head) = b;
        b = head;
        head = nx;
      }
    }
  }

  std::vector<Node*> buckets_;
  uint32_t mask_ = 0;
  Integer bucketCount_ = 0;
  Integer shrinkAt_ = -1;
};

// ---------------------------------------------------------------------------
// AVL tree with the nodes inside the records: left, right, parent pointers
// and a balance byte (height of right minus height of left).

template <class KT, bool Unique>
class TTreeIndex final : public TMemIndex {
  // The three links live at NodeOffset inside each record; the balance byte follows at offset 24,
  // outside this struct.
  struct Node {
    Node* left;
    Node* right;
    Node* parent;
  };
  static_assert(sizeof(Node) == 24);
  static int8_t& bal(Node* n) { return *reinterpret_cast<int8_t*>(reinterpret_cast<char*>(n) + 24); }
  static int8_t balOf(const Node* n) { return *reinterpret_cast<const int8_t*>(reinterpret_cast<const char*>(n) + 24); }
  Node* nodeOf(const TMemRecord* rec) const { return reinterpret_cast<Node*>(const_cast<char*>(rec->Block()) + NodeOffset); }
  typename KT::Search keyOf(const Node* n) const {
    return kt_.load(reinterpret_cast<const char*>(n) - NodeOffset + KeyOffset);
  }
  // Maps a node to its record and keeps null as null.
  TMemRecord* rec(const Node* n) const { return n ? recordOf(n, NodeOffset) : nullptr; }

 public:
  TTreeIndex() = default;
  explicit TTreeIndex(KT kt) : kt_(std::move(kt)) {}

  // Walks down from the root. In a unique tree an equal key stops the insert with false; in a
  // non-unique tree it goes right, so equal keys keep their insert order in the in-order walk.
  bool Insert(TMemRecord* r) override {
    Node* n = nodeOf(r);
    const auto key = kt_.load(r->Block() + KeyOffset);
    Node* parent = nullptr;
    Node** link = &root_;
    for (Node* cur = root_; cur; cur = *link) {
      const int c = kt_.cmp(key, keyOf(cur));
      if (Unique && c == 0) return false;
      parent = cur;
      link = c < 0 ? &cur->left : &cur->right;
    }
    n->left = n->right = nullptr;
    n->parent = parent;
    bal(n) = 0;
    *link = n;
    ++Count;
    // Retraces upward. A parent that leaned the other way becomes 0 with its height unchanged, so
    // the walk stops. A parent at 0 now leans and its subtree grew, so the walk goes on. A parent
    // already leaning this way would reach ±2, so it is rotated, which restores the old height.
    for (Node *child = n, *p = parent; p; child = p, p = p->parent) {
      if (child == p->left) {
        if (bal(p) == 1) {
          bal(p) = 0;
          break;
        }
        if (bal(p) == 0) {
          bal(p) = -1;
          continue;
        }
        fixLeftHeavy(p);
        break;
      }
      if (bal(p) == -1) {
        bal(p) = 0;
        break;
      }
      if (bal(p) == 0) {
        bal(p) = 1;
        continue;
      }
      fixRightHeavy(p);
      break;
    }
    return true;
  }

  void Remove(TMemRecord* r) override {
    Node* n = nodeOf(r);
    // A node with no parent that is not the root is not in the tree. The reset at the end keeps
    // removed nodes in that state, so a second Remove does nothing.
    if (!n->parent && root_ != n) return;
    --Count;
    Node* p;  // where a subtree got shorter
    bool leftShrunk = false;
    if (n->left && n->right) {
      // With two children, the successor s (the leftmost node of the right subtree) takes n's
      // place and n's balance.
      Node* s = n->right;
      // When s is n's own right child, it moves up with its right subtree, so the side that lost
      // height is s's right.
      if (!s->left) {
        replace(n, s);
        s->left = n->left;
        s->left->parent = s;
        bal(s) = bal(n);
        p = s;
        leftShrunk = false;
      } else {
        while (s->left) s = s->left;
        // Otherwise s is unlinked from its parent's left, its right child takes that slot, and the
        // parent's left side is where height was lost.
        Node* sp = s->parent;
        sp->left = s->right;
        if (s->right) s->right->parent = sp;
        replace(n, s);
        s->left = n->left;
        s->left->parent = s;
        s->right = n->right;
        s->right->parent = s;
        bal(s) = bal(n);
        p = sp;
        leftShrunk = true;
      }
    } else {
      // With at most one child, that child takes n's place, and the parent's side that held n got
      // shorter.
      Node* child = n->left ? n->left : n->right;
      p = n->parent;
      if (p) leftShrunk = p->left == n;
      replace(n, child);
    }
    while (p) {
      // The parent and the side are saved before any rotation, because a rotation can move p below
      // a new subtree root.
      Node* up = p->parent;
      const bool upLeft = up && up->left == p;
      // When the left side shrank, a left-leaning p becomes 0 and p's own height dropped, so the
      // walk goes on. A balanced p now leans right with the same height, so the walk stops. A
      // right-leaning p is rotated, and the walk goes on only if the rotation lowered the height.
      if (leftShrunk) {
        if (bal(p) == -1) {
          bal(p) = 0;
        } else if (bal(p) == 0) {
          bal(p) = 1;
          break;
        } else if (!fixRightHeavyAfterRemove(p)) {
          break;
        }
      } else {
        if (bal(p) == 1) {
          bal(p) = 0;
        } else if (bal(p) == 0) {
          bal(p) = -1;
          break;
        } else if (!fixLeftHeavyAfterRemove(p)) {
          break;
        }
      }
      p = up;
      leftShrunk = upLeft;
    }
    n->left = n->right = n->parent = nullptr;
    bal(n) = 0;
  }

  TMemRecord* Find(const void* keyPtr, Byte flags) override {
    const auto& key = *static_cast<const typename KT::Search*>(keyPtr);
    // At-or-before gives the last node not greater than key: the node before the upper bound, or
    // the last node when no key is greater. With keys 10, 20, 20, 30 and key 20, this is the
    // second 20.
    if (flags & mfAtOrBefore) {
      Node* ub = upperBound(key);
      return rec(ub ? prior(ub) : last());
    }
    Node* lb = lowerBound(key);
    // At-or-after gives the first node not less than key, or null past the end.
    if (flags & mfAtOrAfter) return rec(lb);
    // An exact search gives the first of any equal keys, or null.
    return lb && kt_.cmp(keyOf(lb), key) == 0 ? rec(lb) : nullptr;
  }

  TMemRecord* First() override { return rec(first()); }
  TMemRecord* Last() override { return rec(last()); }
  TMemRecord* Next(const TMemRecord* r) override {
    const Node* n = nodeOf(r);
    // A record that is not in the tree has no neighbours.
    if (!n->parent && root_ != n) return nullptr;
    return rec(next(n));
  }
  TMemRecord* Prior(const TMemRecord* r) override {
    const Node* n = nodeOf(r);
    if (!n->parent && root_ != n) return nullptr;
    return rec(prior(n));
  }

  // Only the root and the count are reset; the nodes inside the records are left as they are.
  void Clear() override {
    root_ = nullptr;
    Count = 0;
  }

  std::unique_ptr<TMemIndex> CloneEmpty(TMemDataSet* owner) const override {
    // The copy of kt_ carries a multi-field index's parts over to the clone.
    auto c = std::make_unique<TTreeIndex>(kt_);
    copyBaseTo(*c, owner);
    return c;
  }

  void CheckIntegrity() const override {
    Integer n = 0;
    checkSubtree(root_, nullptr, n);
    Assert(n == Count, "tree count");
  }

 private:
  // Returns the subtree height while checking the parent links, the key order (strict in a unique
  // tree), each stored balance against the real heights, and the ±1 bound.
  int checkSubtree(const Node* n, const Node* parent, Integer& count) const {
    if (!n) return 0;
    Assert(n->parent == parent, "tree parent link");
    Assert(HasKey(rec(n)), "null key in tree");
    ++count;
    if (n->left) Assert(kt_.cmp(keyOf(n->left), keyOf(n)) <= (Unique ? -1 : 0), "tree order left");
    if (n->right) Assert(kt_.cmp(keyOf(n->right), keyOf(n)) >= (Unique ? 1 : 0), "tree order right");
    const int hl = checkSubtree(n->left, n, count);
    const int hr = checkSubtree(n->right, n, count);
    Assert(hr - hl == balOf(n) && hr - hl >= -1 && hr - hl <= 1, "tree balance");
    return 1 + std::max(hl, hr);
  }

  // Puts neu in old's slot under old's parent, or at the root; old's own links are left for the
  // caller to set.
  void replace(Node* old, Node* neu) {
    Node* p = old->parent;
    if (!p)
      root_ = neu;
    else if (p->left == old)
      p->left = neu;
    else
      p->right = neu;
    if (neu) neu->parent = p;
  }
  // x's right child y becomes the subtree root with x as its left child, and y's left subtree
  // moves under x.
  void rotateLeft(Node* x) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    replace(x, y);
    y->left = x;
    x->parent = y;
  }
  void rotateRight(Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    replace(x, y);
    y->right = x;
    x->parent = y;
  }
  // p's left side is two levels taller (after an insert).
  void fixLeftHeavy(Node* p) {
    Node* c = p->left;
    // If the left child leans left, one right rotation balances both nodes. Otherwise it leans
    // right (after an insert it cannot be 0), and a double rotation is needed.
    if (bal(c) == -1) {
      rotateRight(p);
      bal(p) = 0;
      bal(c) = 0;
    } else {
      doubleRight(p);
    }
  }
  void fixRightHeavy(Node* p) {
    Node* c = p->right;
    if (bal(c) == 1) {
      rotateLeft(p);
      bal(p) = 0;
      bal(c) = 0;
    } else {
      doubleLeft(p);
    }
  }
  void doubleRight(Node* p) {
    Node* c = p->left;
    Node* g = c->right;
    rotateLeft(c);
    rotateRight(p);
    // The new balances follow g's old lean. g at -1 leaves p at +1 and c at 0; g at +1 leaves c at
    // -1 and p at 0; g at 0 leaves both at 0.
    bal(p) = bal(g) == -1 ? 1 : 0;
    bal(c) = bal(g) == 1 ? -1 : 0;
    bal(g) = 0;
  }
  void doubleLeft(Node* p) {
    Node* c = p->right;
    Node* g = c->left;
    rotateRight(c);
    rotateLeft(p);
    bal(p) = bal(g) == 1 ? -1 : 0;
    bal(c) = bal(g) == -1 ? 1 : 0;
    bal(g) = 0;
  }
  // After a remove made p's left side two levels shorter; true when the
  // subtree got shorter (the walk goes on).
  bool fixRightHeavyAfterRemove(Node* p) {
    Node* r = p->right;
    // With a balanced right child, one rotation fixes p but the subtree keeps its height, so the
    // walk stops; p ends at +1 and r at -1.
    if (bal(r) == 0) {
      rotateLeft(p);
      bal(p) = 1;
      bal(r) = -1;
      return false;
    }
    // With a right child leaning right, one rotation balances both nodes, and the subtree is one
    // level shorter.
    if (bal(r) == 1) {
      rotateLeft(p);
      bal(p) = 0;
      bal(r) = 0;
      return true;
    }
    // With a right child leaning left, a double rotation is done, and it always lowers the height.
    doubleLeft(p);
    return true;
  }
  bool fixLeftHeavyAfterRemove(Node* p) {
    Node* l = p->left;
    if (bal(l) == 0) {
      rotateRight(p);
      bal(p) = -1;
      bal(l) = 1;
      return false;
    }
    if (bal(l) == -1) {
      rotateRight(p);
      bal(p) = 0;
      bal(l) = 0;
      return true;
    }
    doubleRight(p);
    return true;
  }

  Node* first() const {
    Node* n = root_;
    if (n)
      while (n->left) n = n->left;
    return n;
  }
  Node* last() const {
    Node* n = root_;
    if (n)
      while (n->right) n = n->right;
    return n;
  }
  // In-order successor: the leftmost node of the right subtree, or else the first ancestor reached
  // from a left child; null after the last node.
  static Node* next(const Node* n) {
    if (n->right) {
      Node* m = n->right;
      while (m->left) m = m->left;
      return m;
    }
    const Node* c = n;
    Node* p = n->parent;
    while (p && p->right == c) {
      c = p;
      p = p->parent;
    }
    return p;
  }
  // The mirror of next: the rightmost node of the left subtree, or the first ancestor reached from
  // a right child.
  static Node* prior(const Node* n) {
    if (n->left) {
      Node* m = n->left;
      while (m->right) m = m->right;
      return m;
    }
    const Node* c = n;
    Node* p = n->parent;
    while (p && p->left == c) {
      c = p;
      p = p->parent;
    }
    return p;
  }
  // Asks for both children of a node (their links and key slots) while the
  // node's own key is compared. For string keys that comparison waits on the
  // text, which lives outside the record; fetching the next level meanwhile
  // leaves one wait a level instead of two.
  void prefetchChildren(const Node* n) const {
    for (const Node* c : {n->left, n->right}) {
      if (!c) continue;
      __builtin_prefetch(c);
      __builtin_prefetch(reinterpret_cast<const char*>(c) - NodeOffset + KeyOffset);
    }
  }
  // First node whose key is not less than key.
  Node* lowerBound(const typename KT::Search& key) const {
    Node* res = nullptr;
    for (Node* cur = root_; cur;) {
      prefetchChildren(cur);
      // A key less than the search key sends the walk right. Any other node is a candidate, and
      // the walk looks left for an earlier one.
      if (kt_.cmp(keyOf(cur), key) < 0) {
        cur = cur->right;
      } else {
        res = cur;
        cur = cur->left;
      }
    }
    return res;
  }
  // First node whose key is greater than key.
  Node* upperBound(const typename KT::Search& key) const {
    Node* res = nullptr;
    for (Node* cur = root_; cur;) {
      prefetchChildren(cur);
      // Unlike lowerBound, an equal key also sends the walk right.
      if (kt_.cmp(keyOf(cur), key) <= 0) {
        cur = cur->right;
      } else {
        res = cur;
        cur = cur->left;
      }
    }
    return res;
  }

  Node* root_ = nullptr;
  // The traits are held as an instance so that the stateful KMulti can carry its parts; the
  // single-field traits hold nothing.
  KT kt_;
};

// ---------------------------------------------------------------------------
// Static index: a sorted array of the records whose key is not null, rebuilt
// on the first use after any change. Equal keys keep creation order.

template <class KT>
class TStaticIndex final : public TMemIndex {
  typename KT::Search keyOf(const TMemRecord* r) const { return KT::load(r->Block() + KeyOffset); }
  // Ties on the key are broken by Serial, so the order is total and locate can binary-search for
  // one exact record.
  bool less(const TMemRecord* a, const TMemRecord* b) const {
    const int c = KT::cmp(keyOf(a), keyOf(b));
    return c < 0 || (c == 0 && a->Serial() < b->Serial());
  }

 public:
  // A change only marks the array stale. Find, First, Last, Next and Prior rebuild it from the
  // owner's record list before their next use.
  bool Insert(TMemRecord*) override {
    stale_ = true;
    return true;
  }
  void Remove(TMemRecord*) override { stale_ = true; }

  TMemRecord* Find(const void* keyPtr, Byte flags) override {
    ensure();
    const auto& key = *static_cast<const typename KT::Search*>(keyPtr);
    size_t pos;
    // At-or-before takes the step before the first key greater than the search key; it gives null
    // when no key is at or below it.
    if (flags & mfAtOrBefore) {
      auto it = std::upper_bound(arr_.begin(), arr_.end(), key,
                                 [this](const typename KT::Search& k, TMemRecord* r) { return KT::cmp(k, keyOf(r)) < 0; });
      if (it == arr_.begin()) return nullptr;
      pos = static_cast<size_t>(it - arr_.begin()) - 1;
    } else {
      // Otherwise the search takes the first key not less than the search key, and an exact search
      // also needs that key to compare equal.
      auto it = std::lower_bound(arr_.begin(), arr_.end(), key,
                                 [this](TMemRecord* r, const typename KT::Search& k) { return KT::cmp(keyOf(r), k) < 0; });
      if (it == arr_.end()) return nullptr;
      pos = static_cast<size_t>(it - arr_.begin());
      if (!(flags & mfAtOrAfter) && KT::cmp(keyOf(*it), key) != 0) return nullptr;
    }
    // The position found is cached, so a following Next or Prior need not search.
    cached_ = static_cast<Integer>(pos);
    return arr_[pos];
  }

  TMemRecord* First() override {
    ensure();
    return at(0);
  }
  TMemRecord* Last() override {
    ensure();
    return at(static_cast<Integer>(arr_.size()) - 1);
  }
  // at returns null past either end: Next of the last record asks for at(size), and Prior of the
  // first asks for at(-1).
  TMemRecord* Next(const TMemRecord* r) override { return at(locate(r) + 1); }
  TMemRecord* Prior(const TMemRecord* r) override { return at(locate(r) - 1); }

  void Clear() override {
    arr_.clear();
    stale_ = false;
    cached_ = -1;
    Count = 0;
  }
  void Rebuild() override {
    arr_.clear();
    // Only records that have a key are kept, taken in owner-list order, then sorted by key and
    // Serial.
    for (TMemRecord* r = Owner->First(); r; r = r->GetNext())
      if (HasKey(r)) arr_.push_back(r);
    std::sort(arr_.begin(), arr_.end(), [this](const TMemRecord* a, const TMemRecord* b) { return less(a, b); });
    stale_ = false;
    cached_ = -1;
    Count = static_cast<Integer>(arr_.size());
  }

  std::unique_ptr<TMemIndex> CloneEmpty(TMemDataSet* owner) const override {
    auto c = std::make_unique<TStaticIndex>();
    copyBaseTo(*c, owner);
    return c;
  }

  void CheckIntegrity() const override {
    // A stale array is not checked, since it is rebuilt before its next use.
    if (stale_) return;
    for (size_t i = 1; i < arr_.size(); ++i) Assert(less(arr_[i - 1], arr_[i]), "static order");
  }

 private:
  void ensure() {
    if (stale_) Rebuild();
  }
  TMemRecord* at(Integer pos) {
    if (pos < 0 || pos >= static_cast<Integer>(arr_.size())) return nullptr;
    cached_ = pos;
    return arr_[static_cast<size_t>(pos)];
  }
  Integer locate(const TMemRecord* r) {
    ensure();
    // Fast path: r sits at the position cached by the last Find, First, Last, Next or Prior.
    if (cached_ >= 0 && cached_ < static_cast<Integer>(arr_.size()) && arr_[static_cast<size_t>(cached_)] == r) return cached_;
    // Otherwise the record is found by binary search on key and Serial; a record not in the array
    // raises EDatasetException.
    auto it = std::lower_bound(arr_.begin(), arr_.end(), r, [this](const TMemRecord* a, const TMemRecord* b) { return less(a, b); });
    if (it == arr_.end() || *it != r) throw EDatasetException("Error.");
    return static_cast<Integer>(it - arr_.begin());
  }

  std::vector<TMemRecord*> arr_;
  bool stale_ = false;
  Integer cached_ = -1;
};

// Keys of a multi-field index: the record block itself, compared field by
// field in each field's key order.
struct KMulti {
  using Search = const char*;
  // Each part is a field type and that field's offset in the record block.
  std::vector<std::pair<TMemAnyType, Integer>> parts;
  // load passes the address through unchanged, and cmp adds each part's offset to it.
  Search load(const char* p) const { return p; }
  template <class K>
  static int cmpAt(const char* a, const char* b) {
    return K::cmp(K::load(a), K::load(b));
  }
  int cmp(Search a, Search b) const {
    // Parts compare in order, and the first difference decides. Currency compares as its 64-bit
    // integer, and Boolean compares as a byte.
    for (const auto& [type, off] : parts) {
      int c = 0;
      const char *x = a + off, *y = b + off;
      switch (type) {
        case mftInteger:
          c = cmpAt<KInteger>(x, y);
          break;
        case mftInt64:
        case mftCurrency:
          c = cmpAt<KInt64>(x, y);
          break;
        case mftAnsiString:
          c = cmpAt<KAnsi>(x, y);
          break;
        case mftUnicodeString:
          c = cmpAt<KUnicode>(x, y);
          break;
        case mftSingle:
          c = cmpAt<KSingle>(x, y);
          break;
        case mftDouble:
          c = cmpAt<KDouble>(x, y);
          break;
        case mftGUID:
          c = cmpAt<KGuid>(x, y);
          break;
        case mftWord:
          c = cmpAt<KWord>(x, y);
          break;
        case mftBoolean:
        case mftByte:
          c = cmpAt<KByte>(x, y);
          break;
        default:
          Assert(false, "INTERNAL ERROR");
      }
      if (c != 0) return c;
    }
    return 0;
  }
};

// Picks the key traits for a field type and instantiates Idx with them. Boolean and unlisted types
// give null, and so does GUID when guidAllowed is false.
template <template <class> class Idx>
std::unique_ptr<TMemIndex> makeByType(TMemAnyType t, bool guidAllowed) {
  switch (t) {
    case mftInteger:
      return std::make_unique<Idx<KInteger>>();
    case mftInt64:
    case mftCurrency:
      return std::make_unique<Idx<KInt64>>();
    case mftAnsiString:
      return std::make_unique<Idx<KAnsi>>();
    case mftUnicodeString:
      return std::make_unique<Idx<KUnicode>>();
    case mftSingle:
      return std::make_unique<Idx<KSingle>>();
    case mftDouble:
      return std::make_unique<Idx<KDouble>>();
    case mftGUID:
      if (guidAllowed) return std::make_unique<Idx<KGuid>>();
      return nullptr;
    case mftWord:
      return std::make_unique<Idx<KWord>>();
    case mftByte:
      return std::make_unique<Idx<KByte>>();
    default:
      return nullptr;
  }
}

// makeByType wants a one-parameter template, so uniqueness is fixed here.
template <class KT>
using TUniqueTree = TTreeIndex<KT, true>;
template <class KT>
using TNonUniqueTree = TTreeIndex<KT, false>;

}  // namespace

// Returns null for a kind with no single-field form (mitNone and any unlisted kind) or an
// unsupported key type; the static kinds also reject GUID keys. Kind and KeyType are set only when
// an index was made.
std::unique_ptr<TMemIndex> CreateMemIndex(TMemIndexType kind, TMemAnyType keyType) {
  std::unique_ptr<TMemIndex> ix;
  switch (kind) {
    case mitUnorderedUnique:
      ix = makeByType<THashIndex>(keyType, true);
      break;
    case mitOrderedUnique:
      ix = makeByType<TUniqueTree>(keyType, true);
      break;
    case mitOrderedNonUnique:
      ix = makeByType<TNonUniqueTree>(keyType, true);
      break;
    case mitOrderedUniqueStatic:
    case mitOrderedNonUniqueStatic:
      // Both static kinds share one class and differ only in the Kind stored below.
      ix = makeByType<TStaticIndex>(keyType, false);
      break;
    default:
      break;
  }
  if (ix) {
    ix->Kind = kind;
    ix->KeyType = keyType;
  }
  return ix;
}

std::unique_ptr<TMemIndex> CreateMultiFieldIndex(TMemIndexType kind,
                                                 const std::vector<std::pair<TMemAnyType, Integer>>& parts) {
  KMulti kt;
  kt.parts = parts;
  std::unique_ptr<TMemIndex> ix;
  // Only the two ordered tree kinds have a multi-field form, and any other kind returns null.
  // KeyType is set to mftNone because no single field type applies.
  if (kind == mitOrderedUnique)
    ix = std::make_unique<TTreeIndex<KMulti, true>>(std::move(kt));
  else if (kind == mitOrderedNonUnique)
    ix = std::make_unique<TTreeIndex<KMulti, false>>(std::move(kt));
  if (ix) {
    ix->Kind = kind;
    ix->KeyType = mftNone;
  }
  return ix;
}

}  // namespace px
