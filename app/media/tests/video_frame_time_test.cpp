// The frame handed for a time is the one the video shows then, to the half frame: a time half-way
// between two frames asks for the earlier, and a player is handed the frame that has started by
// its time, never the next. An AVI's ticks are its frames, so that a time between two frames was
// rounded to one of them before it was compared: the frame after the one asked for came out, in
// a clean file as in one whose end (and index with it) was lost. Small clips that show their
// frame numbers, each kept frame asked for in order and after shuffled seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

constexpr int kClipFps = 30;
constexpr int kClipFrames = 20 * kClipFps;
constexpr double kEndLostFrom = 15;

enum class ClipEndLoss { none, randomBytes, zeros, cut };

struct FrameTimeCase {
  std::string name;
  std::string container;
  std::string extension;
  ClipEndLoss loss = ClipEndLoss::none;
  bool exactTicks = true;  // the container's ticks hold each frame's time exactly
};

void PrintTo(const FrameTimeCase& c, std::ostream* out) { *out << c.name; }

// The number the frame handed shows, or -1 where none is handed (lost, damaged, missing).
int numberShownBy(const auto& ask) {
  try {
    return testing::readFrameNumber(ask());
  } catch (const MediaError&) {
    return -1;
  }
}

class FrameHandedForATime : public ::testing::TestWithParam<FrameTimeCase> {};

TEST_P(FrameHandedForATime, IsTheFrameShownThenInOrderAndAfterShuffledSeeks) {
  const FrameTimeCase& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / ("clip." + c.extension);
  testing::writeTestVideo(path, {.fps = kClipFps, .frameCount = kClipFrames, .gopSize = kClipFps, .container = c.container});
  const auto all = static_cast<std::int64_t>(fs::file_size(path));
  switch (c.loss) {
    case ClipEndLoss::none: break;
    case ClipEndLoss::randomBytes: testing::randomizeTestVideoBytesFrom(path, kEndLostFrom, all); break;
    case ClipEndLoss::zeros: testing::zeroTestVideoBytesFrom(path, kEndLostFrom, all); break;
    case ClipEndLoss::cut: testing::cutTestVideoBeforeFrame(path, static_cast<int>(kEndLostFrom * kClipFps)); break;
  }
  const int kept = c.loss == ClipEndLoss::none ? kClipFrames : static_cast<int>(kEndLostFrom * kClipFps);
  std::vector<int> inOrder;
  for (int frame = 0; frame < kept; ++frame) inOrder.push_back(frame);
  std::vector<int> shuffled = inOrder;
  unsigned state = 11;
  for (std::size_t i = shuffled.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(shuffled[i - 1], shuffled[(state >> 8) % i]);
  }
  shuffled.resize(150);
  for (const auto& [way, order] : {std::pair{"in order", inOrder}, std::pair{"after shuffled seeks", shuffled}}) {
    SCOPED_TRACE(way);
    VideoReader video(path);
    for (const int frame : order) {
      SCOPED_TRACE(::testing::Message() << "frame " << frame);
      const auto at = [frame](double part) { return (frame + part) / kClipFps; };
      // The frame nearest the time, the earlier on a tie (where the ticks hold the frames'
      // times exactly: a Matroska file's milliseconds move a frame by up to half of one).
      for (const double part : {0.0, c.exactTicks ? 0.5 : 0.45}) {
        EXPECT_EQ(numberShownBy([&] { return video.frameAt(at(part), 4000, 4000); }), frame) << "frameAt +" << part;
      }
      if (frame + 1 < kept) {
        EXPECT_EQ(numberShownBy([&] { return video.frameAt(at(0.55), 4000, 4000); }), frame + 1) << "frameAt +0.55";
      }
      // What a player shows from a time on: the frame started by then, and the ones after it.
      for (const double part : {0.5, 0.9, 0.0}) {
        std::optional<double> handedAt;
        EXPECT_EQ(numberShownBy([&] {
                    TimedFrame shown = video.frameShownAt(at(part), 4000, 4000);
                    handedAt = shown.seconds;
                    return std::move(shown.image);
                  }),
                  frame)
            << "frameShownAt +" << part;
        if (handedAt) {
          EXPECT_NEAR(*handedAt, at(0), 0.001) << "its time, to the container's millisecond";
        }
      }
      if (frame + 1 < kept) {
        EXPECT_EQ(numberShownBy([&] {
                    std::optional<TimedFrame> next = video.nextFrame(4000, 4000);
                    if (!next) throw MediaError("no frame after it");
                    return std::move(next->image);
                  }),
                  frame + 1)
            << "the next frame";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, FrameHandedForATime,
    ::testing::Values(FrameTimeCase{"avi_clean", "avi", "avi", ClipEndLoss::none},
                      FrameTimeCase{"avi_end_random_bytes", "avi", "avi", ClipEndLoss::randomBytes},
                      FrameTimeCase{"avi_end_zeros", "avi", "avi", ClipEndLoss::zeros},
                      FrameTimeCase{"avi_cut", "avi", "avi", ClipEndLoss::cut},
                      FrameTimeCase{"mp4_clean", "mp4", "mp4", ClipEndLoss::none},
                      FrameTimeCase{"matroska_clean", "matroska", "mkv", ClipEndLoss::none, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
