// The real reconstruction neighbour on a build without the reconstruction tool: what a COLMAP
// dataset import needs the tool for, and what it does not.
#include <gtest/gtest.h>

#include <memory>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class ImportWithoutTheToolTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project.url = folder_ / "Scene.orvaletamrik";
    fs::create_directories(project.url);
    const AppFolders folders(folder_ / "install", folder_ / "Support");
    fs::create_directories(folders.toolsFolder());  // present, but without the tool
    services = std::make_unique<ToolReconstructionServices>(folders);
  }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, text);
  }
  port::COLMAPDatasetImportResult import(const fs::path& dataset) {
    return services->importDataset({port::COLMAPDatasetSource::Kind::folder, dataset}, project,
                                  [](const std::string&, double) {}, {});
  }
  std::unique_ptr<ToolReconstructionServices> services;
  OrvaleProject project;
};

// Fault: the import looked the tool up before it knew whether the model needs converting.
TEST_F(ImportWithoutTheToolTest, ABinaryModelIsImported) {
  ASSERT_FALSE(services->hasExecutableTool("colmap"));
  const fs::path dataset = folder_ / "binary";
  std::vector<testing::TestImage> images;
  for (std::uint32_t i = 1; i <= 12; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    // A real photo: the import reads every image its model uses.
    fs::create_directories(dataset / "images");
    RasterImage photo{.width = 8, .height = 6};
    photo.rgba.assign(photo.byteCount(), static_cast<std::uint8_t>(20 * i));
    writeJpeg(photo, dataset / "images" / name, 90);
    images.push_back({.id = i, .name = name});
  }
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const port::COLMAPDatasetImportResult result = import(dataset);
  EXPECT_EQ(result.imageCount, 12);
  EXPECT_TRUE(fs::exists(result.outputURL / "0" / "images.bin"));
}

TEST_F(ImportWithoutTheToolTest, ATextModelSaysTheToolIsMissing) {
  const fs::path dataset = folder_ / "text";
  write(dataset / "images" / "p1.jpg", "jpeg");
  write(dataset / "sparse" / "0" / "cameras.txt", "# cameras\n");
  write(dataset / "sparse" / "0" / "points3D.txt", "");
  write(dataset / "sparse" / "0" / "images.txt", "1 1 0 0 0 0 0 0 1 p1.jpg\n\n");
  try {
    import(dataset);
    FAIL() << "a text model was imported without the tool";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::missingCOLMAPWorker);
    EXPECT_STREQ(error.what(), "COLMAP is missing from this build.");
  }
}

}  // namespace
}  // namespace ot
