// What a request costs the decoder a reader runs (here in this process, where what it decoded
// can be counted): a seek lands at the keyframe before the frame asked for, whatever index the
// file has, rather than decoding on to it from wherever a shorter seek stopped.
#include <gtest/gtest.h>

#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/decoder_threads.h"
#include "app/media/video/video_decoder.h"
#include "app/media/video/video_decoder_limits.h"

namespace ot {
namespace {

// 320 x 180 MPEG-4 at 30 fps, every frame a keyframe, in Matroska without its cues, as a
// browser's recording or a recorder's that crashed leaves it: 16 MiB of detailed frames, 171 s
// of a flat grey whose frames take a few bytes each, and 20 MiB of detailed frames again, so
// that opening it reads only its first part and a seek to its end has more to read through
// than a seek is otherwise allowed. The seek stopped there and the decoder decoded 143 frames
// on to the one asked for, where FFmpeg's own seek reads the clusters through.
TEST(VideoSeekCost, ASeekIntoMatroskaWithoutCuesDecodesFromTheKeyframeBeforeTheFrame) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "without-cues.mkv";
  testing::writeTestVideo(path, {.width = 320, .height = 180, .fps = 30, .frameCount = 6400, .codec = "mpeg4",
                                 .gopSize = 1, .container = "matroska", .solidGrey = 128, .greyFrom = 560,
                                 .greyTo = 5700});
  testing::removeMatroskaCues(path);
  VideoDecoder video(path);
  const std::uint64_t before = video.packetsDecoded();
  EXPECT_EQ(testing::readFrameNumber(video.frameAt(6390 / 30.0, 4000, 4000)), 6390 % 1024);
  // The keyframe, and the packets the decoder's threads hold at most before a frame comes out.
  EXPECT_LE(video.packetsDecoded() - before, static_cast<std::uint64_t>(kMaxDecoderThreads + 8));
}

// 20 s of MPEG-4 and ten minutes of random bytes in place of its frames' data after them (the
// index intact, a keyframe listed every 2 s in it), as a recording overwritten after its start
// leaves it. Once decoding has found that nothing after the bad data decodes, a time in it is
// damaged at once, asked for by a seek there, and decoding on into it from before ends where it
// begins: each such request decoded the thousand packets that make a stretch of bad data and
// looked past it again, from every seek back before the time as well (an hour of it took
// minutes to extract). The frames before it come as they did, each its own time's.
TEST(VideoSeekCost, BadDataFoundToRunToTheEndIsNotDecodedAgain) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "start-then-garbage.mp4";
  constexpr int kFps = 10;
  testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = kFps, .frameCount = (20 + 10 * 60) * kFps,
                                 .gopSize = 2 * kFps});
  testing::garbleTestVideo(path, 20.0, 20.0 + 10 * 60);
  VideoDecoder video(path);
  EXPECT_EQ(testing::readFrameNumber(video.frameAt(19.0, 4000, 4000)), testing::carriedFrameNumber(19.0, kFps));
  // Decoding on into the garbage finds it.
  EXPECT_THROW(video.frameAt(21.0, 4000, 4000), VideoFrameMissingError);
  const std::uint64_t found = video.packetsDecoded();
  for (const double seconds : {400.0, 25.0, 619.0, 120.0, 30.0})
    EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError) << seconds;
  EXPECT_EQ(video.packetsDecoded(), found);
  for (const double seconds : {19.9, 3.0, 12.0})
    EXPECT_EQ(testing::readFrameNumber(video.frameAt(seconds, 4000, 4000)), testing::carriedFrameNumber(seconds, kFps))
        << seconds;
  // A time at its start, from a seek: the seeks back before it decode the good frames up to it.
  const std::uint64_t before = video.packetsDecoded();
  EXPECT_THROW(video.frameAt(21.0, 4000, 4000), VideoFrameMissingError);
  EXPECT_LT(video.packetsDecoded() - before, static_cast<std::uint64_t>(kMostBadPacketsInARow));
  EXPECT_EQ(testing::readFrameNumber(video.frameAt(19.9, 4000, 4000)), testing::carriedFrameNumber(19.9, kFps));
}

}  // namespace
}  // namespace ot
