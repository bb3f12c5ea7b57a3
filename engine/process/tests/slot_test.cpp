/*
 * Exercises the slot that hands splat sets from a writer to its readers: the sender appends,
 * replaces or clears frames, while readers take the latest set or wait for a new version.
 * Reference-counted strings let the tests see when a replaced set is released and that a reader's
 * copy stays intact.
 */
#include "engine/process/slot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vrenna::process {
namespace {

// A stand-in splat set: a handle to shared data, like a splat set's tensors.
using Set = std::shared_ptr<std::string>;

Set make(const char* text) { return std::make_shared<std::string>(text); }

TEST(SlotTest, SetAppendsReplacesAndLatestIsTheLastElement) {
  auto [sender, slot] = make_slot<Set>();
  EXPECT_EQ(slot.latest(), nullptr);
  EXPECT_EQ(slot.version(), 0u);

  sender.set(0, make("a"));
  EXPECT_EQ(**slot.latest(), "a");
  sender.set(1, make("b"));
  sender.set(2, make("c"));
  EXPECT_EQ(slot.size(), 3u);

  // Frame 0 written last: the newest set is still frame 2, the last element.
  sender.set(0, make("a2"));
  EXPECT_EQ(**slot.latest(), "c");
  EXPECT_EQ(slot.size(), 3u);
  // Replacing counts like appending: four set calls give version 4, though only 3 frames exist.
  EXPECT_EQ(slot.version(), 4u);

  sender.clear();
  EXPECT_EQ(slot.latest(), nullptr);
  EXPECT_EQ(slot.size(), 0u);
  EXPECT_EQ(slot.version(), 5u);
  sender.set(0, make("d"));
  EXPECT_EQ(**slot.latest(), "d");
}

TEST(SlotTest, ReplacedSetIsReleasedButReadersKeepTheirGeneration) {
  auto [sender, slot] = make_slot<Set>();
  Set first = make("first");
  std::weak_ptr<std::string> watch = first;
  // The test gives up its own handle here; keeping it would stop watch from ever expiring.
  sender.set(0, std::move(first));

  auto reader_copy = slot.latest();  // a reader holds generation 1
  sender.set(0, make("second"));
  EXPECT_EQ(**reader_copy, "first");  // unchanged under the reader
  EXPECT_FALSE(watch.expired());
  reader_copy.reset();
  EXPECT_TRUE(watch.expired());  // the slot released the replaced set
  EXPECT_EQ(**slot.latest(), "second");
}

TEST(SlotTest, ReaderOutlivesTheWriter) {
  std::optional<BasicSlot<Set>> reader;
  {
    auto [sender, slot] = make_slot<Set>();
    reader.emplace(slot);
    sender.set(0, make("last"));
    EXPECT_FALSE(reader->closed());
  }
  EXPECT_TRUE(reader->closed());
  ASSERT_NE(reader->latest(), nullptr);
  EXPECT_EQ(**reader->latest(), "last");
}

TEST(SlotTest, WaitingReaderWakesOnChange) {
  auto [sender, slot] = make_slot<Set>();
  // Read before the writer starts: if the write lands before the wait, the version already differs
  // from seen and there is nothing left to wait for.
  const auto seen = slot.version();
  std::thread writer([&] { sender.set(0, make("x")); });
  EXPECT_NE(slot.wait_for_change(seen), seen);
  writer.join();
}

TEST(SlotDeathTest, IndexPastEndEndsTheProcess) {
  auto [sender, slot] = make_slot<Set>();
  sender.set(0, make("a"));
  sender.set(1, make("b"));
  // With 2 frames, index 2 would append, while 3 would leave a gap.
  EXPECT_DEATH(sender.set(3, make("c")), "SlotSender::set index 3 past end \\(len = 2\\)");
}

}  // namespace
}  // namespace vrenna::process
