/*
 * Checks how a file is cut into parts for a multipart upload, and what the reader does when its
 * queue closes or the file gets shorter. Read takes bytes from a PartSource and pushes numbered
 * parts into a BoundedQueue; the tests pop them there and look at Error afterwards. One test reads
 * a real file through DirectPartSource, while the later ones use CountingReader, which only works
 * out lengths and leaves the buffer untouched.
 */
#include "cloud/s3/file_parts_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/run_cli.h"

namespace vantry {
namespace {

TEST(FilePartsReader, PartSizes) {
  struct Case {
    int64_t fileSize, partSize, parts, last;
  };
  // The part size grows only when the minimum would need more than 10000 parts: 64424509440 /
  // 10000 is about 6442450.9, which is rounded up to a multiple of 4096, 1573 * 4096 = 6443008.
  for (const auto& c : std::vector<Case>{
           {5242881, 5242880, 2, 1},
           {268435456, 5242880, 52, 1048576},
           {52428800000, 5242880, 10000, 5242880},
           {64424509440, 6443008, 10000, 872448},
       }) {
    int64_t p = FilePartsReader::PartSize(c.fileSize, 5242880, 10000);
    EXPECT_EQ(p, c.partSize) << c.fileSize;
    EXPECT_EQ((c.fileSize + p - 1) / p, c.parts) << c.fileSize;
    EXPECT_EQ(c.fileSize - (c.parts - 1) * p, c.last) << c.fileSize;
  }
}

std::string makeFile(size_t size) {
  std::string path = test::MakeTempDir("parts") + "/f";
  std::string content(size, '\0');
  // 251 does not divide 8192, so parts of that size begin with different values (0, 160, 69) and
  // joining them in the wrong order would show.
  for (size_t i = 0; i < size; ++i) content[i] = char(i % 251);
  test::WriteFile(path, content);
  return path;
}

TEST(FilePartsReader, CutsTheFileIntoNumberedParts) {
  std::string path = makeFile(20000);
  auto file = platform::DirectFile::OpenRead(path);
  ASSERT_TRUE(file.ok());
  DirectPartSource source(*file);
  BoundedQueue<part> queue(100);
  FilePartsReader reader;
  reader.minPartSize = 8192;
  // Nothing pops until Read returns, so the queue needs room for all three parts.
  reader.Read(source, queue);
  ASSERT_TRUE(reader.Error().ok());
  std::string content = test::ReadFile(path), joined;
  std::vector<std::pair<int64_t, size_t>> seen;
  while (auto next = queue.Pop()) {
    seen.emplace_back(next->nr, next->size);
    joined.append(next->buff.data(), next->size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next->buff.data()) % 4096, 0u);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, size_t>>{{1, 8192}, {2, 8192}, {3, 3616}}));
  EXPECT_TRUE(joined == content);
}

// Counts the reads, so that a test sees how far ahead of the consumers the reader gets.
class CountingReader : public PartSource {
 public:
  explicit CountingReader(int64_t size) : size_(size) {}
  Result<uint64_t> Size() override { return uint64_t(size_); }
  Result<size_t> ReadFull(char*, size_t n, uint64_t offset) override {
    ++reads;
    return size_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(n), size_ - int64_t(offset))));
  }
  std::atomic<int> reads{0};

 private:
  int64_t size_;
};

TEST(FilePartsReader, StaysOnePartAheadAndStopsWhenTheQueueCloses) {
  CountingReader file(100 * 4096);
  BoundedQueue<part> queue(1);
  FilePartsReader reader;
  reader.minPartSize = 4096;
  // Declared last, so that the thread is joined before the objects it uses are destroyed.
  std::jthread thread([&] { reader.Read(file, queue); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One part waits in the queue, one in the reader's hands.
  EXPECT_EQ(file.reads, 2);
  // The blocked push has to wake and end Read without an error or a third read; otherwise the join
  // below would hang.
  queue.CloseAndDrain();
  thread.join();
  EXPECT_TRUE(reader.Error().ok());
  EXPECT_EQ(file.reads, 2);
}

TEST(FilePartsReader, AFileThatShrankIsAnError) {
  // The size taken at the start against the bytes the file still has: none, or part of a part.
  struct Shrunk : CountingReader {
    // The base class gets the actual length, which limits ReadFull, while Size reports the larger
    // one.
    Shrunk(int64_t size, int64_t actual) : CountingReader(actual), size(size) {}
    Result<uint64_t> Size() override { return uint64_t(size); }
    int64_t size;
  };
  struct Case {
    int64_t size, actual;
    std::string error;
    int partsQueued;
  } cases[] = {
      {10 * 4096, 0, "failed to read from large file, EOF", 0},
      {10 * 4096, 5 * 4096, "failed to read from large file, EOF", 5},
      {10 * 4096, 5 * 4096 + 100,
       "failed to read from large file, unexpected EOF: the file ended after 20580 of the 40960 bytes it had when "
       "the upload began",
       5},
      {10 * 4096 + 10, 10 * 4096 + 9,
       "failed to read from large file, unexpected EOF: the file ended after 40969 of the 40970 bytes it had when "
       "the upload began",
       10},
  };
  for (const auto& c : cases) {
    Shrunk shrunk(c.size, c.actual);
    BoundedQueue<part> queue(100);
    FilePartsReader reader;
    reader.minPartSize = 4096;
    reader.Read(shrunk, queue);
    EXPECT_EQ(reader.Error().message(), c.error) << c.actual;
    int queued = 0;
    while (queue.Pop()) ++queued;
    EXPECT_EQ(queued, c.partsQueued) << c.actual;
  }
}

}  // namespace
}  // namespace vantry
