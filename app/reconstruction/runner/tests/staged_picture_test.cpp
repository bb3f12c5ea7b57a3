#include "app/reconstruction/runner/staged_picture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/raw_fixture.h"
#include "app/reconstruction/runner/staging.h"
#include "app/reconstruction/runner/tests/odd_photos.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

// A picture with detail in it, so its JPEG is not trivially small.
std::vector<std::uint8_t> texture(int width, int height) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 12345;
  for (auto& value : grey) {
    state = state * 1664525u + 1013904223u;
    value = static_cast<std::uint8_t>(state >> 24);
  }
  return grey;
}

// How closely the red channel of `picture` follows `grey` (1: exactly, up to brightness and
// contrast, which a RAW development changes).
double correlation(const RasterImage& picture, const std::vector<std::uint8_t>& grey) {
  const double n = static_cast<double>(grey.size());
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const double a = picture.rgba[i * 4], b = grey[i];
    sa += a;
    sb += b;
    saa += a * a;
    sbb += b * b;
    sab += a * b;
  }
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va <= 0 || vb <= 0 ? 0 : cov / std::sqrt(va * vb);
}

struct StoredPicture {
  std::string format;
  int width = 0;
  int height = 0;
  int channels = 0;
  OIIO::TypeDesc type;
};

// What a plain reader finds in the staged file: the tool takes 8-bit JPEG and PNG.
std::optional<StoredPicture> storedPicture(const fs::path& file) {
  auto input = OIIO::ImageInput::open(file.string());
  if (!input) return std::nullopt;
  const auto& spec = input->spec();
  return StoredPicture{input->format_name(), spec.width, spec.height, spec.nchannels, spec.format};
}

class StagedPictureTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    photos_ = folder_ / "photos";
    staged_ = folder_ / "images";
    fs::create_directories(photos_);
    fs::create_directories(staged_);
  }
  std::expected<StagedPicture, std::string> stage(const fs::path& photo, const std::string& name) {
    return stagePicture(photo, staged_, name, budget_);
  }
  fs::path photos_;
  fs::path staged_;
  DecodeMemoryBudget budget_{std::uint64_t{1} << 30};
};

// Each valid photo the tool cannot read natively is staged as an 8-bit JPEG of its decoded size;
// those it reads stay links.
TEST_F(StagedPictureTest, EveryPhotoIsStagedAsAPictureTheToolReads) {
  const int width = 96, height = 64;
  const auto grey = texture(width, height);
  struct Case {
    std::string file;
    StagedPictureForm form;
    std::string stagedName;
  };
  std::vector<Case> cases;
  for (const auto kind : {testing::OddPhoto::greyAlpha16Png, testing::OddPhoto::float32Tiff,
                          testing::OddPhoto::signed16Tiff, testing::OddPhoto::linearDng}) {
    const auto name = testing::oddPhotoFileName(kind, "odd-" + std::to_string(static_cast<int>(kind)));
    ASSERT_TRUE(testing::writeOddPhoto(kind, photos_ / name, grey, width, height)) << name;
    cases.push_back({name, StagedPictureForm::convertedToJpeg, fs::path(name).replace_extension(".jpg").string()});
  }
  // 8-bit pictures the tool reads as they are.
  writeJpeg(RasterImage::filled(width, height, 10, 200, 30), photos_ / "plain.jpg", 90);
  cases.push_back({"plain.jpg", StagedPictureForm::linked, "plain.jpg"});
  {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 180);
    auto out = OIIO::ImageOutput::create((photos_ / "plain.png").string());
    ASSERT_TRUE(out && out->open((photos_ / "plain.png").string(), OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgba.data()));
    out->close();
  }
  cases.push_back({"plain.png", StagedPictureForm::linked, "plain.png"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto result = stage(photos_ / c.file, c.file);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->form, c.form);
    EXPECT_EQ(result->name, c.stagedName);
    EXPECT_EQ(result->width, width);
    EXPECT_EQ(result->height, height);
    const auto stored = storedPicture(staged_ / c.stagedName);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, OIIO::TypeDesc::UINT8);
    EXPECT_EQ(stored->width, width);
    EXPECT_EQ(stored->height, height);
    if (c.form == StagedPictureForm::linked) {
      EXPECT_EQ(fs::hard_link_count(photos_ / c.file), 2u);
    } else {
      EXPECT_EQ(stored->format, "jpeg");
      EXPECT_EQ(stored->channels, 3);
      EXPECT_EQ(fs::hard_link_count(photos_ / c.file), 1u);
      // The pixels, not a blank: the grey picture comes through.
      const auto decoded = readPicture(staged_ / c.stagedName);
      ASSERT_TRUE(decoded);
      EXPECT_GT(correlation(*decoded, grey), 0.9);
    }
  }
  // Nothing else is left in the staging folder (no half-written JPEGs).
  EXPECT_EQ(std::distance(fs::directory_iterator(staged_), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(cases.size()));
}

// A converted picture that has no Exif block of its own keeps what its header tells of the
// camera (the tool's prior for its focal length, and the camera groups' key).
TEST_F(StagedPictureTest, AConvertedTiffKeepsItsCamera) {
  const auto tiff = photos_ / "camera.tif";
  OIIO::ImageSpec spec(64, 48, 3, OIIO::TypeDesc::UINT16);
  spec.attribute("Make", "Kamerawerk");
  spec.attribute("Model", "KW 7");
  spec.attribute("Exif:FocalLength", 35.5f);
  std::vector<std::uint16_t> pixels(64 * 48 * 3, 30000);
  auto out = OIIO::ImageOutput::create(tiff.string());
  ASSERT_TRUE(out && out->open(tiff.string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, pixels.data()));
  out->close();
  const auto original = readPictureHeader(tiff);
  ASSERT_TRUE(original);
  ASSERT_EQ(original->make, "Kamerawerk");

  const auto result = stage(tiff, "00001-camera.tif");
  ASSERT_TRUE(result) << result.error();
  const auto staged = readPictureHeader(staged_ / result->name);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->format, "jpeg");
  EXPECT_EQ(staged->make, "Kamerawerk");
  EXPECT_EQ(staged->model, "KW 7");
  ASSERT_TRUE(staged->focalLength);
  EXPECT_NEAR(*staged->focalLength, 35.5, 1e-3);
  EXPECT_EQ(staged->orientation, 1);
}

// What one photo may cost the tool is bounded: a picture above the bound, whatever its header
// claims, is staged reduced to it, the aspect kept.
TEST_F(StagedPictureTest, PicturesAboveTheBoundAreStagedReduced) {
  const int wide = kStagedPictureMaxPixelSize + 200;
  {
    const auto grey = texture(wide, 40);
    auto out = OIIO::ImageOutput::create((photos_ / "wide.png").string());
    ASSERT_TRUE(out && out->open((photos_ / "wide.png").string(), OIIO::ImageSpec(wide, 40, 1, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, grey.data()));
    out->close();
  }
  auto result = stage(photos_ / "wide.png", "00001-wide.png");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->form, StagedPictureForm::convertedToJpeg);
  EXPECT_TRUE(result->reduced);
  EXPECT_EQ(result->name, "00001-wide.jpg");
  auto stored = storedPicture(staged_ / result->name);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, kStagedPictureMaxPixelSize);
  EXPECT_EQ(stored->height, 39);

  // A 164 KB JPEG whose header claims 20000 x 15000 over 640 x 480 of data: the tool would read
  // 900 million bytes of it, and all but a corner of the picture is missing. It is decoded (to
  // the bound) before anything is staged, and left out for its missing pixels.
  testing::writeJpegClaimingSize(photos_ / "claims.jpg", 640, 480, 20000, 15000);
  ASSERT_EQ(readPictureHeader(photos_ / "claims.jpg")->width, 20000);
  result = stage(photos_ / "claims.jpg", "00002-claims.jpg");
  ASSERT_FALSE(result) << "staged as " << result->width << " x " << result->height;
  EXPECT_EQ(result.error(), "it is damaged: part of its pixels cannot be read");
  EXPECT_FALSE(fs::exists(staged_ / "00002-claims.jpg"));
}

// A HEIC whose "ispe" box claims 320 x 240 over a 640 x 480 coded picture was staged as its
// top-left quarter. It is left out, with both sizes named, never staged in part.
TEST_F(StagedPictureTest, AHeicWhoseHeaderClaimsLessIsLeftOutNotCropped) {
  const auto heic = photos_ / "claims-less.heic";
  {
    OIIO::ImageSpec spec(640, 480, 3, OIIO::TypeDesc::UINT8);
    auto out = OIIO::ImageOutput::create(heic.string());
    if (!out || !out->open(heic.string(), spec)) GTEST_SKIP() << "no HEIF encoder: " << OIIO::geterror();
    // Left half dark, right half bright; room to spare for the writer, which reads past its rows.
    std::vector<unsigned char> pixels(640 * 480 * 3 * 2, 100);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) pixels[static_cast<std::size_t>((y * 640 + x) * 3)] = x < 320 ? 30 : 220;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    out->close();
  }
  auto bytes = readFile(heic);
  const auto box = bytes.find("ispe");
  ASSERT_NE(box, std::string::npos);
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put(box + 8, 320);
  put(box + 12, 240);
  writeFileAtomically(heic, bytes);

  const auto result = stage(heic, "00001-claims-less.heic");
  ASSERT_FALSE(result) << "staged as " << result->width << " x " << result->height;
  EXPECT_NE(result.error().find("claims 320 x 240 pixels, but its picture holds 640 x 480"), std::string::npos)
      << result.error();
  EXPECT_FALSE(fs::exists(staged_ / "00001-claims-less.jpg"));
}

TEST(StagedPictureForm, OnlyEightBitJpegAndPngWithinTheBoundAreLinked) {
  const auto header = [](std::string format, int channels, int bits,
                         PictureHeader::SampleKind kind = PictureHeader::SampleKind::unsignedInteger,
                         int width = 4000) {
    PictureHeader h;
    h.format = std::move(format);
    h.width = width;
    h.height = 3000;
    h.channels = channels;
    h.bitsPerSample = bits;
    h.sampleKind = kind;
    return h;
  };
  using Kind = PictureHeader::SampleKind;
  const std::vector<std::pair<PictureHeader, StagedPictureForm>> cases = {
      {header("jpeg", 3, 8), StagedPictureForm::linked},
      {header("jpeg", 1, 8), StagedPictureForm::linked},
      {header("jpeg", 4, 8), StagedPictureForm::convertedToJpeg},  // CMYK
      {header("jpeg", 3, 12), StagedPictureForm::convertedToJpeg},
      {header("jpeg", 3, 8, Kind::unsignedInteger, kStagedPictureMaxPixelSize), StagedPictureForm::linked},
      {header("jpeg", 3, 8, Kind::unsignedInteger, kStagedPictureMaxPixelSize + 1), StagedPictureForm::convertedToJpeg},
      {header("png", 2, 8), StagedPictureForm::linked},
      {header("png", 4, 8), StagedPictureForm::linked},
      {header("png", 2, 16), StagedPictureForm::convertedToJpeg},
      {header("png", 1, 1), StagedPictureForm::convertedToJpeg},
      {header("tiff", 3, 8), StagedPictureForm::convertedToJpeg},
      {header("tiff", 3, 32, Kind::floatingPoint), StagedPictureForm::convertedToJpeg},
      {header("tiff", 1, 16, Kind::signedInteger), StagedPictureForm::convertedToJpeg},
      {header("raw", 3, 16), StagedPictureForm::convertedToJpeg},
      {header("heif", 3, 8), StagedPictureForm::convertedToJpeg},
      {header("webp", 3, 8), StagedPictureForm::convertedToJpeg},
  };
  for (const auto& [h, form] : cases)
    EXPECT_EQ(stagedPictureForm(h), form) << h.format << " " << h.channels << "x" << h.bitsPerSample << " " << h.width;
}

// Run in a child of its own: it limits the size of the files the process may write, and mounts a
// file system of its own (in a mount namespace of its own, which its picture readers share) for
// the large photo, so that the photo cannot be linked into the run's folder but must be copied.
bool copyFailureIsTold() {
  const auto folder = fs::temp_directory_path() / ("ot-staging-copy-" + std::to_string(::getpid()));
  const auto elsewhere = folder / "elsewhere";
  fs::remove_all(folder);
  fs::create_directories(folder / "photos");
  fs::create_directories(elsewhere);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "size=16m") != 0) {
    std::fprintf(stderr, "no file system of its own: %s\n", std::strerror(errno));
    return false;
  }
  testing::writeTinyPhoto(folder / "photos" / "small.jpg");
  RasterImage noise{.width = 400, .height = 400};
  const auto grey = texture(400, 400 * 4);
  noise.rgba.assign(grey.begin(), grey.end());
  writeJpeg(noise, elsewhere / "large.jpg", 95);
  const bool large = fs::file_size(elsewhere / "large.jpg") > (96u << 10);
  OrvaleProject project;
  project.url = folder / "Scene.orvaletamrik";
  project.sources.push_back(
      {CaptureSourceKind::imageFolder, "photos", (folder / "photos").string(), std::nullopt, {}, {}});
  project.sources.push_back(
      {CaptureSourceKind::imageFile, "large", (elsewhere / "large.jpg").string(), std::nullopt, {}, {}});
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{96u << 10, 96u << 10};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::vector<std::string> lines;
  const auto staged = stageInputImages(project, folder / "w", [&](const ReconstructionEvent& event) {
    if (event.logLine) lines.push_back(*event.logLine);
  });
  const auto told = leftOutInputLines(staged.inputManifest);
  const auto stored = readInputManifest(folder / "w");
  // The cause as the system gives it ("File too large", or the copy's "Input/output error").
  const bool ok = large && staged.images.size() == 1 && told.size() == 1 &&
                  told[0].starts_with("Left out large.jpg: it could not be copied into the run's folder (") &&
                  std::ranges::find(lines, told[0]) != lines.end() && stored &&
                  leftOutInputLines(*stored) == told && !fs::exists(folder / "w" / "images" / "00002-large.jpg");
  if (!ok) {
    std::fprintf(stderr, "large %d, staged %zu\n", large, staged.images.size());
    for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  }
  ::umount2(elsewhere.c_str(), MNT_DETACH);
  fs::remove_all(folder);
  return ok;
}

// A photo that reads but cannot be copied into the run's folder (here: larger than the process
// may write, on a file system it cannot be linked from) is left out with the copy's cause, and
// the manifest keeps it; a shorter photo beside it stages.
TEST(StagingCopyFailure, TheReasonIsRecordedAndTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a second file system to copy across takes root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(copyFailureIsTold() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

// Raw files whose data is broken were staged as photos of one colour or all black.
TEST_F(StagedPictureTest, ARawFileWithBrokenDataIsLeftOutWithItsReason) {
  std::string black = testing::dngBytes(256, 192);
  for (std::size_t i = 8; i < 8 + 256 * 192 * 2; ++i) black[i] = 0;
  std::string cut = testing::dngBytes(256, 192);
  cut.resize(cut.size() / 2);  // its directory is gone with the rest of the data
  writeFileAtomically(photos_ / "sound.dng", testing::dngBytes(256, 192));
  writeFileAtomically(photos_ / "black.dng", black);
  writeFileAtomically(photos_ / "cut.dng", cut);
  const auto sound = stage(photos_ / "sound.dng", "sound.dng");
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_EQ(sound->width, 256);
  for (const char* name : {"black.dng", "cut.dng"}) {
    const auto staged = stage(photos_ / name, name);
    ASSERT_FALSE(staged) << name;
    EXPECT_NE(staged.error().find("damaged"), std::string::npos) << name << ": " << staged.error();
    EXPECT_FALSE(fs::exists(staged_ / fs::path(name).replace_extension(".jpg"))) << name;
  }
}

}  // namespace
}  // namespace ot
