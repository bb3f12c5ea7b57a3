#pragma once
// Failures of the reconstruction pipeline's own making. Each case has one user-facing English
// description (what views show) and a technical one (what the log and the benchmark write).

#include <exception>
#include <string>
#include <vector>

#include "app/reconstruction/records/failure_cause.h"

namespace ot {

// The whole number nearest to the seconds, halves away from zero, as the error texts write it.
std::string wholeSecondsText(double seconds);

class ReconstructionRunnerError : public std::exception {
 public:
  enum class Case {
    protectedBaselineUnavailable,
    missingBundledTool,
    commandLaunchFailed,
    commandFailed,
    commandTimedOut,
    acceptanceGateFailed,
    automaticReconstructionFailed,
    noImages,
    protectedBaselineAblationUnsupported,
    noResult,
    emptySparseModel,
  };

  static ReconstructionRunnerError protectedBaselineUnavailable(std::string summary);
  static ReconstructionRunnerError missingBundledTool(std::string name);
  static ReconstructionRunnerError commandLaunchFailed(std::string command);
  // `ending` tells a crash, a full disk or a lack of memory from a plain failure status.
  static ReconstructionRunnerError commandFailed(std::string command, ReconstructionToolEnding ending = {});
  static ReconstructionRunnerError commandTimedOut(std::string command, double seconds);
  static ReconstructionRunnerError acceptanceGateFailed(std::string message);
  // `cause` is what the person reads; the reasons go to the technical description.
  static ReconstructionRunnerError automaticReconstructionFailed(
      std::vector<std::string> reasons, ReconstructionFailureCause cause = ReconstructionFailureCause::photos());
  // `leftOut`: the lines naming what was left out and why ("Left out clip.mp4: it is damaged or
  // not a video"), which the description tells before what to do.
  static ReconstructionRunnerError noImages(std::vector<std::string> leftOut = {}) {
    return ReconstructionRunnerError(Case::noImages, {}, 0, std::move(leftOut));
  }
  static ReconstructionRunnerError protectedBaselineAblationUnsupported() {
    return ReconstructionRunnerError(Case::protectedBaselineAblationUnsupported);
  }
  static ReconstructionRunnerError noResult() { return ReconstructionRunnerError(Case::noResult); }
  static ReconstructionRunnerError emptySparseModel() { return ReconstructionRunnerError(Case::emptySparseModel); }

  Case kind() const noexcept { return case_; }
  // The text carried by the case: summary, tool name, command name or gate message.
  const std::string& text() const noexcept { return text_; }
  double seconds() const noexcept { return seconds_; }
  // For automaticReconstructionFailed: the candidates' reasons; for noImages: what was left out.
  const std::vector<std::string>& reasons() const noexcept { return reasons_; }
  // For commandFailed: how the command ended.
  const ReconstructionToolEnding& toolEnding() const noexcept { return ending_; }
  // For automaticReconstructionFailed: why no candidate gave a usable solve.
  const ReconstructionFailureCause& cause() const noexcept { return cause_; }

  const std::string& description() const noexcept { return description_; }
  // The description with what only a developer reads: for a run without a usable solve, the
  // candidates and their reasons. For the log and the benchmark, never for a view.
  std::string technicalDescription() const;
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit ReconstructionRunnerError(Case kind, std::string text = {}, double seconds = 0,
                                     std::vector<std::string> reasons = {}, ReconstructionToolEnding ending = {},
                                     ReconstructionFailureCause cause = {});
  Case case_;
  std::string text_;
  double seconds_ = 0;
  std::vector<std::string> reasons_;
  ReconstructionToolEnding ending_;
  ReconstructionFailureCause cause_;
  std::string description_;
};

}  // namespace ot
