// Bytes handed on to a thread of their own: all of them, once, in order, whatever the pieces they
// came in; a consumer that refuses stops the receiving side.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "support/backup_support.h"
#include "utils/bytes_hand_off.h"

namespace vantry {
namespace {

TEST(BytesHandOff, EveryByteArrivesOnceInOrderOffTheReceivingThread) {
  std::mt19937_64 rng(7);
  const std::string bytes = test::RandomBytes(rng, 20000);
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
    SCOPED_TRACE(piece);
    std::string got;
    bool elsewhere = true;
    const auto receiver = std::this_thread::get_id();
    BytesHandOff handOff(
        [&](const char* data, size_t n) {
          elsewhere = elsewhere && std::this_thread::get_id() != receiver;
          EXPECT_LE(n, piece);
          got.append(data, n);
          return true;
        },
        piece, 2);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, rng() % 3000);
      ASSERT_TRUE(handOff.Add(bytes.data() + at, n));
      at += n;
    }
    EXPECT_TRUE(handOff.Finish());
    EXPECT_TRUE(handOff.Finish()) << "a second Finish changes nothing";
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(elsewhere);
  }
}

TEST(BytesHandOff, ARefusalStopsTheReceivingSide) {
  std::string got;
  BytesHandOff handOff(
      [&](const char* data, size_t n) {
        got.append(data, n);
        return got.size() < 10;
      },
      4, 1);
  const std::string bytes(1000, 'x');
  bool refused = false;
  for (size_t at = 0; at < bytes.size() && !refused; at += 5) refused = !handOff.Add(bytes.data() + at, 5);
  EXPECT_TRUE(refused) << "the receiving side learns of the refusal while it still adds";
  EXPECT_FALSE(handOff.Finish());
  EXPECT_EQ(got.size(), 12u) << "nothing is consumed after the refusal";
}

}  // namespace
}  // namespace vantry
