#include "app/media/video/mp4_boxes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "app/media/tests/media_test_support.h"
#include "app/media/video/container_declared_end.h"

namespace ot {
namespace {

std::string bigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out;
}

// A box of `type` whose header says `declared` bytes (its real size when 0), holding `payload`.
std::string box(const std::string& type, const std::string& payload, std::uint64_t declared = 0) {
  return bigEndian(declared != 0 ? declared : 8 + payload.size(), 4) + type + payload;
}

// The top-level boxes of a file, read from their headers alone: every box in turn, the one a file
// was cut inside too (whose end lies past the file's), and nothing inside or after that one.
TEST(Mp4Boxes, TheTopLevelBoxesUpToTheOneTheFileWasCutInside) {
  const std::string ftyp = box("ftyp", "isom");
  const std::string data(100, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    bool hasMoov, hasMdat, cut;
  };
  const Case cases[] = {
      {"whole", ftyp + box("moov", "12345678") + box("mdat", data), true, true, false},
      {"cut inside its data", ftyp + box("mdat", data, 1000), false, true, true},
      {"cut inside data of a 64-bit size", ftyp + bigEndian(1, 4) + "mdat" + bigEndian(std::uint64_t{1} << 40, 8) + data,
       false, true, true},
      {"data to the file's end", ftyp + bigEndian(0, 4) + "mdat" + data, false, true, false},
      {"an index's header inside the data it was cut in", ftyp + box("mdat", data + box("moov", ""), 1000), false, true,
       true},
      {"a header that says less than itself", ftyp + box("moov", "", 4) + box("mdat", data), false, false, false},
  };
  const auto dir = testing::scratchFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "boxes.mp4";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(hasMp4Box(path, "moov"), c.hasMoov);
    EXPECT_EQ(hasMp4Box(path, "mdat"), c.hasMdat);
    EXPECT_TRUE(hasMp4Box(path, "ftyp"));
    EXPECT_EQ(endsBeforeItsDeclaredEnd(path, "mov,mp4,m4a,3gp,3g2,mj2"), c.cut);
  }
}

}  // namespace
}  // namespace ot
