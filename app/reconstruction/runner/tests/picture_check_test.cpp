/*
 * Tests how photos are told apart as sound or damaged by a separate check program. Each test
 * passes a program path and a photo list to check(), which gathers the callbacks into a map from
 * photo index to reason (none for a sound photo). The whole map is compared, so a missing, extra
 * or wrong verdict fails.
 */
#include "app/reconstruction/runner/picture_check.h"

#include <gtest/gtest.h>

#include <map>

#include "app/common/atomic_file.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

using Results = std::map<std::size_t, std::optional<std::string>>;

class PictureCheckTest : public testing::TempFolderTest {
 protected:
  Results check(const fs::path& program, const std::vector<fs::path>& photos) {
    Results results;
    checkPicturesInChildProcesses(
        program, photos,
        [&](std::size_t i, std::optional<std::string> reason) {
          // The assignment below would silently replace an earlier verdict, so a second report has
          // to be caught here.
          EXPECT_FALSE(results.contains(i)) << "photo " << i << " reported twice";
          results[i] = std::move(reason);
        },
        {});
    return results;
  }
};

TEST_F(PictureCheckTest, TheCheckProgramTellsPicturesFromDamagedFiles) {
  // With no program the photos are checked in this process, as the last test shows, so its absence
  // could otherwise go unnoticed.
  ASSERT_TRUE(fs::exists(pictureCheckProgram())) << pictureCheckProgram();
  std::vector<fs::path> photos;
  photos.push_back(folder_ / "photo.jpg");
  testing::writeTinyPhoto(photos.back());
  for (const auto& [name, bytes] : testing::hugeStripTiffs()) {
    photos.push_back(folder_ / name);
    writeFileAtomically(photos.back(), bytes);
  }
  photos.push_back(folder_ / "empty.jpg");
  writeFileAtomically(photos.back(), "");
  // Indices 1 to 3 are the huge-strip TIFFs: the fixture must yield exactly three for the empty
  // file to be 4.
  EXPECT_EQ(check(pictureCheckProgram(), photos),
            (Results{{0, std::nullopt}, {1, kDamagedPictureReason}, {2, kDamagedPictureReason},
                     {3, kDamagedPictureReason}, {4, "the file is empty"}}));
}

TEST_F(PictureCheckTest, APhotoThatEndsTheCheckIsLeftOutAndTheRestAreChecked) {
  // A check program whose decoder crashes on every photo named "crash...", by the signal a bad
  // decoder meets; on the others it reports what it is told to.
  const auto program = folder_ / "check";
  // Prints index, tab and reason, the reason empty for a sound photo. The index restarts at 0 in
  // each run: in a run that begins after crash-1.tif, bad.jpg prints 0, yet its verdict must
  // arrive under 2.
  writeFileAtomically(program,
                      "#!/bin/sh\n"
                      "i=0\n"
                      "for photo in \"$@\"; do\n"
                      "  case \"$(basename \"$photo\")\" in\n"
                      "    crash*) kill -SEGV $$ ;;\n"
                      "    bad*) printf '%d\\tit is bad\\n' $i ;;\n"
                      "    *) printf '%d\\t\\n' $i ;;\n"
                      "  esac\n"
                      "  i=$((i+1))\n"
                      "done\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<fs::path> photos = {"a.jpg", "crash-1.tif", "bad.jpg", "crash-2.tif", "crash-3.tif", "b.jpg"};
  EXPECT_EQ(check(program, photos),
            (Results{{0, std::nullopt},
                     {1, kDamagedPictureReason},
                     {2, "it is bad"},
                     {3, kDamagedPictureReason},
                     {4, kDamagedPictureReason},
                     {5, std::nullopt}}));
}

TEST_F(PictureCheckTest, WithoutTheProgramThePhotosAreCheckedHere) {
  const auto photo = folder_ / "photo.jpg";
  testing::writeTinyPhoto(photo);
  writeFileAtomically(folder_ / "notes.jpg", "not a picture");
  EXPECT_EQ(check(folder_ / "no-such-program", {photo, folder_ / "notes.jpg"}),
            (Results{{0, std::nullopt}, {1, kDamagedPictureReason}}));
}

}  // namespace
}  // namespace ot
