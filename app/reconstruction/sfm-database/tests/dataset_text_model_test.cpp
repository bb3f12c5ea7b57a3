// Text models from other tools, read as streams and converted by the installed tool: files in
// another encoding, cut short or naming a camera model no reader here knows are refused naming
// the file and why, and lines ended in a
// carriage return alone come in as the lines they are.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "app/reconstruction/sfm-database/tests/dataset_pictures.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace Transfer = COLMAPDatasetTransfer;

// UTF-16 of ASCII text, little- or big-endian, with or without its byte-order mark.
std::string utf16(std::string_view text, bool little, bool mark) {
  std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
  for (const char c : text) {
    if (!little) out += '\0';
    out += c;
    if (little) out += '\0';
  }
  return out;
}

class DatasetTextModelTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project_.url = folder_ / "Scene.orvaletamrik";
  }
  // A dataset of three photos with a text model naming them, and five points.
  fs::path writeDataset(const std::string& name) {
    const auto root = folder_ / name;
    std::vector<testing::TestImage> images;
    for (std::uint32_t i = 1; i <= 3; ++i) {
      const auto file = "p" + std::to_string(i) + ".jpg";
      EXPECT_TRUE(testing::writePicture(root / "images" / file));
      images.push_back({.id = i, .t = {double(i), 0, 0}, .name = file});
    }
    std::vector<testing::TestPoint> points;
    for (std::uint64_t i = 1; i <= 5; ++i) points.push_back({.id = i, .position = {double(i), 1.5, -2.25}});
    model_ = testing::textModel(images, points);
    testing::writeTextModel(root / "sparse" / "0", model_);
    return root;
  }
  Transfer::ImportResult import(const fs::path& dataset) {
    events_.clear();
    return Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project_,
                                   [this](const auto& e) { events_.push_back(e); });
  }
  OrvaleProject project_;
  testing::TextModel model_;
  std::vector<COLMAPDatasetTransferEvent> events_;
};

TEST_F(DatasetTextModelTest, FilesInAnotherEncodingOrCutShortAreRefusedNamingTheFileAndWhy) {
  const std::string again = " Export the model again from the program that made it, and import it again.";
  struct Case {
    std::string label;
    std::string file;
    std::function<std::string(const testing::TextModel&)> spoil;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"UTF-16 with its mark", "images.txt", [](const auto& m) { return utf16(m.images, true, true); },
       "This COLMAP dataset's sparse model could not be read: images.txt: it is UTF-16 (little-endian) text, and "
       "COLMAP reads its text models as UTF-8 only; save it as UTF-8." + again},
      {"UTF-16 without a mark", "cameras.txt", [](const auto& m) { return utf16(m.cameras, false, false); },
       "This COLMAP dataset's sparse model could not be read: cameras.txt: it is UTF-16 (big-endian) text, and "
       "COLMAP reads its text models as UTF-8 only; save it as UTF-8." + again},
      {"points cut in a point's line", "points3D.txt",
       [](const auto& m) { return m.points.substr(0, m.points.find("4 4.0") + 9); },
       "This COLMAP dataset's sparse model could not be read: points3D.txt: it ends early, in the middle of a "
       "point's line: it holds 3 points whole before it, and the rest of the file is missing." + again},
      {"points cut after a point's id", "points3D.txt",
       [](const auto& m) { return m.points.substr(0, m.points.find("2 2.0") + 1); },
       "This COLMAP dataset's sparse model could not be read: points3D.txt: it ends early, in the middle of a "
       "point's line: it holds 1 point whole before it, and the rest of the file is missing." + again},
      // A camera model of a later COLMAP, which the converter here only said it failed to read.
      {"a camera model neither the converter nor training knows", "cameras.txt",
       [](const auto& m) {
         auto cameras = m.cameras;
         cameras.replace(cameras.find("SIMPLE_RADIAL"), 13, "SIMPLE_DIVISION");
         return cameras;
       },
       "This COLMAP dataset's sparse model could not be read: cameras.txt: camera 1 is of the camera model "
       "SIMPLE_DIVISION, which neither COLMAP here nor training reads (they read SIMPLE_PINHOLE, PINHOLE, "
       "SIMPLE_RADIAL, RADIAL, OPENCV, OPENCV_FISHEYE, FULL_OPENCV, FOV, SIMPLE_RADIAL_FISHEYE, RADIAL_FISHEYE, "
       "THIN_PRISM_FISHEYE); make the model with one of those." + again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dataset = writeDataset("dataset-" + std::to_string(&c - cases.data()));
    writeFileAtomically(dataset / "sparse" / "0" / c.file, c.spoil(model_));
    try {
      import(dataset);
      ADD_FAILURE() << "imported";
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::damagedModel);
      EXPECT_EQ(error.description(), c.refusal);
    }
    EXPECT_FALSE(fs::exists(project_.url / "Reconstruction"));
  }
}

// The converter splits lines at line feeds only: a file of CR-ended lines was one comment line
// to it, and the model held no images. A carriage return at the end of a read block waits for
// the next block's first byte, so a CRLF split between two blocks stays one line end.
TEST_F(DatasetTextModelTest, LinesEndedInACarriageReturnAloneComeInAsLines) {
  struct Case {
    std::string label;
    std::string lineEnd;
    std::size_t padding;  // bytes of a comment line that starts images.txt
  };
  const std::vector<Case> cases = {
      {"CR alone", "\r", 0},
      {"CR alone, one at the end of a block", "\r", (std::size_t{1} << 20) - 2},
      {"CRLF split between two blocks", "\r\n", (std::size_t{1} << 20) - 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dataset = writeDataset("dataset-" + std::to_string(&c - cases.data()));
    auto model = model_;
    for (auto* text : {&model.cameras, &model.images, &model.points}) {
      std::string converted;
      for (const char ch : *text) converted += ch == '\n' ? c.lineEnd : std::string(1, ch);
      *text = converted;
    }
    // The padding's line end is the file's byte 2^20 - 1 where it is padded.
    if (c.padding > 0) model.images = "#" + std::string(c.padding, 'x') + c.lineEnd + model.images;
    testing::writeTextModel(dataset / "sparse" / "0", model);
    const auto result = import(dataset);
    EXPECT_EQ(result.imageCount, 3);
    std::vector<std::string> names;
    for (const auto& camera : readSparseCameras(result.outputURL / "0" / "images.bin")) names.push_back(camera.imageName);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg"}));
    const bool told = std::ranges::any_of(events_, [](const auto& e) {
      return e.detail.find("end in a carriage return alone") != std::string::npos;
    });
    EXPECT_EQ(told, c.lineEnd == "\r");
  }
}

// A points3D.txt whose last line lacks only its line end is whole.
TEST_F(DatasetTextModelTest, APointsFileWithoutItsLastLineEndIsWhole) {
  const auto dataset = writeDataset("dataset");
  writeFileAtomically(dataset / "sparse" / "0" / "points3D.txt", model_.points.substr(0, model_.points.size() - 1));
  EXPECT_EQ(import(dataset).imageCount, 3);
}

// The names of an images.txt are read a block at a time: a name whose line crosses a block,
// and whose UTF-8 letter is split between two blocks, is read whole.
TEST_F(DatasetTextModelTest, ImageNamesAreReadAcrossBlocks) {
  const auto file = folder_ / "images.txt";
  const std::string name = "\u00e9t\u00e9 1.jpg";
  // The name's first letter is the file's bytes 2^20 - 1 and 2^20.
  const std::string head = "#" + std::string((std::size_t{1} << 20) - 21, 'x') + "\n";
  writeFileAtomically(file, head + "1 1 0 0 0 0 0 0 1 " + name + "\r\n1 2 -1\r\n2 1 0 0 0 0 0 0 1 b.jpg\n1 2 -1\n");
  EXPECT_EQ(Transfer::textModelImageNames(file), (std::set<std::string>{name, "b.jpg"}));
  writeFileAtomically(file, head + "1 1 0 0 0 0 0 0 1 \xC3(.jpg\n\n");
  EXPECT_TRUE(Transfer::textModelImageNames(file).empty());
}

}  // namespace
}  // namespace ot
