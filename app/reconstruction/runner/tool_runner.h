#pragma once
// Runs one command of the structure-from-motion tool under supervision: progress and heartbeat
// events, the tool's output lines as log events, resident memory against the run's resource
// budget, cancellation, database counts before and after, and one stage observation per command
// in the run's telemetry.
//
// Every event reaches the handler on the calling thread, in the order the facts arose: the
// child's output is queued by its reader thread and delivered between the heartbeats, and what
// is still queued when the child exits is delivered before the final event. The handler is never
// called from another thread nor after the call returns.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/cancellation.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"

namespace ot {

struct ToolCommand {
  std::filesystem::path executableURL;
  std::vector<std::string> arguments;  // subcommand first
  std::string title;                   // "Finding image features"
  // Overall progress where the command's span begins; progressEnd - 0.12 (not below 0) when absent.
  std::optional<double> progressStart;
  std::optional<std::int64_t> totalUnitCount;
  double progressEnd = 1;
  std::optional<double> expectedDurationSeconds;
  std::optional<double> timeLimitSeconds;
  // Asked for the completed units; used only with a totalUnitCount above 0.
  std::function<std::optional<std::int64_t>()> completedUnitCounter;
  // Where the tool's own log files go; by default ".colmap-logs" beside the database or output.
  std::optional<std::filesystem::path> logFolder;
};

// Throws CancellationError, ReconstructionResourceBudgetViolation, ReconstructionRunnerError
// (commandLaunchFailed, commandFailed, commandTimedOut) and whatever the event handler throws;
// in every case the child has ended first.
void runToolCommand(const ReconstructionRunContext& context, const ToolCommand& command,
                    const ReconstructionEventHandler& onEvent, const CancellationToken& cancellation = {});

// The overall progress of a command fraction on the span start..end.
double mapToolProgress(double fraction, std::optional<double> progressStart, double progressEnd);

ReconstructionProcessStage toolProcessStage(std::string_view commandName, std::string_view title);

// The user's locale from the environment, or the classic one when the environment names a
// locale that is not installed. Read once.
const std::locale& userLocale();

// "1,234 of 5,000" in the locale's integer format, else "Working" / "Still working" (from 0.9).
std::string toolHeartbeatDetail(std::optional<std::int64_t> completed, std::optional<std::int64_t> total,
                                double fraction, const std::locale& locale = userLocale());

// An integer in the locale's format with its digit grouping.
std::string formatLocaleInteger(std::int64_t value, const std::locale& locale = userLocale());

struct ToolProgress {
  std::int64_t completed = 0;
  std::int64_t total = 0;
  double fraction = 0;
  bool operator==(const ToolProgress&) const = default;
};
// The bracketed "[done/total]" count of an output line.
std::optional<ToolProgress> parseToolProgressLine(std::string_view line, std::optional<std::int64_t> expectedTotal);

// Splits decoded output at every line break (LF, VT, FF, CR, CRLF, NEL, LS, PS), dropping
// empty pieces.
std::vector<std::string> splitToolOutputLines(std::string_view text);

std::optional<std::filesystem::path> databasePathArgument(const std::vector<std::string>& arguments);

// Rows of "two_view_geometries", read-only with a 50 ms busy time-out; none when unreadable.
std::optional<std::int64_t> countVerifiedTwoViewGeometries(const std::filesystem::path& database);

// The size and the image, matched and verified pair counts of a database; none when it does not open.
std::optional<ReconstructionDatabaseSnapshot> readDatabaseSnapshot(const std::filesystem::path& database);

// 1 below 2 active processors, half of them below 8, else all but two.
std::int64_t toolWorkerThreadCount(const HostInfo& host = systemHostInfo());

// The thermal state as the stage observations store it.
std::string thermalStateText(const HostInfo& host);

}  // namespace ot
