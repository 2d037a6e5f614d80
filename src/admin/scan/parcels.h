// How the records of the offline scans travel between threads: in parcels, runs of records of
// varying size packed into one buffer of a fixed size, taken from a pool and given back, so that
// the memory in flight stays the same whatever the number of threads; and how a parcel is read:
// each record a few behind the one looked at, so that the memory its table lookup needs is
// fetched meanwhile (the tables of a large database do not fit the processor's caches).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "base/bounded_queue.h"
#include "platform/large_memory.h"

namespace vantry {

struct Parcel {
  explicit Parcel(size_t capacity) : bytes(capacity), capacity(capacity) {}
  // Taken from the system and given back when the parcel goes, so that the scan's reports have
  // the memory of its parcels.
  platform::LargeArray<char> bytes;
  size_t capacity;
  size_t used = 0;
  bool pooled = true;  // false for a parcel made for one record too large for the others
};

template <typename P>
using ParcelQueue = BoundedQueue<std::unique_ptr<P>>;

// Records start at multiples of eight bytes.
inline size_t PaddedSize(size_t n) { return (n + 7) & ~size_t(7); }

// Makes `held` a parcel with room for `bytes` more: a full one is first handed on with
// send(held), which takes it (false: the scan takes no more); the next comes from the pool, or is
// made for the one record when it is larger than the pool's parcels. False when there is none.
template <typename P, typename Send>
bool MakeRoom(std::unique_ptr<P>& held, size_t bytes, size_t parcelBytes, ParcelQueue<P>& pool, Send&& send) {
  if (held && held->capacity - held->used < bytes && !send(held)) return false;
  if (held) return true;
  if (bytes > parcelBytes) {
    held = std::make_unique<P>(bytes);
    held->pooled = false;
    return true;
  }
  auto next = pool.Pop();
  if (!next) return false;
  held = std::move(*next);
  return true;
}

// Hands each record of the parcel to visit(record) in order, `Ahead` records behind the one
// looked at: look(record) fetches what the record's visit will need and returns its size, and
// nearer(record) is called for the record halfway between, for a second fetch that the first
// one's result makes possible.
template <size_t Ahead, typename Look, typename Nearer, typename Visit>
void VisitBehind(const Parcel& parcel, Look&& look, Nearer&& nearer, Visit&& visit) {
  const char* base = parcel.bytes.data();
  size_t offsets[Ahead];
  size_t looked = 0, visited = 0, next = 0;
  auto lookAhead = [&] {
    const size_t size = look(base + next);
    if (looked >= Ahead / 2) nearer(base + offsets[(looked - Ahead / 2) % Ahead]);
    offsets[looked++ % Ahead] = next;
    next += size;
  };
  while (looked < Ahead && next < parcel.used) lookAhead();
  while (visited < looked) {
    visit(base + offsets[visited++ % Ahead]);
    if (next < parcel.used) lookAhead();
  }
}

}  // namespace vantry
