// A dataset import whose copies cannot be written, as on a full disk: its own test program,
// since the limit on file sizes it sets holds for the whole process and the readers it starts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/tests/dataset_pictures.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Writes past `bytes` fail with EFBIG, as writes fail on a full disk, until it is dropped.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedSignal_);
  }

 private:
  rlimit saved_{};
  void (*savedSignal_)(int) = SIG_DFL;
};

class DatasetWriteFailureTest : public testing::TempFolderTest {};

// A picture that cannot be copied into the project is named, by its path below the image folder,
// with the cause in words, and the old reconstruction stays.
TEST_F(DatasetWriteFailureTest, APictureThatCannotBeWrittenIsNamedWithItsCause) {
  OrvaleProject project;
  project.url = folder_ / "Scene.orvaletamrik";
  const auto dataset = folder_ / "dataset";
  std::vector<testing::TestImage> images;
  for (const auto* name : {"p0.jpg", "p1.jpg", "sub/large.jpg"}) {
    const bool large = std::string_view(name).starts_with("sub/");
    ASSERT_TRUE(testing::writePicture(dataset / "images" / name, large ? 1600 : 12, large ? 1200 : 8));
    images.push_back({.id = static_cast<std::uint32_t>(images.size() + 1), .name = name});
  }
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  const auto largeSize = fs::file_size(dataset / "images" / "sub" / "large.jpg");
  // Every other file the import writes is far smaller than the limit.
  ASSERT_GT(largeSize, 64u << 10);
  try {
    FileSizeLimit limit(32 << 10);
    COLMAPDatasetTransfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project, [](const auto&) {});
    FAIL() << "imported though a picture could not be written";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::fileNotCopied);
    EXPECT_EQ(error.description(),
              "This COLMAP dataset could not be imported: sub/large.jpg could not be written into the project because "
              "it is larger than the volume, or a limit set on this program, lets a file be.");
  }
  EXPECT_FALSE(fs::exists(project.url / "Reconstruction"));
}

}  // namespace
}  // namespace ot
