/*
 * Turns a failure case and the values it carries into the sentence a person reads and, for a
 * failed automatic run, a longer text for the log. The named factories go through one private
 * constructor, which stores the parts and then builds the description once through describe, so
 * later reads only hand out the stored string. File lists and seconds get their wording from small
 * helpers that bound what is shown.
 */
#include "app/reconstruction/records/runner_error.h"

#include <cmath>

#include "app/common/number_format.h"

namespace ot {
namespace {

// At most this many left-out files are named in one message; the run's log names them all.
constexpr std::size_t kNamedLeftOutFiles = 3;

// Each entry is followed by a full stop, so entries come without one. Five entries give three
// named ones and then " 2 more files were left out."; four give " 1 more file was left out."
std::string noImagesText(const std::vector<std::string>& leftOut) {
  if (leftOut.empty()) return "Add photos or extract video frames first.";
  std::string text = "There are no photos to reconstruct.";
  for (std::size_t i = 0; i < leftOut.size() && i < kNamedLeftOutFiles; ++i) text += " " + leftOut[i] + ".";
  if (leftOut.size() > kNamedLeftOutFiles) {
    // The size check above keeps this unsigned subtraction from wrapping around.
    const std::size_t more = leftOut.size() - kNamedLeftOutFiles;
    text += " " + formatInteger(static_cast<std::int64_t>(more)) + (more == 1 ? " more file was" : " more files were") +
            " left out.";
  }
  return text + " Add photos, or videos that open, first.";
}

// What `text` means depends on the kind: a summary, a command name or a whole gate message.
// Arguments that a kind has no use for are ignored, so callers may leave them at their defaults.
std::string describe(ReconstructionRunnerError::Case kind, const std::string& text, double seconds,
                     const ReconstructionToolEnding& ending, const ReconstructionFailureCause& cause,
                     const std::vector<std::string>& reasons) {
  using Case = ReconstructionRunnerError::Case;
  // There is no default label, which lets a compiler that warns about unhandled enumerators point
  // at a newly added case.
  switch (kind) {
    case Case::protectedBaselineUnavailable:
      return "This capture does not yet have a validated protected baseline (" + text +
             "). Split it into an ordered sequence or a smaller unordered set, or run an explicit benchmark path.";
    // The tool's name is left out of this sentence on purpose of the wording only; it stays
    // readable through text().
    case Case::missingBundledTool:
      return "Reconstruction tools are missing from this build.";
    case Case::commandLaunchFailed:
      return text + " could not start.";
    case Case::commandFailed:
      // A crash, a full disk or a lack of memory is told as such: the step's own sentence would
      // blame the photos for what the machine did.
      if (ending.kind != ReconstructionToolEnding::Kind::exitStatus)
        return ReconstructionFailureCause::ofToolEnding(text, ending).description();
      // Command names are compared exactly. A command that is not listed here falls through to the
      // general sentence, so a renamed step loses its own text without any error.
      if (text == "feature_extractor") return "Could not read enough image detail.";
      if (text == "sequential_matcher" || text == "exhaustive_matcher" || text == "matches_importer")
        return "Could not match the views.";
      if (text == "view_graph_calibrator") return "Could not calibrate the view graph.";
      if (text == "mapper" || text == "global_mapper") return "Could not build the scene.";
      return "Reconstruction stopped before finishing.";
    case Case::commandTimedOut:
      // Only the calibrator gets a readable name here; other commands appear under their raw
      // command name.
      if (text == "view_graph_calibrator")
        return "View graph calibration took longer than " + wholeSecondsText(seconds) + " seconds.";
      return text + " took longer than " + wholeSecondsText(seconds) + " seconds.";
    case Case::acceptanceGateFailed:
      return text;
    case Case::automaticReconstructionFailed:
      // The candidates' own reasons name solver paths and tools; the person gets the cause and
      // what to change, the reasons stay in the technical description for the log.
      return cause.description();
    case Case::noImages:
      // For this kind `reasons` holds the lines about left-out files, not the reasons of solver
      // candidates.
      return noImagesText(reasons);
    case Case::protectedBaselineAblationUnsupported:
      return "Pair-graph ablations are benchmark-only and cannot be labeled as a protected automatic baseline. "
             "Run an explicit matching mode for this ablation.";
    case Case::noResult:
      return "No reconstruction result was created.";
    case Case::emptySparseModel:
      return "Reconstruction finished without enough registered cameras or sparse points.";
  }
  // Reached only if `kind` holds a value outside the enumerators; the description is then empty.
  return {};
}

}  // namespace

// Limits are finite and small; anything that would not fit an integer is shown as it is rather
// than overflowing.
std::string wholeSecondsText(double seconds) {
  // llround has no defined result for NaN, infinities or values beyond its integer type. The bound
  // 9.0e18 lies just below 2^63, about 9.22e18, so whatever passes fits. For example, 89.6 gives
  // "90", while 1e19 is printed as a floating-point number.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e18) return formatShortest(seconds);
  return formatInteger(std::llround(seconds));
}

std::string ReconstructionRunnerError::technicalDescription() const {
  if (case_ != Case::automaticReconstructionFailed) return description_;
  std::string text = "Automatic reconstruction could not find a usable solve.";
  // The first reason follows a space and later ones a bar: reasons "a" and "b" end the text with
  // "usable solve. a | b".
  for (std::size_t i = 0; i < reasons_.size(); ++i) text += (i == 0 ? " " : " | ") + reasons_[i];
  return text;
}

ReconstructionRunnerError::ReconstructionRunnerError(Case kind, std::string text, double seconds,
                                                     std::vector<std::string> reasons, ReconstructionToolEnding ending,
                                                     ReconstructionFailureCause cause)
    : case_(kind),
      text_(std::move(text)),
      seconds_(seconds),
      reasons_(std::move(reasons)),
      ending_(std::move(ending)),
      cause_(std::move(cause)) {
  // Must read the members, not the parameters, which have been moved from by now. It also has to
  // run after every member is initialised. what() returns a pointer into this string, so the
  // pointer is good only as long as the exception object.
  description_ = describe(case_, text_, seconds_, ending_, cause_, reasons_);
}

ReconstructionRunnerError ReconstructionRunnerError::protectedBaselineUnavailable(std::string summary) {
  return ReconstructionRunnerError(Case::protectedBaselineUnavailable, std::move(summary));
}
ReconstructionRunnerError ReconstructionRunnerError::missingBundledTool(std::string name) {
  return ReconstructionRunnerError(Case::missingBundledTool, std::move(name));
}
ReconstructionRunnerError ReconstructionRunnerError::commandLaunchFailed(std::string command) {
  return ReconstructionRunnerError(Case::commandLaunchFailed, std::move(command));
}
ReconstructionRunnerError ReconstructionRunnerError::commandFailed(std::string command, ReconstructionToolEnding ending) {
  // The 0 and {} stand for unused seconds and reasons, so that the ending lands in its own
  // parameter.
  return ReconstructionRunnerError(Case::commandFailed, std::move(command), 0, {}, std::move(ending));
}
ReconstructionRunnerError ReconstructionRunnerError::commandTimedOut(std::string command, double seconds) {
  return ReconstructionRunnerError(Case::commandTimedOut, std::move(command), seconds);
}
// The message becomes the description word for word, so the caller has to pass a complete
// sentence.
ReconstructionRunnerError ReconstructionRunnerError::acceptanceGateFailed(std::string message) {
  return ReconstructionRunnerError(Case::acceptanceGateFailed, std::move(message));
}
ReconstructionRunnerError ReconstructionRunnerError::automaticReconstructionFailed(std::vector<std::string> reasons,
                                                                                 ReconstructionFailureCause cause) {
  return ReconstructionRunnerError(Case::automaticReconstructionFailed, {}, 0, std::move(reasons), {},
                                   std::move(cause));
}

}  // namespace ot
