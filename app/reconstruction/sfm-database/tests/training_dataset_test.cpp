/*
 * Checks how the folder that training reads is built from a reconstruction: its model, pictures
 * and database go in, without the pictures the project excludes. The fixture writes a model of
 * four images and three points with picture files beside it. The tests set excludedPaths, call
 * prepareTrainingInputDataset and read the result back from disk. An excluded path is matched by
 * its place below its source folder, or through the run's input manifest where there is one. A
 * build that fails must leave the dataset made before it untouched.
 */
#include "app/reconstruction/sfm-database/training_dataset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Names = std::unordered_set<std::string>;

TEST(TrainingDataset, ExcludedNamesTable) {
  // The first folder turns /data/shoot/sub/a.jpg into sub/a.jpg. The last one's root comes down to
  // /data/shoot2, and /elsewhere/c.jpg does not lie below it.
  std::vector<CaptureSource> sources = {
      {CaptureSourceKind::imageFolder, "f", "/data/shoot", std::nullopt, {}, {"/data/shoot/sub/a.jpg", "/data/shoot/b.jpg"}},
      {CaptureSourceKind::imageFile, "one", "/data/single.jpg", std::nullopt, {}, {"/data/single.jpg"}},
      {CaptureSourceKind::imageFolder, "g", "/data/shoot2/./x/..", std::nullopt, {}, {"/elsewhere/c.jpg"}},
  };
  // Each by its path below its folder; a single photo and a path outside its folder name none.
  EXPECT_EQ(excludedTrainingImageNames(sources), (Names{"sub/a.jpg", "b.jpg"}));
  EXPECT_TRUE(excludedTrainingImageNames({}).empty());
  // Both paths are normalized before they are compared: /a/b/c/../d.jpg becomes /a/b/d.jpg, which
  // leaves d.jpg below /a/b.
  EXPECT_EQ(relativePathUnderRoot("/a/b/./", "/a/b/c/../d.jpg"), "d.jpg");
  // Whole folder names count, not leading characters: /a/bc starts with the text /a/b but is
  // another folder.
  EXPECT_FALSE(relativePathUnderRoot("/a/b", "/a/bc/d.jpg"));
}

class TrainingDatasetTest : public testing::TempFolderTest {
 protected:
  // The model and the disk spell two names differently: the model has sub\b.jpg and c.jpg, the
  // files are sub/b.jpg and c.JPG. The tests rely on each pair being taken for one picture.
  void SetUp() override {
    TempFolderTest::SetUp();
    // Each track entry is an image id and an index into that image's pointIDs. Point 12 has {4, 2}
    // because it stands third in the list of image 4. A change to one list needs the matching
    // change in the other.
    source_ = folder_ / "Reconstruction" / "GLOMAP";
    // Four images: 1 a.jpg, 2 sub/b.jpg, 3 other/b.jpg, 4 c.jpg. Point 10 is seen by 1, 2, 3 and
    // 4; point 11 by 1 and 4 only; point 12 by 2 and 4.
    testing::writeModel(source_ / "sparse" / "0",
                        {{.id = 1, .name = "a.jpg", .pointIDs = {10, 11}},
                         {.id = 2, .name = "sub\\b.jpg", .pointIDs = {10, 12}},
                         {.id = 3, .name = "other/b.jpg", .pointIDs = {10}},
                         {.id = 4, .name = "c.jpg", .pointIDs = {10, 11, 12}}},
                        {{.id = 10, .track = {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
                         {.id = 11, .track = {{1, 1}, {4, 1}}},
                         {.id = 12, .track = {{2, 1}, {4, 2}}}});
    // Each file holds its own name as its content. The text file and the hidden picture must stay
    // out of the dataset, while unregistered.png goes in although no image of the model names it.
    for (const char* name : {"a.jpg", "sub/b.jpg", "other/b.jpg", "c.JPG", "notes.txt", ".hidden.jpg", "unregistered.png"}) {
      fs::create_directories((source_ / "images" / name).parent_path());
      writeFileAtomically(source_ / "images" / name, name);
    }
    project_.url = folder_;
    // The folder /photos need not exist: an exclusion such as /photos/sub/b.jpg serves only for
    // its part below the root, sub/b.jpg.
    project_.sources = {{CaptureSourceKind::imageFolder, "photos", "/photos", std::nullopt, {}, {}}};
  }
  fs::path destination() const { return trainingInputDatasetURL(folder_); }
  fs::path source_;
  OrvaleProject project_;
};

// The reconstruction folder also keeps each candidate's own model; the training gets the
// published one alone.
TEST_F(TrainingDatasetTest, NothingSkippedCopiesThePublishedModelAlone) {
  // A second model inside the source folder, which a plain copy of the whole folder would bring
  // along.
  const auto candidate = source_ / "diagnostics" / "run-1" / "candidates" / "c1";
  testing::writeModel(candidate / "sparse" / "0",
                      {{.id = 1, .name = "a.jpg", .pointIDs = {10}}, {.id = 2, .name = "c.jpg", .pointIDs = {10}}},
                      {{.id = 10, .track = {{1, 0}, {2, 0}}}});
  writeFileAtomically(source_ / "database.db", "db");
  EXPECT_EQ(prepareTrainingInputDataset(project_, source_, destination()), destination());
  // destination() returns by value; the const reference keeps that temporary alive to the end of
  // the test.
  const auto& d = destination();
  for (const char* name : {"cameras.bin", "images.bin", "points3D.bin"})
    EXPECT_EQ(readFile(d / "sparse" / "0" / name), readFile(source_ / "sparse" / "0" / name)) << name;
  EXPECT_FALSE(fs::exists(d / "diagnostics"));
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(d))
    if (entry.is_regular_file()) entries.push_back(fs::relative(entry.path(), d).string());
  // A directory iterator gives no fixed order, so the list is sorted before it is compared.
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{"database.db", "images/a.jpg", "images/c.JPG", "images/other/b.jpg",
                                               "images/sub/b.jpg", "images/unregistered.png", "sparse/0/cameras.bin",
                                               "sparse/0/images.bin", "sparse/0/points3D.bin"}));
  // Two links mean the dataset shares the file with the reconstruction and holds no copy. Writing
  // into either one in place would change both.
  EXPECT_EQ(fs::hard_link_count(d / "database.db"), 2u);
  removeTrainingInputDataset(folder_);
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(TrainingDatasetTest, SkippedImagesLeaveFilesRecordsAndUnsupportedPoints) {
  project_.sources[0].excludedPaths = {"/photos/a.jpg"};
  writeFileAtomically(source_ / "database.db", "db");
  EXPECT_EQ(prepareTrainingInputDataset(project_, source_, destination()), destination());
  const auto& d = destination();
  EXPECT_FALSE(fs::exists(d / "images" / "a.jpg"));
  EXPECT_TRUE(fs::exists(d / "images" / "sub" / "b.jpg"));
  EXPECT_TRUE(fs::exists(d / "images" / "c.JPG"));
  EXPECT_TRUE(fs::exists(d / "images" / "unregistered.png"));
  EXPECT_FALSE(fs::exists(d / "images" / "notes.txt"));
  EXPECT_FALSE(fs::exists(d / "images" / ".hidden.jpg"));
  // Pictures that stay are hard links too, even when the model has to be written anew.
  EXPECT_EQ(fs::hard_link_count(d / "images" / "c.JPG"), 2u);
  EXPECT_EQ(readFile(d / "database.db"), "db");
  EXPECT_EQ(readSparseCameras(d / "sparse" / "0" / "images.bin").size(), 3u);
  // Point 11 keeps one observer only and goes; 10 keeps three, 12 two.
  const auto points = readSparsePoints(d / "sparse" / "0" / "points3D.bin");
  // An ASSERT, because the next lines index into the list and must not run on a shorter one.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].id, 10);
  EXPECT_EQ(points[1].id, 12);
  // The folder the dataset is built in must not stay behind beside the finished one.
  EXPECT_FALSE(fs::exists(d.parent_path() / ".input-dataset.building"));
}

// A reconstruction of the application's own names its images as staging did; the run's input
// manifest leads from the skipped source path to that name.
TEST_F(TrainingDatasetTest, ASkipReachesTheStagedNameThroughTheInputManifest) {
  const auto photos = CaptureSource::make(CaptureSourceKind::imageFolder, "photos", "/photos");
  project_.sources = {photos};
  // The id has to equal the key given in the staged names below, or the item would have no staged
  // name.
  const auto item = [&](const std::string& file) {
    return CapturePreviewItem{.id = "/photos|/photos/" + file, .sourcePath = "/photos", .url = "/photos/" + file,
                              .isFromFolder = true};
  };
  // Written into the reconstruction folder before the dataset is prepared. Without it, IMG
  // 1000.JPG would match no image of the model, and a.jpg would stay.
  writeInputManifest(source_, makeInputManifest(project_, {item("IMG 1000.JPG"), item("IMG 1001.JPG")},
                                                {{"/photos|/photos/IMG 1000.JPG", "a.jpg"},
                                                 {"/photos|/photos/IMG 1001.JPG", "c.jpg"}},
                                                {}, Timestamp{}));
  // Set only after the manifest is written, as a skip made after the run would be.
  project_.sources[0].excludedPaths = {"/photos/IMG 1000.JPG"};
  prepareTrainingInputDataset(project_, source_, destination());
  EXPECT_FALSE(fs::exists(destination() / "images" / "a.jpg"));
  EXPECT_TRUE(fs::exists(destination() / "images" / "c.JPG"));
  std::vector<std::string> names;
  for (const auto& camera : readSparseCameras(destination() / "sparse" / "0" / "images.bin"))
    names.push_back(camera.imageName);
  // The records that stay keep their order and their spelling, backslash included.
  EXPECT_EQ(names, (std::vector<std::string>{"sub\\b.jpg", "other/b.jpg", "c.jpg"}));
}

// Two folders of the dataset hold a "b.jpg": leaving one out leaves the other's view, its file
// and the points it supports.
TEST_F(TrainingDatasetTest, ALeftOutPictureTakesNoOtherPictureOfItsFileName) {
  project_.sources[0].excludedPaths = {"/photos/other/b.jpg"};
  prepareTrainingInputDataset(project_, source_, destination());
  EXPECT_FALSE(fs::exists(destination() / "images" / "other" / "b.jpg"));
  EXPECT_TRUE(fs::exists(destination() / "images" / "sub" / "b.jpg"));
  std::vector<std::string> names;
  for (const auto& camera : readSparseCameras(destination() / "sparse" / "0" / "images.bin"))
    names.push_back(camera.imageName);
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "sub\\b.jpg", "c.jpg"}));
  // Only point 10 is seen by image 3. It falls from four observers to three, so all three points
  // stay.
  EXPECT_EQ(readSparsePoints(destination() / "sparse" / "0" / "points3D.bin").size(), 3u);

  // One at the top of the folder takes neither of the others.
  writeFileAtomically(source_ / "images" / "b.jpg", "b");
  project_.sources[0].excludedPaths = {"/photos/b.jpg"};
  // Builds over the dataset of the first half, so other/b.jpg, left out before, has to be back.
  prepareTrainingInputDataset(project_, source_, destination());
  EXPECT_FALSE(fs::exists(destination() / "images" / "b.jpg"));
  EXPECT_TRUE(fs::exists(destination() / "images" / "sub" / "b.jpg"));
  EXPECT_TRUE(fs::exists(destination() / "images" / "other" / "b.jpg"));
  // The model has no image named plain b.jpg, so the file goes but all four records stay.
  EXPECT_EQ(readSparseCameras(destination() / "sparse" / "0" / "images.bin").size(), 4u);
}

// Builds a good dataset first, then makes two builds fail for different reasons: one skips every
// image, the other has no model to start from.
TEST_F(TrainingDatasetTest, FailuresKeepThePreviousDataset) {
  project_.sources[0].excludedPaths = {"/photos/other/b.jpg"};
  prepareTrainingInputDataset(project_, source_, destination());
  const auto before = readFile(destination() / "sparse" / "0" / "images.bin");

  // Covers all four images of the model, so no view would be left to train.
  project_.sources[0].excludedPaths = {"/photos/a.jpg", "/photos/sub/b.jpg", "/photos/other/b.jpg", "/photos/c.jpg"};
  try {
    prepareTrainingInputDataset(project_, source_, destination());
    // Reached only if nothing was thrown. FAIL also returns from the test, so the later checks do
    // not run on a dataset that was replaced.
    FAIL();
  } catch (const COLMAPSparseDatasetFilterError& error) {
    EXPECT_EQ(error.description(), "Skipping those images removed the usable sparse model.");
  }
  // The same bytes as before show that the failed build did not write into the dataset in place.
  EXPECT_EQ(readFile(destination() / "sparse" / "0" / "images.bin"), before);

  try {
    prepareTrainingInputDataset(project_, folder_ / "nothing", destination());
    FAIL();
  } catch (const COLMAPSparseDatasetFilterError& error) {
    EXPECT_EQ(error.kind(), COLMAPSparseDatasetFilterErrorCase::noUsableSourceModel);
  }
  removeTrainingInputDataset(folder_);
  EXPECT_FALSE(fs::exists(destination()));
}

}  // namespace
}  // namespace ot
