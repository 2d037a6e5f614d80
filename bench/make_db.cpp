// Writes a database of a given shape for benchmarks, or the small sample database.
//
//   make_db [options] DIR
//     -chunks N          completed chunks before the last one (default 6)
//     -chunkbytes N      data area of each chunk file in bytes (default 268435456)
//     -lastfill F        share of the last chunk's data area holding records (default 0.4)
//     -ptables N         PTables in the index (default 3)
//     -ptablebytes N     size of each PTable in bytes (default 104857600)
//     -eventbytes N      data bytes of each event (default 1000)
//     -streams N         distinct streams (default 1000)
//     -uuidnames         streams named category-<uuid>, each event in a random one of them, with
//                        its own event numbers (default: stream-<n> in turn)
//     -namebytes N       with -uuidnames: names padded to N bytes (default: not padded)
//     -eventtypes N      distinct event types (default 7)
//     -linkpercent N     share of linkTo events in percent (default 10)
//     -otherpercent N    share of records of other types in percent (default 0)
//   make_db -sample DIR  the small sample database (a scavenged chunk, records of every version
//                        and type, linkTo events, an index map with two PTables)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "support/db_writer.h"

namespace {

using namespace vantry::test;

struct Shape {
  int chunks = 6;
  int64_t chunkBytes = kChunkSize;
  double lastFill = 0.4;
  int ptables = 3;
  int64_t ptableBytes = 100 << 20;
  int64_t eventBytes = 1000;
  int streams = 1000;
  bool uuidNames = false;
  int64_t nameBytes = 0;
  int eventTypes = 7;
  int linkPercent = 10;
  int otherPercent = 0;
};

// Deterministic filler so that two runs write the same bytes.
class Random {
 public:
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v = Next();
      std::memcpy(s.data() + i, &v, std::min<size_t>(8, n - i));
    }
    return s;
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Appends events until the data area holds limit bytes of records; returns the event count.
int64_t fill(ChunkWriter& w, int64_t limit, const Shape& shape, Random& rnd, const std::string& payload,
             int64_t& sequence) {
  int64_t events = 0;
  for (;;) {
    int64_t n = sequence;
    Prepare p;
    p.stream = "stream-" + std::to_string(n % shape.streams);
    p.previousEventNumber = n / shape.streams - 1;
    if (n % 10 == 9) {
      p = LinkTo("$ce-stream", n / 10 - 1, n / shape.streams, p.stream);
    } else {
      p.eventType = "type-" + std::to_string(n % 7);
      size_t off = size_t(rnd.Next() % 4096);
      p.data = payload.substr(off, size_t(shape.eventBytes));
      p.metadata = "{}";
    }
    std::string record = PrepareRecord(p);
    if (w.DataSize() + int64_t(record.size()) > limit) return events;
    w.Append(record);
    ++sequence;
    ++events;
  }
}

// A name like category-<uuid>, the same for the same index in every run.
std::string uuidName(uint64_t index) {
  uint64_t a = index * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull, b = (index + 1) * 0xC2B2AE3D27D4EB4Full;
  a ^= a >> 31;
  b ^= b >> 29;
  char buf[64];
  std::snprintf(buf, sizeof buf, "category-%08x-%04x-4%03x-a%03x-%012llx", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                unsigned(a) & 0xfff, unsigned(b >> 52) & 0xfff, static_cast<unsigned long long>(b & 0xffffffffffffull));
  return buf;
}

// Events in random streams with their own numbers, linkTos in a hundred projection streams that
// point at earlier events (a few at streams that are gone), records of other types between them.
struct MixedEvents {
  const Shape& shape;
  Random& rnd;
  const std::string& payload;
  std::vector<std::string> names;
  std::vector<int64_t> next;  // the next event number of each stream
  std::vector<int64_t> linkNext;

  MixedEvents(const Shape& s, Random& r, const std::string& p) : shape(s), rnd(r), payload(p) {
    for (int i = 0; i < shape.streams; ++i) {
      names.push_back(uuidName(uint64_t(i)));
      if (int64_t(names.back().size()) < shape.nameBytes) names.back().resize(size_t(shape.nameBytes), '-');
    }
    next.assign(size_t(shape.streams), 0);
    linkNext.assign(100, 0);
  }

  std::string Record() {
    uint64_t roll = rnd.Next() % 100;
    if (roll < uint64_t(shape.otherPercent)) return OtherRecord(1 + uint8_t(rnd.Next() % 3), size_t(shape.eventBytes + 140));
    size_t s = size_t(rnd.Next() % uint64_t(shape.streams));
    if (roll < uint64_t(shape.otherPercent + shape.linkPercent)) {
      size_t k = size_t(rnd.Next() % 100);
      bool gone = rnd.Next() % 20 == 0;
      Prepare p = LinkTo("$ce-category-" + std::to_string(k), linkNext[k]++ - 1, next[s] > 0 ? int64_t(rnd.Next() % uint64_t(next[s])) : 0,
                         gone ? "gone-" + names[s] : names[s]);
      return PrepareRecord(p);
    }
    Prepare p;
    p.stream = names[s];
    p.previousEventNumber = next[s]++ - 1;
    p.eventType = "EventType" + std::to_string(rnd.Next() % uint64_t(shape.eventTypes));
    size_t len = size_t(shape.eventBytes / 2 + int64_t(rnd.Next() % uint64_t(shape.eventBytes + 1)));
    p.data = payload.substr(size_t(rnd.Next() % 4096), len);
    p.metadata = R"({"$correlationId":"x"})";
    return PrepareRecord(p);
  }
};

int64_t fillMixed(ChunkWriter& w, int64_t limit, MixedEvents& events) {
  int64_t records = 0;
  for (;;) {
    std::string record = events.Record();
    if (w.DataSize() + int64_t(record.size()) > limit) return records;
    w.Append(record);
    ++records;
  }
}

int writeShape(const std::string& dir, const Shape& shape) {
  DbWriter db(dir);
  Random rnd;
  std::string payload = rnd.Bytes(size_t(shape.eventBytes) + 4096);
  int64_t sequence = 0;
  int64_t end = 0;
  std::unique_ptr<MixedEvents> mixed;
  if (shape.uuidNames) mixed = std::make_unique<MixedEvents>(shape, rnd, payload);
  for (int i = 0; i <= shape.chunks; ++i) {
    bool last = i == shape.chunks;
    ChunkWriter w{uint32_t(i), uint32_t(i), db.Path(DbWriter::ChunkName(uint32_t(i)))};
    int64_t limit = last ? int64_t(double(shape.chunkBytes) * shape.lastFill) : shape.chunkBytes;
    int64_t events = mixed ? fillMixed(w, limit, *mixed) : fill(w, limit, shape, rnd, payload, sequence);
    end = w.EndPosition();
    w.Finish(!last, shape.chunkBytes);
    std::printf("%s: %lld events\n", DbWriter::ChunkName(uint32_t(i)).c_str(), static_cast<long long>(events));
  }
  db.WriteCheckpoints(end, end, -1);

  std::vector<PTableEntry> entries;
  std::string block = rnd.Bytes(1 << 20);
  for (int i = 0; i < shape.ptables; ++i) {
    std::string name = "ptable-" + std::to_string(i);
    int64_t left = shape.ptableBytes - 16;
    std::string content;
    content.reserve(size_t(std::max<int64_t>(left, 0)));
    while (left > 0) {
      size_t take = size_t(std::min<int64_t>(left, int64_t(block.size())));
      content.append(block, 0, take);
      block[size_t(rnd.Next() % block.size())] ^= 1;
      left -= int64_t(take);
    }
    db.WritePTable(name, content);
    entries.push_back({0, i, name});
  }
  db.WriteIndexMap(IndexMapText(2, end, end, entries));
  return 0;
}

int writeSample(const std::string& dir) {
  DbWriter db(dir);
  // Chunks 0 and 1 were scavenged into one file.
  {
    ChunkWriter w(0, 1);
    Prepare created;
    created.version = 0;
    created.stream = "orders-1";
    created.eventType = "OrderCreated";
    created.data = R"({"id":1,"total":12.5})";
    created.metadata = R"({"user":"ada"})";
    w.AppendPrepare(created);
    w.Append(OtherRecord(1, 30));  // a commit
    Prepare paid = created;
    paid.version = 1;
    paid.previousEventNumber = 0;
    paid.eventType = "OrderPaid";
    paid.data = R"({"id":1})";
    w.AppendPrepare(paid);
    w.AppendPrepare(LinkTo("$ce-orders", -1, 0, "orders-1"));
    w.AppendPrepare(LinkTo("$ce-orders", 0, 1, "orders-1"));
    db.WriteChunk(0, w.Finish(true), 1);
  }
  int64_t end = 0;
  {
    ChunkWriter w(2);
    for (int i = 0; i < 20; ++i) {
      Prepare p;
      p.stream = "customer-" + std::to_string(i % 4);
      p.previousEventNumber = i / 4 - 1;
      p.eventType = i % 2 ? "CustomerUpdated" : "CustomerSeen";
      p.data = R"({"n":)" + std::to_string(i) + R"(,"note":"sample event data"})";
      w.AppendPrepare(p);
    }
    // A linkTo to an event that no longer exists.
    w.AppendPrepare(LinkTo("$et-OrderShipped", -1, 7, "orders-2"));
    Prepare future;
    future.version = 2;  // a version the tools do not know: no previous event number
    future.stream = "audit";
    future.eventType = "Audited";
    future.data = "ok";
    w.AppendPrepare(future);
    w.Append(OtherRecord(2, 12));  // a system record
    db.WriteChunk(2, w.Finish(true));
  }
  {
    ChunkWriter w(3);
    for (int i = 0; i < 10; ++i) {
      Prepare p;
      p.stream = "orders-" + std::to_string(2 + i % 2);
      p.previousEventNumber = i / 2 - 1;
      p.eventType = "OrderCreated";
      p.data = R"({"id":)" + std::to_string(2 + i % 2) + "}";
      w.AppendPrepare(p);
      w.Append(OtherRecord(1, 30));
    }
    end = w.EndPosition();
    db.WriteChunk(3, w.Finish(false, 4096));
  }
  db.WriteCheckpoints(end, end, -1);
  db.WritePTable("ptable-0f1c", std::string(2000, '\x01'));
  db.WritePTable("ptable-7a2e", std::string(1000, '\x02'));
  db.WriteIndexMap(IndexMapText(2, end, end, {{1, 0, "ptable-0f1c"}, {0, 1, "ptable-7a2e"}}));
  return 0;
}

bool parseInt(const char* s, int64_t& out) {
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (!*s || *end) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape;
  bool sample = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int64_t& v) {
      if (i + 1 >= argc || !parseInt(argv[++i], v)) {
        std::fprintf(stderr, "make_db: %s needs an integer\n", a.c_str());
        std::exit(2);
      }
    };
    int64_t v = 0;
    if (a == "-sample") {
      sample = true;
    } else if (a == "-chunks") {
      value(v);
      shape.chunks = int(v);
    } else if (a == "-chunkbytes") {
      value(v);
      shape.chunkBytes = v;
    } else if (a == "-lastfill" && i + 1 < argc) {
      shape.lastFill = std::atof(argv[++i]);
    } else if (a == "-ptables") {
      value(v);
      shape.ptables = int(v);
    } else if (a == "-ptablebytes") {
      value(v);
      shape.ptableBytes = v;
    } else if (a == "-eventbytes") {
      value(v);
      shape.eventBytes = v;
    } else if (a == "-uuidnames") {
      shape.uuidNames = true;
    } else if (a == "-namebytes") {
      value(v);
      shape.nameBytes = v;
    } else if (a == "-eventtypes") {
      value(v);
      shape.eventTypes = int(std::max<int64_t>(v, 1));
    } else if (a == "-linkpercent") {
      value(v);
      shape.linkPercent = int(v);
    } else if (a == "-otherpercent") {
      value(v);
      shape.otherPercent = int(v);
    } else if (a == "-streams") {
      value(v);
      shape.streams = int(std::max<int64_t>(v, 1));
    } else if (!a.empty() && a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      std::fprintf(stderr, "make_db: unexpected argument %s\n", a.c_str());
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: make_db [-sample] [-chunks N] [-chunkbytes N] [-lastfill F] [-ptables N] "
                         "[-ptablebytes N] [-eventbytes N] [-streams N] [-uuidnames [-namebytes N]] DIR\n");
    return 2;
  }
  try {
    return sample ? writeSample(dir) : writeShape(dir, shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_db: %s\n", e.what());
    return 1;
  }
}
