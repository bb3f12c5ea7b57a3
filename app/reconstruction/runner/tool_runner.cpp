/*
 * Runs one command of the reconstruction tool as a child process and turns its output lines, unit
 * counts and elapsed time into progress events. The command is first translated to the installed
 * tool's dialect, and the per-run state is then filled from the translated list. Reader callbacks
 * put lines into a locked queue, while the calling thread drains it, sends events, samples memory,
 * checks the budget and time limit, and notices cancellation. After the child ends, the queue is
 * drained once more before the result is judged, because a line of output can turn a success
 * status into a failure. Once that state is set up, both success and failure end in a telemetry
 * observation, if telemetry is present.
 */
#include "app/reconstruction/runner/tool_runner.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>

#include "app/common/ascii_text.h"
#include "app/common/child_process.h"
#include "app/common/logger.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/failure_cause.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/tool_dialect.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Interval between memory samples, budget checks, time-limit checks and progress events while the
// child runs.
constexpr auto kHeartbeat = std::chrono::milliseconds(500);
// How often the calling thread looks whether the child has exited between heartbeats.
constexpr auto kExitPoll = std::chrono::milliseconds(20);

// The phrases must be written in lower case, since the caller passes a line that is already
// lowercased.
bool mentionsAny(std::string_view lowered, std::initializer_list<std::string_view> phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

// What the tool's output says about the machine, as the C library, glog and SQLite word it.
struct ToolOutputSigns {
  // Both flags stay set once a line has raised them, so a message early in the run still decides
  // how the ending is classified.
  bool diskFull = false;
  bool outOfMemory = false;
  void read(const std::string& line) {
    const auto lowered = asciiLowercased(line);
    if (mentionsAny(lowered, {"no space left on device", "database or disk is full", "disk quota exceeded"}))
      diskFull = true;
    if (mentionsAny(lowered, {"std::bad_alloc", "cannot allocate memory", "out of memory"})) outOfMemory = true;
  }
};

// Finds the value that follows the first exact match of the option. The form "--name=value" is not
// recognised, and an option that ends the list gives nothing.
std::optional<std::string> argumentAfter(const std::vector<std::string>& arguments, std::string_view option) {
  const auto it = std::ranges::find(arguments, option);
  if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
  return *std::next(it);
}

// Lines the child's reader thread hands to the calling thread.
class LineQueue {
 public:
  // Called from the child's output callbacks. Decoding and splitting happen before the lock is
  // taken, so the calling thread is held up only while finished lines are moved in. Input that
  // holds nothing but line breaks wakes nobody.
  void push(std::string_view raw) {
    auto lines = splitToolOutputLines(decodeUtf8Lossy(raw));
    if (lines.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (auto& line : lines) lines_.push_back(std::move(line));
    }
    wake_.notify_one();
  }
  // Wakes the waiting thread without adding a line, so that it evaluates its stop condition again;
  // cancellation uses this.
  void notify() { wake_.notify_one(); }
  // Waits until a line arrives, `deadline` passes or `stop` holds.
  template <typename Stop>
  void waitUntil(Clock::time_point deadline, Stop stop) {
    std::unique_lock lock(mutex_);
    // The stop condition runs with the queue's mutex held, so it must not call back into the
    // queue. Testing for lines here also covers those pushed before the wait began.
    wake_.wait_until(lock, deadline, [&] { return !lines_.empty() || stop(); });
  }
  std::deque<std::string> take() {
    std::lock_guard lock(mutex_);
    // Hands over the whole batch and leaves an empty queue. Events are then delivered without the
    // lock, so a slow event handler does not block the reader.
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> lines_;
};

// State of one command, used on the calling thread. It borrows the context, command and event
// handler by reference and must not outlive the call that made it. Those three members must stay
// first and in this order, because the state is built by aggregate initialisation.
struct CommandState {
  const ReconstructionRunContext& context;
  const ToolCommand& command;
  const ReconstructionEventHandler& onEvent;
  std::string commandName;
  ReconstructionProcessStage stage = ReconstructionProcessStage::working;
  Timestamp startedAt{};
  // Durations and the time limit use this steady clock, which a change of the system time does not
  // move; the wall-clock start above is for the records.
  Clock::time_point startedClock{};
  std::optional<fs::path> database;
  // Taken before the child starts, so that the observation can set it against the database after
  // the run. Empty when the command names no database or it could not be opened.
  std::optional<ReconstructionDatabaseSnapshot> databaseBefore;
  std::string thermalAtStart;
  // Highest resident size sampled so far. It stays empty, rather than zero, until a sample
  // succeeds.
  std::optional<std::int64_t> peakMemory;
  ToolOutputSigns signs;
  // Folder whose free space is examined when the command fails.
  std::optional<fs::path> writtenFolder;

  struct Fraction {
    double fraction = 0.08;
    std::optional<std::int64_t> completed;
    std::optional<std::int64_t> total;
  };

  // Progress by counted work, available only with both a counter and a positive total. The count
  // is held between 0 and the total, so 130 counted of 128 gives 128. The counter runs on
  // heartbeats and again for each output line without its own progress figure, so it should be
  // cheap.
  std::optional<std::int64_t> unitCount() const {
    if (!command.completedUnitCounter || !command.totalUnitCount || *command.totalUnitCount <= 0) return std::nullopt;
    const auto counted = command.completedUnitCounter();
    if (!counted) return std::nullopt;
    return std::min(*command.totalUnitCount, std::max<std::int64_t>(*counted, 0));
  }
  // Progress guessed from the expected duration. With 100 seconds expected, 50 elapsed give 0.5,
  // the first moments give 0.04, and 300 elapsed still give 0.92, so an overrunning command never
  // looks finished.
  double timeFraction() const {
    if (!command.expectedDurationSeconds || *command.expectedDurationSeconds <= 0) return 0.08;
    const double elapsed = std::chrono::duration<double>(Clock::now() - startedClock).count();
    return std::clamp(std::max(elapsed, 0.0) / *command.expectedDurationSeconds, 0.04, 0.92);
  }
  // Prefers counted units over time. The time-based result leaves the completed count empty, which
  // makes the detail text fall back to words instead of "x of y".
  Fraction heartbeatFraction() const {
    if (const auto q = unitCount())
      return {std::clamp(static_cast<double>(*q) / static_cast<double>(*command.totalUnitCount), 0.0, 1.0), q,
              command.totalUnitCount};
    return {timeFraction(), std::nullopt, command.totalUnitCount};
  }

  ReconstructionEvent event(Fraction f, std::optional<std::string> logLine) const {
    // Keeps the reported fraction within 0.02 to 1, so a command that has begun shows some
    // progress even when its count is still zero.
    const double fraction = std::max(std::min(f.fraction, 1.0), 0.02);
    ReconstructionSubprocessProgress progress{
        .id = commandName,
        .stage = stage,
        .title = command.title,
        .detail = toolHeartbeatDetail(f.completed, f.total, fraction, userLocale()),
        .fraction = fraction,
        .completedUnitCount = f.completed,
        .totalUnitCount = f.total,
        .startedAt = startedAt,
        .updatedAt = std::chrono::system_clock::now(),
        .estimatedDurationSeconds = command.expectedDurationSeconds};
    return {mapToolProgress(fraction, command.progressStart, command.progressEnd), command.title, std::move(logLine),
            std::move(progress)};
  }

  // Handles one output line: failure signs first, then telemetry, then the event. The line is
  // moved into the event at the end, so anything else that reads it must come before that.
  void deliverLine(std::string line) {
    signs.read(line);
    if (context.telemetry) context.telemetry->recordCalibratorOutput(line, commandName);
    Fraction f;
    if (const auto parsed = parseToolProgressLine(line, command.totalUnitCount)) {
      f = {parsed->fraction, parsed->completed, parsed->total};
    } else {
      // A line without a progress figure still produces an event, carrying the log text and the
      // same estimate a heartbeat would use.
      f = heartbeatFraction();
    }
    onEvent(event(f, std::move(line)));
  }

  // How the command ended, told from its status, its output and the disk it wrote to.
  ReconstructionToolEnding ending(const ChildExitStatus& status) const {
    using Kind = ReconstructionToolEnding::Kind;
    ReconstructionToolEnding ending{.exitCode = status.exitCode, .signal = status.signal};
    if (writtenFolder) ending.folder = *writtenFolder;
    // The order of these tests matters. A full disk often makes a tool abort, so an abort signal
    // together with "No space left on device" must count as a full disk and not as a crash. A
    // plain non-zero exit that matches no test keeps the default kind.
    if (signs.diskFull || (writtenFolder && hasNearlyNoFreeSpace(*writtenFolder))) {
      ending.kind = Kind::diskFull;
    } else if (signs.outOfMemory || status.signal == SIGKILL) {
      // Nothing in this process sends the tool SIGKILL on this path: the kernel's out-of-memory
      // killer does.
      ending.kind = Kind::outOfMemory;
    } else if (status.signal) {
      ending.kind = Kind::crashed;
    }
    return ending;
  }

  // The log's account of a failed command: how it ended and what the output said.
  std::string endingLogLine(const ReconstructionToolEnding& ending, const std::string& description) const {
    // Builds lines such as "mapper was ended by signal 11 (Segmentation fault): ..." or "mapper
    // ended with exit status 1; out of memory: ...".
    std::string line = commandName + (ending.signal ? " was ended by signal " + std::to_string(*ending.signal) + " (" +
                                                          ::strsignal(*ending.signal) + ")"
                                                    : " ended with exit status " + std::to_string(ending.exitCode));
    if (ending.kind == ReconstructionToolEnding::Kind::diskFull) line += "; no space left in " + ending.folder.string();
    if (ending.kind == ReconstructionToolEnding::Kind::outOfMemory) line += "; out of memory";
    return line + ": " + description;
  }

  void sampleMemory(pid_t pid) {
    if (pid <= 0) return;
    if (const auto memory = readProcessMemory(pid)) {
      // The reading is unsigned, so it is capped before the cast; a value above the signed range
      // would otherwise turn negative and be lost in the maximum.
      const auto resident = static_cast<std::int64_t>(std::min<std::uint64_t>(memory->residentBytes, INT64_MAX));
      peakMemory = std::max(peakMemory.value_or(resident), resident);
    }
  }

  // Runs inside the guarded part of the command, so if the budget throws, the child is stopped and
  // the observation is recorded as failed.
  void observeBudget() const {
    if (context.budget)
      context.budget->observe(std::chrono::system_clock::now(), peakMemory,
                              currentReconstructionThermalState(context.hostInfo()));
  }

  // Reads the database a second time, so the child must have ended by now; otherwise the snapshot
  // could show a database still being written.
  void recordObservation(bool succeeded) const {
    if (!context.telemetry) return;
    ReconstructionStageObservation observation;
    observation.command = commandName;
    observation.detail = command.title;
    observation.stage = std::string(rawValue(stage));
    observation.startedAt = startedAt;
    observation.durationSeconds = std::max(0.0, std::chrono::duration<double>(Clock::now() - startedClock).count());
    observation.peakMemoryBytes = peakMemory;
    observation.databaseBefore = databaseBefore;
    if (database) observation.databaseAfter = readDatabaseSnapshot(*database);
    observation.thermalStateAtStart = thermalAtStart;
    observation.thermalStateAtEnd = thermalStateText(context.hostInfo());
    observation.succeeded = succeeded;
    context.telemetry->recordStage(std::move(observation));
  }
};

// An explicit folder wins, then the database's folder, then the parent of the output path. For
// example, a database at /run/a/data.db gives /run/a/.colmap-logs, and an output path of
// /run/sparse gives /run/.colmap-logs.
std::optional<fs::path> defaultLogFolder(const ToolCommand& command) {
  if (command.logFolder) return command.logFolder;
  if (const auto database = databasePathArgument(command.arguments)) return database->parent_path() / ".colmap-logs";
  if (const auto output = argumentAfter(command.arguments, "--output_path"))
    return fs::path(*output).parent_path() / ".colmap-logs";
  return std::nullopt;
}

}  // namespace

// Maps a command's own fraction onto its slice of the overall progress. From 0.2 to 0.6, a
// fraction of 0.25 gives 0.3. Without a start, the slice is the 0.12 before the end, cut off at
// zero. A start beyond the end gives a span of zero, and the result is the end itself.
double mapToolProgress(double fraction, std::optional<double> progressStart, double progressEnd) {
  const double start = progressStart.value_or(std::max(progressEnd - 0.12, 0.0));
  return std::min(progressEnd, start + fraction * std::max(progressEnd - start, 0.0));
}

// Known command names decide first, and the title is searched only for other names.
ReconstructionProcessStage toolProcessStage(std::string_view commandName, std::string_view title) {
  using Stage = ReconstructionProcessStage;
  if (commandName == "feature_extractor") return Stage::features;
  if (commandName == "matches_importer" || commandName == "sequential_matcher" || commandName == "exhaustive_matcher")
    return Stage::matching;
  if (commandName == "view_graph_calibrator") return Stage::graph;
  if (commandName == "global_mapper" || commandName == "mapper") return Stage::solving;
  const auto lowered = asciiLowercased(title);
  const auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  // The first matching word wins, so the order ranks the stages: a title such as "Repairing image
  // pairs" is a repair, although it also contains "pair" and "image".
  if (has("repair")) return Stage::repair;
  if (has("rescue") || has("broader")) return Stage::rescue;
  if (has("checking") || has("quality")) return Stage::quality;
  if (has("pair")) return Stage::pairs;
  if (has("preparing") || has("photo") || has("image")) return Stage::photos;
  if (has("finish") || has("complete")) return Stage::finishing;
  return Stage::working;
}

const std::locale& userLocale() {
  // LANG or LC_ALL may name a locale that was never generated on this machine; libstdc++ then
  // throws from std::locale(""), and a progress line must never end a run.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

// Groups digits by the locale's rule, working from the last digit and reversing at the end. With a
// comma and groups of three, 1234567 becomes 1,234,567; with a first group of three and then twos,
// it becomes 12,34,567.
std::string formatLocaleInteger(std::int64_t value, const std::locale& locale) {
  const auto& punct = std::use_facet<std::numpunct<char>>(locale);
  const std::string grouping = punct.grouping();
  const char separator = punct.thousands_sep();
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest 64-bit value,
  // whose positive counterpart does not fit the signed type.
  const auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  std::size_t groupIndex = 0;
  int groupSize = grouping.empty() ? 0 : grouping[0];
  int inGroup = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // The separator is added only when another digit follows a full group, so 123 gets none. A
    // group size of zero or below, or of CHAR_MAX, means no further grouping.
    if (groupSize > 0 && groupSize != CHAR_MAX && inGroup == groupSize) {
      out.push_back(separator);
      inGroup = 0;
      // The last size in the locale's list is kept for all remaining groups, as the grouping rule
      // requires.
      if (groupIndex + 1 < grouping.size()) groupSize = grouping[++groupIndex];
    }
    out.push_back(*it);
    ++inGroup;
  }
  if (value < 0) out.push_back('-');
  std::ranges::reverse(out);
  return out;
}

std::string toolHeartbeatDetail(std::optional<std::int64_t> completed, std::optional<std::int64_t> total,
                                double fraction, const std::locale& locale) {
  // Without usable counts the text depends on the fraction alone. A time estimate reaches 0.9 when
  // nine tenths of the expected duration have passed, and the wording changes there.
  if (!completed || !total || *total < 1) return fraction >= 0.9 ? "Still working" : "Working";
  return formatLocaleInteger(*completed, locale) + " of " + formatLocaleInteger(*total, locale);
}

// Reads a figure like "[12/128]" from the first bracket pair of a line, here 12 of 128, or
// 0.09375. Later brackets are not tried, so a line whose first pair holds something else yields
// nothing.
std::optional<ToolProgress> parseToolProgressLine(std::string_view line, std::optional<std::int64_t> expectedTotal) {
  const auto open = line.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = line.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const auto inside = line.substr(open + 1, close - open - 1);
  std::vector<std::string_view> pieces;
  if (const auto slash = inside.find('/'); slash == std::string_view::npos) {
    pieces.push_back(inside);
  } else {
    pieces.push_back(inside.substr(0, slash));
    pieces.push_back(inside.substr(slash + 1));
  }
  // Drops an empty side, so "[/5]" leaves one piece and is rejected below.
  std::erase_if(pieces, [](std::string_view p) { return p.empty(); });
  if (pieces.size() != 2) return std::nullopt;
  std::array<std::int64_t, 2> numbers{};
  for (std::size_t i = 0; i < 2; ++i) {
    auto piece = pieces[i];
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    // std::from_chars does not accept a leading plus, so one is removed here; a second one makes
    // the line invalid.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || piece.starts_with('+')) return std::nullopt;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), numbers[i]);
    // The whole piece must be a number. In "[1/2/3]" the second piece is "2/3", where parsing
    // stops at the slash, so the line is rejected.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  }
  if (numbers[1] <= 0) return std::nullopt;
  // The larger total wins. If 200 units are expected and the tool prints [12/128], the result is
  // 12 of 200, or 0.06; with 100 expected, the printed 128 stands.
  const std::int64_t total = expectedTotal && *expectedTotal > numbers[1] ? *expectedTotal : numbers[1];
  return ToolProgress{numbers[0], total,
                      std::clamp(static_cast<double>(numbers[0]) / static_cast<double>(total), 0.0, 1.0)};
}

// Splits at line feed, vertical tab, form feed, carriage return and the Unicode line breaks, and
// drops empty lines: "a\r\n\nb" gives "a" and "b". A final piece without a line break is kept as a
// line.
std::vector<std::string> splitToolOutputLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) lines.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next line is
    // collected.
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      flush();
      continue;
    }
    const auto rest = text.substr(i);
    // U+0085, the next-line character, takes two bytes in UTF-8. The index moves by one here and
    // the loop adds the other.
    if (rest.starts_with("\xC2\x85")) {
      flush();
      i += 1;
      continue;
    }
    // U+2028 and U+2029, the line and paragraph separators, take three bytes each, so two are
    // skipped here and one by the loop.
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      flush();
      i += 2;
      continue;
    }
    current.push_back(c);
  }
  flush();
  return lines;
}

std::optional<fs::path> databasePathArgument(const std::vector<std::string>& arguments) {
  if (const auto value = argumentAfter(arguments, "--database_path")) return fs::path(*value);
  return std::nullopt;
}

// Counts all rows of the table, including those without matches, so the number can be higher than
// verifiedPairCount in the snapshot below. Empty when the database cannot be opened.
std::optional<std::int64_t> countVerifiedTwoViewGeometries(const fs::path& database) {
  auto connection = SqliteDatabase::tryOpen(database, SqliteOpenMode::readOnly, std::chrono::milliseconds(50));
  if (!connection) return std::nullopt;
  return queryInt64(*connection, "SELECT COUNT(*) FROM two_view_geometries");
}

std::optional<ReconstructionDatabaseSnapshot> readDatabaseSnapshot(const fs::path& database) {
  auto connection = openReconstructionDatabase(database);
  if (!connection) return std::nullopt;
  ReconstructionDatabaseSnapshot snapshot;
  snapshot.sizeBytes = fileSizeBytes(database);
  snapshot.imageCount = queryInt64(*connection, "SELECT COUNT(*) FROM images");
  // Pairs that were tried but gave no matches are also stored as rows, with a row count of zero,
  // and are left out here.
  snapshot.matchedPairCount = queryInt64(*connection, "SELECT COUNT(*) FROM matches WHERE rows > 0");
  snapshot.verifiedPairCount =
      queryInt64(*connection, "SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0 AND config > 0");
  return snapshot;
}

// Two processors give 1 thread, seven give 3, eight give 6 and sixteen give 14. The result is at
// least 1, even when the host reports no processors.
std::int64_t toolWorkerThreadCount(const HostInfo& host) {
  const int processors = host.activeProcessorCount();
  if (processors < 2) return 1;
  if (processors < 8) return processors / 2;
  // From 8 processors on the tool gets all but two of them, not a fixed 4. A cap of 4 suits a
  // machine whose tool shares a few fast cores with the window while the graphics processor does
  // the heavy work; here every core is alike and the tool's extraction, matching and mapping run on
  // the processors alone, so 4 threads would make every run several times slower. The two left
  // keep the application's window and the rest of the desktop responsive.
  return processors - 2;
}

std::string thermalStateText(const HostInfo& host) {
  return std::string(rawValue(currentReconstructionThermalState(host)));
}

void runToolCommand(const ReconstructionRunContext& context, const ToolCommand& command,
                    const ReconstructionEventHandler& onEvent, const CancellationToken& cancellation) {
  const auto executableName = command.executableURL.filename().string();
  std::vector<std::string> arguments = command.arguments;
  std::shared_ptr<ToolDialect> dialect;
  try {
    dialect = ToolDialect::forTool(command.executableURL);
  } catch (const ChildProcessError&) {
    throw ReconstructionRunnerError::commandLaunchFailed(executableName);
  }
  // Translation comes before the state is filled, so names, stage and paths describe what really
  // runs: a global mapper replaced by the incremental one is reported as "mapper".
  const auto translated = dialect->translate(arguments);
  if (translated.skipped()) {
    // The step the tool cannot run is said once and leaves no observation behind.
    onEvent({mapToolProgress(1, command.progressStart, command.progressEnd), command.title,
             translated.skippedReason, std::nullopt});
    return;
  }
  arguments = translated.arguments;

  CommandState state{context, command, onEvent};
  state.commandName = arguments.empty() ? executableName : arguments.front();
  const auto workers = std::to_string(toolWorkerThreadCount(context.hostInfo()));
  state.startedAt = std::chrono::system_clock::now();
  state.startedClock = Clock::now();
  state.stage = toolProcessStage(state.commandName, command.title);
  state.database = databasePathArgument(arguments);
  // When a command has both a database and an output path, the database's folder is the one
  // checked for free space.
  if (state.database) {
    state.writtenFolder = state.database->parent_path();
  } else if (const auto output = argumentAfter(arguments, "--output_path")) {
    state.writtenFolder = fs::path(*output);
  }
  if (state.database) state.databaseBefore = readDatabaseSnapshot(*state.database);
  state.thermalAtStart = thermalStateText(context.hostInfo());

  std::map<std::string, std::string> environment;
  // Numeric libraries size their thread pools from these variables; without them, they commonly
  // start one thread per processor and would take the ones left free for the desktop.
  for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "VECLIB_MAXIMUM_THREADS", "MKL_NUM_THREADS"})
    environment[name] = workers;
  if (const auto logFolder = defaultLogFolder(command)) {
    std::error_code ignored;
    // Failing to create the log folder does not stop the command.
    fs::create_directories(*logFolder, ignored);
    environment["GLOG_log_dir"] = logFolder->string();
  }

  onEvent(state.event({0.02, std::nullopt, command.totalUnitCount}, std::nullopt));

  // Declared before the child because the child's callbacks refer to it. Locals are destroyed in
  // reverse order, so the child goes first, while the queue still exists.
  LineQueue queue;
  std::optional<ChildProcess> child;
  // Also valid when the child was never started or has already ended. It waits after terminating,
  // so the process is gone when this returns.
  const auto stopChild = [&] {
    if (child && child->isRunning()) child->terminate();
    if (child) child->wait();
  };
  try {
    cancellation.throwIfCancelled();
    state.observeBudget();
    try {
      child = ChildProcess::start({.executable = command.executableURL,
                                   .arguments = arguments,
                                   .environment = environment,
                                   .onStdoutLine = [&queue](std::string_view line) { queue.push(line); },
                                   .onStderrLine = [&queue](std::string_view line) { queue.push(line); },
                                   .maxCapturedBytes = 64 << 10});
    } catch (const ChildProcessError&) {
      throw ReconstructionRunnerError::commandLaunchFailed(executableName);
    }
    // Sampled at once, so that a command shorter than a heartbeat can still have a peak.
    state.sampleMemory(child->pid());
    CancellationCallback wakeOnCancel(cancellation, [&queue] { queue.notify(); });

    // Already due, so the first pass through the loop makes a heartbeat unless the child has ended
    // by then.
    auto nextHeartbeat = Clock::now();
    while (true) {
      for (auto& line : queue.take()) state.deliverLine(std::move(line));
      if (!child->isRunning()) break;
      if (Clock::now() >= nextHeartbeat) {
        state.sampleMemory(child->pid());
        state.observeBudget();
        // Checked only on heartbeats, so a command can overrun its limit by about half a second.
        // The time counts from before the first database snapshot, not from the launch.
        if (command.timeLimitSeconds &&
            std::chrono::duration<double>(Clock::now() - state.startedClock).count() >= *command.timeLimitSeconds) {
          stopChild();
          throw ReconstructionRunnerError::commandTimedOut(state.commandName, *command.timeLimitSeconds);
        }
        onEvent(state.event(state.heartbeatFraction(), std::nullopt));
        // Counted from now and not from the previous due time, so a slow event handler does not
        // cause a burst of late heartbeats.
        nextHeartbeat = Clock::now() + kHeartbeat;
      }
      // The child's exit does not wake the queue, so the wait is cut to 20 ms for the loop to
      // notice it. Lines and cancellation end the wait sooner.
      queue.waitUntil(std::min(nextHeartbeat, Clock::now() + kExitPoll), [&] { return cancellation.isCancelled(); });
      cancellation.throwIfCancelled();
    }

    // The reader has reached the end of both streams once wait returns: every line is queued.
    const auto status = child->wait();
    // Must come before the result is judged: the last lines often hold the error message, and
    // delivering them is what sets the failure signs.
    for (auto& line : queue.take()) state.deliverLine(std::move(line));
    if (status.couldNotRun()) {
      // Started, but the system could not run it (a missing library, a wrapper that cannot run
      // the tool): it never began the step, so nothing of the step is to blame.
      static const Logger log("reconstruction", "tool");
      log.error(state.commandName + " could not run: exit status " + std::to_string(status.exitCode));
      throw ReconstructionRunnerError::commandLaunchFailed(executableName);
    }
    // The tool reports a failed database write and carries on to a success status, leaving a
    // database without the rows it could not write: the command failed for the full disk.
    if (!status.succeeded() || state.signs.diskFull) {
      static const Logger log("reconstruction", "tool");
      const auto ending = state.ending(status);
      auto failure = ReconstructionRunnerError::commandFailed(state.commandName, ending);
      log.error(state.endingLogLine(ending, failure.description()));
      throw failure;
    }
    const auto total = command.totalUnitCount;
    onEvent(state.event({1.0, total, total}, std::nullopt));
  } catch (...) {
    // The child is stopped before the observation is recorded, because recording reads the
    // database again. After a timeout the child has already been stopped, and this call finds
    // nothing left to terminate.
    stopChild();
    state.recordObservation(false);
    throw;
  }
  state.recordObservation(true);
}

}  // namespace ot
