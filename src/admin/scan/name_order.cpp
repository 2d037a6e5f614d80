#include "admin/scan/name_order.h"

#include <limits>
#include <mutex>

namespace vantry {

namespace detail {

namespace {

// Below this many ids a bucket is sorted by comparing the names directly.
constexpr size_t kDirectSort = 32;

// Eight bytes of the name from `depth` on, the first in the highest place, zeros past its end:
// comparing two such words compares those bytes in byte order.
uint64_t wordAt(std::string_view name, size_t depth) {
  unsigned char bytes[8] = {};
  if (depth < name.size()) std::memcpy(bytes, name.data() + depth, std::min<size_t>(8, name.size() - depth));
  uint64_t width = 0;
  for (unsigned char c : bytes) width = width << 8 | c;
  return width;
}

struct Keyed {
  uint64_t word;
  // Bytes of the name left from the word's start, at most 9: of two names with the same word the
  // one that ends sooner comes first, and 9 marks a name that goes on past the word.
  uint32_t left;
  EntryId id;
};

}  // namespace

void SortIdsByName(EntryId* first, EntryId* last, size_t depth, const NameSource& names) {
  const auto& name = names.name;
  for (;;) {
    size_t n = size_t(last - first);
    if (n < 2) return;
    if (n <= kDirectSort) {
      std::sort(first, last, [&](EntryId a, EntryId b) { return name(a).substr(depth) < name(b).substr(depth); });
      return;
    }
    std::vector<Keyed> keyed(n);
    bool same = true;
    // The ids are in table order with gaps, so their entries are fetched a little ahead.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < std::min(n, kAhead); ++i) names.prefetch(first[i]);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) names.prefetch(first[i + kAhead]);
      std::string_view s = name(first[i]);
      size_t left = s.size() - std::min(s.size(), depth);
      keyed[i] = {wordAt(s, depth), uint32_t(std::min<size_t>(left, 9)), first[i]};
      same = same && keyed[i].word == keyed[0].word && keyed[i].left == 9;
    }
    // Names that agree on these eight bytes as well (a common prefix): straight to the next ones.
    if (same) {
      depth += 8;
      continue;
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return a.word != b.word ? a.word < b.word : a.left < b.left; });
    for (size_t i = 0; i < n; ++i) first[i] = keyed[i].id;
    // Names with the same word that go on past it are ordered by what follows (two names that end
    // within the word and agree on it would be one name, which the tables never hold twice). The
    // largest such run is taken by this loop rather than a call, so that the depth of calls stays
    // small however long the names' common prefixes are.
    size_t largeFirst = 0, largeLast = 0;
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && keyed[j].word == keyed[i].word && keyed[j].left == keyed[i].left) ++j;
      if (j - i > 1 && keyed[i].left == 9) {
        if (j - i > largeLast - largeFirst) {
          if (largeLast - largeFirst > 1) SortIdsByName(first + largeFirst, first + largeLast, depth + 8, names);
          largeFirst = i;
          largeLast = j;
        } else {
          SortIdsByName(first + i, first + j, depth + 8, names);
        }
      }
      i = j;
    }
    if (largeLast - largeFirst < 2) return;
    last = first + largeLast;
    first = first + largeFirst;
    depth += 8;
  }
}

EntryIds OrderIds(size_t count, size_t threads, const std::vector<size_t>& tableSizes, const NameSource& names) {
  const auto& name = names.name;
  EntryIds order(count);
  if (count == 0) return order;
  // The id of the k-th entry, counting through the tables in turn.
  std::vector<size_t> starts;
  size_t total = 0;
  for (size_t s : tableSizes) {
    starts.push_back(total);
    total += s;
  }
  auto idAt = [&](size_t k) {
    // Empty tables share their start with the next one: the last table starting at or before k.
    size_t t = size_t(std::upper_bound(starts.begin(), starts.end(), k) - starts.begin()) - 1;
    return MakeEntryId(t, k - starts[t]);
  };

  // Buckets of names between splitters taken from a sample, several per thread so that uneven
  // buckets still share out evenly, and small enough that the records sorted for one stay a
  // small part of the memory; each is then sorted on its own.
  constexpr size_t kBucketNames = 1 << 16;
  size_t buckets = count < 4096 ? 1 : std::clamp<size_t>(std::max(threads * 8, count / kBucketNames), 1, 255);
  std::vector<std::string_view> splitters;
  if (buckets > 1) {
    size_t samples = std::min(count, buckets * 32);
    std::vector<std::string_view> sample;
    for (size_t i = 0; i < samples; ++i) sample.push_back(name(idAt(i * count / samples)));
    std::sort(sample.begin(), sample.end());
    for (size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * samples / buckets]);
    splitters.erase(std::unique(splitters.begin(), splitters.end()), splitters.end());
    buckets = splitters.size() + 1;
  }

  // Each thread counts its share of the entries into the buckets, then places its ids: entries are
  // read in table order, and a bucket's ids keep that order.
  size_t parts = std::max<size_t>(1, std::min(threads, count));
  // The splitters share their first `shared` bytes; a name that shares them too is placed by the
  // eight bytes after them, compared as words, and compared in full only on a tie.
  size_t shared = 0;
  std::vector<Keyed> splitWords;
  if (buckets > 1) {
    std::string_view lo = splitters.front(), hi = splitters.back();
    while (shared < lo.size() && shared < hi.size() && lo[shared] == hi[shared]) ++shared;
    for (std::string_view sp : splitters)
      splitWords.push_back({wordAt(sp, shared), uint32_t(std::min<size_t>(sp.size() - shared, 9)), 0});
  }
  auto bucketOfName = [&](std::string_view name) {
    if (name.size() < shared || name.compare(0, shared, splitters.front(), 0, shared) != 0)
      return size_t(std::upper_bound(splitters.begin(), splitters.end(), name) - splitters.begin());
    Keyed key{wordAt(name, shared), uint32_t(std::min<size_t>(name.size() - shared, 9)), 0};
    // The first splitter above the name.
    size_t lo = 0, hi = splitters.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      const Keyed& sp = splitWords[mid];
      bool below;  // the name comes before this splitter
      if (key.word != sp.word)
        below = key.word < sp.word;
      else if (key.left != 9 || sp.left != 9)
        below = key.left < sp.left;
      else
        below = name.substr(shared + 8) < splitters[mid].substr(shared + 8);
      if (below)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  std::vector<uint8_t> bucketOf(buckets > 1 ? count : 0);
  std::vector<size_t> counts(parts * buckets, 0);
  ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
    std::vector<size_t> mine(buckets, 0);  // apart from the other threads' counts
    for (size_t k = begin; k < end; ++k) {
      size_t b = 0;
      if (buckets > 1) {
        b = bucketOfName(name(idAt(k)));
        bucketOf[k] = uint8_t(b);
      }
      ++mine[b];
    }
    std::copy(mine.begin(), mine.end(), counts.begin() + ptrdiff_t(part * buckets));
  });
  std::vector<size_t> bucketStart(buckets + 1, 0);
  std::vector<size_t> next(parts * buckets);
  size_t at = 0;
  for (size_t b = 0; b < buckets; ++b) {
    bucketStart[b] = at;
    for (size_t p = 0; p < parts; ++p) {
      next[p * buckets + b] = at;
      at += counts[p * buckets + b];
    }
  }
  bucketStart[buckets] = at;
  ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
    size_t table = size_t(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
    size_t index = begin - starts[table];
    for (size_t k = begin; k < end; ++k) {
      while (index >= tableSizes[table]) {
        ++table;
        index = 0;
      }
      size_t b = buckets > 1 ? bucketOf[k] : 0;
      order[next[part * buckets + b]++] = MakeEntryId(table, index);
      ++index;
    }
  });
  std::vector<uint8_t>().swap(bucketOf);

  // The buckets, largest first, to whichever thread is free.
  std::vector<size_t> queue(buckets);
  for (size_t b = 0; b < buckets; ++b) queue[b] = b;
  std::sort(queue.begin(), queue.end(), [&](size_t a, size_t b) {
    return bucketStart[a + 1] - bucketStart[a] > bucketStart[b + 1] - bucketStart[b];
  });
  std::atomic<size_t> taken{0};
  ParallelFor(std::min(threads, buckets), std::min(threads, buckets), [&](size_t, size_t, size_t) {
    for (size_t q; (q = taken.fetch_add(1)) < buckets;) {
      size_t b = queue[q];
      // The names of a bucket lie between its two splitters, and so share the bytes they share.
      size_t depth = 0;
      if (b > 0 && b < splitters.size()) {
        std::string_view lo = splitters[b - 1], hi = splitters[b];
        while (depth < lo.size() && depth < hi.size() && lo[depth] == hi[depth]) ++depth;
      }
      SortIdsByName(order.data() + bucketStart[b], order.data() + bucketStart[b + 1], depth, names);
    }
  });
  return order;
}

namespace {

// A stable sort of the keys by their bits [low, high), eleven at a time, on several threads.
void radixSortBits(platform::LargeArray<uint64_t>& keys, int low, int high, size_t threads) {
  constexpr int kDigitBits = 11;
  constexpr size_t kDigits = size_t(1) << kDigitBits;
  const size_t count = keys.size();
  if (count < 2 || low >= high) return;
  size_t parts = std::max<size_t>(1, std::min(threads, count / 65536 + 1));
  platform::LargeArray<uint64_t> tmp(count);
  std::vector<size_t> counts(parts * kDigits);
  for (int shift = low; shift < high; shift += kDigitBits) {
    int bits = std::min(kDigitBits, high - shift);
    uint64_t mask = (uint64_t(1) << bits) - 1;
    std::fill(counts.begin(), counts.end(), 0);
    ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
      size_t* c = counts.data() + part * kDigits;
      for (size_t i = begin; i < end; ++i) ++c[(keys[i] >> shift) & mask];
    });
    // Offsets digit by digit, and within a digit part by part, so that the sort stays stable.
    size_t at = 0;
    for (size_t d = 0; d <= mask; ++d) {
      for (size_t p = 0; p < parts; ++p) {
        size_t c = counts[p * kDigits + d];
        counts[p * kDigits + d] = at;
        at += c;
      }
    }
    ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
      size_t* c = counts.data() + part * kDigits;
      for (size_t i = begin; i < end; ++i) tmp[c[(keys[i] >> shift) & mask]++] = keys[i];
    });
    keys.swap(tmp);
  }
}

// Values up to this far above the smallest are ordered by counting, each its own bucket; the
// values beyond share one.
constexpr uint64_t kCountedValues = 65535;

// Orders the rows as OrderPositionsByValue does, their keys the distance below the largest value
// above the position, when most values lie close above the smallest (counts and sizes mostly
// do): the keys are counted by value, then made again from the values straight into their
// places, so that no second array is needed; the few values beyond the counted ones are sorted
// in their place afterwards. keys holds the values; false, with keys as it was, when too many
// lie beyond.
bool placeByCounting(platform::LargeArray<uint64_t>& keys, size_t parts, int bits, int64_t minValue, int64_t maxValue,
                     const std::function<int64_t(size_t)>& value, const std::function<void(size_t)>& prefetch) {
  constexpr size_t kBuckets = kCountedValues + 1;
  // Fewer rows than buckets are sorted sooner than counted, and take little memory either way.
  const size_t count = keys.size();
  if (count < kBuckets || count > UINT32_MAX) return false;
  auto bucketOf = [&](int64_t v) { return size_t(std::min(uint64_t(v) - uint64_t(minValue), kCountedValues)); };
  // Places that fit 32 bits, so that the counts of many threads take little room.
  std::vector<uint32_t> counts(parts * kBuckets, 0);
  ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
    uint32_t* c = counts.data() + part * kBuckets;
    for (size_t i = begin; i < end; ++i) ++c[bucketOf(int64_t(keys[i]))];
  });
  size_t beyond = 0;
  for (size_t p = 0; p < parts; ++p) beyond += counts[p * kBuckets + kCountedValues];
  if (beyond > count / 8) return false;
  // Largest values first; within a bucket, each part's rows after the previous part's.
  size_t at = 0;
  for (size_t b = kBuckets; b-- > 0;) {
    for (size_t p = 0; p < parts; ++p) {
      const size_t c = counts[p * kBuckets + b];
      counts[p * kBuckets + b] = uint32_t(at);
      at += c;
    }
  }
  ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
    constexpr size_t kAhead = 16;
    uint32_t* c = counts.data() + part * kBuckets;
    for (size_t i = begin; i < std::min(end, begin + kAhead); ++i) prefetch(i);
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) prefetch(i + kAhead);
      const int64_t v = value(i);
      keys[c[bucketOf(v)]++] = (uint64_t(maxValue) - uint64_t(v)) << bits | uint64_t(i);
    }
  });
  // The keys are distinct, so any sort puts them in the one order.
  std::sort(keys.begin(), keys.begin() + ptrdiff_t(beyond));
  return true;
}

}  // namespace

platform::LargeArray<uint64_t> OrderPositionsByValue(size_t count, size_t threads,
                                                     const std::function<int64_t(size_t)>& value,
                                                     const std::function<void(size_t)>& prefetch, int* positionBits) {
  platform::LargeArray<uint64_t> keys(count);
  if (count == 0) {
    *positionBits = 0;
    return keys;
  }
  // The values, and the largest and smallest of them.
  size_t parts = std::max<size_t>(1, std::min(threads, count / 65536 + 1));
  std::vector<int64_t> maxima(parts, std::numeric_limits<int64_t>::min()), minima(parts, std::numeric_limits<int64_t>::max());
  ParallelFor(parts, count, [&](size_t begin, size_t end, size_t part) {
    constexpr size_t kAhead = 16;
    for (size_t i = begin; i < std::min(end, begin + kAhead); ++i) prefetch(i);
    // Kept in registers: the threads' figures share a cache line.
    int64_t most = std::numeric_limits<int64_t>::min(), least = std::numeric_limits<int64_t>::max();
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) prefetch(i + kAhead);
      int64_t v = value(i);
      keys[i] = uint64_t(v);
      most = std::max(most, v);
      least = std::min(least, v);
    }
    maxima[part] = most;
    minima[part] = least;
  });
  int64_t maxValue = *std::max_element(maxima.begin(), maxima.end());
  int64_t minValue = *std::min_element(minima.begin(), minima.end());
  int bits = std::bit_width(uint64_t(count - 1));
  uint64_t span = uint64_t(maxValue) - uint64_t(minValue);  // the values lie in [minValue, maxValue]
  int valueBits = std::bit_width(span);
  if (bits + valueBits <= 64 && placeByCounting(keys, parts, bits, minValue, maxValue, value, prefetch)) {
    *positionBits = bits;
    return keys;
  }
  if (bits + valueBits <= 64) {
    // One key per row: the distance below the largest value above the position. The keys are
    // distinct and sort into file order; being made in position order, a stable sort by the
    // value part alone suffices.
    ParallelFor(parts, count, [&](size_t begin, size_t end, size_t) {
      for (size_t i = begin; i < end; ++i)
        keys[i] = (uint64_t(maxValue) - keys[i]) << bits | uint64_t(i);
    });
    radixSortBits(keys, bits, bits + valueBits, threads);
    *positionBits = bits;
    return keys;
  }
  // Values too far apart to share a word with the position: positions sorted by their values.
  std::vector<int64_t> values(count);
  for (size_t i = 0; i < count; ++i) {
    values[i] = int64_t(keys[i]);
    keys[i] = i;
  }
  std::stable_sort(keys.begin(), keys.end(), [&](uint64_t a, uint64_t b) { return values[a] > values[b]; });
  *positionBits = 64;
  return keys;
}

}  // namespace detail

}  // namespace vantry
