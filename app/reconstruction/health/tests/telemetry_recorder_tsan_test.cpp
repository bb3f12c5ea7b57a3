// Built with ThreadSanitizer: recording from several threads while snapshots are taken must be
// free of data races, and every batch of planned pairs must appear whole or not at all.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/reconstruction/health/telemetry_recorder.h"

namespace ot {
namespace {

TEST(TelemetryRecorderThreads, RecordingWhileSnapshotting) {
  auto recorder = std::make_shared<ReconstructionRunTelemetryRecorder>();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  constexpr std::size_t kBatch = 7;
  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};

  std::thread reader([&] {
    while (!done.load()) {
      const auto snapshot = recorder->snapshot();
      EXPECT_EQ(snapshot.plannedPairs.size() % kBatch, 0u);
      std::int64_t calibratorStages = 0;
      for (const auto& stage : snapshot.stages)
        if (stage.command == "view_graph_calibrator") ++calibratorStages;
      EXPECT_EQ(snapshot.calibration.runCount, calibratorStages);
      snapshots.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      // Each writer records through the pointer it was handed, as a worker of the run does.
      const auto bound = recorder;
      for (int round = 0; round < kRounds; ++round) {
        std::vector<ReconstructionPlannedPairEvidence> batch;
        for (std::size_t k = 0; k < kBatch; ++k)
          batch.push_back({"t" + std::to_string(t), "r" + std::to_string(round), "TEMPORAL"});
        bound->recordPlannedPairs(std::move(batch));
        ReconstructionStageObservation stage;
        stage.command = round % 2 ? "view_graph_calibrator" : "mapper";
        bound->recordStage(std::move(stage));
        bound->recordCalibratorOutput("I1217 x.cc:1] Upgraded 1 / " + std::to_string(round), "view_graph_calibrator");
      }
    });
  for (auto& writer : writers) writer.join();
  done.store(true);
  reader.join();

  const auto snapshot = recorder->snapshot();
  EXPECT_EQ(snapshot.plannedPairs.size(), kThreads * kRounds * kBatch);
  EXPECT_EQ(snapshot.stages.size(), static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(snapshot.calibration.runCount, kThreads * kRounds / 2);
  EXPECT_EQ(snapshot.calibration.upgradedPairCount, kThreads * kRounds);
  EXPECT_EQ(snapshot.calibration.examinedPairCount, kRounds - 1);
  EXPECT_GT(snapshots.load(), 0);
}

}  // namespace
}  // namespace ot
