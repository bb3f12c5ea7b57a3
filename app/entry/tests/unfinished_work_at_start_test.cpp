// What work killed on its way leaves in a person's folders, and what the next start of the
// application makes of it: the real export install and the real dataset import, killed in a
// child process, then the start's settling of their notes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QImage>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/common/path_swap.h"
#include "app/common/unfinished_work.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/reviewed_images.h"
#include "app/processing/stopped_import.h"
#include "app/projects/project_store.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/sfm-database/replaced_trainings.h"
#include "app/entry/tests/unremovable_training.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/viewer/splat_export_bridge.h"
#include "cmake/test_main/killed_child.h"
#include "cmake/test_main/small_filesystem.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  writeFileAtomically(path, text);
}

std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
  return files;
}

// The names in `folder` that start with `prefix`.
int countNamed(const fs::path& folder, const std::string& prefix) {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(prefix)) ++count;
  return count;
}

// How the start's notice of a stopped import into the project "Harbour" begins.
const std::string kHarbourImportStopped =
    "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project \u201cHarbour\u201d. ";

// Entered before main(), while the program has one thread.
const testing::SmallFilesystemNamespace privateMounts;

class UnfinishedWorkAtStart : public ::testing::Test {
 protected:
  // The photos of the dataset are written with Qt's image plugins.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ot_entry_unfinished_work_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
  }
  void SetUp() override {
    root = fs::temp_directory_path() / ("ot-unfinished-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    notes = root / "Support" / "Unfinished Work";
  }
  void TearDown() override { fs::remove_all(root); }

  // A dataset, and the project "Harbour" as it is before its import (writeProjectBeforeImport).
  struct Harbour {
    fs::path dataset, photos, folder;
    OrvaleProject project;
  };
  Harbour harbourBeforeImport() const;
  // A dataset at `dataset`, and the project "Harbour" with nothing but an earlier reconstruction
  // ("earlier.txt" in it).
  OrvaleProject harbourWithAnEarlierReconstruction(const fs::path& dataset) const;

  fs::path root, notes;
};

// An export environment whose "Node.js" runs the "script" with the shell; the script writes a
// SOG sidecar export of three files.
SplatExportEnvironment sidecarExportEnvironment(const fs::path& root, const fs::path& notes) {
  writeText(root / "bin" / "node", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  fs::permissions(root / "bin" / "node", fs::perms(0755));
  writeText(root / "script.sh",
            "in=\"$2\"; out=\"$4\"; d=$(dirname \"$out\"); echo new meta > \"$out\"; echo new means > "
            "\"$d/scan-means_l.webp\"; echo new quats > \"$d/scan-quats.webp\"; printf '{\"output\": \"%s\"}' \"$out\"\n");
  writeText(root / "checkpoint.ply", "ply splat bytes");
  SplatExportEnvironment environment;
  environment.variable = [root](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return "/usr/bin:/bin";
    if (name == "ORVALE_TAMRIK_NODE_PATH") return (root / "bin" / "node").string();
    if (name == "ORVALE_TAMRIK_SPLAT_PIPELINE_SCRIPT") return (root / "script.sh").string();
    return std::nullopt;
  };
  environment.home = root / "home";
  environment.installedNodePaths = {};
  environment.envExecutable = root / "no-env";
  environment.temporaryFolder = root / "tmp";
  environment.unfinishedWorkFolder = notes;
  return environment;
}

void exportSidecar(const SplatExportEnvironment& environment, const fs::path& input, const fs::path& dest) {
  SplatExportBridge(environment)
      .exportSplat(input, dest / "scan-meta.json", SplatExportFormat::sogMeta, std::nullopt, ExistingDestination::replace);
}

const std::map<std::string, std::string> sidecarReplacement = {
    {"scan-meta.json", "new meta\n"}, {"scan-means_l.webp", "new means\n"}, {"scan-quats.webp", "new quats\n"}};

// Fault: an export killed after it set the earlier export aside left the folder with no visible
// scene file, and after a restart nothing was put back and nothing was said; killed before or
// after, nothing told the person that the export had been stopped. A file of the new export that
// the earlier one lacked stayed beside the earlier export put back, while the start said that
// nothing of the new one was kept; into a folder that held no export, the files moved in before
// the index stayed while the start said that nothing of the export was in the folder.
// Killed before each step of an export in turn, into a folder holding an earlier export and into
// one holding none, the start after it leaves the folder as it was, or with the new export whole
// where it had got in whole, nothing hidden and no note; it tells the person of each earlier
// export it put back, naming it and its folder, and otherwise that the export was stopped and
// what the folder holds.
TEST_F(UnfinishedWorkAtStart, AnExportKilledAtAnyStepLeavesTheFolderAsItWasOrWithTheNewExportAndTellsWhatIsTrue) {
  const SplatExportEnvironment environment = sidecarExportEnvironment(root, notes);
  const fs::path dest = root / "For the web";
  const std::string stopped = "Orvale Tamrik was stopped while it exported \u201cscan-meta.json\u201d into the folder \u201c" +
                              dest.string() + "\u201d. ";
  const std::string finishedText = stopped + "It had finished: \u201cscan-meta.json\u201d in the folder is the new export, whole.";
  const std::string putBackText = "Orvale Tamrik was stopped while an export into the folder \u201c" + dest.string() +
                                  "\u201d was replacing \u201cscan-meta.json\u201d. The earlier export is back in its place, "
                                  "as it was; nothing of the new one was kept.";
  const std::string earlierKeptText =
      stopped + "The export did not finish: \u201cscan-meta.json\u201d in the folder is the earlier one, as it was.";
  const std::string nothingInText = stopped + "The export did not finish, and nothing of it is in the folder.";
  const struct {
    std::string what;
    std::map<std::string, std::string> earlier;
  } cases[] = {
      {"replacing an earlier export",
       {{"scan-meta.json", "old meta"}, {"scan-means_l.webp", "old means"}, {"scan-sh0.webp", "old sh0"}}},
      {"into a folder holding no export", {}},
  };
  for (const auto& [what, earlier] : cases) {
    SCOPED_TRACE(what);
    std::map<std::string, int> toldCounts;
    int replaced = 0, killedBeforeItsNote = 0;
    for (int step = 0;; ++step) {
      SCOPED_TRACE("killed before step " + std::to_string(step));
      fs::remove_all(dest);
      fs::create_directories(dest);
      for (const auto& [name, text] : earlier) writeText(dest / name, text);
      const bool finished = testing_support::runKilledBeforeStep(step, [&] { exportSidecar(environment, root / "checkpoint.ply", dest); });
      // Part of the earlier export is hidden, set aside: the person's folder lacks it.
      bool earlierSetAside = false;
      for (const auto& [name, text] : earlier) earlierSetAside = earlierSetAside || !fs::exists(dest / name);
      const std::string told = settleUnfinishedWork(notes);
      const auto found = contents(dest);
      EXPECT_TRUE(leftUnfinishedWork(notes).empty()) << "a note outlived the start";
      if (fs::exists(notes)) {
        for (const auto& entry : fs::directory_iterator(notes))
          EXPECT_EQ(entry.path().filename(), "Start Notices") << "the notes folder kept a leftover";
      }
      if (found == sidecarReplacement) {
        ++replaced;
        // Unless the kill came after the export had let its note go.
        if (!finished) {
          EXPECT_EQ(told, finishedText);
        }
      } else {
        EXPECT_EQ(found, earlier) << told;
        if (told.empty()) {
          ++killedBeforeItsNote;
        } else if (earlierSetAside) {
          EXPECT_EQ(told, putBackText);
        } else {
          EXPECT_EQ(told, earlier.empty() ? nothingInText : earlierKeptText);
        }
        ++toldCounts[told];
      }
      if (finished || step > 1000) break;
    }
    EXPECT_GT(replaced, 1);
    EXPECT_LT(killedBeforeItsNote, 3) << "the export made its note only after it had begun to change names";
    if (earlier.empty()) {
      // Killed with files of it moved in and its index not yet.
      EXPECT_GT(toldCounts[nothingInText], 2);
    } else {
      EXPECT_GT(toldCounts[putBackText], 2);
    }
  }
  fs::remove_all(root / "tmp" / "OrvaleTamrikSplatExport");
}

// Fault: the start put an earlier export back in the order its hidden folder listed it: its
// index could come back first, and a start killed then left the rest hidden, where the next
// start took the index for a finished export's and removed its companions.
// A start killed before each step of its put-back in turn leaves the next start to put the
// earlier export back whole, whatever order the folder lists it in.
TEST_F(UnfinishedWorkAtStart, AStartKilledWhilePuttingAnExportBackLeavesItToTheNextStartWhole) {
  const fs::path dest = root / "For the web";
  // Several sets of names, so that whatever order the file system lists them in, the index is
  // not always listed last.
  for (const std::string index : {"scan-meta.json", "harbour-meta.json", "quay-meta.json"}) {
    const std::string base = index.substr(0, index.size() - std::string("meta.json").size());
    std::map<std::string, std::string> earlier = {{index, "old meta"}};
    for (const char* companion : {"means_l.webp", "means_u.webp", "quats.webp", "scales.webp", "sh0.webp", "shN_centroids.webp"})
      earlier[base + companion] = std::string("old ") + companion;
    SCOPED_TRACE(index);
    bool settledToItsEnd = false;
    for (int step = 0; !settledToItsEnd && step < 100; ++step) {
      SCOPED_TRACE("the start killed before step " + std::to_string(step));
      fs::remove_all(dest);
      fs::remove_all(notes);
      // What an export killed once it had set the earlier export aside leaves.
      const fs::path aside = dest / ("." + index + ".replacing-0d8b2f6e-52c4-4d64-8f62-6c1b8b1a3c55");
      for (const auto& [name, text] : earlier) writeText(aside / name, text);
      const pid_t killed = ::fork();
      ASSERT_GE(killed, 0);
      if (killed == 0) {
        const UnfinishedWorkNote note(notes, {.kind = UnfinishedWorkKind::splatExport, .folder = dest.string(), .name = index});
        ::raise(SIGKILL);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(killed, &status, 0), killed);
      settledToItsEnd = testing_support::runKilledBeforeStep(step, [&] { settleUnfinishedWork(notes); });
      settleUnfinishedWork(notes);
      EXPECT_EQ(contents(dest), earlier);
    }
    EXPECT_TRUE(settledToItsEnd);
  }
}

// Small photos of these names in `folder`, each of its own colour.
void writePhotos(const fs::path& folder, const std::vector<std::string>& names) {
  fs::create_directories(folder);
  for (std::size_t i = 0; i < names.size(); ++i) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(static_cast<int>(i * 50) % 360, 140, 200));
    ASSERT_TRUE(image.save(QString::fromStdString((folder / names[i]).string()), "JPG", 85));
  }
}

// A dataset of three photos and a binary model naming them, in `dataset`.
void writeDataset(const fs::path& dataset) {
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg"};
  writePhotos(dataset / "images", names);
  std::vector<testing::TestImage> images;
  for (std::size_t i = 0; i < names.size(); ++i)
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = names[i]});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
}

// Another run of the application importing a dataset into a project: this test program started
// afresh, running only the scenario below. A fork of this program would not do once an import has
// run here: its child inherits the picture readers' pool, with its readers and the handles of their
// output threads, but none of those threads, and its first reader start joins threads that are not
// there (handles that now name threads of its own, each joining the next), for ever.
constexpr char kImportScenario[] = "OT_UNFINISHED_WORK_IMPORT";  // how it ends: "killed" or "held"
constexpr char kImportSupport[] = "OT_UNFINISHED_WORK_IMPORT_SUPPORT";
constexpr char kImportDataset[] = "OT_UNFINISHED_WORK_IMPORT_DATASET";
constexpr char kImportProject[] = "OT_UNFINISHED_WORK_IMPORT_PROJECT";  // its folder
constexpr char kImportProjectName[] = "OT_UNFINISHED_WORK_IMPORT_PROJECT_NAME";
constexpr char kImportTemporaryFolder[] = "OT_UNFINISHED_WORK_IMPORT_TMPDIR";
// The line a held import writes once it has begun to copy the model; a line on its input lets it go on.
constexpr char kImportHeld[] = "the import is held half-way";

enum class AnotherRunsImport {
  killed,  // killed (SIGKILL) once it has begun to copy the model into the folder it prepares
  held,    // held there until it is let go, then run to its end
};

ChildProcess startAnotherRunsImport(AnotherRunsImport end, const fs::path& support, const fs::path& dataset,
                                    const OrvaleProject& project, std::function<void(std::string_view)> onLine = {}) {
  return ChildProcess::start({
      .executable = fs::read_symlink("/proc/self/exe"),
      .arguments = {"--gtest_filter=UnfinishedWorkAtStart.AnotherRunsImport"},
      // Its temporary folder is this program's, where a run's import leaves what the start sweeps.
      .environment = {{kImportScenario, end == AnotherRunsImport::killed ? "killed" : "held"},
                      {kImportSupport, support.string()},
                      {kImportDataset, dataset.string()},
                      {kImportProject, project.url.string()},
                      {kImportProjectName, project.name},
                      {kImportTemporaryFolder, fs::temp_directory_path().string()}},
      .onStdoutLine = std::move(onLine),
      .writableStdin = end == AnotherRunsImport::held,
  });
}

TEST_F(UnfinishedWorkAtStart, AnotherRunsImport) {
  const char* end = std::getenv(kImportScenario);
  if (end == nullptr) GTEST_SKIP() << "started by the tests that need another run's import";
  ::setenv("TMPDIR", std::getenv(kImportTemporaryFolder), 1);
  const bool killed = std::string(end) == "killed";
  OrvaleProject project;
  project.name = std::getenv(kImportProjectName);
  project.url = std::getenv(kImportProject);
  ToolReconstructionServices services(AppFolders(OT_BUILD_DIR, std::getenv(kImportSupport)));
  services.importDataset({port::COLMAPDatasetSource::Kind::folder, std::getenv(kImportDataset)}, project,
                         [&](const std::string& detail, double) {
                           if (detail != "Copying sparse model") return;
                           if (killed) ::raise(SIGKILL);
                           std::cout << kImportHeld << std::endl;
                           std::string go;
                           std::getline(std::cin, go);
                         },
                         {});
  EXPECT_FALSE(killed) << "the import was not killed on its way";
}

void killImportWhileItCopiesTheModel(const fs::path& support, const fs::path& dataset, const OrvaleProject& project) {
  auto import = startAnotherRunsImport(AnotherRunsImport::killed, support, dataset, project);
  const ChildExitStatus status = import.wait();
  ASSERT_EQ(status.signal, SIGKILL) << "the import was not killed on its way: " << import.standardOutput();
}

// Fault: a dataset import killed on its way left its hidden folder in the project's
// "Reconstruction" and its temporary folder behind, and nothing ever swept them.
// The start after it removes both, keeps the project's earlier reconstruction, and tells the
// person which project's import was stopped.
TEST_F(UnfinishedWorkAtStart, AnImportKilledOnItsWayIsSweptAtTheNextStartAndTold) {
  const fs::path dataset = root / "Quay dataset";
  const OrvaleProject project = harbourWithAnEarlierReconstruction(dataset);
  const fs::path earlier = reconstructionOutputDirectoryURL(project.url) / "earlier.txt";
  const fs::path reconstruction = earlier.parent_path().parent_path();

  ASSERT_NO_FATAL_FAILURE(killImportWhileItCopiesTheModel(root / "Support", dataset, project));
  // What the kill left, as a person finds it.
  ASSERT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 1);
  ASSERT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 1);

  const std::string told = settleUnfinishedWork(notes);
  EXPECT_EQ(told,
            "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project \u201cHarbour\u201d. What the "
            "import had prepared was removed, and the project keeps what it had before. Import the dataset again to use it.");
  EXPECT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 0);
  EXPECT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 0);
  EXPECT_EQ(readFile(earlier), "the earlier reconstruction");
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
  // A start with nothing left says nothing.
  EXPECT_EQ(settleUnfinishedWork(notes), "");
}

// Fault: what the start could not remove of a killed import stayed under a notice that it was
// removed.
// The notice names it, why it stayed, and that the person may remove it.
TEST_F(UnfinishedWorkAtStart, WhatAStartCannotRemoveIsNamedInItsNotice) {
  const fs::path dataset = root / "Quay dataset";
  const OrvaleProject project = harbourWithAnEarlierReconstruction(dataset);
  ASSERT_NO_FATAL_FAILURE(killImportWhileItCopiesTheModel(root / "Support", dataset, project));
  fs::path hidden;
  for (const auto& item : fs::directory_iterator(project.url / "Reconstruction"))
    if (item.path().filename().string().starts_with(".GLOMAP-import-")) hidden = item.path();
  ASSERT_FALSE(hidden.empty());
  // The hidden folder is a mount point, which no one can remove.
  std::string whyNot;
  auto disk = testing::SmallFilesystem::mount(hidden, 1 << 20, whyNot);
  if (!disk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;

  EXPECT_EQ(settleUnfinishedWork(notes),
            "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project \u201cHarbour\u201d. The "
            "project keeps what it had before. Import the dataset again to use it. Orvale Tamrik could not remove "
            "\u201c" + hidden.string() + "\u201d, which the import had made (Device or resource busy); remove it "
            "yourself.");
  EXPECT_EQ(readFile(reconstructionOutputDirectoryURL(project.url) / "earlier.txt"), "the earlier reconstruction");
  EXPECT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 0);
}

// A project as a person has it before an import: its manifest naming a photo folder, an earlier
// reconstruction and a training of it.
OrvaleProject writeProjectBeforeImport(const fs::path& folder, const fs::path& photos) {
  OrvaleProject project;
  project.id = Uuid::random();
  project.name = "Harbour";
  project.url = folder;
  project.sources = {CaptureSource::make(CaptureSourceKind::imageFolder, "Quay photos", photos.string())};
  writeText(folder / projectManifestName, encodeProjectManifest(OrvaleProjectManifest::from(project)));
  writeText(reconstructionOutputDirectoryURL(folder) / "earlier.txt", "the earlier reconstruction");
  writeText(folder / "Training" / "Vrenna" / "checkpoint.txt", "a training of the earlier reconstruction");
  return project;
}

UnfinishedWorkAtStart::Harbour UnfinishedWorkAtStart::harbourBeforeImport() const {
  Harbour harbour{root / "Quay dataset", root / "Quay photos", root / "Projects" / "Harbour.orvaletamrik", {}};
  writeDataset(harbour.dataset);
  writePhotos(harbour.photos, {"p.jpg"});
  harbour.project = writeProjectBeforeImport(harbour.folder, harbour.photos);
  return harbour;
}

OrvaleProject UnfinishedWorkAtStart::harbourWithAnEarlierReconstruction(const fs::path& dataset) const {
  writeDataset(dataset);
  OrvaleProject project;
  project.name = "Harbour";
  project.url = root / "Projects" / "Harbour.orvaletamrik";
  writeText(reconstructionOutputDirectoryURL(project.url) / "earlier.txt", "the earlier reconstruction");
  return project;
}

// The import as the application runs it, its last step included: the reconstruction goes in,
// then the project's sources name the imported pictures (as the workspace does once the
// import's worker is done), and only then is its note let go.
void importIntoProject(const fs::path& support, const fs::path& dataset, const OrvaleProject& project,
                       bool fileSystemSwaps) {
  std::optional<ScopedRenameFlagsRefusal> noSwap;
  if (!fileSystemSwaps) noSwap.emplace();
  ToolReconstructionServices services(AppFolders(OT_BUILD_DIR, support));
  auto result = services.importDataset({port::COLMAPDatasetSource::Kind::folder, dataset}, project,
                                       [](const std::string&, double) {}, {});
  writeProjectSources(readProjectManifestIn(project.url),
                      {importedImagesSource(result.imagesURL, project.url, result.mirror)});
  result.unfinishedWork->done();
}

// Fault: killed once the import had swapped its reconstruction in but before the project's
// sources were saved, the next start removed the earlier reconstruction from the hidden folder
// and said the project kept what it had before, while it held the new model, the old training
// and the old photos.
// Killed before each step of the import in turn, the start after it leaves the project whole as
// it was (earlier reconstruction, training and photos) and says so, or whole as the import makes
// it (the imported model, no training, the imported photos) and says the import was finished;
// nothing hidden is left and no note.
// Fault: killed while the imported photos were mirrored into the project's media, the hidden
// folder of the mirror stayed for good, holding links to every picture.
// Fault: killed while the project's file was rewritten, its half-written copy stayed for good.
// Fault: killed once it had recorded its photos, the start said that it had not.
TEST_F(UnfinishedWorkAtStart, AnImportKilledAtAnyStepLeavesTheProjectWholeAndTellsWhatIsTrue) {
  const fs::path dataset = root / "Quay dataset";
  writeDataset(dataset);
  const fs::path photos = root / "Quay photos";
  writePhotos(photos, {"p.jpg"});
  const fs::path folder = root / "Projects" / "Harbour.orvaletamrik";
  const fs::path output = reconstructionOutputDirectoryURL(folder);
  const std::string stopped = kHarbourImportStopped;
  const std::string keptText = stopped +
                               "What the import had prepared was removed, and the project keeps what it had before. "
                               "Import the dataset again to use it.";
  const std::string finishedText =
      stopped +
      "The imported dataset had already replaced the project's reconstruction, so the import was finished now: the "
      "project uses the imported dataset, and its earlier reconstruction and trainings were removed.";
  // Killed once the import had replaced the reconstruction and its trainings, only its photos left.
  const std::string endedText =
      "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded its "
      "photos as the project's. They are recorded now: the project uses the imported dataset.";
  // Killed once it had recorded its photos too, before it let its note go.
  const std::string recordedText =
      "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d and recorded its photos: the "
      "project uses the imported dataset. Nothing the import had set aside is left.";
  // On a file system that exchanges two folders in one step, and on one that cannot (NFS, SMB),
  // where the earlier reconstruction is moved aside first.
  for (const bool fileSystemSwaps : {true, false}) {
    SCOPED_TRACE(fileSystemSwaps ? "the folders are exchanged" : "the earlier folder is moved aside");
    int kept = 0, finished = 0, ended = 0, recorded = 0;
    bool ranToItsEnd = false;
    for (int step = 0; !ranToItsEnd && step < 5000; ++step) {
      SCOPED_TRACE("killed before step " + std::to_string(step));
      fs::remove_all(folder);
      const OrvaleProject project = writeProjectBeforeImport(folder, photos);
      ranToItsEnd = testing_support::runKilledBeforeStep(
          step, [&] { importIntoProject(root / "Support", dataset, project, fileSystemSwaps); });
      const std::string told = settleUnfinishedWork(notes);
      EXPECT_TRUE(leftUnfinishedWork(notes).empty()) << "a note outlived the start";
      EXPECT_EQ(countNamed(folder / "Reconstruction", ".GLOMAP"), 0) << "something hidden was left in the project";
      EXPECT_EQ(countNamed(folder / "Media", ".ReviewedImages"), 0) << "a mirror's hidden folder was left";
      EXPECT_EQ(countNamed(folder, ".project.json.tmp-"), 0) << "a half-written project file was left";
      EXPECT_EQ(countNamed(folder / "Training", std::string(COLMAPDatasetTransfer::kReplacedTrainingsFolderPrefix)), 0)
          << "the replaced reconstruction's trainings were left set aside";
      const OrvaleProject after = readProjectManifestIn(folder);
      ASSERT_EQ(after.sources.size(), 1u);
      if (fs::exists(output / "earlier.txt")) {
        // As before the import, whatever it had prepared.
        EXPECT_EQ(readFile(output / "earlier.txt"), "the earlier reconstruction");
        EXPECT_TRUE(fs::exists(folder / "Training" / "Vrenna" / "checkpoint.txt"));
        EXPECT_EQ(after.sources.front().path, photos.string());
        EXPECT_TRUE(told.empty() || told == keptText) << told;
        if (told == keptText) ++kept;
      } else {
        // As the import makes it.
        EXPECT_TRUE(fs::exists(output / "sparse" / "0" / "images.bin"));
        EXPECT_FALSE(fs::exists(folder / "Training" / "Vrenna")) << "the earlier reconstruction's training stayed";
        EXPECT_EQ(after.sources.front().path, reviewedImagesFolder(folder).string());
        EXPECT_TRUE(fs::exists(reviewedImagesFolder(folder) / "a.jpg"));
        if (ranToItsEnd) {
          EXPECT_EQ(told, "");
        } else {
          EXPECT_TRUE(told == finishedText || told == endedText || told == recordedText) << told;
          if (told == finishedText) ++finished;
          if (told == endedText) ++ended;
          if (told == recordedText) ++recorded;
        }
      }
    }
    EXPECT_TRUE(ranToItsEnd);
    EXPECT_GT(kept, 2);
    EXPECT_GT(finished, 2);
    EXPECT_GT(ended, 0);
    EXPECT_GT(recorded, 0);
  }
}

// The import as the application runs it, its result dropped unread, as a quit drops the result's
// post to the window before the step that records the imported photos.
void importDroppingItsResult(const fs::path& support, const fs::path& dataset, const OrvaleProject& project) {
  ToolReconstructionServices services(AppFolders(OT_BUILD_DIR, support));
  (void)services.importDataset({port::COLMAPDatasetSource::Kind::folder, dataset}, project,
                               [](const std::string&, double) {}, {});
}

// `work` run to its end in a child of this program. The tables that fork a child for each step
// run before any test here starts picture readers in this program: a child forked after that
// inherits the readers' pool without its threads, and waits on them for ever.
void runInAChild(const std::function<void()>& work) {
  ASSERT_TRUE(testing_support::runKilledBeforeStep(std::numeric_limits<int>::max(), work));
}

// Fault: a start killed while it recorded an import's photos left the project's half-written file
// beside it for good.
// A start killed at any step of recording them, with a training or a Discard made before it, is
// followed by one that leaves nothing half made, keeps the training and the Discard, and says
// what is true.
TEST_F(UnfinishedWorkAtStart, AStartKilledAtAnyStepOfRecordingAnImportsPhotosLeavesNothingHalfMade) {
  const std::string ended =
      "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded its "
      "photos as the project's. They are recorded now: the project uses the imported dataset";
  enum class Since { nothing, training, discard };
  for (const Since since : {Since::nothing, Since::training, Since::discard}) {
    SCOPED_TRACE(since == Since::nothing ? "nothing made since" : since == Since::training ? "a training since" : "a Discard since");
    bool ranToItsEnd = false;
    int told = 0;
    for (int step = 0; !ranToItsEnd && step < 500; ++step) {
      SCOPED_TRACE("the start killed before step " + std::to_string(step));
      fs::remove_all(root / "Projects");
      fs::remove_all(notes);
      const auto [dataset, photos, folder, project] = harbourBeforeImport();
      // A Discard keeps its path in the mirror of an earlier import's pictures.
      if (since == Since::discard) {
        ASSERT_NO_FATAL_FAILURE(runInAChild([&] { importIntoProject(root / "Support", dataset, project, true); }));
      }
      ASSERT_NO_FATAL_FAILURE(
          runInAChild([&] { importDroppingItsResult(root / "Support", dataset, readProjectManifestIn(folder)); }));
      const fs::path trained = folder / "Training" / "Vrenna" / "step-70.ply";
      const fs::path mirror = reviewedImagesFolder(folder);
      if (since == Since::training) writeText(trained, "a training of the imported reconstruction");
      if (since == Since::discard) {
        const OrvaleProject before = readProjectManifestIn(folder);
        writeProjectSources(before,
                            sourcesExcludingImage(reconstructionOutputDirectoryURL(folder) / "images" / "b.jpg", before));
      }
      ranToItsEnd = testing_support::runKilledBeforeStep(step, [&] { (void)settleUnfinishedWork(notes); });
      const std::string next = settleUnfinishedWork(notes);
      const std::string discarded =
          since == Since::discard ? ", and the photo discarded in the review since (\u201cb.jpg\u201d) stays discarded."
                                  : ".";
      const std::string expected = ended + discarded;
      // Killed once it had recorded them: the next start finds them recorded.
      const std::string recorded =
          "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d and recorded its photos: the "
          "project uses the imported dataset" + discarded + " Nothing the import had set aside is left.";
      EXPECT_TRUE(next.empty() || next == expected || next == recorded) << next;
      if (next == expected) ++told;
      EXPECT_TRUE(leftUnfinishedWork(notes).empty()) << "a note outlived the start";
      EXPECT_EQ(countNamed(folder, ".project.json.tmp-"), 0) << "a half-written project file was left";
      EXPECT_EQ(countNamed(folder / "Reconstruction", ".GLOMAP"), 0);
      EXPECT_EQ(countNamed(folder / "Media", ".ReviewedImages"), 0);
      const OrvaleProject after = readProjectManifestIn(folder);
      ASSERT_EQ(after.sources.size(), 1u);
      EXPECT_EQ(after.sources.front().path, mirror.string());
      if (since == Since::training) {
        EXPECT_EQ(readFile(trained), "a training of the imported reconstruction");
      }
      if (since == Since::discard) {
        EXPECT_EQ(after.sources.front().excludedPaths, std::vector<std::string>{(mirror / "b.jpg").string()});
      }
    }
    EXPECT_TRUE(ranToItsEnd);
    EXPECT_GT(told, 2);
  }
}

// The import as the window runs it, its last step included: the reconstruction goes in, the
// project's sources name the imported pictures, and the note ends as the window ends it, left to
// the next start where the sources could not be saved.
void importAsTheWindowDoes(const fs::path& support, const fs::path& dataset, const OrvaleProject& project) {
  ToolReconstructionServices services(AppFolders(OT_BUILD_DIR, support));
  auto result = services.importDataset({port::COLMAPDatasetSource::Kind::folder, dataset}, project,
                                       [](const std::string&, double) {}, {});
  bool saved = true;
  try {
    writeProjectSources(readProjectManifestIn(project.url),
                        {importedImagesSource(result.imagesURL, project.url, result.mirror)});
  } catch (const std::exception&) {
    saved = false;
  }
  (void)endImportNote(*result.unfinishedWork, saved);
}

// Fault: a call of the import that failed (a disk full, or turned read only) left its hidden copy
// in the project for good; where it was an update of the note, a training made afterwards was
// removed at the next start and a Discard undone.
// With any one step of the import failing, for want of space or on a read-only disk, and a training
// or a Discard made afterwards, the next start leaves nothing half made, keeps the training and the
// Discard, and says what is true: the project is whole as it was, or whole as imported.
TEST_F(UnfinishedWorkAtStart, AnImportWithAnyOneStepFailingLeavesNothingHalfMadeAndKeepsWhatWasDoneSince) {
  const fs::path dataset = root / "Quay dataset";
  writeDataset(dataset);
  const fs::path folder = root / "Projects" / "Harbour.orvaletamrik";
  const fs::path output = reconstructionOutputDirectoryURL(folder);
  const fs::path mirror = reviewedImagesFolder(folder);
  const fs::path trained = folder / "Training" / "Vrenna" / "step-70.ply";
  const std::string kept = kHarbourImportStopped +
                           "What the import had prepared was removed, and the project keeps what it had before. Import "
                           "the dataset again to use it.";
  const std::string refused = "Orvale Tamrik removed what an import into the project \u201cHarbour\u201d that did not go in "
                              "had left; the project keeps what it had before.";
  const std::string finished = kHarbourImportStopped +
                               "The imported dataset had already replaced the project's reconstruction, so the import was "
                               "finished now: the project uses the imported dataset, and its earlier reconstruction and "
                               "trainings were removed.";
  const std::string ended =
      "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded its "
      "photos as the project's. They are recorded now: the project uses the imported dataset";
  const std::string discardKept = ", and the photo discarded in the review since (\u201cb.jpg\u201d) stays discarded.";
  enum class Since { nothing, training, discard };
  struct Case {
    int error;
    Since since;
  };
  for (const auto& [error, since] : {Case{ENOSPC, Since::nothing}, Case{ENOSPC, Since::training},
                                     Case{ENOSPC, Since::discard}, Case{EROFS, Since::nothing}}) {
    SCOPED_TRACE(std::string(std::strerror(error)) + ", " +
                 (since == Since::nothing ? "nothing since" : since == Since::training ? "a training since" : "a Discard since"));
    std::map<std::string, int> told;
    bool ranToItsEnd = false;
    for (int step = 0; !ranToItsEnd && step < 5000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + " failed");
      fs::remove_all(root / "Projects");
      fs::remove_all(notes);
      for (const auto& item : fs::directory_iterator(fs::temp_directory_path()))
        if (item.path().filename().string().starts_with("OrvaleTamrikCOLMAPImport-")) fs::remove_all(item.path());
      // The project's photos are the mirror of an earlier import's, as a Discard keeps them.
      writePhotos(mirror, {"p.jpg"});
      OrvaleProject project = writeProjectBeforeImport(folder, mirror);
      const auto run = testing_support::runFailingStep(
          step, error, [&] { importAsTheWindowDoes(root / "Support", dataset, project); });
      ranToItsEnd = !run.reachedTheStep;
      const bool imported = fs::exists(output / kImportedDatasetFileName);
      if (imported && since == Since::training) writeText(trained, "a training of the imported reconstruction");
      if (imported && since == Since::discard) {
        const OrvaleProject before = readProjectManifestIn(folder);
        writeProjectSources(before, sourcesExcludingImage(output / "images" / "b.jpg", before));
      }
      const std::string words = settleUnfinishedWork(notes);
      EXPECT_TRUE(leftUnfinishedWork(notes).empty()) << "a note outlived the start";
      EXPECT_EQ(countNamed(folder / "Reconstruction", ".GLOMAP"), 0) << "something hidden was left in the project";
      EXPECT_EQ(countNamed(folder / "Media", ".ReviewedImages"), 0) << "a mirror's hidden folder was left";
      EXPECT_EQ(countNamed(folder, ".project.json.tmp-"), 0) << "a half-written project file was left";
      EXPECT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 0) << "the temporary folder was left";
      EXPECT_EQ(countNamed(folder / "Training", std::string(COLMAPDatasetTransfer::kReplacedTrainingsFolderPrefix)), 0)
          << "the replaced reconstruction's trainings were left set aside";
      const OrvaleProject after = readProjectManifestIn(folder);
      ASSERT_EQ(after.sources.size(), 1u);
      EXPECT_EQ(after.sources.front().path, mirror.string());
      if (!imported) {
        // As before the import.
        EXPECT_EQ(readFile(output / "earlier.txt"), "the earlier reconstruction");
        EXPECT_TRUE(fs::exists(folder / "Training" / "Vrenna" / "checkpoint.txt"));
        EXPECT_TRUE(fs::exists(mirror / "p.jpg"));
        EXPECT_TRUE(after.sources.front().excludedPaths.empty());
        EXPECT_TRUE(words.empty() || words == kept || words == refused) << words;
      } else {
        // As the import makes it, the person's work since kept.
        EXPECT_FALSE(fs::exists(output / "earlier.txt"));
        EXPECT_FALSE(fs::exists(folder / "Training" / "Vrenna" / "checkpoint.txt"));
        if (since == Since::training) {
          EXPECT_EQ(readFile(trained), "a training of the imported reconstruction");
        }
        if (fs::exists(mirror / "a.jpg")) {
          EXPECT_FALSE(fs::exists(mirror / "p.jpg"));
          EXPECT_EQ(after.sources.front().excludedPaths,
                    since == Since::discard ? std::vector<std::string>{(mirror / "b.jpg").string()}
                                            : std::vector<std::string>{});
          const std::string discarded = since == Since::discard ? discardKept : ".";
          // Recorded now, or by the import itself before a removal failed: what it left is gone.
          const std::string recorded = ended + discarded;
          const std::string recordedBefore = "Orvale Tamrik had imported a COLMAP dataset into the project "
                                             "\u201cHarbour\u201d and recorded its photos: the project uses the "
                                             "imported dataset" + discarded + " Nothing the import had set aside is left.";
          EXPECT_TRUE(words.empty() || words == recorded || words == recordedBefore ||
                      (since == Since::nothing && words == finished))
              << words;
        } else {
          // Its photos left to the person, as the window's alert said (its note could not be kept
          // up to date): the start says nothing of it.
          EXPECT_TRUE(fs::exists(mirror / "p.jpg"));
          EXPECT_EQ(words, "");
        }
      }
      ++told[words];
    }
    EXPECT_TRUE(ranToItsEnd);
    // Refused with nothing left, refused leaving something, recorded at the start, recorded before.
    EXPECT_GE(told.size(), 3u);
  }
}

// Fault: where a training of the reconstruction an import replaced could not be removed (a file of
// it on a disk turned read only), it stayed in the project's "Training" beside the imported
// reconstruction for good, and neither the import nor any start said a word.
// What is left is in a hidden folder the import's note names: the next start removes it and says
// so, or, where it still cannot, says what is left and where, once; a training made after the
// import stays either way.
TEST_F(UnfinishedWorkAtStart, TrainingsOfAReplacedReconstructionThatCannotBeRemovedAreRemovedByAStartOrNamed) {
  const std::string recorded = "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d and "
                               "recorded its photos: the project uses the imported dataset.";
  for (const bool keepsFailing : {false, true}) {
    SCOPED_TRACE(keepsFailing ? "the removal keeps failing" : "the removal fails at the import only");
    for (const char* item : {"Projects", "Quay dataset", "Quay photos"}) fs::remove_all(root / item);
    fs::remove_all(notes);
    const auto [dataset, photos, folder, project] = harbourBeforeImport();
    const fs::path training = folder / "Training";
    std::string whyNot;
    auto unremovable = testing::UnremovableTraining::make(folder, whyNot);
    if (!unremovable) GTEST_SKIP() << "no read-only disk can be mounted here: " << whyNot;
    ASSERT_NO_FATAL_FAILURE(runInAChild([&] { importAsTheWindowDoes(root / "Support", dataset, project); }));
    const std::vector<fs::path> hidden = unremovable->setAside();
    EXPECT_TRUE(fs::exists(reconstructionOutputDirectoryURL(folder) / "sparse" / "0" / "images.bin"));
    EXPECT_FALSE(fs::exists(training / "Vrenna")) << "the earlier training stayed in its place";
    EXPECT_EQ(leftUnfinishedWork(notes).size(), 1u) << "no note names what is left for the next start";
    ASSERT_EQ(hidden.size(), 1u) << "the earlier training was not set aside";
    // The person trains the imported reconstruction.
    const fs::path trained = training / "Vrenna" / "step-70.ply";
    writeText(trained, "a training of the imported reconstruction");
    if (!keepsFailing) unremovable->remove();

    const std::string words = settleUnfinishedWork(notes);
    if (keepsFailing) {
      EXPECT_EQ(words, recorded + " Orvale Tamrik could not remove \u201c" + hidden.front().string() +
                           "\u201d, which holds trainings of the reconstruction the import replaced (Read-only file "
                           "system); remove it yourself.");
      EXPECT_TRUE(fs::exists(hidden.front() / "Vrenna" / "point_cloud" / "iteration_30" / "point_cloud.ply"));
    } else {
      EXPECT_EQ(words, recorded + " The trainings of the reconstruction it replaced, which it could not remove then, "
                                  "are removed now. Nothing the import had set aside is left.");
      EXPECT_FALSE(fs::exists(hidden.front()));
    }
    EXPECT_EQ(readFile(trained), "a training of the imported reconstruction");
    EXPECT_EQ(readProjectManifestIn(folder).sources.front().path, reviewedImagesFolder(folder).string());
    EXPECT_TRUE(leftUnfinishedWork(notes).empty());
    // Told once: the start after says nothing, and takes nothing.
    EXPECT_EQ(settleUnfinishedWork(notes), "");
    EXPECT_EQ(readFile(trained), "a training of the imported reconstruction");
  }
}

// Fault: when the import's result never reached the step that records its photos (Ctrl+Q while
// the trainings and the temporary folder were removed drops it), its note went with it: the
// project kept the imported model with the old photos, and the next start said nothing.
// The note outlives the dropped result; the next start records the photos and says so, without
// calling the import stopped.
TEST_F(UnfinishedWorkAtStart, AnImportWhoseLastStepNeverRanIsFinishedAtTheNextStart) {
  const auto [dataset, photos, folder, project] = harbourBeforeImport();
  importDroppingItsResult(root / "Support", dataset, project);
  ASSERT_EQ(readProjectManifestIn(folder).sources.front().path, photos.string());

  EXPECT_EQ(settleUnfinishedWork(notes),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded "
            "its photos as the project's. They are recorded now: the project uses the imported dataset.");
  const OrvaleProject after = readProjectManifestIn(folder);
  ASSERT_EQ(after.sources.size(), 1u);
  EXPECT_EQ(after.sources.front().path, reviewedImagesFolder(folder).string());
  EXPECT_TRUE(fs::exists(reviewedImagesFolder(folder) / "a.jpg"));
  EXPECT_FALSE(fs::exists(folder / "Training" / "Vrenna"));
  EXPECT_EQ(countNamed(folder / "Media", ".ReviewedImages"), 0);
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
  EXPECT_EQ(settleUnfinishedWork(notes), "");
}

// Fault: the photos of an import whose last step failed were recorded at the next start over the
// sources the person had given the project since.
// Where the sources changed after the import began, the start keeps them and says so.
TEST_F(UnfinishedWorkAtStart, AStartNeverRecordsAStoppedImportsPhotosOverALaterEdit) {
  const auto [dataset, photos, folder, project] = harbourBeforeImport();
  importDroppingItsResult(root / "Support", dataset, project);
  const std::vector<CaptureSource> edited = {
      CaptureSource::make(CaptureSourceKind::imageFolder, "Pier photos", (root / "Pier photos").string())};
  writeProjectSources(readProjectManifestIn(folder), edited);

  EXPECT_EQ(settleUnfinishedWork(notes),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded "
            "its photos as the project's. The project's photos were changed since, so they stay as they are; import "
            "the dataset again to use its photos.");
  const OrvaleProject after = readProjectManifestIn(folder);
  ASSERT_EQ(after.sources.size(), 1u);
  EXPECT_EQ(after.sources.front().path, edited.front().path);
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
}

// Fault: a failed update of the import's note was only logged and the import went on to its
// exchange: a kill then left a note without the prepared folder's identity, so the start took the
// imported model for the earlier one, deleted the earlier reconstruction under its hidden name and
// said the project kept what it had before.
// The import goes no further than its note: it is refused, naming the folder and why, and the
// project keeps what it had.
TEST_F(UnfinishedWorkAtStart, AnImportWhoseNoteCannotBeBroughtUpToDateGoesNoFurther) {
  const auto [dataset, photos, folder, project] = harbourBeforeImport();
  const fs::path away = root / "Notes elsewhere";
  std::string refusal;
  try {
    ToolReconstructionServices services(AppFolders(OT_BUILD_DIR, root / "Support"));
    services.importDataset({port::COLMAPDatasetSource::Kind::folder, dataset}, project,
                           [&](const std::string& detail, double) {
                             // Once the note is written, its folder is taken away (a drive unplugged).
                             if (detail != "Finding COLMAP sparse model" || fs::exists(away)) return;
                             fs::rename(notes, away);
                             writeText(notes, "not a folder");
                           },
                           {});
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  EXPECT_EQ(refusal, "Orvale Tamrik could not keep its note of the import in the folder \u201c" + notes.string() +
                         "\u201d (Not a directory), which it needs to put the project right if it is stopped on the "
                         "way, so the import did not go on and the project keeps what it had. A file stands where "
                         "that folder, or a folder above it, should be: move the file away, then import the dataset "
                         "again.");
  EXPECT_EQ(readFile(reconstructionOutputDirectoryURL(folder) / "earlier.txt"), "the earlier reconstruction");
  EXPECT_TRUE(fs::exists(folder / "Training" / "Vrenna" / "checkpoint.txt"));
  EXPECT_EQ(readProjectManifestIn(folder).sources.front().path, photos.string());
  EXPECT_EQ(countNamed(folder / "Reconstruction", ".GLOMAP"), 0);
  EXPECT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 0);
  // The drive back, the start finds the note as it was first written, and says what is true.
  fs::remove(notes);
  fs::rename(away, notes);
  const std::string told = settleUnfinishedWork(notes);
  EXPECT_TRUE(told.empty() || told.find("the project keeps what it had before") != std::string::npos) << told;
  EXPECT_EQ(readFile(reconstructionOutputDirectoryURL(folder) / "earlier.txt"), "the earlier reconstruction");
}

// The note an import of the version before kept, which named none of the import's folders, left by
// its process.
void writeUnnamedImportNote(const fs::path& notes, const fs::path& project) {
  const pid_t child = ::fork();
  if (child == 0) {
    const UnfinishedWorkNote note(notes, {.kind = UnfinishedWorkKind::datasetImport,
                                          .folder = project.string(),
                                          .name = "Harbour"});
    ::_exit(0);  // as a kill: the note is never removed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// Fault: the notes of the version before, which named none of the import's folders, were settled
// as if the import had left nothing: its hidden folders stayed under a notice that they were
// removed, and a model it had put in kept the old photos.
// The start finds those folders by their names' form, leaves those another note names, and tells
// by the project's reconstruction whether the import had put its model in.
TEST_F(UnfinishedWorkAtStart, NotesOfTheVersionBeforeAreSettledByWhatTheProjectHolds) {
  const fs::path photos = root / "Quay photos";
  writePhotos(photos, {"p.jpg"});
  const fs::path folder = root / "Projects" / "Harbour.orvaletamrik";
  const fs::path output = reconstructionOutputDirectoryURL(folder);
  const std::string stopped = kHarbourImportStopped;
  const std::string uuid = "0d8b2f6e-52c4-4d64-8f62-6c1b8b1a3c55";
  const fs::path hidden = folder / "Reconstruction" / (".GLOMAP-import-" + uuid);
  const fs::path temporary = fs::temp_directory_path() / ("OrvaleTamrikCOLMAPImport-" + uuid);
  const fs::path mirror = folder / "Media" / (".ReviewedImages-" + uuid);
  struct Case {
    std::string what;
    bool modelWentIn;
  };
  for (const Case& c : {Case{"killed before the exchange", false}, Case{"killed after the exchange", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    writeProjectBeforeImport(folder, photos);
    // The earlier reconstruction is an imported one too, from long before.
    writeImportedDatasetRecordIn(output, {.imageCount = 1, .modelFormat = "Binary"});
    fs::last_write_time(output / kImportedDatasetFileName, fs::file_time_type::clock::now() - std::chrono::hours(24));
    writeUnnamedImportNote(notes, folder);
    writeText(hidden / "images" / "a.jpg", "a copy");
    writeText(temporary / "model" / "images.bin", "a copy");
    if (c.modelWentIn) {
      // The exchange: the imported model, its record written after the note, is the project's,
      // and the earlier reconstruction has the hidden name; the mirror was begun.
      fs::remove_all(hidden);
      fs::rename(output, hidden);
      writePhotos(output / "images", {"a.jpg", "b.jpg"});
      testing::writeModel(output / "sparse" / "0", {{.id = 1, .name = "a.jpg"}, {.id = 2, .name = "b.jpg"}}, {{.id = 1}});
      writeImportedDatasetRecordIn(output, {.imageCount = 2, .modelFormat = "Binary"});
      writeText(mirror / "a.jpg", "a link");
    }
    // Another window's import in the same project, running: its folders are its own.
    const fs::path otherHidden = folder / "Reconstruction" / ".GLOMAP-import-5b1e9a1c-3f3a-4f0e-9d7c-0c2a8f4e6b11";
    writeText(otherHidden / "images" / "c.jpg", "another import's copy");
    std::optional<UnfinishedWorkNote> running;
    running.emplace(notes, UnfinishedWork{.kind = UnfinishedWorkKind::datasetImport,
                                          .folder = folder.string(),
                                          .name = "Harbour",
                                          .prepared = otherHidden.string()});

    const std::string told = settleUnfinishedWork(notes);
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(mirror));
    EXPECT_TRUE(fs::exists(otherHidden)) << "the running import's folder went";
    const OrvaleProject after = readProjectManifestIn(folder);
    ASSERT_EQ(after.sources.size(), 1u);
    if (c.modelWentIn) {
      EXPECT_EQ(told, stopped +
                          "The imported dataset had already replaced the project's reconstruction, so the import was "
                          "finished now: the project uses the imported dataset, and its earlier reconstruction and "
                          "trainings were removed.");
      EXPECT_EQ(after.sources.front().path, reviewedImagesFolder(folder).string());
      EXPECT_TRUE(fs::exists(reviewedImagesFolder(folder) / "b.jpg"));
      EXPECT_FALSE(fs::exists(folder / "Training" / "Vrenna"));
    } else {
      EXPECT_EQ(told, stopped +
                          "What the import had prepared was removed, and the project keeps what it had before. Import "
                          "the dataset again to use it.");
      EXPECT_EQ(after.sources.front().path, photos.string());
      EXPECT_EQ(readFile(output / "earlier.txt"), "the earlier reconstruction");
      EXPECT_TRUE(fs::exists(folder / "Training" / "Vrenna" / "checkpoint.txt"));
    }
    running.reset();
    EXPECT_TRUE(leftUnfinishedWork(notes).empty());
  }
}

// Fault: with a stale note of a killed import in project P, the next start (a second window)
// removed every hidden import folder in P, the one of an import running in the first window
// too, and that import then failed.
// The start removes only what the stale note names; the running import goes on and finishes.
TEST_F(UnfinishedWorkAtStart, AStartRemovesOnlyTheKilledImportsFoldersNotARunningImportsInTheSameProject) {
  const fs::path dataset = root / "Quay dataset";
  const OrvaleProject project = harbourWithAnEarlierReconstruction(dataset);
  const fs::path reconstruction = project.url / "Reconstruction";
  // The first run of the application, killed on its import's way: a stale note and its folders.
  ASSERT_NO_FATAL_FAILURE(killImportWhileItCopiesTheModel(root / "Support", dataset, project));
  ASSERT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 1);

  // The first window's import of the same project, held half-way until the second window has
  // started.
  std::promise<void> halfWay;
  auto running = startAnotherRunsImport(AnotherRunsImport::held, root / "Support", dataset, project,
                                        [&, told = false](std::string_view line) mutable {
                                          if (line != kImportHeld || std::exchange(told, true)) return;
                                          halfWay.set_value();
                                        });
  const std::future<void> held = halfWay.get_future();
  while (held.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    ASSERT_TRUE(running.isRunning()) << "the running import did not get half-way: " << running.standardOutput();
  ASSERT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 2);

  // The second window starts.
  const std::string told = settleUnfinishedWork(notes);
  EXPECT_NE(told.find("What the import had prepared was removed"), std::string::npos) << told;
  EXPECT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 1)
      << "the running import's folder went, or the killed one's stayed";

  ASSERT_TRUE(running.writeToStdin("go on\n"));
  EXPECT_TRUE(running.wait().succeeded()) << "the running import did not finish: " << running.standardOutput();
  EXPECT_TRUE(fs::exists(reconstructionOutputDirectoryURL(project.url) / "sparse" / "0" / "images.bin"));
  EXPECT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 0);
  EXPECT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 0);
}

// Fault: a stopped export's note whose folder could not be opened at the start was removed all
// the same, and what the export had set aside there was never put back.
// The start says it cannot look into the folder and why, and keeps the note: the next start that
// finds the folder puts the earlier export back and says so.
TEST_F(UnfinishedWorkAtStart, AnExportWhoseFolderCannotBeOpenedKeepsItsNoteForALaterStart) {
  const fs::path dest = root / "Exports";
  const fs::path aside = dest / ".scan-meta.json.replacing-0d8b2f6e-52c4-4d64-8f62-6c1b8b1a3c55";
  writeText(aside / "scan-meta.json", "old meta");
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    const UnfinishedWorkNote note(notes, {.kind = UnfinishedWorkKind::splatExport,
                                          .folder = dest.string(),
                                          .name = "scan-meta.json",
                                          .earlierIdentity = ItemIdentity{1, 2}});
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  // The drive of the folder is away: the folder is not where it was.
  fs::rename(dest, root / "Unplugged");
  const std::string stopped = "Orvale Tamrik was stopped while it exported \u201cscan-meta.json\u201d into the folder \u201c" +
                              dest.string() + "\u201d. ";
  EXPECT_EQ(settleUnfinishedWork(notes),
            stopped + "Orvale Tamrik cannot look into that folder now (No such file or directory), so what the export "
                      "left there stays as it is; it is settled at a start that finds the folder.");
  ASSERT_EQ(leftUnfinishedWork(notes).size(), 1u) << "the note went with nothing settled";
  fs::rename(root / "Unplugged", dest);
  EXPECT_EQ(settleUnfinishedWork(notes), "Orvale Tamrik was stopped while an export into the folder \u201c" + dest.string() +
                                             "\u201d was replacing \u201cscan-meta.json\u201d. The earlier export is "
                                             "back in its place, as it was; nothing of the new one was kept.");
  EXPECT_EQ(readFile(dest / "scan-meta.json"), "old meta");
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
}

// The notes of work still running (another instance's) are never taken for a killed run's.
TEST_F(UnfinishedWorkAtStart, TheNotesOfRunningWorkAreLeftAlone) {
  const fs::path dest = root / "Exports";
  writeText(dest / ".scan-meta.json.replacing-0d8b2f6e-52c4-4d64-8f62-6c1b8b1a3c55" / "scan-meta.json", "old meta");
  {
    const UnfinishedWorkNote running(notes, {.kind = UnfinishedWorkKind::exportReplacement,
                                             .folder = dest.string(),
                                             .name = "scan-meta.json"});
    EXPECT_TRUE(isUnfinishedWorkRunning(notes, UnfinishedWorkKind::exportReplacement));
    EXPECT_FALSE(isUnfinishedWorkRunning(notes, UnfinishedWorkKind::datasetImport));
    EXPECT_EQ(settleUnfinishedWork(notes), "");
    EXPECT_FALSE(fs::exists(dest / "scan-meta.json"));
  }
  EXPECT_FALSE(isUnfinishedWorkRunning(notes, UnfinishedWorkKind::exportReplacement));
  EXPECT_TRUE(fs::is_empty(notes)) << "the note of work that ended stayed";
}

// Fault: an import that had ended but for recording its photos left its note to the next start,
// which took the project's trainings for those of the reconstruction the import had replaced:
// a training made on the imported reconstruction meanwhile was deleted, and the notice said the
// application had been stopped and the trainings removed.
// The start records the photos and removes nothing the project made since the import.
TEST_F(UnfinishedWorkAtStart, ATrainingMadeAfterAnImportThatLeftItsPhotosToTheNextStartStays) {
  const auto [dataset, photos, folder, project] = harbourBeforeImport();
  importDroppingItsResult(root / "Support", dataset, project);
  ASSERT_FALSE(fs::exists(folder / "Training" / "Vrenna")) << "the import kept the replaced reconstruction's training";
  // The person trains the imported reconstruction before quitting.
  writeText(folder / "Training" / "Vrenna" / "step-15.ply", "a training of the imported reconstruction");

  const std::string told = settleUnfinishedWork(notes);
  EXPECT_EQ(told.find("stopped"), std::string::npos) << told;
  EXPECT_EQ(told.find("removed"), std::string::npos) << told;
  EXPECT_EQ(readFile(folder / "Training" / "Vrenna" / "step-15.ply"), "a training of the imported reconstruction");
  EXPECT_EQ(readProjectManifestIn(folder).sources.front().path, reviewedImagesFolder(folder).string());
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
}

// Fault: after an import that left its photos to the next start, a photo the person discarded in
// the review was put back by that start without a word (the sources' paths were the same, so the
// start took them for unchanged), and the next training used it again.
// The start records the imported photos and keeps every photo discarded since, and says so.
TEST_F(UnfinishedWorkAtStart, APhotoDiscardedAfterAnImportThatLeftItsPhotosToTheNextStartStaysDiscarded) {
  const auto [dataset, photos, folder, project] = harbourBeforeImport();
  // An earlier import, recorded: the project's photos are the mirror of its pictures.
  importIntoProject(root / "Support", dataset, project, true);
  const fs::path mirror = reviewedImagesFolder(folder);
  ASSERT_EQ(readProjectManifestIn(folder).sources.front().path, mirror.string());
  // Another dataset, whose pictures differ from the first's by name.
  const fs::path pier = root / "Pier dataset";
  writeDataset(pier);
  writePhotos(pier / "images", {"c.jpg", "a.jpg", "b.jpg"});
  importDroppingItsResult(root / "Support", pier, readProjectManifestIn(folder));
  // The person discards a picture of the imported reconstruction in the review.
  const OrvaleProject before = readProjectManifestIn(folder);
  writeProjectSources(before, sourcesExcludingImage(reconstructionOutputDirectoryURL(folder) / "images" / "b.jpg", before));

  EXPECT_EQ(settleUnfinishedWork(notes),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded "
            "its photos as the project's. They are recorded now: the project uses the imported dataset, and the photo "
            "discarded in the review since (\u201cb.jpg\u201d) stays discarded.");
  const OrvaleProject after = readProjectManifestIn(folder);
  ASSERT_EQ(after.sources.size(), 1u);
  EXPECT_EQ(after.sources.front().path, mirror.string());
  EXPECT_EQ(after.sources.front().excludedPaths, std::vector<std::string>{(mirror / "b.jpg").string()});
  EXPECT_EQ(readFile(mirror / "a.jpg"), readFile(pier / "images" / "a.jpg")) << "the mirror holds the earlier photos";
  EXPECT_EQ(countNamed(folder / "Media", ".ReviewedImages"), 0);
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
}

// Fault: an import left unfinished in a project whose drive was away at the next start was
// settled as if it had never happened: the notice said the project kept what it had before
// though the import's reconstruction was in, the note went, and the photos were never recorded
// once the drive was back.
// The start touches nothing of a project that is not there and says only that; its note stays,
// and the start that finds the project finishes the import.
TEST_F(UnfinishedWorkAtStart, AnImportInAProjectThatIsAwayIsFinishedAtTheStartThatFindsIt) {
  const auto [dataset, photos, folder, project] = harbourBeforeImport();
  importDroppingItsResult(root / "Support", dataset, project);
  const fs::path unplugged = root / "Unplugged";
  fs::rename(folder.parent_path(), unplugged);
  const std::string away = "Orvale Tamrik cannot reach the project \u201cHarbour\u201d now: its folder \u201c" +
                           folder.string() + "\u201d ";
  const std::string later = ". What its last import left unfinished is put right at a start that finds it.";
  // The drive's folder gone, and the project's folder left empty as the mount point of a drive.
  EXPECT_EQ(settleUnfinishedWork(notes), away + "cannot be found (No such file or directory)" + later);
  fs::create_directories(folder);
  EXPECT_EQ(settleUnfinishedWork(notes), away + "is empty" + later);
  fs::remove(folder);
  ASSERT_EQ(leftUnfinishedWork(notes).size(), 1u) << "the note went with nothing settled";
  EXPECT_TRUE(keptStartNotices(notes).files.empty()) << "words of a start that did nothing were kept";
  EXPECT_TRUE(fs::is_empty(folder.parent_path()));

  fs::remove_all(folder.parent_path());
  fs::rename(unplugged, folder.parent_path());
  EXPECT_EQ(settleUnfinishedWork(notes),
            "Orvale Tamrik had imported a COLMAP dataset into the project \u201cHarbour\u201d but had not recorded "
            "its photos as the project's. They are recorded now: the project uses the imported dataset.");
  EXPECT_EQ(readProjectManifestIn(folder).sources.front().path, reviewedImagesFolder(folder).string());
  EXPECT_TRUE(fs::exists(reconstructionOutputDirectoryURL(folder) / "sparse" / "0" / "images.bin"));
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
}

// Fault: a note was made under its name and locked only then: a start that met it in between
// found it free and empty, took it for the note of a run killed while writing it and removed it,
// so the work went on without its note (and an update's next version went alike, refusing the
// work).
// A note can be met under its name only locked and whole: a start looking all the while takes
// none up, and every note and update stays.
TEST_F(UnfinishedWorkAtStart, ANoteBeingWrittenIsNeverTakenForALeftOne) {
  const UnfinishedWork work{.kind = UnfinishedWorkKind::exportReplacement, .folder = (root / "Exports").string(), .name = "scan.ply"};
  std::atomic<bool> done = false;
  std::atomic<std::size_t> takenUp = 0;
  {
    fs::create_directories(notes);
    const std::jthread start([&] {
      while (!done) takenUp += leftUnfinishedWork(notes).size();
    });
    for (int i = 0; i < 3000 && !::testing::Test::HasFailure(); ++i) {
      UnfinishedWorkNote note(notes, work);
      ASSERT_TRUE(note.isKept()) << note.failure();
      EXPECT_EQ(runningUnfinishedWork(notes).size(), 1u) << "a start removed the note being written, at " << i;
      EXPECT_TRUE(note.update(work)) << note.failure() << ", at " << i;
      EXPECT_EQ(runningUnfinishedWork(notes).size(), 1u) << "a start removed the note's update, at " << i;
    }
    done = true;
  }
  EXPECT_EQ(takenUp, 0u);
  EXPECT_TRUE(fs::is_empty(notes));
}

}  // namespace
}  // namespace ot
