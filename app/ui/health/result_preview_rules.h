#pragma once
// The reconstruction result preview's rules as plain functions: which content the pane shows,
// the review's image folder, the sparse load's identity, the calm stages of the live process
// view with their words and journey track, the photos it shows and the photo strip's geometry.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconstruction/records/events.h"

namespace ot {

enum class ResultPreviewContent { liveRunning, quickLook, review, report, sparseUnavailable, liveEnded };

struct ResultPreviewState {
  bool isRunning = false;
  std::optional<std::filesystem::path> outputURL;
  double progress = 0;
  bool hasSceneModel = false;  // a loaded model with at least one camera or point
  bool finishedSparseLoad = false;
  bool hasDiagnosticArtifacts = false;
};

ResultPreviewContent resultPreviewContent(const ResultPreviewState& state);
std::string_view resultPreviewContentName(ResultPreviewContent content);
// A path whose extension is "usdz" in any letter case.
bool isUSDZ(const std::filesystem::path& path);
// "<project>::<output or ->::<true|false>".
std::string sparseLoadKey(const std::filesystem::path& project, const std::optional<std::filesystem::path>& output,
                          bool isRunning);
// The "images" folder beside the loaded (or given) output when something is there, else the
// promoted reconstruction's image folder; none for a USDZ or without any output.
std::optional<std::filesystem::path> reviewImageDirectory(const std::filesystem::path& project,
                                                          const std::optional<std::filesystem::path>& loadedOutput,
                                                          const std::optional<std::filesystem::path>& output);

// `notStarted` and `stopped`: the live view outside a run that built nothing, before the first
// run and after a stop, so that neither reads as a finished scene.
enum class CalmStage { preparing, connecting, building, checking, recovery, done, issue, notStarted, stopped };

CalmStage classifyCalmStage(bool isFailed, std::optional<ReconstructionProcessStage> stage, std::string_view detail,
                            double progress, bool isRunning);
std::string_view calmStageName(CalmStage stage);

struct CalmStageTexts {
  std::string title;
  std::string detail;
  int trackStep = 0;  // -1: no step reached
  bool operator==(const CalmStageTexts&) const = default;
};
// With `isFailed` and a failure text that is not blank, the detail is that text, trimmed.
// `mediaNotice`: what the project's media lack to be reconstructed from; before a run it is the
// detail, under "Nothing to reconstruct yet".
CalmStageTexts calmStageTexts(CalmStage stage, int photoCount, bool isFailed, std::string_view failureDetail,
                              std::string_view mediaNotice = {});

struct JourneyDot {
  bool filled = false;   // accent, else faint
  bool checked = false;  // carries a check mark
  bool current = false;  // its label in the primary colour
  bool failed = false;   // the step the run failed on: drawn as a failure, with a cross
  bool operator==(const JourneyDot&) const = default;
};
struct JourneyTrackGeometry {
  double stepWidth = 0;
  double railX = 0;
  double railY = 4;
  double railLength = 0;
  double fillLength = 0;
  bool failed = false;  // fill and reached dots in the failure colour
  std::vector<JourneyDot> dots;
};
// The journey's step a run stage belongs to: 0 Prepare, 1 Connect, 2 Build, 3 Check.
int journeyStep(ReconstructionProcessStage stage);
// `failedAt`: where a failed run (`issue`) stopped. Its step is crossed and the steps after it
// stay unreached; without it the run stopped at the last step.
JourneyTrackGeometry journeyTrackGeometry(double width, int labelCount, CalmStage stage,
                                          std::optional<ReconstructionProcessStage> failedAt = std::nullopt);

struct LivePhoto {
  std::string id;
  std::string displayName;
  bool isImage = true;
};
// Image items in name order (natural, stable); the first ten are shown, all are counted.
std::vector<LivePhoto> livePhotoList(std::vector<LivePhoto> items);

struct PhotoStripGeometry {
  double tileWidth = 0;
  double tileHeight = 0;
  double rowShift = 0;  // how far the row moves left
  double windowWidth = 0;
  double windowX = 0;
  double windowY = 0;
  int displayedPair = 0;
};
// `aspect` is the first photo's pixel width over height (height 0 or 1 counts as 1), at least 0.1.
double stripAspect(int pixelWidth, int pixelHeight);
PhotoStripGeometry photoStripGeometry(double width, double height, double aspect, int frameCount, int activePairIndex);
// One tick of the 2.4 s cycle: the next pair index and travel direction.
std::pair<int, int> cyclePair(int activePairIndex, int direction, int frameCount);

}  // namespace ot
