// The photos' own names, mapped from the names staging gave them through the run's manifest.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "app/ui/review/photo_names.h"
#include "app/ui/review/tests/photo_names_fixture.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

TEST(PhotoNames, EachStagedInputIsNamedAsItsOwnerKnowsIt) {
  const PhotoNames names = photoNamesByStagedName(testing::photoNamesManifest());
  struct Case {
    const char* staged;
    const char* shown;
  };
  for (const Case c : {Case{"00001-IMG_1001.jpg", "IMG_1001.jpg"},
                       Case{"00003-IMG_2001.jpg", "Day 2/IMG_2001.JPG"},  // below the folder it was added from
                       Case{"00004-Gate.jpg", "Gate.HEIC"},
                       Case{"00005-frame-00001.jpg", "Walk.mp4 at 0:03.3"},
                       Case{"00006-frame-00002.jpg", "Walk.mp4 at 1:11.0"},
                       // A frame without a time, and a name no input has: the staged name stays.
                       Case{"00007-frame-00003.jpg", "00007-frame-00003.jpg"},
                       Case{"elsewhere.jpg", "elsewhere.jpg"}}) {
    EXPECT_EQ(photoDisplayName(names, c.staged), c.shown) << c.staged;
  }
  EXPECT_EQ(names.size(), 6u) << "inputs that were never staged have no staged name to map";
}

using ProjectPhotoNames = testing::TempFolderTest;

TEST_F(ProjectPhotoNames, ReadFromTheRunsManifestAndNoneWithoutOne) {
  EXPECT_TRUE(loadProjectPhotoNames(folder_).empty());
  const fs::path output = reconstructionOutputDirectoryURL(folder_);
  fs::create_directories(output);
  writeFileAtomically(output / kInputManifestFileName, "{\"schemaVersion\": 1, \"items\": [");
  EXPECT_TRUE(loadProjectPhotoNames(folder_).empty()) << "an unreadable manifest shows the staged names";
  writeInputManifest(output, testing::photoNamesManifest());
  EXPECT_EQ(photoDisplayName(loadProjectPhotoNames(folder_), "00002-IMG_1002.jpg"), "IMG_1002.jpg");
}

// Fault: the training strip named a photo imported as "frame_00003.tif" by its JPEG copy's name.
// An imported dataset (no run manifest) names the images its import renamed as the person did:
// from the import's record, or from the file an earlier version's import wrote beside it.
TEST_F(ProjectPhotoNames, AnImportedDatasetsRenamedImagesKeepThePersonsNames) {
  const fs::path output = reconstructionOutputDirectoryURL(folder_);
  const std::map<std::string, std::string> renamed = {{"frame_00003.jpg", "frame_00003.tif"}, {"sub/b.jpg", "sub/b.heic"}};
  const auto record = [&] {
    writeImportedDatasetRecord(folder_, {.importedAt = {}, .imageCount = 2, .modelFormat = "Binary", .imageNames = renamed});
  };
  const auto earlierVersionsFile = [&] {
    writeImportedDatasetRecord(folder_, {.importedAt = {}, .imageCount = 2, .modelFormat = "Binary"});
    writeFileAtomically(output / "imported-image-names.json",
                        "{\"frame_00003.jpg\": \"frame_00003.tif\", \"sub/b.jpg\": \"sub/b.heic\"}");
  };
  for (const auto& [kept, write] : {std::pair{"the record", std::function<void()>(record)},
                                    std::pair{"an earlier version's file", std::function<void()>(earlierVersionsFile)}}) {
    fs::remove_all(output);
    fs::create_directories(output);
    write();
    const PhotoNames names = loadProjectPhotoNames(folder_);
    EXPECT_EQ(photoDisplayName(names, "frame_00003.jpg"), "frame_00003.tif") << kept;
    EXPECT_EQ(photoDisplayName(names, "sub/b.jpg"), "sub/b.heic") << kept;
    EXPECT_EQ(photoDisplayName(names, "frame_00004.jpg"), "frame_00004.jpg") << kept;
    // A run's manifest, once there, names every photo.
    writeInputManifest(output, testing::photoNamesManifest());
    EXPECT_EQ(photoDisplayName(loadProjectPhotoNames(folder_), "00002-IMG_1002.jpg"), "IMG_1002.jpg") << kept;
  }
  writeFileAtomically(output / "imported-image-names.json", "[");
  fs::remove(output / kImportedDatasetFileName);
  fs::remove(output / kInputManifestFileName);
  EXPECT_TRUE(loadProjectPhotoNames(folder_).empty()) << "an unreadable record shows the model's names";
}

}  // namespace
}  // namespace ot
