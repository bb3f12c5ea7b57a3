// Where a skipped image's exclusion goes, and the hard-link mirror of reviewed images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "app/processing/reviewed_images.h"
#include "app/projects/capture_source.h"
#include "app/reconstruction/records/input_manifest_builder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Checks, on real files in a throwaway folder, where excluding an image is recorded and how a
// folder of pictures is mirrored by hard links. Each test writes small text files in place of
// pictures, fills `project.sources`, calls the function under test and compares the returned
// sources, the files on disk or the thrown error. The tests take the returned list as the result
// and assign it back to `project.sources` when a later call must build on it. Nothing is shared
// between tests, since each gets its own root and project.
class ReviewedImagesTest : public ::testing::Test {
 protected:
  // The random name keeps tests that run at the same time out of each other's files. The project
  // folder must exist on disk because the manifest and the mirror are written below it.
  void SetUp() override {
    root = fs::temp_directory_path() / ("ot-reviewed-" + Uuid::random().toString());
    project.url = root / "Scan.orvaletamrik";
    fs::create_directories(project.url);
  }
  void TearDown() override { fs::remove_all(root); }
  // Parent folders are made first, so a nested name such as "sub/a.jpg" works; an ofstream does
  // not create folders and would fail without a word.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Within one filesystem, two paths with the same inode number are the same file, which tells a
  // hard link from a copy with equal content.
  static ino_t inode(const fs::path& file) {
    struct stat info{};
    ::stat(file.c_str(), &info);
    return info.st_ino;
  }
  CaptureSource folder(const fs::path& path) {
    return CaptureSource::make(CaptureSourceKind::imageFolder, path.filename().string(), path.string());
  }

  fs::path root;
  OrvaleProject project;
};

TEST_F(ReviewedImagesTest, ExclusionsGoToTheSourceThatHoldsTheImage) {
  const fs::path img = root / "img", img2 = root / "img2", single = root / "one.jpg";
  write(img / "a.jpg", "a");
  write(img2 / "b.jpg", "b");
  write(single, "s");
  project.sources = {folder(img), folder(img2),
                     CaptureSource::make(CaptureSourceKind::imageFile, "one.jpg", single.string())};
  // A sibling whose name only begins with the folder's name is not held by it.
  auto sources = sourcesExcludingImage(img2 / "b.jpg", project);
  EXPECT_TRUE(sources[0].excludedPaths.empty());
  EXPECT_EQ(sources[1].excludedPaths, std::vector<std::string>{(img2 / "b.jpg").string()});
  project.sources = sources;
  // Skipping the same image twice records it once; "." parts are standardized.
  project.sources = sourcesExcludingImage(img2 / "./b.jpg", project);
  EXPECT_EQ(project.sources[1].excludedPaths.size(), 1u);
  // Skipping a source that is itself one image drops the whole source instead of adding an
  // exclusion: three sources become two, and the folder "img2" keeps index 1.
  sources = sourcesExcludingImage(single, project);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1].path, img2.string());
  // An image that no source holds raises an error, so a skip cannot be lost silently.
  EXPECT_THROW(sourcesExcludingImage(root / "elsewhere.jpg", project), fs::filesystem_error);
}

// The review shows a reconstruction of the application's own by its staged pictures; the run's
// input manifest leads a skip back to the photo of the source.
TEST_F(ReviewedImagesTest, AStagedPictureSkipsItsSourcePhoto) {
  const fs::path img = root / "img", single = root / "one.jpg";
  write(img / "sub/a.jpg", "a");
  write(single, "s");
  project.sources = {folder(img), CaptureSource::make(CaptureSourceKind::imageFile, "one.jpg", single.string())};
  // The id is the source path, "|" and the file path. The staged-name map below is keyed by the
  // same string, so both must be built alike for an item to find its staged name.
  const auto item = [](const CaptureSource& source, const fs::path& file, bool fromFolder) {
    return CapturePreviewItem{.id = source.path + "|" + file.string(), .sourcePath = source.path, .url = file,
                              .isFromFolder = fromFolder};
  };
  const fs::path reconstruction = project.url / "Reconstruction/GLOMAP";
  fs::create_directories(reconstruction);
  writeInputManifest(reconstruction,
                     makeInputManifest(project, {item(project.sources[0], img / "sub/a.jpg", true),
                                                 item(project.sources[1], single, false)},
                                       {{project.sources[0].path + "|" + (img / "sub/a.jpg").string(), "00001-sub-a.jpg"},
                                        {project.sources[1].path + "|" + single.string(), "00002-one.jpg"}},
                                       {}, Timestamp{}));
  // No staged picture was written to disk here, so the way back to "sub/a.jpg" rests on the
  // manifest entry for the name "00001-sub-a.jpg".
  auto sources = sourcesExcludingImage(reconstruction / "images/00001-sub-a.jpg", project);
  EXPECT_EQ(sources[0].excludedPaths, std::vector<std::string>{(img / "sub/a.jpg").string()});
  // The training input's copy of a staged name leads back through the same manifest. It stands for
  // the single-image source, which is dropped, so only the folder remains.
  sources = sourcesExcludingImage(project.url / "Training/Vrenna/input-dataset/images/00002-one.jpg", project);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].path, img.string());
  EXPECT_THROW(sourcesExcludingImage(reconstruction / "images/00003-unknown.jpg", project), fs::filesystem_error);
}

TEST_F(ReviewedImagesTest, AFolderInsideReconstructionMovesToTheMirror) {
  const fs::path images = project.url / "Reconstruction/GLOMAP/images";
  write(images / "a.jpg", "a");
  write(images / "sub/b.jpg", "b");
  write(images / ".hidden.jpg", "h");
  CaptureSource source = folder(images);
  // One exclusion lies inside the folder and one outside. The first is rewritten to its place in
  // the mirror, the second stays as it was, and the newly skipped image comes last.
  source.excludedPaths = {(images / "sub/b.jpg").string(), (root / "other/c.jpg").string()};
  project.sources = {source};
  const auto sources = sourcesExcludingImage(images / "a.jpg", project);
  const fs::path mirror = project.url / "Media/ReviewedImages";
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].path, mirror.string());
  EXPECT_EQ(sources[0].excludedPaths, (std::vector<std::string>{(mirror / "sub/b.jpg").string(),
                                                                (root / "other/c.jpg").string(),
                                                                (mirror / "a.jpg").string()}));
  EXPECT_EQ(inode(mirror / "a.jpg"), inode(images / "a.jpg"));
  // An excluded picture is still linked into the mirror; the exclusion lives only in the source's
  // list.
  EXPECT_TRUE(fs::exists(mirror / "sub/b.jpg"));
  EXPECT_FALSE(fs::exists(mirror / ".hidden.jpg"));
}

// Fault: a file left by an earlier mirror under the same name must not stay.
TEST_F(ReviewedImagesTest, ASecondMirrorReplacesAStaleFile) {
  const fs::path first = root / "first", second = root / "second", mirror = root / "mirror";
  write(first / "a.jpg", "picture of the first dataset");
  write(second / "a.jpg", "picture of the second dataset");
  mirrorFolderWithHardLinks(first, mirror);
  mirrorFolderWithHardLinks(second, mirror);
  EXPECT_EQ(read(mirror / "a.jpg"), "picture of the second dataset");
  EXPECT_EQ(inode(mirror / "a.jpg"), inode(second / "a.jpg"));
  // The same file again stays as it is.
  const ino_t before = inode(mirror / "a.jpg");
  mirrorFolderWithHardLinks(second, mirror);
  EXPECT_EQ(inode(mirror / "a.jpg"), before);
  // After the first call the mirror's "a.jpg" shared its inode with this file. Writing the new
  // content through that link would have changed the first dataset too, so the name has to be
  // replaced instead.
  EXPECT_EQ(read(first / "a.jpg"), "picture of the first dataset");
}

// Fault: a second import's mirror kept the first import's other pictures, so the project's
// images were a mix of both datasets.
TEST_F(ReviewedImagesTest, ASecondImportsMirrorHoldsOnlyItsOwnImages) {
  const fs::path images = project.url / "Reconstruction/GLOMAP/images";
  for (const char* name : {"a.jpg", "b.jpg", "sub/c.jpg"}) write(images / name, name);
  const CaptureSource first = makeReviewedImagesSource(folder(images), project.url);
  // Removing these names does not free the pictures: the mirror's links still hold them, so
  // "a.jpg", "b.jpg" and "sub/c.jpg" would stay readable there unless the next mirror drops them.
  fs::remove_all(images);  // the next import replaces "Reconstruction/GLOMAP" wholesale
  for (const char* name : {"x.jpg", "y.jpg"}) write(images / name, name);
  const CaptureSource second = makeReviewedImagesSource(folder(images), project.url);
  EXPECT_EQ(second.path, first.path);
  std::vector<std::string> listed;
  // The recursive walk lists folders as well as files, so even an empty "sub" left from the first
  // import would fail the comparison.
  for (const auto& entry : fs::recursive_directory_iterator(second.url())) {
    listed.push_back(entry.path().lexically_relative(second.url()).string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"x.jpg", "y.jpg"}));
  // Nothing is left beside the mirror either.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(second.url().parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"ReviewedImages"});
}

}  // namespace
}  // namespace ot
