#pragma once
// The health views' rules as plain functions: the shared state colour and short reason labels,
// the summary strip and score pill, the timeline's and the map's geometry and clicks, the photo
// browser's paging, pills and summaries, the inspector's verdict, facts, chips and metrics, and
// the host's filters, search and safe photo files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/reconstruction/health/health_records.h"
#include "app/ui/diagnostics/image_health_map.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/ui/review/scene_display_frame.h"

namespace ot {

enum class HealthColor { neutral, red, orange, green, blue };
std::string_view healthColorName(HealthColor color);

HealthColor imageHealthColor(const ReconstructionImageHealth* image);
std::string_view shortReasonLabel(ReconstructionHealthReasonCode code);

// Summary strip (its photos to check are `problemImages`, shared with the diagnostic report).
struct HealthSummary {
  std::string overall, photoDetail, cameraPath, trainingRisk, nextStep;
  bool operator==(const HealthSummary&) const = default;
};
HealthSummary healthSummary(const ReconstructionHealthReport& report);

// Score pill.
std::string_view scorePillText(double score);
HealthColor scorePillColor(double score);
// The pill beside the summary strip: the word of the strip's "Overall" verdict ("Looks Good":
// "Good", "Review First": "Review", "Retake Safer": "Retake"), so the two never disagree. A
// score of 0.9 with a photo to check reads "Review First", and its pill "Review", in orange.
struct HealthPill {
  std::string_view text;
  HealthColor color = HealthColor::neutral;
  bool operator==(const HealthPill&) const = default;
};
HealthPill overallHealthPill(const ReconstructionHealthReport& report);

// Timeline.
struct TimelinePoint {
  double x = 0, y = 0;
};
std::vector<TimelinePoint> timelinePoints(const std::vector<double>& scores, double width, double height);
double timelineScoreY(double score, double height);
// The index a click at x selects; none without images.
std::optional<std::size_t> timelineIndexAt(double x, double width, std::size_t count);

// Map: the scene seen from straight above as the review's 3D view sees it, so the ground reads
// the way round the photos show it, levelled model or not.
struct MapFrame {
  SceneDisplayFrame displayFrame;
  double minAcross = -1, maxAcross = 1, minAhead = -1, maxAhead = 1;  // ground bounds
  double scale = 1, offsetX = 0, offsetY = 0;
  // A model position on the panel: across to the right, ahead upward.
  std::pair<double, double> project(const Vector3& position) const {
    const auto [across, ahead] = displayFrame.onGround(position);
    return {(across - minAcross) * scale + offsetX, (maxAhead - ahead) * scale + offsetY};
  }
};
MapFrame mapFrame(const SparseReconstruction& reconstruction, double width, double height);
using HealthImageTable = std::unordered_map<std::int64_t, const ReconstructionImageHealth*>;
// Images by id; a repeated id keeps its first entry.
HealthImageTable healthImageTable(const ReconstructionHealthReport& report);
// Camera indices sorted by their image's registered index (cameras without one last), stably.
std::vector<std::size_t> orderedCameras(const SparseReconstruction& reconstruction, const HealthImageTable& table);
double mapMarkerRadius(bool selected, const ReconstructionImageHealth* image);
// The camera (in the reconstruction's order) nearest to the click and closer than 24 points.
std::optional<std::size_t> mapCameraAt(const SparseReconstruction& reconstruction, const MapFrame& frame, double x,
                                       double y);

// Browser.
inline constexpr std::size_t kBrowserPageSize = 72;
std::size_t visibleFrameCount(std::size_t count, bool showAll);
enum class PagingButton { none, showMore, showLess };
PagingButton pagingButton(std::size_t count, bool showAll);
enum class HealthFrameFilter { problem, all, weak, bridge, poseJump };
std::string_view frameFilterName(HealthFrameFilter filter);
std::string_view frameFilterTitle(HealthFrameFilter filter);
std::optional<HealthFrameFilter> frameFilterFromName(std::string_view name);
std::string_view browserTitle(HealthFrameFilter filter);
std::string_view tilePillText(const ReconstructionImageHealth& image);
std::string reasonSummary(const ReconstructionImageHealth& image);

// Inspector.
struct HealthVerdict {
  std::string_view title, explanation, symbol;
};
HealthVerdict healthVerdict(const ReconstructionImageHealth& image);
std::string_view usefulDetailFact(const ReconstructionImageHealth& image);
std::string_view cameraPathLevel(const ReconstructionImageHealth& image);
std::string_view bestAction(const ReconstructionImageHealth& image);
struct ReasonChip {
  std::string title;
  HealthColor color = HealthColor::green;
  bool operator==(const ReasonChip&) const = default;
};
std::vector<ReasonChip> reasonChips(const ReconstructionImageHealth& image);
// v x 100 rounded half away from zero, then "%"; not finite reads "Unknown".
std::string percentText(double fraction);
std::vector<std::pair<std::string, std::string>> developerMetrics(const ReconstructionImageHealth& image,
                                                                  std::size_t connectionCount);
// The other photo's name of each of the first three connections.
std::vector<std::string> connectionRowNames(const ReconstructionImageHealth& image,
                                            const std::vector<ReconstructionGraphConnectionHealth>& connections);

// Host.
// Search is a case-insensitive substring of the name. `foldedNames` (the report's names through
// `foldedImageName`, in report order) saves folding them again on every keystroke.
std::vector<const ReconstructionImageHealth*> filterHealthImages(const ReconstructionHealthReport& report,
                                                                 HealthFrameFilter filter, std::string_view search,
                                                                 const std::vector<std::string>* foldedNames = nullptr);
std::string foldedImageName(std::string_view name);
std::vector<ReconstructionGraphConnectionHealth> selectedConnections(const ReconstructionHealthReport& report,
                                                                     std::int64_t imageID);
// The photo file of a registered name inside the image folder; none for an empty or absolute
// name, a "." or ".." piece, or a NUL, so no name reaches outside the folder.
std::optional<std::filesystem::path> healthImageFile(const std::optional<std::filesystem::path>& imageDirectory,
                                                     std::string_view imageName);

}  // namespace ot
