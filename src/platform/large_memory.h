// Large zero-filled blocks of memory for the tables of the offline scans, taken straight from the
// system and given back to it when freed. Where the system offers large pages for them (Linux's
// transparent huge pages on request), blocks of 2 MiB and more ask for them: lookups at random
// in tables of hundreds of megabytes then rarely miss the address translation caches.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vantry::platform {

inline constexpr size_t kLargePageSize = size_t(2) << 20;

// A zero-filled block of at least `size` bytes, aligned to kLargePageSize when it is that large.
// Throws std::bad_alloc, as operator new does, when the system has no memory left for it.
void* AllocateLarge(size_t size);
// Gives a block from AllocateLarge back; size is the one it was asked for.
void FreeLarge(void* block, size_t size);
// Gives back the pages of a block from AllocateLarge (of `size` bytes) that lie wholly past its
// first `used` bytes, large pages split where needed; touched again, they read as zeros. Where
// the system cannot split them cheaply the block stays as it is.
void ReleaseTail(void* block, size_t size, size_t used);

// A fixed-length array of trivial values in a block from AllocateLarge, zero-filled.
template <typename T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LargeArray() = default;
  explicit LargeArray(size_t n) : data_(n ? static_cast<T*>(AllocateLarge(n * sizeof(T))) : nullptr), size_(n) {}
  LargeArray(LargeArray&& o) noexcept { swap(o); }
  LargeArray& operator=(LargeArray&& o) noexcept {
    LargeArray gone(std::move(*this));
    swap(o);
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { FreeLarge(data_, size_ * sizeof(T)); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  void swap(LargeArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vantry::platform
