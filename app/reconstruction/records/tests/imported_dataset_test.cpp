#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

// The import's note keeps what it left out; a note of a version that did not keep it still reads,
// with nothing left out, and a damaged one reads as none.
TEST(ImportedDatasetRecord, KeepsWhatTheImportLeftOutAndReadsEarlierNotes) {
  const fs::path project = fs::path(::testing::TempDir()) / ("ot-imported-dataset-" + std::to_string(::getpid()));
  fs::remove_all(project);
  fs::create_directories(reconstructionOutputDirectoryURL(project));
  const fs::path note = reconstructionOutputDirectoryURL(project) / kImportedDatasetFileName;

  writeFileAtomically(note, R"({"imageCount": 4, "importedAt": "2026-12-01T10:00:00Z", "modelFormat": "Binary"})");
  const auto earlier = readImportedDatasetRecord(project);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->imageCount, 4);
  EXPECT_FALSE(earlier->leftOut);

  ImportedDatasetRecord record = *earlier;
  record.leftOut = std::vector<ImportedDatasetLeftOut>{
      {"images/linked.jpg", "it is a link to a place outside the dataset's folder"}, {"notes/é.txt", "it is no picture"}};
  writeImportedDatasetRecord(project, record);
  EXPECT_EQ(readImportedDatasetRecord(project), record);
  EXPECT_EQ(record.leftOut->front().line(),
            "Left out images/linked.jpg: it is a link to a place outside the dataset's folder");
  // A picture taken under another name is told as renamed, and keeps that name through the file.
  record.leftOut->push_back({"images/masks/x.jpg", "why", "images/masks photos/x.jpg"});
  writeImportedDatasetRecord(project, record);
  EXPECT_EQ(readImportedDatasetRecord(project), record);
  EXPECT_EQ(record.leftOut->back().line(), "Renamed images/masks/x.jpg to images/masks photos/x.jpg: why");

  writeFileAtomically(note, R"({"imageCount": 4, "importedAt": "2026-12-01T10:00:00Z", "modelFormat": "Binary",
                               "leftOut": [{"name": "a.jpg"}]})");
  EXPECT_FALSE(readImportedDatasetRecord(project));
  fs::remove_all(project);
}

}  // namespace
}  // namespace ot
