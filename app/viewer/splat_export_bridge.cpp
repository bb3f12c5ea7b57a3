#include "app/viewer/splat_export_bridge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/common/cancellation.h"
#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/common/logger.h"
#include "app/common/natural_compare.h"
#include "app/common/path_swap.h"
#include "app/common/utf8_text.h"
#include "app/platform/app_folders.h"
#include "app/projects/uuid.h"
#include "app/viewer/work_folders.h"
#include "app/viewer/splat_image_export.h"
#include "app/common/unfinished_work.h"
#include "app/viewer/splat_export_leftovers.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

constexpr std::string_view kDefaultFailure = "Splat export failed.";
constexpr std::string_view kMissingOutputPath = "Splat export did not return an output path.";

// Line breaks of the failure text: LF, VT, FF, CR, NEL, LS, PS.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
    return 3;
  return 0;
}

// The length of white space or a line break at i (ASCII blanks, NBSP, the breaks above).
std::size_t blankLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || c == '\t') return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) return 2;
  return lineBreakLength(text, i);
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto n = blankLength(text, start);
    if (n == 0) break;
    start += n;
  }
  text.remove_prefix(start);
  // From the back: find the last position where no blank sequence runs to the end.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto n = blankLength(text, i);
    if (n == 0) {
      ++i;
      end = i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) end = ++i;
    } else {
      i += n;
    }
  }
  return text.substr(0, end);
}

std::string decodedOrEmpty(const std::string& bytes) { return isValidUtf8(bytes) ? bytes : std::string(); }

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool isReadableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

std::string durationText(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
  if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " milliseconds";
}

bool isInside(const fs::path& item, const fs::path& folder) {
  auto a = item.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a)
    if (a == item.end() || *a != *b) return false;
  return a != item.end();
}

// Copies the regular file `source` to `target`, which must not exist. std::filesystem::copy_file
// reports a write cut short by a full disk as "Input/output error": here the system's own reason
// is thrown ("No space left on device") with the folder written to first (the person's, not the
// hidden name of the copy), and a partial copy is removed.
void copyRegularFile(const fs::path& source, const fs::path& target) {
  const auto failed = [&](int error, const char* what) {
    return fs::filesystem_error(what, target.parent_path(), source, std::error_code(error, std::generic_category()));
  };
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw failed(errno, "cannot copy file");
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    throw failed(error, "cannot copy file");
  }
  int error = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t read = ::read(in, buffer.data(), buffer.size());
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      if (read < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < read && error == 0;) {
      const ssize_t written = ::write(out, buffer.data() + done, std::size_t(read - done));
      if (written < 0 && errno != EINTR) error = errno;
      if (written > 0) done += written;
    }
    if (error != 0) break;
  }
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error != 0) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw failed(error, "cannot copy file");
  }
}

constexpr char kWorkFoldersName[] = "OrvaleTamrikSplatExport";

const Logger& exportLogger() {
  static const Logger logger("viewer", "export");
  return logger;
}

// Refuses an output tree holding a link, before anything of it is copied.
void refuseLinks(const fs::path& folder) {
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink())
      throw SplatExportBridgeError::invalidOutput("Splat export left a link in its output, which is not installed: " +
                                                  it->path().lexically_relative(folder).string());
  }
}

}  // namespace

SplatExportBridgeError SplatExportBridgeError::missingTool(std::string message) {
  const std::string description = message;
  return SplatExportBridgeError(Kind::missingTool, std::move(message), description);
}

SplatExportBridgeError SplatExportBridgeError::processFailed(std::string message) {
  const std::string description = message.empty() ? std::string(kDefaultFailure) : message;
  return SplatExportBridgeError(Kind::processFailed, std::move(message), description);
}

SplatExportBridgeError SplatExportBridgeError::invalidOutput(std::string message) {
  const std::string description = message.empty() ? std::string(kMissingOutputPath) : message;
  return SplatExportBridgeError(Kind::invalidOutput, std::move(message), description);
}

SplatExportBridgeError SplatExportBridgeError::destinationExists(const fs::path& destination) {
  std::string message = "\u201c" + destination.filename().string() + "\u201d is already in the folder \u201c" +
                        destination.parent_path().string() +
                        "\u201d and was not replaced: nothing was exported.";
  const std::string description = message;
  return SplatExportBridgeError(Kind::destinationExists, std::move(message), description);
}

std::string failureMessage(std::string_view standardOutput, std::string_view standardError) {
  const std::string_view source = trimmed(standardError).empty() ? standardOutput : standardError;
  const std::string_view text = trimmed(source);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    const std::size_t n = i < text.size() ? lineBreakLength(text, i) : 1;
    if (n == 0) {
      ++i;
      continue;
    }
    const auto line = trimmed(text.substr(start, i - start));
    if (!line.empty()) lines.push_back(line);
    i += n;
    start = i;
  }
  for (const auto line : lines)
    if (line.starts_with("Error:")) return std::string(line);
  if (!lines.empty()) return std::string(lines.back());
  return std::string(kDefaultFailure);
}

fs::path makePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "Could not create the temporary folder " + folder.string());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    throw std::system_error(errno, std::generic_category(), "Could not inspect the temporary folder " + folder.string());
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    throw std::runtime_error("The temporary folder " + folder.string() +
                             " is not a private folder of this user (it is a link, not a folder, or owned by another "
                             "user), so no export files are placed there.");
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "Could not make the temporary folder " + folder.string() +
                                                                " private");
  return folder;
}

fs::path privateTemporaryFolder() {
  if (const auto runtime = environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    struct stat info {};
    if (::lstat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 077) == 0)
      return *runtime;
  }
  return makePrivateFolder("/tmp/orvale-tamrik-tmp-" + std::to_string(::getuid()));
}

SplatExportEnvironment SplatExportEnvironment::current() {
  SplatExportEnvironment environment;
  environment.resources = AppFolders::forRunningExecutable().resources();
  environment.variable = [](const std::string& name) { return environment::get(name); };
  if (const auto home = environment::get("HOME"); home && !home->empty()) environment.home = *home;
  environment.unfinishedWorkFolder = ot::unfinishedWorkFolder(AppFolders::forRunningExecutable());
  return environment;
}

fs::path locateExportScript(const SplatExportEnvironment& environment) {
  if (environment.resources) {
    const fs::path bundled = *environment.resources / "SplatPipeline" / "bin" / "convert-splat.mjs";
    std::error_code error;
    if (fs::exists(bundled, error)) return bundled;
  }
  if (environment.variable) {
    if (const auto path = environment.variable("ORVALE_TAMRIK_SPLAT_PIPELINE_SCRIPT");
        path && !path->empty() && isReadableFile(*path))
      return *path;
  }
  throw SplatExportBridgeError::missingTool(kMissingExportScriptMessage);
}

NodeExecutable locateNodeExecutable(const SplatExportEnvironment& environment) {
  std::vector<fs::path> candidates;
  if (environment.resources) candidates.push_back(*environment.resources / "SplatPipeline" / "bin" / "node");
  if (environment.variable)
    if (const auto path = environment.variable("ORVALE_TAMRIK_NODE_PATH"); path && !path->empty())
      candidates.emplace_back(*path);
  candidates.insert(candidates.end(), environment.installedNodePaths.begin(), environment.installedNodePaths.end());
  for (const auto& candidate : candidates)
    if (isExecutableFile(candidate)) return {candidate, {}};
  // The newest nvm version whose node is executable.
  if (environment.home) {
    std::vector<std::string> versions;
    std::error_code error;
    const fs::path root = *environment.home / ".nvm" / "versions" / "node";
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      const auto name = it->path().filename().string();
      if (!name.starts_with(".")) versions.push_back(name);
    }
    std::sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) { return naturalCompare(a, b) > 0; });
    for (const auto& version : versions)
      if (const fs::path node = root / version / "bin" / "node"; isExecutableFile(node)) return {node, {}};
  }
  if (isExecutableFile(environment.envExecutable)) return {environment.envExecutable, {"node"}};
  throw SplatExportBridgeError::missingTool(kMissingNodeMessage);
}

std::string makeChildPath(const NodeExecutable& node, const SplatExportEnvironment& environment) {
  const std::string first = node.leadingArguments.empty() ? node.executable.parent_path().string() : "/usr/bin";
  std::string path = first;
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    path += std::string(":") + folder;
  if (environment.variable)
    if (const auto own = environment.variable("PATH")) path += ":" + *own;
  return path;
}

void removeFileItem(const fs::path& item) { fs::remove_all(item); }

void removeStaleExportFolders(const fs::path& temporary) {
  try {
    removeStaleWorkFolders((temporary.empty() ? privateTemporaryFolder() : temporary) / kWorkFoldersName, "export");
  } catch (const std::exception& error) {
    exportLogger().error(std::string("Could not look for stale export folders: ") + error.what());
  }
}

fs::path SplatExportBridge::exportSplat(const fs::path& input, const fs::path& chosenOutput, SplatExportFormat format,
                                        const std::optional<fs::path>& /*accessURL*/,
                                        ExistingDestination existing) const {
  // Security scopes have no counterpart here: access to the input and the destination folder is
  // the user's own file permission.
  const fs::path output = exportDestination(format, chosenOutput);
  // From its start to its end, the export's note lets the next start after a kill put back what it
  // set aside and tell the person that it was stopped and what the folder holds.
  UnfinishedWork noted{.kind = UnfinishedWorkKind::splatExport,
                       .folder = output.parent_path().string(),
                       .name = output.filename().string(),
                       .earlierIdentity = itemIdentity(output)};
  std::optional<UnfinishedWorkNote> note;
  if (!environment_.unfinishedWorkFolder.empty()) note.emplace(environment_.unfinishedWorkFolder, noted);
  // Each file of a folder export is named in the note before it goes in, so that a start after a
  // kill takes out exactly what this export added where its index never got in.
  const auto noteAddedItem = [&](const fs::path& prepared, const fs::path& destination) {
    const auto identity = itemIdentity(prepared);
    if (!note || !identity) return;
    if (!noted.added) noted.added.emplace();
    noted.added->push_back({destination.filename().string(), *identity});
    note->update(noted);
  };
  const fs::path temporary = environment_.temporaryFolder.empty() ? privateTemporaryFolder() : environment_.temporaryFolder;
  // The staged scene, the script's output area and its own temporary folder (a converted or
  // filtered copy of the scene) are as large as the scene: the folder goes however the export ends.
  const auto workFolder = makeWorkFolder(temporary / kWorkFoldersName);
  const fs::path& work = workFolder->path();

  const fs::path staged = work / ("input-" + input.filename().string());
  if (std::error_code error; fs::exists(fs::symlink_status(staged, error))) fs::remove_all(staged);
  fs::copy_file(input, staged);
  const fs::path outputArea = work / "output";
  fs::create_directories(outputArea);
  const fs::path stagedOutput = outputArea / output.filename();

  fs::path produced;
  if (format == SplatExportFormat::image) {
    writeSplatPreviewImage(staged, stagedOutput);
    produced = stagedOutput;
  } else {
    const fs::path scriptTemporary = work / "tmp";
    fs::create_directory(scriptTemporary);
    produced = runScript(staged, stagedOutput, format, outputArea, scriptTemporary);
  }
  if (installsFolder(format))
    installOutputFolder(produced, output, format, existing, noteAddedItem);
  else
    installOutputFile(produced, output, existing);
  return output;
}

namespace {

struct ScriptRun {
  std::optional<ChildExitStatus> status;  // none: the script ran out of time and was ended
  std::string standardOutput;
  std::string standardError;
};

// Runs the conversion script under Node with `scriptArguments`, `limit` at most, with
// `temporaryFolder` (when given) as its TMPDIR. Throws CancellationError when the environment's
// stop token ended it.
ScriptRun runScriptProcess(const SplatExportEnvironment& environment, const std::vector<std::string>& scriptArguments,
                           std::chrono::milliseconds limit, const std::optional<fs::path>& temporaryFolder = std::nullopt) {
  const fs::path script = locateExportScript(environment);
  const NodeExecutable node = locateNodeExecutable(environment);
  ChildProcessOptions options;
  options.executable = node.executable;
  options.arguments = node.leadingArguments;
  options.arguments.push_back(script.string());
  options.arguments.insert(options.arguments.end(), scriptArguments.begin(), scriptArguments.end());
  options.environment["PATH"] = makeChildPath(node, environment);
  if (temporaryFolder) options.environment["TMPDIR"] = temporaryFolder->string();
  // The script's input stays open, unwritten, for as long as this process lives: when it goes, a
  // kill included, the script reads its end and ends itself and its own children with it.
  options.writableStdin = true;
  environment.stop.throwIfCancelled();
  ChildProcess child = ChildProcess::start(std::move(options));

  // A script that hangs must not hang its caller for ever: its process group ends at the limit,
  // or when the export is stopped.
  CancellationSource timeout;
  const CancellationCallback stopped(environment.stop, [&timeout] { timeout.cancel(); });
  std::jthread timer([&timeout, limit](std::stop_token stop) {
    if (CancellationToken(stop).sleepFor(limit)) timeout.cancel();
  });
  const ChildExitStatus status = child.wait(timeout.token());
  timer.request_stop();
  environment.stop.throwIfCancelled();
  ScriptRun run;
  if (!timeout.isCancelled()) run.status = status;
  run.standardOutput = decodedOrEmpty(child.standardOutput());
  run.standardError = decodedOrEmpty(child.standardError());
  return run;
}

}  // namespace

std::optional<bool> SplatExportBridge::probeGpu() const {
  try {
    const ScriptRun run = runScriptProcess(environment_, {"--probe-gpu"}, std::chrono::minutes(1));
    if (!run.status || !run.status->succeeded()) return std::nullopt;
    const auto answer = nlohmann::json::parse(run.standardOutput, nullptr, false);
    if (!answer.is_object() || !answer.contains("gpu") || !answer["gpu"].is_boolean()) return std::nullopt;
    return answer["gpu"].get<bool>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

fs::path SplatExportBridge::runScript(const fs::path& stagedInput, const fs::path& stagedOutput, SplatExportFormat format,
                                      const fs::path& outputArea, const fs::path& scriptTemporary) const {
  const ScriptRun run = runScriptProcess(environment_, {"--input", stagedInput.string(), "--output", stagedOutput.string(), "--format",
                                          std::string(commandLineName(format)), "--overwrite"},
                                         environment_.timeLimit, scriptTemporary);
  if (!run.status)
    throw SplatExportBridgeError::processFailed("Splat export timed out after " + durationText(environment_.timeLimit) + ".");
  const std::string& standardOutput = run.standardOutput;
  if (!run.status->succeeded()) throw SplatExportBridgeError::processFailed(failureMessage(standardOutput, run.standardError));

  const auto answer = nlohmann::json::parse(standardOutput, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("output") || !answer["output"].is_string())
    throw SplatExportBridgeError::invalidOutput(standardOutput);
  fs::path produced = answer["output"].get<std::string>();
  // The answer is only believed for a regular file inside the output area, links resolved.
  std::error_code error;
  const fs::path area = fs::canonical(outputArea);
  const fs::path resolved = fs::canonical(fs::absolute(produced), error);
  if (error || !isInside(resolved, area))
    throw SplatExportBridgeError::invalidOutput("Splat export answered a file outside its output folder: " +
                                                produced.string());
  if (!fs::is_regular_file(resolved, error))
    throw SplatExportBridgeError::invalidOutput("Splat export answered something that is not a file: " +
                                                produced.string());
  return resolved;
}

void SplatExportBridge::copyItem(const fs::path& source, const fs::path& target) const {
  if (fs::is_directory(fs::symlink_status(source))) {
    fs::create_directory(target);
    for (const auto& entry : fs::directory_iterator(source)) copyItem(entry.path(), target / entry.path().filename());
  } else if (environment_.copyFile) {
    environment_.copyFile(source, target);
  } else {
    copyRegularFile(source, target);
  }
}

void SplatExportBridge::installOutputFile(const fs::path& source, const fs::path& destination,
                                          ExistingDestination existing, const BeforeMovingIn& beforeMovingIn) const {
  fs::create_directories(destination.parent_path());
  const ExportFolderInstall installing(destination.parent_path());
  const fs::path prepared = preparedExportPath(destination);
  try {
    copyItem(source, prepared);
    if (existing == ExistingDestination::replace) {
      installPreparedItem(prepared, destination);
    } else {
      // Moved in only where nothing is: a file that appeared since the question stays.
      syncTree(prepared);
      if (beforeMovingIn) beforeMovingIn(prepared, destination);
      try {
        renameNoReplace(prepared, destination);
      } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::file_exists) throw SplatExportBridgeError::destinationExists(destination);
        throw;
      }
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(prepared, ignored);
    throw;
  }
}

void SplatExportBridge::installOutputFolder(const fs::path& produced, const fs::path& destination, SplatExportFormat format,
                                            ExistingDestination existing, const BeforeMovingIn& beforeMovingIn) const {
  // `produced` lies inside the output area (checked), so its folder holds nothing else.
  const fs::path source = produced.parent_path();
  refuseLinks(source);
  const fs::path target = destination.parent_path();
  const std::string prefix = companionNamePrefix(format, destination);
  // Hidden entries are the script's unfinished files; the index is the person's name, hidden or not.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(source))
    if (!entry.path().filename().string().starts_with(".") || entry.path().filename() == produced.filename())
      entries.push_back(entry.path());
  // A file not named after the index could be another export's beside it: nothing is installed.
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (entry.filename() != produced.filename() && !name.starts_with(prefix))
      throw SplatExportBridgeError::invalidOutput("Splat export wrote a file not named after its index “" +
                                                  produced.filename().string() + "”, which is not installed: " + name);
  }
  // The index goes in last, so that it never names files that are not there yet.
  std::stable_partition(entries.begin(), entries.end(), [&](const fs::path& entry) { return entry.filename() != produced.filename(); });
  fs::create_directories(target);
  const ExportFolderInstall installing(target);
  const auto destinationOf = [&](const fs::path& entry) {
    return entry.filename() == produced.filename() ? destination : target / entry.filename();
  };
  // What the export replaces: the earlier export of that name whole (its index and every
  // companion, also those this one does not write again) and anything under one of the new names.
  std::vector<fs::path> replaced = existingExportItems(format, destination);
  for (const auto& entry : entries)
    if (std::error_code error; fs::exists(fs::symlink_status(destinationOf(entry), error)) &&
                               std::find(replaced.begin(), replaced.end(), destinationOf(entry)) == replaced.end())
      replaced.push_back(destinationOf(entry));
  // Without a confirmed replacement nothing is installed while any of the export's names is taken.
  if (existing == ExistingDestination::keep && !replaced.empty())
    throw SplatExportBridgeError::destinationExists(replaced.front());
  // The earlier export is set aside in one hidden folder beside it, the item at the destination
  // first, and the new one moved in where nothing is, its index last; a failure on the way (a
  // full disk) takes out what came in and puts the earlier export back, so the folder holds the
  // one or the other whole, never a mix. A run killed on the way leaves the same decision to the
  // next start, by the export's note, which names every file before it goes in (so that what the
  // earlier export lacked goes too), and to the next export into the folder (ExportFolderInstall):
  // the new index there or not.
  std::optional<fs::path> aside;
  std::vector<std::pair<fs::path, fs::path>> setAside;
  std::vector<fs::path> installed;
  try {
    if (!replaced.empty()) {
      aside = setAsideExportFolder(destination);
      fs::create_directory(*aside);
    }
    for (const auto& item : replaced) {
      const fs::path asideItem = *aside / item.filename();
      fs::rename(item, asideItem);
      setAside.emplace_back(item, asideItem);
    }
    for (const auto& entry : entries) {
      installOutputFile(entry, destinationOf(entry), ExistingDestination::keep, beforeMovingIn);
      installed.push_back(destinationOf(entry));
    }
  } catch (...) {
    for (const auto& item : installed) {
      std::error_code ignored;
      fs::remove_all(item, ignored);
    }
    bool putBack = true;
    for (auto it = setAside.rbegin(); it != setAside.rend(); ++it) {
      std::error_code error;
      fs::rename(it->second, it->first, error);
      if (error) {
        putBack = false;
        exportLogger().error("Could not put back " + it->first.string() + " (set aside as " + it->second.string() +
                             "): " + error.message());
      }
    }
    if (aside && putBack) {
      std::error_code ignored;
      fs::remove(*aside, ignored);
    }
    throw;
  }
  if (aside) {
    std::error_code error;
    fs::remove_all(*aside, error);
    if (error) exportLogger().error("Could not remove the replaced " + aside->string() + ": " + error.message());
  }
}

}  // namespace ot
