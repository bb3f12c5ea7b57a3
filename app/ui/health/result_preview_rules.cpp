/*
 * Turns the state of a reconstruction run into what the result pane draws. The functions keep no
 * state of their own; only reviewImageDirectory also asks the file system. The run's stage, or
 * failing that its progress text, becomes a calm stage, which yields the words and a track step.
 * journeyTrackGeometry reads its step from the same texts, so words and track agree, except that a
 * failed run can name the step it stopped on. For the strip, cyclePair steps an index that may
 * leave the range by one, and photoStripGeometry brings it back in.
 */
#include "app/ui/health/result_preview_rules.h"

#include <algorithm>
#include <cmath>

#include "app/common/ascii_text.h"
#include "app/common/natural_compare.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace fs = std::filesystem;

ResultPreviewContent resultPreviewContent(const ResultPreviewState& s) {
  // The order decides when several conditions hold: a run in progress hides an earlier result,
  // even a USDZ, and a USDZ output is shown whatever the progress.
  if (s.isRunning) return ResultPreviewContent::liveRunning;
  if (s.outputURL && isUSDZ(*s.outputURL)) return ResultPreviewContent::quickLook;
  const bool ended = s.progress >= 1;
  // A loaded scene wins over the diagnostic report. The two cases below wait for
  // finishedSparseLoad, so a finished run whose load is still going shows liveEnded.
  if (ended && s.hasSceneModel) return ResultPreviewContent::review;
  if (ended && s.finishedSparseLoad && s.hasDiagnosticArtifacts) return ResultPreviewContent::report;
  if (ended && s.outputURL && s.finishedSparseLoad) return ResultPreviewContent::sparseUnavailable;
  return ResultPreviewContent::liveEnded;
}

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator; a value outside the enum gives an empty view.
std::string_view resultPreviewContentName(ResultPreviewContent content) {
  switch (content) {
    case ResultPreviewContent::liveRunning: return "liveRunning";
    case ResultPreviewContent::quickLook: return "quickLook";
    case ResultPreviewContent::review: return "review";
    case ResultPreviewContent::report: return "report";
    case ResultPreviewContent::sparseUnavailable: return "sparseUnavailable";
    case ResultPreviewContent::liveEnded: return "liveEnded";
  }
  return {};
}

// extension() keeps the dot, hence ".usdz" here; a file named just ".usdz" has no extension and
// gives false.
bool isUSDZ(const fs::path& path) { return equalsIgnoringAsciiCase(path.extension().string(), ".usdz"); }

// The run flag is part of the key, so the key changes when a run ends even if both paths stay the
// same: "/p::-::true" becomes "/p::-::false".
std::string sparseLoadKey(const fs::path& project, const std::optional<fs::path>& output, bool isRunning) {
  return project.string() + "::" + (output ? output->string() : std::string("-")) + "::" + (isRunning ? "true" : "false");
}

std::optional<fs::path> reviewImageDirectory(const fs::path& project, const std::optional<fs::path>& loadedOutput,
                                             const std::optional<fs::path>& output) {
  const std::optional<fs::path>& source = loadedOutput ? loadedOutput : output;
  if (!source || isUSDZ(*source)) return std::nullopt;
  // For "/p/out/sparse" this is "/p/out/images". The path must not end in a slash, or parent_path
  // would drop only the slash.
  const fs::path candidate = source->parent_path() / "images";
  std::error_code error;
  // With an error code, exists does not throw: a failed query counts as absent and leads to the
  // project's own folder, which is returned unchecked.
  if (fs::exists(candidate, error)) return candidate;
  return reconstructionOutputDirectoryURL(project) / "images";
}

CalmStage classifyCalmStage(bool isFailed, std::optional<ReconstructionProcessStage> stage, std::string_view detail,
                            double progress, bool isRunning) {
  using P = ReconstructionProcessStage;
  // Failure comes first: a failed run that has ended short of progress 1 would otherwise be called
  // notStarted or stopped below.
  if (isFailed) return CalmStage::issue;
  // Outside a run and short of a result, nothing was built: the workspace resets the progress
  // when a run is stopped or cancelled and says "Reconstruction stopped" after a requested stop.
  if (!isRunning && !(progress >= 1))
    return detail == kReconstructionStoppedDetail ? CalmStage::stopped : CalmStage::notStarted;
  // A reported stage outranks the text; only working leaves the switch for the text rules.
  if (stage) {
    switch (*stage) {
      case P::photos: return CalmStage::preparing;
      case P::features:
      case P::pairs:
      case P::matching:
      case P::graph: return CalmStage::connecting;
      case P::solving: return CalmStage::building;
      case P::quality: return CalmStage::checking;
      case P::repair:
      case P::rescue: return CalmStage::recovery;
      case P::finishing: return CalmStage::done;
      case P::issue: return CalmStage::issue;
      case P::working: break;
    }
  }
  // The pipeline's own progress texts; a miss only changes a calm label, so plain substrings.
  const std::string text = asciiLowercased(detail);
  const auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
  };
  // The order matters because the words overlap: "repairing" also contains "pair" and would read
  // as connecting if that list came first, and "checking the scene" must meet "checking" before
  // "scene".
  if (any({"repair", "rescue", "another", "broader"})) return CalmStage::recovery;
  if (any({"checking", "evaluating", "final"})) return CalmStage::checking;
  if (any({"building", "scene", "solving"})) return CalmStage::building;
  if (any({"matching", "match", "overlap", "pair", "feature", "detail", "graph"})) return CalmStage::connecting;
  if (progress >= 1) return CalmStage::done;
  return isRunning ? CalmStage::preparing : CalmStage::done;
}

std::string_view calmStageName(CalmStage stage) {
  switch (stage) {
    case CalmStage::preparing: return "preparing";
    case CalmStage::connecting: return "connecting";
    case CalmStage::building: return "building";
    case CalmStage::checking: return "checking";
    case CalmStage::recovery: return "recovery";
    case CalmStage::done: return "done";
    case CalmStage::issue: return "issue";
    case CalmStage::notStarted: return "notStarted";
    case CalmStage::stopped: return "stopped";
  }
  return {};
}

CalmStageTexts calmStageTexts(CalmStage stage, int photoCount, bool isFailed, std::string_view failureDetail,
                              std::string_view mediaNotice) {
  CalmStageTexts texts;
  switch (stage) {
    case CalmStage::preparing:
      texts = {"Preparing your photos",
               photoCount >= 1 ? "Getting " + std::to_string(photoCount) + " photos ready." : "Getting your photos ready.",
               0};
      break;
    case CalmStage::connecting: texts = {"Connecting your photos", "Finding where your photos overlap.", 1}; break;
    case CalmStage::building: texts = {"Building your scene", "Turning your photos into one scene.", 2}; break;
    case CalmStage::checking: texts = {"Checking the result", "Making sure the scene is ready.", 3}; break;
    case CalmStage::recovery:
      texts = {"Trying another approach", "Looking for a better way to connect the photos.", 3};
      break;
    case CalmStage::done: texts = {"Scene ready", "Your scene is ready to review.", 3}; break;
    case CalmStage::issue:
      texts = {"We couldn\u2019t build the scene", "Try again with more overlap between nearby photos.", 3};
      break;
    case CalmStage::notStarted:
      // Media that give the run nothing (a refused video, a folder of videos) are told as they
      // are; nothing is ready then.
      if (!mediaNotice.empty()) {
        texts = {"Nothing to reconstruct yet", std::string(mediaNotice), -1};
        break;
      }
      texts = {"Ready to reconstruct",
               photoCount >= 1 ? "Start the reconstruction to turn " + std::to_string(photoCount) + " photos into a scene."
                               // Media that are ready and hold no photo are videos: the run takes
                               // their frames (a wait for the photos' list reads the same).
                               : "Start the reconstruction to turn your media into a scene.",
               -1};
      break;
    case CalmStage::stopped:
      texts = {"Reconstruction stopped", "No scene was built. Start the reconstruction again when you\u2019re ready.", -1};
      break;
  }
  // The failure text replaces the detail of whichever stage was passed; title and track step stay.
  // A blank text has no first character to find, so the standard sentence remains.
  if (isFailed) {
    const auto first = failureDetail.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string_view::npos) {
      const auto last = failureDetail.find_last_not_of(" \t\r\n\v\f");
      // For " out of memory\n", first is 1 and last is 13, which keeps 13 characters.
      texts.detail = std::string(failureDetail.substr(first, last - first + 1));
    }
  }
  return texts;
}

// For each stage but working, this equals the trackStep of the calm stage that classifyCalmStage
// picks for it, so a change in one place needs the same change in the other.
int journeyStep(ReconstructionProcessStage stage) {
  using P = ReconstructionProcessStage;
  switch (stage) {
    case P::photos: return 0;
    case P::features:
    case P::pairs:
    case P::matching:
    case P::graph: return 1;
    // The automatic run's candidates are tried once the photos are connected: each builds a scene.
    case P::working:
    case P::solving: return 2;
    case P::quality:
    case P::repair:
    case P::rescue:
    case P::finishing:
    case P::issue: return 3;
  }
  return 3;
}

JourneyTrackGeometry journeyTrackGeometry(double width, int labelCount, CalmStage stage,
                                          std::optional<ReconstructionProcessStage> failedAt) {
  JourneyTrackGeometry g;
  width = std::max(width, 0.0);
  // At least one step keeps the divisions below defined; the loop still counts labelCount, so no
  // labels give no dots.
  const int n = std::max(labelCount, 1);
  // A failed run reached the step it failed on, not the ones it never ran.
  const int p = stage == CalmStage::issue && failedAt ? std::min(journeyStep(*failedAt), n - 1)
                                                      : calmStageTexts(stage, 0, false, {}).trackStep;
  // The rail runs from the centre of the first step to that of the last. With width 400 and 4
  // labels, the step is 100, the rail starts at 50 and is 300 long; at step 2 the fill is 200 and
  // ends at 250, the centre of the third dot.
  g.stepWidth = width / n;
  g.railX = g.stepWidth / 2;
  g.railLength = std::max(width - g.stepWidth, 0.0);
  const double fraction = n > 1 ? std::clamp(static_cast<double>(p) / (n - 1), 0.0, 1.0) : 0.0;
  g.fillLength = g.railLength * fraction;
  const bool done = stage == CalmStage::done;
  // A failed run confirms no step: no check marks, and a cross on the step it stands on.
  g.failed = stage == CalmStage::issue;
  // Dots before the current step are checked, the current one only when done. A run that failed at
  // step 1 fills dots 0 and 1, checks neither and crosses dot 1; step -1 fills none.
  for (int i = 0; i < labelCount; ++i)
    g.dots.push_back({i <= p, !g.failed && (done || i < p), i == p, g.failed && i == p});
  return g;
}

std::vector<LivePhoto> livePhotoList(std::vector<LivePhoto> items) {
  std::erase_if(items, [](const LivePhoto& item) { return !item.isImage; });
  // Photos whose names compare equal keep the order they came in, so their places do not depend on
  // the sort.
  std::stable_sort(items.begin(), items.end(),
                   [](const LivePhoto& a, const LivePhoto& b) { return naturalCompare(a.displayName, b.displayName) < 0; });
  return items;
}

double stripAspect(int pixelWidth, int pixelHeight) {
  // A double height keeps the fraction: 4000 by 3000 gives 1.33, not 1. The lower bound matters to
  // photoStripGeometry, which divides by the ratio.
  const double height = pixelHeight <= 1 ? 1.0 : pixelHeight;
  return std::max(0.1, pixelWidth / height);
}

PhotoStripGeometry photoStripGeometry(double width, double height, double aspect, int frameCount, int activePairIndex) {
  PhotoStripGeometry g;
  const int n = std::max(frameCount, 0);
  // n frames form n - 1 neighbouring pairs, the last starting at n - 2; an index of -1 from
  // cyclePair becomes 0.
  g.displayedPair = std::min(std::max(n - 2, 0), std::max(activePairIndex, 0));
  if (n == 1) {
    g.tileHeight = std::min(width / aspect, height);
    g.tileWidth = aspect * g.tileHeight;
    g.windowWidth = g.tileWidth;
  } else {
    // Two tiles and a gap of 14 fill the width unless the height is the tighter limit. Width 414
    // and ratio 2 allow a tile height of 100; with height 60 the tile is 120 by 60, the window 254
    // wide and windowX 80.
    g.tileHeight = std::min(std::max((width - 14) / (2 * aspect), 1.0), height);
    g.tileWidth = aspect * g.tileHeight;
    g.windowWidth = 2 * g.tileWidth + 14;
    // One pair further is one tile and one gap: with tiles 120 wide, pair 3 shifts the row by 402.
    g.rowShift = g.displayedPair * (g.tileWidth + 14);
  }
  g.windowX = (width - g.windowWidth) / 2;
  g.windowY = (height - g.tileHeight) / 2;
  return g;
}

// Runs back and forth, turning at the ends. With 5 frames, pair 3 goes to 2 with direction -1, and
// pair 0 to 1 with direction 1. With 2 frames, 0 gives -1 and the next call 0; photoStripGeometry
// shows pair 0 for both.
std::pair<int, int> cyclePair(int activePairIndex, int direction, int frameCount) {
  if (activePairIndex >= frameCount - 2) {
    direction = -1;
  } else if (activePairIndex <= 0) {
    direction = 1;
  }
  return {activePairIndex + direction, direction};
}

}  // namespace ot
