// A dataset's views train from the very files its model names: the import takes the files by the
// rule training finds them by (engine/include/orvale_vrenna_names.h), and training's own loader,
// linked in for the comparison, then reads the project's training input. Every fixture goes
// through both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/common/tests/turkish_locale.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "engine/dataset/formats.h"
#include "engine/dataset/image.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/include/orvale_vrenna_names.h"

namespace ot {

namespace COLMAPDatasetTransfer {
void PrintTo(const LeftOutItem& item, std::ostream* out) {
  *out << item.name << (item.takenAs.empty() ? "" : " as " + item.takenAs) << ": " << item.reason;
}
}  // namespace COLMAPDatasetTransfer

namespace {

namespace fs = std::filesystem;
namespace Transfer = COLMAPDatasetTransfer;

// Letters of every script lower-cased, nothing composed, bytes that are not UTF-8 left as they
// are (two such names stay two), in every locale.
TEST(TrainingImageNames, LowerCasesKeepingEveryOtherByte) {
  struct Case {
    std::string_view text, lowered;
  };
  for (const Case& c : {Case{"Frame_00001.JPG", "frame_00001.jpg"}, Case{"\u00c9CLAIR.jpg", "\u00e9clair.jpg"},
                        Case{"E\u0301CLAIR", "e\u0301clair"}, Case{" A ", " a "},
                        Case{"\u039a\u0391\u039c\u0395\u03a1\u0391", "\u03ba\u03b1\u03bc\u03b5\u03c1\u03b1"},
                        Case{"CAF\xC9\u00c9", "caf\xC9\u00e9"}}) {
    EXPECT_EQ(orvale_vrenna::lowerCasedKeepingBytes(c.text), c.lowered) << c.text;
  }
  const TurkishLocale turkish;
  EXPECT_EQ(orvale_vrenna::lowerCasedKeepingBytes("ISTANBUL"), "istanbul");
  EXPECT_EQ(orvale_vrenna::imageLookupKey(".\\Sub//./A.JPG"), "/sub/a.jpg");
  EXPECT_EQ(orvale_vrenna::imageLookupKey("a.jpg "), "/a.jpg ");
  EXPECT_EQ(orvale_vrenna::imageLookupKey("../a.jpg"), "/../a.jpg");
}

// A small JPEG of this size whose pixels tell it from every other fixture.
std::string jpeg(int width, int height) {
  return vrenna::dataset::testing::make_jpeg(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, bytes);
}

bool writeTiff(const fs::path& file, int width, int height) {
  fs::create_directories(file.parent_path());
  auto output = OIIO::ImageOutput::create(file.string());
  if (!output) return false;
  const OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  const std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3, 90);
  return output->open(file.string(), spec) && output->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && output->close();
}

std::pair<int, int> storedSize(const fs::path& file) {
  auto input = OIIO::ImageInput::open(file.string());
  if (!input) return {0, 0};
  return {input->spec().width, input->spec().height};
}

class TrainingImageNamesTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project_.url = folder_ / "Scene.orvaletamrik";
    fs::create_directories(project_.url);
  }
  OrvaleProject project_;
};

// With another view's smaller copy in a folder beside it, a photo missing at its path, several
// files ending with a name, a name whose file differs in case and needs converting, a name with
// "./", one with a trailing space and one that is a named pipe: the import takes exactly the
// files the model's names take, lists the rest, and training loads each view from the picture
// the model names.
TEST_F(TrainingImageNamesTest, EachViewTrainsFromTheFileItsModelNames) {
  const auto dataset = folder_ / "dataset";
  const auto images = dataset / "images";
  struct Case {
    std::string name;  // in the model
    // The dataset's picture it must train from, below images/ (none: it trains from none), and
    // the size that tells that picture.
    std::optional<std::string> source;
    std::pair<int, int> size;
  };
  const std::vector<Case> cases = {
      {"frame_00001.jpg", "frame_00001.jpg", {40, 24}},
      {"b.jpg", "sub/b.jpg", {36, 20}},
      {"c.tif", "C.tif", {28, 18}},
      {"./d.jpg", "d.jpg", {26, 14}},
      {"e.jpg", std::nullopt, {}},
      {"f.jpg ", std::nullopt, {}},
      {"g.jpg", std::nullopt, {}},
  };
  put(images / "frame_00001.jpg", jpeg(40, 24));
  put(images / "a" / "frame_00001.jpg", jpeg(20, 12));  // another view's smaller copy
  put(images / "sub" / "b.jpg", jpeg(36, 20));
  ASSERT_TRUE(writeTiff(images / "C.tif", 28, 18));
  put(images / "d.jpg", jpeg(26, 14));
  put(images / "x" / "e.jpg", jpeg(22, 12));
  put(images / "y" / "e.jpg", jpeg(24, 12));
  put(images / "f.jpg ", jpeg(24, 14));
  ASSERT_EQ(::mkfifo((images / "g.jpg").c_str(), 0600), 0);
  std::vector<testing::TestImage> records;
  for (const auto& c : cases) records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = c.name});
  testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});

  const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project_, [](const auto&) {});
  const std::string lacking = "the model uses it, but the dataset holds no such file";
  EXPECT_EQ(result.leftOut,
            (std::vector<Transfer::LeftOutItem>{
                {"images/a/frame_00001.jpg", "the model does not use it"},
                {"images/b.jpg", lacking + ": it trains from images/sub/b.jpg, the only file whose path ends with its name"},
                {"images/e.jpg", lacking + ", and the paths of 2 files end with its name: it trains from none of them"},
                {"images/f.jpg ", "the model uses it, but its name ends with white space after \".jpg\", and the import takes a picture "
                          "only by the extension its name ends with"},
                {"images/g.jpg", "the model uses it, but it is a named pipe (FIFO), not a regular file, and the import reads none"},
                {"images/x/e.jpg", "the model does not use it"},
                {"images/y/e.jpg", "the model does not use it"}}));
  EXPECT_EQ(result.imageCount, 4);
  EXPECT_EQ(result.personsImageNames, (std::map<std::string, std::string>{{"C.jpg", "C.tif"}}));

  // The model names each file the project holds as it is spelled.
  std::vector<std::string> modelNames;
  for (const auto& camera : readSparseCameras(result.outputURL / "0" / "images.bin")) modelNames.push_back(camera.imageName);
  std::ranges::sort(modelNames);
  EXPECT_EQ(modelNames, (std::vector<std::string>{"C.jpg", "d.jpg", "e.jpg", "f.jpg ", "frame_00001.jpg", "g.jpg", "sub/b.jpg"}));

  // Training's own loader on the training input: each view from its picture, no word of
  // another file taken in place of one.
  const auto input = prepareTrainingInputDataset(project_, result.imagesURL.parent_path(), trainingInputDatasetURL(project_.url));
  auto vfs = vrenna::dataset::VrennaVfs::from_path(input);
  ASSERT_TRUE(vfs);
  const auto loaded = vrenna::dataset::load_colmap_dataset(*vfs, vrenna::dataset::LoadDatasetConfig{});
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "no COLMAP model" : loaded.error().message());
  std::map<std::string, std::pair<int, int>> trained;
  for (const auto& view : (*loaded)->dataset.train->views) trained[view.image.path.string()] = storedSize(input / view.image.path);
  EXPECT_EQ(trained, (std::map<std::string, std::pair<int, int>>{{"images/C.jpg", {28, 18}},
                                                                 {"images/d.jpg", {26, 14}},
                                                                 {"images/frame_00001.jpg", {40, 24}},
                                                                 {"images/sub/b.jpg", {36, 20}}}));
  for (const auto& c : cases) {
    if (c.source) {
      EXPECT_EQ(storedSize(images / *c.source), c.size) << c.name;
    }
  }
  EXPECT_EQ((*loaded)->warnings, (std::vector<std::string>{"Skipped 'e.jpg': image file not found",
                                                           "Skipped 'f.jpg ': image file not found",
                                                           "Skipped 'g.jpg': image file not found"}));
}

// Each view training's own loader reads from the project's training input, by the name the
// person gave its picture (the record's name for a copy of another name), with the stored size
// of the picture it trains from, and whether it has a mask; and the loader's warnings.
struct TrainedViews {
  std::map<std::string, std::pair<int, int>> sizes;
  std::vector<std::string> masked;
  // The alpha training's image loader gives the view's first pixel, for a masked view: the grey
  // level that tells the mask it merged.
  std::map<std::string, int> maskLevels;
  std::vector<std::string> warnings;
};

TrainedViews trainedViews(const OrvaleProject& project, const Transfer::ImportResult& result) {
  TrainedViews views;
  const auto input = prepareTrainingInputDataset(project, result.imagesURL.parent_path(), trainingInputDatasetURL(project.url));
  auto vfs = vrenna::dataset::VrennaVfs::from_path(input);
  if (!vfs) {
    ADD_FAILURE() << "no training input";
    return views;
  }
  const auto loaded = vrenna::dataset::load_colmap_dataset(*vfs, vrenna::dataset::LoadDatasetConfig{});
  if (!loaded || !*loaded) {
    ADD_FAILURE() << (loaded ? "no COLMAP model" : loaded.error().message());
    return views;
  }
  for (const auto& view : (*loaded)->dataset.train->views) {
    const auto name = view.image.path.lexically_relative("images").string();
    const auto persons = result.personsImageNames.find(name);
    const auto shown = persons == result.personsImageNames.end() ? name : persons->second;
    views.sizes[shown] = storedSize(input / view.image.path);
    if (!view.image.mask_path) continue;
    views.masked.push_back(shown);
    const auto image = vrenna::dataset::load_view_image(view.image);
    if (!image) {
      ADD_FAILURE() << shown << ": " << image.error().message;
      continue;
    }
    views.maskLevels[shown] = image->has_alpha() ? image->pixels[static_cast<std::size_t>(image->channels) - 1] : -1;
  }
  views.warnings = (*loaded)->warnings;
  return views;
}

// Fault: photos in a folder named "masks" (any case) came in under their own paths, and training
// then took masks/x.jpg for the mask of x.jpg and trained no view from it, and Masks/y.jpg for the
// mask of y.jpg and of itself. They come in under a folder of another name, which the person is
// told, and every view trains from its own picture with no mask.
TEST_F(TrainingImageNamesTest, PhotosInAFolderNamedMasksTrainAsViewsOfTheirOwn) {
  const auto dataset = folder_ / "dataset";
  const std::map<std::string, std::pair<int, int>> pictures = {
      {"x.jpg", {40, 24}}, {"masks/x.jpg", {36, 20}}, {"y.jpg", {28, 18}}, {"Masks/y.jpg", {26, 14}}};
  std::vector<testing::TestImage> records;
  for (const auto& [name, size] : pictures) {
    put(dataset / "images" / name, jpeg(size.first, size.second));
    records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = name});
  }
  testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});

  const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project_, [](const auto&) {});
  const std::string why = "in a folder named \"masks\", training would take it for another picture's mask";
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{{"images/Masks/y.jpg", why, "images/Masks photos/y.jpg"},
                                                                {"images/masks/x.jpg", why, "images/masks photos/x.jpg"}}));
  EXPECT_EQ(result.imageCount, 4);
  const auto views = trainedViews(project_, result);
  EXPECT_EQ(views.sizes, pictures);
  EXPECT_TRUE(views.masked.empty()) << views.masked.front();
  EXPECT_TRUE(views.warnings.empty()) << views.warnings.front();
}

// Fault: "..jpg" came in as "jpg", which trained no view and was named nowhere; ".jpg" and
// "sub/.JPG", JPEGs the model names, were refused as no picture; and where the name a hidden
// picture or a converted one would show by was taken, the import chose a name one byte past what
// a file system takes and refused the dataset, naming a file it does not hold. Each comes in
// under a name that shows and keeps its extension, within the limit, and trains its view.
TEST_F(TrainingImageNamesTest, NamesOfDotsAndLongNamesTrainTheirViews) {
  const auto dataset = folder_ / "dataset";
  const auto images = dataset / "images";
  const std::string longStem(250, 'a');
  const std::string longTiffStem(251, 'b');
  const std::map<std::string, std::pair<int, int>> pictures = {{".jpg", {40, 24}},
                                                               {"sub/.JPG", {36, 20}},
                                                               {"..jpg", {34, 18}},
                                                               {longStem + ".jpg", {32, 16}},
                                                               {"." + longStem + ".jpg", {30, 16}},
                                                               {longTiffStem + ".jpg", {28, 14}},
                                                               {longTiffStem + ".tif", {26, 14}}};
  std::vector<testing::TestImage> records;
  for (const auto& [name, size] : pictures) {
    if (name.ends_with(".tif")) ASSERT_TRUE(writeTiff(images / name, size.first, size.second));
    else put(images / name, jpeg(size.first, size.second));
    records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = name});
  }
  testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});

  const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project_, [](const auto&) {});
  EXPECT_TRUE(result.leftOut.empty()) << result.leftOut.front().name << ": " << result.leftOut.front().reason;
  EXPECT_EQ(result.imageCount, 7);
  for (const auto& [name, persons] : result.personsImageNames) {
    EXPECT_FALSE(fs::path(name).filename().string().starts_with('.')) << name;
    EXPECT_LE(fs::path(name).filename().string().size(), 255u) << name;
    EXPECT_EQ(fs::path(name).extension().string().empty(), false) << name;
  }
  const auto views = trainedViews(project_, result);
  EXPECT_EQ(views.sizes, pictures);
  EXPECT_TRUE(views.warnings.empty()) << views.warnings.front();
}

// Fault: a model naming "été.jpg" with each accented letter one character (NFC), beside the file
// whose name spells them as a letter and a combining accent (NFD), was told in two lines that
// contradict each other for what reads as one name: the model's name "holds no such file", the
// file "the model does not use it". The two are taken for one name: the model names the file as
// it is spelled, and the view trains from it. Where the file's name is also spelled so, the one
// spelled as the model spells it is taken.
TEST_F(TrainingImageNamesTest, ANameSpellingItsAccentsOtherwiseThanItsFileTrainsFromIt) {
  const auto dataset = folder_ / "dataset";
  const auto images = dataset / "images";
  const std::string composed = "\u00e9t\u00e9.jpg", decomposed = "e\u0301te\u0301.jpg";
  put(images / decomposed, jpeg(40, 24));
  put(images / "sub" / decomposed, jpeg(36, 20));
  put(images / "sub" / composed, jpeg(30, 16));
  testing::writeModel(dataset / "sparse" / "0", {{.id = 1, .name = composed}, {.id = 2, .name = "sub/" + composed}},
                      {{.id = 1}});

  const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project_, [](const auto&) {});
  EXPECT_EQ(result.leftOut, (std::vector<Transfer::LeftOutItem>{{"images/sub/" + decomposed, "the model does not use it"}}));
  std::vector<std::string> modelNames;
  for (const auto& camera : readSparseCameras(result.outputURL / "0" / "images.bin")) modelNames.push_back(camera.imageName);
  std::ranges::sort(modelNames);
  EXPECT_EQ(modelNames, (std::vector<std::string>{decomposed, "sub/" + composed}));
  const auto views = trainedViews(project_, result);
  EXPECT_EQ(views.sizes, (std::map<std::string, std::pair<int, int>>{{decomposed, {40, 24}}, {"sub/" + composed, {30, 16}}}));
  EXPECT_TRUE(views.warnings.empty()) << views.warnings.front();
}

// Fault: photos in a folder named "masks" with no images/ folder were each told twice ("the
// dataset holds no such file: it trains from masks/a.jpg", then "renamed to masks
// photos/a-2.jpg"); "u/../v.jpg ... trains from no file" stood beside "v.jpg: the model does not
// use it"; and a file named "a\x.jpg" came in as "a/x-2.jpg" without a word. Each picture is told
// in one line, true of what training then does, and each view trains from its own picture.
TEST_F(TrainingImageNamesTest, EachPictureIsToldOnceAndTruly) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::pair<int, int>>> files;  // below the dataset
    std::vector<std::string> modelNames;
    std::vector<Transfer::LeftOutItem> told;
    std::map<std::string, std::pair<int, int>> trained;  // by the person's names of the pictures
  };
  const std::string masks = "in a folder named \"masks\", training would take it for another picture's mask";
  const std::vector<Case> cases = {
      {"photos in a masks folder, no images folder",
       {{"masks/a.jpg", {40, 24}}, {"masks/b.jpg", {36, 20}}},
       {"a.jpg", "b.jpg"},
       {{"masks/a.jpg", "the model names it a.jpg, and " + masks, "masks photos/a.jpg"},
        {"masks/b.jpg", "the model names it b.jpg, and " + masks, "masks photos/b.jpg"}},
       {{"masks/a.jpg", {40, 24}}, {"masks/b.jpg", {36, 20}}}},
      {"a name that climbs out with ..",
       {{"images/v.jpg", {40, 24}}, {"images/w.jpg", {36, 20}}, {"images/u/keep.txt", {0, 0}}},
       {"u/../v.jpg", "w.jpg"},
       {{"images/u/keep.txt", "it is not a picture of a kind the import takes"},
        {"images/v.jpg", "the model names it only as u/../v.jpg, a name that climbs out of a folder with \"..\", which "
                         "training does not follow, so no view trains from it"}},
       {{"w.jpg", {36, 20}}}},
      {"a backslash in a file's name",
       {{"images/a\\x.jpg", {40, 24}}, {"images/w.jpg", {36, 20}}},
       {"a\\x.jpg", "w.jpg"},
       {{"images/a\\x.jpg", "training reads the \"\\\" in its name as the end of a folder's name", "images/a/x-2.jpg"}},
       {{"a\\x.jpg", {40, 24}}, {"w.jpg", {36, 20}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto dataset = folder_ / ("dataset" + std::to_string(i));
    for (const auto& [file, size] : c.files)
      put(dataset / file, size.first > 0 ? jpeg(size.first, size.second) : std::string("kept"));
    std::vector<testing::TestImage> records;
    for (const auto& name : c.modelNames) records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = name});
    testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});
    OrvaleProject project;
    project.url = folder_ / ("Scene" + std::to_string(i) + ".orvaletamrik");
    fs::create_directories(project.url);
    const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project, [](const auto&) {});
    EXPECT_EQ(result.leftOut, c.told);
    EXPECT_EQ(trainedViews(project, result).sizes, c.trained);
  }
}

// A grey PNG mask of this size, every pixel at `level`, which training merges into its photo's
// alpha.
std::string greyMask(int width, int height, int level) {
  return vrenna::dataset::testing::make_png(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1,
                                            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height,
                                                                      static_cast<std::uint8_t>(level)));
}

// The bytes of a grey TIFF of this size, written at `file` on the way.
std::string tiff(const fs::path& file, int width, int height) {
  if (!writeTiff(file, width, height)) return {};
  auto bytes = readFile(file, 1 << 20);
  fs::remove(file);
  return bytes;
}

// Fault: a dataset's own masks, in images/masks/ or in masks/ beside images/, were left out and no
// view was masked. A mask that training's own rule gives to exactly one photo the project takes,
// as the nearest of its masks, comes in where that rule finds it for that photo alone, and
// training's loader masks that view with it; every other mask is told once, with why training
// does not use it, and its photo trains unmasked.
TEST_F(TrainingImageNamesTest, ADatasetsOwnMasksMaskTheirOwnPhotosAlone) {
  struct File {
    std::string path;   // below the dataset
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> modelNames;
    std::vector<Transfer::LeftOutItem> told;
    std::map<std::string, int> maskLevels;  // by the person's names of the photos
  };
  const auto noPhoto = [](const std::string& mask) -> Transfer::LeftOutItem {
    return {mask, "it lies in a folder named \"masks\", but by its name and folders it is the mask of no photo of the "
                  "dataset, so training does not use it"};
  };
  const std::vector<Case> cases = {
      {"images/masks/ beside the photos",
       {{"images/a.jpg", jpeg(40, 24)}, {"images/sub/b.jpg", jpeg(36, 20)},
        {"images/masks/a.png", greyMask(40, 24, 11)}, {"images/masks/sub/b.png", greyMask(36, 20, 22)}},
       {"a.jpg", "sub/b.jpg"},
       {},
       {{"a.jpg", 11}, {"sub/b.jpg", 22}}},
      {"Masks/ beside images/, one a .mask.png",
       {{"images/a.jpg", jpeg(40, 24)}, {"images/sub/b.jpg", jpeg(36, 20)},
        {"Masks/a.png", greyMask(40, 24, 33)}, {"Masks/sub/b.mask.png", greyMask(36, 20, 44)}},
       {"a.jpg", "sub/b.jpg"},
       {},
       {{"a.jpg", 33}, {"sub/b.jpg", 44}}},
      {"same-named photos at several depths",
       {{"images/x.jpg", jpeg(40, 24)}, {"images/p/x.jpg", jpeg(36, 20)}, {"images/p/q/x.jpg", jpeg(28, 18)},
        {"masks/x.png", greyMask(40, 24, 55)}, {"masks/p/x.png", greyMask(36, 20, 66)},
        {"masks/q/x.png", greyMask(28, 18, 77)}},
       {"x.jpg", "p/x.jpg", "p/q/x.jpg"},
       {},
       {{"x.jpg", 55}, {"p/x.jpg", 66}, {"p/q/x.jpg", 77}}},
      {"a mask of a photo that has one naming more of its folders",
       {{"images/p/x.jpg", jpeg(36, 20)}, {"masks/x.png", greyMask(36, 20, 5)}, {"masks/p/x.png", greyMask(36, 20, 66)}},
       {"p/x.jpg"},
       {{"masks/x.png", "by its name and folders it is a mask of images/p/x.jpg, but another, whose path names more of "
                        "that photo's folders, is its own, so training does not use it"}},
       {{"p/x.jpg", 66}}},
      {"one mask for photos of one name in two folders, two masks for one photo",
       {{"images/l/y.jpg", jpeg(40, 24)}, {"images/r/y.jpg", jpeg(36, 20)}, {"images/z.jpg", jpeg(28, 18)},
        {"masks/y.png", greyMask(40, 24, 88)}, {"masks/z.png", greyMask(28, 18, 99)},
        {"images/masks/z.png", greyMask(28, 18, 98)}},
       {"l/y.jpg", "r/y.jpg", "z.jpg"},
       {{"images/masks/z.png",
         "by their names and folders it and masks/z.png are masks of images/z.jpg alike, so training masks that photo "
         "with none of them"},
        {"masks/y.png", "by its name and folders it is the mask of images/l/y.jpg and images/r/y.jpg alike, so the "
                        "import does not bring it in, and training masks none of them with it"},
        {"masks/z.png", "by their names and folders it and images/masks/z.png are masks of images/z.jpg alike, so "
                        "training masks that photo with none of them"}},
       {}},
      {"a nested images folder, where the project's place of a mask would pass for another photo",
       {{"images/a/x.jpg", jpeg(40, 24)}, {"images/k/images/a/x.jpg", jpeg(36, 20)},
        {"masks/a/x.png", greyMask(40, 24, 12)}, {"masks/k/images/a/x.png", greyMask(36, 20, 13)}},
       {"a/x.jpg", "k/images/a/x.jpg"},
       {{"masks/a/x.png", "in the project it would be the mask of images/k/images/a/x.jpg too, so training does not "
                          "mask images/a/x.jpg with it"}},
       {{"k/images/a/x.jpg", 13}}},
      {"a mask of the wrong size, one no picture reader reads, one training would not read as it is, one of no "
       "photo, one of a photo left out",
       {{"images/a.jpg", jpeg(40, 24)}, {"images/b.jpg", jpeg(36, 20)}, {"images/c.jpg", jpeg(28, 18)},
        {"images/d.jpg", jpeg(26, 14)}, {"images/masks/a.png", greyMask(20, 12, 10)},
        {"images/masks/b.png", "no picture"}, {"masks/zz.png", greyMask(20, 12, 10)},
        {"masks/c.png", greyMask(28, 18, 10)}, {"masks/d.png", greyMask(26, 14, 21)},
        {"images/e.jpg", jpeg(24, 12)}, {"masks/e.tif", tiff(folder_ / "e.tif", 24, 12)}},
       {"a.jpg", "b.jpg", "d.jpg", "e.jpg"},
       {{"images/c.jpg", "the model does not use it"},
        {"images/masks/a.png",
         "it is 20 x 12 pixels and its photo is 40 x 24 pixels, so training does not mask images/a.jpg with it"},
        {"images/masks/b.png", "it is damaged or not a picture, so training does not mask images/b.jpg with it"},
        {"masks/c.png", "it is the mask of images/c.jpg, which the import leaves out, so training does not use it"},
        {"masks/e.tif", "training reads a mask only as a still JPEG, PNG or WebP of 8-bit samples, which it is not, so "
                        "training does not mask images/e.jpg with it"},
        noPhoto("masks/zz.png")},
       {{"d.jpg", 21}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto dataset = folder_ / ("masked" + std::to_string(i));
    for (const auto& file : c.files) put(dataset / file.path, file.bytes);
    std::vector<testing::TestImage> records;
    for (const auto& name : c.modelNames) records.push_back({.id = static_cast<std::uint32_t>(records.size() + 1), .name = name});
    testing::writeModel(dataset / "sparse" / "0", records, {{.id = 1}});
    OrvaleProject project;
    project.url = folder_ / ("Masked" + std::to_string(i) + ".orvaletamrik");
    fs::create_directories(project.url);
    const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project, [](const auto&) {});
    EXPECT_EQ(result.leftOut, c.told);
    const auto views = trainedViews(project, result);
    EXPECT_EQ(views.maskLevels, c.maskLevels);
    EXPECT_EQ(views.sizes.size(), c.modelNames.size());
    EXPECT_TRUE(views.warnings.empty()) << views.warnings.front();
  }
}

// A photo the import converts keeps its mask: the mask comes in by the converted copy's name, and
// a photo skipped for training takes its mask with it while the others keep theirs.
TEST_F(TrainingImageNamesTest, AConvertedOrSkippedPhotoKeepsItsOwnMaskAlone) {
  const auto dataset = folder_ / "dataset";
  ASSERT_TRUE(writeTiff(dataset / "images" / "t.tif", 40, 24));
  put(dataset / "images" / "u.jpg", jpeg(36, 20));
  put(dataset / "images" / "v.jpg", jpeg(28, 18));
  put(dataset / "masks" / "t.png", greyMask(40, 24, 31));
  put(dataset / "masks" / "u.png", greyMask(36, 20, 32));
  put(dataset / "masks" / "v.png", greyMask(28, 18, 33));
  testing::writeModel(dataset / "sparse" / "0",
                      {{.id = 1, .name = "t.tif"}, {.id = 2, .name = "u.jpg"}, {.id = 3, .name = "v.jpg"}},
                      {{.id = 1, .track = {{1, 0}, {2, 0}, {3, 0}}}});
  const auto result = Transfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project_, [](const auto&) {});
  EXPECT_TRUE(result.leftOut.empty()) << result.leftOut.front().name << ": " << result.leftOut.front().reason;
  EXPECT_EQ(trainedViews(project_, result).maskLevels, (std::map<std::string, int>{{"t.tif", 31}, {"u.jpg", 32}, {"v.jpg", 33}}));
  auto source = CaptureSource::make(CaptureSourceKind::imageFolder, "Photos", result.imagesURL.string());
  source.excludedPaths = {(result.imagesURL / "u.jpg").string()};
  project_.sources.push_back(source);
  EXPECT_EQ(trainedViews(project_, result).maskLevels, (std::map<std::string, int>{{"t.tif", 31}, {"v.jpg", 33}}));
}

}  // namespace
}  // namespace ot
