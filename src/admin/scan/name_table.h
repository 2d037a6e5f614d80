// An open-addressing hash table keyed by names of arbitrary bytes (stream names, event types),
// built for the offline scans: one lookup per record, short names kept inside their entry so that
// a lookup touches one slot and one entry, entries in blocks that never move and in insertion
// order (so output does not depend on the hash), memory that can be reused after Clear, and
// large blocks taken straight from the system (with large pages where it offers them).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/prefetch.h"
#include "platform/large_memory.h"

namespace vantry {

// A seeded 64-bit hash of the bytes. The seed is chosen once per process, so that crafted names
// cannot be lined up on one probe chain in advance; every table of a process agrees on it.
uint64_t HashName(std::string_view name);

template <typename V>
class NameTable {
  static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_destructible_v<V>,
                "entries are moved and freed as bytes");

 public:
  class Entry {
   public:
    std::string_view Name() const {
      if (length_ <= kInline) return {inline_, length_};
      const char* p;
      std::memcpy(&p, inline_, sizeof p);
      return {p, length_};
    }

   private:
    friend class NameTable;
    // Room for a stream name such as category-<uuid> (45 bytes) inline beside a value of up to
    // 32 bytes: entries of 88 bytes beside a 32-byte value, of 76 beside a packed one of 26.
    // The slot keeps the upper half of the hash, which also places it; an entry whose slot
    // matches it has its name compared.
    static constexpr size_t kHeader = sizeof(uint32_t);
    static constexpr size_t kAlign = alignof(V) > alignof(uint32_t) ? alignof(V) : alignof(uint32_t);
    static constexpr size_t kBytes = (kHeader + sizeof(V) + 46 + kAlign - 1) / kAlign * kAlign;
    static constexpr size_t kInline =
        sizeof(V) + 8 + sizeof(const char*) < 88 ? kBytes - kHeader - sizeof(V) : sizeof(const char*);
    uint32_t length_ = 0;
    char inline_[kInline];

   public:
    // After the name, so that a value of an odd size packs against it.
    V value{};
  };

  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  NameTable(NameTable&& o) noexcept { swap(o); }
  NameTable& operator=(NameTable&& o) noexcept {
    NameTable gone(std::move(*this));
    swap(o);
    return *this;
  }
  ~NameTable() {
    platform::FreeLarge(slots_, capacity_ * sizeof(uint64_t));
    for (size_t k = 0; k < blocks_.size(); ++k) platform::FreeLarge(blocks_[k], blockEntries(k) * sizeof(Entry));
  }

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // Bytes held for the entries, the names kept outside them and the slots, what a caller weighs
  // to bound its memory.
  size_t MemoryUsed() const { return size_ * sizeof(Entry) + nameBytes_ + capacity_ * sizeof(uint64_t); }

  Entry* Find(std::string_view name, uint64_t hash) {
    if (size_ == 0) return nullptr;
    size_t mask = mask_;
    uint32_t tag = uint32_t(hash >> 32);
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) return nullptr;
      if (uint32_t(slot >> 32) == tag) {
        Entry& entry = at(uint32_t(slot) - 1);
        if (entry.Name() == name) return &entry;
      }
    }
  }
  Entry* Find(std::string_view name) { return Find(name, HashName(name)); }

  // Hints for a lookup of this hash that will follow soon, so that a caller with several lookups
  // ahead can have their memory fetched while it works: first the slot, later (once the slot is
  // likely at hand) the entry it names.
  void PrefetchSlot(uint64_t hash) const {
    if (mask_ != 0) prefetch(slots_ + (size_t(hash >> 32) & mask_));
  }
  void PrefetchEntry(uint64_t hash) const {
    if (mask_ == 0) return;
    uint64_t slot = slots_[size_t(hash >> 32) & mask_];
    if (slot == 0) return;
    PrefetchAt(uint32_t(slot) - 1);
  }

  // The entry for the name, created with a value-initialised V when there is none. Entries never
  // move, so the reference stays good while further names are added.
  Entry& Upsert(std::string_view name, uint64_t hash, bool* inserted = nullptr) {
    if ((size_ + 1) * 4 > capacity_ * 3) grow();
    size_t mask = mask_;
    uint32_t tag = uint32_t(hash >> 32);
    size_t probe = tag & mask;
    for (;; probe = (probe + 1) & mask) {
      uint64_t slot = slots_[probe];
      if (slot == 0) break;
      if (uint32_t(slot >> 32) == tag) {
        Entry& entry = at(uint32_t(slot) - 1);
        if (entry.Name() == name) {
          if (inserted) *inserted = false;
          return entry;
        }
      }
    }
    size_t index = size_++;
    if (index == blockStart(blocks_.size()))
      blocks_.push_back(static_cast<Entry*>(platform::AllocateLarge(blockEntries(blocks_.size()) * sizeof(Entry))));
    Entry& item = *new (&at(index)) Entry;
    item.length_ = uint32_t(name.size());
    if (name.size() <= Entry::kInline) {
      std::memcpy(item.inline_, name.data(), name.size());
    } else {
      const char* cursor = copyName(name);
      std::memcpy(item.inline_, &cursor, sizeof cursor);
      nameBytes_ += name.size();
    }
    item.value = V{};
    slots_[probe] = uint64_t(tag) << 32 | uint64_t(index + 1);
    if (inserted) *inserted = true;
    return item;
  }
  Entry& Upsert(std::string_view name, bool* inserted = nullptr) { return Upsert(name, HashName(name), inserted); }

  // Entries in the order they were first added.
  Entry& At(size_t index) { return at(index); }
  const Entry& At(size_t index) const { return const_cast<NameTable*>(this)->at(index); }
  // Fetches an entry and, for a long name, where its name starts.
  void PrefetchAt(size_t index) const {
    const char* e = reinterpret_cast<const char*>(&At(index));
    prefetch(e);
    prefetch(e + sizeof(Entry) - 1);
  }

  // Empties the table and keeps its blocks for the next use; blocks held for outsized names are
  // released.
  void Clear() {
    if (slots_) std::memset(slots_, 0, capacity_ * sizeof(uint64_t));
    size_ = 0;
    nameBytes_ = 0;
    usedBlocks_ = 0;
    nameUsed_ = 0;
    bigNames_.clear();
  }

  // Frees the slots, and the pages of the last block past its entries: the table is then for
  // reading by index only (At), as a report is.
  void DropIndex() {
    platform::FreeLarge(slots_, capacity_ * sizeof(uint64_t));
    slots_ = nullptr;
    capacity_ = 0;
    mask_ = 0;
    if (blocks_.empty()) return;
    const size_t last = blocks_.size() - 1;
    if (size_ > blockStart(last)) {
      platform::ReleaseTail(blocks_[last], blockEntries(last) * sizeof(Entry),
                            (size_ - blockStart(last)) * sizeof(Entry));
    }
  }

  // Puts the entries in a new order, the entry at order[k] becoming entry k, and drops the
  // slots (DropIndex). order holds every index once; it is used up.
  void Reorder(std::vector<uint32_t>& order) {
    DropIndex();
    // Entries move along the cycles of the permutation, each to the place that names it. A
    // single walk along a cycle waits for one entry after another; instead the cycles are cut
    // at a set of starting places into pieces that several cursors walk side by side, each
    // fetching its next entry while the others move theirs. A start's entry is kept aside and
    // its place marked by pointing it at itself, as every place is once its entry has arrived:
    // a cursor that meets such a place has met a start, since the places of its own piece are
    // reached only through it. The first round's starts are spread over the table, so that
    // the pieces of a long cycle come out about even; later rounds take places still unmoved,
    // in turn, until none is left.
    constexpr size_t kStarts = 1024;
    constexpr size_t kCursors = 16;
    std::vector<uint32_t> starts, firsts;  // a start's place and where its entry comes from
    std::vector<Entry> kept;
    starts.reserve(kStarts);
    firsts.reserve(kStarts);
    kept.reserve(kStarts);
    auto fetch = [&](size_t from) {
      prefetch(&order[from]);
      const char* e = reinterpret_cast<const char*>(&at(from));
      prefetch(e);
      prefetch(e + 64);
      prefetch(e + sizeof(Entry) - 1);
    };
    auto movePieces = [&] {
      for (size_t j = 0; j < starts.size(); ++j) {
        kept.push_back(at(starts[j]));
        firsts.push_back(order[starts[j]]);
        order[starts[j]] = starts[j];
      }
      struct Cursor {
        size_t to, from;
      };
      Cursor cursors[kCursors];
      size_t active = 0, taken = 0;
      while (active < kCursors && taken < starts.size()) {
        cursors[active] = {starts[taken], firsts[taken]};
        fetch(firsts[taken++]);
        ++active;
      }
      while (active > 0) {
        for (size_t c = 0; c < active;) {
          Cursor& cur = cursors[c];
          size_t next = order[cur.from];
          if (next == cur.from) {
            // The piece ends at a start, whose entry was kept aside.
            size_t startIndex =
                size_t(std::lower_bound(starts.begin(), starts.end(), uint32_t(cur.from)) - starts.begin());
            at(cur.to) = kept[startIndex];
            order[cur.to] = uint32_t(cur.to);
            if (taken < starts.size()) {
              cur = {starts[taken], firsts[taken]};
              fetch(firsts[taken++]);
              ++c;
            } else {
              cur = cursors[--active];
            }
            continue;
          }
          at(cur.to) = at(cur.from);
          order[cur.to] = uint32_t(cur.to);
          cur = {cur.from, next};
          fetch(next);
          ++c;
        }
      }
      starts.clear();
      firsts.clear();
      kept.clear();
    };
    const size_t count = size_;
    for (size_t j = 0; j < kStarts && j < count; ++j) {
      size_t k = j * count / std::min(count, kStarts);
      if (order[k] != k) starts.push_back(uint32_t(k));
    }
    movePieces();
    for (size_t k = 0; k < count;) {
      for (; k < count && starts.size() < kStarts; ++k)
        if (order[k] != k) starts.push_back(uint32_t(k));
      if (starts.empty()) break;
      movePieces();
    }
  }

 private:
  // Entries are held in blocks that double in size, so that a growing table never copies them,
  // a small one stays small, and a large one is made of large blocks.
  static constexpr size_t kFirstBlock = 1024;
  static constexpr size_t kNameBlock = 256 * 1024;

  static size_t blockEntries(size_t k) { return kFirstBlock << k; }
  static size_t blockStart(size_t k) { return kFirstBlock * ((size_t(1) << k) - 1); }

  static void prefetch(const void* p) { PrefetchRead(p); }

  Entry& at(size_t index) {
    size_t k = size_t(std::bit_width(index / kFirstBlock + 1)) - 1;
    return blocks_[k][index - blockStart(k)];
  }

  void swap(NameTable& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(mask_, other.mask_);
    std::swap(blocks_, other.blocks_);
    std::swap(nameBlocks_, other.nameBlocks_);
    std::swap(bigNames_, other.bigNames_);
    std::swap(size_, other.size_);
    std::swap(nameBytes_, other.nameBytes_);
    std::swap(usedBlocks_, other.usedBlocks_);
    std::swap(nameUsed_, other.nameUsed_);
  }

  // Names too long for their entry go to name blocks, outsized ones to a block of their own.
  const char* copyName(std::string_view name) {
    if (name.size() > kNameBlock / 4) {
      bigNames_.push_back(std::make_unique<char[]>(name.size()));
      std::memcpy(bigNames_.back().get(), name.data(), name.size());
      return bigNames_.back().get();
    }
    if (usedBlocks_ == 0 || kNameBlock - nameUsed_ < name.size()) {
      if (usedBlocks_ == nameBlocks_.size()) nameBlocks_.push_back(std::make_unique<char[]>(kNameBlock));
      ++usedBlocks_;
      nameUsed_ = 0;
    }
    char* cursor = nameBlocks_[usedBlocks_ - 1].get() + nameUsed_;
    std::memcpy(cursor, name.data(), name.size());
    nameUsed_ += name.size();
    return cursor;
  }

  void grow() {
    size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* next = static_cast<uint64_t*>(platform::AllocateLarge(capacity * sizeof(uint64_t)));
    size_t mask = capacity - 1;
    // A slot's place follows from the hash half it holds, so growing never reads an entry.
    for (size_t j = 0; j < capacity_; ++j) {
      uint64_t slot = slots_[j];
      if (slot == 0) continue;
      size_t i = size_t(slot >> 32) & mask;
      while (next[i] != 0) i = (i + 1) & mask;
      next[i] = slot;
    }
    platform::FreeLarge(slots_, capacity_ * sizeof(uint64_t));
    slots_ = next;
    capacity_ = capacity;
    mask_ = capacity - 1;
  }

  // Each slot holds the upper half of the entry's hash and its index + 1; 0 is an empty slot.
  uint64_t* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;  // capacity_ - 1; 0 before the first entry
  std::vector<Entry*> blocks_;
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  std::vector<std::unique_ptr<char[]>> bigNames_;
  size_t size_ = 0;
  size_t nameBytes_ = 0;
  size_t usedBlocks_ = 0;  // name blocks in use; the last one is being filled
  size_t nameUsed_ = 0;    // bytes used in the last name block
};

}  // namespace vantry
