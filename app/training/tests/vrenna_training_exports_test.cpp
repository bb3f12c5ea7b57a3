/*
 * Checks how exported checkpoints are found, ordered, pruned and reused, and how the training
 * status file is written and read back. The step of an export comes from its file name and its age
 * from the modification time, so the tests create small files with chosen names and times.
 * Resuming copies the newest export into the dataset as "init.ply", and the cleanup functions
 * remove that seed again. The fixture gives each test its own project folder, without an exports
 * folder, so the state before any training is covered too.
 */
#include "app/training/vrenna_training_exports.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/training/tests/training_test_support.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using training_test::readText;
using training_test::TempFolder;
using training_test::writeText;

class TrainingExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.url = folder_ / "Scene.orvaletamrik";
    fs::create_directories(project_.url);
  }
  fs::path exports() const { return trainingExportsURL(project_.url); }
  // An export whose modification time is `seconds` after a fixed moment.
  fs::path exportFile(const std::string& name, double seconds, const std::string& bytes = "ply") const {
    const auto file = exports() / name;
    writeText(file, bytes);
    // An hour back keeps the chosen times in the past for offsets below 3600 seconds.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Has to come after the write, because writing sets the modification time to now.
    fs::last_write_time(file, base + std::chrono::duration_cast<fs::file_time_type::duration>(
                                         std::chrono::duration<double>(seconds)));
    return file;
  }
  std::vector<std::string> names(const std::vector<VrennaTrainingCheckpoint>& list) const {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.url.filename().string());
    return out;
  }
  TempFolder folder_;
  OrvaleProject project_;
};

TEST_F(TrainingExportsTest, FolderLayout) {
  EXPECT_EQ(trainingExportsURL(project_.url), project_.url / "Training" / "Vrenna" / "exports");
  EXPECT_EQ(trainingStatusURL(project_), project_.url / "Training" / "Vrenna" / "training-status.json");
  EXPECT_FALSE(fs::exists(exports()));
}

TEST_F(TrainingExportsTest, StepsFromFileNames) {
  // The step is the run of digits that ends the name before the extension: "export_30000" gives
  // 30000, while "run7b" ends in a letter and gives 0. One literal below is split in two because a
  // hex escape would otherwise take the following 5 as one of its digits.
  const std::pair<std::optional<fs::path>, std::int64_t> cases[] = {
      {fs::path("/e/export_30000.ply"), 30000},
      {fs::path("/e/splat.ply"), 0},
      {fs::path("/e/run7b.ply"), 0},
      {fs::path("/e/checkpoint.ply"), 0},
      {fs::path("/e/7000.ply"), 7000},
      {fs::path("/e/export_\xD9\xA3\xD9\xA0.ply"), 0},        // Arabic-Indic numerals: numeric, do not parse
      {fs::path("/e/export_\xD9\xA3" "5.ply"), 0},            // a run mixing scripts does not parse either
      {fs::path("/e/x_99999999999999999999.ply"), 0},          // overflow
      {std::nullopt, 0},
  };
  for (const auto& [file, step] : cases) EXPECT_EQ(trainingCheckpointStep(file), step) << (file ? file->string() : "none");
}

TEST_F(TrainingExportsTest, ListingAndOrder) {
  EXPECT_TRUE(latestTrainingExport(exports()).empty());  // missing folder
  // The upper-case extension must be accepted, while the text file and the hidden file below must
  // be left out although they are newer.
  exportFile("a_100.PLY", 10.0);
  exportFile("a_200.ply", 10.3);
  exportFile("notes.txt", 50);
  exportFile(".hidden_900.ply", 50);
  fs::create_directories(exports() / "folder.ply");
  const auto list = latestTrainingExport(exports());
  // Entries are not tested for being files; a folder has no file size, so neither size nor date.
  EXPECT_EQ(names(list), (std::vector<std::string>{"a_200.ply", "a_100.PLY", "folder.ply"}));
  EXPECT_EQ(list[0].step, 200);
  EXPECT_EQ(list[0].byteCount, 3);
  // An entry without a date gets the distant past, which puts it behind the exports that have one.
  EXPECT_EQ(list[2].modifiedAt, kDistantPast);
}

TEST_F(TrainingExportsTest, OrderRules) {
  struct Entry {
    std::string name;
    double seconds;
  };
  struct Case {
    std::vector<Entry> entries;
    std::vector<std::string> order;
  };
  // Times that lie close together count as equal. Then the higher step comes first, and for equal
  // steps the later name, so z, m, a holds although m is the newest of the three.
  const Case cases[] = {
      {{{"b_9000.ply", 0}, {"b_100.ply", 2}}, {"b_100.ply", "b_9000.ply"}},  // 2 s apart: newer first
      {{{"a_5.ply", 0}, {"z_5.ply", 0.1}, {"m_5.ply", 0.2}}, {"z_5.ply", "m_5.ply", "a_5.ply"}},
      // Within the tolerance of each neighbour but not of each other (no strict weak order): every
      // neighbouring pair still keeps the rule.
      {{{"x_1.ply", 0}, {"x_3.ply", 0.4}, {"x_2.ply", 0.8}}, {"x_3.ply", "x_2.ply", "x_1.ply"}},
  };
  for (const auto& c : cases) {
    // Files left from the previous case would show up in this one's listing.
    fs::remove_all(exports());
    for (const auto& e : c.entries) exportFile(e.name, e.seconds);
    EXPECT_EQ(names(latestTrainingExport(exports())), c.order);
  }
}

TEST_F(TrainingExportsTest, Pruning) {
  // The exports are two seconds apart, enough for the date alone to decide the order: e_500 is the
  // newest.
  for (int i = 1; i <= 5; ++i) exportFile("e_" + std::to_string(i * 100) + ".ply", i * 2.0);
  EXPECT_EQ(names(listTrainingCheckpoints(exports(), 3)), (std::vector<std::string>{"e_500.ply", "e_400.ply", "e_300.ply"}));
  EXPECT_FALSE(fs::exists(exports() / "e_100.ply"));
  // Listing with a limit deletes the files beyond it. A limit of 0 still keeps one, so the newest
  // export is not lost.
  EXPECT_EQ(names(listTrainingCheckpoints(exports(), 0)), (std::vector<std::string>{"e_500.ply"}));
  EXPECT_EQ(latestTrainingCheckpoint(project_), exports() / "e_500.ply");
  EXPECT_EQ(latestCheckpointInProjectFolder(project_.url), exports() / "e_500.ply");
}

TEST_F(TrainingExportsTest, ResumeCopiesTheNewestExport) {
  const auto dataset = folder_ / "dataset";
  fs::create_directories(dataset);
  // No export: only the stale seeds go.
  writeText(dataset / "init.ply", "stale");
  // With nothing to resume from the result is empty, but the old seed is removed all the same, so
  // that a run does not start from it by accident.
  EXPECT_EQ(prepareTrainingRecovery(project_, dataset), std::nullopt);
  EXPECT_FALSE(fs::exists(dataset / "init.ply"));

  exportFile("export_1000.ply", 0, "old");
  const auto newest = exportFile("export_2000.ply", 5, "newest");
  const auto recovery = prepareTrainingRecovery(project_, dataset);
  // The result names the original export, not the copy in the dataset, and takes step 2000 from
  // its file name.
  EXPECT_EQ(recovery, (TrainingRecovery{.checkpointURL = newest, .step = 2000}));
  EXPECT_EQ(readText(dataset / "init.ply"), "newest");

  // A copy that fails is reported; the old "init.ply" is already gone.
  const auto blocked = folder_ / "blocked";
  writeText(blocked / "init.ply", "stale");
  // Without write permission on the folder, no file in it can be created or removed.
  fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not held back by permission bits, so the call would not fail for that user and the
  // check is left out.
  if (::geteuid() != 0) {
    EXPECT_THROW(prepareTrainingRecovery(project_, blocked), fs::filesystem_error);
  }
  // Write permission is restored so that the temporary folder can be deleted with its contents.
  fs::permissions(blocked, fs::perms::owner_all);
  EXPECT_THROW(prepareTrainingRecovery(project_, folder_ / "no-such-dataset"), fs::filesystem_error);
}

TEST_F(TrainingExportsTest, StaleSeedsAndReset) {
  const auto output = reconstructionOutputRootURL(project_);
  EXPECT_EQ(output, project_.url / "Reconstruction" / "GLOMAP");
  writeText(output / "init.ply", "seed");
  // Without a dataset folder the function still clears the project's own reconstruction output.
  removeStaleDenseSeeds(project_, std::nullopt);
  EXPECT_FALSE(fs::exists(output / "init.ply"));
  removeStaleDenseSeeds(project_, folder_ / "missing");  // never fails

  removeTrainingOutputs(project_);  // never trained: fine
  exportFile("e_1.ply", 0);
  writeText(output / "init.ply", "seed");
  writeText(project_.url / "Training" / "Vrenna" / "dense-init" / "input-dataset" / "init.ply", "x");
  removeTrainingOutputs(project_);
  EXPECT_FALSE(fs::exists(project_.url / "Training" / "Vrenna"));
  // Only the engine's own folder goes; the "Training" folder above it stays.
  EXPECT_TRUE(fs::exists(project_.url / "Training"));
  EXPECT_FALSE(fs::exists(output / "init.ply"));
}

TEST_F(TrainingExportsTest, SavedCheckpoint) {
  VrennaTrainingEvent event{.kind = VrennaTrainingEventKind::checkpointSaved};
  EXPECT_EQ(savedCheckpointURL(event, exports()), std::nullopt);
  const auto older = exportFile("e_100.ply", 0);
  // The event names a file that does not exist, so the newest export on disk is used instead:
  // e_100, not gone_200.
  event.detail = (exports() / "gone_200.ply").string();
  EXPECT_EQ(savedCheckpointURL(event, exports()), older);
  event.detail = older.string();
  EXPECT_EQ(savedCheckpointURL(event, exports()), older);
}

TEST_F(TrainingExportsTest, StatusFileRoundTrip) {
  // The dates are whole seconds, like the text form in the file, so the status read back can equal
  // this one exactly.
  VrennaTrainingStatus status{.state = VrennaTrainingStatus::State::stopped,
                              .updatedAt = *parseIsoDate("2026-12-18T03:00:00Z"),
                              .checkpointPath = "/p/e_300.ply",
                              .checkpointStep = 300,
                              .totalSteps = 30000,
                              .reconstructionTrainingAuthorization = ReconstructionTrainingAuthorization{
                                  .id = Uuid::random(), .authorizedAt = *parseIsoDate("2026-12-18T02:00:00Z"),
                                  .datasetRelativePath = "Reconstruction/GLOMAP"}};
  writeTrainingStatus(status, project_);  // creates Training/Vrenna
  const auto text = readText(trainingStatusURL(project_));
  EXPECT_EQ(text.substr(0, 2), "{\n");
  EXPECT_LT(text.find("\"checkpointPath\""), text.find("\"checkpointStep\""));  // sorted keys
  EXPECT_EQ(readTrainingStatus(trainingStatusURL(project_)), status);

  // A fresh run: no path, no authorization, left out of the file.
  const VrennaTrainingStatus fresh{.state = VrennaTrainingStatus::State::running,
                                   .updatedAt = *parseIsoDate("2026-12-18T03:00:00Z")};
  // `totalSteps` is left out as well because it is not set, while `checkpointStep` is written even
  // when it is 0.
  EXPECT_EQ(fresh.toJson(), Json::parse(R"({"state":"running","updatedAt":"2026-12-18T03:00:00Z","checkpointStep":0})"));

  struct Case {
    const char* json;
    bool decodes;
  };
  // State, date and step are required, and "paused" is not a known state. An authorization may be
  // absent, but an incomplete one makes the whole status unreadable instead of being dropped.
  const Case cases[] = {
      {R"({"state":"complete","updatedAt":"2026-12-18T03:00:00Z","checkpointStep":5})", true},
      {R"({"state":"complete","updatedAt":"2026-12-18T03:00:00Z"})", false},
      {R"({"state":"paused","updatedAt":"2026-12-18T03:00:00Z","checkpointStep":5})", false},
      {R"({"state":"failed","checkpointStep":5})", false},
      {R"({"state":"failed","updatedAt":"2026-12-18T03:00:00Z","checkpointStep":5,"reconstructionTrainingAuthorization":{}})", false},
  };
  for (const auto& c : cases) {
    writeText(trainingStatusURL(project_), c.json);
    EXPECT_EQ(readTrainingStatus(trainingStatusURL(project_)).has_value(), c.decodes) << c.json;
  }
  // A missing file gives an empty result rather than an exception, so a project that was never
  // trained can be asked for its status.
  EXPECT_FALSE(readTrainingStatus(folder_ / "missing.json"));
}

}  // namespace
}  // namespace ot
