// What work killed on its way leaves in a person's folders, and what the next start of the
// application makes of it: the real export install and the real dataset import, killed in a
// child process, then the start's settling of their notes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QImage>

#include "app/common/atomic_file.h"
#include "app/common/unfinished_work.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/projects/project_store.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/viewer/splat_export_bridge.h"
#include "cmake/test_main/killed_child.h"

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

  fs::path root, notes;
};

// Fault: an export killed after it set the earlier export aside left the folder with no visible
// scene file, and after a restart nothing was put back and nothing was said.
// Killed before each step of a replace in turn, the start after it leaves the earlier export
// whole, or the new one where it had got in whole, nothing hidden and no note; it tells the person
// of each earlier export it put back, naming it and its folder, and says nothing where there was
// nothing to put back.
TEST_F(UnfinishedWorkAtStart, AReplaceKilledAtAnyStepIsPutBackAtTheNextStartAndTold) {
  // A stand-in for Node.js that runs the "script" with the shell; the script writes a SOG
  // sidecar export of three files.
  writeText(root / "bin" / "node", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  fs::permissions(root / "bin" / "node", fs::perms(0755));
  writeText(root / "script.sh",
            "in=\"$2\"; out=\"$4\"; d=$(dirname \"$out\"); echo new meta > \"$out\"; echo new means > "
            "\"$d/scan-means_l.webp\"; echo new quats > \"$d/scan-quats.webp\"; printf '{\"output\": \"%s\"}' \"$out\"\n");
  writeText(root / "checkpoint.ply", "ply splat bytes");
  SplatExportEnvironment environment;
  environment.variable = [this](const std::string& name) -> std::optional<std::string> {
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

  const fs::path dest = root / "For the web";
  const std::map<std::string, std::string> earlier = {
      {"scan-meta.json", "old meta"}, {"scan-means_l.webp", "old means"}, {"scan-sh0.webp", "old sh0"}};
  const std::map<std::string, std::string> replacement = {
      {"scan-meta.json", "new meta\n"}, {"scan-means_l.webp", "new means\n"}, {"scan-quats.webp", "new quats\n"}};
  int putBackAndTold = 0, replaced = 0;
  for (int step = 0;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    fs::remove_all(dest);
    for (const auto& [name, text] : earlier) writeText(dest / name, text);
    const bool finished = testing_support::runKilledBeforeStep(step, [&] {
      SplatExportBridge(environment)
          .exportSplat(root / "checkpoint.ply", dest / "scan-meta.json", SplatExportFormat::sogMeta, std::nullopt,
                       ExistingDestination::replace);
    });
    // Part of the earlier export is hidden, set aside: the person's folder lacks it.
    bool earlierSetAside = false;
    for (const auto& [name, text] : earlier) earlierSetAside = earlierSetAside || !fs::exists(dest / name);
    const std::string told = settleUnfinishedWork(notes, root / "tmp");
    auto found = contents(dest);
    EXPECT_TRUE(leftUnfinishedWork(notes).empty()) << "a note outlived the start";
    if (found == replacement) {
      ++replaced;
      EXPECT_EQ(told, "") << "nothing was put back, yet the person was told";
    } else {
      // An unfinished export's own file under a name the earlier one did not use may stay
      // beside it, as it does when the next export settles the folder.
      if (found.contains("scan-quats.webp") && found["scan-quats.webp"] == "new quats\n") found.erase("scan-quats.webp");
      EXPECT_EQ(found, earlier);
      if (!earlierSetAside) {
        EXPECT_EQ(told, "") << "nothing was put back, yet the person was told";
      } else {
        ++putBackAndTold;
        EXPECT_EQ(told, "Orvale Tamrik was stopped while an export into the folder \u201c" + dest.string() +
                            "\u201d was replacing \u201cscan-meta.json\u201d. The earlier export is back in its place, "
                            "as it was; nothing of the new one was kept.");
      }
    }
    if (finished || step > 1000) break;
  }
  // The kills fell while the earlier export was set aside, and after the new one was in.
  EXPECT_GT(putBackAndTold, 2);
  EXPECT_GT(replaced, 1);
  fs::remove_all(root / "tmp" / "OrvaleTamrikSplatExport");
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

// Fault: a dataset import killed on its way left its hidden folder in the project's
// "Reconstruction" and its temporary folder behind, and nothing ever swept them.
// The start after it removes both, keeps the project's earlier reconstruction, and tells the
// person which project's import was stopped.
TEST_F(UnfinishedWorkAtStart, AnImportKilledOnItsWayIsSweptAtTheNextStartAndTold) {
  const fs::path dataset = root / "Quay dataset";
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg"};
  writePhotos(dataset / "images", names);
  std::vector<testing::TestImage> images;
  for (std::size_t i = 0; i < names.size(); ++i)
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = names[i]});
  testing::writeModel(dataset / "sparse" / "0", images, {{.id = 1}});
  OrvaleProject project;
  project.name = "Harbour";
  project.url = root / "Projects" / "Harbour.orvaletamrik";
  const fs::path earlier = reconstructionOutputDirectoryURL(project.url) / "earlier.txt";
  writeText(earlier, "the earlier reconstruction");
  const fs::path reconstruction = earlier.parent_path().parent_path();

  // Killed once the import has begun to copy the model into the folder it prepares.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ToolReconstructionServices services(AppFolders(OT_BUILD_DIR, root / "Support"));
    try {
      services.importDataset({port::COLMAPDatasetSource::Kind::folder, dataset}, project,
                             [](const std::string& detail, double) {
                               if (detail == "Copying sparse model") ::raise(SIGKILL);
                             },
                             {});
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the import was not killed on its way";
  // What the kill left, as a person finds it.
  ASSERT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 1);
  ASSERT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 1);

  const std::string told = settleUnfinishedWork(notes, fs::temp_directory_path());
  EXPECT_EQ(told,
            "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project \u201cHarbour\u201d. What the "
            "import had prepared was removed, and the project keeps what it had before. Import the dataset again to use it.");
  EXPECT_EQ(countNamed(reconstruction, ".GLOMAP-import-"), 0);
  EXPECT_EQ(countNamed(fs::temp_directory_path(), "OrvaleTamrikCOLMAPImport-"), 0);
  EXPECT_EQ(readFile(earlier), "the earlier reconstruction");
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
  // A start with nothing left says nothing.
  EXPECT_EQ(settleUnfinishedWork(notes, fs::temp_directory_path()), "");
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
    EXPECT_EQ(settleUnfinishedWork(notes, root / "tmp"), "");
    EXPECT_FALSE(fs::exists(dest / "scan-meta.json"));
  }
  EXPECT_FALSE(isUnfinishedWorkRunning(notes, UnfinishedWorkKind::exportReplacement));
  EXPECT_TRUE(fs::is_empty(notes)) << "the note of work that ended stayed";
}

}  // namespace
}  // namespace ot
