/*
 * Checks how makeInputManifest joins a project's sources, the offered preview items, a map of
 * staged names and a set of failed ids into one ordered list. The fixture makes preview items
 * whose ids join source path and file path, and these ids are the keys of the map and the set. For
 * a video, writeSelection must run first, because the builder reads the keyframe selection from
 * disk and also lists candidates for which no file was offered.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <unistd.h>

#include "app/reconstruction/records/input_manifest_builder.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

class InputManifestBuilder : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("manifest-" + std::to_string(::getpid()) + "-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    project_.url = root_ / "P.orvaletamrik";
    fs::create_directories(project_.url);
  }
  // Only the record is made, no media file is put on disk. The path doubles as the key by which
  // preview items find their source.
  CaptureSource source(CaptureSourceKind kind, const std::string& name, std::vector<std::string> excluded = {}) {
    return {.kind = kind, .displayName = name, .path = (root_ / name).string(), .excludedPaths = std::move(excluded)};
  }
  static CapturePreviewItem image(const CaptureSource& source, const std::string& relative, bool fromFolder = true) {
    const auto url = fs::path(source.path) / relative;
    return {.id = source.path + "|" + url.string(), .sourcePath = source.path, .url = url, .isFromFolder = fromFolder};
  }
  // The item belongs to the video by sourcePath, though its file lies in the project. The folder
  // name walk is fixed, so tests use a video named walk.mov.
  CapturePreviewItem frame(const CaptureSource& video, const std::string& name) {
    const auto url = project_.url / "Media/Frames/walk" / name;
    return {.id = video.path + "|" + url.string(), .sourcePath = video.path, .url = url, .isGeneratedFrame = true};
  }
  // Writes a selection whose candidates stand two seconds apart. Those in extracted are selected
  // and get a file name, the others are rejected with two reasons.
  void writeSelection(const std::vector<int>& extracted, int candidates) {
    VideoKeyframeSelectionManifest selection{.generatedAt = Timestamp{}, .durationSeconds = 20};
    for (int i = 0; i < candidates; ++i) {
      VideoKeyframeSelectionFrame f{.candidateIndex = i, .requestedTimeSeconds = i * 2.0, .sharpnessScore = 0.5};
      // Candidate 9 is selected whatever the caller passes but gets no file name below, which
      // gives the case of a chosen frame without a picture.
      f.selected = std::find(extracted.begin(), extracted.end(), i) != extracted.end() || i == 9;
      if (f.selected && i != 9) f.outputFileName = fmt::format("frame-{}.jpg", i);
      if (!f.selected) f.rejectionReasons = {VideoKeyframeRejectionReason::blurry, VideoKeyframeRejectionReason::overBudget};
      selection.frames.push_back(f);
    }
    fs::create_directories(project_.url / "Media/Frames/walk");
    writeKeyframeSelectionManifest(selection, project_.url / "Media/Frames/walk");
  }
  // The reference points into the manifest, so the manifest must outlive it. A missing id throws,
  // which fails the test with the id in the message.
  const ReconstructionInputItem& item(const ReconstructionInputManifest& manifest, const std::string& id) {
    const auto it = std::find_if(manifest.items.begin(), manifest.items.end(), [&](const auto& i) { return i.id == id; });
    if (it == manifest.items.end()) throw std::runtime_error("no item " + id);
    return *it;
  }
  fs::path root_;
  OrvaleProject project_;
};

TEST_F(InputManifestBuilder, FolderItemsAndExclusions) {
  const auto folder = source(CaptureSourceKind::imageFolder, "Garden");
  // The excluded paths are given as b, a so that the checks below can show they are sorted.
  const auto single = source(CaptureSourceKind::imageFile, "one.jpg", {"b.jpg", "a.jpg"});
  project_.sources = {folder, single};
  const auto a = image(folder, "IMG_1.jpg"), b = image(folder, "sub/IMG_2.jpg"), c = image(folder, "IMG_3.jpg");
  const auto stray = image(source(CaptureSourceKind::imageFolder, "Other"), "x.jpg");
  // b is both in the staged map and in the failed set, c only in the failed set.
  const auto manifest = makeInputManifest(project_, {a, b, c, stray}, {{a.id, "00001-IMG-1.jpg"}, {b.id, "00002-IMG-2.jpg"}},
                                          {b.id, c.id}, Timestamp{});
  ASSERT_EQ(manifest.sources.size(), 2u);
  EXPECT_EQ(manifest.sources[0].stableIdentifier, "imageFolder:Garden");
  EXPECT_FALSE(manifest.sources[0].durationSeconds);
  // Three folder items and two excluded paths make five. The single image was not offered as a
  // preview item, so its source adds only its exclusions.
  ASSERT_EQ(manifest.items.size(), 5u);  // the stray item of an unknown source is left out
  // Sources count from 1, items within a source from 0.
  EXPECT_EQ(manifest.items[0].id, "source-1-item-0");
  // The name is relative to the source folder and keeps sub, so files with equal names in
  // different folders stay distinct.
  EXPECT_EQ(manifest.items[1].originalIdentifier, "sub/IMG_2.jpg");
  EXPECT_EQ(manifest.items[1].stagingStatus, ReconstructionInputStagingStatus::staged);  // staged wins over failed
  EXPECT_EQ(manifest.items[2].stagingStatus, ReconstructionInputStagingStatus::failed);
  EXPECT_EQ(manifest.items[3].id, "source-2-excluded-0");
  EXPECT_EQ(manifest.items[3].originalIdentifier, "a.jpg");
  EXPECT_EQ(manifest.items[4].originalIdentifier, "b.jpg");
  EXPECT_EQ(manifest.items[4].selectionReasons, std::vector<std::string>{"EXPLICITLY_EXCLUDED"});
  EXPECT_TRUE(manifest.items[4].explicitlyExcluded);
  // An excluded path was never judged, which differs from being rejected.
  EXPECT_EQ(manifest.items[4].selectionStatus, ReconstructionInputSelectionStatus::notEvaluated);
}

TEST_F(InputManifestBuilder, VideoKeyframes) {
  const auto video = source(CaptureSourceKind::video, "walk.mov");
  project_.sources = {video};
  // Of candidates 0 to 9, the frames 3, 5 and 8 have files, 9 is selected without one and six are
  // rejected.
  writeSelection({3, 5, 8}, 10);
  const auto f3 = frame(video, "frame-3.jpg"), f5 = frame(video, "frame-5.jpg"), f8 = frame(video, "frame-8.jpg");
  const auto extra = frame(video, "manual.jpg");
  const auto manifest = makeInputManifest(project_, {f3, f5, f8, extra},
                                          {{f3.id, "00001-frame-3.jpg"}, {f5.id, "00002-frame-5.jpg"}, {f8.id, "00003-frame-8.jpg"}},
                                          {}, Timestamp{});
  EXPECT_EQ(manifest.sources[0].durationSeconds, 20.0);
  // Ten candidates and the unmatched manual.jpg make eleven.
  ASSERT_EQ(manifest.items.size(), 11u);
  // Items follow the candidate order, whether they were staged, rejected or missing.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(manifest.items[i].originalOrder, i);
  const auto& staged = item(manifest, "source-1-frame-5");
  EXPECT_EQ(staged.stagingStatus, ReconstructionInputStagingStatus::staged);
  EXPECT_EQ(staged.originalIdentifier, "candidate-5");
  // Candidate 5 at two seconds apart was requested at 5 * 2.0 = 10 seconds.
  EXPECT_EQ(staged.timestampSeconds, 10.0);
  EXPECT_TRUE(staged.qualitySignals);
  const auto& rejected = item(manifest, "source-1-frame-4");
  EXPECT_EQ(rejected.selectionStatus, ReconstructionInputSelectionStatus::rejected);
  EXPECT_EQ(rejected.stagingStatus, ReconstructionInputStagingStatus::notStaged);
  EXPECT_EQ(rejected.selectionReasons, (std::vector<std::string>{"BLURRY", "OVER_BUDGET"}));
  // The reasons appear on the item and in its quality signals, and the two lists must agree.
  EXPECT_EQ(rejected.qualitySignals->reasonCodes, rejected.selectionReasons);
  const auto& missing = item(manifest, "source-1-frame-9");  // selected but no file was offered
  EXPECT_EQ(missing.selectionStatus, ReconstructionInputSelectionStatus::selected);
  EXPECT_EQ(missing.stagingStatus, ReconstructionInputStagingStatus::unreadable);
  // Being selected is not enough, an input also needs a staged file.
  EXPECT_FALSE(missing.isEligibleStagedInput());
  // The unmatched frame takes the next order after the highest candidate seen so far (8).
  const auto& manual = item(manifest, "source-1-item-9");
  EXPECT_EQ(manual.originalIdentifier, "manual.jpg");
  EXPECT_EQ(manifest.items.back().id, "source-1-item-9");  // order 9 ties with frame-9; ids break the tie
}

TEST_F(InputManifestBuilder, BrokenKeyframeSelectionLeavesPlainItems) {
  const auto video = source(CaptureSourceKind::video, "walk.mov");
  project_.sources = {video};
  fs::create_directories(project_.url / "Media/Frames/walk");
  // The text is broken JSON. The error must not stop the build: the video loses its duration and
  // its rejected candidates, and the frame is numbered like a plain item.
  std::ofstream(project_.url / "Media/Frames/walk/keyframe-selection.json") << "{not json";
  const auto f = frame(video, "frame-3.jpg");
  const auto manifest = makeInputManifest(project_, {f}, {}, {}, Timestamp{});
  ASSERT_EQ(manifest.items.size(), 1u);
  EXPECT_EQ(manifest.items[0].id, "source-1-item-0");
  EXPECT_FALSE(manifest.sources[0].durationSeconds);
}

TEST_F(InputManifestBuilder, SourcesSortAsText) {
  std::vector<CapturePreviewItem> items;
  // Twelve sources are needed to reach two-digit numbers, where text order and number order part.
  for (int i = 1; i <= 12; ++i) {
    project_.sources.push_back(source(CaptureSourceKind::imageFolder, fmt::format("folder{}", i)));
    items.push_back(image(project_.sources.back(), "a.jpg"));
  }
  const auto manifest = makeInputManifest(project_, items, {}, {}, Timestamp{});
  std::vector<std::string> order;
  for (const auto& i : manifest.items) order.push_back(i.sourceID);
  // source-10 comes before source-2 because 1 sorts before 2 as a character. Code that reads the
  // items must not expect the order of the project's sources.
  EXPECT_EQ(order, (std::vector<std::string>{"source-1", "source-10", "source-11", "source-12", "source-2", "source-3",
                                             "source-4", "source-5", "source-6", "source-7", "source-8", "source-9"}));
}

TEST(RelativeInputIdentifier, Cases) {
  EXPECT_EQ(relativeInputIdentifier("/a/b/sub/IMG_0001.JPG", "/a/b"), "sub/IMG_0001.JPG");
  // Both paths are tidied before they are compared: /a/x/../b/ becomes /a/b and the single dot
  // disappears.
  EXPECT_EQ(relativeInputIdentifier("/a/b/./c.jpg", "/a/x/../b/"), "c.jpg");
  // A single-file source is its own root, so no relative part remains and the file name is used.
  EXPECT_EQ(relativeInputIdentifier("/a/b.jpg", "/a/b.jpg"), "b.jpg");
  EXPECT_EQ(relativeInputIdentifier("/elsewhere/f.jpg", "/a/b"), "f.jpg");
  // /a/bc begins with the text /a/b but is another folder, so whole path parts must be compared.
  // Like a file elsewhere, it falls back to the bare file name.
  EXPECT_EQ(relativeInputIdentifier("/a/bc/f.jpg", "/a/b"), "f.jpg");
}

}  // namespace
}  // namespace ot
