/*
 * Turns errors, tool endings and termination reasons into one cause and words it for the person.
 * Errors are sorted by their dynamic type, and whatever is not recognized falls back to the photos
 * cause. The overload that knows the written folder refines that result with a look at the free
 * space there. When several candidates failed, a severity ranking picks the cause to tell, and
 * description() makes the text from the kind and the fields that kind uses.
 */
#include "app/reconstruction/records/failure_cause.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <new>
#include <system_error>

#include <sqlite3.h>

#include "app/common/file_error.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/runner_error.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Cause = ReconstructionFailureCause;

constexpr std::uintmax_t kNearlyFullDiskBytes = std::uintmax_t{32} << 20;

bool isDiskFull(const std::error_code& code) {
  // std::errc has no constant for an exhausted disk quota, so EDQUOT is compared by its raw value.
  // To the person both mean that no more can be written.
  return code == std::errc::no_space_on_device || code.value() == EDQUOT;
}

// The folder a failed write of `path` names: the path itself when it is a folder.
fs::path folderOf(const fs::path& path) {
  std::error_code ignored;
  // A path that is a file, or does not exist, yields its parent. The error code overload keeps a
  // failing lookup from throwing while another error is being explained.
  if (path.empty() || fs::is_directory(path, ignored)) return path;
  return path.parent_path();
}

Cause diskFullIn(const fs::path& written) { return {.kind = Cause::Kind::diskFull, .folder = visibleFolder(folderOf(written))}; }

// Ranks for mostTelling, where only the order counts. Equal ranks, such as timeLimit and
// resourceLimit, leave the choice to the order of the list.
int severity(Cause::Kind kind) {
  switch (kind) {
    case Cause::Kind::diskFull: return 5;
    case Cause::Kind::outOfMemory: return 4;
    case Cause::Kind::timeLimit:
    case Cause::Kind::resourceLimit: return 3;
    case Cause::Kind::toolNotStarted:
    case Cause::Kind::toolStopped: return 2;
    case Cause::Kind::photos: return 1;
  }
  return 0;
}

}  // namespace

std::string toolStepWords(const std::string& command) {
  if (command == "feature_extractor") return "reading image detail";
  if (command == "sequential_matcher" || command == "exhaustive_matcher" || command == "matches_importer")
    return "matching the photos";
  if (command == "view_graph_calibrator") return "calibrating the view graph";
  if (command == "mapper" || command == "global_mapper") return "building the scene";
  if (command.empty()) return "reconstructing";
  // A command not listed above is shown by its own name: "foo" reads "running foo".
  return "running " + command;
}

bool hasNearlyNoFreeSpace(const fs::path& folder) {
  std::error_code error;
  const auto space = fs::space(folder, error);
  // `available` is the room an unprivileged process may use, which can be less than the free space
  // on the disk. Exactly 32 MiB does not count as nearly full.
  return !error && space.available < kNearlyFullDiskBytes;
}

fs::path visibleFolder(const fs::path& path) {
  fs::path visible;
  for (const auto& part : path.lexically_normal()) {
    const auto name = part.string();
    // "." and ".." are steps in a path, not hidden names, so they do not end it.
    // "/p/Reconstruction/.GLOMAP-working-1/sparse" becomes "/p/Reconstruction".
    if (name.size() > 1 && name.front() == '.' && name != "..") break;
    visible /= part;
  }
  // A trailing separator leaves an empty last part behind.
  if (!visible.empty() && !visible.has_filename()) visible = visible.parent_path();
  // Nothing is left when the first component of a relative path is hidden; the path is then
  // returned as given. An empty path stays empty, which callers use to see that no folder is
  // known.
  return visible.empty() ? path : visible;
}

Cause Cause::ofToolEnding(const std::string& command, const ReconstructionToolEnding& ending) {
  using Ending = ReconstructionToolEnding::Kind;
  switch (ending.kind) {
    case Ending::diskFull:
      // `folder` may be empty here; the overload of of() that takes a written folder fills it in.
      return {.kind = Kind::diskFull, .step = command, .folder = visibleFolder(ending.folder)};
    case Ending::outOfMemory:
      return {.kind = Kind::outOfMemory, .step = command};
    case Ending::crashed:
      return {.kind = Kind::toolStopped, .step = command};
    case Ending::exitStatus:
      // The solvers end with a failure status when the photos hold no scene they can build; the
      // other steps fail so only when something went wrong in the tool.
      if (command == "mapper" || command == "global_mapper" || command == "view_graph_calibrator") return photos();
      return {.kind = Kind::toolStopped, .step = command};
  }
  return photos();
}

Cause Cause::of(const std::exception& error) {
  // The runner's errors carry the most detail, so they are looked at first, and each of their
  // cases returns from here.
  if (const auto* runner = dynamic_cast<const ReconstructionRunnerError*>(&error)) {
    using Case = ReconstructionRunnerError::Case;
    switch (runner->kind()) {
      case Case::commandFailed:
        return ofToolEnding(runner->text(), runner->toolEnding());
      case Case::commandTimedOut:
        return {.kind = Kind::timeLimit, .step = runner->text(), .seconds = runner->seconds()};
      case Case::commandLaunchFailed:
        return {.kind = Kind::toolNotStarted, .step = runner->text()};
      case Case::automaticReconstructionFailed:
        // This error already holds a worked-out cause, which is passed on unchanged so that its
        // step, folder or limit is not lost.
        return runner->cause();
      default:
        return photos();
    }
  }
  if (const auto* violation = dynamic_cast<const ReconstructionResourceBudgetViolation*>(&error)) {
    if (violation->kind() == ReconstructionResourceBudgetViolation::Kind::time) return {.kind = Kind::timeLimit};
    return {.kind = Kind::resourceLimit, .limit = std::string(violation->rawValue())};
  }
  // filesystem_error derives from system_error, so it has to be tested before it; otherwise its
  // paths would be lost and the cause would name no folder. Within this chain, an error that does
  // not mean a full disk falls through to the photos cause.
  if (const auto* fileError = dynamic_cast<const FileError*>(&error)) {
    if (isDiskFull(fileError->code())) return diskFullIn(fileError->path());
  } else if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) {
    // A copy names its source first and its destination second; the destination is what filled.
    if (isDiskFull(fsError->code())) return diskFullIn(fsError->path2().empty() ? fsError->path1() : fsError->path2());
  } else if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
    if (isDiskFull(systemError->code())) return {.kind = Kind::diskFull};
  } else if (const auto* sqliteError = dynamic_cast<const SqliteError*>(&error)) {
    // Extended SQLite result codes keep the primary code in their low byte, so the mask recognizes
    // the variants of SQLITE_FULL too.
    if ((sqliteError->code() & 0xff) == SQLITE_FULL) return {.kind = Kind::diskFull};
  }
  if (dynamic_cast<const std::bad_alloc*>(&error)) return {.kind = Kind::outOfMemory};
  return photos();
}

Cause Cause::of(const std::exception& error, const fs::path& writtenFolder) {
  auto cause = of(error);
  if (cause.kind == Kind::diskFull) {
    // A folder the error itself named is more exact than the caller's, so it is kept.
    if (cause.folder.empty()) cause.folder = visibleFolder(writtenFolder);
  } else if (hasNearlyNoFreeSpace(writtenFolder)) {
    // Replaces the kind but keeps the step, so the command at work stays known; seconds and limit
    // return to their defaults.
    cause = {.kind = Kind::diskFull, .step = cause.step, .folder = visibleFolder(writtenFolder)};
  }
  return cause;
}

Cause Cause::of(std::exception_ptr error) {
  try {
    // Rethrowing is the way to reach the object behind an exception_ptr. A null pointer, or a
    // thrown value not derived from std::exception, ends at the photos cause below.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return of(thrown);
  } catch (...) {
  }
  return photos();
}

std::optional<Cause> Cause::ofTermination(ReconstructionTerminationReason reason) {
  using Reason = ReconstructionTerminationReason;
  switch (reason) {
    case Reason::timeBudgetExhausted: return Cause{.kind = Kind::timeLimit};
    // These strings are compared in description(), so both places must use the same spelling.
    case Reason::memoryBudgetReached: return Cause{.kind = Kind::resourceLimit, .limit = "memory"};
    case Reason::thermalBudgetReached: return Cause{.kind = Kind::resourceLimit, .limit = "thermal"};
    case Reason::pairCountBudgetReached: return Cause{.kind = Kind::resourceLimit, .limit = "pairCount"};
    // The remaining reasons are not limits; the empty result tells the caller to find the cause
    // elsewhere.
    default: return std::nullopt;
  }
}

Cause Cause::mostTelling(const std::vector<Cause>& causes) {
  Cause best = photos();
  // The strict comparison keeps the first of equally severe causes: toolStopped, diskFull in A,
  // diskFull in B gives diskFull in A. An empty list gives photos.
  for (const auto& cause : causes)
    if (severity(cause.kind) > severity(best.kind)) best = cause;
  return best;
}

std::string Cause::description() const {
  // One or two short sentences: the failure view holds them whole within two lines.
  switch (kind) {
    case Kind::photos:
      // No "extract more frames": a run brings every video's frames to the densest choice the
      // person has before it starts, so more frames of the same video are not to be had.
      return "Too few photos, or too little overlap between them, to build one scene. Try a longer or slower video, "
             "or add photos.";
    case Kind::toolStopped:
      return "The reconstruction tool stopped unexpectedly while " + toolStepWords(step) +
             ". Try again, with other applications closed.";
    case Kind::toolNotStarted:
      return "The reconstruction tool could not be started. Try again; if it keeps failing, reinstall the "
             "application.";
    case Kind::diskFull:
      if (folder.empty()) return "Out of disk space. Free some space and try again.";
      return "Out of disk space in " + folder.string() + ". Free some space there and try again.";
    case Kind::outOfMemory:
      return std::string("The computer ran out of memory") + (step.empty() ? "" : " while " + toolStepWords(step)) +
             ". Close other applications or use fewer photos, and try again.";
    case Kind::timeLimit:
      // A step marks the limit of a single command, with its seconds. Without one, the time budget
      // of the whole run ran out and there is no number to show.
      if (!step.empty())
        return "Stopped by the time limit: " + toolStepWords(step) + " took longer than " + wholeSecondsText(seconds) +
               " seconds. Try again with fewer photos.";
      return "Stopped by the time limit before a usable scene was found. Try again with fewer photos.";
    case Kind::resourceLimit:
      if (limit == "thermal")
        return "Stopped because the computer got too hot before a usable scene was found. Let it cool down and try "
               "again.";
      if (limit == "pairCount")
        return "Stopped by the limit on photo pairs before a usable scene was found. Try again with fewer photos.";
      // Reached for "memory" and for any other limit text, so a new limit needs its own branch
      // above.
      return "Stopped by the memory limit before a usable scene was found. Try again with fewer photos.";
  }
  return {};
}

}  // namespace ot
