/*
 * Checks how a list of capture sources becomes one ordered snapshot of preview items: which files
 * are kept, in what order, and which path each item records for access. The snapshot tests build a
 * small tree of placeholder files in a scratch folder, describe it as sources, then compare the
 * names and fields that come back. The project folder passed alongside the sources matters as much
 * as they do, since it decides where a video's frames are looked for and which folders are
 * dropped. The remaining tests cover item equality and hashing, and the extension check.
 */
#include "app/media/capture/capture_media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unordered_set>

#include "app/common/cancellation.h"
#include "app/common/logger.h"
#include "app/common/tests/turkish_locale.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/media/tests/media_test_support.h"
#include "app/projects/capture_source.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// One byte is enough because these tests list files by name and never decode them.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

CaptureSource source(CaptureSourceKind kind, const fs::path& path, std::vector<std::string> excluded = {}) {
  return {.kind = kind, .displayName = path.filename().string(), .path = path.string(),
          .excludedPaths = std::move(excluded)};
}

// Keeps the snapshot's order, so comparing the result checks sorting as well as filtering.
std::vector<std::string> names(const CaptureMediaSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& item : snapshot.items) out.push_back(item.displayName);
  return out;
}

TEST(CaptureMediaSnapshot, NoSourcesGiveTheEmptySnapshot) {
  const auto snapshot = makeCaptureMediaSnapshot({}, fs::path("/p"));
  EXPECT_EQ(snapshot, CaptureMediaSnapshot::empty());
  EXPECT_EQ(snapshot.totalItemCount, 0);
}

TEST(CaptureMediaSnapshot, ImageFolderListsImagesDirectlyInsideInNaturalOrder) {
  const auto dir = testing::scratchFolder();
  const fs::path folder = dir / "photos";
  // Four of the nine survive: movie.mov and notes.txt fail on extension, .hidden.jpg on its
  // leading dot, sub/inner.jpg because it lies one level down, and skip.png through the exclusion
  // below.
  for (const char* name : {"IMG_10.jpg", "IMG_2.JPG", "b.heic", "a.webp", "movie.mov", "notes.txt",
                           ".hidden.jpg", "sub/inner.jpg", "skip.png"}) {
    touch(folder / name);
  }
  const auto photos = source(CaptureSourceKind::imageFolder, folder, {(folder / "skip.png").string()});
  const auto snapshot = makeCaptureMediaSnapshot({photos}, dir / "Scan");
  EXPECT_EQ(names(snapshot), (std::vector<std::string>{"a.webp", "b.heic", "IMG_2.JPG", "IMG_10.jpg"}));
  EXPECT_EQ(snapshot.totalItemCount, 4);
  const auto& item = snapshot.items[2];
  // The id joins source path and file path, so one file reached through two differently written
  // sources keeps two distinct ids.
  EXPECT_EQ(item.id, folder.string() + "|" + (folder / "IMG_2.JPG").string());
  EXPECT_EQ(item.sourcePath, folder.string());
  EXPECT_EQ(item.accessURL, folder);
  EXPECT_EQ(item.kind, CapturePreviewItemKind::image);
  EXPECT_TRUE(item.isFromFolder);
  EXPECT_FALSE(item.isGeneratedFrame);

  // The excluded file is still listed through another source that links the same folder.
  const auto again = source(CaptureSourceKind::imageFolder, dir / "photos/.");
  // 4 items from the first source plus 5 from the second, which excludes nothing and so adds
  // skip.png; files are not merged across sources.
  const auto both = makeCaptureMediaSnapshot({photos, again}, dir / "Scan");
  EXPECT_EQ(both.totalItemCount, 9);
}

TEST(CaptureMediaSnapshot, VideoComesFirstThenItsFrames) {
  const auto dir = testing::scratchFolder();
  const fs::path project = dir / "Scan";
  const fs::path video = dir / "clips" / "walk.mov";
  touch(video);
  // Must run before the frames are created below, so that the video stands alone.
  const auto lone = makeCaptureMediaSnapshot({source(CaptureSourceKind::video, video)}, project);
  ASSERT_EQ(lone.items.size(), 1u);
  EXPECT_EQ(lone.items[0].kind, CapturePreviewItemKind::video);
  EXPECT_FALSE(lone.items[0].isFromFolder);

  const fs::path frames = videoFramesFolderPath(video, project);
  // Created out of order to show the sorting; the JSON file shares the folder but is no image.
  for (const char* name : {"frame_00010.jpg", "frame_00002.jpg", "frame_00001.jpg", "keyframe-selection.json"}) {
    touch(frames / name);
  }
  // An exclusion set on the video source also removes frames generated from it.
  const auto excluded = (frames / "frame_00002.jpg").string();
  const auto snapshot = makeCaptureMediaSnapshot({source(CaptureSourceKind::video, video, {excluded})}, project);
  EXPECT_EQ(names(snapshot), (std::vector<std::string>{"walk.mov", "frame_00001.jpg", "frame_00010.jpg"}));
  for (std::size_t i = 1; i < snapshot.items.size(); ++i) {
    EXPECT_TRUE(snapshot.items[i].isGeneratedFrame);
    EXPECT_TRUE(snapshot.items[i].isFromFolder);
    EXPECT_EQ(snapshot.items[i].sourcePath, video.string());
    // Frames belong to the video as their source but lie in the project, so access goes through
    // the project folder.
    EXPECT_EQ(snapshot.items[i].accessURL, project);
  }
  // Without a project folder no frames are listed.
  EXPECT_EQ(makeCaptureMediaSnapshot({source(CaptureSourceKind::video, video)}, std::nullopt).items.size(), 1u);
}

TEST(CaptureMediaSnapshot, TheProjectsOwnFramesFolderIsNotASourceOfItsOwn) {
  const auto dir = testing::scratchFolder();
  const fs::path project = dir / "Scan";
  touch(project / "Media" / "Frames" / "x-frames" / "frame_00001.jpg");
  // Gives the Frames folder an image directly inside, so its absence from the result shows the
  // source was dropped rather than empty.
  touch(project / "Media" / "Frames" / "top.jpg");
  touch(project / "Media" / "Photos" / "inside.jpg");
  const auto snapshot = makeCaptureMediaSnapshot(
      {source(CaptureSourceKind::imageFolder, project / "Media" / "Frames"),
       source(CaptureSourceKind::imageFolder, project / "Media" / "Frames" / "x-frames"),
       source(CaptureSourceKind::imageFolder, project / "Media" / "Photos")},
      project);
  ASSERT_EQ(names(snapshot), (std::vector<std::string>{"inside.jpg"}));
  EXPECT_EQ(snapshot.items[0].accessURL, project);  // inside the project: the project's access
  // Without a project folder nothing is dropped and every folder is its own access.
  const auto unscoped = makeCaptureMediaSnapshot(
      {source(CaptureSourceKind::imageFolder, project / "Media" / "Frames")}, std::nullopt);
  ASSERT_EQ(names(unscoped), (std::vector<std::string>{"top.jpg"}));
  EXPECT_EQ(unscoped.items[0].accessURL, project / "Media" / "Frames");
}

TEST(CaptureMediaSnapshot, PhotosAndMissingFoldersAndCancellation) {
  const auto dir = testing::scratchFolder();
  // A photo is an item whatever its extension; a missing folder gives nothing; a stale
  // bookmark falls back to the stored path.
  auto photo = source(CaptureSourceKind::imageFile, dir / "scan.raw-ish");
  photo.bookmarkData = "not a bookmark";
  const auto snapshot = makeCaptureMediaSnapshot(
      {photo, source(CaptureSourceKind::imageFolder, dir / "gone")}, dir / "Scan");
  ASSERT_EQ(snapshot.items.size(), 1u);
  // The photo was never created on disk, yet it is listed: a single photo is taken as given.
  EXPECT_EQ(snapshot.items[0].url, dir / "scan.raw-ish");
  EXPECT_EQ(snapshot.items[0].accessURL, dir / "scan.raw-ish");

  // With a listable image present, the empty result below comes from the cancelled token, not from
  // an empty folder.
  touch(dir / "photos" / "a.jpg");
  CancellationSource cancel;
  cancel.cancel();
  const auto token = cancel.token();
  EXPECT_TRUE(makeCaptureMediaSnapshot({source(CaptureSourceKind::imageFolder, dir / "photos")}, dir / "Scan", &token)
                  .items.empty());
}

TEST(CapturePreviewItem, EqualityAndHashCoverEveryField) {
  const CapturePreviewItem a{.id = "s|f", .sourcePath = "s", .url = "f", .accessURL = "s", .displayName = "f"};
  CapturePreviewItem b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(CapturePreviewItemHash{}(a), CapturePreviewItemHash{}(b));
  // Leaves the two items differing in this one optional field.
  b.accessURL.reset();
  EXPECT_NE(a, b);
  std::unordered_set<CapturePreviewItem, CapturePreviewItemHash> set{a, b};
  EXPECT_EQ(set.size(), 2u);
  for (const char* ext : {"ARW", ".dng", "gif", "heic", "JPEG", "jpg", "png", "tif", "tiff", "webp"}) {
    EXPECT_TRUE(isListedImageExtension(ext)) << ext;
  }
  for (const char* ext : {"mov", "txt", "jpe", "", "bmp"}) EXPECT_FALSE(isListedImageExtension(ext)) << ext;
}

TEST(CaptureMediaSnapshot, LeavesOutAndLogsANameThatIsNotUtf8) {
  // JSON, which every record of the photo is written in, cannot hold a Latin-1 name.
  const auto dir = testing::scratchFolder();
  const fs::path folder = dir / "photos";
  // In UTF-8 the byte E9 opens a three-byte sequence, so a full stop after it makes the name
  // invalid.
  touch(folder / "caf\xE9.jpg");
  touch(folder / "ok.jpg");
  LogCapture log;
  const auto snapshot = makeCaptureMediaSnapshot({source(CaptureSourceKind::imageFolder, folder)}, dir / "Scan");
  EXPECT_EQ(names(snapshot), std::vector<std::string>{"ok.jpg"});
  // The log shows the bad byte as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_TRUE(log.contains("caf\xEF\xBF\xBD.jpg"));
}

TEST(CaptureMedia, ListsUpperCaseExtensionsInATurkishLocale) {
  const TurkishLocale turkish;
  for (const char* ext : {".HEIC", ".TIF", ".TIFF", "JPG", ".GIF"}) EXPECT_TRUE(isListedImageExtension(ext)) << ext;
}

}  // namespace
}  // namespace ot
