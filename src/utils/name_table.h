// An open-addressing hash table keyed by names of arbitrary bytes (stream names, event types),
// built for the offline scans: one lookup per record, names copied once into blocks that never
// move, entries kept in insertion order so that output does not depend on the hash, and memory
// that can be reused after Clear.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vantry {

// A seeded 64-bit hash of the bytes. The seed is chosen once per process, so that crafted names
// cannot be lined up on one probe chain in advance; every table of a process agrees on it.
uint64_t HashName(std::string_view name);

template <typename V>
class NameTable {
 public:
  struct Entry {
    std::string_view name;
    uint64_t hash = 0;
    V value{};
  };

  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  NameTable(NameTable&&) noexcept = default;
  NameTable& operator=(NameTable&&) noexcept = default;

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // Bytes held for the entries and names, what a caller weighs to bound its memory.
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
        if (e.hash == hash && e.name == name) return &e;
      }
    }
  }
  Entry* Find(std::string_view name) { return Find(name, HashName(name)); }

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
        if (e.hash == hash && e.name == name) {
          if (inserted) *inserted = false;
          return e;
        }
      }
    }
    size_t index = size_++;
    if (index / kBlockEntries == blocks_.size()) blocks_.push_back(std::make_unique<Entry[]>(kBlockEntries));
    Entry& e = at(index);
    e.name = copyName(name);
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

  Entry& at(size_t index) { return blocks_[index / kBlockEntries][index % kBlockEntries]; }

  std::string_view copyName(std::string_view name) {
    nameBytes_ += name.size();
    if (name.empty()) return {};
    if (name.size() > kNameBlock / 4) {
      bigNames_.push_back(std::make_unique<char[]>(name.size()));
      std::memcpy(bigNames_.back().get(), name.data(), name.size());
      return {bigNames_.back().get(), name.size()};
    }
    if (usedBlocks_ == 0 || kNameBlock - nameUsed_ < name.size()) {
      if (usedBlocks_ == nameBlocks_.size()) nameBlocks_.push_back(std::make_unique<char[]>(kNameBlock));
      ++usedBlocks_;
      nameUsed_ = 0;
    }
    char* p = nameBlocks_[usedBlocks_ - 1].get() + nameUsed_;
    std::memcpy(p, name.data(), name.size());
    nameUsed_ += name.size();
    return {p, name.size()};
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
  }

  // Each slot holds the upper half of the entry's hash and its index + 1; 0 is an empty slot.
  std::vector<uint64_t> slots_;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  std::vector<std::unique_ptr<char[]>> bigNames_;
  size_t size_ = 0;
  size_t nameBytes_ = 0;
  size_t usedBlocks_ = 0;  // name blocks in use; the last one is being filled
  size_t nameUsed_ = 0;    // bytes used in the last name block
};

}  // namespace vantry
