/*
 * Checks how many threads a video decoder gets, as the lower of its share of the cores and what
 * its share of a memory budget can hold in frames, and how many frames those threads keep.
 */
#include "app/media/video/decoder_threads.h"

#include <gtest/gtest.h>

namespace ot {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t k1080p = 1920 * 1080 * 3 / 2;  // 4:2:0, 8 bits
constexpr std::uint64_t k8K = 7680ull * 4320 * 3 / 2;

TEST(DecoderThreads, CoresSharedByTheVideosAndFramesByTheBudget) {
  struct Case {
    const char* what;
    std::uint64_t budget, frame;
    // `beside` counts frames kept apart from the threads' own: with 4 of them, the 10 that fit
    // leave 6, so 3 threads.
    int beside, videos, cores, threads;
  };
  // Half of 1 GiB holds 172 frames of 1080p, so cores alone decide those rows, rounded down: 16
  // among 3 videos gives 5.
  const Case cases[] = {
      {"one extraction alone takes every core", kGiB, k1080p, 2, 1, 16, 16},
      {"eight thumbnails split the cores", kGiB, k1080p, 2, 8, 16, 2},
      {"three videos: a third of the cores each", kGiB, k1080p, 2, 3, 16, 5},
      {"more videos than cores: one thread each", kGiB, k1080p, 2, 24, 16, 1},
      {"a small machine", kGiB, k1080p, 2, 1, 2, 2},
      {"past the most a decoder gains from", kGiB, k1080p, 2, 1, 64, kMaxDecoderThreads},
      // Half the budget holds 10 frames of 8K: 2 kept beside the threads, 2 for each thread.
      {"8K alone: as many as half the budget holds", kGiB, k8K, 2, 1, 16, 4},
      // A third of the budget holds 7 such frames.
      {"8K beside another video", kGiB, k8K, 2, 2, 16, 2},
      {"8K with reordered frames", kGiB, k8K, 4, 1, 16, 3},
      {"frames larger than the share still decode on one thread", kGiB, kGiB, 2, 1, 16, 1},
      {"no cores known", kGiB, k1080p, 2, 1, 0, 1},
      {"no video counted is this one alone", kGiB, k1080p, 2, 0, 16, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decoderThreadCount(c.budget, c.frame, c.beside, c.videos, c.cores), c.threads) << c.what;
}

TEST(DecoderThreads, FramesTheThreadsHold) {
  // A lone thread holds one frame, not two; the doubling starts at two threads.
  EXPECT_EQ(framesHeldByDecoderThreads(1), 1u);
  EXPECT_EQ(framesHeldByDecoderThreads(2), 4u);
  EXPECT_EQ(framesHeldByDecoderThreads(16), 32u);
}

}  // namespace
}  // namespace ot
