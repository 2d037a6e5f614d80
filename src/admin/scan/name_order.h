// The report order of the offline scans over tables that share out one set of names (streams or
// event types split by hash among several NameTables): names in ascending byte order, found once,
// then each report's rows by value, largest first, equal values in that name order. Sorting works
// on compact records (packed ids and keys, eight bytes each, names taken eight bytes at a time),
// comparing whole names only within small groups, and on the given number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/parallel_for.h"
#include "platform/large_memory.h"
#include "admin/scan/name_table.h"

namespace vantry {

// An entry of one of several tables: the table's number in the upper half, the entry's index in
// the lower.
using EntryId = uint64_t;
using EntryIds = platform::LargeArray<EntryId>;
inline EntryId MakeEntryId(size_t table, size_t index) { return uint64_t(table) << 32 | uint64_t(index); }
inline size_t EntryTable(EntryId id) { return size_t(id >> 32); }
inline size_t EntryIndex(EntryId id) { return size_t(uint32_t(id)); }

namespace detail {

// How the ordering reaches names: the name of an entry, and a hint to fetch an entry's memory
// ahead of a call for its name.
struct NameSource {
  std::function<std::string_view(EntryId)> name;
  std::function<void(EntryId)> prefetch;
};

// Sorts the ids of [first, last), whose names agree on their first `depth` bytes, by name. Names
// are compared eight bytes at a time, taken from the entries once per round into records that are
// sorted on their own; only ties go to a further round.
void SortIdsByName(EntryId* first, EntryId* last, size_t depth, const NameSource& names);

// Splits [0, n) into buckets by the splitters and sorts each bucket: the common core of
// OrderByName, with the tables reached through `names`.
EntryIds OrderIds(size_t n, size_t threads, const std::vector<size_t>& tableSizes,
                              const NameSource& names);

// The order of the rows of one report: positions in the name order, by value (largest first)
// and then position. `value` gives the value at a position.
// prefetch(position) is called a little ahead of value(position).
platform::LargeArray<uint64_t> OrderPositionsByValue(size_t n, size_t threads, const std::function<int64_t(size_t)>& value,
                                            const std::function<void(size_t)>& prefetch, int* positionBits);

}  // namespace detail

// Every entry of the tables in ascending byte order of name. The tables hold distinct names.
template <typename Table>
EntryIds OrderByName(const std::vector<const Table*>& tables, size_t threads) {
  std::vector<size_t> sizes;
  size_t count = 0;
  for (const Table* t : tables) {
    sizes.push_back(t->Size());
    count += t->Size();
  }
  return detail::OrderIds(count, threads, sizes,
                          {[&](EntryId id) { return tables[EntryTable(id)]->At(EntryIndex(id)).Name(); },
                           [&](EntryId id) { tables[EntryTable(id)]->PrefetchAt(EntryIndex(id)); }});
}

// Puts the entries of each table in name order (Reorder) and rewrites byName to match, so that
// walking byName reads every table forward from then on.
template <typename Table>
void PutInNameOrder(const std::vector<Table*>& tables, EntryIds& byName, size_t threads) {
  std::vector<std::vector<uint32_t>> orders(tables.size());
  for (size_t t = 0; t < tables.size(); ++t) orders[t].reserve(tables[t]->Size());
  for (EntryId id : byName) orders[EntryTable(id)].push_back(uint32_t(EntryIndex(id)));
  std::atomic<size_t> taken{0};
  size_t workers = std::max<size_t>(1, std::min(threads, tables.size()));
  ParallelFor(workers, workers, [&](size_t, size_t, size_t) {
    for (size_t t; (t = taken.fetch_add(1)) < tables.size();) {
      tables[t]->Reorder(orders[t]);
      std::vector<uint32_t>().swap(orders[t]);
    }
  });
  std::vector<size_t> next(tables.size(), 0);
  for (EntryId& id : byName) {
    size_t t = EntryTable(id);
    id = MakeEntryId(t, next[t]++);
  }
}

// The rows of one report in file order: the entries of byName by value(id), largest first, and
// equal values in byName's order. prefetch(id) has an entry fetched ahead of value(id).
template <typename Fn, typename Prefetch>
EntryIds OrderByValue(const EntryIds& byName, size_t threads, Fn value, Prefetch prefetch) {
  int positionBits = 0;
  platform::LargeArray<uint64_t> keys = detail::OrderPositionsByValue(
      byName.size(), threads, [&](size_t position) { return value(byName[position]); },
      [&](size_t position) { prefetch(byName[position]); }, &positionBits);
  // Each row's place in the name order becomes its entry, read ahead of need: the report then
  // reaches each entry in one step.
  const uint64_t mask = positionBits == 64 ? ~uint64_t(0) : (uint64_t(1) << positionBits) - 1;
  ParallelFor(threads, keys.size(), [&](size_t begin, size_t end, size_t) {
    constexpr size_t kAhead = 16;
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) PrefetchRead(&byName[keys[i + kAhead] & mask]);
      keys[i] = byName[keys[i] & mask];
    }
  });
  return keys;
}

// The order of n rows, each with a distinct name(i) and a value(i): their indices by value,
// largest first, and equal values by name in ascending byte order.
template <typename NameFn, typename ValueFn>
std::vector<size_t> OrderRowsByValue(size_t count, size_t threads, NameFn name, ValueFn value) {
  EntryIds byName =
      detail::OrderIds(count, threads, {count}, {[&](EntryId id) { return name(EntryIndex(id)); }, [](EntryId) {}});
  EntryIds rows = OrderByValue(
      byName, threads, [&](EntryId id) { return value(EntryIndex(id)); }, [](EntryId) {});
  std::vector<size_t> out(count);
  for (size_t k = 0; k < count; ++k) out[k] = EntryIndex(rows[k]);
  return out;
}

}  // namespace vantry
