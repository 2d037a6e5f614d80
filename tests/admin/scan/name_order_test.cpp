// The report order shared by db_stats and scan_broken_linktos: names in byte order across
// several tables, rows by value with ties in that order, and tables put in name order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "admin/scan/name_order.h"
#include "admin/scan/name_table.h"

namespace vantry {
namespace {

using Table = NameTable<int64_t>;

// Names that defeat comparisons eight bytes at a time: the empty name, zero bytes (which the
// words pad with), names that are prefixes of others, bytes of 0x80 and above, long shared
// prefixes, lengths on both sides of a word.
std::vector<std::string> trickyNames() {
  std::vector<std::string> names = {"",
                                    std::string(1, '\0'),
                                    std::string(2, '\0'),
                                    "a",
                                    std::string("a\0", 2),
                                    std::string("a\0\0\0\0\0\0\0", 8),
                                    std::string("a\0\0\0\0\0\0\0\0", 9),
                                    std::string("a\0\0\0\0\0\0\0b", 9),
                                    "abcdefgh",
                                    "abcdefghi",
                                    "abcdefgh\x80",
                                    "abcdefgh\x7f",
                                    "\xff",
                                    "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                                    "\x80",
                                    "\x7f"};
  const std::string common(100, 'p');
  for (const char* tail : {"", "a", "b", "\x80", "ab", "abcdefghijklmnop", "abcdefghijklmnoq"})
    names.push_back(common + tail);
  // Enough names from a small alphabet, and long, that buckets, rounds of words and ties of
  // whole words all occur.
  std::mt19937_64 rnd(7);
  const char alphabet[] = {'\0', 'a', 'b', '\x80', '\xff'};
  while (names.size() < 20000) {
    std::string name = rnd() % 3 ? common.substr(0, size_t(rnd() % 40)) : "";
    size_t len = size_t(rnd() % 20);
    for (size_t i = 0; i < len; ++i) name.push_back(alphabet[rnd() % 5]);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::shuffle(names.begin(), names.end(), rnd);
  return names;
}

// The names spread over `tables` tables by hash, as the scans spread them; some tables may stay
// empty. Each entry's value is its name's index in `names`.
std::vector<Table> spread(const std::vector<std::string>& names, size_t tables) {
  std::vector<Table> out(tables);
  for (size_t i = 0; i < names.size(); ++i) out[HashName(names[i]) % tables].Upsert(names[i]).value = int64_t(i);
  return out;
}

TEST(NameOrder, NamesInByteOrderAcrossTables) {
  std::vector<std::string> names = trickyNames();
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());  // std::string compares bytes as unsigned
  struct Case {
    size_t tables, threads;
  };
  for (const Case c : {Case{1, 1}, Case{1, 4}, Case{3, 2}, Case{16, 16}, Case{40, 3}}) {
    std::vector<Table> tables = spread(names, c.tables);
    std::vector<const Table*> views;
    for (const Table& t : tables) views.push_back(&t);
    EntryIds order = OrderByName(views, c.threads);
    std::vector<std::string> got;
    for (EntryId id : order) got.push_back(std::string(tables[EntryTable(id)].At(EntryIndex(id)).Name()));
    EXPECT_EQ(got, want) << c.tables << " tables, " << c.threads << " threads";

    // Put in name order, each table reads forward and every value stays with its name.
    std::vector<Table*> writable;
    for (Table& t : tables) writable.push_back(&t);
    PutInNameOrder(writable, order, c.threads);
    std::vector<size_t> next(tables.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) {
      size_t t = EntryTable(order[k]);
      ASSERT_EQ(EntryIndex(order[k]), next[t]++);
      const auto& e = tables[t].At(EntryIndex(order[k]));
      ASSERT_EQ(e.Name(), want[k]);
      ASSERT_EQ(names[size_t(e.value)], want[k]);
    }
  }
}

// Rows by value, largest first, equal values by name: values with many ties, and values too far
// apart to be packed with the row's place.
void rowsByValueThenName(const std::vector<std::string>& names) {
  struct Case {
    const char* name;
    std::function<int64_t(size_t)> value;
  };
  const Case cases[] = {
      {"all equal", [](size_t) { return int64_t(0); }},
      {"few values", [](size_t i) { return int64_t(i * 7919 % 3); }},
      {"many values", [](size_t i) { return int64_t(i * 7919 % 100003); }},
      {"far apart", [](size_t i) { return i % 3 == 0 ? INT64_MAX : i % 3 == 1 ? int64_t(0) : int64_t(i); }},
      // Counted one bucket a value, with a few far above the rest sorted apart.
      {"a few far above", [](size_t i) { return i % 97 == 0 ? int64_t(i % 1000) * 1000003 : int64_t(i * 7919 % 5); }},
      {"negative and close", [](size_t i) { return (int64_t(i % 7) - 3) * (i % 2 ? 1 : 9000); }},
  };
  for (const Case& c : cases) {
    std::vector<size_t> want(names.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::sort(want.begin(), want.end(), [&](size_t a, size_t b) {
      if (c.value(a) != c.value(b)) return c.value(a) > c.value(b);
      return names[a] < names[b];
    });
    for (size_t threads : {1, 5}) {
      std::vector<size_t> got =
          OrderRowsByValue(names.size(), threads, [&](size_t i) { return std::string_view(names[i]); }, c.value);
      EXPECT_EQ(got, want) << c.name << ", " << threads << " threads, " << names.size() << " rows";
    }
  }
}

TEST(NameOrder, RowsByValueThenName) {
  // The tricky names, and more rows than the values counted one by one (which only many rows
  // are).
  std::vector<std::string> many;
  for (size_t i = 0; i < 70000; ++i) many.push_back("stream-" + std::to_string(i * 7919 % 70001));
  for (const std::vector<std::string>& names : {trickyNames(), many}) {
    rowsByValueThenName(names);
  }
  EXPECT_TRUE(OrderRowsByValue(0, 4, [](size_t) { return std::string_view(); }, [](size_t) { return 0; }).empty());
}

// Reorder on permutations of every shape of cycle: none (the identity), many short ones (more
// than a round of starts takes), one spanning the table, and a random mix; at sizes around the
// table's block edges, with some names too long to be kept inside their entry.
TEST(NameOrder, ReorderPutsEveryEntryInItsNewPlace) {
  struct Shape {
    const char* name;
    std::function<std::vector<uint32_t>(size_t)> order;
  };
  const Shape shapes[] = {
      {"identity", [](size_t n) {
         std::vector<uint32_t> o(n);
         for (size_t k = 0; k < n; ++k) o[k] = uint32_t(k);
         return o;
       }},
      {"reversed", [](size_t n) {
         std::vector<uint32_t> o(n);
         for (size_t k = 0; k < n; ++k) o[k] = uint32_t(n - 1 - k);
         return o;
       }},
      {"neighbours swapped", [](size_t n) {
         std::vector<uint32_t> o(n);
         for (size_t k = 0; k < n; ++k) o[k] = uint32_t(k ^ 1) < n ? uint32_t(k ^ 1) : uint32_t(k);
         return o;
       }},
      {"rotated", [](size_t n) {
         std::vector<uint32_t> o(n);
         for (size_t k = 0; k < n; ++k) o[k] = uint32_t((k + 1) % n);
         return o;
       }},
      {"random", [](size_t n) {
         std::vector<uint32_t> o(n);
         for (size_t k = 0; k < n; ++k) o[k] = uint32_t(k);
         std::shuffle(o.begin(), o.end(), std::mt19937_64(n));
         return o;
       }},
  };
  for (size_t n : {0, 1, 2, 3, 1023, 1024, 1025, 3072, 5001}) {
    for (const Shape& shape : shapes) {
      Table t;
      auto nameOf = [](size_t i) { return (i % 7 == 0 ? std::string(70, 'x') : std::string()) + std::to_string(i); };
      for (size_t i = 0; i < n; ++i) t.Upsert(nameOf(i)).value = int64_t(i);
      std::vector<uint32_t> order = shape.order(n);
      std::vector<uint32_t> used = order;
      t.Reorder(used);
      ASSERT_EQ(t.Size(), n);
      for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(t.At(k).Name(), nameOf(order[k])) << shape.name << ", " << n << " entries, place " << k;
        ASSERT_EQ(t.At(k).value, int64_t(order[k])) << shape.name << ", " << n << " entries, place " << k;
      }
    }
  }
}

}  // namespace
}  // namespace vantry
