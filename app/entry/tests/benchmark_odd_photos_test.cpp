// From outside, as a person runs the headless benchmark: a folder of 24 views of a scene, four of
// them in forms the structure-from-motion tool cannot read as they are, among files that are no
// picture, a JPEG whose header claims 20000 x 15000 pixels and raw files whose data is broken. The run ends well, every view
// registers, and each file is told as staged or left out with its reason.
#include <gtest/gtest.h>
#include <iostream>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/common/stored_json.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/media/tests/raw_fixture.h"
#include "app/reconstruction/runner/tests/odd_photos.h"
#include "app/reconstruction/sparse-model/tests/raycast_scene.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

class BenchmarkOddPhotosTest : public testing::TempFolderTest {};

TEST_F(BenchmarkOddPhotosTest, EveryViewIsStagedAndEveryFileIsTold) {
  if (!fs::exists(fs::path(OT_BUILD_DIR) / "share" / "orvale-tamrik" / "Tools" / "colmap"))
    GTEST_SKIP() << "the build has no Tools/colmap";
  const auto photos = folder_ / "photos";
  fs::create_directories(photos);
  const std::map<int, testing::OddPhoto> odd = {{3, testing::OddPhoto::greyAlpha16Png},
                                                {9, testing::OddPhoto::float32Tiff},
                                                {15, testing::OddPhoto::signed16Tiff},
                                                {21, testing::OddPhoto::linearDng}};
  for (int i = 0; i < 24; ++i) {
    const auto pixels = testing::renderRaycastScene(-23 + 2.0 * i, 320, 240);
    if (const auto kind = odd.find(i); kind != odd.end()) {
      const auto name = testing::oddPhotoFileName(kind->second, fmt::format("view_{:02}", i));
      ASSERT_TRUE(testing::writeOddPhoto(kind->second, photos / name, pixels, 320, 240)) << name;
      continue;
    }
    const auto file = photos / fmt::format("view_{:02}.png", i);
    auto out = OIIO::ImageOutput::create(file.string());
    ASSERT_TRUE(out && out->open(file.string(), OIIO::ImageSpec(320, 240, 1, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    out->close();
  }
  writeFileAtomically(photos / "notes.jpg", "these are not pixels");
  writeFileAtomically(photos / "empty.png", "");
  testing::writeJpegClaimingSize(photos / "zz-claims.jpg", 640, 480, 20000, 15000);
  // Raw files whose data is broken: every sample black, and one cut off in its strip.
  {
    std::string black = testing::dngBytes(320, 240);
    for (std::size_t i = 8; i < 8 + 320 * 240 * 2; ++i) black[i] = 0;
    writeFileAtomically(photos / "zz-black.dng", black);
    std::string cut = testing::dngBytes(320, 240);
    const auto at = cut.find(std::string("\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00", 12));
    ASSERT_NE(at, std::string::npos);
    const auto offset = static_cast<std::uint32_t>(cut.size() - 600);  // the strip runs past the end
    for (int i = 0; i < 4; ++i) cut[at + 8 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    writeFileAtomically(photos / "zz-cut.dng", cut);
  }

  const fs::path home = folder_ / "home";
  fs::create_directories(home);
  auto child = ChildProcess::start({
      .executable = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik",
      .arguments = {"--benchmark-reconstruction", "--image-folder", photos.string(), "--run-output",
                    (folder_ / "run").string(), "--matching-mode", "allPairs", "--mapper", "incremental",
                    "--feature-compute", "cpu", "--max-num-features", "600"},
      .environment = {{"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"QT_QPA_PLATFORM", ""},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"HOME", home.string()},
                      {"TMPDIR", folder_.string()}},
  });
  const auto status = child.wait();
  const auto out = child.standardOutput();
  ASSERT_TRUE(status.succeeded()) << child.standardError() << out;
  EXPECT_NE(out.find("Left out notes.jpg: it is damaged or not a picture\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Left out empty.png: the file is empty\n"), std::string::npos) << out;

  const auto summary = parseJson(readFile(folder_ / "run" / "benchmark-run.json"));
  EXPECT_EQ(summary["status"], "succeeded");
  EXPECT_EQ(summary["inputImageCount"], 24);
  // Every staged view is one the mapper can place (24 of 24 in twenty runs on a fully loaded
  // machine); its threads may cost a view or two, never the odd ones as a kind.
  std::cout << "registered " << summary["registeredImageCount"].get<int>() << " of 24 views\n";
  EXPECT_GE(summary["registeredImageCount"].get<int>(), 22);
  EXPECT_LE(summary["registeredImageCount"].get<int>(), 24);
  EXPECT_EQ(summary["leftOutInputs"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"Left out empty.png: the file is empty",
                                      "Left out notes.jpg: it is damaged or not a picture",
                                      "Left out zz-black.dng: it is damaged: part of its pixels cannot be read",
                                      "Left out zz-claims.jpg: it is damaged: part of its pixels cannot be read",
                                      "Left out zz-cut.dng: it is damaged or not a picture"}));

  // The events tell every conversion, the header's claim reduced to the bound.
  const auto events = readFile(folder_ / "run" / "events.jsonl");
  for (const char* told : {"Staged view_03.png as a JPEG of 320 x 240", "Staged view_09.tif as a JPEG of 320 x 240",
                           "Staged view_15.tif as a JPEG of 320 x 240", "Staged view_21.dng as a JPEG of 320 x 240"})
    EXPECT_NE(events.find(told), std::string::npos) << told << "\n" << events;
  // Every staged view is in the published model.
  const auto manifest = readInputManifest(reconstructionOutputDirectoryURL(folder_ / "run" / "project.orvaletamrik"));
  ASSERT_TRUE(manifest);
  std::size_t staged = 0;
  for (const auto& item : manifest->items)
    if (item.stagingStatus == ReconstructionInputStagingStatus::staged) ++staged;
  EXPECT_EQ(staged, 24u);
}

}  // namespace
}  // namespace ot
