// What a request costs the decoder a reader runs (here in this process, where what it decoded
// can be counted): a seek lands at the keyframe before the frame asked for, whatever index the
// file has, rather than decoding on to it from wherever a shorter seek stopped.
#include <gtest/gtest.h>

#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/decoder_threads.h"
#include "app/media/video/video_decoder.h"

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

}  // namespace
}  // namespace ot
