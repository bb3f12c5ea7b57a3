#pragma once
// Why a reconstruction ended without a scene, in the terms a person can act on: the photos did
// not hold one scene, the tool could not be started or stopped unexpectedly in a named step, the
// disk of a named folder is full, the computer ran out of memory, or a time or resource limit
// stopped the run. The technical detail (candidates, exit statuses, signals) stays in the log.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/evaluation/decision_report.h"

namespace ot {

// How a failed tool command ended, as far as it can be told from outside the tool.
struct ReconstructionToolEnding {
  enum class Kind {
    exitStatus,   // a non-zero exit status and no sign of what the environment did
    crashed,      // ended by a signal of its own fault (segmentation fault, abort, bus error, ...)
    outOfMemory,  // killed by the system, or its output says an allocation failed
    diskFull,     // its output or the folder it wrote says the disk is full
  };
  Kind kind = Kind::exitStatus;
  int exitCode = 0;
  std::optional<int> signal;
  std::filesystem::path folder;  // the folder it was writing, for diskFull

  bool operator==(const ReconstructionToolEnding&) const = default;
};

struct ReconstructionFailureCause {
  enum class Kind {
    photos,        // the photos did not give one scene: too few of them, or too little overlap
    toolStopped,   // the tool stopped unexpectedly in `step`
    toolNotStarted,  // the tool `step` names could not be started at all
    diskFull,      // out of disk space in `folder`
    outOfMemory,   // the computer ran out of memory (in `step` when known)
    timeLimit,     // `step` ran past its time limit of `seconds`, or the run's time budget ran out
    resourceLimit, // the run's memory, heat or pair-count budget stopped it (`limit`)
  };
  Kind kind = Kind::photos;
  std::string step;               // the tool's command name, when one step is to blame
  std::filesystem::path folder;   // for diskFull
  double seconds = 0;             // for a step's time limit
  std::string limit;              // "memory", "thermal" or "pairCount" for resourceLimit

  bool operator==(const ReconstructionFailureCause&) const = default;

  static ReconstructionFailureCause photos() { return {}; }
  // The cause the ending of a failed command of that name points to.
  static ReconstructionFailureCause ofToolEnding(const std::string& command, const ReconstructionToolEnding& ending);
  // The cause a failed candidate's error points to: runner errors, budget violations, file
  // system errors of a full disk, failed allocations; anything else counts as the photos'.
  static ReconstructionFailureCause of(const std::exception& error);
  // The same for an error of a step that wrote into `writtenFolder`: a full disk without a folder
  // of its own is that folder's, and any failure with nearly no space left there is the full
  // disk's, whichever write or check noticed it first.
  static ReconstructionFailureCause of(const std::exception& error, const std::filesystem::path& writtenFolder);
  static ReconstructionFailureCause of(std::exception_ptr error);
  // The cause a run's termination reason points to, when it is a limit's.
  static std::optional<ReconstructionFailureCause> ofTermination(ReconstructionTerminationReason reason);

  // The one cause to tell of several: what the person must change before anything else helps
  // comes first (disk, memory, limits), then a stopped tool, then the photos.
  static ReconstructionFailureCause mostTelling(const std::vector<ReconstructionFailureCause>& causes);

  // What the person reads.
  std::string description() const;
};

// Below 32 MiB free in `folder` a failed write is taken to have failed for space: the tool and the
// libraries word a full disk each their own way, or not at all. False when the space is unknown.
bool hasNearlyNoFreeSpace(const std::filesystem::path& folder);

// How the person reads the step of a tool command: "reading image detail", "matching the
// photos", "building the scene", ...
std::string toolStepWords(const std::string& command);

// The folder to name to a person for a path the run wrote: the path cut before its first hidden
// component (the run's own working folders), so the name is one the person can find.
std::filesystem::path visibleFolder(const std::filesystem::path& path);

}  // namespace ot
