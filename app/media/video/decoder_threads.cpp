/*
 * Takes the smallest of three limits (cores, memory budget, fixed maximum) and raises it to one,
 * so that a video still decodes where its share holds no frame.
 */
#include "app/media/video/decoder_threads.h"

#include <algorithm>

namespace ot {

int decoderThreadCount(std::uint64_t budgetBytes, std::uint64_t frameBytes, int framesBesideThreads,
                       int videosDecoding, int cores) {
  const auto videos = static_cast<std::uint64_t>(std::max(videosDecoding, 1));
  const std::uint64_t byCores = static_cast<std::uint64_t>(std::max(cores, 1)) / videos;
  const std::uint64_t share = budgetBytes / (videos + 1);
  const std::uint64_t framesInShare = share / std::max<std::uint64_t>(frameBytes, 1);
  const auto beside = static_cast<std::uint64_t>(std::max(framesBesideThreads, 0));
  // Comparing first keeps the unsigned subtraction from wrapping. With 40 frames in the share and
  // 8 beside, 32 remain: 16 threads.
  const std::uint64_t byBudget = framesInShare > beside ? (framesInShare - beside) / kFramesPerDecoderThread : 0;
  const std::uint64_t threads = std::min({byCores, byBudget, static_cast<std::uint64_t>(kMaxDecoderThreads)});
  return static_cast<int>(std::max<std::uint64_t>(threads, 1));
}

}  // namespace ot
