// The one-pass digest of a restored file and the verdict on it.
#include <gtest/gtest.h>

#include <random>

#include "support/backup_support.h"
#include "utils/restore_check.h"

namespace vantry {
namespace {

using test::Hex;
using test::Md5Hex;

TEST(RestoreDigest, SumsDoNotDependOnHowTheBytesArrive) {
  std::mt19937_64 rng(3);
  for (size_t size : {0, 1, 15, 16, 17, 31, 33, 5000}) {
    const std::string bytes = test::RandomBytes(rng, size);
    // Whole, byte by byte, and in pieces of random sizes (some shorter than the held-back tail).
    std::vector<std::vector<size_t>> splits = {{size}, std::vector<size_t>(size, 1)};
    std::vector<size_t> random;
    for (size_t done = 0; done < size;) {
      size_t n = std::min<size_t>(size - done, rng() % 40);
      random.push_back(n);
      done += n;
    }
    splits.push_back(random);
    for (const auto& pieces : splits) {
      SCOPED_TRACE(testing::Message() << size << " bytes in " << pieces.size() << " pieces");
      RestoreDigest digest;
      digest.Update("junk before a restart", 21);
      digest.Reset();
      size_t at = 0;
      for (size_t n : pieces) {
        digest.Update(bytes.data() + at, n);
        at += n;
      }
      RestoreDigest::Sums sums = digest.Finish();
      EXPECT_EQ(sums.size, size);
      EXPECT_EQ(sums.content, Md5Hex(bytes));
      std::string tail = std::string(16 - std::min<size_t>(size, 16), '\0') + bytes.substr(size - std::min<size_t>(size, 16));
      EXPECT_EQ(std::string(sums.tail.begin(), sums.tail.end()), tail);
      EXPECT_EQ(sums.beforeTail, size >= 16 ? Md5Hex(bytes.substr(0, size - 16)) : "");
    }
  }
}

TEST(VerifyRestoredFile, ComparesWithTheStoreAndTheChunkFooter) {
  std::mt19937_64 rng(5);
  const std::string body = test::RandomBytes(rng, 3000);
  const std::string chunk = body + test::Md5Bytes(body);
  const std::string hash = Md5Hex(body);
  std::string flipped = chunk;
  flipped[1000] ^= 0x20;
  const std::string open = body + std::string(16, '\0');
  const std::string text = "not a chunk at all, but longer than sixteen bytes";
  const StoredChecksum local{};
  auto kept = [](std::string v) { return StoredChecksum{true, std::move(v)}; };
  const StoredChecksum missing{true, std::nullopt};

  struct Case {
    std::string identifier;
    std::string bytes;
    StoredChecksum stored;
    std::string error;  // empty: accepted
  } cases[] = {
      {"bk/chunk-000003.000000", chunk, local, ""},
      {"bk/chunk-000003.000000", flipped, local,
       "bk/chunk-000003.000000 does not match the hash in its footer (" + hash + "): its bytes give " +
           Md5Hex(flipped.substr(0, 3000))},
      // Cut short, the file ends in bytes of its body, which are no hash of what precedes them.
      {"bk/chunk-000003.000000", chunk.substr(0, 2000), local,
       "bk/chunk-000003.000000 does not match the hash in its footer (" + Hex(body.substr(1984, 16)) +
           "): its bytes give " + Md5Hex(body.substr(0, 1984))},
      {"bk/chunk-000004.000000", open, local, ""},
      {"bk/writer.chk", text, local, ""},
      {"p/chunk-000003.000000", chunk, kept(hash), ""},
      // The store's record agrees (it is the footer) but the body does not.
      {"p/chunk-000003.000000", flipped, kept(hash),
       "p/chunk-000003.000000 does not match the hash in its footer (" + hash + "): its bytes give " +
           Md5Hex(flipped.substr(0, 3000))},
      {"p/chunk-000004.000000", open, kept(""), ""},
      {"p/chunk-000004.000000", open, kept(hash),
       "p/chunk-000004.000000 does not match the checksum the store keeps for it (" + hash +
           "): the bytes received give an empty checksum"},
      {"p/chunk-000003.000000", chunk, missing,
       "p/chunk-000003.000000 has no checksum in the store: its upload did not finish"},
      {"p/writer.chk", text, kept(Md5Hex(text)), ""},
      {"p/writer.chk", text.substr(0, 20), kept(Md5Hex(text)),
       "p/writer.chk does not match the checksum the store keeps for it (" + Md5Hex(text) +
           "): the bytes received give " + Md5Hex(text.substr(0, 20))},
      {"p/writer.chk", text, missing, "p/writer.chk has no checksum in the store: its upload did not finish"},
      {"p/writer.chk", text, kept(""),
       "p/writer.chk does not match the checksum the store keeps for it (an empty checksum): the bytes received "
       "give " + Md5Hex(text)},
      // Named like a chunk without being one: its record is its last 16 bytes, and it has no footer.
      {"p/chunks.txt", text, kept(Hex(text.substr(text.size() - 16))), ""},
      {"p/chunk", "short", kept(""),
       "p/chunk does not match the checksum the store keeps for it (an empty checksum): it has only 5 bytes, too "
       "few to end in a hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " of " + std::to_string(c.bytes.size()) + " bytes");
    RestoreDigest digest;
    digest.Update(c.bytes.data(), c.bytes.size());
    Status st = VerifyRestoredFile(c.identifier, digest, c.stored);
    EXPECT_EQ(st.ok() ? "" : st.message(), c.error);
  }
}

}  // namespace
}  // namespace vantry
