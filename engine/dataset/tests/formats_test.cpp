/*
 * Builds small datasets in temporary folders and checks what the colmap, nerfstudio and
 * RealityCapture loaders, and the loader that chooses among them, make of them. Each test writes
 * its files, mounts the folder and loads it, then compares view paths, camera values, warnings,
 * log lines or exact error texts. Most picture files hold just "x", which works as long as the
 * image size comes from the camera data; real PNG or JPEG bytes are written where the size has to
 * be read from the file. Loaders report at two levels: an error fails the load, while a skipped
 * view leaves a warning in the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "engine/dataset/formats.h"
#include "engine/dataset/log.h"
#include "engine/dataset/tests/colmap_fixture.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/tests/temp_dir.h"
#include "engine/splat-files/ply_export.h"

namespace vrenna::dataset {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Mounts the folder as it is now; tests that change files between loads mount it again.
VfsPtr mount(const TempDir& dir) {
  auto v = VrennaVfs::from_path(dir.path());
  EXPECT_TRUE(v);
  return *v;
}

// Keeps the order of the views, so comparing with a list also checks how the loader sorted them.
std::vector<std::string> view_names(const ScenePtr& s) {
  std::vector<std::string> out;
  for (const auto& v : s->views) out.push_back(v.image.path.string());
  return out;
}

// The parameters are fx, fy, cx, cy. At the default 640x480 the principal point (320, 240) is the
// exact centre, so center_uv comes out as 0.5, 0.5.
ColmapCamera pinhole(std::int32_t id, std::uint64_t w = 640, std::uint64_t h = 480) {
  return {id, ColmapCameraModel::Pinhole, w, h, {500, 500, 320, 240}};
}

// Writes the binary form of a model without a points file, so no initial splats come from it
// unless a test adds one. The camera IDs the images refer to must be among the given cameras, or
// the whole load fails.
void write_colmap(const TempDir& dir, const std::string& folder, const std::vector<ColmapImage>& imgs,
                  std::vector<ColmapCamera> cams = {pinhole(1)}) {
  dir.write(folder + "/cameras.bin", cameras_bin(cams));
  dir.write(folder + "/images.bin", images_bin(imgs));
}

TEST(ColmapDataset, ChoosesTheModelWithMostImages) {
  TempDir dir;
  // The larger model sits in the folder that sorts last, so picking the first path would give 2
  // views instead of 3.
  write_colmap(dir, "sparse/1", {image(1, "a.png"), image(2, "b.png"), image(3, "c.png")});
  write_colmap(dir, "sparse/0", {image(1, "a.png"), image(2, "b.png")});
  for (const char* f : {"images/a.png", "images/b.png", "images/c.png"}) dir.write(f, "x");
  LogCapture log;
  auto r = load_colmap_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
  EXPECT_EQ(view_names((*r)->dataset.train), (std::vector<std::string>{"images/a.png", "images/b.png", "images/c.png"}));
  auto info = log.messages(LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Colmap model 'sparse/0' registered 2 images"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "Colmap model 'sparse/1' registered 3 images"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "Selected colmap model 'sparse/1'"), info.end());
  const auto& v = (*r)->dataset.train->views[1];
  // The picture files hold no image, so this size can come only from the camera record.
  EXPECT_EQ(v.image.known_size, (std::array<std::uint32_t, 2>{640, 480}));
  // Half the width over the focal length gives the tangent of half the angle: 320 / 500.
  EXPECT_NEAR(v.camera.fov_x, 2 * std::atan(320.0 / 500.0), 1e-9);
  EXPECT_EQ(v.camera.center_uv, (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(v.camera.position, (std::array<float, 3>{-2, 0, 0}));
  // No mask lies beside these pictures and no alpha mode is configured; a view with a mask gets
  // Masked instead, as the bad-camera test shows.
  EXPECT_EQ(v.image.alpha_mode, AlphaMode::Transparent);
}

TEST(ColmapDataset, EqualCountsPickTheFirstPathAndSingleModelsAreNotRead) {
  TempDir dir;
  // The same folder holds a binary and a text model with one image each, so the counts tie and the
  // load still has to settle on one of them.
  write_colmap(dir, "m", {image(1, "a.png")});
  dir.write("m/cameras.txt", cameras_txt({pinhole(1)}));
  dir.write("m/images.txt", images_txt({image(1, "a.png")}));
  dir.write("a.png", "x");
  LogCapture log;
  auto r = load_colmap_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r);
  auto info = log.messages(LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Selected colmap model 'm'"), info.end());

  // A lone cameras.bin is enough for the folder to count as a colmap model, so the absent
  // images.bin is reported as an error rather than as a dataset of another format.
  TempDir single;
  single.write("sparse/cameras.bin", cameras_bin({pinhole(1)}));
  auto missing = load_colmap_dataset(mount(single), LoadDatasetConfig{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "I/O error while loading dataset: File not found: sparse/images.bin");
}

// Pins the order of the steps: sort by name, subsample, cap, drop missing files, then split.
// Swapping any neighbouring pair of the later steps can change which views are left.
TEST(ColmapDataset, FramesSubsamplingSkipsAndSplit) {
  TempDir dir;
  std::vector<ColmapImage> imgs;
  // Images are stored from j down to a, so the expected a-first results depend on sorting by name.
  for (char c = 'j'; c >= 'a'; --c) imgs.push_back(image(c - 'a' + 1, std::string(1, c) + ".jpg"));
  write_colmap(dir, "sparse/0", imgs);
  for (char c : std::string("abdefghij")) dir.write(std::string("images/") + c + ".jpg", "x");  // c.jpg missing
  LoadDatasetConfig config;
  // Every second name gives a, c, e, g, i, and the cap keeps a, c, e; c has no file, so a and e
  // remain. Capping first would keep a, b, c, then a and c, and leave a alone.
  config.subsample_frames = 2;
  config.max_frames = 3;
  auto r = load_colmap_dataset(mount(dir), config);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(view_names((*r)->dataset.train), (std::vector<std::string>{"images/a.jpg", "images/e.jpg"}));
  EXPECT_EQ((*r)->warnings, (std::vector<std::string>{"Skipped 'c.jpg': image file not found"}));

  LoadDatasetConfig split;
  // The cap keeps a, b, c, d and the missing c drops out, leaving a, b, d. Positions 0 and 2 go to
  // evaluation, so d is held out; counting c as well would have put d in training.
  split.max_frames = 4;
  split.eval_split_every = 2;
  auto s = load_colmap_dataset(mount(dir), split);
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(view_names((*s)->dataset.train), (std::vector<std::string>{"images/b.jpg"}));
  EXPECT_EQ(view_names(*(*s)->dataset.eval), (std::vector<std::string>{"images/a.jpg", "images/d.jpg"}));
}

// A view trains from the file its model names, by its path below the image folder (beside the
// model's "sparse" folder), whatever the case: another view's picture in a folder of rejects or
// smaller copies is never taken for it. A file that only ends with the name is taken where no file
// is at the named path and it is the only one, and that is said; of several, none is taken.
TEST(ColmapDataset, EachViewTrainsFromTheFileItsModelNames) {
  // An empty trainsFrom means the view is skipped. An empty warning means none is expected, which
  // the total count of warnings at the end enforces.
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::optional<std::string> trainsFrom;
    std::string warning;
  };
  // The cases share one model and one folder, so they can affect each other: e.jpg is refused
  // because the later name sub/e.jpg claims the same file. That last case lists no files since the
  // e.jpg case already writes its picture.
  const std::vector<Case> cases = {
      {"frame_00001.jpg", {"images/a/frame_00001.jpg", "images/frame_00001.jpg"}, "images/frame_00001.jpg", ""},
      {"a/frame_00002.jpg", {"images/a/frame_00002.jpg", "images/frame_00002.jpg"}, "images/a/frame_00002.jpg", ""},
      {"./frame_00003.jpg", {"images/a/frame_00003.jpg", "images/frame_00003.jpg"}, "images/frame_00003.jpg", ""},
      {"Frame_00004.JPG", {"images/a/frame_00004.jpg", "images/frame_00004.jpg"}, "images/frame_00004.jpg", ""},
      {"b.jpg", {"images/sub/b.jpg", "masks/b.jpg"}, "images/sub/b.jpg",
       "No file is at 'images/b.jpg': 'b.jpg' trains from 'images/sub/b.jpg', the only file whose path ends with its name"},
      {"c.jpg", {"images/x/c.jpg", "images/y/c.jpg"}, std::nullopt,
       "Skipped 'c.jpg': no file is at 'images/c.jpg', and the paths of 2 files end with its name"},
      {"d.jpg", {"images/xd.jpg"}, std::nullopt, "Skipped 'd.jpg': image file not found"},
      // Another view's picture is not taken for a name it only ends with.
      {"e.jpg", {"images/sub/e.jpg"}, std::nullopt,
       "Skipped 'e.jpg': no file is at 'images/e.jpg', and the only file whose path ends with its name, 'images/sub/e.jpg', "
       "is another image's"},
      {"sub/e.jpg", {}, "images/sub/e.jpg", ""},
  };
  TempDir dir;
  std::vector<ColmapImage> imgs;
  for (const auto& c : cases) {
    imgs.push_back(image(static_cast<std::int32_t>(imgs.size() + 1), c.name));
    for (const auto& f : c.files) dir.write(f, "x");
  }
  write_colmap(dir, "sparse/0", imgs);
  auto r = load_colmap_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
  const auto trained = view_names((*r)->dataset.train);
  for (const auto& c : cases) {
    // Skipped names are not checked here; the full list below would show an extra view if one of
    // them trained.
    if (c.trainsFrom) {
      EXPECT_EQ(std::ranges::count(trained, *c.trainsFrom), 1) << c.name;
    }
    if (!c.warning.empty()) {
      EXPECT_EQ(std::ranges::count((*r)->warnings, c.warning), 1) << c.name;
    }
  }
  // Views follow the names in the model, not the paths found: "./frame_00003.jpg" comes first
  // because '.' sorts before 'F', and 'F' before 'a'.
  EXPECT_EQ(trained, (std::vector<std::string>{"images/frame_00003.jpg", "images/frame_00004.jpg", "images/a/frame_00002.jpg",
                                               "images/sub/b.jpg", "images/frame_00001.jpg", "images/sub/e.jpg"}));
  // One each for b.jpg, c.jpg, d.jpg and e.jpg.
  EXPECT_EQ((*r)->warnings.size(), 4u);
}

// Views train only from files below the image folder: a name that ends like the model's own files
// or the database never takes them, with or without an "images" folder.
TEST(ColmapDataset, NamesOfTheModelsFilesTakeNoFileOutsideTheImageFolder) {
  // Without an "images" folder the pictures lie at the dataset root, which also contains the
  // model's folder, so the model's own files come within reach of a search by name.
  for (const bool imagesFolder : {true, false}) {
    TempDir dir;
    const std::string pictures = imagesFolder ? "images/" : "";
    dir.write(pictures + "a.png", "x");
    dir.write("database.db", "x");
    dir.write("sparse/0/points3D.bin", points_bin({}));
    write_colmap(dir, "sparse/0", {image(1, "a.png"), image(2, "images.bin"), image(3, "database.db"), image(4, "cameras.bin")});
    auto r = load_colmap_dataset(mount(dir), LoadDatasetConfig{});
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
    const auto trained = view_names((*r)->dataset.train);
    EXPECT_EQ(std::ranges::count(trained, pictures + "a.png"), 1) << imagesFolder;
    EXPECT_EQ(std::ranges::count_if(trained, [](const std::string& p) { return p.starts_with("sparse/"); }), 0) << imagesFolder;
    // The exact list is checked just for this layout. In the other one database.db lies beside the
    // pictures, and the test makes no claim about that name.
    if (imagesFolder) {
      EXPECT_EQ(trained, (std::vector<std::string>{"images/a.png"}));
    }
    for (const char* name : {"images.bin", "cameras.bin"})
      EXPECT_EQ(std::ranges::count((*r)->warnings, std::string("Skipped '") + name + "': image file not found"), 1)
          << name << " " << imagesFolder;
  }
}

TEST(ColmapDataset, BadCamerasAndMissingCameraIds) {
  TempDir dir;
  // Camera 2 has a size of 0x0, but no image refers to it, so it must not disturb the load. All
  // three images use the FOV camera 1.
  std::vector<ColmapCamera> cams = {{1, ColmapCameraModel::Fov, 100, 100, {50, 50, 50, 50, 0.1}}, pinhole(2, 0, 0)};
  // Bad numbers in a pose cost just that view and leave a warning; the other two images still
  // load.
  auto nan_image = image(3, "c.png", 1);
  nan_image.rotation = {NAN, 0, 0, 0};
  write_colmap(dir, "s", {image(1, "a.png", 1), image(2, "b.png", 1), nan_image}, cams);
  for (const char* f : {"a.png", "b.png", "c.png", "masks/a.png"}) dir.write(f, "x");
  LogCapture log;
  auto r = load_colmap_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r);
  // The third warning belongs to c.png: its camera is converted before the view is dropped for its
  // nan values.
  EXPECT_EQ(log.messages(LogLevel::Warn).size(), 3u);  // once per visited FOV image
  EXPECT_EQ((*r)->warnings, (std::vector<std::string>{"Skipped 'c.png': camera contains nan or inf values"}));
  const auto& a = (*r)->dataset.train->views[0];
  // masks/a.png is attached to the view as its mask, and its presence turns the alpha mode to
  // Masked.
  EXPECT_EQ(a.image.mask_path, fs::path("masks/a.png"));
  EXPECT_EQ(a.image.alpha_mode, AlphaMode::Masked);
  // The FOV distortion is not carried over: the view becomes a plain pinhole, which is what the
  // log warnings accompany.
  EXPECT_EQ(a.camera.model, CameraModel::pinhole());

  // An unknown camera ID fails the whole load, unlike a nan pose, and does so although the picture
  // exists.
  TempDir missing;
  write_colmap(missing, "s", {image(1, "a.png", 9)});
  missing.write("a.png", "x");
  auto m = load_colmap_dataset(mount(missing), LoadDatasetConfig{});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "Error when decoding format: Image 'a.png' references camera ID 9 which doesn't exist in camera data");
}

// A model written by the structure-from-motion tool names each photo by the bytes of its file
// name; a name that is not UTF-8 finds that very file, and messages show it decoded for display.
TEST(ColmapDataset, ImageNamesThatAreNotUtf8FindTheirFiles) {
  TempDir dir;
  // The first two names differ in a single byte that is not valid UTF-8. Decoded for lookup, both
  // would turn into the same text and could no longer be told apart.
  write_colmap(dir, "sparse/0", {image(1, "caf\xE9.png"), image(2, "caf\xE8.png"), image(3, "gone\xE9.png")});
  dir.write("images/caf\xE9.png", "x");
  dir.write("images/caf\xE8.png", "x");
  auto r = load_colmap_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
  // Names sort by their raw bytes, so E8 comes before E9 although its image has the higher ID.
  EXPECT_EQ(view_names((*r)->dataset.train), (std::vector<std::string>{"images/caf\xE8.png", "images/caf\xE9.png"}));
  // The three bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character, which stands
  // in for the undecodable byte in messages.
  EXPECT_EQ((*r)->warnings, (std::vector<std::string>{"Skipped 'gone\xEF\xBF\xBD.png': image file not found"}));
}

TEST(ColmapDataset, PointsOfTheModelFolder) {
  TempDir dir;
  write_colmap(dir, "sparse/0", {image(1, "a.png")});
  dir.write("a.png", "x");
  std::vector<ColmapPoint3D> pts;
  // Each point's x equals its index, so the splat positions show which points were kept.
  for (int i = 0; i < 1000; ++i) pts.push_back({i, {float(i), 0, 0}, {255, 0, 127}, {}});
  dir.write("sparse/0/points3D.bin", points_bin(pts));
  // Points outside the chosen model's folder must add nothing: the expected total matches one file
  // of 1000 points.
  dir.write("elsewhere/points3D.txt", points_txt(pts));
  LoadDatasetConfig config;
  config.subsample_points = 3;
  LogCapture log;
  auto r = load_colmap_dataset(mount(dir), config);
  ASSERT_TRUE(r && *r && (*r)->init_splats);
  const auto& init = *(*r)->init_splats;
  // Every third point from index 0 to 999 is kept: 999 / 3 + 1 = 334.
  EXPECT_EQ(init.data.num_splats(), 334u);
  EXPECT_EQ(init.total_splats, 334u);
  // Means are packed as x, y, z, so index 3 is the x of the second splat, which was point 3.
  EXPECT_EQ(init.data.means[3], 3.0f);
  // Colours become zeroth-order spherical harmonics: (c / 255 - 0.5) / 0.2820948. So 255 gives
  // 1.7724538, 0 gives the negative of that, and 127 gives -0.0069508.
  EXPECT_NEAR((*init.data.sh_coeffs)[0], 1.7724538f, 1e-6);
  EXPECT_NEAR((*init.data.sh_coeffs)[1], -1.7724538f, 1e-6);
  EXPECT_NEAR((*init.data.sh_coeffs)[2], -0.0069508f, 1e-6);
  auto info = log.messages(LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Starting from colmap points: 334"), info.end());

  // A points file with comments alone is neither an error nor an empty cloud: the initial splats
  // are simply absent.
  TempDir comments;
  write_colmap(comments, "m", {image(1, "a.png")});
  comments.write("a.png", "x");
  comments.write("m/points3D.txt", "# nothing\n");
  auto c = load_colmap_dataset(mount(comments), LoadDatasetConfig{});
  ASSERT_TRUE(c && *c);
  EXPECT_FALSE((*c)->init_splats);
}

TEST(ColmapDataset, PoseInvertsWorldToCamera) {
  // A camera rotated 90 degrees about y, at world position (1, 2, 3).
  const float s = std::sqrt(0.5f);
  const std::array<float, 4> q{s, 0, s, 0};  // w, x, y, z
  // t = -R c
  const std::array<float, 3> c{1, 2, 3};
  // R about y by 90: x' = z, z' = -x
  const std::array<float, 3> t{-(c[2]), -(c[1]), -(-c[0])};
  auto pose = colmap_pose(q, t);
  EXPECT_NEAR(pose.position[0], 1, 1e-5);
  EXPECT_NEAR(pose.position[1], 2, 1e-5);
  EXPECT_NEAR(pose.position[2], 3, 1e-5);
  // The input quaternion has w first, the pose has it last: index 1 is y, negated by the
  // inversion, and index 3 is w, unchanged.
  EXPECT_NEAR(pose.rotation[1], -s, 1e-6);  // the conjugate rotation
  EXPECT_NEAR(pose.rotation[3], s, 1e-6);
}

std::string transforms(const std::string& body) { return "{" + body + "}"; }
const std::string kIdentity = "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]";

// Extra is pasted in as raw JSON after the matrix, so it has to begin with a comma.
std::string frame(const std::string& path, const std::string& extra = "") {
  return "{\"file_path\": \"" + path + "\", \"transform_matrix\": " + kIdentity + extra + "}";
}

TEST(NerfstudioDataset, FieldOfViewInference) {
  TempDir dir;
  // A real PNG is needed, as the JSON gives no width or height and fov_y depends on them.
  dir.write("img/a.png", make_png(1000, 500, 3));
  dir.write("transforms.json", transforms("\"camera_angle_x\": 1.5707963267948966, \"frames\": [" + frame("img/a.png") + "]"));
  auto r = load_nerfstudio_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
  const auto& cam = (*r)->dataset.train->views[0].camera;
  EXPECT_NEAR(cam.fov_x, std::numbers::pi / 2, 1e-9);
  // A 90 degree angle over 1000 pixels means a focal length of 500, so half the height gives 250 /
  // 500 = 0.5.
  EXPECT_NEAR(cam.fov_y, 2 * std::atan(0.5), 1e-9);
  EXPECT_EQ(cam.position, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(cam.center_uv, (std::array<float, 2>{0.5f, 0.5f}));
  // The size read from the picture serves the field of view but is not recorded on the view;
  // known_size stays empty.
  EXPECT_FALSE((*r)->dataset.train->views[0].image.known_size);

  TempDir d2;
  // This file cannot be decoded, so the size must come from w and h. The frame names it without
  // its extension, and the JSON's own file name is in mixed case; both still have to be found.
  d2.write("train/r_0.png", "x");
  d2.write("Transforms.JSON", transforms("\"fl_y\": 250, \"w\": 1920, \"h\": 500, \"cx\": 960, \"frames\": [" + frame("train/r_0") +
                                          "," + frame("missing/r_1") + "]"));
  LogCapture log;
  auto r2 = load_nerfstudio_dataset(mount(d2), LoadDatasetConfig{});
  ASSERT_TRUE(r2 && *r2) << (r2 ? "" : r2.error().message());
  EXPECT_EQ((*r2)->warnings, (std::vector<std::string>{"Skipped 'missing/r_1': image file not found"}));
  const auto& c2 = (*r2)->dataset.train->views[0].camera;
  // With fl_y = 250 and h = 500, half the height over the focal length is 1, hence 90 degrees. The
  // missing fl_x is taken from fl_y: 960 / 250 equals 1920 / 500.
  EXPECT_NEAR(c2.fov_y, std::numbers::pi / 2, 1e-9);
  EXPECT_NEAR(c2.fov_x, 2 * std::atan(1920.0 / 500.0), 1e-9);
  EXPECT_EQ(c2.center_uv, (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ((*r2)->dataset.train->views[0].image.path, fs::path("train/r_0.png"));
}

TEST(NerfstudioDataset, Errors) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Positions count from 1 and point at the last character of the offending token: in the
  // duplicate case the second "fl_x" spans columns 13 to 18. A missing field is reported at the
  // closing brace of its object.
  const std::vector<Case> cases = {
      {transforms("\"frames\": [" + frame("a.png") + "]"),
       "Error decoding camera parameters: Must have some kind of focal length"},
      {transforms("\"fl_x\": 5, \"camera_model\": \"OpenCV\", \"frames\": [" + frame("a.png") + "]"),
       "Error decoding camera parameters: Unsupported nerfstudio camera_model `OpenCV`"},
      {transforms("\"fl_x\": 5, \"frames\": [{\"file_path\": \"a.png\", \"transform_matrix\": [[1,0,0],[0,1,0]]}]"),
       "Error when decoding format: frame 'a.png' has a 6-element transform_matrix, expected a 4x4 (16 elements)"},
      {transforms("\"fl_x\": 5, \"fl_x\": 6, \"frames\": []"), "Error decoding JSON: duplicate field `fl_x` at line 1 column 18"},
      {transforms("\"fl_x\": 5"), "Error decoding JSON: missing field `frames` at line 1 column 11"},
      {transforms("\"frames\": [{\"file_path\": \"a.png\"}]"),
       "Error decoding JSON: missing field `transform_matrix` at line 1 column 34"},
      {"{\n \"frames\": [\n  {\"file_path\": 3, \"transform_matrix\": []}]}",
       "Error decoding JSON: invalid type: number 3, expected a string at line 3 column 17"},
      {"{\"fl_x\": \"5\", \"frames\": []}", "Error decoding JSON: invalid type: string \"5\", expected f64 at line 1 column 12"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // None of the cases gives w and h, so a readable picture keeps an image-size error from taking
    // the place of the expected message.
    dir.write("a.png", make_png(4, 4, 3));
    dir.write("transforms.json", c.json);
    auto r = load_nerfstudio_dataset(mount(dir), LoadDatasetConfig{});
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Text after the closing brace is refused. Just a fragment of the message is compared, so its
  // wording may vary.
  TempDir trailing;
  trailing.write("transforms.json", "{\"frames\": []} x");
  auto t = load_nerfstudio_dataset(mount(trailing), LoadDatasetConfig{});
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().message().find("line 1, column"), std::string::npos) << t.error().message();
  // The picture exists but yields no size, which fails the load; a picture that is absent would be
  // skipped with a warning.
  TempDir no_size;
  no_size.write("a.png", "not an image");
  no_size.write("transforms.json", transforms("\"fl_x\": 5, \"frames\": [" + frame("a.png") + "]"));
  auto n = load_nerfstudio_dataset(mount(no_size), LoadDatasetConfig{});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "Error loading image in data: could not determine image dimensions for a.png");
}

TEST(NerfstudioDataset, EvaluationFilesAndSplit) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) dir.write("f" + std::to_string(i) + ".png", "x");
  std::string frames;
  for (int i = 0; i < 10; ++i) frames += (i ? "," : "") + frame("f" + std::to_string(i) + ".png");
  // Size and focal length are given here, so the pictures never need to be decoded.
  const std::string common = "\"fl_x\": 5, \"w\": 10, \"h\": 10, \"frames\": [";
  dir.write("transforms.json", transforms(common + frames + "]"));
  LoadDatasetConfig eight;
  eight.eval_split_every = 8;
  auto r = load_nerfstudio_dataset(mount(dir), eight);
  ASSERT_TRUE(r && *r);
  // With a step of 8, positions 0 and 8 of the ten frames are held out and the other 8 train.
  EXPECT_EQ(view_names(*(*r)->dataset.eval), (std::vector<std::string>{"f0.png", "f8.png"}));
  EXPECT_EQ((*r)->dataset.train->views.size(), 8u);

  TempDir pair;
  pair.write("a.png", "x");
  pair.write("b.png", "x");
  pair.write("transforms_train.json", transforms(common + frame("a.png") + "]"));
  pair.write("transforms_val.json", transforms(common + frame("b.png") + "]"));
  // The split setting is still on, but a separate evaluation file overrides it: splitting would
  // have moved a.png, at position 0, out of training.
  auto p = load_nerfstudio_dataset(mount(pair), eight);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(view_names((*p)->dataset.train), (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(view_names(*(*p)->dataset.eval), (std::vector<std::string>{"b.png"}));

  TempDir only_val;
  only_val.write("b.png", "x");
  only_val.write("transforms_val.json", transforms(common + frame("b.png") + "]"));
  auto v = load_nerfstudio_dataset(mount(only_val), LoadDatasetConfig{});
  ASSERT_TRUE(v && *v);
  // With no training file, the same views serve for both training and evaluation.
  EXPECT_EQ(view_names((*v)->dataset.train), view_names(*(*v)->dataset.eval));
}

// One good row among several faulty ones: it checks which rows are dropped with a warning, which
// silently, and how the good one becomes a camera.
TEST(RealityCaptureDataset, RowsBecomeViews) {
  TempDir dir;
  dir.write("photos/IMG_1.jpg", make_jpeg(400, 300));
  dir.write("photos/img_2.jpg", make_jpeg(400, 300));
  // Files without the required columns must be passed over until the real table is found.
  dir.write("notes.csv", "a,b,c\n1,2,3\n");
  dir.write("cams.csv",
            "\xEF\xBB\xBFunused\n");  // a byte-order mark before a non-required column is harmless but this file has no header
  // The table starts with a blank line and uses CRLF endings. img_1.JPG has to match
  // photos/IMG_1.jpg despite the case and the folder, and the row with an empty name vanishes
  // without a warning.
  dir.write("rc.csv",
            "\r\n#name,x,y,alt,heading,pitch,roll,f,px,py,k1,k2,k3,k4,t1,t2\r\n"
            "img_1.JPG,1,2,3,0,0,0,36,0.01,0,0,0,0,0.5,0,0\r\n"
            "missing.jpg,0,0,0,0,0,0,36,0,0,0,0,0,0.5,0,0\r\n"
            ",1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\r\n"
            "img_2.jpg,nan,0,0,90,0,0,36,0,0,0.1,0,0,0,0,0\r\n");
  LogCapture log;
  auto r = load_realitycapture_dataset(mount(dir), LoadDatasetConfig{});
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
  // Two rows have a k4 of 0.5, yet the warning about it appears once.
  EXPECT_EQ((*r)->warnings, (std::vector<std::string>{
                                "RealityCapture brown4 radial term (k4) isn't supported; approximating with brown3",
                                "Skipped 'missing.jpg': image file not found",
                                "Skipped 'img_2.jpg': camera contains nan or inf values"}));
  ASSERT_EQ((*r)->dataset.train->views.size(), 1u);
  const auto& cam = (*r)->dataset.train->views[0].camera;
  EXPECT_EQ(cam.position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_NEAR(cam.fov_x, 2 * std::atan(0.5), 1e-9);  // f = 36 mm: focal equals the larger side
  // The focal length is 400 pixels for the 400x300 picture, so half the height gives 150 / 400 =
  // 0.375.
  EXPECT_NEAR(cam.fov_y, 2 * std::atan(0.375), 1e-9);
  // The principal point is an offset from the centre: 0.5 + 0.01.
  EXPECT_FLOAT_EQ(cam.center_uv[0], 0.51f);
  // heading, pitch, roll 0: the camera looks down world -z with image y along world -y.
  EXPECT_NEAR(std::abs(cam.rotation[0]), 1.0f, 1e-6);
}

// Column order, case, surrounding spaces and extra columns do not matter. A '#' is accepted
// directly before the name, but a space after it, a missing column (roll) or a byte-order mark
// stuck to the name makes the line no header.
TEST(RealityCaptureDataset, HeaderRules) {
  EXPECT_TRUE(parse_realitycapture_header("#name,x,y,alt,heading,pitch,roll,f"));
  EXPECT_TRUE(parse_realitycapture_header(" F , Roll,PITCH,heading,alt,y,x,NAME,extra"));
  EXPECT_FALSE(parse_realitycapture_header("# name,x,y,alt,heading,pitch,roll,f"));
  EXPECT_FALSE(parse_realitycapture_header("name,x,y,alt,heading,pitch,f"));
  EXPECT_FALSE(parse_realitycapture_header("\xEF\xBB\xBFname,x,y,alt,heading,pitch,roll,f"));
}

TEST(LoadDataset, FormatPrecedenceAndInitPly) {
  TempDir both;
  write_colmap(both, "sparse/0", {image(1, "a.png")});
  both.write("a.png", "x");
  // Colmap takes precedence: had this broken JSON decided the outcome, the load would have failed.
  both.write("transforms.json", "{ broken");
  auto b = load_dataset(mount(both), LoadDatasetConfig{});
  ASSERT_TRUE(b) << b.error().message();

  TempDir images_only;
  images_only.write("a.png", "x");
  auto none = load_dataset(mount(images_only), LoadDatasetConfig{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Format not recognized: only colmap, nerfstudio json and RealityCapture csv are supported");

  TempDir all_missing;
  // A skipped picture is a warning, but once no training view is left the load becomes an error.
  all_missing.write("transforms.json", transforms("\"fl_x\": 5, \"frames\": [" + frame("gone.png") + "]"));
  auto empty = load_dataset(mount(all_missing), LoadDatasetConfig{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "Error when decoding format: dataset contains no usable training views (all images missing or filtered out)");

  splat_files::HostSplats one{{1, 2, 3, 1, 0, 0, 0, -1, -1, -1}, {0.1f, 0.2f, 0.3f}, {0.5f}, 1};
  auto ply = splat_files::export_splat_ply(one, std::nullopt);
  const std::string ply_text(ply->begin(), ply->end());
  splat_files::HostSplats two = one;
  // The two clouds differ in the first x, 1 against 9, which tells the loads below which file was
  // used.
  two.transforms[0] = 9;
  auto ply2 = splat_files::export_splat_ply(two, std::nullopt);
  const std::string ply2_text(ply2->begin(), ply2->end());

  both.write("a/points.ply", ply_text);
  both.write("b/init.ply", ply2_text);
  // This path sorts after b/init.ply, so the next load shows that the name init.ply wins over the
  // last path.
  both.write("c/INIT.PLY", ply_text);
  LogCapture log;
  auto with_init = load_dataset(mount(both), LoadDatasetConfig{});
  ASSERT_TRUE(with_init && with_init->init_splats);
  EXPECT_EQ(with_init->init_splats->data.means[0], 9.0f);
  auto info = log.messages(LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Using ply \"b/init.ply\" as initial point cloud."), info.end());

  fs::remove(both.path() / "b/init.ply");
  auto last = load_dataset(mount(both), LoadDatasetConfig{});
  ASSERT_TRUE(last && last->init_splats);
  EXPECT_EQ(last->init_splats->data.means[0], 1.0f);  // c/INIT.PLY sorts last

  // Both remaining files gave x = 1, so the value alone does not tell them apart. Breaking this
  // one while a/points.ply stays good shows that it is the one chosen, and that the loader reports
  // the failure instead of falling back to the other.
  both.write("c/INIT.PLY", "not a ply");
  auto broken = load_dataset(mount(both), LoadDatasetConfig{});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Failed to load initial point cloud: missing PLY header");
}

}  // namespace
}  // namespace vrenna::dataset

namespace vrenna::dataset {
namespace {

TEST(NerfstudioDataset, DeepNestingIsRefused) {
  testing::TempDir dir;
  // The brackets are balanced, so depth is the only ground for refusal, and it counts even inside
  // a field the loader has no use for. They start at column 21, which puts the 127th at column
  // 147.
  std::string deep = "{\"frames\": [], \"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  dir.write("transforms.json", deep);
  auto r = load_nerfstudio_dataset(*VrennaVfs::from_path(dir.path()), LoadDatasetConfig{});
  ASSERT_FALSE(r);
  // The object is the first level; the 127th bracket after it is one too many.
  EXPECT_EQ(r.error().message(), "Error decoding JSON: recursion limit exceeded at line 1 column 147");
}

}  // namespace
}  // namespace vrenna::dataset
