// An open-addressing hash table keyed by names of arbitrary bytes (stream names, event types),
// built for the offline scans: one lookup per record, short names kept inside their entry so that
// a lookup touches one slot and one entry, entries in blocks that never move and in insertion
// order (so output does not depend on the hash), and memory that can be reused after Clear.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#if defined(_MSC_VER)
#include <xmmintrin.h>
#endif

namespace vantry {

// A seeded 64-bit hash of the bytes. The seed is chosen once per process, so that crafted names
// cannot be lined up on one probe chain in advance; every table of a process agrees on it.
uint64_t HashName(std::string_view name);

template <typename V>
class NameTable {
 public:
  class Entry {
   public:
    uint64_t hash = 0;
    V value{};
    std::string_view Name() const {
      if (length_ <= kInline) return {inline_, length_};
      const char* p;
      std::memcpy(&p, inline_, sizeof p);
      return {p, length_};
    }

   private:
    friend class NameTable;
    // Entries of 96 bytes, a cache line and a half: room for a stream name such as
    // category-<uuid> beside the value.
    static constexpr size_t kInline = sizeof(V) + 16 < 80 ? 80 - sizeof(V) : sizeof(const char*);
    size_t length_ = 0;
    char inline_[kInline];
  };

  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  NameTable(NameTable&&) noexcept = default;
  NameTable& operator=(NameTable&&) noexcept = default;

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // Bytes held for the entries, the names kept outside them and the slots, what a caller weighs
  // to bound its memory.
  size_t MemoryUsed() const { return size_ * sizeof(Entry) + nameBytes_ + slots_.size() * sizeof(uint64_t); }

  Entry* Find(std::string_view name, uint64_t hash) {
    if (size_ == 0) return nullptr;
    size_t mask = slots_.size() - 1;
    uint32_t tag = uint32_t(hash >> 32);
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) return nullptr;
      if (uint32_t(slot >> 32) == tag) {
        Entry& e = at(uint32_t(slot) - 1);
        if (e.hash == hash && e.Name() == name) return &e;
      }
    }
  }
  Entry* Find(std::string_view name) { return Find(name, HashName(name)); }

  // Hints for a lookup of this hash that will follow soon, so that a caller with several lookups
  // ahead can have their memory fetched while it works: first the slot, later (once the slot is
  // likely at hand) the entry it names.
  void PrefetchSlot(uint64_t hash) const {
    if (mask_ != 0) prefetch(slots_.data() + (size_t(hash) & mask_));
  }
  void PrefetchEntry(uint64_t hash) const {
    if (mask_ == 0) return;
    uint64_t slot = slots_[size_t(hash) & mask_];
    if (slot == 0) return;
    size_t index = uint32_t(slot) - 1;
    const char* e = reinterpret_cast<const char*>(blocks_[index / kBlockEntries].get() + index % kBlockEntries);
    prefetch(e);
    prefetch(e + sizeof(Entry) - 1);
  }

  // The entry for the name, created with a value-initialised V when there is none. Entries never
  // move, so the reference stays good while further names are added.
  Entry& Upsert(std::string_view name, uint64_t hash, bool* inserted = nullptr) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    size_t mask = slots_.size() - 1;
    uint32_t tag = uint32_t(hash >> 32);
    size_t i = size_t(hash) & mask;
    for (;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == 0) break;
      if (uint32_t(slot >> 32) == tag) {
        Entry& e = at(uint32_t(slot) - 1);
        if (e.hash == hash && e.Name() == name) {
          if (inserted) *inserted = false;
          return e;
        }
      }
    }
    size_t index = size_++;
    if (index / kBlockEntries == blocks_.size()) blocks_.push_back(std::make_unique<Entry[]>(kBlockEntries));
    Entry& e = at(index);
    e.length_ = name.size();
    if (name.size() <= Entry::kInline) {
      std::memcpy(e.inline_, name.data(), name.size());
    } else {
      const char* p = copyName(name);
      std::memcpy(e.inline_, &p, sizeof p);
      nameBytes_ += name.size();
    }
    e.hash = hash;
    e.value = V{};
    slots_[i] = uint64_t(tag) << 32 | uint64_t(index + 1);
    if (inserted) *inserted = true;
    return e;
  }
  Entry& Upsert(std::string_view name, bool* inserted = nullptr) { return Upsert(name, HashName(name), inserted); }

  // Entries in the order they were first added.
  Entry& At(size_t index) { return at(index); }
  const Entry& At(size_t index) const { return blocks_[index / kBlockEntries][index % kBlockEntries]; }

  // Empties the table and keeps its blocks for the next use; blocks held for outsized names are
  // released.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), 0);
    size_ = 0;
    nameBytes_ = 0;
    usedBlocks_ = 0;
    nameUsed_ = 0;
    bigNames_.clear();
  }

 private:
  // Entries and names are held in fixed blocks, so that a growing table never copies them and
  // never needs a second copy of itself while it grows.
  static constexpr size_t kBlockEntries = 4096;
  static constexpr size_t kNameBlock = 256 * 1024;

  // GCC 12 drops __builtin_prefetch in several of the shapes used here, hence the instruction
  // itself on x86-64.
  static void prefetch(const void* p) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(_MSC_VER) && defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#elif defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
  }

  Entry& at(size_t index) { return blocks_[index / kBlockEntries][index % kBlockEntries]; }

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
    char* p = nameBlocks_[usedBlocks_ - 1].get() + nameUsed_;
    std::memcpy(p, name.data(), name.size());
    nameUsed_ += name.size();
    return p;
  }

  void grow() {
    size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<uint64_t> next(capacity, 0);
    size_t mask = capacity - 1;
    for (size_t index = 0; index < size_; ++index) {
      const Entry& e = at(index);
      size_t i = size_t(e.hash) & mask;
      while (next[i] != 0) i = (i + 1) & mask;
      next[i] = (e.hash >> 32) << 32 | uint64_t(index + 1);
    }
    slots_.swap(next);
    mask_ = capacity - 1;
  }

  // Each slot holds the upper half of the entry's hash and its index + 1; 0 is an empty slot.
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;  // slots_.size() - 1; 0 before the first entry
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  std::vector<std::unique_ptr<char[]>> bigNames_;
  size_t size_ = 0;
  size_t nameBytes_ = 0;
  size_t usedBlocks_ = 0;  // name blocks in use; the last one is being filled
  size_t nameUsed_ = 0;    // bytes used in the last name block
};

}  // namespace vantry
