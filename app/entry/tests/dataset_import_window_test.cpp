// A COLMAP dataset offered through the media grid's "Folder" in the application's main window
// under a real X server, with the real import behind it. Its images are read by picture readers
// before the project takes them: a damaged one refuses the import in an alert that names what
// failed, the file and why, and the project keeps what it had, on the page it showed; a dataset
// of TIFF photos, which training cannot decode, comes in as JPEGs and shows in the grid. An
// imported dataset is trained at once, as after the project is opened again, and its report
// says it was imported; what the import left out is named after it and in the report. A camera
// is checked by the parameters training reads as its focal lengths. An import that cannot keep
// its note goes no further, and one whose photos cannot be recorded at its end says what it did
// and is finished at the next start. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "app/common/atomic_file.h"
#include "app/entry/main_window.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/entry/tests/unremovable_training.h"
#include "app/media/pictures/image_io.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/reviewed_images.h"
#include "app/processing/tests/import_on_its_way.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"
#include "cmake/test_main/small_filesystem.h"
#include "engine/include/orvale_vrenna_masks.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_dataset_import_tests"); }

// Entered before main(), while the program has one thread.
const testing::SmallFilesystemNamespace privateMounts;

void writeTiff(const fs::path& file, int shade) {
  fs::create_directories(file.parent_path());
  auto output = OIIO::ImageOutput::create(file.string());
  ASSERT_TRUE(output);
  OIIO::ImageSpec spec(160, 120, 3, OIIO::TypeDesc::UINT8);
  std::vector<unsigned char> pixels(160 * 120 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i / 3 % 160) + shade);
  ASSERT_TRUE(output->open(file.string(), spec) && output->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
              output->close());
}

// A dataset of `names` in "images" with a binary model naming them all.
void writeDataset(const fs::path& root, const std::vector<std::string>& names) {
  std::vector<testing::TestImage> images;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto file = root / "images" / names[i];
    if (file.extension() == ".jpg") testing::writeSamplePhotos(file.parent_path(), 1, file.stem().string() + "_");
    if (file.extension() == ".jpg") fs::rename(file.parent_path() / (file.stem().string() + "_1.jpg"), file);
    else writeTiff(file, static_cast<int>(i * 20));
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = names[i]});
  }
  testing::writeModel(root / "sparse" / "0", images, {{.id = 1}});
}

// The dataset's model in the tool's text form in place of its binary one, each file as `edit`
// leaves it.
void writeTextModelInstead(const fs::path& root, const std::vector<std::string>& names,
                           const std::function<void(testing::TextModel&)>& edit) {
  std::vector<testing::TestImage> images;
  for (std::size_t i = 0; i < names.size(); ++i) images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = names[i]});
  std::vector<testing::TestPoint> points;
  for (std::uint64_t i = 1; i <= 4; ++i) points.push_back({.id = i, .position = {double(i), 0.5, 2}});
  auto model = testing::textModel(images, points);
  edit(model);
  for (const char* file : {"cameras.bin", "images.bin", "points3D.bin"}) fs::remove(root / "sparse" / "0" / file);
  testing::writeTextModel(root / "sparse" / "0", model);
}

class DatasetImportWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    openWindow();
    ASSERT_NE(window, nullptr);
  }
  void openWindow() {
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = std::make_shared<CaptureMediaServices>();
    services.reconstruction = &onItsWay;
    services.authorization = &authorization;
    f.makeModel(true, services);
    qml = std::make_unique<QQmlApplicationEngine>();
    window = testing::openMainWindow(*qml, f, 1440);
  }
  // The application quit and started again: a new window, after the start settled what the last
  // run left, with its notice.
  void restart() {
    f.model->contentDisappeared();
    qml.reset();
    window = nullptr;
    f.model.reset();
    openWindow();
    ASSERT_NE(window, nullptr);
    f.model->showStartNotice(settleUnfinishedWork(notes()));
  }
  fs::path notes() const { return unfinishedWorkFolder(AppFolders(OT_BUILD_DIR, f.root / "Support")); }
  // What a person's project held before an import: an earlier reconstruction and a training of it.
  static void writeEarlierWork(const OrvaleProject& project) {
    fs::create_directories(reconstructionOutputDirectoryURL(project.url));
    writeFileAtomically(reconstructionOutputDirectoryURL(project.url) / "earlier.txt", "the earlier reconstruction");
    fs::create_directories(project.url / "Training" / "Vrenna");
    writeFileAtomically(project.url / "Training" / "Vrenna" / "checkpoint.txt", "a training of it");
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }
  std::string text(const char* name) { return testing::visibleText(window, name); }
  // Creates the project `name` and opens it in the window, as the person would; `workspace` is
  // its workspace once it is restored.
  void openNewProject(const std::string& name, OrvaleProject& project, ProjectWorkspaceModel*& workspace) {
    project = f.model->store().createProject(name, f.root / "Projects");
    f.panels.answers.push_back({project.url});
    f.model->openProjectFromPanel();
    OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  }
  // Offers `dataset` through "Folder" and waits until its import has ended, either way.
  void importThroughFolder(ProjectWorkspaceModel* workspace, const fs::path& dataset) {
    f.panels.answers.push_back({dataset});
    workspace->addMediaFolder();
    OT_WAIT_FOR(workspace->processState() == "complete" || workspace->isShowingError());
  }
  // "Harbour" opened in the window with earlier work (writeEarlierWork), and a dataset of two
  // photos at `dataset` imported through "Folder" while the project's media is on a disk that is
  // full: the photos' copies cannot go there (a link cannot reach another disk). Returns once the
  // window's alert shows, with the disk; none, with why in `whyNot`, where no small disk can be
  // mounted.
  std::optional<testing::SmallFilesystem> importIntoHarbourWithItsMediaFull(OrvaleProject& project,
                                                                            ProjectWorkspaceModel*& workspace,
                                                                            const fs::path& dataset, std::string& whyNot) {
    openNewProject("Harbour", project, workspace);
    if (HasFatalFailure()) return std::nullopt;
    writeEarlierWork(project);
    writeDataset(dataset, {"a.jpg", "b.jpg"});
    auto disk = testing::SmallFilesystem::mount(project.url / "Media", 64 << 10, whyNot);
    if (!disk) return std::nullopt;
    testing::fillUp(project.url / "Media");
    EXPECT_LE(fs::space(project.url / "Media").available, 0u) << "the small disk is not full";
    f.panels.answers.push_back({dataset});
    workspace->addMediaFolder();
    EXPECT_TRUE(testing::waitFor([&] { return workspace->isShowingError() && !text("projectErrorMessage").empty(); }))
        << "no alert";
    return disk;
  }
  // The lines of what the import left out, as the Reconstruct page shows them.
  std::vector<std::string> leftOutLines(ProjectWorkspaceModel* workspace) {
    workspace->selectWorkflowStep(1);
    if (!testing::waitFor([&] { return testing::visibleItem(window, "leftOutNotice") != nullptr; })) return {};
    std::vector<std::string> lines;
    for (QQuickItem* line : ot::testing::findItems(window, "leftOutLine"))
      if (line->isVisible()) lines.push_back(line->property("text").toString().toStdString());
    return lines;
  }
  // A new project "Harbour" opened in the window, with a dataset of four photos imported into it
  // through "Folder".
  void importQuayDataset(ProjectWorkspaceModel*& workspace) {
    OrvaleProject project;
    ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
    const fs::path dataset = f.root / "Quay dataset";
    writeDataset(dataset, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    f.panels.answers.push_back({dataset});
    workspace->addMediaFolder();
    OT_WAIT_FOR(workspace->processState() == "complete");
    ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  }

  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  ToolReconstructionServices reconstruction{AppFolders(OT_BUILD_DIR, f.root / "Support")};
  testing::ImportOnItsWay onItsWay{reconstruction};
  JudgementAuthorizationServices authorization;
  std::unique_ptr<QQmlApplicationEngine> qml;
  QQuickWindow* window = nullptr;
};

TEST_F(DatasetImportWindow, ADamagedImageRefusesTheImportAndTiffPhotosComeInAsJpegs) {
  const OrvaleProject project = f.model->store().createProject("Harbour", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());

  // A dataset whose model uses a JPEG cut short: the alert names it and why.
  const fs::path damaged = f.root / "Damaged dataset";
  writeDataset(damaged, {"a.jpg", "b.jpg", "c.jpg"});
  const auto bytes = readFile(damaged / "images" / "b.jpg");
  writeFileAtomically(damaged / "images" / "b.jpg", bytes.substr(0, bytes.size() / 2));
  f.panels.answers.push_back({damaged});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->isShowingError());
  OT_WAIT_FOR(!text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorMessage"),
            "This COLMAP dataset's model uses images that cannot be read (b.jpg: " + std::string(kCutShortPictureReason) +
                "). Replace them in the dataset, or remove them from its model, and import it again.");
  EXPECT_EQ(text("projectErrorTitle"), "Dataset Not Imported");
  testing::shootLightAndDark(window, "dataset-import-damaged-image");
  // Nothing of it is left in the project, which is on the page it showed, its media step.
  EXPECT_FALSE(fs::exists(project.url / "Reconstruction"));
  EXPECT_EQ(workspace->selectedStep(), 0);
  EXPECT_EQ(workspace->processState().toStdString(), "idle");
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());
  EXPECT_TRUE(testing::visibleItem(window, "addMediaPanel"));

  // A dataset of TIFF photos: imported, its images JPEGs in the grid.
  const fs::path tiffs = f.root / "Tiff dataset";
  writeDataset(tiffs, {"d.tif", "e.tif", "f.tiff"});
  f.panels.answers.push_back({tiffs});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->processDetail().startsWith("Imported dataset"));
  EXPECT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 3);
  testing::shootLightAndDark(window, "dataset-import-tiff-imported");
  // The media step shows the images the project took.
  workspace->selectWorkflowStep(0);
  const auto thumbnails = testing::settledThumbnails(window, 3);
  std::set<std::string> shown;
  for (const auto& [name, view] : thumbnails) {
    shown.insert(name);
    EXPECT_TRUE(view->property("hasPicture").toBool()) << name;
  }
  EXPECT_EQ(shown, (std::set<std::string>{"d.jpg", "e.jpg", "f.jpg"}));
  // One record beside the model says it was imported and keeps the person's names of the images.
  const auto record = readImportedDatasetRecord(project.url);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->imageCount, 3);
  EXPECT_EQ(record->imageNames,
            (std::map<std::string, std::string>{{"d.jpg", "d.tif"}, {"e.jpg", "e.tif"}, {"f.jpg", "f.tiff"}}));
  EXPECT_FALSE(fs::exists(reconstructionOutputDirectoryURL(project.url) / "imported-image-names.json"));
  testing::shootLightAndDark(window, "dataset-import-tiff-photos");
}

// A dataset made to reach outside itself, or whose model cannot be read whole, is refused in the
// project's error alert naming the file, and the project keeps no reconstruction.
TEST_F(DatasetImportWindow, DatasetsThatReachOutsideOrCannotBeReadAreRefusedNamingTheFile) {
  const OrvaleProject project = f.model->store().createProject("Quay", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());

  struct Case {
    std::string what;
    std::function<void(const fs::path&)> spoil;
    std::string message;
  };
  const auto names = std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"};
  const auto modelNaming = [](const std::string& third) {
    return [third](const fs::path& root) {
      testing::writeModel(root / "sparse" / "0",
                          {{.id = 1, .name = "a.jpg"}, {.id = 2, .name = "b.jpg"}, {.id = 3, .name = third}}, {{.id = 1}});
    };
  };
  const std::vector<Case> cases = {
      {"a photo linked to a file outside",
       [&](const fs::path& root) {
         fs::rename(root / "images" / "b.jpg", f.root / "outside.jpg");
         fs::create_symlink(f.root / "outside.jpg", root / "images" / "b.jpg");
       },
       "This COLMAP dataset's model uses links to files outside the dataset's folder (b.jpg), which are not imported. "
       "Put the files themselves in the dataset, and import it again."},
      {"an image name that leads outside", modelNaming("../../c.jpg"),
       "This COLMAP dataset's model names images outside its image folder (../../c.jpg). Its image names must be "
       "paths inside the image folder."},
      {"a folder of photos linked to a folder outside",
       [&](const fs::path& root) {
         fs::create_directories(root / "images" / "sub");
         fs::rename(root / "images" / "c.jpg", root / "images" / "sub" / "c.jpg");
         modelNaming("sub/c.jpg")(root);
         fs::rename(root / "images" / "sub", f.root / "outside-folder");
         fs::create_symlink(f.root / "outside-folder", root / "images" / "sub");
       },
       "This COLMAP dataset's model uses links to files outside the dataset's folder (sub/c.jpg), which are not "
       "imported. Put the files themselves in the dataset, and import it again."},
      {"a model folder linked to a folder outside",
       [&](const fs::path& root) {
         fs::rename(root / "sparse" / "0", f.root / "outside-model");
         fs::create_symlink(f.root / "outside-model", root / "sparse" / "0");
       },
       "This COLMAP dataset's model uses links to files outside the dataset's folder (sparse/0), which are not "
       "imported. Put the files themselves in the dataset, and import it again."},
      {"two image names that differ only in case",
       [&](const fs::path& root) {
         fs::copy_file(root / "images" / "a.jpg", root / "images" / "A.jpg");
         modelNaming("A.jpg")(root);
       },
       "This COLMAP dataset's model names images whose names differ only in case (images 1 and 3: a.jpg and A.jpg), "
       "which training cannot tell apart: both would train from one photo. Rename one of each in the dataset and its "
       "model, and import it again."},
      {"two images naming one file", modelNaming("a.jpg"),
       "This COLMAP dataset's model has images that name one file (images 1 and 3: both name a.jpg), so two views "
       "would train from one photo. Give each image its own picture in the dataset and its model, and import it "
       "again."},
      {"two spellings of one path", modelNaming("./a.jpg"),
       "This COLMAP dataset's model has images that name one file (images 1 and 3: a.jpg and ./a.jpg), so two views "
       "would train from one photo. Give each image its own picture in the dataset and its model, and import it "
       "again."},
      {"a model with no images",
       [](const fs::path& root) { testing::writeModel(root / "sparse" / "0", {}, {}); },
       "This COLMAP dataset's sparse model holds no images, so it has no views to train from. Export the model again "
       "from the program that made it, with its images, and import it again."},
      {"a GIF of a screen too large to decode",
       [&](const fs::path& root) {
         testing::ByteWriter gif;
         gif.bytes("GIF89a").raw("\xFF\xFF\xFF\xFF", 4).u8(0x80).u8(0).u8(0).raw("\0\0\0\xFF\xFF\xFF", 6);
         gif.bytes(",").raw("\0\0\0\0\x02\0\x02\0", 8).u8(0).u8(2).u8(3).raw("\x04\x80\x02", 3).u8(0).bytes(";");
         writeFileAtomically(root / "images" / "c.gif", gif.data());
         modelNaming("c.gif")(root);
       },
       "This COLMAP dataset's model uses images that cannot be read (c.gif: its screen of 65535 x 65535 pixels, which "
       "the GIF decoder sets aside whole, needs more memory than a picture may take). Replace them in the dataset, or "
       "remove them from its model, and import it again."},
      {"a model cut short",
       [](const fs::path& root) {
         const auto file = root / "sparse" / "0" / "images.bin";
         const auto bytes = readFile(file);
         writeFileAtomically(file, bytes.substr(0, bytes.size() - 3));
       },
       "This COLMAP dataset's sparse model could not be read: images.bin: it is truncated or damaged. Export the model "
       "again from the program that made it, and import it again."},
      {"the image folder linked to a folder outside",
       [&](const fs::path& root) {
         fs::rename(root / "images", f.root / "outside-images");
         fs::create_symlink(f.root / "outside-images", root / "images");
       },
       "This COLMAP dataset's model uses links to files outside the dataset's folder (images), which are not "
       "imported. Put the files themselves in the dataset, and import it again."},
      {"camera 1 written twice",
       [](const fs::path& root) {
         testing::ByteWriter cameras;
         cameras.u64(2);
         for (const double focal : {500.0, 100.0}) cameras.u32(1).u32(2).u64(640).u64(480).f64(focal).f64(320).f64(240).f64(0);
         writeFileAtomically(root / "sparse" / "0" / "cameras.bin", cameras.data());
       },
       "This COLMAP dataset's sparse model could not be read: cameras.bin: it holds camera 1 twice. Export the model "
       "again from the program that made it, and import it again."},
      {"1 MB after the last image",
       [](const fs::path& root) {
         const auto file = root / "sparse" / "0" / "images.bin";
         writeFileAtomically(file, readFile(file) + std::string(1 << 20, '\0'));
       },
       "This COLMAP dataset's sparse model could not be read: images.bin: it holds 1048576 bytes after its last "
       "record. Export the model again from the program that made it, and import it again."},
      // No JPEG can hold it, and training cannot read it as it is: the window goes on.
      {"a TIFF strip wider than a JPEG can hold",
       [&](const fs::path& root) {
         auto output = OIIO::ImageOutput::create("tiff");
         ASSERT_TRUE(output);
         OIIO::ImageSpec spec(70000, 2, 3, OIIO::TypeDesc::UINT8);
         std::vector<unsigned char> pixels(70000 * 2 * 3, 90);
         const auto file = root / "images" / "c.tif";
         ASSERT_TRUE(output->open(file.string(), spec) && output->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
                     output->close());
         modelNaming("c.tif")(root);
       },
       "This COLMAP dataset's model uses images that cannot be read (c.tif: at 70000 x 2 pixels it is larger than a "
       "JPEG can hold (65500 pixels a side), and training cannot read it as it is). Replace them in the dataset, or "
       "remove them from its model, and import it again."},
      {"a text model in UTF-16",
       [&](const fs::path& root) {
         writeTextModelInstead(root, names, [](testing::TextModel& model) {
           std::string wide = "\xFF\xFE";
           for (const char c : model.images) wide += std::string{c, '\0'};
           model.images = wide;
         });
       },
       "This COLMAP dataset's sparse model could not be read: images.txt: it is UTF-16 (little-endian) text, and "
       "COLMAP reads its text models as UTF-8 only; save it as UTF-8. Export the model again from the program that "
       "made it, and import it again."},
      {"a text model whose points end early",
       [&](const fs::path& root) {
         writeTextModelInstead(root, names, [](testing::TextModel& model) {
           model.points = model.points.substr(0, model.points.find("3 3.0") + 6);
         });
       },
       "This COLMAP dataset's sparse model could not be read: points3D.txt: it ends early, in the middle of a "
       "point's line: it holds 2 points whole before it, and the rest of the file is missing. Export the model again "
       "from the program that made it, and import it again."},
  };
  for (const auto& c : cases) {
    const fs::path dataset = f.root / ("Dataset " + std::to_string(&c - cases.data()));
    writeDataset(dataset, names);
    c.spoil(dataset);
    f.panels.answers.push_back({dataset});
    workspace->addMediaFolder();
    OT_WAIT_FOR(workspace->isShowingError());
    OT_WAIT_FOR(!text("projectErrorMessage").empty());
    EXPECT_EQ(text("projectErrorMessage"), c.message) << c.what;
    if (&c == &cases.front()) testing::shootLightAndDark(window, "dataset-import-link-outside");
    if (c.what.starts_with("two image names")) testing::shootLightAndDark(window, "dataset-import-names-differ-in-case");
    if (c.what.starts_with("two images naming")) testing::shootLightAndDark(window, "dataset-import-images-naming-one-file");
    if (c.what.starts_with("a TIFF strip")) testing::shootLightAndDark(window, "dataset-import-wider-than-a-jpeg");
    if (c.what.ends_with("in UTF-16")) testing::shootLightAndDark(window, "dataset-import-text-model-in-utf-16");
    if (c.what.ends_with("end early")) testing::shootLightAndDark(window, "dataset-import-points-end-early");
    EXPECT_FALSE(fs::exists(reconstructionOutputRootURL(project))) << c.what;
    ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
    OT_WAIT_FOR(!workspace->isShowingError());
  }
}

// Right after the import, without switching projects: the steps read the imported model as
// they do for a project opened again (Train opens), and the report says where the scene came
// from instead of calling it an earlier result to rebuild.
TEST_F(DatasetImportWindow, AnImportedDatasetTrainsAtOnceAndItsReportSaysItWasImported) {
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(importQuayDataset(workspace));
  EXPECT_TRUE(workspace->processDetail().startsWith("Imported dataset")) << workspace->processDetail().toStdString();

  workspace->selectWorkflowStep(2);
  OT_WAIT_FOR(workspace->selectedStep() == 2);
  EXPECT_EQ(workspace->placeholderTitle().toStdString(), "");
  OT_WAIT_FOR(testing::visibleItem(window, "trainingStage"));
  EXPECT_EQ(testing::visibleItem(window, "stagePlaceholder"), nullptr);
  testing::shootLightAndDark(window, "dataset-import-train");

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "reviewMode_report"));
  ot::testing::clickItem(window, testing::visibleItem(window, "reviewMode_report"));
  OT_WAIT_FOR(!text("outcomeTitle").empty());
  EXPECT_EQ(text("outcomeTitle"), "Imported reconstruction");
  EXPECT_EQ(text("outcomeSummary"),
            "This scene comes from the COLMAP dataset you imported: its cameras and points are used as they are.");
  testing::shootLightAndDark(window, "dataset-import-report");
}

// Fault: "Reconstruct Again" on a project made from an imported dataset started a run at once, and
// the imported cameras were gone.
// It asks first, in the application's own dialog, naming the imported model; "Cancel" keeps it.
TEST_F(DatasetImportWindow, ReconstructAgainAsksBeforeItReplacesTheImportedModel) {
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(importQuayDataset(workspace));
  const fs::path model = workspace->processOutputPath().toStdString();
  ASSERT_TRUE(fs::exists(model / "0" / "cameras.bin")) << model;

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "reconstructAgain"));
  ot::testing::clickItem(window, testing::visibleItem(window, "reconstructAgain"));
  OT_WAIT_FOR(text("dialogTitle") == "Replace the Imported Model?");
  EXPECT_TRUE(workspace->isConfirmingReconstructionReplacement());
  EXPECT_EQ(text("dialogMessage"),
            "This replaces the cameras and points imported from the COLMAP dataset (4 images) with a new "
            "reconstruction of the project\u2019s photos. To use the imported model again, import the dataset again.");
  EXPECT_EQ(text("dialogAction"), "Reconstruct Again");
  // Fault: the red button stood left of "Cancel", unlike every other question of the window.
  // "Cancel" comes first and the red button at the trailing end, as in each of them.
  const auto leftOf = [&](const char* name) { return testing::visibleItem(window, name)->mapToScene(QPointF(0, 0)).x(); };
  EXPECT_LT(leftOf("dialogCancel"), leftOf("dialogAction")) << "the red button stands before Cancel";
  testing::shootLightAndDark(window, "dataset-import-reconstruct-again");
  EXPECT_EQ(workspace->processState(), "complete") << "the run started before it was confirmed";

  ot::testing::clickItem(window, testing::visibleItem(window, "dialogCancel"));
  OT_WAIT_FOR(!testing::visibleItem(window, "dialogTitle"));
  EXPECT_FALSE(workspace->isConfirmingReconstructionReplacement());
  EXPECT_EQ(workspace->processState(), "complete");
  EXPECT_EQ(workspace->processOutputPath().toStdString(), model.string());
  EXPECT_TRUE(fs::exists(model / "0" / "cameras.bin"));
}

// Fault: after an import whose pictures were converted, the report said "Look over the photos
// below" with no photo below.
// The report's head points to what the report shows: the photos to check where there are any,
// else the scene in 3D.
TEST_F(DatasetImportWindow, TheReportOfAConvertedImportPointsToWhatItShows) {
  const OrvaleProject project = f.model->store().createProject("Harbour", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  const fs::path tiffs = f.root / "Tiff dataset";
  writeDataset(tiffs, {"d.tif", "e.tif", "f.tiff"});
  f.panels.answers.push_back({tiffs});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->processState() == "complete");
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "reviewMode_report"));
  ot::testing::clickItem(window, testing::visibleItem(window, "reviewMode_report"));
  OT_WAIT_FOR(!text("outcomeTitle").empty());
  EXPECT_EQ(text("outcomeTitle"), "Imported reconstruction");
  QTest::qWait(300);
  const bool photosBelow = testing::visibleItem(window, "issueCard") != nullptr;
  EXPECT_EQ(text("trainingBody"), photosBelow ? "Look over the photos below before you train this result."
                                              : "Look over the scene in 3D before you train this result.");
  testing::shootLightAndDark(window, "dataset-import-converted-report");
}

// The import checks a dataset's cameras by the parameters training reads as focal lengths: a
// RADIAL camera whose principal point is at 0 comes in, one whose focal length is 0 is refused
// naming the file and the camera.
TEST_F(DatasetImportWindow, ARadialCameraIsCheckedByItsFocalLength) {
  const OrvaleProject project = f.model->store().createProject("Pier", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  // One RADIAL camera (f, cx, cy, k1, k2) of 160 x 120.
  const auto radialCamera = [](double focal, double cx) {
    testing::ByteWriter w;
    w.u64(1).u32(1).u32(3).u64(160).u64(120).f64(focal).f64(cx).f64(60).f64(0).f64(0);
    return w.data();
  };

  const fs::path refused = f.root / "No focal length";
  writeDataset(refused, {"a.jpg", "b.jpg", "c.jpg"});
  writeFileAtomically(refused / "sparse" / "0" / "cameras.bin", radialCamera(0, 80));
  f.panels.answers.push_back({refused});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->isShowingError());
  OT_WAIT_FOR(!text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorMessage"),
            "This COLMAP dataset's sparse model could not be read: cameras.bin: Camera 1 has a focal length of 0. "
            "Export the model again from the program that made it, and import it again.");
  testing::shootLightAndDark(window, "dataset-import-no-focal-length");
  EXPECT_FALSE(fs::exists(reconstructionOutputRootURL(project)));
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());

  const fs::path taken = f.root / "Principal point at 0";
  writeDataset(taken, {"a.jpg", "b.jpg", "c.jpg"});
  writeFileAtomically(taken / "sparse" / "0" / "cameras.bin", radialCamera(500, 0));
  f.panels.answers.push_back({taken});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->processDetail().startsWith("Imported dataset") || workspace->isShowingError());
  EXPECT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 3);
  testing::shootLightAndDark(window, "dataset-import-radial-camera");
}

// Fault: what an import left out (here a link in the dataset to a file outside its folder, which
// the model does not use) was told to no one: the import ended as if it had taken everything.
// After it the Reconstruct page names each entry with its reason, and so does the report, whose
// head says that the files listed below were left out.
TEST_F(DatasetImportWindow, WhatAnImportLeftOutIsNamedWithItsReasonAfterItAndInTheReport) {
  const OrvaleProject project = f.model->store().createProject("Harbour", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());

  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
  testing::writeSamplePhotos(f.root / "Elsewhere", 1, "outside_");
  fs::create_symlink(f.root / "Elsewhere" / "outside_1.jpg", dataset / "images" / "linked.jpg");
  f.panels.answers.push_back({dataset});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->processState() == "complete");
  EXPECT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "leftOutNotice"));
  std::vector<std::string> lines;
  for (QQuickItem* line : ot::testing::findItems(window, "leftOutLine"))
    if (line->isVisible()) lines.push_back(line->property("text").toString().toStdString());
  const std::string prefix = "Left out images/linked.jpg: ";
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].starts_with(prefix) && lines[0].size() > prefix.size()) << lines[0];
  const std::string reason = lines[0].substr(prefix.size());
  testing::shootLightAndDark(window, "dataset-import-left-out");

  OT_WAIT_FOR(testing::visibleItem(window, "reviewMode_report"));
  ot::testing::clickItem(window, testing::visibleItem(window, "reviewMode_report"));
  OT_WAIT_FOR(!text("outcomeTitle").empty());
  EXPECT_EQ(text("outcomeTitle"), "Imported reconstruction");
  EXPECT_EQ(text("outcomeSummary"),
            "This scene comes from the COLMAP dataset you imported: its cameras and points are used as they are. "
            "The files listed below were left out of the import.");
  OT_WAIT_FOR(testing::visibleItem(window, "leftOutCard"));
  EXPECT_EQ(text("leftOutName"), "images/linked.jpg");
  EXPECT_EQ(text("leftOutReason"), char(std::toupper(static_cast<unsigned char>(reason[0]))) + reason.substr(1));
  QTest::qWait(300);
  testing::shootLightAndDark(window, "dataset-import-left-out-report");
  // The file the link leads to is where it was, untouched.
  EXPECT_TRUE(fs::is_regular_file(f.root / "Elsewhere" / "outside_1.jpg"));
}

// Fault: with another view's smaller copy in a folder beside the photos, the import took both (4
// photos for a model of 3) and training took the copy for the photo; a photo missing at its path
// was replaced by one in a sub-folder without a word. Now the project takes the model's photos,
// and the Reconstruct page names the copy as unused and the photo taken in place of the missing
// one.
TEST_F(DatasetImportWindow, TheImportTakesTheFilesTheModelNamesAndSaysWhatItTookInPlaceOfOne) {
  const OrvaleProject project = f.model->store().createProject("Harbour", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());

  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"frame_1.jpg", "b.jpg", "c.jpg"});
  testing::writeSamplePhotos(dataset / "images" / "a", 1, "frame_");
  fs::create_directories(dataset / "images" / "sub");
  fs::rename(dataset / "images" / "b.jpg", dataset / "images" / "sub" / "b.jpg");
  f.panels.answers.push_back({dataset});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->processState() == "complete" || workspace->isShowingError());
  EXPECT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  // The project holds the three photos the model names, not the copy beside them.
  const auto imported = project.url / "Reconstruction" / "GLOMAP" / "images";
  std::vector<std::string> taken;
  for (const auto& item : fs::recursive_directory_iterator(imported))
    if (item.is_regular_file()) taken.push_back(item.path().lexically_relative(imported).string());
  std::ranges::sort(taken);
  EXPECT_EQ(taken, (std::vector<std::string>{"c.jpg", "frame_1.jpg", "sub/b.jpg"}));

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "leftOutNotice"));
  std::vector<std::string> lines;
  for (QQuickItem* line : ot::testing::findItems(window, "leftOutLine"))
    if (line->isVisible()) lines.push_back(line->property("text").toString().toStdString());
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Left out images/a/frame_1.jpg: the model does not use it",
                                             "Left out images/b.jpg: the model uses it, but the dataset holds no such "
                                             "file: it trains from images/sub/b.jpg, the only file whose path ends with "
                                             "its name"}));
  testing::shootLightAndDark(window, "dataset-import-file-in-place");
}

// Fault: a TIFF beside a JPEG of its name and one of its name with ".jpg" added was converted over
// the latter, and two views trained from one photo without a word. Now its copy takes a name no
// file and no model name has, and each view trains from its own picture.
TEST_F(DatasetImportWindow, AConvertedPictureTakesANameOfItsOwn) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));

  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"x.tif", "x.jpg", "x.tif.jpg"});
  f.panels.answers.push_back({dataset});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->processState() == "complete" || workspace->isShowingError());
  EXPECT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  const auto g = project.url / "Reconstruction" / "GLOMAP";
  std::map<std::string, std::string> taken;
  for (const auto& item : fs::recursive_directory_iterator(g / "images"))
    if (item.is_regular_file()) taken[item.path().lexically_relative(g / "images").string()] = readFile(item.path());
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_TRUE(taken.contains("x.tif-2.jpg"));
  EXPECT_EQ(taken["x.jpg"], readFile(dataset / "images" / "x.jpg"));
  EXPECT_EQ(taken["x.tif.jpg"], readFile(dataset / "images" / "x.tif.jpg"));
  std::vector<std::string> names;
  for (const auto& camera : readSparseCameras(g / "sparse" / "0" / "images.bin")) names.push_back(camera.imageName);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"x.jpg", "x.tif-2.jpg", "x.tif.jpg"}));
}

// The files below the project's imported image folder, by their paths below it, sorted.
std::vector<std::string> importedFiles(const OrvaleProject& project) {
  const auto imported = project.url / "Reconstruction" / "GLOMAP" / "images";
  std::vector<std::string> taken;
  for (const auto& item : fs::recursive_directory_iterator(imported))
    if (item.is_regular_file()) taken.push_back(item.path().lexically_relative(imported).string());
  std::ranges::sort(taken);
  return taken;
}

// The image names of the project's imported model, sorted.
std::vector<std::string> importedModelNames(const OrvaleProject& project) {
  std::vector<std::string> names;
  for (const auto& camera : readSparseCameras(project.url / "Reconstruction" / "GLOMAP" / "sparse" / "0" / "images.bin"))
    names.push_back(camera.imageName);
  std::ranges::sort(names);
  return names;
}

// Fault: a text model whose lines end in a carriage return alone was refused as holding no
// images. It comes in with its views.
TEST_F(DatasetImportWindow, ATextModelOfCarriageReturnLinesComesIn) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Old Mac dataset";
  const std::vector<std::string> names{"a.jpg", "b.jpg", "c.jpg"};
  writeDataset(dataset, names);
  writeTextModelInstead(dataset, names, [](testing::TextModel& model) {
    for (auto* text : {&model.cameras, &model.images, &model.points}) std::ranges::replace(*text, '\n', '\r');
  });
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 3);
  EXPECT_EQ(importedModelNames(project), names);
  EXPECT_EQ(importedFiles(project), names);
}

// Fault: pictures the model names by hidden names (".frame_00001.jpg", ".cache/frame_00002.jpg")
// were left out as "not a picture of a kind the import takes". They come in under names that
// show, which the views train from, and the record keeps the person's names of them.
TEST_F(DatasetImportWindow, HiddenPicturesTheModelNamesComeInUnderNamesThatShow) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Hidden frames";
  writeDataset(dataset, {".frame_00001.jpg", ".cache/frame_00002.jpg", "frame_00003.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  const std::vector<std::string> shown{"cache/frame_00002.jpg", "frame_00001.jpg", "frame_00003.jpg"};
  EXPECT_EQ(importedFiles(project), shown);
  EXPECT_EQ(importedModelNames(project), shown);
  EXPECT_EQ(readFile(project.url / "Reconstruction" / "GLOMAP" / "images" / "frame_00001.jpg"),
            readFile(dataset / "images" / ".frame_00001.jpg"));
  const auto record = readImportedDatasetRecord(project.url);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->imageCount, 3);
  EXPECT_TRUE(!record->leftOut || record->leftOut->empty());
  EXPECT_EQ(record->imageNames, (std::map<std::string, std::string>{{"cache/frame_00002.jpg", ".cache/frame_00002.jpg"},
                                                                     {"frame_00001.jpg", ".frame_00001.jpg"}}));
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "reviewMode_report"));
  EXPECT_EQ(testing::visibleItem(window, "leftOutNotice"), nullptr);
  testing::shootLightAndDark(window, "dataset-import-hidden-pictures");
}

// Fault: a dataset with photos in folders named "masks" and "Masks" came in with no word, and
// training then took masks/x.jpg for the mask of x.jpg, Masks/y.jpg for the mask of y.jpg and of
// itself, and trained no view from masks/x.jpg. They come in under folders of other names, each
// view trains from its own photo, and the Reconstruct page says what was renamed and why.
TEST_F(DatasetImportWindow, PhotosInAFolderNamedMasksComeInUnderAnotherNameAndThePageSaysSo) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Masks dataset";
  writeDataset(dataset, {"x.jpg", "masks/x.jpg", "y.jpg", "Masks/y.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  const std::vector<std::string> taken{"Masks photos/y.jpg", "masks photos/x.jpg", "x.jpg", "y.jpg"};
  EXPECT_EQ(importedFiles(project), taken);
  EXPECT_EQ(importedModelNames(project), taken);
  const auto imported = project.url / "Reconstruction" / "GLOMAP" / "images";
  EXPECT_EQ(readFile(imported / "masks photos" / "x.jpg"), readFile(dataset / "images" / "masks" / "x.jpg"));
  EXPECT_EQ(readFile(imported / "Masks photos" / "y.jpg"), readFile(dataset / "images" / "Masks" / "y.jpg"));
  const std::string why = ": in a folder named \"masks\", training would take it for another picture's mask";
  EXPECT_EQ(leftOutLines(workspace),
            (std::vector<std::string>{"Renamed images/Masks/y.jpg to images/Masks photos/y.jpg" + why,
                                      "Renamed images/masks/x.jpg to images/masks photos/x.jpg" + why}));
  testing::shootLightAndDark(window, "dataset-import-masks-folders");
  // The report counts them among the photos, not among the files left out.
  ot::testing::clickItem(window, testing::visibleItem(window, "reviewMode_report"));
  OT_WAIT_FOR(!text("outcomeTitle").empty());
  EXPECT_EQ(text("outcomeSummary").find("left out"), std::string::npos) << text("outcomeSummary");
  EXPECT_EQ(testing::visibleItem(window, "leftOutCard"), nullptr);
}

// A grey PNG mask of this size, every pixel at `level`.
void writeMask(const fs::path& file, int width, int height, int level) {
  fs::create_directories(file.parent_path());
  QImage mask(width, height, QImage::Format_Grayscale8);
  mask.fill(QColor(level, level, level));
  ASSERT_TRUE(mask.save(QString::fromStdString(file.string()), "PNG"));
}

// Each picture of the project's reconstruction with the files that pass for its mask by
// training's own rule, over every file training is given beside it.
std::map<std::string, std::vector<std::string>> masksByTrainingsRule(const OrvaleProject& project) {
  const auto folder = project.url / "Reconstruction" / "GLOMAP";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).generic_string());
  std::map<std::string, std::vector<std::string>> masks;
  for (const auto& image : files) {
    if (!image.starts_with("images/")) continue;
    auto& passing = masks[image];
    for (const auto& file : files)
      if (orvale_vrenna::passesForMaskOf(file, image)) passing.push_back(file);
  }
  return masks;
}

// Fault: a dataset's own masks, in images/masks/ and masks/ beside images/, were told as pictures
// "the model does not use", or as masks the import does not bring in, and no view was masked; a
// name "u/../v.jpg" was told to train from no file beside "v.jpg: the model does not use it". A
// mask of its photo's size comes in where training's rule finds it for that photo alone; one of
// another size is told with the two sizes; the picture the climbing name means in one line.
TEST_F(DatasetImportWindow, ADatasetsMasksComeInForTheirPhotosAndTheOthersAreToldOnce) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Masked dataset";
  writeDataset(dataset, {"x.jpg", "y.jpg", "u/../v.jpg"});
  ASSERT_NO_FATAL_FAILURE(writeMask(dataset / "images" / "masks" / "x.png", 320, 240, 90));
  ASSERT_NO_FATAL_FAILURE(writeMask(dataset / "masks" / "y.png", 160, 120, 60));
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  EXPECT_EQ(leftOutLines(workspace),
            (std::vector<std::string>{"Left out images/v.jpg: the model names it only as u/../v.jpg, a name that "
                                      "climbs out of a folder with \"..\", which training does not follow, so no "
                                      "view trains from it",
                                      "Left out masks/y.png: it is 160 x 120 pixels and its photo is 320 x 240 pixels, "
                                      "so training does not mask images/y.jpg with it"}));
  EXPECT_EQ(masksByTrainingsRule(project),
            (std::map<std::string, std::vector<std::string>>{{"images/x.jpg", {"masks/images/x.jpg.png"}},
                                                             {"images/y.jpg", {}}}));
  const auto reconstruction = project.url / "Reconstruction" / "GLOMAP";
  EXPECT_EQ(readFile(reconstruction / "masks" / "images" / "x.jpg.png"), readFile(dataset / "images" / "masks" / "x.png"));
  testing::shootLightAndDark(window, "dataset-import-masks-and-climbing-name");
}

// Fault: ".jpg" and "sub/.JPG", JPEGs the model names, were left out as "not a picture of a kind
// the import takes"; "..jpg" came in as "jpg", which trained no view, without a word; a model
// naming "été.jpg" with its accents composed, beside the file spelling them as combining accents,
// got two lines that contradict each other. Each comes in under a name that shows and keeps its
// extension, the page tells nothing left out, and the model names each file as it is spelled.
TEST_F(DatasetImportWindow, NamesOfDotsAndAccentsSpelledOtherwiseComeInWithoutAWord) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Odd names";
  const std::string composed = "\u00e9t\u00e9.jpg", decomposed = "e\u0301te\u0301.jpg";
  const std::vector<std::pair<std::string, std::string>> pictures = {  // the model's name, the file's
      {".jpg", ".jpg"}, {"sub/.JPG", "sub/.JPG"}, {"..jpg", "..jpg"}, {composed, decomposed}, {"b.jpg", "b.jpg"}};
  std::vector<testing::TestImage> images;
  for (const auto& [name, file] : pictures) {
    testing::writeSamplePhotos(dataset / "photos", 1, "p" + std::to_string(images.size()) + "_");
    fs::create_directories((dataset / "images" / file).parent_path());
    fs::rename(dataset / "photos" / ("p" + std::to_string(images.size()) + "_1.jpg"), dataset / "images" / file);
    images.push_back({.id = static_cast<std::uint32_t>(images.size() + 1), .name = name});
  }
  fs::remove_all(dataset / "photos");
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  const auto files = importedFiles(project);
  EXPECT_EQ(files, importedModelNames(project));
  EXPECT_EQ(files.size(), pictures.size());
  for (const auto& file : files) {
    const auto name = fs::path(file).filename().string();
    EXPECT_FALSE(name.starts_with('.')) << file;
    EXPECT_TRUE(name.ends_with(".jpg") || name.ends_with(".JPG")) << file;
  }
  EXPECT_TRUE(std::ranges::find(files, decomposed) != files.end());
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "reviewMode_report"));
  EXPECT_EQ(testing::visibleItem(window, "leftOutNotice"), nullptr);
  testing::shootLightAndDark(window, "dataset-import-names-of-dots-and-accents");
}

// Fault: with a/x.jpg and b/x.jpg in an imported project, discarding a/x.jpg in the review took
// b/x.jpg out of the review and out of training too, as the exclusions held bare file names.
// The review shows b/x.jpg still, and training leaves out a/x.jpg alone.
TEST_F(DatasetImportWindow, DiscardingAPhotoInTheReviewLeavesOutThatPhotoAlone) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Two folders";
  writeDataset(dataset, {"a/x.jpg", "b/x.jpg", "c.jpg", "d.jpg"});  // image ids 1 to 4
  // Points every view sees, so that a model without one view still holds them.
  std::vector<testing::TestImage> images;
  for (const std::string name : {"a/x.jpg", "b/x.jpg", "c.jpg", "d.jpg"})
    images.push_back({.id = static_cast<std::uint32_t>(images.size() + 1), .name = name, .pointIDs = {1, 2}});
  std::vector<testing::TestPoint> points;
  for (std::uint64_t id : {1, 2}) {
    points.push_back({.id = id, .position = {double(id), 0.5, 2}});
    for (std::uint32_t image = 1; image <= 4; ++image) points.back().track.emplace_back(image, id - 1);
  }
  testing::writeModel(dataset / "sparse" / "0", images, points);
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(testing::visibleItem(window, "reviewMode_review"));
  ot::testing::clickItem(window, testing::visibleItem(window, "reviewMode_review"));
  OT_WAIT_FOR(testing::visibleItem(window, "storyTile_1") && testing::visibleItem(window, "storyTile_2"));
  ot::testing::clickItem(window, testing::visibleItem(window, "storyTile_1"));
  OT_WAIT_FOR(text("heroPhotoName") == "a/x.jpg" && testing::visibleItem(window, "discardButton"));
  ot::testing::clickItem(window, testing::visibleItem(window, "discardButton"));
  OT_WAIT_FOR(ot::testing::findItems(window, "storyTile_1").isEmpty() || workspace->isShowingError());
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  // The review lays its tiles out again once the discard is saved, later on a busy machine.
  OT_WAIT_FOR(testing::visibleItem(window, "storyTile_2") != nullptr);  // b/x.jpg stays in the review
  ot::testing::clickItem(window, testing::visibleItem(window, "storyTile_2"));
  OT_WAIT_FOR(text("heroPhotoName") == "b/x.jpg");
  EXPECT_NE(testing::visibleItem(window, "storyTile_3"), nullptr);
  testing::shootLightAndDark(window, "dataset-import-one-photo-discarded");

  // Training's input holds every view but a/x.jpg.
  const OrvaleProject saved = readProjectManifestIn(project.url);
  const auto input = reconstruction.prepareTrainingInputDataset(saved, reconstructionOutputDirectoryURL(project.url),
                                                                project.url / "Training" / "Vrenna" / "input-dataset");
  std::vector<std::string> names;
  for (const auto& camera : readSparseCameras(input / "sparse" / "0" / "images.bin")) names.push_back(camera.imageName);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"b/x.jpg", "c.jpg", "d.jpg"}));
  EXPECT_FALSE(fs::exists(input / "images" / "a" / "x.jpg"));
  EXPECT_EQ(readFile(input / "images" / "b" / "x.jpg"), readFile(dataset / "images" / "b" / "x.jpg"));
}

// Fault: a TIFF beside a view "x.jpg/a.jpg" was refused, as its copy "x.jpg" could not be
// written over that folder, in words that showed the import's hidden path. The copy takes a name
// no file, folder or model name has.
TEST_F(DatasetImportWindow, AConvertedCopyTakesNoFoldersName) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Folder of its name";
  writeDataset(dataset, {"x.tif", "x.jpg/a.jpg", "b.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  EXPECT_EQ(importedModelNames(project), (std::vector<std::string>{"b.jpg", "x.jpg/a.jpg", "x.tif.jpg"}));
  EXPECT_EQ(readFile(project.url / "Reconstruction" / "GLOMAP" / "images" / "x.jpg" / "a.jpg"),
            readFile(dataset / "images" / "x.jpg" / "a.jpg"));
}

// Fault: beside an unused "x.jpg", a TIFF's copy was named "x.jpg", while the page said "Left out
// images/x.jpg: the model does not use it" of the other picture. The copy takes another name.
TEST_F(DatasetImportWindow, AConvertedCopyTakesNoUnusedFilesName) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Unused of its name";
  writeDataset(dataset, {"x.tif", "b.jpg"});
  testing::writeSamplePhotos(dataset / "images", 1, "x_");
  fs::rename(dataset / "images" / "x_1.jpg", dataset / "images" / "x.jpg");
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  EXPECT_EQ(importedModelNames(project), (std::vector<std::string>{"b.jpg", "x.tif.jpg"}));
  EXPECT_EQ(importedFiles(project), (std::vector<std::string>{"b.jpg", "x.tif.jpg"}));
  EXPECT_EQ(leftOutLines(workspace), (std::vector<std::string>{"Left out images/x.jpg: the model does not use it"}));
  testing::shootLightAndDark(window, "dataset-import-copy-of-its-own-name");
}

// Fault: a model that names the dataset's database.db as an image was told as "Left out
// images/database.db: the model uses it, but the dataset holds no such file", while database.db
// sat in the dataset's own folder. The line says what that file is.
TEST_F(DatasetImportWindow, AModelNamingTheDatabaseAsAnImageIsToldWhatItIs) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg", "c.jpg"});
  writeFileAtomically(dataset / "database.db", "the tool's database");
  testing::writeModel(dataset / "sparse" / "0",
                      {{.id = 1, .name = "a.jpg"}, {.id = 2, .name = "b.jpg"}, {.id = 3, .name = "c.jpg"},
                       {.id = 4, .name = "database.db"}},
                      {{.id = 1}});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  EXPECT_EQ(leftOutLines(workspace), (std::vector<std::string>{
                       "Left out images/database.db: the model uses it as an image, but database.db outside the image "
                       "folder is COLMAP's database, not a picture"}));
  testing::shootLightAndDark(window, "dataset-import-database-named-as-an-image");
}

// Fault: an import whose note could not be written went on without it, so a kill on its way left
// its folders for good, or a start took the earlier reconstruction for the import's.
// The import goes no further: the alert names the folder and why, and the project keeps what it
// had.
TEST_F(DatasetImportWindow, AnImportThatCannotKeepItsNoteGoesNoFurther) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  writeEarlierWork(project);
  // Where the notes go, a file stands.
  fs::create_directories(notes().parent_path());
  writeFileAtomically(notes(), "not a folder");
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg"});
  f.panels.answers.push_back({dataset});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->isShowingError());
  OT_WAIT_FOR(!text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorTitle"), "Dataset Not Imported");
  EXPECT_EQ(text("projectErrorMessage"),
            "Orvale Tamrik could not keep its note of the import in the folder \u201c" + notes().string() +
                "\u201d (Not a directory), which it needs to put the project right if it is stopped on the way, so the "
                "import did not go on and the project keeps what it had. A file stands where that folder, or a folder "
                "above it, should be: move the file away, then import the dataset again.");
  EXPECT_EQ(readFile(reconstructionOutputDirectoryURL(project.url) / "earlier.txt"), "the earlier reconstruction");
  EXPECT_TRUE(fs::exists(project.url / "Training" / "Vrenna" / "checkpoint.txt"));
  for (const auto& item : fs::directory_iterator(project.url / "Reconstruction"))
    EXPECT_EQ(item.path().filename(), "GLOMAP") << "the import made " << item.path();
  EXPECT_TRUE(readProjectManifestIn(project.url).sources.empty());
}

// A small disk on `folder` that is read only, as one mounted so; none, with why, where the test
// program cannot mount one.
std::optional<testing::SmallFilesystem> readOnlyDisk(const fs::path& folder, std::string& whyNot) {
  auto disk = testing::SmallFilesystem::mount(folder, 1 << 20, whyNot);
  if (!disk) return std::nullopt;
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    whyNot = std::string("remounting it read only failed: ") + std::strerror(errno);
    return std::nullopt;
  }
  return disk;
}

// Fault: an import whose note folder was on a read-only disk was told "Make room there". The
// alert says what is true of that folder.
TEST_F(DatasetImportWindow, AnImportWhoseNoteFolderIsReadOnlySaysSo) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  std::string whyNot;
  auto disk = readOnlyDisk(notes(), whyNot);
  if (!disk) GTEST_SKIP() << "no read-only disk can be mounted here: " << whyNot;
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  OT_WAIT_FOR(!text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorTitle"), "Dataset Not Imported");
  EXPECT_EQ(text("projectErrorMessage"),
            "Orvale Tamrik could not keep its note of the import in the folder \u201c" + notes().string() +
                "\u201d (Read-only file system), which it needs to put the project right if it is stopped on the way, "
                "so the import did not go on and the project keeps what it had. That folder is on a disk that is read "
                "only: make it writable, then import the dataset again.");
  testing::shootLightAndDark(window, "dataset-import-note-folder-read-only");
  EXPECT_TRUE(readProjectManifestIn(project.url).sources.empty());
}

// Fault: when the project's media was on a read-only disk, the alert after the import gave the
// system's words and the hidden name of the mirror being built. It says which folder of the
// project could not be written, and why.
TEST_F(DatasetImportWindow, AnImportWhosePhotosMirrorIsOnAReadOnlyDiskSaysSo) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  std::string whyNot;
  auto disk = readOnlyDisk(project.url / "Media", whyNot);
  if (!disk) GTEST_SKIP() << "no read-only disk can be mounted here: " << whyNot;
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  OT_WAIT_FOR(!text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorTitle"), "Imported Photos Not Recorded");
  EXPECT_EQ(text("projectErrorMessage"),
            "The imported model replaced the project's reconstruction, and its earlier reconstruction and trainings "
            "were removed, but the project's photos could not be changed to the imported ones: Orvale Tamrik could "
            "not write their mirror into the project's folder \u201cMedia\u201d because the volume is read only. Orvale "
            "Tamrik records them at its next start: resolve that, then quit Orvale Tamrik and open it again.");
  testing::shootLightAndDark(window, "dataset-import-mirror-read-only");
}

// Fault: when the import's last step, recording the imported photos as the project's, failed (a
// full disk), the alert said "Dataset Not Imported" while the imported model had replaced the
// project's reconstruction and its trainings were gone; after a quit the next start said nothing
// and the project kept the old photos for good.
// The alert says what the import did, what failed and what to do; the next start records the
// photos and says so.
TEST_F(DatasetImportWindow, AnImportWhosePhotosCannotBeRecordedSaysSoAndTheNextStartRecordsThem) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  const fs::path dataset = f.root / "Quay dataset";
  std::string whyNot;
  auto disk = importIntoHarbourWithItsMediaFull(project, workspace, dataset, whyNot);
  if (HasFatalFailure()) return;
  if (!disk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  EXPECT_EQ(text("projectErrorTitle"), "Imported Photos Not Recorded");
  const std::string message = text("projectErrorMessage");
  EXPECT_TRUE(message.starts_with("The imported model replaced the project's reconstruction, and its earlier "
                                  "reconstruction and trainings were removed, but the project's photos could not be "
                                  "changed to the imported ones: "))
      << message;
  EXPECT_NE(message.find("couldn\u2019t be saved because there isn\u2019t enough space."),
            std::string::npos)
      << message;
  EXPECT_TRUE(message.ends_with(" Orvale Tamrik records them at its next start: resolve that, then quit Orvale Tamrik "
                                "and open it again."))
      << message;
  testing::shootLightAndDark(window, "dataset-import-photos-not-recorded");
  // As the alert says.
  const fs::path output = reconstructionOutputDirectoryURL(project.url);
  EXPECT_TRUE(fs::exists(output / "sparse" / "0" / "images.bin"));
  EXPECT_FALSE(fs::exists(output / "earlier.txt"));
  EXPECT_FALSE(fs::exists(project.url / "Training" / "Vrenna"));
  EXPECT_TRUE(readProjectManifestIn(project.url).sources.empty());
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());

  // The person makes room and starts the application again.
  disk.reset();
  ASSERT_NO_FATAL_FAILURE(restart());
  OT_WAIT_FOR(testing::findItem(window, "startNoticeMessage") && testing::findItem(window, "startNoticeMessage")->isVisible());
  EXPECT_EQ(testing::findItem(window, "startNoticeMessage")->property("text").toString().toStdString(),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded its "
            "photos as the project's. They are recorded now: the project uses the imported dataset.");
  testing::shootLightAndDark(window, "dataset-import-photos-recorded-at-start");
  const OrvaleProject after = readProjectManifestIn(project.url);
  ASSERT_EQ(after.sources.size(), 1u);
  EXPECT_EQ(after.sources.front().path, reviewedImagesFolder(project.url).string());
  EXPECT_EQ(readFile(reviewedImagesFolder(project.url) / "a.jpg"), readFile(dataset / "images" / "a.jpg"));
  for (const auto& item : fs::directory_iterator(project.url / "Media"))
    EXPECT_EQ(item.path().filename(), "ReviewedImages") << "left in the project: " << item.path();
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty());
}

// Fault: after an import whose photos could not be recorded, a training made on the imported
// reconstruction (Train is ready at once) was deleted at the next start, whose notice said the
// application had been stopped and that the earlier reconstruction and trainings were removed.
// The next start records the photos and keeps the training, and says only that.
TEST_F(DatasetImportWindow, ATrainingMadeAfterThePhotosCouldNotBeRecordedStaysAtTheNextStart) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  const fs::path dataset = f.root / "Quay dataset";
  std::string whyNot;
  auto disk = importIntoHarbourWithItsMediaFull(project, workspace, dataset, whyNot);
  if (HasFatalFailure()) return;
  if (!disk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  ASSERT_EQ(text("projectErrorTitle"), "Imported Photos Not Recorded");
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());

  // The person trains the imported reconstruction: the engine writes its step, and is stopped.
  workspace->startTraining();
  OT_WAIT_FOR(fakes.engine.runs.size() == 1);
  const fs::path trained = project.url / "Training" / "Vrenna" / "point_cloud" / "iteration_15" / "point_cloud.ply";
  fs::create_directories(trained.parent_path());
  writeFileAtomically(trained, "the person's training of the imported reconstruction");
  fakes.engine.runs.at(0)->finish({});
  OT_WAIT_FOR(!f.model->store().isProcessing());

  disk.reset();
  ASSERT_NO_FATAL_FAILURE(restart());
  OT_WAIT_FOR(testing::visibleItem(window, "startNoticeMessage"));
  EXPECT_EQ(text("startNoticeMessage"),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded its "
            "photos as the project's. They are recorded now: the project uses the imported dataset.");
  testing::shootLightAndDark(window, "dataset-import-training-kept-at-start");
  EXPECT_EQ(readFile(trained), "the person's training of the imported reconstruction");
  EXPECT_EQ(readProjectManifestIn(project.url).sources.front().path, reviewedImagesFolder(project.url).string());
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty());
}

// Fault: where the import's note could not say that its reconstruction was in (its disk full)
// and the photos could not be recorded either, the alert said that the next start would record
// them; that start took a training made meanwhile for the replaced reconstruction's, deleted it,
// and said the application had been stopped.
// The alert says the photos are left to the person and what to do; no start removes the training
// or tells of a stop.
TEST_F(DatasetImportWindow, ATrainingMadeAfterAnImportWhoseNoteCouldNotBeBroughtUpToDateStays) {
  std::string whyNot;
  auto notesDisk = testing::SmallFilesystem::mount(notes(), 64 << 10, whyNot);
  if (!notesDisk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  // The notes' disk fills up as the import is about to put its reconstruction in.
  onItsWay.beforeInstall = [this] { testing::fillUp(notes()); };
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  const fs::path dataset = f.root / "Quay dataset";
  auto mediaDisk = importIntoHarbourWithItsMediaFull(project, workspace, dataset, whyNot);
  if (HasFatalFailure()) return;
  if (!mediaDisk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  EXPECT_EQ(text("projectErrorTitle"), "Imported Photos Not Recorded");
  const std::string message = text("projectErrorMessage");
  EXPECT_TRUE(message.ends_with(" Orvale Tamrik could not keep its note of the import up to date either (No space "
                                "left on device), so it cannot record them at its next start: resolve that, then "
                                "import the dataset again."))
      << message;
  testing::shootLightAndDark(window, "dataset-import-photos-not-recorded-note-out-of-date");
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty()) << "a note a start would take trainings by was left";
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());

  // The person trains the imported reconstruction, makes room and starts the application again.
  workspace->startTraining();
  OT_WAIT_FOR(fakes.engine.runs.size() == 1);
  const fs::path trained = project.url / "Training" / "Vrenna" / "point_cloud" / "iteration_70" / "point_cloud.ply";
  fs::create_directories(trained.parent_path());
  writeFileAtomically(trained, "the person's training of the imported reconstruction");
  fakes.engine.runs.at(0)->finish({});
  OT_WAIT_FOR(!f.model->store().isProcessing());
  fs::remove(notes() / "filler");
  mediaDisk.reset();
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(f.model->startNotice().toStdString(), "");
  EXPECT_EQ(readFile(trained), "the person's training of the imported reconstruction");
  EXPECT_TRUE(fs::exists(reconstructionOutputDirectoryURL(project.url) / "sparse" / "0" / "images.bin"));
  EXPECT_TRUE(readProjectManifestIn(project.url).sources.empty());
}

// Fault: a disk that turned read only as the import put its reconstruction in left the import's
// hidden copy of the dataset in the project for good, and the alert did not mention it.
// The alert names what is left and where; the next start removes it and says so, and the project
// keeps what it had.
TEST_F(DatasetImportWindow, WhatAnImportOnADiskTurnedReadOnlyLeftIsNamedAndRemovedAtTheNextStart) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  const fs::path reconstruction = project.url / "Reconstruction";
  std::string whyNot;
  auto disk = testing::SmallFilesystem::mount(reconstruction, 8 << 20, whyNot);
  if (!disk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  writeEarlierWork(project);
  const auto remount = [&](unsigned long readOnly) {
    return ::mount(nullptr, reconstruction.c_str(), nullptr, MS_REMOUNT | readOnly, nullptr) == 0;
  };
  bool turnedReadOnly = false;
  onItsWay.beforeInstall = [&] { turnedReadOnly = remount(MS_RDONLY); };
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  if (!turnedReadOnly) GTEST_SKIP() << "the small disk could not be made read only: " << std::strerror(errno);
  OT_WAIT_FOR(!text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorTitle"), "Dataset Not Imported");
  std::vector<fs::path> hidden;
  for (const auto& item : fs::directory_iterator(reconstruction))
    if (item.path().filename().string().starts_with(".GLOMAP-import-")) hidden.push_back(item.path());
  ASSERT_EQ(hidden.size(), 1u);
  const std::string message = text("projectErrorMessage");
  EXPECT_TRUE(message.ends_with(" Orvale Tamrik could not remove what the import had begun to make: \u201c" +
                                hidden.front().string() + "\u201d is left; Orvale Tamrik removes it at its next "
                                "start, or you may remove it yourself."))
      << message;
  testing::shootLightAndDark(window, "dataset-import-read-only-at-install");
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());

  // The disk writable again, the application starts again.
  ASSERT_TRUE(remount(0)) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(restart());
  OT_WAIT_FOR(testing::visibleItem(window, "startNoticeMessage"));
  EXPECT_EQ(text("startNoticeMessage"),
            "Orvale Tamrik removed what an import into the project \u201cHarbour\u201d that did not go in had left; "
            "the project keeps what it had before.");
  testing::shootLightAndDark(window, "dataset-import-read-only-leftover-removed-at-start");
  EXPECT_FALSE(fs::exists(hidden.front()));
  EXPECT_EQ(readFile(reconstructionOutputDirectoryURL(project.url) / "earlier.txt"), "the earlier reconstruction");
  EXPECT_TRUE(fs::exists(project.url / "Training" / "Vrenna" / "checkpoint.txt"));
  EXPECT_TRUE(readProjectManifestIn(project.url).sources.empty());
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty());
}

// Fault: where a training of the reconstruction an import replaced could not be removed (a file of
// it on a disk turned read only), it stayed beside the imported reconstruction with no word, at
// the import and at every start after.
// The alert after the import names what is left and where; the next start, where it still cannot
// remove it, names it once more, as the person's to remove, and the start after says nothing; a
// training made after the import stays.
TEST_F(DatasetImportWindow, AnEarlierTrainingThatCannotBeRemovedIsNamedAtTheImportAndAtTheNextStartOnce) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  writeEarlierWork(project);
  const fs::path training = project.url / "Training";
  std::string whyNot;
  auto unremovable = testing::UnremovableTraining::make(project.url, whyNot);
  if (!unremovable) GTEST_SKIP() << "no read-only disk can be mounted here: " << whyNot;
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  const std::vector<fs::path> hidden = unremovable->setAside();
  EXPECT_FALSE(fs::exists(training / "Vrenna")) << "the earlier training stayed in its place";
  ASSERT_EQ(hidden.size(), 1u) << "the earlier training was not set aside";
  OT_WAIT_FOR(workspace->isShowingError() && !text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorTitle"), "Earlier Trainings Not Removed");
  EXPECT_EQ(text("projectErrorMessage"),
            "The dataset was imported, but Orvale Tamrik could not remove all the trainings of the reconstruction it "
            "replaced: \u201c" + hidden.front().string() + "\u201d is left (Read-only file system); Orvale Tamrik "
            "removes it at its next start, or you may remove it yourself.");
  testing::shootLightAndDark(window, "dataset-import-earlier-training-not-removed");
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError() && workspace->processState() == "complete");

  // The person trains the imported reconstruction: the engine writes its step, and is stopped.
  workspace->startTraining();
  OT_WAIT_FOR(fakes.engine.runs.size() == 1);
  const fs::path trained = training / "Vrenna" / "point_cloud" / "iteration_70" / "point_cloud.ply";
  fs::create_directories(trained.parent_path());
  writeFileAtomically(trained, "the person's training of the imported reconstruction");
  fakes.engine.runs.at(0)->finish({});
  OT_WAIT_FOR(!f.model->store().isProcessing());

  // The disk is still read only at the next start.
  ASSERT_NO_FATAL_FAILURE(restart());
  OT_WAIT_FOR(testing::visibleItem(window, "startNoticeMessage"));
  EXPECT_EQ(text("startNoticeMessage"),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d and recorded its photos: "
            "the project uses the imported dataset. Orvale Tamrik could not remove \u201c" + hidden.front().string() +
                "\u201d, which holds trainings of the reconstruction the import replaced (Read-only file system); "
                "remove it yourself.");
  testing::shootLightAndDark(window, "dataset-import-earlier-training-named-at-start");
  EXPECT_EQ(readFile(trained), "the person's training of the imported reconstruction");
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty());
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(f.model->startNotice().toStdString(), "");
  EXPECT_EQ(readFile(trained), "the person's training of the imported reconstruction");
}

// Where the earlier training cannot even be moved (its folder a disk of its own, read only), the
// alert names it in its place as the person's to remove, not of the imported dataset; no start
// takes it, or a word, after.
TEST_F(DatasetImportWindow, AnEarlierTrainingThatCannotBeMovedIsNamedAtTheImportAsThePersonsToRemove) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(openNewProject("Harbour", project, workspace));
  fs::create_directories(reconstructionOutputDirectoryURL(project.url));
  writeFileAtomically(reconstructionOutputDirectoryURL(project.url) / "earlier.txt", "the earlier reconstruction");
  const fs::path training = project.url / "Training" / "Vrenna";
  std::string whyNot;
  auto unremovable =
      testing::UnremovableTraining::make(project.url, whyNot, testing::UnremovableTraining::Disk::itsWholeFolder);
  if (!unremovable) GTEST_SKIP() << "no read-only disk can be mounted here: " << whyNot;
  const fs::path dataset = f.root / "Quay dataset";
  writeDataset(dataset, {"a.jpg", "b.jpg"});
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  OT_WAIT_FOR(workspace->isShowingError() && !text("projectErrorMessage").empty());
  EXPECT_EQ(text("projectErrorTitle"), "Earlier Trainings Not Removed");
  EXPECT_EQ(text("projectErrorMessage"),
            "The dataset was imported, but Orvale Tamrik could not remove all the trainings of the reconstruction it "
            "replaced: \u201c" + training.string() + "\u201d is left (Read-only file system); it is no training of "
            "the imported dataset: remove it yourself.");
  testing::shootLightAndDark(window, "dataset-import-earlier-training-left-in-place");
  EXPECT_TRUE(unremovable->setAside().empty()) << "a hidden folder was left";
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty());
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError() && workspace->processState() == "complete");
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(f.model->startNotice().toStdString(), "");
  EXPECT_EQ(readFile(training / "point_cloud" / "iteration_30" / "point_cloud.ply"), "the earlier training's cloud");
}

// Where an import whose photos could not be recorded also left the trainings it replaced set aside,
// and another import of the project ended before the next start, that start still removes them,
// and says so.
TEST_F(DatasetImportWindow, TrainingsAnImportLeftSetAsideAreRemovedAtTheNextStartAfterAnotherImport) {
  OrvaleProject project;
  ProjectWorkspaceModel* workspace = nullptr;
  std::optional<testing::UnremovableTraining> unremovable;
  std::string whyNot;
  // The earlier training turns unremovable as the import is about to put its reconstruction in.
  onItsWay.beforeInstall = [&] {
    if (auto made = testing::UnremovableTraining::make(project.url, whyNot)) unremovable.emplace(std::move(*made));
  };
  const fs::path dataset = f.root / "Quay dataset";
  auto disk = importIntoHarbourWithItsMediaFull(project, workspace, dataset, whyNot);
  if (HasFatalFailure()) return;
  if (!disk || !unremovable) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  const std::vector<fs::path> hidden = unremovable->setAside();
  ASSERT_EQ(hidden.size(), 1u) << "the earlier training was not set aside";
  EXPECT_EQ(text("projectErrorTitle"), "Imported Photos Not Recorded");
  const std::string message = text("projectErrorMessage");
  EXPECT_TRUE(message.starts_with("The imported model replaced the project's reconstruction, and its earlier "
                                  "reconstruction was removed, but the project's photos could not be changed to the "
                                  "imported ones: "))
      << message;
  EXPECT_TRUE(message.ends_with(" Orvale Tamrik records them at its next start: resolve that, then quit Orvale Tamrik "
                                "and open it again. Orvale Tamrik could not remove all the trainings of the "
                                "reconstruction it replaced: \u201c" + hidden.front().string() + "\u201d is left "
                                "(Read-only file system); Orvale Tamrik removes it at its next start, or you may "
                                "remove it yourself."))
      << message;
  testing::shootLightAndDark(window, "dataset-import-photos-not-recorded-training-set-aside");
  ot::testing::clickItem(window, testing::visibleItem(window, "projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());

  // The person makes room and imports the dataset again, then quits; the training's disk is fixed.
  disk.reset();
  ASSERT_NO_FATAL_FAILURE(importThroughFolder(workspace, dataset));
  ASSERT_FALSE(workspace->isShowingError()) << workspace->errorMessage().toStdString();
  unremovable->remove();
  ASSERT_NO_FATAL_FAILURE(restart());
  OT_WAIT_FOR(testing::visibleItem(window, "startNoticeMessage"));
  EXPECT_EQ(text("startNoticeMessage"),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded its "
            "photos as the project's. The project's reconstruction was replaced since, so its photos stay as they are. "
            "The trainings of the reconstruction it replaced, which it could not remove then, are removed now.");
  EXPECT_FALSE(fs::exists(hidden.front()));
  EXPECT_EQ(readProjectManifestIn(project.url).sources.front().path, reviewedImagesFolder(project.url).string());
  EXPECT_TRUE(leftUnfinishedWork(notes()).empty());
}

}  // namespace
}  // namespace ot
