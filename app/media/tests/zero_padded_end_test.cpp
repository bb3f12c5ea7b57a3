// Where a file's data ends before the zeros it is padded with, found in a few small reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/media/tests/media_test_support.h"
#include "app/media/tests/process_io.h"
#include "app/media/video/zero_padded_end.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// A file of stretches, each of data (bytes that are not zero) or of zeros (a hole the file holds
// no disk for, as a download whose space was set aside leaves it).
struct Stretch {
  bool data = true;
  std::int64_t bytes = 0;
};

void writeStretches(const fs::path& path, const std::vector<Stretch>& stretches) {
  std::int64_t size = 0;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const Stretch& stretch : stretches) {
      if (stretch.data) {
        out.seekp(size);
        out.write(std::string(static_cast<std::size_t>(stretch.bytes), '\x5A').data(), stretch.bytes);
      }
      size += stretch.bytes;
    }
  }
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

TEST(ZeroPaddedEnd, IsWhereTheLastDataEndsWhateverTheZerosAfterIt) {
  const auto dir = testing::scratchFolder();
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  struct Case {
    std::string name;
    std::vector<Stretch> stretches;
    std::int64_t dataEnd;
  };
  const Case cases[] = {
      {"no zeros", {{true, 100000}}, 100000},
      {"a few zeros inside the last look", {{true, 100000}, {false, 10}}, 100000},
      {"gigabytes of zeros", {{true, 22'300'001}, {false, 4 * kGiB}}, 22'300'001},
      {"zeros only", {{false, 3 * kGiB}}, 0},
      {"a tiny file", {{true, 3}, {false, 2}}, 3},
      {"empty", {}, 0},
      // A stretch a download skipped in the middle, data after it, and the padding.
      {"zeros in the middle", {{true, 5'000'000}, {false, 300'000'000}, {true, 70'000'000}, {false, 2 * kGiB}},
       375'000'000},
      {"a short stretch of data among zeros",
       {{true, 1'000'000}, {false, 100'000'000}, {true, 20000}, {false, 3 * kGiB}},
       101'020'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "stretches";
    writeStretches(path, c.stretches);
    const testing::ReadCount before = testing::readsSoFar();
    EXPECT_EQ(zeroPaddingFrom(path), c.dataEnd);
    EXPECT_LT(testing::readsSoFar().bytes - before.bytes, 2 << 20);
  }
}

TEST(ZeroPaddedEnd, BoundsNothingWhereTheFileCannotBeRead) {
  EXPECT_EQ(zeroPaddingFrom(testing::scratchFolder() / "missing"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(zeroPaddingFrom(testing::scratchFolder()), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace ot
