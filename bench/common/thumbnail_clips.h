#pragma once
// The media grid's videos of the benchmarks: 24 names over 4 distinct 5 s clips of 1080p H.264 at
// 30 fps, a keyframe every 2 s (hard links), written in `folder`. Needs test_video.cpp built in.
#include <filesystem>
#include <string>
#include <vector>

#include "app/media/tests/test_video.h"

namespace ot::bench {

inline std::vector<std::filesystem::path> thumbnailClips(const std::filesystem::path& folder) {
  constexpr int kDistinct = 4;
  constexpr int kCount = 24;
  for (int clip = 0; clip < kDistinct; ++clip)
    testing::writeTestVideo(folder / ("clip-" + std::to_string(clip) + ".mp4"),
                            {.width = 1920, .height = 1080, .fps = 30, .frameCount = 150 + clip, .codec = "libx264",
                             .gopSize = 60});
  std::vector<std::filesystem::path> names;
  for (int i = 0; i < kCount; ++i) {
    names.push_back(folder / ("VID_" + std::to_string(i) + ".mp4"));
    std::filesystem::create_hard_link(folder / ("clip-" + std::to_string(i % kDistinct) + ".mp4"), names.back());
  }
  return names;
}

}  // namespace ot::bench
