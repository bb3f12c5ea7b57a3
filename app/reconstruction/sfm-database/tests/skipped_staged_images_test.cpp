/*
 * Checks that the pictures a person takes out of a project after a run are found again under the
 * names staging gave them, and that a staged name leads back to its photo. The fixture builds a
 * project of three sources and an input manifest that records them as the run saw them. The table
 * tests then alter a copy of the project and leave the manifest alone, so each answer comes from
 * comparing the sources of now with those of the run. They also use a manifest without source
 * paths, and the last test reads the manifest from a reconstruction folder.
 */
#include "app/reconstruction/sfm-database/skipped_staged_images.h"

#include <gtest/gtest.h>

#include <map>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Names = std::unordered_set<std::string>;

// Takes the manifest by value, so the caller's own keeps its paths and both forms can be tested
// side by side.
ReconstructionInputManifest withoutSourcePaths(ReconstructionInputManifest manifest) {
  for (auto& source : manifest.sources) source.sourcePath.reset();
  return manifest;
}

// A run over a folder of photos (one in a subfolder), a single photo and a second folder, with
// the names staging gave them.
class SkippedStagedImages : public testing::TempFolderTest {
 protected:
  // The base SetUp runs first because every path here is built on folder_. No photo is written to
  // disk: the tests work on paths alone.
  void SetUp() override {
    TempFolderTest::SetUp();
    project_.url = folder_ / "Scene.orvaletamrik";
    photos_ = CaptureSource::make(CaptureSourceKind::imageFolder, "photos", (folder_ / "photos").string());
    single_ = CaptureSource::make(CaptureSourceKind::imageFile, "IMG 2000.JPG", (folder_ / "IMG 2000.JPG").string());
    more_ = CaptureSource::make(CaptureSourceKind::imageFolder, "more", (folder_ / "more").string());
    project_.sources = {photos_, single_, more_};
    std::vector<CapturePreviewItem> items;
    std::map<std::string, std::string> staged;
    // Fills items and staged in step. The id, source path and file joined by "|", is the key under
    // which makeInputManifest gets the staged name, so it is read back from the stored item and
    // not built twice.
    const auto add = [&](const CaptureSource& source, const fs::path& file, bool fromFolder, const std::string& name) {
      items.push_back({.id = source.path + "|" + file.string(), .sourcePath = source.path, .url = file,
                       .isFromFolder = fromFolder});
      staged[items.back().id] = name;
    };
    add(photos_, folder_ / "photos" / "IMG 1000.JPG", true, "00001-IMG-1000.jpg");
    add(photos_, folder_ / "photos" / "sub" / "IMG 1001.JPG", true, "00002-sub-IMG-1001.jpg");
    add(single_, folder_ / "IMG 2000.JPG", false, "00003-IMG-2000.jpg");
    // Shares its file name with the first photo, so a match by file name alone could not tell
    // 00001 from 00004.
    add(more_, folder_ / "more" / "IMG 1000.JPG", true, "00004-IMG-1000.jpg");
    // Built before any exclusion or removal, so it keeps the state of the run whatever a test does
    // to the project later.
    manifest_ = makeInputManifest(project_, items, staged, {}, Timestamp{});
  }
  fs::path photos(const std::string& relative) const { return folder_ / "photos" / relative; }

  OrvaleProject project_;
  CaptureSource photos_, single_, more_;
  ReconstructionInputManifest manifest_;
};

TEST_F(SkippedStagedImages, SkipsMapToTheirStagedNames) {
  struct Case {
    const char* name;
    // Gets a copy of the fixture's project, changed as a person might change it after the run.
    std::function<void(OrvaleProject&)> change;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"nothing skipped", [](OrvaleProject&) {}, {}},
      {"a photo of a folder", [&](OrvaleProject& p) { p.sources[0].excludedPaths = {photos("IMG 1000.JPG").string()}; },
       {"00001-IMG-1000.jpg"}},
      {"a photo in a subfolder",
       [&](OrvaleProject& p) { p.sources[0].excludedPaths = {photos("sub/IMG 1001.JPG").string()}; },
       {"00002-sub-IMG-1001.jpg"}},
      {"the same name in another folder stays",
       [&](OrvaleProject& p) { p.sources[2].excludedPaths = {(folder_ / "more" / "IMG 1000.JPG").string()}; },
       {"00004-IMG-1000.jpg"}},
      {"a single photo's source removed", [](OrvaleProject& p) { p.sources.erase(p.sources.begin() + 1); },
       {"00003-IMG-2000.jpg"}},
      {"a removed folder is no skip", [](OrvaleProject& p) { p.sources.erase(p.sources.begin() + 2); }, {}},
      {"a folder moved to its reviewed mirror, then a skip",
       [&](OrvaleProject& p) {
         // The source keeps its kind and display name, but its path is no longer the one in the
         // manifest. The skip has to be found by its place below the folder: sub/IMG 1001.JPG
         // gives 00002-sub-IMG-1001.jpg.
         const auto mirror = project_.url / "Media" / "ReviewedImages";
         p.sources[0] = CaptureSource::make(CaptureSourceKind::imageFolder, "photos", mirror.string());
         p.sources[0].excludedPaths = {(mirror / "sub" / "IMG 1001.JPG").string()};
       },
       {"00002-sub-IMG-1001.jpg"}},
      {"a source added later, a single photo removed and a skip",
       [&](OrvaleProject& p) {
         p.sources.erase(p.sources.begin() + 1);
         // Has the kind and display name of the first source but was not in the run, so it must
         // neither take that source's place nor add a skip.
         p.sources.push_back(CaptureSource::make(CaptureSourceKind::imageFolder, "photos", (folder_ / "new").string()));
         // With the single photo erased, index 1 is now the folder "more".
         p.sources[1].excludedPaths = {(folder_ / "more" / "IMG 1000.JPG").string()};
       },
       {"00003-IMG-2000.jpg", "00004-IMG-1000.jpg"}},
  };
  // A manifest of an older version, without the sources' paths, pairs these unambiguous sources alike.
  const ReconstructionInputManifest older = withoutSourcePaths(manifest_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that no change carries over into the next.
    OrvaleProject project = project_;
    c.change(project);
    EXPECT_EQ(skippedStagedImageNames(project, manifest_), c.expected);
    EXPECT_EQ(skippedStagedImageNames(project, older), c.expected);
  }
}

// Two single photos of the same name in two folders: the same kind and display name, so only
// their paths tell them apart.
TEST_F(SkippedStagedImages, SameNamedPhotosAreToldApartByTheirPaths) {
  const auto first = CaptureSource::make(CaptureSourceKind::imageFile, "IMG_0001.JPG", (folder_ / "a/IMG_0001.JPG").string());
  const auto second = CaptureSource::make(CaptureSourceKind::imageFile, "IMG_0001.JPG", (folder_ / "b/IMG_0001.JPG").string());
  OrvaleProject run = project_;
  run.sources = {first, second};
  // A single photo is its own source, so the id holds the same path on both sides of the "|".
  const auto item = [](const CaptureSource& source) {
    return CapturePreviewItem{.id = source.path + "|" + source.path, .sourcePath = source.path, .url = source.path};
  };
  const auto manifest = makeInputManifest(run, {item(first), item(second)},
                                          {{item(first).id, "00001-IMG-0001.jpg"}, {item(second).id, "00002-IMG-0001.jpg"}},
                                          {}, Timestamp{});
  const auto older = withoutSourcePaths(manifest);
  using Path = std::optional<fs::path>;
  struct Case {
    const char* name;
    std::vector<CaptureSource> sources;
    // Points at one of the two local manifests above, which outlive the table.
    const ReconstructionInputManifest* manifest;
    Names skipped;
    Path firstPhoto, secondPhoto;  // where the staged pictures lead
  };
  // When another photo of the name is linked after a skip, the project again has two, as the run
  // had. With paths recorded, c/IMG_0001.JPG still must not pass for the skipped a/IMG_0001.JPG.
  const std::vector<Case> cases = {
      {"both linked", {first, second}, &manifest, {}, first.path, second.path},
      {"the first skipped", {second}, &manifest, {"00001-IMG-0001.jpg"}, std::nullopt, second.path},
      {"the second skipped", {first}, &manifest, {"00002-IMG-0001.jpg"}, first.path, std::nullopt},
      {"the first skipped, then another of the name linked",
       {second, CaptureSource::make(CaptureSourceKind::imageFile, "IMG_0001.JPG", (folder_ / "c/IMG_0001.JPG").string())},
       &manifest, {"00001-IMG-0001.jpg"}, std::nullopt, second.path},
      {"both skipped", {}, &manifest, {"00001-IMG-0001.jpg", "00002-IMG-0001.jpg"}, std::nullopt, std::nullopt},
      // Without paths as many photos of the name as the run had pair in order, none means both
      // were skipped, and one of two cannot be told: neither is left out nor leads anywhere.
      {"older manifest, both linked", {first, second}, &older, {}, first.path, second.path},
      {"older manifest, one skipped", {second}, &older, {}, std::nullopt, std::nullopt},
      {"older manifest, both skipped", {}, &older, {"00001-IMG-0001.jpg", "00002-IMG-0001.jpg"}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvaleProject project = run;
    project.sources = c.sources;
    EXPECT_EQ(skippedStagedImageNames(project, *c.manifest), c.skipped);
    // Checked apart from the skipped names, since a staged picture that leads nowhere need not be
    // skipped: with the older manifest and one photo left, both paths are empty and so is the set
    // of skips.
    EXPECT_EQ(sourcePathOfStagedImage(project, *c.manifest, "00001-IMG-0001.jpg"), c.firstPhoto);
    EXPECT_EQ(sourcePathOfStagedImage(project, *c.manifest, "00002-IMG-0001.jpg"), c.secondPhoto);
  }
}

// Takes the manifest file through three states in order: absent, written, damaged. The exclusion
// is set from the start, so only the file decides the answer.
TEST_F(SkippedStagedImages, ReadsTheReconstructionsManifest) {
  const fs::path reconstruction = project_.url / "Reconstruction" / "GLOMAP";
  fs::create_directories(reconstruction);
  project_.sources[0].excludedPaths = {photos("IMG 1000.JPG").string()};
  EXPECT_TRUE(skippedStagedImageNames(project_, reconstruction).empty());  // an imported dataset has none
  writeInputManifest(reconstruction, manifest_);
  EXPECT_EQ(skippedStagedImageNames(project_, reconstruction), (Names{"00001-IMG-1000.jpg"}));
  // A manifest that is there but cannot be read has to throw. An empty set would look the same as
  // nothing skipped and hide the exclusion.
  writeFileAtomically(reconstruction / kInputManifestFileName, "{");
  EXPECT_ANY_THROW(skippedStagedImageNames(project_, reconstruction));
}

}  // namespace
}  // namespace ot
