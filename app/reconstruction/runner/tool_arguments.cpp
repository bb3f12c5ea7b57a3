/*
 * Builds the argument lists for the reconstruction tool's subcommands and does the bookkeeping
 * around pair plans. Each builder puts the subcommand first and then option names and values as
 * separate elements. The names are those of newer tools, and the dialect tests show how they are
 * rewritten for an older one. The calibrator is also run from here: its verified pairs are
 * counted, a duration is estimated from them, and the command goes to runToolCommand. No state is
 * kept in this code; telemetry and budget belong to the context passed in.
 */
#include "app/reconstruction/runner/tool_arguments.h"

#include <algorithm>

#include "app/reconstruction/runner/tool_runner.h"

namespace ot {
namespace {

// The type has to be 64 bits wide, because 16 * kGiB is 2^34 and would overflow 32 bits.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string path(const std::filesystem::path& p) { return p.string(); }

double clampEstimate(double x, double lo, double hi) {
  if (x <= lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace

std::string featureExtractionThreadCount(const HostInfo& host) {
  // A count of zero or less gives no basis for a division, so one thread is used.
  const int processors = host.activeProcessorCount();
  if (processors <= 0) return "1";
  const auto memory = host.physicalMemoryBytes();
  // The larger limit is tested first, so 16 GiB or more allows 6 threads, 12 up to 16 GiB allows
  // 5, and less allows 4.
  const int cap = memory >= 16 * kGiB ? 6 : memory >= 12 * kGiB ? 5 : 4;
  // Half the processors, rounded up, within the memory cap: 7 processors give 4 threads, while 16
  // processors with 12 GiB give min(8, 5) = 5.
  return std::to_string(std::min((processors + 1) / 2, cap));
}

std::vector<std::string> featureExtractorArguments(const std::filesystem::path& database,
                                                   const std::filesystem::path& imageFolder,
                                                   const ReconstructionCameraGroupPlan& cameraPlan,
                                                   const ReconstructionRunOptions& options, const HostInfo& host) {
  // Each path is an element of its own, so spaces in it do not split it. Only the cpu mode turns
  // the GPU off here; every other mode asks for it, and translation can still change that to 0 for
  // a tool without CUDA.
  return {"feature_extractor",
          "--database_path",
          path(database),
          "--image_path",
          path(imageFolder),
          "--ImageReader.single_camera",
          featureExtractorUsesSingleCamera(cameraPlan) ? "1" : "0",
          "--FeatureExtraction.num_threads",
          featureExtractionThreadCount(host),
          "--FeatureExtraction.use_gpu",
          options.featureComputeMode == ReconstructionFeatureComputeMode::cpu ? "0" : "1",
          "--FeatureExtraction.max_image_size",
          std::to_string(options.featureSettings.maxImageSize),
          "--SiftExtraction.max_num_features",
          std::to_string(options.featureSettings.maxFeatureCount)};
}

std::vector<std::string> matcherArguments(const std::filesystem::path& database, bool guidedMatching,
                                          std::int64_t sequenceOverlap, ReconstructionMatchingMode mode,
                                          const HostInfo& host) {
  // Any mode other than adaptiveSparse and sequence ends up as exhaustive matching.
  const char* subcommand = mode == ReconstructionMatchingMode::adaptiveSparse ? "matches_importer"
                           : mode == ReconstructionMatchingMode::sequence     ? "sequential_matcher"
                                                                              : "exhaustive_matcher";
  std::vector<std::string> arguments = {subcommand,
                                        "--database_path",
                                        path(database),
                                        "--FeatureMatching.num_threads",
                                        std::to_string(toolWorkerThreadCount(host)),
                                        "--FeatureMatching.use_gpu",
                                        "0"};
  if (guidedMatching) arguments.insert(arguments.end(), {"--FeatureMatching.guided_matching", "1"});
  // The overlap counts only in this mode and is raised to at least 1, so 0 or a negative number
  // becomes 1.
  if (mode == ReconstructionMatchingMode::sequence)
    arguments.insert(arguments.end(), {"--SequentialMatching.overlap", std::to_string(std::max<std::int64_t>(sequenceOverlap, 1)),
                                       "--SequentialMatching.quadratic_overlap", "1",
                                       "--SequentialMatching.loop_detection", "0"});
  return arguments;
}

std::vector<std::string> viewGraphCalibratorArguments(const std::filesystem::path& database) {
  // The inlier ratio equals the one in pairImportArguments, but the minimum here is 30 inliers
  // against 20 there. The values are separate literals, so changing one leaves the other as it is.
  return {"view_graph_calibrator", "--database_path", path(database), "--cross_validate_prior_focal_lengths", "1",
          "--reestimate_relative_pose", "1", "--relpose_min_num_inliers", "30", "--relpose_min_inlier_ratio", "0.22"};
}

std::vector<std::string> mapperArguments(const std::filesystem::path& database, const std::filesystem::path& imageFolder,
                                         const std::filesystem::path& output,
                                         const std::optional<std::filesystem::path>& imageList,
                                         const ReconstructionRunOptions& options, bool withMatchAndTrackMinimums,
                                         const HostInfo& host) {
  const auto workers = std::to_string(toolWorkerThreadCount(host));
  // This branch ignores withMatchAndTrackMinimums and passes its minimum of 20 matches every time.
  // The flag matters only for the global mapper below.
  if (options.mapperMode == ReconstructionMapperMode::incremental) {
    std::vector<std::string> arguments = {"mapper", "--database_path", path(database), "--image_path", path(imageFolder),
                                          "--output_path", path(output), "--Mapper.num_threads", workers,
                                          "--Mapper.min_num_matches", "20", "--Mapper.ba_use_gpu", "0"};
    if (imageList) arguments.insert(arguments.end(), {"--Mapper.image_list_path", path(*imageList)});
    return arguments;
  }
  std::vector<std::string> arguments = {"global_mapper", "--database_path", path(database), "--image_path",
                                        path(imageFolder), "--output_path", path(output),
                                        "--GlobalMapper.num_threads", workers, "--GlobalMapper.gp_use_gpu", "0",
                                        "--GlobalMapper.ba_ceres_use_gpu", "0"};
  if (withMatchAndTrackMinimums)
    arguments.insert(arguments.end(),
                     {"--GlobalMapper.min_num_matches", "20", "--GlobalMapper.track_min_num_views_per_track", "3"});
  // Each mapper takes the image list under its own prefix. Without a list the option is left out
  // entirely instead of being passed with an empty value.
  if (imageList) arguments.insert(arguments.end(), {"--GlobalMapper.image_list_path", path(*imageList)});
  return arguments;
}

std::vector<std::string> pairImportArguments(const std::filesystem::path& database,
                                             const std::filesystem::path& matchList, const HostInfo& host) {
  // Unlike matcherArguments, guided matching is fixed on here. The brute-force and
  // stationary-match options are missing from the 3.8 listing in the dialect tests, where
  // translation drops them with their values.
  return {"matches_importer",
          "--database_path",
          path(database),
          "--match_list_path",
          path(matchList),
          "--match_type",
          "pairs",
          "--FeatureMatching.num_threads",
          std::to_string(toolWorkerThreadCount(host)),
          "--FeatureMatching.use_gpu",
          "0",
          "--FeatureMatching.guided_matching",
          "1",
          "--SiftMatching.cpu_brute_force_matcher",
          "1",
          "--TwoViewGeometry.min_num_inliers",
          "20",
          "--TwoViewGeometry.min_inlier_ratio",
          "0.22",
          "--TwoViewGeometry.filter_stationary_matches",
          "1"};
}

// The full estimate takes the larger of a pair-based and an image-based time. With 100 images and
// 500 pairs these are 24 + 40 = 64 and 18 + 35 = 53 seconds, so the result is 64. The short form
// ignores the images and gives 20 + 40 = 60. Negative counts are treated as 0, and either form
// then returns its floor of 30.
double calibratorDurationEstimate(std::int64_t imageCount, std::int64_t pairCount, bool fullEstimate) {
  const double n = static_cast<double>(std::max<std::int64_t>(imageCount, 0));
  const double p = static_cast<double>(std::max<std::int64_t>(pairCount, 0));
  if (fullEstimate) return std::max(clampEstimate(24 + 0.08 * p, 30, 240), clampEstimate(18 + 0.35 * n, 20, 120));
  return clampEstimate(20 + 0.08 * p, 30, 180);
}

void runViewGraphCalibrator(const ReconstructionRunContext& context, const std::filesystem::path& executable,
                            const std::filesystem::path& database, std::int64_t imageCount,
                            std::int64_t plannedPairCount, bool fullEstimate, const std::string& title,
                            const ReconstructionEventHandler& onEvent, double progressEnd, double progressStart,
                            const CancellationToken& cancellation) {
  // A database that cannot be counted adds 0, which leaves the planned count to decide. The larger
  // count feeds only the duration estimate and does not change the tool's arguments.
  const auto verified = countVerifiedTwoViewGeometries(database).value_or(0);
  const auto pairs = std::max(verified, plannedPairCount);
  runToolCommand(context,
                 {.executableURL = executable,
                  .arguments = viewGraphCalibratorArguments(database),
                  .title = title,
                  .progressStart = progressStart,
                  .progressEnd = progressEnd,
                  .expectedDurationSeconds = calibratorDurationEstimate(imageCount, pairs, fullEstimate)},
                 onEvent, cancellation);
}

void notePlannedPairs(const ReconstructionRunContext& context, const ReconstructionPairPlan& plan) {
  std::optional<std::int64_t> count;
  if (context.telemetry) {
    // The plan must be recorded before the snapshot is taken, or its pairs would be missing from
    // the count. With telemetry the budget is told how many pairs the recorder holds, and without
    // it only the size of this plan.
    context.telemetry->recordPlannedPairs(plan);
    if (context.budget) count = static_cast<std::int64_t>(context.telemetry->snapshot().plannedPairs.size());
  } else if (context.budget) {
    count = plan.pairCount;
  }
  if (context.budget && count) context.budget->recordPlannedPairCount(*count);
}

std::vector<std::string> fileNames(const std::vector<std::filesystem::path>& urls) {
  std::vector<std::string> names;
  names.reserve(urls.size());
  // Order and duplicates are kept, so photos with the same name in different folders give equal
  // entries.
  for (const auto& url : urls) names.push_back(url.filename().string());
  return names;
}

std::vector<std::string> canonicalPairKeys(const std::vector<ReconstructionPlannedPairEvidence>& pairs) {
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  for (const auto& pair : pairs) {
    // Sorting the two names makes the key independent of direction: source "b", target "a" and
    // reason "r" give "pair=a|b|r", as does the swapped pair. minmax returns references to the
    // strings inside pair, which stay valid for this pass of the loop. A different reason makes a
    // different key.
    const auto& [first, second] = std::minmax(pair.sourceName, pair.targetName);
    keys.push_back("pair=" + first + "|" + second + "|" + pair.reason);
  }
  return keys;
}

}  // namespace ot
