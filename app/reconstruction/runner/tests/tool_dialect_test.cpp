/*
 * Checks that a command written with one set of subcommand and option names is rewritten into the
 * names a given tool understands. parseHelp turns the tool's help text into a description, a
 * callback supplies the option listing of one subcommand, and translate works from both. Here both
 * texts are string literals, so no process is started. The cases cover a 3.8 tool, one with hardly
 * any options, and a newer one whose names already match.
 */
#include "app/reconstruction/runner/tool_dialect.h"

#include <gtest/gtest.h>

namespace ot {
namespace {

using Arguments = std::vector<std::string>;

// What COLMAP 3.8 without CUDA answers, cut to the parts the dialect reads.
const char* kHelp = R"(COLMAP 3.8 -- Structure-from-Motion and Multi-View Stereo
              (Commit Unknown on Unknown without CUDA)

Usage:
  colmap [command] [options]

Example usage:
  colmap help [ -h, --help ]

Available commands:
  help
  exhaustive_matcher
  feature_extractor
  mapper
  matches_importer
  sequential_matcher
)";

// The subcommand is read from the first element, so the arguments must not be empty. A subcommand
// without a listing here gets an empty text. What a listing leaves out matters as much as what it
// holds: Mapper.ba_use_gpu is absent below, and the translation table expects it to be dropped.
std::string optionsOf(const Arguments& arguments) {
  const auto& sub = arguments.front();
  if (sub == "feature_extractor")
    return "  -h [ --help ] \n  --database_path arg\n  --image_path arg\n  --ImageReader.single_camera arg (=0)\n"
           "  --SiftExtraction.num_threads arg (=-1)\n  --SiftExtraction.use_gpu arg (=1)\n"
           "  --SiftExtraction.max_image_size arg (=3200)\n  --SiftExtraction.max_num_features arg (=8192)\n";
  if (sub == "matches_importer")
    return "  --database_path arg\n  --match_list_path arg\n  --match_type arg (=pairs)             {'pairs', 'raw', 'inliers'}\n"
           "  --SiftMatching.num_threads arg (=-1)\n  --SiftMatching.use_gpu arg (=1)\n"
           "  --SiftMatching.guided_matching arg (=0)\n  --SiftMatching.min_num_inliers arg (=15)\n"
           "  --SiftMatching.min_inlier_ratio arg (=0.25)\n";
  if (sub == "mapper")
    return "  --database_path arg\n  --image_path arg\n  --output_path arg\n  --image_list_path arg\n"
           "  --Mapper.num_threads arg (=-1)\n  --Mapper.min_num_matches arg (=15)\n"
           "  --Mapper.ba_global_images_ratio arg (=1.1000000000000001)\n"
           "  --Mapper.ba_global_points_ratio arg (=1.1000000000000001)\n";
  return "";
}

// Each call builds a new dialect, so tests share no dialect object.
ToolDialect dialect38() {
  return ToolDialect(ToolDialect::parseHelp(kHelp), [](const Arguments& a) { return optionsOf(a); });
}

TEST(ToolDialect, ReadsVersionCudaAndCommands) {
  const auto description = ToolDialect::parseHelp(kHelp);
  EXPECT_EQ(description.version, "3.8");
  // The same help text feeds the translation table, where a request for use_gpu 1 is expected to
  // come out as 0.
  EXPECT_FALSE(description.hasCUDA);
  EXPECT_EQ(description.commands.size(), 6u);
  EXPECT_TRUE(description.commands.contains("mapper"));
  // The usage lines also hold indented "colmap" words, so this fails if names are collected before
  // the "Available commands:" heading.
  EXPECT_FALSE(description.commands.contains("colmap"));
  const auto options = ToolDialect::parseOptions(optionsOf({"matches_importer"}));
  // Names are stored without the leading dashes and without the "arg" and default that follow
  // them.
  EXPECT_TRUE(options.contains("match_type"));
  EXPECT_TRUE(options.contains("SiftMatching.min_inlier_ratio"));
}

TEST(ToolDialect, TranslationTable) {
  auto dialect = dialect38();
  // Each case pairs a command with its exact translation, order included. An option without a
  // counterpart goes together with its value: "--SiftMatching.cpu_brute_force_matcher", "1"
  // vanishes as two elements, otherwise a stray "1" would remain.
  const std::vector<std::pair<Arguments, Arguments>> cases = {
      {{"feature_extractor", "--database_path", "d", "--ImageReader.single_camera", "1",
        "--FeatureExtraction.num_threads", "4", "--FeatureExtraction.use_gpu", "1",
        "--FeatureExtraction.max_image_size", "1200", "--SiftExtraction.max_num_features", "1024"},
       {"feature_extractor", "--database_path", "d", "--ImageReader.single_camera", "1",
        "--SiftExtraction.num_threads", "4", "--SiftExtraction.use_gpu", "0", "--SiftExtraction.max_image_size",
        "1200", "--SiftExtraction.max_num_features", "1024"}},
      {{"matches_importer", "--database_path", "d", "--match_list_path", "m", "--match_type", "pairs",
        "--FeatureMatching.num_threads", "2", "--FeatureMatching.use_gpu", "0", "--FeatureMatching.guided_matching",
        "1", "--SiftMatching.cpu_brute_force_matcher", "1", "--TwoViewGeometry.min_num_inliers", "20",
        "--TwoViewGeometry.min_inlier_ratio", "0.22", "--TwoViewGeometry.filter_stationary_matches", "1"},
       {"matches_importer", "--database_path", "d", "--match_list_path", "m", "--match_type", "pairs",
        "--SiftMatching.num_threads", "2", "--SiftMatching.use_gpu", "0", "--SiftMatching.guided_matching", "1",
        "--SiftMatching.min_num_inliers", "20", "--SiftMatching.min_inlier_ratio", "0.22"}},
      {{"mapper", "--database_path", "d", "--Mapper.num_threads", "2", "--Mapper.ba_use_gpu", "0",
        "--Mapper.image_list_path", "l"},
       {"mapper", "--database_path", "d", "--Mapper.num_threads", "2", "--image_list_path", "l"}},
      {{"global_mapper", "--database_path", "d", "--GlobalMapper.num_threads", "2", "--GlobalMapper.gp_use_gpu", "0",
        "--GlobalMapper.ba_ceres_use_gpu", "0", "--GlobalMapper.min_num_matches", "20",
        "--GlobalMapper.track_min_num_views_per_track", "3", "--GlobalMapper.image_list_path", "l"},
       {"mapper", "--database_path", "d", "--Mapper.num_threads", "2", "--Mapper.min_num_matches", "20",
        "--image_list_path", "l", "--Mapper.ba_global_images_ratio", "2", "--Mapper.ba_global_points_ratio", "2"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dialect.translate(in).arguments, out) << in.front();
  // The help lists no such command and no other one takes its place, so the result is a skip that
  // carries a reason.
  const auto calibrator = dialect.translate({"view_graph_calibrator", "--database_path", "d"});
  EXPECT_TRUE(calibrator.skipped());
  EXPECT_FALSE(calibrator.skippedReason.empty());
}

// The incremental mapper standing in for the global one refines the whole model less often,
// unless the command already says how often, and only with settings the tool has.
TEST(ToolDialect, GlobalSolveStandInSettings) {
  auto dialect = dialect38();
  // The two ratios are decided separately: the given 1.5 keeps its value and place, and only the
  // missing points ratio is appended as 2.
  EXPECT_EQ(dialect.translate({"global_mapper", "--database_path", "d", "--Mapper.ba_global_images_ratio", "1.5"}).arguments,
            (Arguments{"mapper", "--database_path", "d", "--Mapper.ba_global_images_ratio", "1.5",
                       "--Mapper.ba_global_points_ratio", "2"}));
  // This callback ignores its arguments and gives every subcommand the same two options, neither
  // of them a ratio.
  ToolDialect older(ToolDialect::parseHelp(kHelp),
                    [](const Arguments&) { return std::string("  --database_path arg\n  --Mapper.num_threads arg\n"); });
  EXPECT_EQ(older.translate({"global_mapper", "--database_path", "d"}).arguments,
            (Arguments{"mapper", "--database_path", "d"}));
}

TEST(ToolDialect, AToolThatKnowsTheNamesKeepsThem) {
  // The second field states that the tool has CUDA, so use_gpu 1 can stay 1 below.
  ToolDescription modern{"4.0", true, {"feature_extractor", "view_graph_calibrator", "global_mapper"}};
  ToolDialect dialect(modern, [](const Arguments&) {
    return std::string("  --FeatureExtraction.use_gpu arg\n  --FeatureExtraction.num_threads arg\n");
  });
  const Arguments arguments = {"feature_extractor", "--FeatureExtraction.use_gpu", "1",
                               "--FeatureExtraction.num_threads", "4"};
  EXPECT_EQ(dialect.translate(arguments).arguments, arguments);
  EXPECT_EQ(dialect.translate({"view_graph_calibrator"}).arguments, Arguments{"view_graph_calibrator"});
  // The tool has a global mapper of its own, so no ratios are appended. The listing above lacks
  // --database_path, yet the option has to stay.
  EXPECT_EQ(dialect.translate({"global_mapper", "--database_path", "d"}).arguments,
            (Arguments{"global_mapper", "--database_path", "d"}));
}

}  // namespace
}  // namespace ot
