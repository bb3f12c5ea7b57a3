#include "app/reconstruction/sfm-database/dataset_import.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/sfm-database/dataset_archive.h"
#include "app/reconstruction/sfm-database/dataset_images.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "app/reconstruction/sfm-database/photo_exif.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/reconstruction/sfm-database/tests/dataset_pictures.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "engine/dataset/tests/image_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace Transfer = COLMAPDatasetTransfer;
using Format = Transfer::ModelFormat;

TEST(DatasetImportScores, ModelFolders) {
  const fs::path root = "/d";
  EXPECT_EQ(Transfer::modelCandidateScore("/d/sparse/0", root, Format::binary), 14298);
  EXPECT_EQ(Transfer::modelCandidateScore("/d/colmap/sparse/0", root, Format::binary), 14047);
  EXPECT_EQ(Transfer::modelCandidateScore("/d/sparse/1", root, Format::binary), 11998);
  EXPECT_EQ(Transfer::modelCandidateScore("/d/sparse", root, Format::binary), 9999);
  EXPECT_EQ(Transfer::modelCandidateScore("/d", root, Format::binary), 9999);
  EXPECT_EQ(Transfer::modelCandidateScore("/d/sparse/0", root, Format::text), 6298);
  EXPECT_EQ(Transfer::relativePath("/a/b", "/a/b"), ".");
  EXPECT_EQ(Transfer::relativePath("/a/b/", "/a/b/c/d.jpg"), "c/d.jpg");
  EXPECT_EQ(Transfer::relativePath("/a/b", "/x/y.jpg"), "y.jpg");
  EXPECT_EQ(Transfer::pathDistance("/d", "/d/photos"), 1);
  EXPECT_EQ(Transfer::pathDistance("/d/a/b", "/d/c"), 3);
}

TEST(DatasetImportScores, ModelFormatRawValues) {
  EXPECT_EQ(rawValue(Format::binary), "Binary");
  EXPECT_EQ(rawValue(Format::text), "Text");
  EXPECT_EQ(enumFromRawValue<Format>("Binary"), Format::binary);
  EXPECT_EQ(enumFromRawValue<Format>("Text"), Format::text);
  for (const char* other : {"binary", "text", "", "Bin"}) EXPECT_FALSE(enumFromRawValue<Format>(other)) << other;
}

using testing::writePicture;

std::pair<int, int> storedSize(const fs::path& file) {
  auto input = OIIO::ImageInput::open(file.string());
  if (!input) return {0, 0};
  return {input->spec().width, input->spec().height};
}

std::vector<std::string> modelNames(const fs::path& imagesBin) {
  std::vector<std::string> names;
  for (const auto& camera : readSparseCameras(imagesBin)) names.push_back(camera.imageName);
  std::ranges::sort(names);
  return names;
}

}  // namespace

namespace COLMAPDatasetTransfer {
void PrintTo(const LeftOutItem& item, std::ostream* out) { *out << item.name << ": " << item.reason; }
}  // namespace COLMAPDatasetTransfer

namespace {

class DatasetImportTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project_.url = folder_ / "Scene.orvaletamrik";
    fs::create_directories(project_.url / "Training" / "Vrenna");
  }
  // A dataset of 12 photos with a binary model that names them all.
  void writeDataset(const fs::path& root, const std::string& imagesFolder = "images") {
    std::vector<testing::TestImage> images;
    for (int i = 0; i < 12; ++i) {
      const auto name = "p" + std::to_string(i) + ".jpg";
      ASSERT_TRUE(writePicture(root / imagesFolder / name));
      images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = name});
    }
    testing::writeModel(root / "sparse" / "0", images, {{.id = 1}});
  }
  Transfer::ImportResult import(const COLMAPDatasetSource& source, std::optional<fs::path> tool = std::nullopt) {
    return Transfer::importDataset(source, project_, [this](const auto& e) { events_.push_back(e); }, {}, tool);
  }
  void zipFolder(const fs::path& folder, const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(zip);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const auto name = entry.path().lexically_relative(folder.parent_path()).string();
      zip_source_t* source = zip_source_file(zip, entry.path().c_str(), 0, -1);
      ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    for (const auto& [name, text] : extra) {
      const auto& copy = *buffers_.emplace_back(std::make_unique<std::string>(text));
      zip_source_t* source = zip_source_buffer(zip, copy.data(), copy.size(), 0);
      ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
  }
  OrvaleProject project_;
  std::vector<COLMAPDatasetTransferEvent> events_;
  std::vector<std::unique_ptr<std::string>> buffers_;  // alive until the archive is closed
};

TEST_F(DatasetImportTest, FolderDatasetBecomesTheReconstruction) {
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  writeFileAtomically(dataset / "database.db", "db");
  writeFileAtomically(dataset / "images" / ".hidden.jpg", "x");
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  EXPECT_EQ(result.outputURL, g / "sparse");
  EXPECT_EQ(result.imagesURL, g / "images");
  EXPECT_EQ(result.imageCount, 12);
  EXPECT_EQ(result.modelFormat, Format::binary);
  EXPECT_TRUE(fs::exists(g / "sparse" / "0" / "images.bin"));
  EXPECT_FALSE(fs::exists(g / "images" / ".hidden.jpg"));
  EXPECT_EQ(readFile(g / "database.db"), "db");
  EXPECT_FALSE(fs::exists(project_.url / "Training" / "Vrenna"));
  // The record that the model came from a dataset is installed with it, in one step.
  const auto record = readImportedDatasetRecordIn(g);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->imageCount, 12);
  EXPECT_EQ(record->modelFormat, "Binary");
  EXPECT_FALSE(record->imageNames);
  ASSERT_TRUE(record->leftOut);
  EXPECT_EQ(record->leftOut->size(), result.leftOut.size());
  // Reading the images moves the progress on within "Preparing project dataset" when it takes
  // more than a second, as it may on a busy machine.
  std::vector<std::pair<double, std::string>> seen;
  for (const auto& e : events_)
    if (seen.empty() || e.detail != "Preparing project dataset" || seen.back().second != e.detail)
      seen.push_back({e.progress, e.detail});
  EXPECT_EQ(seen, (std::vector<std::pair<double, std::string>>{{0.18, "Finding COLMAP sparse model"},
                                                              {0.24, "Reading COLMAP sparse model"},
                                                              {0.28, "Finding source images"},
                                                              {0.42, "Preparing project dataset"},
                                                              {0.68, "Copying sparse model"},
                                                              {0.86, "Checking scene level"},
                                                              {0.9, "Checking scene level"},
                                                              {1.0, "COLMAP dataset imported"}}));
}

// The training input must carry each photo that the model names, or it silently drops out of the
// training: WebP photos as they are, GIFs converted.
TEST_F(DatasetImportTest, EveryImportedPhotoReachesTheTrainingInput) {
  const auto dataset = folder_ / "dataset";
  std::vector<testing::TestImage> images;
  const std::vector<std::string> names = {"a.jpg", "b.gif", "c.GIF", "d.webp", "e.WebP", "f.png"};
  fs::create_directories(dataset / "images");
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(writePicture(dataset / "images" / names[i])) << names[i];
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = names[i]});
  }
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  EXPECT_EQ(result.imageCount, 6);

  const auto input = prepareTrainingInputDataset(project_, result.imagesURL.parent_path(), trainingInputDatasetURL(project_.url));
  const auto cameras = readSparseCameras(input / "sparse" / "0" / "images.bin");
  ASSERT_EQ(cameras.size(), names.size());
  for (const auto& camera : cameras) EXPECT_TRUE(fs::exists(input / "images" / camera.imageName)) << camera.imageName;
}

// Training reads no camera RAW photo: a model that uses ARW or DNG photos is refused at import
// with their names, the old reconstruction kept; RAW files beside the JPEGs a model uses are not
// taken.
TEST_F(DatasetImportTest, AModelOfRawPhotosIsRefusedAndUnusedRawFilesAreNotTaken) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  const auto raw = folder_ / "raw";
  std::vector<testing::TestImage> images;
  const std::vector<std::string> names = {"a.jpg", "b.ARW", "c.dng", "d.jpg", "e.DNG", "f.arw"};
  fs::create_directories(raw / "images");
  for (std::size_t i = 0; i < names.size(); ++i) {
    writeFileAtomically(raw / "images" / names[i], "photo");
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = names[i]});
  }
  testing::writeModel(raw / "sparse" / "0", images, {{.id = 1}});
  const auto before = folder_ / "before";
  writeDataset(before);
  import({COLMAPDatasetSource::Kind::folder, before});
  try {
    import({COLMAPDatasetSource::Kind::folder, raw});
    FAIL() << "a model of RAW photos was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::rawPhotos);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model uses camera RAW photos (b.ARW, c.dng, e.DNG and 1 more), which training "
              "cannot read. Import a dataset made from JPEG, PNG or TIFF photos instead, or add the photos to the "
              "project and reconstruct them here.");
  }
  EXPECT_TRUE(fs::exists(g / "images" / "p0.jpg"));

  // The same JPEGs with their RAW originals beside them, the model naming the JPEGs only.
  const auto pairs = folder_ / "pairs";
  writeDataset(pairs);
  writeFileAtomically(pairs / "images" / "p0.ARW", "raw");
  writeFileAtomically(pairs / "images" / "p1.dng", "raw");
  const auto result = import({COLMAPDatasetSource::Kind::folder, pairs});
  EXPECT_EQ(result.imageCount, 12);
  EXPECT_FALSE(fs::exists(g / "images" / "p0.ARW"));
  EXPECT_FALSE(fs::exists(g / "images" / "p1.dng"));
}

TEST_F(DatasetImportTest, PhotosInTheRootAreFoundHoweverTheFolderIsSpelled) {
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset, "");
  for (const auto& spelling : {dataset.string(), dataset.string() + "/", dataset.string() + "//", dataset.string() + "/."}) {
    const auto result = import({COLMAPDatasetSource::Kind::folder, spelling});
    EXPECT_EQ(result.imageCount, 12) << spelling;
  }
}

TEST_F(DatasetImportTest, PhotosFolderOutscoresTheRoot) {
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset, "Photos");
  const auto model = Transfer::bestModelCandidate(dataset);
  const auto candidates = Transfer::imageFolderCandidates(dataset, model, Transfer::modelImageNames(model));
  std::map<std::string, std::int64_t> scores;
  for (const auto& c : candidates) scores[c.url.filename().string()] = c.score;
  EXPECT_EQ(scores["Photos"], 2792);
  EXPECT_EQ(scores["dataset"], 1812);
}

TEST_F(DatasetImportTest, ZipInATopFolderIgnoresMacMetadata) {
  const auto dataset = folder_ / "pack" / "Garden";
  writeDataset(dataset);
  testing::writeModel(folder_ / "pack" / "__MACOSX" / "sparse" / "0", {{.id = 1, .name = "x.jpg"}}, {});
  const auto archive = folder_ / "garden.zip";
  zipFolder(folder_ / "pack", archive);
  const auto result = import({COLMAPDatasetSource::Kind::zip, archive});
  EXPECT_EQ(result.imageCount, 12);
  EXPECT_EQ(events_.front().detail, "Expanding COLMAP archive");
}

// Entries that lead out of the archive's folder, and links, are never written: they are left out
// and named in the result, and a link that the model uses refuses the import.
TEST_F(DatasetImportTest, HostileArchiveEntriesAreLeftOutOrRefuseTheImport) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(folder_ / "pack" / "Garden");
  const auto archive = folder_ / "hostile.zip";
  zipFolder(folder_ / "pack", archive,
            {{"../escape.txt", "x"}, {"/absolute.txt", "x"}, {"Garden/../../up.txt", "x"}, {"Garden/link", "/etc/passwd"}});
  const auto markLink = [](const fs::path& zipFile, const char* entry) {
    int error = 0;
    zip_t* zip = zip_open(zipFile.c_str(), 0, &error);
    const auto index = zip_name_locate(zip, entry, 0);
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    zip_close(zip);
  };
  markLink(archive, "Garden/link");
  const auto result = import({COLMAPDatasetSource::Kind::zip, archive});
  EXPECT_EQ(result.imageCount, 12);
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{
                                {"../escape.txt", "it leads out of the archive's folder"},
                                {"/absolute.txt", "it leads out of the archive's folder"},
                                {"Garden/../../up.txt", "it leads out of the archive's folder"},
                                {"Garden/link", "it is a link"}}));
  for (const auto& escaped : {folder_ / "escape.txt", folder_ / "up.txt", fs::path("/absolute.txt")})
    EXPECT_FALSE(fs::exists(escaped)) << escaped;
  const auto before = readFile(g / "sparse" / "0" / "images.bin");

  // A photo of the model stored as a link: refused, naming it.
  const auto photoLink = folder_ / "photo-link.zip";
  zipFolder(folder_ / "pack", photoLink, {{"pack/Garden/images/p3.jpg", "/etc/passwd"}});
  markLink(photoLink, "pack/Garden/images/p3.jpg");
  try {
    import({COLMAPDatasetSource::Kind::zip, photoLink});
    FAIL() << "a model using a link was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::linksOutside);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model uses links to files outside the dataset's folder (p3.jpg), which are not "
              "imported. Put the files themselves in the dataset, and import it again.");
  }
  EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before);

  EXPECT_THROW(Transfer::expandDatasetArchive(folder_ / "garden-missing.zip", folder_ / "x", {}),
               COLMAPDatasetTransferError);
  // More bytes than the disk has free.
  zipFolder(folder_ / "pack", folder_ / "big.zip", {{"Garden/big.jpg", std::string(1 << 20, 'x')}});
  fs::create_directories(folder_ / "x");
  EXPECT_THROW(Transfer::expandDatasetArchive(
                   folder_ / "big.zip", folder_ / "x",
                   {.isPicture = [](const fs::path&) { return true; },
                    .freeBytes = [](const fs::path&) { return Transfer::kArchiveKeptFreeBytes + (1 << 19); }}),
               COLMAPDatasetTransferError);
}

// Nothing outside the dataset's folder is read: links that lead out of it are left out and
// named, and refuse the import where the model uses them; links within it are followed.
TEST_F(DatasetImportTest, LinksOutOfTheDatasetAreLeftOutOrRefuseTheImport) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  const auto secret = folder_ / "secret.jpg";
  ASSERT_TRUE(writePicture(secret));
  fs::create_symlink("/etc/passwd", dataset / "images" / "extra_passwd.jpg");
  fs::create_symlink(secret, dataset / "images" / "extra_big.jpg");
  fs::create_symlink("../../secret.jpg", dataset / "images" / "extra_relative.jpg");
  fs::create_symlink("p0.jpg", dataset / "images" / "alias.jpg");
  fs::create_symlink(secret, dataset / "database.db");
  // A link within the dataset is taken as the file it leads to.
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "alias.jpg"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  const std::string reason = "it is a link to a place outside the dataset's folder";
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{{"database.db", reason},
                                                                {"images/extra_big.jpg", reason},
                                                                {"images/extra_passwd.jpg", reason},
                                                                {"images/extra_relative.jpg", reason}}));
  EXPECT_EQ(result.imageCount, 13);
  for (const auto* name : {"extra_passwd.jpg", "extra_big.jpg", "extra_relative.jpg"})
    EXPECT_FALSE(fs::exists(g / "images" / name)) << name;
  EXPECT_FALSE(fs::exists(g / "database.db"));
  EXPECT_EQ(readFile(g / "images" / "alias.jpg"), readFile(dataset / "images" / "p0.jpg"));
  const auto before = readFile(g / "sparse" / "0" / "images.bin");

  // The model uses a photo or a model file that leads outside.
  struct Case {
    std::string link;  // below the dataset, replaced by a link to the same file outside it
    std::string named;
  };
  for (const auto& c : std::vector<Case>{{"images/p3.jpg", "p3.jpg"}, {"sparse/0/points3D.bin", "sparse/0/points3D.bin"}}) {
    const auto linked = folder_ / "linked";
    fs::remove_all(linked);
    writeDataset(linked);
    const auto outside = folder_ / ("outside-" + fs::path(c.link).filename().string());
    fs::rename(linked / c.link, outside);
    fs::create_symlink(outside, linked / c.link);
    try {
      import({COLMAPDatasetSource::Kind::folder, linked});
      FAIL() << c.link;
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::linksOutside) << c.link;
      EXPECT_EQ(error.description(), "This COLMAP dataset's model uses links to files outside the dataset's folder (" +
                                         c.named +
                                         "), which are not imported. Put the files themselves in the dataset, and "
                                         "import it again.");
    }
    EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before) << c.link;
  }
}

// A link above a model image leads outside as surely as a link that is the image: a folder of
// photos linked to a place outside refuses the import naming the model's images in it, and a
// model folder linked outside refuses it naming the link, instead of taking the dataset for a
// folder of photos.
TEST_F(DatasetImportTest, ModelFilesAndImagesBehindFolderLinksOutsideRefuseTheImport) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(folder_ / "first");
  import({COLMAPDatasetSource::Kind::folder, folder_ / "first"});
  const auto before = readFile(g / "sparse" / "0" / "images.bin");
  struct Case {
    std::string what;
    std::string folder;  // below the dataset, moved outside and linked in its place
    std::string named;
  };
  for (const auto& c : std::vector<Case>{
           {"4 of the 12 photos in a linked folder", "images/sub", "sub/p0.jpg, sub/p1.jpg, sub/p2.jpg and 1 more"},
           // No picture is left in the dataset: the link it lies behind is named.
           {"the whole image folder linked", "images", "images"},
           {"the model's folder linked", "sparse/0", "sparse/0"},
           {"the folder above the model linked", "sparse", "sparse"}}) {
    const auto dataset = folder_ / "linked";
    fs::remove_all(dataset);
    writeDataset(dataset);
    if (c.folder == "images/sub") {
      fs::create_directories(dataset / "images" / "sub");
      std::vector<testing::TestImage> images;
      for (int i = 0; i < 12; ++i) {
        const auto name = "p" + std::to_string(i) + ".jpg";
        images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = i < 4 ? "sub/" + name : name});
        if (i < 4) fs::rename(dataset / "images" / name, dataset / "images" / "sub" / name);
      }
      testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
    }
    const auto outside = folder_ / "outside";
    fs::remove_all(outside);
    fs::rename(dataset / c.folder, outside);
    fs::create_symlink(outside, dataset / c.folder);
    EXPECT_NO_THROW(Transfer::bestModelCandidate(dataset)) << c.what << ": the dataset is taken for photos";
    try {
      import({COLMAPDatasetSource::Kind::folder, dataset});
      ADD_FAILURE() << c.what << " was imported";
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::linksOutside) << c.what;
      EXPECT_EQ(error.description(), "This COLMAP dataset's model uses links to files outside the dataset's folder (" +
                                         c.named +
                                         "), which are not imported. Put the files themselves in the dataset, and "
                                         "import it again.")
          << c.what;
    }
    EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before) << c.what;
  }
}

// What the import did not take is named with why, so that the person learns of it: links out of
// the dataset, files that are no pictures (a text file hard-linked in under a picture's name
// too), RAW photos and files the model does not use; and a model image the dataset holds no file
// for, which training would pass over.
TEST_F(DatasetImportTest, WhatWasLeftOutAndWhatTheModelLacksIsNamedWithWhy) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  const auto outsideText = folder_ / "notes-outside.txt";
  writeFileAtomically(outsideText, "root:x:0:0:root:/root:/bin/bash\n");
  fs::create_hard_link(outsideText, dataset / "images" / "passwd.jpg");
  fs::create_symlink("/etc/passwd", dataset / "images" / "shadow.jpg");
  writeFileAtomically(dataset / "images" / "notes.txt", "taken on a grey day");
  writeFileAtomically(dataset / "images" / "p0.ARW", "raw");
  // The model names two images more: one the dataset lacks, and one in a folder that is a link
  // within the dataset, which the import does not follow.
  ASSERT_TRUE(writePicture(dataset / "elsewhere" / "q.jpg"));
  fs::create_symlink("../elsewhere", dataset / "images" / "inner");
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "gone.jpg"});
  images.push_back({.id = 14, .name = "inner/q.jpg"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});

  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  EXPECT_EQ(result.leftOut,
            (std::vector<Transfer::LeftOutItem>{
                {"images/gone.jpg", "the model uses it, but the dataset holds no such file"},
                {"images/inner/q.jpg",
                 "the model uses it, but it lies behind the link images/inner to a folder, which the import does not "
                 "follow"},
                {"images/notes.txt", "it is not a picture of a kind the import takes"},
                {"images/p0.ARW", "it is a camera RAW photo, which training cannot read, and the model does not use it"},
                {"images/passwd.jpg", "the model does not use it"},
                {"images/shadow.jpg", "it is a link to a place outside the dataset's folder"}}));
  EXPECT_EQ(result.imageCount, 12);
  for (const auto* name : {"passwd.jpg", "shadow.jpg", "notes.txt", "p0.ARW"}) EXPECT_FALSE(fs::exists(g / "images" / name)) << name;
  for (const auto& item : fs::recursive_directory_iterator(g)) EXPECT_FALSE(item.path().filename().string().starts_with(".reading")) << item.path();
}

// A model's name that takes no file is told with its real cause: one that climbs back with ".."
// (training does not follow it, though a file is at the plain path), and a JPEG whose name ends
// with a space after its extension.
TEST_F(DatasetImportTest, ModelNamesThatTakeNoFileAreToldWithTheirCause) {
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  ASSERT_TRUE(writePicture(dataset / "images" / "x.jpg"));
  fs::copy_file(dataset / "images" / "p0.jpg", dataset / "images" / "frame_00001.jpg ");
  fs::copy_file(dataset / "images" / "p0.jpg", dataset / "images" / "unused.png\t");
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "sub/../x.jpg"});
  images.push_back({.id = 14, .name = "frame_00001.jpg "});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  const std::string byExtension = "\", and the import takes a picture only by the extension its name ends with";
  EXPECT_EQ(result.leftOut,
            (std::vector<Transfer::LeftOutItem>{
                {"images/frame_00001.jpg ", "the model uses it, but its name ends with white space after \".jpg" + byExtension},
                {"images/unused.png\t", "its name ends with white space after \".png" + byExtension},
                // One line for the picture the climbing name means, none against it.
                {"images/x.jpg", "the model names it only as sub/../x.jpg, a name that climbs out of a folder with "
                                 "\"..\", which training does not follow, so no view trains from it"}}));
}

// Training looks a model's image up whatever its case: two images whose names differ only so
// would train from one photo. A model naming such a pair is refused naming both; a file that
// differs from a model image's name only in case is left out, so that training reads the very
// picture the model names.
TEST_F(DatasetImportTest, ImageNamesThatDifferOnlyInCaseAreRefusedOrLeftOut) {
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  ASSERT_TRUE(writePicture(dataset / "images" / "Frame_00001.jpg", 16, 8));
  ASSERT_TRUE(writePicture(dataset / "images" / "frame_00001.jpg", 24, 16));
  ASSERT_TRUE(writePicture(dataset / "images" / "\u00c9t\u00e9.jpg", 16, 8));
  ASSERT_TRUE(writePicture(dataset / "images" / "\u00e9t\u00e9.jpg", 24, 16));
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "frame_00001.jpg"});
  images.push_back({.id = 14, .name = "Frame_00001.jpg"});
  images.push_back({.id = 15, .name = "\u00e9t\u00e9.jpg"});
  images.push_back({.id = 16, .name = "\u00c9t\u00e9.jpg"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a model naming images that differ only in case was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::imageNamesDifferOnlyInCase);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model names images whose names differ only in case (images 13 and 14: "
              "frame_00001.jpg and Frame_00001.jpg; images 15 and 16: \u00e9t\u00e9.jpg and \u00c9t\u00e9.jpg), "
              "which training cannot tell apart: both "
              "would train from one photo. Rename one of each in the dataset and its model, and import it again.");
  }
  EXPECT_FALSE(fs::exists(project_.url / "Reconstruction"));

  // The model names one of each pair: the other is left out, and the training input holds the
  // named picture under its name, alone.
  images.resize(13);
  images.push_back({.id = 14, .name = "\u00e9t\u00e9.jpg"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  const std::string reason = ", and training cannot tell such names apart";
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{
                                {"images/Frame_00001.jpg", "its name differs only in case from images/frame_00001.jpg" + reason},
                                {"images/\u00c9t\u00e9.jpg", "its name differs only in case from images/\u00e9t\u00e9.jpg" + reason}}));
  const auto input = prepareTrainingInputDataset(project_, result.imagesURL.parent_path(), trainingInputDatasetURL(project_.url));
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(input / "images")) files.push_back(item.path().filename().string());
  std::ranges::sort(files);
  EXPECT_EQ(std::ranges::count(files, "frame_00001.jpg") + std::ranges::count(files, "Frame_00001.jpg"), 1);
  EXPECT_EQ(storedSize(input / "images" / "frame_00001.jpg"), std::pair(24, 16));
  EXPECT_EQ(storedSize(input / "images" / "\u00e9t\u00e9.jpg"), std::pair(24, 16));
  EXPECT_FALSE(fs::exists(input / "images" / "\u00c9t\u00e9.jpg"));
}

// Swaps `file` for a link to `replacement` as soon as anything opens it, as the author of a
// dataset on a share could between the import's listing and its reading.
class SwapOnFirstOpen {
 public:
  SwapOnFirstOpen(const fs::path& file, const fs::path& replacement) : watch_(::inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(watch_, file.c_str(), IN_OPEN), 0);
    thread_ = std::jthread([this, file, replacement](std::stop_token stop) {
      pollfd ready{watch_, POLLIN, 0};
      while (!stop.stop_requested())
        if (::poll(&ready, 1, 20) > 0) {
          const auto link = file.parent_path() / ".swap";
          fs::create_symlink(replacement, link);
          fs::rename(link, file);
          swapped_ = true;
          return;
        }
    });
  }
  ~SwapOnFirstOpen() {
    thread_.request_stop();
    thread_.join();
    ::close(watch_);
  }
  bool swapped() const { return swapped_; }

 private:
  int watch_;
  std::atomic<bool> swapped_{false};
  std::jthread thread_;
};

// Each image is opened once and everything the import takes of it read through that descriptor:
// a photo swapped for a link to a picture outside once it is first opened still comes in as the
// photo that was there, and the picture outside is never copied.
TEST_F(DatasetImportTest, AFileSwappedForALinkAfterItWasOpenedIsNotFollowed) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  const auto secret = folder_ / "secret.jpg";
  ASSERT_TRUE(writePicture(secret, 30, 20));
  const auto photo = readFile(dataset / "images" / "p3.jpg");
  {
    const SwapOnFirstOpen swap(dataset / "images" / "p3.jpg", secret);
    const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
    for (int i = 0; i < 500 && !swap.swapped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(swap.swapped());
    EXPECT_TRUE(result.leftOut.empty()) << result.leftOut.front().name << ": " << result.leftOut.front().reason;
  }
  ASSERT_TRUE(fs::is_symlink(dataset / "images" / "p3.jpg"));
  EXPECT_TRUE(readFile(g / "images" / "p3.jpg") == photo) << "another picture than the one first opened came in";
  EXPECT_EQ(storedSize(g / "images" / "p3.jpg"), std::pair(12, 8));
}

// A model's image names must stay inside its image folder, else training would read outside the
// project.
TEST_F(DatasetImportTest, ImageNamesThatLeadOutsideRefuseTheImport) {
  for (const auto* inside : {"a.jpg", "sub/a.jpg", "./a.jpg", "sub/../a.jpg", "sub\\a.jpg"})
    EXPECT_TRUE(Transfer::imageNameStaysInside(inside)) << inside;
  for (const auto* outside : {"", "/abs/a.jpg", "../a.jpg", "sub/../../a.jpg", "..\\a.jpg", "\\abs\\a.jpg", ".", "sub/.."})
    EXPECT_FALSE(Transfer::imageNameStaysInside(outside)) << outside;

  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  const auto absolute = (folder_ / "elsewhere").string();
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images[3].name = "../../../../../../../../../.." + absolute + "/frame_00003.jpg";
  images[4].name = absolute + "/frame_00004.jpg";
  images[5].name = "../frame_00005.jpg";
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a model naming images outside was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::imageNamesOutside);
    EXPECT_EQ(error.description(), "This COLMAP dataset's model names images outside its image folder (" +
                                       images[3].name + ", " + images[4].name + ", " + images[5].name +
                                       "). Its image names must be paths inside the image folder.");
  }
  EXPECT_FALSE(fs::exists(project_.url / "Reconstruction" / "GLOMAP"));
}

TEST_F(DatasetImportTest, ModelsThatCannotBeReadWholeRefuseTheImport) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(folder_ / "first");
  import({COLMAPDatasetSource::Kind::folder, folder_ / "first"});
  const auto before = readFile(g / "sparse" / "0" / "images.bin");
  const auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  const auto f64 = [](double v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // One SIMPLE_RADIAL camera of this size and these parameters.
  const auto camera = [&](std::uint64_t width, double f, double k) {
    return u64(1) + u32(1) + u32(2) + u64(width) + u64(480) + f64(f) + f64(320) + f64(240) + f64(k);
  };
  const std::vector<testing::TestImage> oneImage = {{.id = 1, .name = "p0.jpg"}};
  std::vector<testing::TestImage> twelveImages;
  for (int i = 0; i < 12; ++i)
    twelveImages.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  struct Case {
    std::string what;
    std::string file;  // in sparse/0
    std::string bytes;
    std::string message;  // after "could not be read: "
  };
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& c : std::vector<Case>{
           {"2^63-1 images", "images.bin", u64((std::uint64_t{1} << 63) - 1) + testing::imagesBytes(oneImage).substr(8),
            "images.bin: it is truncated or damaged"},
           {"absurd points2D count", "images.bin",
            u64(1) + u32(1) + std::string(56, '\0') + u32(1) + "p0.jpg" + std::string(1, '\0') + u64(1'000'000'000'000),
            "images.bin: it is truncated or damaged"},
           {"absurd track length", "points3D.bin", u64(1) + u64(1) + std::string(35, '\0') + u64(1'000'000'000'000),
            "points3D.bin: it is truncated or damaged"},
           {"absurd point count", "points3D.bin", u64(1'000'000'000'000), "points3D.bin: it is truncated or damaged"},
           {"NaN focal length", "cameras.bin", camera(640, nan, 0), "cameras.bin: Camera 1 has a focal length of nan"},
           {"zero focal length", "cameras.bin", camera(640, 0, 0), "cameras.bin: Camera 1 has a focal length of 0"},
           {"infinite distortion", "cameras.bin", camera(640, 500, std::numeric_limits<double>::infinity()),
            "cameras.bin: Camera 1 has parameter 4 of inf"},
           {"no width", "cameras.bin", camera(0, 500, 0), "cameras.bin: Camera 1 has a size of 0 x 480 pixels"},
           {"unknown camera", "images.bin", testing::imagesBytes({{.id = 1, .cameraID = 7, .name = "p0.jpg"}}),
            "images.bin: image 1 (p0.jpg) names camera 7, which cameras.bin does not hold"},
           // Models that read two ways: training and the health report would each take one.
           {"a SIMPLE_PINHOLE record with an extra double", "cameras.bin",
            u64(1) + u32(1) + u32(0) + u64(640) + u64(480) + f64(500) + f64(320) + f64(240) + f64(554.25),
            "cameras.bin: it holds 8 bytes after its last record"},
           {"1 MB after the last image", "images.bin", testing::imagesBytes(twelveImages) + std::string(1 << 20, '\0'),
            "images.bin: it holds 1048576 bytes after its last record"},
           {"1 MB after the last point", "points3D.bin", testing::pointsBytes({{.id = 1}}) + std::string(1 << 20, 'x'),
            "points3D.bin: it holds 1048576 bytes after its last record"},
           {"camera 1 twice", "cameras.bin", u64(2) + camera(640, 500, 0).substr(8) + camera(640, 100, 0).substr(8),
            "cameras.bin: it holds camera 1 twice"},
           {"image 1 twice", "images.bin", testing::imagesBytes({{.id = 1, .name = "p0.jpg"}, {.id = 1, .name = "p1.jpg"}}),
            "images.bin: it holds image 1 twice"},
           {"point 1 twice", "points3D.bin", testing::pointsBytes({{.id = 1}, {.id = 1}}),
            "points3D.bin: it holds point 1 twice"},
       }) {
    const auto dataset = folder_ / "damaged";
    fs::remove_all(dataset);
    writeDataset(dataset);
    writeFileAtomically(dataset / "sparse" / "0" / c.file, c.bytes);
    try {
      import({COLMAPDatasetSource::Kind::folder, dataset});
      ADD_FAILURE() << c.what << " was imported";
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::damagedModel) << c.what;
      EXPECT_EQ(error.description(), "This COLMAP dataset's sparse model could not be read: " + c.message +
                                         ". Export the model again from the program that made it, and import it again.")
          << c.what;
    }
    EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before) << c.what;
    for (const auto& item : fs::directory_iterator(g.parent_path()))
      EXPECT_EQ(item.path().filename(), "GLOMAP") << "left behind: " << item.path();
  }
}

TEST_F(DatasetImportTest, TextModelsNeedTheToolAndFailuresKeepTheOldReconstruction) {
  const auto dataset = folder_ / "text";
  fs::create_directories(dataset / "sparse" / "0");
  fs::create_directories(dataset / "images");
  ASSERT_TRUE(writePicture(dataset / "images" / "my photo.jpg"));
  writeFileAtomically(dataset / "sparse" / "0" / "cameras.txt", "# cameras\n");
  writeFileAtomically(dataset / "sparse" / "0" / "points3D.txt", "");
  writeFileAtomically(dataset / "sparse" / "0" / "images.txt",
                      "# Image list\n\n1 1 0 0 0 0 0 0 1 my photo.jpg\n1.0 2.0 -1\r\n"
                      "2 1 0 0 0 0 0 0 1   second  name.jpg\n\n3 4 5\n");
  EXPECT_EQ(Transfer::textModelImageNames(dataset / "sparse" / "0" / "images.txt"),
            (std::set<std::string>{"my photo.jpg", "second  name.jpg"}));
  const auto model = Transfer::bestModelCandidate(dataset);
  EXPECT_EQ(model.format, Format::text);

  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(folder_ / "first");
  import({COLMAPDatasetSource::Kind::folder, folder_ / "first"});
  const auto failing = folder_ / "false-tool";
  writeFileAtomically(failing, "#!/bin/sh\nexit 1\n");
  ::chmod(failing.c_str(), 0755);
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset}, failing);
    FAIL();
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::modelConversionFailed);
  }
  EXPECT_EQ(Transfer::imageFiles(g / "images").size(), 12u);  // the old reconstruction stays
  EXPECT_THROW(Transfer::bestModelCandidate(folder_ / "pack-missing"), COLMAPDatasetTransferError);
}

// Training decodes a dataset's images in the application's process: an image that no reader can
// read refuses the import with its name and why, before the project's reconstruction changes.
TEST_F(DatasetImportTest, ImagesNoReaderCanReadRefuseTheImportAndKeepTheOldReconstruction) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(folder_ / "first");
  import({COLMAPDatasetSource::Kind::folder, folder_ / "first"});
  const auto before = readFile(g / "sparse" / "0" / "images.bin");

  const auto dataset = folder_ / "damaged";
  writeDataset(dataset);
  // p3.jpg loses its second half; p7.jpg's header is overwritten; a file the model does not
  // use is not read.
  ASSERT_TRUE(writePicture(dataset / "images" / "p3.jpg", 240, 160));
  const auto cut = readFile(dataset / "images" / "p3.jpg");
  writeFileAtomically(dataset / "images" / "p3.jpg", cut.substr(0, cut.size() / 2));
  auto overwritten = readFile(dataset / "images" / "p7.jpg");
  overwritten.replace(0, 16, std::string(16, 'x'));
  writeFileAtomically(dataset / "images" / "p7.jpg", overwritten);
  writeFileAtomically(dataset / "images" / "notes.jpg", "not a picture");
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a dataset with damaged images was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::unreadableImages);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model uses images that cannot be read (p3.jpg: " + std::string(kCutShortPictureReason) +
                  "; p7.jpg: it is damaged or not a picture). Replace them in the dataset, or remove them from its "
                  "model, and import it again.");
  }
  EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before);
  EXPECT_EQ(Transfer::imageFiles(g / "images").size(), 12u);
  for (const auto& item : fs::directory_iterator(g.parent_path()))
    EXPECT_EQ(item.path().filename(), "GLOMAP") << "left behind: " << item.path();
}

// A GIF whose frame of 2 x 2 pixels lies on a screen of 65535 x 65535, which the GIF decoder sets
// aside whole, is refused by name with that cause, not as damaged.
TEST_F(DatasetImportTest, AGifOfAScreenTooLargeToDecodeIsRefusedWithItsCause) {
  const auto dataset = folder_ / "gif";
  writeDataset(dataset);
  testing::ByteWriter gif;
  gif.bytes("GIF89a").raw("\xFF\xFF\xFF\xFF", 4).u8(0x80).u8(0).u8(0).raw("\0\0\0\xFF\xFF\xFF", 6);
  // One frame of 2 x 2 pixels: the codes clear, 0, 0, 0, 0, end in 3 bits each.
  gif.bytes(",").raw("\0\0\0\0\x02\0\x02\0", 8).u8(0).u8(2).u8(3).raw("\x04\x80\x02", 3).u8(0).bytes(";");
  writeFileAtomically(dataset / "images" / "screen.gif", gif.data());
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "screen.gif"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model uses images that cannot be read (screen.gif: its screen of 65535 x 65535 "
              "pixels, which the GIF decoder sets aside whole, needs more memory than a picture may take). Replace "
              "them in the dataset, or remove them from its model, and import it again.");
  }
}

// TIFF and HEIC images, which training cannot decode, become JPEGs of their stored size under the
// model's new names for them; a name taken by another image gets ".jpg" added instead.
TEST_F(DatasetImportTest, ImagesTrainingCannotReadAreConvertedUnderTheModelsNewNames) {
  const auto dataset = folder_ / "mixed";
  const auto images = dataset / "images";
  ASSERT_TRUE(writePicture(images / "a.tif", 24, 16, 6));
  ASSERT_TRUE(writePicture(images / "c.jpg"));
  ASSERT_TRUE(writePicture(images / "d.tif", 10, 10));
  ASSERT_TRUE(writePicture(images / "d.jpg"));
  ASSERT_TRUE(writePicture(images / "unused.tif"));
  // The model spells this one otherwise than its file.
  ASSERT_TRUE(writePicture(images / "e.TIF", 14, 10));
  std::vector<std::string> names = {"a.tif", "c.jpg", "d.tif", "d.jpg", "E.tif"};
  const bool heic = writePicture(images / "sub" / "b.heic", 16, 8);
  if (!heic) ADD_FAILURE() << "no HEIC could be written: this build cannot show that a HEIC is converted";
  if (heic) names.push_back("sub/b.heic");
  std::vector<testing::TestImage> records;
  for (const auto& name : names) records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = name});
  testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});

  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  std::vector<std::string> expected = {"a.jpg", "c.jpg", "d.jpg", "d.tif.jpg", "e.jpg"};
  if (heic) expected.push_back("sub/b.jpg");
  EXPECT_EQ(modelNames(g / "sparse" / "0" / "images.bin"), expected);
  // A picture the model does not use is left out, never converted.
  for (const auto& gone : {"a.tif", "d.tif", "sub/b.heic", "unused.tif", "unused.jpg", "e.TIF"})
    EXPECT_FALSE(fs::exists(g / "images" / gone)) << gone;
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{{"images/unused.tif", "the model does not use it"}}));
  EXPECT_EQ(result.imageCount, heic ? 6 : 5);
  EXPECT_EQ(storedSize(g / "images" / "e.jpg"), std::pair(14, 10));
  EXPECT_EQ(readFile(g / "images" / "c.jpg"), readFile(images / "c.jpg"));
  // Stored size and orientation tag kept: the model's cameras saw the stored pixels.
  EXPECT_EQ(storedSize(g / "images" / "a.jpg"), std::pair(24, 16));
  const auto exif = readExifBlock(g / "images" / "a.jpg");
  ASSERT_TRUE(exif);
  EXPECT_EQ(parseExif(*exif).orientation, 6);
  EXPECT_EQ(storedSize(g / "images" / "d.tif.jpg"), std::pair(10, 10));
  if (heic) {
    EXPECT_EQ(storedSize(g / "images" / "sub" / "b.jpg"), std::pair(16, 8));
  }
  for (const auto& name : expected) {
    const auto header = readPictureHeader(g / "images" / name);
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(Transfer::trainingVerdict(*header, name), orvale_vrenna::PictureVerdict::readsAsItIs) << name;
  }

  // The person's names of the converted images come with the result, for the imported dataset's
  // record: by the model's new names.
  std::map<std::string, std::string> personsNames = {{"a.jpg", "a.tif"}, {"d.tif.jpg", "d.tif"}, {"e.jpg", "e.TIF"}};
  if (heic) personsNames["sub/b.jpg"] = "sub/b.heic";
  EXPECT_EQ(result.personsImageNames, personsNames);
  const auto record = readImportedDatasetRecordIn(g);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->imageNames, std::optional(personsNames));
  EXPECT_FALSE(fs::exists(g / "imported-image-names.json"));

  const auto input = prepareTrainingInputDataset(project_, g, trainingInputDatasetURL(project_.url));
  for (const auto& camera : readSparseCameras(input / "sparse" / "0" / "images.bin"))
    EXPECT_TRUE(fs::exists(input / "images" / camera.imageName)) << camera.imageName;
}

// A converted copy takes a name that no file and no model name has, so that every view trains
// from its own picture: of x.tif beside x.jpg and x.tif.jpg, and of a.tif where the model also
// names an a.jpg the dataset lacks.
TEST_F(DatasetImportTest, AConvertedCopyTakesANameNoFileAndNoModelNameHas) {
  const auto dataset = folder_ / "taken";
  const auto images = dataset / "images";
  const std::vector<std::pair<std::string, std::pair<int, int>>> files = {
      {"x.tif", {10, 10}}, {"x.jpg", {12, 8}}, {"x.tif.jpg", {14, 6}}, {"a.tif", {16, 12}}, {"sub/b.tif", {18, 12}}};
  for (const auto& [name, size] : files) ASSERT_TRUE(writePicture(images / name, size.first, size.second)) << name;
  // "b.jpg" has no file of its own: a copy named sub/b.jpg would be taken for it.
  const std::vector<std::string> names = {"x.tif", "x.jpg", "x.tif.jpg", "a.jpg", "a.tif", "sub/b.tif", "b.jpg"};
  std::vector<testing::TestImage> records;
  for (const auto& name : names) records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = name});
  testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});

  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  const std::map<std::string, std::string> personsNames = {
      {"a.tif.jpg", "a.tif"}, {"sub/b.tif.jpg", "sub/b.tif"}, {"x.tif-2.jpg", "x.tif"}};
  EXPECT_EQ(result.personsImageNames, personsNames);
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{
                                {"images/a.jpg", "the model uses it, but the dataset holds no such file"},
                                {"images/b.jpg", "the model uses it, but the dataset holds no such file"}}));
  // Each view's name leads to its own picture, which has that picture's size.
  const auto input = prepareTrainingInputDataset(project_, g, trainingInputDatasetURL(project_.url));
  std::map<std::string, std::pair<int, int>> trained;
  for (const auto& camera : readSparseCameras(input / "sparse" / "0" / "images.bin"))
    if (fs::exists(input / "images" / camera.imageName)) trained[camera.imageName] = storedSize(input / "images" / camera.imageName);
  EXPECT_EQ(trained, (std::map<std::string, std::pair<int, int>>{{"a.tif.jpg", {16, 12}},
                                                                 {"sub/b.tif.jpg", {18, 12}},
                                                                 {"x.jpg", {12, 8}},
                                                                 {"x.tif-2.jpg", {10, 10}},
                                                                 {"x.tif.jpg", {14, 6}}}));
}

// Two images of the model that name one file, by one name or by two spellings of one path, would
// train two views from one photo: the import is refused naming both ids.
TEST_F(DatasetImportTest, ImagesNamingOneFileAreRefusedNamingBoth) {
  const auto dataset = folder_ / "twice";
  writeDataset(dataset);
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images[5].name = "p4.jpg";
  images[8].name = "./p7.jpg";
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a model whose images name one file was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::imagesNamingOneFile);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model has images that name one file (images 5 and 6: both name p4.jpg; images 8 "
              "and 9: p7.jpg and ./p7.jpg), so two views would train from one photo. Give each image its own picture "
              "in the dataset and its model, and import it again.");
  }
  EXPECT_FALSE(fs::exists(project_.url / "Reconstruction"));
}

// Tools that name images from the dataset's own folder write "images/p0.jpg": such a model is
// taken, its names made paths below the project's image folder, so that each view trains from
// its picture.
TEST_F(DatasetImportTest, NamesThatAllStartWithTheImageFolderAreTaken) {
  const auto dataset = folder_ / "prefixed";
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(writePicture(dataset / "images" / ("p" + std::to_string(i) + ".jpg"), 12 + 2 * i, 8));
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = (i == 2 ? "./Images\\p" : "images/p") + std::to_string(i) + ".jpg"});
  }
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  EXPECT_EQ(result.imageCount, 3);
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{}));
  const auto input = prepareTrainingInputDataset(project_, result.imagesURL.parent_path(), trainingInputDatasetURL(project_.url));
  EXPECT_EQ(modelNames(input / "sparse" / "0" / "images.bin"), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(storedSize(input / "images" / ("p" + std::to_string(i) + ".jpg")), std::pair(12 + 2 * i, 8)) << i;
}

// A model with no images has no view to train from: it is refused, and the old reconstruction
// stays; no picture of the dataset is read for it.
TEST_F(DatasetImportTest, AModelWithNoImagesIsRefused) {
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(folder_ / "first");
  import({COLMAPDatasetSource::Kind::folder, folder_ / "first"});
  const auto dataset = folder_ / "empty";
  ASSERT_TRUE(writePicture(dataset / "images" / "a.jpg"));
  ASSERT_TRUE(writePicture(dataset / "images" / "wide.tif", 70000, 2));
  testing::writeModel(dataset / "sparse" / "0", {}, {});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a model without images was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::modelWithoutImages);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's sparse model holds no images, so it has no views to train from. Export the model "
              "again from the program that made it, with its images, and import it again.");
  }
  EXPECT_EQ(Transfer::imageFiles(g / "images").size(), 12u);
}

// Text models as other tools write them, converted by the real tool: one with a byte-order mark
// at the start of each file (as Windows tools write) is taken; one that gives an image id twice is
// refused naming the id and the person's file, as a binary one is, rather than converted into a
// model that drops a view without a word.
TEST_F(DatasetImportTest, TextModelsFromOtherToolsAreTakenOrRefusedNamingWhy) {
  struct Case {
    std::string label;
    std::string mark;
    std::vector<int> ids;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"byte-order mark", std::string(Transfer::kUtf8ByteOrderMark), {1, 2, 3}, std::nullopt},
      {"an id twice", "", {1, 2, 2},
       "This COLMAP dataset's sparse model could not be read: images.txt: it holds image 2 twice. Export the model "
       "again from the program that made it, and import it again."},
      {"an id twice, spelled otherwise", std::string(Transfer::kUtf8ByteOrderMark), {1, 3, 3},
       "This COLMAP dataset's sparse model could not be read: images.txt: it holds image 3 twice. Export the model "
       "again from the program that made it, and import it again."},
  };
  // The mark is no part of the first line, which stays a comment.
  writeFileAtomically(folder_ / "marked.txt", std::string(Transfer::kUtf8ByteOrderMark) + "# Image list\n1 1 0 0 0 0 0 0 1 a.jpg\n1 2 -1\n");
  EXPECT_EQ(Transfer::textModelImageNames(folder_ / "marked.txt"), (std::set<std::string>{"a.jpg"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dataset = folder_ / ("text-" + std::to_string(&c - cases.data()));
    const auto model = dataset / "sparse" / "0";
    fs::create_directories(model);
    std::string imagesTxt = c.mark + "# Image list with two lines of data per image:\n";
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      const auto name = "p" + std::to_string(i) + ".jpg";
      ASSERT_TRUE(writePicture(dataset / "images" / name));
      const auto id = (c.label.ends_with("otherwise") && i == 2 ? "0" : "") + std::to_string(c.ids[i]);
      imagesTxt += id + " 1 0 0 0 " + std::to_string(i) + " 0 0 1 " + name + "\r\n\r\n";
    }
    writeFileAtomically(model / "cameras.txt", c.mark + "# Camera list\n1 PINHOLE 12 8 10 10 6 4\n");
    writeFileAtomically(model / "images.txt", imagesTxt);
    writeFileAtomically(model / "points3D.txt", c.mark + "# 3D point list\n");
    try {
      const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
      EXPECT_FALSE(c.refusal) << "imported";
      EXPECT_EQ(result.modelFormat, Format::text);
      EXPECT_EQ(modelNames(result.outputURL / "0" / "images.bin"), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg"}));
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.description(), c.refusal.value_or("imported"));
    }
  }
}

// The Gaussian-splatting layout with its "images" a link out of the dataset, which is not
// followed: the pictures of "input" beside it are taken in its place only where each has its
// camera's size (undistorted pictures and their originals differ so), and the person is told
// which folder was used; else the import is refused naming the pictures and sizes.
TEST_F(DatasetImportTest, PicturesTakenInPlaceOfAnImageFolderLinkMustFitTheirCameras) {
  for (const auto& [width, height] : {std::pair(44, 33), std::pair(40, 30)}) {
    SCOPED_TRACE(width);
    const auto dataset = folder_ / ("gs-" + std::to_string(width));
    const auto outside = folder_ / ("undistorted-" + std::to_string(width));
    std::vector<testing::TestImage> images;
    for (int i = 0; i < 3; ++i) {
      const auto name = "p" + std::to_string(i) + ".jpg";
      ASSERT_TRUE(writePicture(outside / name, 40, 30));
      ASSERT_TRUE(writePicture(dataset / "input" / name, width, height));
      images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = name});
    }
    fs::create_directories(dataset);
    fs::create_symlink(outside, dataset / "images");
    testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
    testing::ByteWriter cameras;  // one SIMPLE_RADIAL camera of 40 x 30
    cameras.u64(1).u32(1).u32(2).u64(40).u64(30).f64(35).f64(20).f64(15).f64(0);
    writeFileAtomically(dataset / "sparse" / "0" / "cameras.bin", cameras.data());
    try {
      const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
      EXPECT_EQ(width, 40) << "imported pictures that do not fit their cameras";
      EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{
                                    {"images", "it is a link to a place outside the dataset's folder; the pictures are "
                                               "taken from input in its place, each of its camera's size"}}));
      EXPECT_EQ(storedSize(result.imagesURL / "p1.jpg"), std::pair(40, 30));
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.description(),
                width == 40 ? "imported"
                            : "This COLMAP dataset's image folder images is a link to a place outside the dataset's "
                              "folder, which is not imported, and the pictures of input beside it are not the ones its "
                              "model was made from (p0.jpg: it is 44 x 33 pixels, but its camera in the model is 40 x "
                              "30; p1.jpg: it is 44 x 33 pixels, but its camera in the model is 40 x 30; p2.jpg: it is "
                              "44 x 33 pixels, but its camera in the model is 40 x 30). Put the pictures themselves in "
                              "images, and import it again.");
    }
  }
}

// No JPEG is wider or taller than 65500 pixels, and the encoder is never asked for one: a picture
// past that which would need converting is left out when the model does not use it and refuses
// the import by name when it does. Either way the window goes on, and a refused import leaves
// nothing behind in the project or the temporary folder.
TEST_F(DatasetImportTest, PicturesAJpegCannotHoldAreLeftOutOrRefusedBeforeAnyConversion) {
  struct Temporary {
    std::optional<std::string> saved;
    explicit Temporary(const fs::path& folder) {
      if (const char* tmp = std::getenv("TMPDIR")) saved = tmp;
      fs::create_directories(folder);
      ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~Temporary() { saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR"); }
  } temporary(folder_ / "tmp");
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  ASSERT_TRUE(writePicture(dataset / "images" / "strip.tif", 70000, 2));
  std::vector<Transfer::LeftOutItem> expected = {
      {"images/strip.tif", "the model does not use it"}};
  // The widest GIF there is, where this build writes GIFs.
  if (writePicture(dataset / "images" / "line.gif", 65535, 1))
    expected.insert(expected.begin(),
                    {"images/line.gif", "the model does not use it"});
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  EXPECT_EQ(result.leftOut, expected);
  EXPECT_EQ(result.imageCount, 12);
  for (const auto* name : {"strip.tif", "strip.jpg", "line.gif", "line.jpg"}) EXPECT_FALSE(fs::exists(g / "images" / name)) << name;
  const auto before = readFile(g / "sparse" / "0" / "images.bin");

  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "strip.tif"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a picture no JPEG can hold was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::unreadableImages);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model uses images that cannot be read (strip.tif: at 70000 x 2 pixels it is larger "
              "than a JPEG can hold (65500 pixels a side), and training cannot read it as it is). Replace them in the "
              "dataset, or remove them from its model, and import it again.");
  }
  EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before);
  for (const auto& item : fs::directory_iterator(g.parent_path()))
    EXPECT_EQ(item.path().filename(), "GLOMAP") << "left behind: " << item.path();
  for (const auto& item : fs::directory_iterator(folder_ / "tmp"))
    EXPECT_FALSE(item.path().filename().string().starts_with("OrvaleTamrikCOLMAPImport-")) << "left behind: " << item.path();
}

// A legal JPEG of 300,000 empty comment segments (1.2 MB) is read as fast as its bytes allow and
// imported as it is, within the readers' time limit.
TEST_F(DatasetImportTest, AJpegOfManyEmptySegmentsIsImportedAsItIs) {
  const auto dataset = folder_ / "dataset";
  writeDataset(dataset);
  const auto photo = dataset / "images" / "p5.jpg";
  const auto bytes = readFile(photo);
  std::string commented = bytes.substr(0, 2);
  for (int i = 0; i < 300'000; ++i) commented += std::string("\xFF\xFE\x00\x02", 4);
  writeFileAtomically(photo, commented + bytes.substr(2));
  const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
  EXPECT_EQ(result.leftOut, std::vector<Transfer::LeftOutItem>{});
  EXPECT_EQ(result.imageCount, 12);
  EXPECT_EQ(readFile(project_.url / "Reconstruction" / "GLOMAP" / "images" / "p5.jpg"), readFile(photo));
}

// A picture with a long name is converted under a name as long, its work files named to fit the
// folder. Fault: where that name was another image's, the import chose a name 4 bytes past what a
// file name can be and refused the dataset naming the picture; the copy's name is cut short, at
// a letter's end, to fit with its number.
TEST_F(DatasetImportTest, PicturesWithLongNamesAreConvertedUnderNamesThatFit) {
  struct Case {
    std::string what;
    std::size_t stemBytes;
    bool jpegBeside;   // "STEM.jpg" is another image, so the copy takes another name
  };
  for (const auto& c : std::vector<Case>{
           {"a 251-byte name", 247, false},
           {"a 255-byte name", 251, false},
           {"a 255-byte name beside its JPEG", 251, true},
       }) {
    const auto dataset = folder_ / "long";
    fs::remove_all(dataset);
    writeDataset(dataset);
    const auto stem = std::string(c.stemBytes - 3, 'n') + "\xC3\xA9" + "e";  // "é" in UTF-8 near the end
    ASSERT_TRUE(writePicture(dataset / "images" / (stem + ".tif"), 24, 16)) << c.what;
    std::vector<testing::TestImage> images = {{.id = 1, .name = stem + ".tif"}};
    if (c.jpegBeside) {
      ASSERT_TRUE(writePicture(dataset / "images" / (stem + ".jpg"))) << c.what;
      images.push_back({.id = 2, .name = stem + ".jpg"});
    }
    for (int i = 0; i < 12; ++i)
      images.push_back({.id = static_cast<std::uint32_t>(i + 3), .name = "p" + std::to_string(i) + ".jpg"});
    testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
    const auto g = project_.url / "Reconstruction" / "GLOMAP";
    // Beside the JPEG, "STEM-2.jpg" would be 257 bytes: the stem goes back to before "é".
    const auto copy = c.jpegBeside ? std::string(c.stemBytes - 3, 'n') + "-2.jpg" : stem + ".jpg";
    const auto result = import({COLMAPDatasetSource::Kind::folder, dataset});
    EXPECT_EQ(result.personsImageNames, (std::map<std::string, std::string>{{copy, stem + ".tif"}})) << c.what;
    EXPECT_EQ(storedSize(g / "images" / copy), std::pair(24, 16)) << c.what;
    const auto names = modelNames(g / "sparse" / "0" / "images.bin");
    EXPECT_TRUE(std::ranges::find(names, copy) != names.end()) << c.what;
    if (c.jpegBeside) {
      EXPECT_EQ(readFile(g / "images" / (stem + ".jpg")), readFile(dataset / "images" / (stem + ".jpg"))) << c.what;
    }
  }
}

// A PNG whose header claims `width` x `height` RGB pixels, with no picture data behind it: all
// that is read of a picture before it is taken or refused.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  const auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be(static_cast<std::uint32_t>(data.size())) + body + be(static_cast<std::uint32_t>(crc));
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be(width) + be(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// Training decodes a picture with the engine's own rule: a CMYK JPEG and an animated WebP are
// written anew (RGB, the first frame) under the model's names for them; a picture past training's
// decode limit is refused by name, since a smaller copy would no longer fit the model's cameras.
TEST_F(DatasetImportTest, PicturesTrainingCannotReadAsTheyAreAreConvertedOrRefused) {
  const auto dataset = folder_ / "dataset";
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(dataset);
  writeFileAtomically(dataset / "images" / "p1.jpg", vrenna::dataset::testing::make_cmyk_jpeg(24, 16));
  writeFileAtomically(dataset / "images" / "clip.webp", vrenna::dataset::testing::make_animated_webp(24, 16, 3));
  writeFileAtomically(dataset / "images" / "unused-huge.png", pngHeaderOnly(30000, 30000));
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "clip.webp"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  for (const auto* name : {"p1.jpg", "clip.webp"}) {
    const auto header = readPictureHeader(dataset / "images" / name);
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(Transfer::trainingVerdict(*header, name), orvale_vrenna::PictureVerdict::needsConversion) << name;
  }

  import({COLMAPDatasetSource::Kind::folder, dataset});
  auto expected = std::vector<std::string>{"clip.jpg"};
  for (int i = 0; i < 12; ++i) expected.push_back("p" + std::to_string(i) + ".jpg");
  std::ranges::sort(expected);
  EXPECT_EQ(modelNames(g / "sparse" / "0" / "images.bin"), expected);
  EXPECT_FALSE(fs::exists(g / "images" / "clip.webp"));
  for (const auto* name : {"p1.jpg", "clip.jpg"}) {
    const auto header = readPictureHeader(g / "images" / name);
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(header->colourModel, "rgb") << name;
    EXPECT_EQ(header->frames, 1) << name;
    EXPECT_EQ(storedSize(g / "images" / name), std::pair(24, 16)) << name;
    EXPECT_EQ(Transfer::trainingVerdict(*header, name), orvale_vrenna::PictureVerdict::readsAsItIs) << name;
  }
  const auto before = readFile(g / "sparse" / "0" / "images.bin");

  // The model uses a picture past the limit.
  images.push_back({.id = 14, .name = "huge.png"});
  writeFileAtomically(dataset / "images" / "huge.png", pngHeaderOnly(30000, 30000));
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  try {
    import({COLMAPDatasetSource::Kind::folder, dataset});
    FAIL() << "a picture past the decode limit was imported";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::unreadableImages);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset's model uses images that cannot be read (huge.png: at 30000 x 30000 pixels it is "
              "larger than training can read). Replace them in the dataset, or remove them from its model, and import "
              "it again.");
  }
  EXPECT_EQ(readFile(g / "sparse" / "0" / "images.bin"), before);
}

// A WebP stored as an animation, even of one frame, is one to training's decoder: the import
// writes it anew rather than keeping a picture training would refuse.
TEST_F(DatasetImportTest, AWebpStoredAsAnAnimationOfOneFrameIsWrittenAnew) {
  const auto dataset = folder_ / "dataset";
  const auto g = project_.url / "Reconstruction" / "GLOMAP";
  writeDataset(dataset);
  writeFileAtomically(dataset / "images" / "one.webp", vrenna::dataset::testing::make_single_frame_animation_webp(24, 16));
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 12; ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "p" + std::to_string(i) + ".jpg"});
  images.push_back({.id = 13, .name = "one.webp"});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto header = readPictureHeader(dataset / "images" / "one.webp");
  ASSERT_TRUE(header) << header.error().reason;
  EXPECT_EQ(Transfer::trainingVerdict(*header, "one.webp"), orvale_vrenna::PictureVerdict::needsConversion);

  import({COLMAPDatasetSource::Kind::folder, dataset});
  auto expected = std::vector<std::string>{"one.jpg"};
  for (int i = 0; i < 12; ++i) expected.push_back("p" + std::to_string(i) + ".jpg");
  std::ranges::sort(expected);
  EXPECT_EQ(modelNames(g / "sparse" / "0" / "images.bin"), expected);
  EXPECT_FALSE(fs::exists(g / "images" / "one.webp"));
  EXPECT_EQ(storedSize(g / "images" / "one.jpg"), std::pair(24, 16));
}

// The import checks each camera by the parameters training reads as its focal lengths: a
// principal point of 0 is a camera, a focal length of 0 is not, whatever the model.
TEST_F(DatasetImportTest, EveryCameraModelIsCheckedByTheParametersTrainingReads) {
  const auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  const auto f64 = [](double v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  struct Model {
    std::uint32_t id;
    std::size_t parameters;
    std::size_t focalLengths;  // lead the parameters
  };
  for (const auto& m : std::vector<Model>{{0, 3, 1}, {1, 4, 2}, {2, 4, 1}, {3, 5, 1}, {4, 8, 2}, {5, 8, 2},
                                          {6, 12, 2}, {7, 5, 2}, {8, 4, 1}, {9, 5, 1}, {10, 12, 2}}) {
    for (const bool zeroFocal : {false, true}) {
      std::string camera = u64(1) + u32(1) + u32(m.id) + u64(640) + u64(480);
      for (std::size_t p = 0; p < m.parameters; ++p) camera += f64(p < m.focalLengths && !zeroFocal ? 500 : 0);
      const auto dataset = folder_ / ("model-" + std::to_string(m.id));
      fs::remove_all(dataset);
      writeDataset(dataset);
      writeFileAtomically(dataset / "sparse" / "0" / "cameras.bin", camera);
      try {
        import({COLMAPDatasetSource::Kind::folder, dataset});
        EXPECT_FALSE(zeroFocal) << "model " << m.id << " with a focal length of 0 was imported";
      } catch (const COLMAPDatasetTransferError& error) {
        EXPECT_TRUE(zeroFocal) << "model " << m.id << ": " << error.description();
        EXPECT_EQ(error.description(), "This COLMAP dataset's sparse model could not be read: cameras.bin: Camera 1 "
                                       "has a focal length of 0. Export the model again from the program that made "
                                       "it, and import it again.")
            << "model " << m.id;
      }
    }
  }
}

}  // namespace
}  // namespace ot
