// Where a video's data ends decides its length, whatever length its header states: a frame asked
// for past it is a request for nothing.
#include <gtest/gtest.h>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Three minutes in one group of pictures (a keyframe at the start only, as a screen recorder or a
// surveillance camera writes), its header stating 9e7 s, with cues and without: the data after
// its last keyframe is too long to read through, and the stated length was believed, with twice
// the frames the file holds (12,324 of 6,000). The extraction asked every candidate past the data
// and failed with none. The file's last bytes tell where its data ends.
TEST(VideoDataEnd, AStatedLengthTheLastGroupCannotConfirmIsTheDatasEnd) {
  const auto dir = testing::scratchFolder();
  for (const bool cues : {true, false}) {
    SCOPED_TRACE(cues ? "with cues" : "without cues");
    const fs::path video = dir / (cues ? "one-group.mkv" : "one-group-no-cues.mkv");
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 6000, .codec = "libx264", .gopSize = 6000,
                                    .container = "matroska", .x264Params = "scenecut=0"});
    testing::setMatroskaDuration(video, 9e10);  // milliseconds
    if (!cues) testing::removeMatroskaCues(video);
    {
      VideoReader reader(video);
      EXPECT_NEAR(reader.durationSeconds(), 200, 0.1);
      EXPECT_NEAR(static_cast<double>(reader.frameCount().value_or(0)), 6000, 3);
    }
    const CapturePreviewItem item{.id = video.string(), .sourcePath = video.string(), .url = video,
                                  .displayName = video.filename().string(), .kind = CapturePreviewItemKind::video};
    const auto result = extractVideoKeyframes(item.url, dir / (cues ? "Scan" : "Scan-no-cues"),
                                              VideoFrameExtractionPreset::automatic, std::nullopt);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    EXPECT_NEAR(manifest.durationSeconds, 200, 0.1);
    EXPECT_EQ(manifest.selectedFrameCount, targetFrameCount(VideoFrameExtractionPreset::automatic, 200, std::nullopt));
    EXPECT_EQ(videoSpansText(result), "");
  }
}

}  // namespace
}  // namespace ot
