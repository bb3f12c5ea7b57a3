/*
 * Pins the exact wording of runner errors, since that text is shown to people. Each error comes
 * from a named factory and offers a description, the same text through what, and a technical
 * description for logs. For nearly every error the three agree; a failed automatic reconstruction
 * is the exception, where candidate ids and reasons appear only in the technical text.
 */
#include <gtest/gtest.h>

#include "app/reconstruction/records/runner_error.h"

namespace ot {
namespace {

using E = ReconstructionRunnerError;

TEST(RunnerError, Descriptions) {
  // Failed commands are translated by their exact name, so Mapper with a capital gets the general
  // sentence. Timeouts round to whole seconds: 89.4 becomes 89 and 89.5 becomes 90. They print the
  // command's own name, except that view_graph_calibrator is spelled out. When files were left
  // out, the first three reasons are listed and the rest only counted, so four reasons end with "1
  // more file was left out".
  const std::vector<std::pair<E, std::string>> cases = {
      {E::protectedBaselineUnavailable("unordered/mixed, 130 images"),
       "This capture does not yet have a validated protected baseline (unordered/mixed, 130 images). Split it into "
       "an ordered sequence or a smaller unordered set, or run an explicit benchmark path."},
      {E::missingBundledTool("colmap"), "Reconstruction tools are missing from this build."},
      {E::commandLaunchFailed("mapper"), "mapper could not start."},
      {E::commandFailed("feature_extractor"), "Could not read enough image detail."},
      {E::commandFailed("sequential_matcher"), "Could not match the views."},
      {E::commandFailed("exhaustive_matcher"), "Could not match the views."},
      {E::commandFailed("matches_importer"), "Could not match the views."},
      {E::commandFailed("view_graph_calibrator"), "Could not calibrate the view graph."},
      {E::commandFailed("mapper"), "Could not build the scene."},
      {E::commandFailed("global_mapper"), "Could not build the scene."},
      {E::commandFailed("Mapper"), "Reconstruction stopped before finishing."},
      {E::commandTimedOut("global_mapper", 3600.4), "global_mapper took longer than 3600 seconds."},
      {E::commandTimedOut("mapper", 89.5), "mapper took longer than 90 seconds."},
      {E::commandTimedOut("mapper", 89.4), "mapper took longer than 89 seconds."},
      {E::commandTimedOut("view_graph_calibrator", 120), "View graph calibration took longer than 120 seconds."},
      {E::acceptanceGateFailed("Acceptance gate: health 0.30 is below 0.45"),
       "Acceptance gate: health 0.30 is below 0.45"},
      {E::noImages(), "Add photos or extract video frames first."},
      {E::noImages({"Left out clip.mp4: it is damaged or not a video"}),
       "There are no photos to reconstruct. Left out clip.mp4: it is damaged or not a video. Add photos, or videos "
       "that open, first."},
      {E::noImages({"Left out a.mp4: x", "Left out b.jpg: y", "Left out c.mov: z", "Left out d.mov: w"}),
       "There are no photos to reconstruct. Left out a.mp4: x. Left out b.jpg: y. Left out c.mov: z. 1 more file was "
       "left out. Add photos, or videos that open, first."},
      {E::protectedBaselineAblationUnsupported(),
       "Pair-graph ablations are benchmark-only and cannot be labeled as a protected automatic baseline. Run an "
       "explicit matching mode for this ablation."},
      {E::noResult(), "No reconstruction result was created."},
      {E::emptySparseModel(), "Reconstruction finished without enough registered cameras or sparse points."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.description(), text);
    // Code that catches a plain std::exception sees only what, so it has to carry the full
    // description.
    EXPECT_STREQ(error.what(), text.c_str());
    // None of these errors holds anything back, so the technical text must match the description
    // word for word.
    EXPECT_EQ(error.technicalDescription(), text);
  }
}

// A run without a usable solve tells the person why and what to change, in their words; the
// candidates' ids and reasons are only in the technical text.
TEST(RunnerError, NoUsableSolveSpeaksToThePersonAndKeepsTheReasonsForTheLog) {
  // Both cases below must give this same text, whether or not reasons were collected.
  const std::string said =
      "Too few photos, or too little overlap between them, to build one scene. Try a longer or slower video, "
      "or add photos.";
  const auto none = E::automaticReconstructionFailed({});
  EXPECT_EQ(none.description(), said);
  // With no reasons the sentence stands alone, without a trailing space or separator.
  EXPECT_EQ(none.technicalDescription(), "Automatic reconstruction could not find a usable solve.");
  // The first reason begins with a candidate id and repeats another error's text. Both are useful
  // in a log but mean little to the person using the application.
  const auto two = E::automaticReconstructionFailed(
      {"protected-quality-sequence-global-first-v1: Could not build the scene.", "b: No readable sparse model"});
  EXPECT_EQ(two.description(), said);
  // Because what follows the description, a handler that logs only what would lose the reasons; it
  // has to call technicalDescription.
  EXPECT_STREQ(two.what(), said.c_str());
  // Reasons are joined in the order given with a vertical bar between them, and their own
  // punctuation is left as it is.
  EXPECT_EQ(two.technicalDescription(),
            "Automatic reconstruction could not find a usable solve. protected-quality-sequence-global-first-v1: Could "
            "not build the scene. | b: No readable sparse model");
}

}  // namespace
}  // namespace ot
