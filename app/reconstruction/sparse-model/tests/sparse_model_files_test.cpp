/*
 * Builds model files byte by byte and checks the readers and the filtering writers on them, with
 * whole, cut, oversized and non-UTF-8 input. Bytes from the test builders go to disk through the
 * fixture's write(), whose returned path is handed to a reader or a filter. Filter results land in
 * out.bin, where they are read back or compared byte for byte with a freshly built file. Damaged
 * content has to surface as ColmapCorruptFileError, not as a short or empty result.
 */
#include "app/reconstruction/sparse-model/sparse_model_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::ByteWriter;
using testing::TestImage;
using testing::TestPoint;

class SparseModelFilesTest : public testing::TempFolderTest {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    writeFileAtomically(folder_ / name, bytes);
    return folder_ / name;
  }
  // Goes through the cursor and record reader directly, so names come back as their stored bytes,
  // whereas readSparseCameras decodes them. `bytes` is declared before the cursor and so outlives
  // it.
  std::vector<COLMAPImageRecord> readImages(const fs::path& file) {
    const auto bytes = readFile(file);
    COLMAPBinaryCursor cursor(bytes, file);
    std::vector<COLMAPImageRecord> records;
    const auto count = cursor.readCount();
    for (std::int64_t i = 0; i < count; ++i) records.push_back(readImageRecord(cursor));
    return records;
  }
};

// The -1 stands for an observation without a point. The second name contains a single backslash,
// which the filter test relies on for matching against a slash.
const std::vector<TestImage> kImages = {
    {.id = 1, .t = {1, 2, 3}, .name = "a.jpg", .pointIDs = {7, -1}},
    {.id = 2, .q = {0.5, 0.5, 0.5, 0.5}, .name = "sub\\b.jpg", .pointIDs = {8}},
};
const std::vector<TestPoint> kPoints = {
    {.id = 7, .position = {1, 2, 3}, .color = {255, 0, 128}, .track = {{1, 0}, {2, 0}}},
    {.id = 8, .position = {4, 5, 6}, .track = {{2, 0}}},
};

TEST_F(SparseModelFilesTest, EveryCutOfAModelFileIsCorrupt) {
  const auto images = testing::imagesBytes(kImages);
  const auto points = testing::pointsBytes(kPoints);
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> readers = {
      {images, [&](const fs::path& p) { readImages(p); }},
      {images, [](const fs::path& p) { readSparseCameras(p); }},
      {points, [](const fs::path& p) { readSparsePoints(p); }},
      {points, [&](const fs::path& p) {
         // Both point ids are retained, so the filter has records to write before it reaches a
         // late cut.
         writeFilteredPointsFile(p, folder_ / "out.bin", {}, {7, 8});
       }},
      {images, [&](const fs::path& p) { writeFilteredImagesFile(p, folder_ / "out.bin", {}, {}); }},
  };
  for (const auto& [bytes, read] : readers) {
    // The whole file must be read without an exception first; otherwise a reader that always
    // throws would pass the loop below. The cuts run from the empty file to one that lacks just
    // its last byte.
    read(write("whole.bin", bytes));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_THROW(read(write("cut.bin", bytes.substr(0, cut))), ColmapCorruptFileError) << "cut at " << cut;
  }
  // out.bin may be absent or left from a completed run, but it may never be shorter than the
  // 8-byte count that starts a model file.
  EXPECT_FALSE(fs::exists(folder_ / "out.bin") && readFile(folder_ / "out.bin").size() < 8);
}

TEST_F(SparseModelFilesTest, GarbageCountsAreCorruptWithoutLargeAllocations) {
  // The counts are far larger than the few bytes that follow them, so they must be checked against
  // the remaining data before memory is reserved. A 2D point takes 24 bytes (two doubles and a
  // 64-bit id), and (2^62 + 1) * 24 wraps to 24 in 64 bits, so a plain product would understate
  // the size needed.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"record count beyond the data", ByteWriter().u64(1'000'000'000'000).data()},
      {"record count with the top bit", ByteWriter().u64(~0ull).data()},
      {"2D points beyond the data",
       ByteWriter().u64(1).u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0).u32(1).name("a").u64(1ull << 58).data()},
      {"2D point bytes overflow",
       ByteWriter().u64(1).u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0).u32(1).name("a").u64((1ull << 62) + 1).data()},
      {"name without its 0 byte", ByteWriter().u64(1).u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0).u32(1).bytes("abc").data()},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_THROW(readImages(write("images.bin", bytes)), ColmapCorruptFileError) << what;
    // Reads the file that the line above has just written, so the order of these two checks
    // matters.
    EXPECT_THROW(readSparseCameras(folder_ / "images.bin"), ColmapCorruptFileError) << what;
  }
  // A track entry is two 32-bit numbers, 8 bytes, so the size for 2^61 + 1 entries wraps to 8 in
  // 64 bits.
  const auto track = ByteWriter().u64(1).u64(1).f64(0).f64(0).f64(0).u8(0).u8(0).u8(0).f64(0).u64((1ull << 61) + 1).data();
  EXPECT_THROW(readSparsePoints(write("points3D.bin", track)), ColmapCorruptFileError);
  // Bytes after the last counted record are ignored; a count of 0 is an empty list.
  EXPECT_EQ(readSparsePoints(write("points3D.bin", testing::pointsBytes(kPoints) + "trailing")).size(), 2u);
  EXPECT_TRUE(readSparsePoints(write("points3D.bin", ByteWriter().u64(0).data())).empty());
}

TEST_F(SparseModelFilesTest, HeaderCounts) {
  // The count takes 8 bytes, so 0 and 7 bytes are both too short, and a negative value is corrupt
  // as well. A missing file is reported differently, as std::system_error.
  EXPECT_THROW(readModelRecordCount(write("e.bin", "")), ColmapCorruptFileError);
  EXPECT_THROW(readModelRecordCount(write("s.bin", "1234567")), ColmapCorruptFileError);
  EXPECT_THROW(readModelRecordCount(write("n.bin", ByteWriter().i64(-1).data())), ColmapCorruptFileError);
  EXPECT_EQ(readModelRecordCount(write("c.bin", ByteWriter().u64(42).data())), 42);
  EXPECT_THROW(readModelRecordCount(folder_ / "missing.bin"), std::system_error);

  EXPECT_FALSE(readSparseModelCounts(folder_ / "sparse"));
  // Having counts and being usable are separate answers: a missing folder gives no counts, while 0
  // images with 3 points gives counts that are not usable.
  testing::writeCountedModel(folder_ / "sparse" / "0", 0, 3);
  EXPECT_EQ(readSparseModelCounts(folder_ / "sparse"), (SparseModelCounts{0, 3}));
  EXPECT_FALSE(readSparseModelCounts(folder_ / "sparse")->usable());
}

TEST_F(SparseModelFilesTest, PoseOperations) {
  // With the identity rotation the centre -R^T t is just -t. The image y axis points down, so the
  // up axis below is (0, -1, 0).
  const auto c = colmapCameraCenter({1, 0, 0, 0}, {1, 2, 3});
  EXPECT_EQ(c, (Vector3{-1, -2, -3}));
  const auto axes = colmapCameraAxes(1, 0, 0, 0);
  EXPECT_EQ(axes.right, (Vector3{1, 0, 0}));
  EXPECT_EQ(axes.up, (Vector3{0, -1, 0}));
  EXPECT_EQ(axes.forward, (Vector3{0, 0, 1}));
  // A quaternion that is not unit is used as stored for the centre; the axes are unit anyway.
  const auto scaled = colmapCameraAxes(2, 0, 0, 0);
  EXPECT_NEAR(std::hypot(scaled.right[0], scaled.right[1], scaled.right[2]), 1, 1e-12);
  // A zero quaternion has no length to divide by; the result must be the identity's forward axis
  // and not NaN.
  EXPECT_EQ(colmapCameraAxes(0, 0, 0, 0).forward, (Vector3{0, 0, 1}));
}

// The first set names the images to drop, the second holds the point ids to retain. An observation
// of a point that is not retained stays in the list with id -1; removing it would shift the
// observation indices that tracks refer to.
TEST_F(SparseModelFilesTest, FilteredImagesDropExcludedNamesAndUnretainedPoints) {
  const auto source = write("images.bin", testing::imagesBytes(kImages));
  // A stored backslash matches a slash in the excluded name.
  writeFilteredImagesFile(source, folder_ / "out.bin", {"sub/b.jpg"}, {});
  {
    const auto records = readImages(folder_ / "out.bin");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].imageName, "a.jpg");
    EXPECT_EQ(records[0].observations[0].pointID, -1);  // point 7 not retained
    EXPECT_EQ(records[0].observations[1].pointID, -1);
  }
  // The bare file name is another picture's, at the top of the folder: "sub/b.jpg" stays.
  writeFilteredImagesFile(source, folder_ / "out.bin", {"b.jpg"}, {});
  EXPECT_EQ(readImages(folder_ / "out.bin").size(), 2u);
  // Point 8 is retained this time, so its observation keeps the id. The checks on qx and y show
  // that the fields around the id are copied too.
  writeFilteredImagesFile(source, folder_ / "out.bin", {"a.jpg"}, {8});
  const auto records = readImages(folder_ / "out.bin");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].imageName, "sub\\b.jpg");  // written back as stored
  EXPECT_EQ(records[0].observations[0].pointID, 8);
  EXPECT_EQ(records[0].qx, 0.5);
  EXPECT_EQ(records[0].observations[0].y, 0.5);
}

// 0xE9 and 0xFC are not followed by continuation bytes here, so neither name is valid UTF-8.
// Matching and writing have to work on the raw bytes: a decoded name would be written with
// replacement characters and no longer equal the name on disk.
TEST_F(SparseModelFilesTest, NamesThatAreNotUtf8KeepTheirBytesThroughReadMatchAndWrite) {
  // A dataset imported with Latin-1 file names: the stored name is the file's name on disk.
  const std::string latin1 = "caf\xE9.jpg";
  const auto source = write("images.bin", testing::imagesBytes({{.id = 1, .name = latin1, .pointIDs = {7}},
                                                                 {.id = 2, .name = "sub/d\xFC.jpg", .pointIDs = {8}}}));
  EXPECT_EQ(readImages(source)[0].imageName, latin1);
  // The two names are excluded in turn, which covers a match inside a folder and one at the top.
  writeFilteredImagesFile(source, folder_ / "out.bin", {"sub/d\xFC.jpg"}, {7});
  auto records = readImages(folder_ / "out.bin");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].imageName, latin1);
  EXPECT_EQ(records[0].observations[0].pointID, 7);
  writeFilteredImagesFile(source, folder_ / "out.bin", {latin1}, {});
  records = readImages(folder_ / "out.bin");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].imageName, "sub/d\xFC.jpg");
  // What shows the name decodes it.
  EXPECT_EQ(readSparseCameras(source)[0].imageName, "caf\uFFFD.jpg");
}

TEST_F(SparseModelFilesTest, FilteredPointsKeepRetainedPointsWithoutExcludedTrackEntries) {
  const auto source = write("points3D.bin", testing::pointsBytes(kPoints));
  // Image 2 is excluded and point 7 retained, so the track (1,0), (2,0) shrinks to (1,0) and point
  // 8 disappears. The byte comparison also covers the record count and the track length, which
  // must both be rewritten to 1.
  writeFilteredPointsFile(source, folder_ / "out.bin", {2}, {7});
  const auto expected = testing::pointsBytes({{.id = 7, .position = {1, 2, 3}, .color = {255, 0, 128}, .track = {{1, 0}}}});
  EXPECT_EQ(readFile(folder_ / "out.bin"), expected);
  // An empty retained set keeps no points; it does not mean "no filter". The file is then just a
  // count of 0.
  writeFilteredPointsFile(source, folder_ / "out.bin", {}, {});
  EXPECT_EQ(readFile(folder_ / "out.bin"), ByteWriter().u64(0).data());
  // A retained id the file does not hold never makes the count disagree with the records.
  writeFilteredPointsFile(source, folder_ / "out.bin", {}, {8, 99});
  EXPECT_EQ(readSparsePoints(folder_ / "out.bin").size(), 1u);
}

// Image ids anywhere in their range, with many excluded at once: each track keeps exactly the
// entries of images not excluded, in their order.
TEST_F(SparseModelFilesTest, FilteredTracksDropExactlyTheExcludedImages) {
  // Both ends of the 32-bit range and the lone top bit are included. The loop adds 1000, 1003, ...
  // 1297, which is 100 ids and brings the track to 107 entries.
  std::vector<std::uint32_t> ids = {0, 1, 2, 3, 0xFFFFFFFE, 0xFFFFFFFF, 1u << 31};
  for (std::uint32_t id = 1000; id < 1300; id += 3) ids.push_back(id);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> track;
  // The second number is the entry's position, so a reordered or mismatched entry changes the
  // bytes compared below.
  for (std::size_t i = 0; i < ids.size(); ++i) track.emplace_back(ids[i], static_cast<std::uint32_t>(i));
  const auto source = write("points3D.bin", testing::pointsBytes({{.id = 5, .color = {1, 2, 3}, .track = track}}));

  // The ids that are not in the track lie next to ones that are: 4 follows 3, 999 precedes 1000
  // and 0x7FFFFFFF precedes 1u << 31.
  const std::vector<std::pair<const char*, std::unordered_set<std::uint32_t>>> cases = {
      {"none", {}},
      {"zero and the largest id", {0, 0xFFFFFFFF}},
      {"ids that are not in the track", {4, 5, 999, 0x7FFFFFFF}},
      {"every other id of the track", [&] {
         std::unordered_set<std::uint32_t> every;
         for (std::size_t i = 0; i < ids.size(); i += 2) every.insert(ids[i]);
         return every;
       }()},
      {"all of them", {ids.begin(), ids.end()}},
  };
  for (const auto& [what, excluded] : cases) {
    writeFilteredPointsFile(source, folder_ / "out.bin", excluded, {5});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
    for (const auto& entry : track)
      if (!excluded.contains(entry.first)) kept.push_back(entry);
    // When all images are excluded the point itself must remain, with an empty track, because
    // point 5 is still retained.
    EXPECT_EQ(readFile(folder_ / "out.bin"), testing::pointsBytes({{.id = 5, .color = {1, 2, 3}, .track = kept}})) << what;
  }
}

TEST(SparseModelNames, InvalidUtf8SequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  // A sequence that starts correctly but breaks off gives one replacement, so E2 82 gives one.
  // Where the second byte is not allowed after the lead, the lead and the stray bytes are replaced
  // separately: 80 may not follow E0, so E0 80 80 gives three.
  const std::vector<Case> cases = {
      {"plain.jpg", "plain.jpg"},
      {"caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg"},
      {"bad\xFF.jpg", "bad" + r + ".jpg"},
      {"cut\xC3", "cut" + r},
      {"\xE2\x82", r},                        // truncated three-byte sequence: one replacement
      {"\xE0\x80\x80", r + r + r},            // overlong: the lead is invalid with 0x80 after it
      {"\xED\xA0\x80", r + r + r},            // surrogate
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xF4\x90\x80\x80", r + r + r + r},    // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8Lossy(c.in), c.out) << c.in;
}

TEST(SparseModelPose, CameraCenterIsMinusRTransposedT) {
  // 90 degrees about z: R = [[0,-1,0],[1,0,0],[0,0,1]]; C = -R^T t.
  const double h = std::sqrt(0.5);
  // The columns of R dotted with (1, 2, 3) give (2, -1, 3), so C is (-2, 1, -3). Using R without
  // the transpose would give (2, -1, -3), so this rotation tells the two apart, which the identity
  // cannot.
  const auto c = colmapCameraCenter({h, 0, 0, h}, {1, 2, 3});
  EXPECT_NEAR(c[0], -2, 1e-12);
  EXPECT_NEAR(c[1], 1, 1e-12);
  EXPECT_NEAR(c[2], -3, 1e-12);
}

}  // namespace
}  // namespace ot
