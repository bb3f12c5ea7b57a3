#include "app/media/decoding/decode_memory_budget.h"

#include <gtest/gtest.h>

#include "app/media/pictures/image_io.h"
#include "app/media/tests/media_test_support.h"

#include <atomic>
#include <optional>
#include <thread>

namespace ot {
namespace {

TEST(DecodeMemoryBudget, ADecodeThatWouldOverdrawWaitsForMemoryGivenBack) {
  DecodeMemoryBudget budget(100);
  std::optional<DecodeMemoryBudget::Reservation> first(budget.reserve(60));
  const auto second = budget.reserve(40);  // fits beside the first
  EXPECT_EQ(budget.reservedBytes(), 100u);
  std::atomic<bool> third{false};
  std::jthread waiting([&] {
    const auto reservation = budget.reserve(50);
    third = true;
  });
  while (budget.waitingCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(third);
  first.reset();
  waiting.join();
  EXPECT_TRUE(third);
  EXPECT_EQ(budget.reservedBytes(), 40u);
}

// What fits now is set aside at once; what would wait, or never fits, is not set aside at all
// (a reader asking for memory keeps its slot only when it need not wait).
TEST(DecodeMemoryBudget, ReservesWithoutWaitingOnlyWhatFitsNow) {
  DecodeMemoryBudget budget(100);
  std::optional<DecodeMemoryBudget::Reservation> first = budget.reserveIfFree(60);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes(), 60u);
  EXPECT_FALSE(budget.reserveIfFree(41));
  EXPECT_FALSE(budget.reserveIfFree(101));
  EXPECT_EQ(budget.reservedBytes(), 60u);
  EXPECT_TRUE(budget.reserveIfFree(40));  // given back at once
  first.reset();
  EXPECT_EQ(budget.reservedBytes(), 0u);
  EXPECT_TRUE(budget.reserveIfFree(100));
}

// A decode larger than the whole budget would not fit holding all of it: it is refused at once,
// with its reason, and takes nothing; one of exactly the budget waits its turn.
TEST(DecodeMemoryBudget, ADecodeLargerThanTheWholeBudgetIsRefusedAtOnce) {
  DecodeMemoryBudget budget(std::uint64_t{100} << 20);
  try {
    (void)budget.reserve((std::uint64_t{100} << 20) + 1);
    ADD_FAILURE() << "a decode larger than the budget was let run";
  } catch (const DecodeTooLargeError& refused) {
    EXPECT_STREQ(refused.what(),
                 "it is too large to decode: it would take 101 MB of memory, more than the 100 MB all decodes may "
                 "take at once");
  }
  EXPECT_THROW((void)budget.reserve(std::uint64_t{1} << 40), DecodeTooLargeError);
  EXPECT_EQ(budget.reservedBytes(), 0u);
  std::optional<DecodeMemoryBudget::Reservation> small(budget.reserve(1));
  std::atomic<bool> whole{false};
  std::jthread waiting([&] {
    const auto reservation = budget.reserve(std::uint64_t{100} << 20);
    whole = true;
  });
  while (budget.waitingCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(whole);
  small.reset();
  waiting.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(budget.reservedBytes(), 0u);
}

// A size is worded in whole megabytes, rounded up, whatever its count: the largest one a reader
// could ask for is no "0 MB".
TEST(DecodeMemoryBudget, ASizeIsWordedInMegabytesRoundedUp) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 MB"},
      {1, "1 MB"},
      {std::uint64_t{1} << 20, "1 MB"},
      {(std::uint64_t{1} << 20) + 1, "2 MB"},
      {~std::uint64_t{0}, "17592186044416 MB"},
  };
  for (const auto& [bytes, words] : cases) EXPECT_EQ(megabytesText(bytes), words) << bytes;
  EXPECT_STREQ(DecodeTooLargeError(~std::uint64_t{0}, std::uint64_t{1} << 30).what(),
               "it is too large to decode: it would take 17592186044416 MB of memory, more than the 1024 MB all "
               "decodes may take at once");
}

// A wait with an end: nothing once the end passed, the reservation once the memory is there
// before it, a cancellation at once.
TEST(DecodeMemoryBudget, AWaitWithAnEndEndsThere) {
  using namespace std::chrono_literals;
  DecodeMemoryBudget budget(100);
  std::optional<DecodeMemoryBudget::Reservation> all(budget.reserve(100));
  EXPECT_FALSE(budget.reserveUntil(1, std::chrono::steady_clock::now() + 50ms));
  EXPECT_EQ(budget.waitingCount(), 0);
  std::optional<bool> granted;
  std::jthread waiting([&] { granted = budget.reserveUntil(60, std::chrono::steady_clock::now() + 1h).has_value(); });
  while (budget.waitingCount() == 0) std::this_thread::yield();
  all.reset();
  waiting.join();
  EXPECT_EQ(granted, true);
  EXPECT_EQ(budget.reservedBytes(), 0u);
  all.emplace(budget.reserve(100));
  CancellationSource stop;
  std::jthread stopper([&] {
    while (budget.waitingCount() == 0) std::this_thread::yield();
    stop.cancel();
  });
  EXPECT_THROW((void)budget.reserveUntil(1, std::chrono::steady_clock::now() + 1h, stop.token()), CancellationError);
  EXPECT_THROW((void)budget.reserveUntil(101, std::chrono::steady_clock::now() + 1h), DecodeTooLargeError);
}

TEST(DecodeMemoryBudget, EveryDecodeDrawsFromTheSharedBudget) {
  const auto file = testing::scratchFolder() / "photo.jpg";
  writeJpeg(RasterImage::filled(64, 48, 10, 20, 30), file, 90);
  auto& shared = DecodeMemoryBudget::shared();
  std::optional<DecodeMemoryBudget::Reservation> all(shared.reserve(shared.capacity()));
  std::optional<RasterImage> decoded;
  std::jthread decode([&] { decoded = loadImage(file, 16); });
  while (shared.waitingCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(decoded);
  all.reset();
  decode.join();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 16);
  EXPECT_EQ(shared.reservedBytes(), 0u);
}

// A budget that is one part of a budget shared between processes borrows each reservation from
// its lender and gives it back with it.
TEST(DecodeMemoryBudget, AReservationIsBorrowedFromTheLenderAndGivenBack) {
  struct Ledger final : DecodeMemoryLender {
    void borrow(std::uint64_t bytes) override { entries.push_back(static_cast<std::int64_t>(bytes)); }
    void giveBack(std::uint64_t bytes) override { entries.push_back(-static_cast<std::int64_t>(bytes)); }
    std::vector<std::int64_t> entries;
  } ledger;
  DecodeMemoryBudget budget(1000);
  budget.drawFrom(&ledger);
  {
    auto small = budget.reserve(300);
    EXPECT_EQ(ledger.entries, (std::vector<std::int64_t>{300}));
  }
  {
    auto whole = budget.reserve(1000);
    EXPECT_EQ(whole.bytes(), 1000u);
    EXPECT_FALSE(budget.reserveIfFree(1));  // nothing borrowed for what is not set aside
  }
  {
    auto free = budget.reserveIfFree(200);
    EXPECT_TRUE(free);
  }
  EXPECT_EQ(ledger.entries, (std::vector<std::int64_t>{300, -300, 1000, -1000, 200, -200}));
  EXPECT_EQ(budget.reservedBytes(), 0u);
}

}  // namespace
}  // namespace ot
