// The report order on names and values made from arbitrary bytes: the input is cut into names at
// each 0x01 byte (zero bytes, high bytes and empty names included), each also taken with two more
// bytes, repeated names dropped, and each name's value taken from its first byte. Names are spread over three tables; the order by
// name and the rows by value must match std::sort's, on one thread and on three.
// fuzz-sources: src/admin/scan/name_order.cpp src/admin/scan/name_table.cpp src/platform/large_memory_posix.cpp src/base/*.cpp
// fuzz-libs: -lpthread -lcrypto
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "admin/scan/name_order.h"
#include "admin/scan/name_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::set<std::string> unique;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 1) {
      unique.insert(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  unique.insert(current);
  // Enough names that they are shared out in buckets between splitters: each name again with
  // two more bytes.
  std::vector<std::string> base(unique.begin(), unique.end());
  for (size_t i = 0; i < 5000; ++i) unique.insert(base[i % base.size()] + char(i & 0xff) + char(i >> 8));
  std::vector<std::string> names(unique.begin(), unique.end());  // in byte order
  auto value = [&](size_t i) { return int64_t(names[i].empty() ? 0 : uint8_t(names[i][0]) % 4); };

  std::vector<vantry::NameTable<int64_t>> tables(3);
  for (size_t i = 0; i < names.size(); ++i) tables[i % 3].Upsert(names[i]).value = int64_t(i);
  std::vector<const vantry::NameTable<int64_t>*> views{&tables[0], &tables[1], &tables[2]};
  std::vector<size_t> byValue(names.size());
  for (size_t i = 0; i < byValue.size(); ++i) byValue[i] = i;
  std::stable_sort(byValue.begin(), byValue.end(), [&](size_t a, size_t b) { return value(a) > value(b); });

  for (size_t threads : {1, 3}) {
    vantry::EntryIds order = vantry::OrderByName(views, threads);
    if (order.size() != names.size()) std::abort();
    for (size_t k = 0; k < order.size(); ++k) {
      const auto& e = tables[vantry::EntryTable(order[k])].At(vantry::EntryIndex(order[k]));
      if (size_t(e.value) != k) std::abort();
    }
    std::vector<size_t> rows = vantry::OrderRowsByValue(
        names.size(), threads, [&](size_t i) { return std::string_view(names[i]); }, value);
    if (rows != byValue) std::abort();
  }
  return 0;
}
