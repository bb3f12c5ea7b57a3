/*
 * Checks how a local splat file becomes the name, content type and byte size announced for an
 * upload, and how dates in desktop JSON are read and written. The fixture tests run
 * makeSplatUploadMetadata on real entries in a temporary folder, so folders, empty files, links
 * and missing files are met on disk. The other tests need no files: sanitizedUploadFilename gets
 * paths that need not exist, and the date functions work on JSON values in memory. Tables of input
 * and expected result drive the name and date tests, and a failing row prints its input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/account/desktop_upload_metadata.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::sys_days;
using namespace std::chrono_literals;

class UploadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("ot-upload-metadata-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an aborted run that had the same process id would otherwise add its files
    // to this test.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path file(const std::string& name, std::size_t size) {
    // The stream is a temporary, so it is flushed and closed when this statement ends, before a
    // caller measures the file. Size 0 still creates the file, empty.
    std::ofstream(folder_ / name, std::ios::binary) << std::string(size, 'x');
    return folder_ / name;
  }
  fs::path folder_;
};

// Turns the outcome into text so a refusal can be compared in one line. Other exceptions, such as
// filesystem_error for a missing file, pass through and fail the calling test.
std::string describe(const fs::path& path, const std::optional<std::string>& name = std::nullopt) {
  try {
    makeSplatUploadMetadata(path, name);
    return "(accepted)";
  } catch (const DesktopSplatUploadMetadataError& error) {
    return error.what();
  }
}

TEST_F(UploadFolder, RefusesWhatCannotBeUploadedWithTheUsersWords) {
  fs::create_directories(folder_ / "scene.ply");
  fs::create_directories(folder_ / "scene");
  file("model.OBJ", 10);
  file("a.ply", 0);
  file("noextension", 10);
  file(".ply", 10);
  EXPECT_EQ(describe(folder_ / "scene.ply"), "Choose a splat file, not a folder.");
  EXPECT_EQ(describe(folder_ / "scene.ply/"), "Choose a splat file, not a folder.");
  // The extension is judged before the kind of entry: this folder has none and gets the extension
  // message, while scene.ply gets as far as the folder check.
  EXPECT_EQ(describe(folder_ / "scene"), "The splat file needs an extension before it can be uploaded.");
  EXPECT_EQ(describe(folder_ / "noextension"), "The splat file needs an extension before it can be uploaded.");
  // std::filesystem counts a name whose one dot comes first as all stem, so ".ply" has no
  // extension.
  EXPECT_EQ(describe(folder_ / ".ply"), "The splat file needs an extension before it can be uploaded.");
  EXPECT_EQ(describe(folder_ / "model.OBJ"), "The .obj format cannot be uploaded as a Tamrik splat asset.");
  EXPECT_EQ(describe(folder_ / "a.ply"), "The splat file is empty.");
  // The extension is checked before the file is looked at.
  EXPECT_EQ(describe(folder_ / "missing.obj"), "The .obj format cannot be uploaded as a Tamrik splat asset.");
  try {
    // An accepted extension lets the call reach the disk, where the file system's own error comes
    // out unchanged instead of as an upload refusal.
    makeSplatUploadMetadata(folder_ / "missing.ply", std::nullopt);
    FAIL() << "a missing file was accepted";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  try {
    makeSplatUploadMetadata(folder_ / "model.OBJ", std::nullopt);
  } catch (const DesktopSplatUploadMetadataError& error) {
    EXPECT_EQ(error.kind(), DesktopSplatUploadMetadataError::Kind::unsupportedExtension);
    EXPECT_EQ(error.extension(), "obj");
  }
}

TEST_F(UploadFolder, AnnouncesAcceptedFilesWithTheirSizeAndALowerCaseExtension) {
  for (const std::string name : {"a.ply", "b.splat", "c.KSPLAT", "SCENE.SPZ", "e.sog", "f.Rad"}) file(name, 7);
  EXPECT_EQ(makeSplatUploadMetadata(folder_ / "SCENE.SPZ", std::nullopt),
            (DesktopSplatUploadMetadata{"SCENE.spz", "application/octet-stream", 7}));
  // The requested name supplies the stem, trimmed of blanks and the newline; the extension still
  // comes from the file, in lower case.
  EXPECT_EQ(makeSplatUploadMetadata(folder_ / "c.KSPLAT", "  Garden \n").filename, "Garden.ksplat");
  EXPECT_EQ(makeSplatUploadMetadata(folder_ / "f.Rad", std::nullopt).filename, "f.rad");
  fs::create_symlink(folder_ / "a.ply", folder_ / "link.ply");
  // This is the target's size. The link's own size would be the length of the path it holds.
  EXPECT_EQ(makeSplatUploadMetadata(folder_ / "link.ply", std::nullopt).sizeBytes, 7);
}

TEST(UploadFilename, CleansTheRequestedName) {
  const std::string letters130(130, 'a');
  const std::string spaced = std::string(119, 'b') + " c";  // cut after the space, then trimmed
  // Four user-perceived characters made of many code points each: a family emoji and a flag.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  std::string emoji120;
  // 60 rounds of two visible characters make exactly 120, yet 420 code points and 1560 bytes. A
  // limit counted in either of those units would cut this name short.
  for (int i = 0; i < 60; ++i) emoji120 += family + flag;
  struct Case {
    std::optional<std::string> requested;
    const char* file;
    const char* extension;
    std::string expected;
  };
  // A trailing extension is dropped from the request when it matches the file's, ignoring case, so
  // "scene.splat" keeps its ending and becomes "scene.splat.ply". If nothing is left, as with
  // ".ply" or blanks, the name of the file is used. "a.ply.ply" ends up with a single extension.
  const Case cases[] = {
      {"  My Scene.PLY  ", "/x/capture.PLY", "ply", "My Scene.ply"},
      {"a/b:c", "/x/capture.ply", "ply", "a_b_c.ply"},
      {"tab\there\\and\nlines\r", "/x/capture.ply", "ply", "tab_here_and_lines.ply"},
      {std::nullopt, "/x/Capture 01.Ply", "ply", "Capture 01.ply"},
      {".ply", "/x/Capture 01.Ply", "ply", "Capture 01.ply"},
      {" \n\t ", "/x/garden.spz", "spz", "garden.spz"},
      {"", "/x/garden.spz", "spz", "garden.spz"},
      {"scene .ply", "/x/g.ply", "ply", "scene.ply"},
      {"scene.splat", "/x/g.ply", "ply", "scene.splat.ply"},
      {"/", "/x/garden.spz", "spz", "_.spz"},
      {letters130, "/x/g.ply", "ply", std::string(120, 'a') + ".ply"},
      {spaced, "/x/g.ply", "ply", std::string(119, 'b') + ".ply"},
      {emoji120 + family, "/x/g.ply", "ply", emoji120 + ".ply"},
      {std::nullopt, "/x/a.ply.ply", "ply", "a.ply"},
  };
  for (const auto& [requested, file, extension, expected] : cases)
    EXPECT_EQ(sanitizedUploadFilename(requested, file, extension), expected) << requested.value_or("(none)");
}

TEST(DesktopDates, ReadWithOrWithoutFractionAndWithOffsets) {
  const Timestamp noon{sys_days{std::chrono::year{2025} / 1 / 31} + 12h};
  struct Case {
    const char* text;
    std::optional<Timestamp> expected;
  };
  // Offsets are taken off to reach UTC: 14:00 less 2:00 and 10:30 plus 1:30 both give 12:00.
  // Fractions are dropped, and a text without a time or a zone is refused.
  const Case cases[] = {
      {"2025-01-31T12:00:00Z", noon},
      {"2025-01-31T12:00:00.123Z", noon},
      {"2025-01-31T14:00:00+02:00", noon},
      {"2025-01-31T10:30:00-01:30", noon},
      {"2025-01-31", std::nullopt},
      {"2025-01-31T12:00:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    if (expected) {
      EXPECT_EQ(decodeDesktopDate(Json(text), "expiresAt"), *expected) << text;
    } else {
      try {
        decodeDesktopDate(Json(text), "expiresAt");
        ADD_FAILURE() << text << " was read";
      } catch (const JsonError& error) {
        EXPECT_EQ(std::string(error.what()), "expiresAt: Expected an ISO-8601 date.") << text;
      }
    }
  }
  EXPECT_THROW(decodeDesktopDate(Json(1738324800), "expiresAt"), JsonError);  // not text: a type mismatch
}

TEST(DesktopDates, WrittenInWholeSecondsUtc) {
  // The 987 ms are cut off, not rounded up to 12:00:01, so a time with a fraction does not survive
  // the round trip unchanged.
  const Timestamp time{sys_days{std::chrono::year{2025} / 1 / 31} + 12h + 987ms};
  EXPECT_EQ(encodeDesktopDate(time), "2025-01-31T12:00:00Z");
  EXPECT_EQ(decodeDesktopDate(Json(encodeDesktopDate(time)), "date"), Timestamp{sys_days{std::chrono::year{2025} / 1 / 31} + 12h});
}

}  // namespace
}  // namespace ot
