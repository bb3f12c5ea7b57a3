// Whether a project's listed media give a reconstruction anything, against real folders.
#include "app/processing/media_usability.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/common/cancellation.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

class MediaUsabilityTest : public testing::TempFolderTest {};

CapturePreviewItem item(const fs::path& file, CapturePreviewItemKind kind) {
  CapturePreviewItem listed;
  listed.id = file.string();
  listed.url = file;
  listed.displayName = file.filename().string();
  listed.kind = kind;
  return listed;
}

struct UsabilityCase {
  const char* label;
  std::vector<CapturePreviewItem> items;
  bool usable;
  std::string notice;
};

TEST_F(MediaUsabilityTest, OnlyAPhotoOrAVideoTheReadersOpenGivesARunSomething) {
  const fs::path clips = folder_ / "Clips";
  const fs::path empty = folder_ / "Empty";
  fs::create_directories(clips);
  fs::create_directories(empty);
  for (const char* name : {"a.mp4", "b.MOV", "c.mkv"}) std::ofstream(clips / name) << "video";
  std::ofstream(clips / "notes.txt") << "text";
  fs::create_directory(clips / "d.mp4");  // a folder so named is no video
  const std::vector<CaptureSource> folders = {CaptureSource::make(CaptureSourceKind::imageFolder, "Clips", clips.string()),
                                              CaptureSource::make(CaptureSourceKind::imageFolder, "Empty", empty.string())};
  const std::map<std::string, std::string> refused = {{"still.mp4", "it is a still picture, not a video"},
                                                      {"broken.mov", "its data is damaged"}};
  const VideoRefusal refusal = [&](const fs::path& video) -> std::optional<std::string> {
    const auto it = refused.find(video.filename().string());
    return it == refused.end() ? std::nullopt : std::optional(it->second);
  };
  const auto photo = item(folder_ / "p.jpg", CapturePreviewItemKind::image);
  const auto still = item(folder_ / "still.mp4", CapturePreviewItemKind::video);
  const auto broken = item(folder_ / "broken.mov", CapturePreviewItemKind::video);
  const auto good = item(folder_ / "walk.mp4", CapturePreviewItemKind::video);
  const std::string folderLines =
      "The folder \u201cClips\u201d holds 3 videos and no photo: a folder gives its photos only. Add a video with Add "
      "\u203a Video\u2026 to use its frames.\nThe folder \u201cEmpty\u201d holds no photo of a kind Orvale Tamrik reads.";
  const UsabilityCase cases[] = {
      {"a photo", {still, photo}, true, ""},
      {"a video the readers open", {still, good}, true, ""},
      {"refused videos only",
       {still, broken},
       false,
       "Left out still.mp4: it is a still picture, not a video\nLeft out broken.mov: its data is damaged\n" + folderLines},
      {"nothing listed", {}, false, folderLines},
  };
  {
    // Media that were not listed at all (a photo gone since it was added) are not judged.
    const std::vector<CaptureSource> photos = {CaptureSource::make(CaptureSourceKind::imageFile, "gone.jpg", "/gone.jpg")};
    EXPECT_EQ(judgeMediaUsability(photos, {}, refusal, CancellationToken()), MediaUsability{});
  }
  for (const UsabilityCase& c : cases) {
    SCOPED_TRACE(c.label);
    CaptureMediaSnapshot snapshot;
    snapshot.items = c.items;
    const MediaUsability judged = judgeMediaUsability(folders, snapshot, refusal, CancellationToken());
    EXPECT_EQ(judged.usable, c.usable);
    EXPECT_EQ(judged.notice, c.notice);
  }
  EXPECT_EQ(countVideosInFolder(clips), 3);
  EXPECT_EQ(countVideosInFolder(folder_ / "missing"), 0);
}

}  // namespace
}  // namespace ot
