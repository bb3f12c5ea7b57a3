/*
 * Turns a health report and a sparse model into what the health views show: labels, colours,
 * timeline and map geometry, filtered photo lists and image paths. Its functions keep no state
 * between calls, so a result depends on the arguments alone. Drawing and clicking are paired:
 * timelineIndexAt undoes the x spacing of timelinePoints, and mapCameraAt projects through the
 * MapFrame that mapFrame fitted for the same panel size. The filtered lists and the image table
 * hold pointers into the report's images, so the report must outlive them and its image vector
 * must stay unchanged. Score limits and reason tests recur in several functions and have to move
 * together for a photo's colour, pill, verdict and action to agree.
 */
#include "app/ui/health/health_view_rules.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/common/number_format.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// A plain search, so the position of a code does not matter here; it does matter in reasonSummary
// and reasonChips, which show just the first two.
bool has(const ReconstructionImageHealth& image, Code code) {
  return std::find(image.reasonCodes.begin(), image.reasonCodes.end(), code) != image.reasonCodes.end();
}

// The one-argument form lets developerMetrics pass it as a formatter.
std::string fixedTwo(double value) { return formatFixed(value, 2); }

// Full Unicode case folding through ICU, so that "IMG_01" and "img_01" compare equal, as do
// "Straße" and "STRASSE". Both the needle and the names must go through it before they are
// compared.
std::string folded(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.foldCase();
  std::string result;
  unicode.toUTF8String(result);
  return result;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new colour lacks a name; the empty
// result covers values outside the enumerators.
std::string_view healthColorName(HealthColor color) {
  switch (color) {
    case HealthColor::neutral: return "neutral";
    case HealthColor::red: return "red";
    case HealthColor::orange: return "orange";
    case HealthColor::green: return "green";
    case HealthColor::blue: return "blue";
  }
  return {};
}

// The first matching rule wins, so the order of the tests is the priority of the colours. No image
// at all gives neutral, as for a camera the report does not know.
HealthColor imageHealthColor(const ReconstructionImageHealth* image) {
  if (!image) return HealthColor::neutral;
  if (has(*image, Code::localPoseInconsistency) || has(*image, Code::possibleBadRegistration) ||
      has(*image, Code::highReprojectionError))
    return HealthColor::red;
  // Tested before the score: a bridge photo scoring 0.5 is blue, not red, unless one of the three
  // placement codes above applies.
  if (image->isBridge || has(*image, Code::fragileBridge)) return HealthColor::blue;
  if (image->healthScore < 0.6) return HealthColor::red;
  // Green needs both a score of at least 0.78 and an empty reason list; a photo at 0.95 with one
  // reason is still orange.
  if (image->healthScore < 0.78 || !image->reasonCodes.empty()) return HealthColor::orange;
  return HealthColor::green;
}

// Three codes share "May be misplaced", so a label cannot be mapped back to its code.
std::string_view shortReasonLabel(Code code) {
  switch (code) {
    case Code::lowFeatureSupport: return "Needs detail";
    case Code::highReprojectionError: return "May be misplaced";
    case Code::poorSpatialCoverage: return "Plain area";
    case Code::weakGraphConnectivity: return "Weak path";
    case Code::fragileBridge: return "Key photo";
    case Code::poseJump: return "Fast move";
    case Code::localPoseInconsistency: return "May be misplaced";
    case Code::shortTracks: return "Weak match";
    case Code::possibleBadRegistration: return "May be misplaced";
    case Code::possibleRepeatedStructure: return "Looks repeated";
    case Code::lowParallaxOrDegenerateGeometry: return "Too little movement";
  }
  return {};
}

// Each line of the summary is worked out on its own: the camera path can read "Moved Too Fast"
// while the overall line, which looks at the score and the problem photos, reads otherwise.
HealthSummary healthSummary(const ReconstructionHealthReport& report) {
  const auto problems = problemImages(report);
  const double score = report.global.overallHealthScore;
  // Good and low cannot both hold, since one needs 0.85 or more and the other less than 0.72. A
  // score of 0.9 with one problem photo is neither, and gives "Review First", "Medium" and "Check
  // Photos".
  const bool good = score >= 0.85 && problems.empty();
  const bool low = score < 0.72;
  const auto anyProblem = [&](auto predicate) { return std::any_of(problems.begin(), problems.end(), predicate); };
  HealthSummary summary;
  summary.overall = good ? "Looks Good" : low ? "Retake Safer" : "Review First";
  if (anyProblem([](const auto* i) { return has(*i, Code::lowFeatureSupport) || has(*i, Code::poorSpatialCoverage); })) {
    // Reached when no problem photo lacks detail; the cloud is then judged by its size, at 100
    // points per registered photo. With 40 photos, 3,999 points give "Needs Texture" and 4,000
    // pass. The floor of 1 makes an empty cloud fail even with no registered photos.
    summary.photoDetail = "Some Plain Areas";
  } else if (report.global.sparsePointCount < std::max<std::int64_t>(100 * report.global.registeredImageCount, 1)) {
    summary.photoDetail = "Needs Texture";
  } else {
    summary.photoDetail = "Enough Detail";
  }
  if (report.global.poseJumpCount > 0) {
    summary.cameraPath = "Moved Too Fast";
  } else if (anyProblem([](const auto* i) {
               return i->isBridge || has(*i, Code::weakGraphConnectivity) || has(*i, Code::fragileBridge);
             })) {
    summary.cameraPath = "Weak In Spots";
  } else {
    summary.cameraPath = "Connected";
  }
  summary.trainingRisk = good ? "Low" : low ? "High" : "Medium";
  summary.nextStep = good ? "Train" : low ? "Retake" : "Check Photos";
  return summary;
}

std::string_view scorePillText(double score) {
  if (score >= 0.85) return "Good";
  if (score >= 0.72) return "Review";
  return "Retake";
}

// These limits differ from those of scorePillText: 0.65 reads "Retake" in orange, and 0.8 reads
// "Review" but is green here.
HealthColor scorePillColor(double score) {
  if (score < 0.6) return HealthColor::red;
  if (score < 0.78) return HealthColor::orange;
  return HealthColor::green;
}

// Works from the words healthSummary returns, so the two strings compared below must stay equal to
// the ones set there; a label changed in one place would drop through to "Review".
HealthPill overallHealthPill(const ReconstructionHealthReport& report) {
  const double score = report.global.overallHealthScore;
  const std::string overall = healthSummary(report).overall;
  if (overall == "Looks Good") return {"Good", scorePillColor(score)};
  // The score is below 0.72 here, so the colour is red under 0.6 and orange from there up.
  if (overall == "Retake Safer") return {"Retake", scorePillColor(score)};
  // A good score with photos to check is still one to review: never green.
  return {"Review", HealthColor::orange};
}

// Leaves 28 above the plot and 26 below it, and turns the score over because y grows downwards. At
// height 154 the plot is 100 high: score 1 lies at 28, 0.75 at 53 and 0 at 128. Scores outside 0
// to 1 are held at the edges.
double timelineScoreY(double score, double height) {
  const double plot = std::max(height - 54, 1.0);
  return 28 + plot * (1 - std::clamp(score, 0.0, 1.0));
}

std::vector<TimelinePoint> timelinePoints(const std::vector<double>& scores, double width, double height) {
  std::vector<TimelinePoint> points;
  points.reserve(scores.size());
  // Spreads the points evenly between margins of 12 on each side. Width 224 with five scores gives
  // a step of 50 and x values 12, 62, 112, 162 and 212. The inner floor of 1 avoids dividing by
  // zero for a single score, which sits at x 12.
  const double step = std::max(width - 24, 1.0) / std::max<double>(static_cast<double>(scores.size()) - 1, 1.0);
  for (std::size_t i = 0; i < scores.size(); ++i)
    points.push_back({12 + step * static_cast<double>(i), timelineScoreY(scores[i], height)});
  return points;
}

// Finds the nearest point by x alone, using the same margins as timelinePoints. With width 224 and
// five points, x 90 gives t 0.39, then 1.56, which rounds to index 2. Clicks in the margins select
// the first or last point.
std::optional<std::size_t> timelineIndexAt(double x, double width, std::size_t count) {
  // Must come before count - 1, which would wrap round to a huge unsigned value for zero.
  if (count == 0) return std::nullopt;
  const double t = std::clamp((x - 12) / std::max(width - 24, 1.0), 0.0, 1.0);
  const double index = std::round(t * static_cast<double>(count - 1));
  return static_cast<std::size_t>(std::clamp(index, 0.0, static_cast<double>(count - 1)));
}

MapFrame mapFrame(const SparseReconstruction& reconstruction, double width, double height) {
  MapFrame frame;
  frame.displayFrame = SceneDisplayFrame::forReconstruction(&reconstruction);
  bool any = false;
  // Grows the bounds by one ground position. The first finite one sets all four limits, so the
  // frame's starting values do not count as a position; a non-finite one is skipped, or it would
  // spoil the scale.
  const auto include = [&](double across, double ahead) {
    if (!std::isfinite(across) || !std::isfinite(ahead)) return;
    if (!any) {
      frame.minAcross = frame.maxAcross = across;
      frame.minAhead = frame.maxAhead = ahead;
      any = true;
      return;
    }
    frame.minAcross = std::min(frame.minAcross, across);
    frame.maxAcross = std::max(frame.maxAcross, across);
    frame.minAhead = std::min(frame.minAhead, ahead);
    frame.maxAhead = std::max(frame.maxAhead, ahead);
  };
  // The map is the camera path's and the scene's core: it fits the cameras and the central 90 %
  // of the points on each axis. A sparse cloud holds far-off points (sky, background) that
  // would otherwise shrink the path to a dot; they fall outside the panel.
  for (const auto& camera : reconstruction.cameras) {
    const auto [across, ahead] = frame.displayFrame.onGround(camera.position);
    include(across, ahead);
  }
  std::vector<double> acrosses, aheads;
  acrosses.reserve(reconstruction.points.size());
  aheads.reserve(reconstruction.points.size());
  for (const auto& point : reconstruction.points) {
    const auto [across, ahead] = frame.displayFrame.onGround(point.position);
    // Non-finite values must stay out of the lists, because nth_element needs a consistent
    // ordering and NaN has none.
    if (!std::isfinite(across) || !std::isfinite(ahead)) continue;
    acrosses.push_back(across);
    aheads.push_back(ahead);
  }
  if (!acrosses.empty()) {
    // Picks the value at a given share of the sorted order without a full sort. The index is
    // rounded down: with 50 points, 0.05 gives index 2 and 0.95 gives index 46. The list is
    // reordered in place, which does not disturb the second call, but the two lists no longer pair
    // up point by point.
    const auto at = [](std::vector<double>& values, double share) {
      const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
      return values[k];
    };
    // These corners combine separate percentiles of the two axes and need not be a real point;
    // they only stretch the bounds.
    include(at(acrosses, 0.05), at(aheads, 0.05));
    include(at(acrosses, 0.95), at(aheads, 0.95));
  }
  // The floor keeps the division below valid when all positions share a coordinate, as with a
  // single camera.
  const double spanX = std::max(frame.maxAcross - frame.minAcross, 0.001);
  const double spanZ = std::max(frame.maxAhead - frame.minAhead, 0.001);
  // One scale serves both axes, so the map keeps its proportions; the tighter axis decides and
  // keeps a margin of 34 on each side. For a 468 by 268 panel and spans of 10 by 10, the
  // candidates are 40 and 20, so the scale is 20 and the offsets are 134 and 34.
  frame.scale = std::min(std::max(width - 68, 1.0) / spanX, std::max(height - 68, 1.0) / spanZ);
  frame.offsetX = (width - spanX * frame.scale) / 2;
  frame.offsetY = (height - spanZ * frame.scale) / 2;
  return frame;
}

// Maps image IDs to the report's own entries, without copying them. If an ID occurs twice,
// try_emplace keeps the first.
HealthImageTable healthImageTable(const ReconstructionHealthReport& report) {
  HealthImageTable table;
  table.reserve(report.images.size());
  for (const auto& image : report.images) table.try_emplace(image.imageID, &image);
  return table;
}

// Returns positions in reconstruction.cameras, not camera IDs, in registered order.
std::vector<std::size_t> orderedCameras(const SparseReconstruction& reconstruction, const HealthImageTable& table) {
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(reconstruction.cameras.size());
  for (std::size_t i = 0; i < reconstruction.cameras.size(); ++i) {
    const auto it = table.find(reconstruction.cameras[i].id);
    // Cameras the report does not know get the largest key and go last. Registered indexes 2, none
    // and 0 give the order 2, 0, 1.
    keyed.emplace_back(it == table.end() ? std::numeric_limits<std::int64_t>::max() : it->second->registeredIndex, i);
  }
  // The stable sort keeps the model's order among cameras with equal keys, so the unknown ones do
  // not change places between calls.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const auto& entry : keyed) order.push_back(entry.second);
  return order;
}

// Selection outranks the reasons, and a camera without a report entry gets the small marker.
double mapMarkerRadius(bool selected, const ReconstructionImageHealth* image) {
  if (selected) return 7.5;
  return image && !image->reasonCodes.empty() ? 4.8 : 3.1;
}

std::optional<std::size_t> mapCameraAt(const SparseReconstruction& reconstruction, const MapFrame& frame, double x,
                                       double y) {
  if (reconstruction.cameras.empty() && reconstruction.points.empty()) return std::nullopt;
  std::optional<std::size_t> best;
  // The reach of a click: a camera must be closer than 24 to be picked. The strict comparison
  // below leaves the earlier camera in place on a tie.
  double bestDistance = 24;
  for (std::size_t i = 0; i < reconstruction.cameras.size(); ++i) {
    const auto [px, py] = frame.project(reconstruction.cameras[i].position);
    const double distance = std::hypot(px - x, py - y);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

std::size_t visibleFrameCount(std::size_t count, bool showAll) {
  return showAll || count <= kBrowserPageSize ? count : kBrowserPageSize;
}

// With exactly one page of photos there is no button, whatever showAll says; "show less" needs
// more than one page.
PagingButton pagingButton(std::size_t count, bool showAll) {
  if (visibleFrameCount(count, showAll) < count) return PagingButton::showMore;
  if (showAll && count > kBrowserPageSize) return PagingButton::showLess;
  return PagingButton::none;
}

std::string_view frameFilterName(HealthFrameFilter filter) {
  switch (filter) {
    case HealthFrameFilter::problem: return "problem";
    case HealthFrameFilter::all: return "all";
    case HealthFrameFilter::weak: return "weak";
    case HealthFrameFilter::bridge: return "bridge";
    case HealthFrameFilter::poseJump: return "poseJump";
  }
  return {};
}

std::string_view frameFilterTitle(HealthFrameFilter filter) {
  switch (filter) {
    case HealthFrameFilter::problem: return "To Check";
    case HealthFrameFilter::all: return "All Photos";
    case HealthFrameFilter::weak: return "Low Detail";
    case HealthFrameFilter::bridge: return "Path Link";
    case HealthFrameFilter::poseJump: return "Sudden Move";
  }
  return {};
}

// The inverse of frameFilterName, found by trying each filter in this list; a new filter must be
// added here or its name will not be recognised. An unknown name gives nullopt, leaving the
// fallback to the caller.
std::optional<HealthFrameFilter> frameFilterFromName(std::string_view name) {
  for (const auto filter : {HealthFrameFilter::problem, HealthFrameFilter::all, HealthFrameFilter::weak,
                            HealthFrameFilter::bridge, HealthFrameFilter::poseJump})
    if (frameFilterName(filter) == name) return filter;
  return std::nullopt;
}

std::string_view browserTitle(HealthFrameFilter filter) {
  return filter == HealthFrameFilter::all ? "Photos" : "Photos to Check";
}

// Ignores isBridge, so a bridge photo with a good score and no reasons reads "Good" although
// imageHealthColor makes it blue.
std::string_view tilePillText(const ReconstructionImageHealth& image) {
  return image.healthScore >= 0.78 && image.reasonCodes.empty() ? "Good" : "Check";
}

// Takes the first two reasons in the order the report lists them, as reasonChips does.
std::string reasonSummary(const ReconstructionImageHealth& image) {
  if (image.reasonCodes.empty()) return "OK";
  std::string text(shortReasonLabel(image.reasonCodes[0]));
  if (image.reasonCodes.size() > 1) text += ", " + std::string(shortReasonLabel(image.reasonCodes[1]));
  return text;
}

// The first matching rule decides, so a photo with several troubles gets the text of the gravest
// listed: disagreement with neighbours, then placement, detail, movement and weak links.
HealthVerdict healthVerdict(const ReconstructionImageHealth& image) {
  constexpr std::string_view warn = "exclamationmark.triangle.fill";
  if (image.reasonCodes.empty() && image.healthScore >= 0.78)
    return {"This photo looks usable", "This photo is helping the scan. You probably do not need to retake it.",
            "checkmark.seal.fill"};
  if (has(image, Code::localPoseInconsistency))
    return {"This photo disagrees with nearby views",
            "This photo's camera pose does not agree with nearby connected photos. Excluding or retaking this area can "
            "keep one bad registration from warping the rest of the scan.",
            warn};
  if (has(image, Code::possibleBadRegistration) || has(image, Code::highReprojectionError))
    return {"This photo may be misplaced",
            "The app is not fully confident where this photo belongs. Retaking this area slowly can prevent warped "
            "training output.",
            warn};
  if (has(image, Code::lowFeatureSupport) || has(image, Code::poorSpatialCoverage))
    return {"This photo needs more detail",
            "The photo does not show enough useful texture. Aim at corners, furniture edges, posters, rugs, or other "
            "detailed surfaces.",
            warn};
  // Reads the two jump flags, not the poseJump code; a photo with the code alone goes on to the
  // later rules.
  if (image.poseJumpFromPrevious || image.poseJumpToNext)
    return {"Movement got rough here",
            "The camera path changes sharply around this photo. Move slower and keep more overlap between photos.", warn};
  if (image.isBridge || has(image, Code::weakGraphConnectivity) || has(image, Code::fragileBridge))
    return {"This part of the path is weak",
            "This photo is carrying too much of the connection between scan areas. Add more overlap around this spot.",
            warn};
  // Left for photos no rule above matched, such as one with just shortTracks, or one with no
  // reasons but a score under 0.78.
  return {"Review this photo",
          "Check whether this photo is blurry, pointed at a plain wall, or far away from the previous photos.", warn};
}

std::string_view usefulDetailFact(const ReconstructionImageHealth& image) {
  return has(image, Code::lowFeatureSupport) || has(image, Code::poorSpatialCoverage) ? "Weak" : "Good";
}

// Keeps the order of healthVerdict for the path-related rules, but leaves out placement and
// detail: a photo marked only for highReprojectionError reads "Steady".
std::string_view cameraPathLevel(const ReconstructionImageHealth& image) {
  if (has(image, Code::localPoseInconsistency)) return "Disagrees";
  if (image.poseJumpFromPrevious || image.poseJumpToNext) return "Too Fast";
  if (image.isBridge || has(image, Code::weakGraphConnectivity) || has(image, Code::fragileBridge)) return "Weak";
  return "Steady";
}

// A score under 0.6 means "Retake" even without reasons. highReprojectionError alone does not: at
// 0.7 it gives "Review".
std::string_view bestAction(const ReconstructionImageHealth& image) {
  if (image.reasonCodes.empty() && image.healthScore >= 0.78) return "Keep";
  if (image.healthScore < 0.6 || has(image, Code::localPoseInconsistency) || has(image, Code::possibleBadRegistration))
    return "Retake";
  return "Review";
}

// Gives at least one chip and at most two; a photo without reasons gets a green one, even if its
// score is low.
std::vector<ReasonChip> reasonChips(const ReconstructionImageHealth& image) {
  if (image.reasonCodes.empty()) return {{"Looks fine", HealthColor::green}};
  std::vector<ReasonChip> chips;
  for (std::size_t i = 0; i < std::min<std::size_t>(2, image.reasonCodes.size()); ++i) {
    const Code code = image.reasonCodes[i];
    HealthColor color = HealthColor::orange;
    switch (code) {
      case Code::lowFeatureSupport:
      case Code::poorSpatialCoverage:
      case Code::shortTracks:
      case Code::possibleRepeatedStructure:
      case Code::lowParallaxOrDegenerateGeometry: color = HealthColor::orange; break;
      case Code::highReprojectionError:
      case Code::poseJump:
      case Code::localPoseInconsistency:
      case Code::possibleBadRegistration: color = HealthColor::red; break;
      case Code::weakGraphConnectivity:
      case Code::fragileBridge: color = HealthColor::blue; break;
    }
    chips.push_back({std::string(shortReasonLabel(code)), color});
  }
  return chips;
}

std::string percentText(double fraction) {
  // Has to come first, because clamp would pass NaN on to the integer conversion.
  if (!std::isfinite(fraction)) return "Unknown";
  // A broken figure far beyond any share saturates instead of overflowing the conversion.
  constexpr double limit = 9.2e18;
  // Rounds to whole percent, so 0.456 becomes "46%". Shares above one are kept, so 1.2 shows as
  // "120%".
  const double percent = std::clamp(std::round(fraction * 100), -limit, limit);
  return formatInteger(static_cast<std::int64_t>(percent)) + "%";
}

std::vector<std::pair<std::string, std::string>> developerMetrics(const ReconstructionImageHealth& image,
                                                                  std::size_t connectionCount) {
  // Tells a missing measurement from a measured zero: an empty optional reads "Unknown", while 0
  // goes through the formatter.
  const auto unknown = [](const std::optional<double>& value, auto format) {
    return value ? format(*value) : std::string("Unknown");
  };
  return {{"Features", formatGroupedInteger(image.featureCount)},
          {"Triangulated", formatGroupedInteger(image.triangulatedObservationCount)},
          {"Triangulation", percentText(image.triangulationRatio)},
          {"Coverage", unknown(image.spatialCoverage, percentText)},
          {"Reprojection", unknown(image.meanReprojectionError, [](double v) { return fixedTwo(v) + " px"; })},
          {"Track Length", unknown(image.meanTrackLength, fixedTwo)},
          {"Strong Neighbors", formatGroupedInteger(image.strongNeighborCount)},
          {"Graph Bridge", image.isBridge ? "Yes" : "No"},
          {"Fragile Links", formatGroupedInteger(static_cast<std::int64_t>(connectionCount))}};
}

// Names the far end of each of the first three connections. Expects connections that touch the
// image, as selectedConnections returns them; for any other it would give the source's name.
std::vector<std::string> connectionRowNames(const ReconstructionImageHealth& image,
                                            const std::vector<ReconstructionGraphConnectionHealth>& connections) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::min<std::size_t>(3, connections.size()); ++i)
    names.push_back(connections[i].sourceImageID == image.imageID ? connections[i].targetImageName
                                                                  : connections[i].sourceImageName);
  return names;
}

// Names cached for filterHealthImages should be folded with this, so that they match the needle
// folded there.
std::string foldedImageName(std::string_view name) { return folded(name); }

// Keeps the photos that pass both the filter and the search, in the order of the list they start
// from. The search finds the text anywhere in a name, without regard to case; an empty one keeps
// them all.
std::vector<const ReconstructionImageHealth*> filterHealthImages(const ReconstructionHealthReport& report,
                                                                 HealthFrameFilter filter, std::string_view search,
                                                                 const std::vector<std::string>* foldedNames) {
  std::vector<const ReconstructionImageHealth*> kept;
  if (filter == HealthFrameFilter::problem) {
    kept = problemImages(report);
  } else {
    for (const auto& image : report.images) {
      bool keep = true;
      switch (filter) {
        // Problem photos took the branch above, so this label just completes the switch.
        case HealthFrameFilter::problem:
        case HealthFrameFilter::all: break;
        case HealthFrameFilter::weak:
          keep = has(image, Code::lowFeatureSupport) || has(image, Code::poorSpatialCoverage);
          break;
        case HealthFrameFilter::bridge: keep = image.isBridge || has(image, Code::fragileBridge); break;
        case HealthFrameFilter::poseJump:
          keep = image.poseJumpFromPrevious || image.poseJumpToNext || has(image, Code::poseJump);
          break;
      }
      if (keep) kept.push_back(&image);
    }
  }
  if (search.empty()) return kept;
  const std::string needle = folded(search);
  // The cached names are used only if there is one for each report image, in the same order;
  // otherwise each imageName is folded on the spot. When used, they replace imageName, so a caller
  // can have other names searched.
  const bool cached = foldedNames && foldedNames->size() == report.images.size();
  std::erase_if(kept, [&](const ReconstructionImageHealth* image) {
    // The pointer's distance from the start of the vector is the image's index, which holds only
    // while every kept pointer refers into report.images.
    const std::size_t index = static_cast<std::size_t>(image - report.images.data());
    return (cached ? (*foldedNames)[index] : folded(image->imageName)).find(needle) == std::string::npos;
  });
  return kept;
}

// Returns copies, so the result does not depend on the report's lifetime.
std::vector<ReconstructionGraphConnectionHealth> selectedConnections(const ReconstructionHealthReport& report,
                                                                     std::int64_t imageID) {
  std::vector<ReconstructionGraphConnectionHealth> touching;
  for (const auto& connection : report.fragileConnections)
    if (connection.sourceImageID == imageID || connection.targetImageID == imageID) touching.push_back(connection);
  return touching;
}

// Joins a relative image name to the folder, or gives nullopt for a name it refuses. Whether the
// file exists is not checked.
std::optional<std::filesystem::path> healthImageFile(const std::optional<std::filesystem::path>& imageDirectory,
                                                     std::string_view imageName) {
  // An absolute right-hand path would replace the folder in the join below, and a NUL would end
  // the name early in system calls that take C strings.
  if (!imageDirectory || imageName.empty() || imageName.front() == '/' ||
      imageName.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::size_t start = 0;
  // Checks the name piece by piece: "a/../b" yields "a" and then "..", which is refused, while
  // "a..b" is one ordinary piece. The last piece ends at size, so start becomes size + 1 and the
  // loop stops; after a trailing slash the last piece is empty and passes.
  while (start <= imageName.size()) {
    const std::size_t end = std::min(imageName.find('/', start), imageName.size());
    const std::string_view piece = imageName.substr(start, end - start);
    if (piece == "." || piece == "..") return std::nullopt;
    start = end + 1;
  }
  return *imageDirectory / std::filesystem::path(imageName);
}

}  // namespace ot
