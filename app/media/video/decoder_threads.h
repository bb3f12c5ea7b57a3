#pragma once
// How many threads one video's decoder runs on. Every thread holds a decoded frame of its own,
// reserved from the decode budget, and the machine's cores are shared by every video the readers
// decode at once: one extraction alone decodes on all of them, a grid of thumbnails splits them.
#include <cstdint>

namespace ot {

// FFmpeg's decoders gain nothing past this many frame threads, and each adds a frame of delay.
inline constexpr int kMaxDecoderThreads = 16;
// With frame threads each holds the frame it decodes and the one it decoded before, waiting its
// turn to come out.
inline constexpr int kFramesPerDecoderThread = 2;

// The frames a decoder on `threads` threads holds besides those any decode keeps: a decoder on one
// thread holds the one it decodes.
inline std::uint64_t framesHeldByDecoderThreads(int threads) {
  return threads <= 1 ? 1 : static_cast<std::uint64_t>(threads) * kFramesPerDecoderThread;
}

// The threads for a video whose decoded frames take `frameBytes` each, beside the
// `framesBesideThreads` any decode of it keeps (the output and the reordered ones):
// - its share of the cores, `cores` / `videosDecoding` (this video included);
// - no more than its share of the budget holds the threads' frames for, the budget split among
//   the videos decoding and one more share kept for whatever starts next (photos, another video);
// - at least one, at most kMaxDecoderThreads.
int decoderThreadCount(std::uint64_t budgetBytes, std::uint64_t frameBytes, int framesBesideThreads,
                       int videosDecoding, int cores);

}  // namespace ot
