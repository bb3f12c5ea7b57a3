/*
 * Checks how images are sorted into camera groups, and how the resulting plan is flagged and
 * stored. Most tests replace the metadata reader with a fake one: input() files metadata under a
 * made-up staged path, and the plan functions get it back through readFake. The automatic plan
 * splits images by five key texts, while the shared plan puts them all in one group and reports
 * what was mixed. The last test writes real JPEG files to check the Exif reader and the stored
 * JSON.
 */
#include "app/reconstruction/adaptive/camera_groups.h"

#include <gtest/gtest.h>

#include <map>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Metadata by staged path, so grouping is tested without image files.
std::map<fs::path, CameraImageMetadata>& fakeMetadata() {
  // The table is shared by all tests of the process and is never emptied. That works because
  // input() never uses a path twice.
  static std::map<fs::path, CameraImageMetadata> table;
  return table;
}
CameraImageMetadata readFake(const fs::path& file) {
  const auto it = fakeMetadata().find(file);
  // A path that was never filed gives metadata with all fields absent, not an error.
  return it == fakeMetadata().end() ? CameraImageMetadata{} : it->second;
}

CameraImageMetadata phone(std::int64_t w, std::int64_t h) {
  // The order is width, height, make, model, lens, focal length and 35 mm focal length. Shorter
  // lists in the tests below leave the later fields absent.
  return {w, h, "apple", "iphone 12", std::nullopt, 4.2, 26.0};
}

ReconstructionCameraGroupInput input(const std::string& name, const std::string& folder, CameraImageMetadata metadata,
                                     std::string kind = "imageFolder", bool frame = false) {
  static int counter = 0;
  // The counter makes the path unique, so two images with the same name, even in one test, keep
  // their own metadata.
  const fs::path staged = "/w" + std::to_string(++counter) + "/images/" + name;
  // The metadata goes into the table and not into the returned input, so a plan made without
  // readFake would not see it.
  fakeMetadata()[staged] = std::move(metadata);
  return {name, staged, fs::path(folder) / name, folder, std::move(kind), frame};
}

const Timestamp kNow{};

TEST(CameraGroups, EmptyPlans) {
  const auto automatic = makeAutomaticCameraGroupPlan({}, kNow, readFake);
  EXPECT_EQ(automatic.groupCount, 0);
  EXPECT_TRUE(automatic.riskFlags.empty());
  // No groups counts as fewer than two, so an empty plan still uses a single camera.
  EXPECT_TRUE(automatic.featureExtractorSingleCamera);
  EXPECT_TRUE(automatic.groupSharingApplied);
  EXPECT_EQ(automatic.featureExtractorStrategy, "shared-single-camera");
  const auto shared = makeSharedCameraGroupPlan({}, "mine", kNow, readFake);
  EXPECT_EQ(shared.groupCount, 0);
  EXPECT_TRUE(shared.groups.empty());
  // The override flag belongs to the shared plan itself and is set even without images.
  EXPECT_EQ(shared.riskFlags, (std::vector<std::string>{"SHARED_SINGLE_CAMERA_OVERRIDE"}));
  EXPECT_EQ(shared.featureExtractorStrategy, "mine");
}

TEST(CameraGroups, PortraitAndLandscapeOfOneCameraShareAGroup) {
  const auto plan = makeAutomaticCameraGroupPlan(
      {input("10.jpg", "/p", phone(4032, 3024)), input("2.jpg", "/p", phone(3024, 4032))}, kNow, readFake);
  ASSERT_EQ(plan.groupCount, 1);
  const auto& group = plan.groups[0];
  // The shorter side comes first, so 4032x3024 and 3024x4032 give the same text and turning the
  // phone does not split the group.
  EXPECT_EQ(group.resolutionBucket, "3024x4032");
  EXPECT_EQ(group.cameraSignature, "apple|iphone 12");
  EXPECT_EQ(group.focalBucket, "35mm-26");
  EXPECT_EQ(group.sourceScope, "imageFolder:/p");
  EXPECT_EQ(group.images[0].imageName, "2.jpg");  // numbers by value
  EXPECT_TRUE(plan.featureExtractorSingleCamera);
  EXPECT_EQ(plan.riskFlags, (std::vector<std::string>{}));
}

TEST(CameraGroups, GroupingTable) {
  struct Case {
    const char* what;
    std::vector<ReconstructionCameraGroupInput> inputs;
    std::int64_t groups;
    // Compared whole and in order. The expected lists are in alphabetical order.
    std::vector<std::string> planFlags;
  };
  // The folder is part of the key, so one phone in two folders gives two groups. Images without
  // camera metadata are kept apart even in one folder, since nothing shows that they share a
  // camera; a focal length alone is enough to join them. Video frames are grouped by their video
  // and do not raise the missing-metadata flag, though their metadata is empty.
  const std::vector<Case> cases = {
      {"one camera in two folders",
       {input("a.jpg", "/p", phone(40, 30)), input("b.jpg", "/q", phone(40, 30))}, 2, {"MULTIPLE_CAMERA_GROUPS"}},
      {"two images without metadata in one folder",
       {input("a.jpg", "/p", {40, 30}), input("b.jpg", "/p", {40, 30})}, 2,
       {"MISSING_CAMERA_METADATA", "MULTIPLE_CAMERA_GROUPS"}},
      {"only a focal length counts as metadata",
       {input("a.jpg", "/p", {40, 30, {}, {}, {}, 4.0}), input("b.jpg", "/p", {40, 30, {}, {}, {}, 4.0})}, 1, {}},
      {"frames of two videos",
       {input("a.jpg", "/v1.mov", {}, "video", true), input("b.jpg", "/v2.mov", {}, "video", true)}, 2,
       {"MISSING_IMAGE_DIMENSIONS", "MULTIPLE_CAMERA_GROUPS", "VIDEO_FRAME_SOURCE"}},
      {"a present width of 0 is no missing dimension", {input("a.jpg", "/p", {0, 30, "x"})}, 1, {}},
      {"mixed resolutions", {input("a.jpg", "/p", phone(40, 30)), input("b.jpg", "/p", phone(80, 60))}, 2,
       {"MIXED_RESOLUTIONS", "MULTIPLE_CAMERA_GROUPS"}},
  };
  for (const auto& c : cases) {
    const auto plan = makeAutomaticCameraGroupPlan(c.inputs, kNow, readFake);
    EXPECT_EQ(plan.groupCount, c.groups) << c.what;
    EXPECT_EQ(plan.riskFlags, c.planFlags) << c.what;
    // Zero or one group gives a shared camera; from two groups on, each image gets its own.
    EXPECT_EQ(plan.featureExtractorSingleCamera, c.groups < 2) << c.what;
    EXPECT_EQ(plan.featureExtractorStrategy,
              c.groups < 2 ? "shared-single-camera" : "per-image-cameras-for-mixed-groups")
        << c.what;
  }
}

TEST(CameraGroups, GroupFieldsAndOrder) {
  // The three inputs each make a group: a photo without metadata, a generated frame, and a still
  // that has the same video as its source but is not marked as a frame.
  const auto plan = makeAutomaticCameraGroupPlan(
      {input("b.jpg", "/p", {40, 30}), input("f.jpg", "/v.mov", {}, "video", true),
       input("s.jpg", "/v.mov", {50, 40, "make"}, "video", false)},
      kNow, readFake);
  ASSERT_EQ(plan.groupCount, 3);
  // Ordered by the joined key text: "imageFolder|..." before "video|...".
  EXPECT_EQ(plan.groups[0].sourceScope, "imageFolder:/p/b.jpg");
  // An image without camera metadata has its file name added to the scope, which is what keeps it
  // alone in its group.
  EXPECT_EQ(plan.groups[0].riskFlags, (std::vector<std::string>{"UNKNOWN_CAMERA_METADATA", "UNKNOWN_FOCAL"}));
  // Group ids count from 1 in the sorted order, so the group at position 1 has id 2.
  EXPECT_EQ(plan.groups[1].id, 2);
  // The frame and the still have the same scope, so they are told apart by their camera signature.
  const auto frame = std::ranges::find_if(plan.groups, [](const auto& g) { return g.cameraSignature == "video-source"; });
  ASSERT_NE(frame, plan.groups.end());
  EXPECT_EQ(frame->sourceScope, "video:/v.mov");
  EXPECT_EQ(frame->resolutionBucket, "unknown-resolution");
  EXPECT_EQ(frame->riskFlags, (std::vector<std::string>{"GENERATED_VIDEO_FRAMES", "UNKNOWN_FOCAL"}));
  const auto still = std::ranges::find_if(plan.groups, [](const auto& g) { return g.cameraSignature == "make"; });
  ASSERT_NE(still, plan.groups.end());
  EXPECT_EQ(still->sourceScope, "video:/v.mov");
  // The flag follows the frame mark of the input. The source kind "video" alone does not set it.
  EXPECT_FALSE(std::ranges::count(still->riskFlags, "GENERATED_VIDEO_FRAMES"));
}

// Groups are one only when all five key texts agree: a folder name with "|" in it must not make
// two different keys' joined texts collide into one group.
TEST(CameraGroups, KeysCompareTheirFiveTextsNotTheirJoinedText) {
  // Joined with bars, folder, resolution and camera read "/p|30x40|30x40|m" for both images,
  // though the separate texts differ.
  const auto plan = makeAutomaticCameraGroupPlan(
      {input("a.jpg", "/p|30x40", {40, 30, "m"}), input("b.jpg", "/p", {40, 30, "30x40", "m"})}, kNow, readFake);
  ASSERT_EQ(plan.groupCount, 2);
  // As the joined texts are equal, the separate texts decide the order: "/p" comes before
  // "/p|30x40", although a.jpg was given first.
  EXPECT_EQ(plan.groups[0].sourceScope, "imageFolder:/p");
  EXPECT_EQ(plan.groups[0].cameraSignature, "30x40|m");
  EXPECT_EQ(plan.groups[0].images[0].imageName, "b.jpg");
  EXPECT_EQ(plan.groups[1].sourceScope, "imageFolder:/p|30x40");
  EXPECT_EQ(plan.groups[1].cameraSignature, "m");
  // A folder spelled with a decomposed accent is the folder spelled with the composed one.
  const auto accents = makeAutomaticCameraGroupPlan(
      {input("a.jpg", "/Caf\u00e9", phone(40, 30)), input("b.jpg", "/Cafe\u0301", phone(40, 30))}, kNow, readFake);
  ASSERT_EQ(accents.groupCount, 1);
  EXPECT_EQ(accents.groups[0].sourceScope, "imageFolder:/Caf\u00e9");
}

TEST(CameraGroups, FocalBuckets) {
  const auto bucket = [](std::optional<double> focal, std::optional<double> f35) {
    return cameraFocalBucket({{}, {}, {}, {}, {}, focal, f35});
  };
  // A usable 35 mm value wins over the plain focal length and is rounded to a whole number, with
  // 26.5 going up to 27.
  EXPECT_EQ(bucket(4.2, 26.5), "35mm-27");
  // Plain focal lengths are rounded to steps of 0.5, with ties going up: 4.2 doubled is 8.4, which
  // gives 8 and so 4, while 4.25 doubled is 8.5, which gives 9 and so 4.5.
  EXPECT_EQ(bucket(4.2, std::nullopt), "focal-4");
  EXPECT_EQ(bucket(4.3, std::nullopt), "focal-4.5");
  EXPECT_EQ(bucket(4.25, std::nullopt), "focal-4.5");
  EXPECT_EQ(bucket(0, std::nullopt), "unknown-focal");
  // Zero and negative values count as absent, so the 35 mm value of 0 is passed over and -3 does
  // not serve in its place.
  EXPECT_EQ(bucket(-3, 0), "unknown-focal");
}

TEST(CameraGroups, SharedPlanBuckets) {
  const auto shared = [](std::vector<ReconstructionCameraGroupInput> inputs) {
    return makeSharedCameraGroupPlan(inputs, "shared-single-camera-for-sequence", kNow, readFake);
  };
  // The shared plan makes one group even of different folders and cameras. The focal texts are
  // 35mm-26 and focal-5, which differ, hence "mixed-focal".
  const auto two = shared({input("a.jpg", "/p", phone(40, 30)), input("b.jpg", "/q", {80, 60, {}, {}, {}, 5.0})});
  ASSERT_EQ(two.groupCount, 1);
  EXPECT_EQ(two.groups[0].resolutionBucket, "mixed-resolution");
  EXPECT_EQ(two.groups[0].focalBucket, "mixed-focal");
  EXPECT_EQ(two.groups[0].sourceKind, "sequence");
  EXPECT_EQ(two.riskFlags, (std::vector<std::string>{"MIXED_RESOLUTIONS", "SHARED_SINGLE_CAMERA_OVERRIDE"}));
  // The frame without dimensions does not make the resolution mixed: the one known size stands. A
  // single video frame is enough to turn the source kind into "video".
  const auto one = shared({input("a.jpg", "/p", {40, 30}), input("f.jpg", "/v", {}, "video", true)});
  EXPECT_EQ(one.groups[0].resolutionBucket, "30x40");
  EXPECT_EQ(one.groups[0].focalBucket, "unknown-focal");
  EXPECT_EQ(one.groups[0].sourceKind, "video");
  // With no known size at all the shared plan also says "mixed-resolution", unlike the automatic
  // plan, which has "unknown-resolution".
  EXPECT_EQ(shared({input("a.jpg", "/p", {})}).groups[0].resolutionBucket, "mixed-resolution");
}

class CameraGroupFilesTest : public testing::TempFolderTest {};

TEST_F(CameraGroupFilesTest, ReadsExifThroughTheImageLibraryAndWritesThePlan) {
  const auto file = folder_ / "photo.jpg";
  OIIO::ImageSpec spec(8, 6, 3, OIIO::TypeDesc::UINT8);
  // The blanks and the line break must be trimmed and the capitals lowered for this to read back
  // as "apple".
  spec.attribute("Make", "  Apple \n");
  spec.attribute("Model", "iPhone 12");
  spec.attribute("Exif:FocalLength", 4.2f);
  spec.attribute("Exif:FocalLengthIn35mmFilm", 26);
  auto out = OIIO::ImageOutput::create(file.string());
  ASSERT_TRUE(out && out->open(file.string(), spec));
  std::vector<unsigned char> pixels(8 * 6 * 3, 128);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  // The file has to be closed before it is read, so that all of it has been written.
  out->close();

  const auto metadata = readCameraImageMetadata(file);
  EXPECT_EQ(metadata.width, 8);
  EXPECT_EQ(metadata.height, 6);
  EXPECT_EQ(metadata.make, "apple");
  EXPECT_EQ(metadata.model, "iphone 12");
  EXPECT_FALSE(metadata.lens);
  // The value was given as a float, and 4.2f is not exactly the double 4.2, so the check allows a
  // small difference.
  EXPECT_NEAR(*metadata.focalLength, 4.2, 1e-5);
  EXPECT_EQ(metadata.focalLength35mm, 26);

  // Makers and models of any script fold alike: capitals, composed accents, wide spaces.
  struct Case {
    std::string written;
    std::optional<std::string> read;
  };
  const std::vector<Case> makes = {{"\u00c9CLAIR", "\u00e9clair"},
                                   {"\u3000E\u0301clair\u00a0", "\u00e9clair"},
                                   {"\u0130ST", "i\u0307st"},
                                   {"\u039a\u0391\u039c\u0395\u03a1\u0391", "\u03ba\u03b1\u03bc\u03b5\u03c1\u03b1"},
                                   {" \u2003 ", std::nullopt}};
  for (const auto& c : makes) {
    const auto named = folder_ / "named.jpg";
    OIIO::ImageSpec withMake(8, 6, 3, OIIO::TypeDesc::UINT8);
    withMake.attribute("Make", c.written);
    auto writer = OIIO::ImageOutput::create(named.string());
    ASSERT_TRUE(writer && writer->open(named.string(), withMake));
    ASSERT_TRUE(writer->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    writer->close();
    EXPECT_EQ(readCameraImageMetadata(named).make, c.read) << c.written;
  }

  writeFileAtomically(folder_ / "broken.jpg", "not an image");
  // A file that cannot be decoded gives empty metadata instead of an exception, so one bad image
  // does not stop the grouping.
  EXPECT_EQ(readCameraImageMetadata(folder_ / "broken.jpg"), CameraImageMetadata{});

  // readFake is not passed here, so the fake table plays no part in this plan.
  const auto plan = makeAutomaticCameraGroupPlan({{"photo.jpg", file, file, folder_.string(), "imageFolder", false}},
                                                 std::chrono::system_clock::now());
  writeCameraGroupPlan(plan, folder_);
  const auto stored = parseJson(readFile(folder_ / "camera-groups.json"));
  EXPECT_EQ(ReconstructionCameraGroupPlan::fromJson(stored).groups, plan.groups);
  // An absent value is left out of the JSON rather than stored as null.
  EXPECT_FALSE(stored["groups"][0]["images"][0].contains("lens"));
  // The target folder must exist already; it is not created on the way.
  EXPECT_THROW(writeCameraGroupPlan(plan, folder_ / "missing"), std::system_error);
}

}  // namespace
}  // namespace ot
