#include "app/media/pictures/raw_picture.h"

#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/raw_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

TEST(RawPicture, ASoundMosaicIsDevelopedAndScaled) {
  const auto file = testing::scratchFolder() / "mosaic.dng";
  writeFileAtomically(file, testing::dngBytes(256, 192));
  const auto whole = decodePicture(file);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 256);
  EXPECT_EQ(whole->height, 192);
  const auto small = decodePicture(file, 64);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 64);
  EXPECT_EQ(small->height, 48);
  // A gradient, not one colour: the left edge is darker than the right.
  const auto at = [&](int x, int y) { return small->rgba[(static_cast<std::size_t>(y) * small->width + x) * 4 + 1]; };
  EXPECT_LT(at(2, 24), at(61, 24));
}

// Raw files whose data is broken, which LibRaw develops into a picture of one colour or black
// unless its errors and what it leaves unloaded are looked at.
TEST(RawPicture, BrokenRawDataIsNoPicture) {
  const auto dir = testing::scratchFolder();
  const std::string sound = testing::dngBytes(256, 192);
  std::vector<std::pair<std::string, std::string>> files;
  // The strip starts 600 bytes before the end of the file: the rest of it is missing.
  {
    std::string cut = sound;
    const auto at = cut.find(std::string("\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00", 12));
    ASSERT_NE(at, std::string::npos);
    const auto offset = static_cast<std::uint32_t>(cut.size() - 600);
    for (int i = 0; i < 4; ++i) cut[at + 8 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    files.emplace_back("cut.dng", cut);
  }
  // Every sample the same: a mosaic no sensor gives.
  {
    std::string flat = sound;
    for (std::size_t i = 8; i < 8 + 256 * 192 * 2; i += 2) {
      flat[i] = 0;
      flat[i + 1] = 0;
    }
    files.emplace_back("black.dng", flat);
  }
  for (const auto& [name, bytes] : files) {
    writeFileAtomically(dir / name, bytes);
    const auto picture = decodePicture(dir / name, 64);
    ASSERT_FALSE(picture) << name << " gave " << picture->width << " x " << picture->height;
    EXPECT_NE(picture.error().find("damaged"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace ot
