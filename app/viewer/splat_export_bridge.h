#pragma once
// The export bridge: converts a splat PLY file into another splat format by running our
// conversion script "convert-splat.mjs" under Node.js as a child process (the image format is
// rendered in-process instead), inside a private work folder that is always removed, and installs
// what the script answered next to the chosen destination.
//
// The script's answer is not trusted: it must name a regular file inside the work folder's output
// area after resolving links, a folder output may hold no links, and the script gets a time limit.
// Installing copies each item beside its destination and renames it over, so a failed copy keeps
// the old destination; a file already there is replaced only when the caller says the person
// confirmed that (otherwise the export fails and the file stays, even one that appeared while
// the export ran). The files of a multi-file export beside its index are installed only when
// each is named after the index, so an export never replaces another export's files; an earlier
// export of that name is replaced whole, and restored whole when the new one fails part-way.
//
// The work folder, the script's own temporary folder (its TMPDIR) inside it, is the bridge's: it
// is removed once the script has ended, however it ended. While an export runs its work folder is
// locked; a folder left by a run that was killed is removed at the next start
// (removeStaleExportFolders).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/cancellation.h"
#include "app/viewer/splat_export_companions.h"
#include "app/viewer/splat_export_format.h"

namespace ot {

class SplatExportBridgeError : public std::runtime_error {
 public:
  enum class Kind { missingTool, processFailed, invalidOutput, destinationExists };
  static SplatExportBridgeError missingTool(std::string message);
  static SplatExportBridgeError processFailed(std::string message);
  static SplatExportBridgeError invalidOutput(std::string message);
  // A file that was not to be replaced is at `destination`.
  static SplatExportBridgeError destinationExists(const std::filesystem::path& destination);
  Kind kind() const { return kind_; }
  // The message carried (the description may be a fixed text when it is empty).
  const std::string& message() const { return message_; }

 private:
  SplatExportBridgeError(Kind kind, std::string message, const std::string& description)
      : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

inline constexpr char kMissingExportScriptMessage[] = "Could not find the Orvale Tamrik splat export bridge.";
inline constexpr char kMissingNodeMessage[] = "Node.js was not found. Install Node 18+ or set ORVALE_TAMRIK_NODE_PATH.";

// The line of a failed script that the user sees: the first "Error:" line of standard error
// (else of standard output), else the last line, else "Splat export failed.".
std::string failureMessage(std::string_view standardOutput, std::string_view standardError);

// The per-user private temporary folder: $XDG_RUNTIME_DIR, else /tmp/orvale-tamrik-tmp-<uid>
// made 0700 (/tmp/orvale-tamrik-<uid> is the single-instance socket). A folder that is a link,
// not a folder, or owned by another user is refused (throws std::runtime_error naming it), so no
// other user can swap an export's files.
std::filesystem::path privateTemporaryFolder();
// The checks and creation of the fallback folder (tests give their own path).
std::filesystem::path makePrivateFolder(const std::filesystem::path& folder);

// What the bridge looks at outside itself; the default is the running application's.
struct SplatExportEnvironment {
  // The application's resources (share/orvale-tamrik); SplatPipeline/bin lies inside.
  std::optional<std::filesystem::path> resources;
  // Reads an environment variable of the application.
  std::function<std::optional<std::string>(const std::string&)> variable;
  std::optional<std::filesystem::path> home;
  // The fixed places of an installed Node.js, tried after ORVALE_TAMRIK_NODE_PATH.
  std::vector<std::filesystem::path> installedNodePaths{"/opt/homebrew/bin/node", "/usr/local/bin/node"};
  std::filesystem::path envExecutable = "/usr/bin/env";
  // Where "OrvaleTamrikSplatExport" is made; empty: privateTemporaryFolder().
  std::filesystem::path temporaryFolder;
  // Where an export keeps its note while it runs (UnfinishedWorkNote), so that the next start after
  // a kill puts back what it set aside and tells what the folder holds; empty: no note.
  std::filesystem::path unfinishedWorkFolder;
  // The script's process group is ended after this long.
  std::chrono::milliseconds timeLimit = std::chrono::minutes(30);
  // Copies one regular file (replaceable to test a failing copy).
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> copyFile;
  // Ends a running export early (the application quits): the script's process group gets SIGTERM,
  // SIGKILL after two seconds, and the export throws CancellationError.
  CancellationToken stop;

  static SplatExportEnvironment current();
};

struct NodeExecutable {
  std::filesystem::path executable;
  std::vector<std::string> leadingArguments;
  friend bool operator==(const NodeExecutable&, const NodeExecutable&) = default;
};

std::filesystem::path locateExportScript(const SplatExportEnvironment& environment);
NodeExecutable locateNodeExecutable(const SplatExportEnvironment& environment);
// The child's PATH: the executable's folder ("/usr/bin" for env), the usual binary folders, then
// the application's PATH.
std::string makeChildPath(const NodeExecutable& node, const SplatExportEnvironment& environment);

class SplatExportBridge {
 public:
  explicit SplatExportBridge(SplatExportEnvironment environment = SplatExportEnvironment::current())
      : environment_(std::move(environment)) {}

  // Blocks until the conversion ends (never on the main thread) and returns the file written:
  // exportDestination(format, output). A started conversion ends by itself, at the time limit, or
  // when the environment's stop token is cancelled. Throws
  // SplatExportBridgeError, std::filesystem::filesystem_error / std::system_error for file
  // errors, ChildProcessError when the script cannot start, or the image writer's errors.
  std::filesystem::path exportSplat(const std::filesystem::path& input, const std::filesystem::path& output,
                                    SplatExportFormat format,
                                    const std::optional<std::filesystem::path>& accessURL = std::nullopt,
                                    ExistingDestination existing = ExistingDestination::keep) const;

  // Whether the script finds a GPU for the formats that need one (isGpuOnly); none when the
  // script could not answer (no Node.js, no script, a failed or strange answer), so the export
  // itself reports why. Blocks for a Node start (never on the main thread).
  std::optional<bool> probeGpu() const;

  const SplatExportEnvironment& environment() const { return environment_; }

 private:
  std::filesystem::path runScript(const std::filesystem::path& stagedInput, const std::filesystem::path& stagedOutput,
                                 SplatExportFormat format, const std::filesystem::path& outputArea,
                                 const std::filesystem::path& scriptTemporary) const;
  // Called with the prepared copy of each file of a folder export just before it is moved in
  // under `destination`.
  using BeforeMovingIn = std::function<void(const std::filesystem::path& prepared, const std::filesystem::path& destination)>;
  void installOutputFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                         ExistingDestination existing, const BeforeMovingIn& beforeMovingIn = {}) const;
  // Installs the index `produced` as `destination` and the other files beside it, each of which
  // must be named with the format's companion prefix; a replaced export is restored on failure.
  void installOutputFolder(const std::filesystem::path& produced, const std::filesystem::path& destination,
                           SplatExportFormat format, ExistingDestination existing,
                           const BeforeMovingIn& beforeMovingIn) const;
  void copyItem(const std::filesystem::path& source, const std::filesystem::path& target) const;

  SplatExportEnvironment environment_;
};

// Removes a file or a folder with everything in it; throws std::filesystem::filesystem_error.
void removeFileItem(const std::filesystem::path& item);

// Removes the work folders of exports no longer running (left by a run that was killed or
// crashed) from `temporary`'s OrvaleTamrikSplatExport folder (empty: privateTemporaryFolder()):
// only folders named as the bridge names them, whose lock nobody holds (or, from a run before
// the lock, older than a minute), and without following a link out of them. Never throws; what
// cannot be removed is logged and left.
void removeStaleExportFolders(const std::filesystem::path& temporary = {});

}  // namespace ot
