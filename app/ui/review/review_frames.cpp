/*
 * Judges the cameras of a reconstruction and turns them into ordered review frames, and derives
 * the paths, keys and sizes the review needs. makeReviewFrames() drives the main path: it sorts
 * the cameras, finds unusual steps between neighbours, indexes the health report by image name,
 * then gives each camera that is not excluded a verdict and an image path. The sort has to come
 * first, since spacing is measured between neighbours in that order. The functions keep no state
 * between calls; some of them ask the file system what exists.
 */
#include "app/ui/review/review_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/common/ascii_text.h"
#include "app/common/natural_compare.h"
#include "app/ui/diagnostics/image_health_map.h"

namespace ot {
namespace fs = std::filesystem;
namespace {

// Gives names one separator, so that the checks by component, the leaf lookup and the excluded
// names all work on forward slashes.
std::string normalized(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string_view leafOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool hasCode(const ReasonCodes& codes, ReconstructionHealthReasonCode code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A NaN fails both comparisons and comes back unchanged.
double clampTo(double value, double low, double high) { return value <= low ? low : (value > high ? high : value); }

}  // namespace

// The range must follow the enum's values 0 to 2; a new state needs a wider check here, or its raw
// value is refused.
std::optional<ReconstructionReviewFrameState> reviewFrameStateFromRaw(int raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<ReconstructionReviewFrameState>(raw);
}

ReviewStateAppearance reviewStateAppearance(ReconstructionReviewFrameState state) {
  switch (state) {
    case ReconstructionReviewFrameState::connected: return {"checkmark", "Looks connected"};
    case ReconstructionReviewFrameState::review: return {"eye", "Review this area"};
    case ReconstructionReviewFrameState::gap: break;
  }
  // The gap look stands after the switch, so a value outside the enum still gets a symbol and a
  // text.
  return {"exclamationmark.triangle.fill", "Possible gap"};
}

// Steps are judged against the path's own median, so the scale of the model does not matter.
// Cameras at 0, 1, 2, 3 and 13 on a line give steps 1, 1, 1, 10 and a median of 1; only 10 exceeds
// 3.5, so the last two cameras are marked. Three cameras or fewer mark nothing.
std::set<std::int64_t> pathSpacingJumpCameraIDs(const std::vector<SparseReconstruction::Camera>& ordered) {
  std::set<std::int64_t> jumps;
  if (ordered.size() <= 3) return jumps;
  std::vector<double> steps;
  steps.reserve(ordered.size() - 1);
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    const auto& a = ordered[i - 1].position;
    const auto& b = ordered[i].position;
    steps.push_back(std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                              (b[2] - a[2]) * (b[2] - a[2])));
  }
  // Zero steps stay out of the median, or photos taken from one spot would pull it down and make
  // ordinary steps look long. Non-finite steps stay out because NaN would break the sort's
  // ordering.
  std::vector<double> positive;
  for (double step : steps)
    if (step > 0 && std::isfinite(step)) positive.push_back(step);
  std::sort(positive.begin(), positive.end());
  double median = 0;
  if (!positive.empty()) {
    const std::size_t n = positive.size();
    median = n % 2 ? positive[n / 2] : (positive[n / 2 - 1] + positive[n / 2]) / 2;
  }
  // No usable step means no scale to compare with; a zero median would mark every positive step.
  if (!(median > 0)) return jumps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] > 3.5 * median) {
      jumps.insert(ordered[i].id);
      jumps.insert(ordered[i + 1].id);
    }
  }
  return jumps;
}

ReviewVerdict reviewFrameVerdict(const SparseReconstruction::Camera& camera, const ImageHealthMap& health,
                                 const std::set<std::int64_t>& jumps) {
  using State = ReconstructionReviewFrameState;
  using Code = ReconstructionHealthReasonCode;
  auto found = health.find(camera.imageName);
  // The report may list a photo by its file name alone, so the leaf is tried once the full name
  // has failed.
  if (found == health.end()) found = health.find(leafOf(camera.imageName));
  const bool jumped = jumps.contains(camera.id);
  if (found == health.end()) {
    return jumped ? ReviewVerdict{State::review, review_reason::spacingChanges} : ReviewVerdict{State::connected, {}};
  }
  const ReasonCodes& codes = found->second.reasonCodes;
  const double score = found->second.healthScore;
  if (hasCode(codes, Code::localPoseInconsistency)) return {State::gap, review_reason::alignmentDisagrees};
  if (hasCode(codes, Code::possibleBadRegistration)) return {State::gap, review_reason::pathSlipped};
  if (score < 0.45) return {State::gap, review_reason::pathSlipped};
  if (hasCode(codes, Code::poseJump)) return {State::review, review_reason::spacingChanges};
  if (hasCode(codes, Code::weakGraphConnectivity) || hasCode(codes, Code::fragileBridge) ||
      hasCode(codes, Code::lowParallaxOrDegenerateGeometry))
    return {State::review, review_reason::notEnoughOverlap};
  if (hasCode(codes, Code::lowFeatureSupport) || hasCode(codes, Code::poorSpatialCoverage))
    return {State::review, review_reason::anotherPass};
  if (score < 0.7) return {State::review, review_reason::anotherPass};
  // The measured spacing comes last and speaks only when neither the codes nor the score objected.
  if (jumped) return {State::review, review_reason::spacingChanges};
  return {State::connected, {}};
}

bool isSafeReviewImageName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // File system calls end a name at its first NUL, so the name checked and the name opened would
  // differ.
  if (name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part also catches doubled and trailing slashes: "a//b" and "a/" are both refused,
    // while "a/b.jpg" passes once its last part is reached.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<fs::path> resolveReviewImageURL(std::string_view imageName, const std::optional<fs::path>& imageDirectory,
                                              const std::optional<fs::path>& projectFolder) {
  // Slashes are unified before the check, so that "..\x.jpg" is split into ".." and "x.jpg" and
  // refused rather than taken for one plain name.
  const std::string name = normalized(imageName);
  // A damaged or hostile model must not point the preview or "Discard" at files elsewhere.
  if (!isSafeReviewImageName(name)) return std::nullopt;
  const std::string leaf(leafOf(name));
  std::vector<std::string> candidates{name};
  if (leaf != name) candidates.push_back(leaf);
  std::vector<fs::path> folders;
  if (imageDirectory) folders.push_back(*imageDirectory);
  if (projectFolder) {
    folders.push_back(*projectFolder / "Media" / "ReviewedImages");
    folders.push_back(*projectFolder / "Training" / "Vrenna" / "input-dataset" / "images");
    folders.push_back(*projectFolder / "Reconstruction" / "GLOMAP" / "images");
  }
  // Folders form the outer loop, so a leaf found in an earlier folder wins over the full name in a
  // later one.
  for (const fs::path& folder : folders) {
    for (const std::string& candidate : candidates) {
      fs::path file = folder / candidate;
      std::error_code error;
      // symlink_status looks at the entry itself, so a link counts as present even when its target
      // is gone. The error code form keeps an unreadable folder from throwing, and the search goes
      // on.
      if (fs::exists(fs::symlink_status(file, error))) return file;
    }
  }
  // Nothing was found: the path returned here names a file that was not there, so a result alone
  // does not prove that the photo exists.
  if (imageDirectory) return *imageDirectory / name;
  return std::nullopt;
}

std::vector<SparseReconstruction::Camera> orderReviewCameras(std::vector<SparseReconstruction::Camera> cameras) {
  std::stable_sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) {
    const int order = naturalCompare(a.imageName, b.imageName);
    // Names that compare equal fall back to the id, which keeps the route the same whatever order
    // the cameras arrive in.
    return order != 0 ? order < 0 : a.id < b.id;
  });
  return cameras;
}

std::vector<ReconstructionReviewFrame> makeReviewFrames(const SparseReconstruction& reconstruction,
                                                        const std::optional<fs::path>& projectFolder,
                                                        const std::optional<fs::path>& imageDirectory,
                                                        const std::optional<ReconstructionHealthReport>& report,
                                                        const std::set<std::string>& excludedImageNames) {
  const std::vector<SparseReconstruction::Camera> ordered = orderReviewCameras(reconstruction.cameras);
  // Jumps are measured over all cameras, the excluded ones too, so leaving out a photo does not
  // turn its neighbours' spacing into a jump.
  const std::set<std::int64_t> jumps = pathSpacingJumpCameraIDs(ordered);
  const ImageHealthMap health = imageHealthByName(report);
  const std::optional<fs::path> access = projectFolder ? projectFolder : imageDirectory;
  std::vector<ReconstructionReviewFrame> frames;
  frames.reserve(ordered.size());
  for (const auto& camera : ordered) {
    const std::string name = normalized(camera.imageName);
    // The comparison uses the normalized name, so the set must hold names with forward slashes.
    // The skip comes before the index is taken from frames.size(), which keeps the indices without
    // holes: of four cameras with the second excluded, the frames are numbered 0, 1, 2.
    if (excludedImageNames.contains(name)) continue;
    ReviewVerdict verdict = reviewFrameVerdict(camera, health, jumps);
    frames.push_back({.id = camera.id,
                      .index = static_cast<std::int64_t>(frames.size()),
                      .camera = camera,
                      .imageURL = resolveReviewImageURL(camera.imageName, imageDirectory, projectFolder),
                      .accessURL = access,
                      .state = verdict.state,
                      .reason = std::move(verdict.reason)});
  }
  return frames;
}

// A "-" stands for each absent input, so the parts keep their places. A project "/p" with 12
// cameras, 3400 points, no image folder, no report and two excluded names gives
// "/p::-::12::3400::-::a.jpg|b.jpg".
std::string reviewFramesTaskKey(const std::optional<fs::path>& projectFolder,
                                const std::optional<fs::path>& imageDirectory,
                                const SparseReconstruction& reconstruction,
                                const std::optional<ReconstructionHealthReport>& report,
                                const std::set<std::string>& excludedImageNames) {
  std::string key = projectFolder ? projectFolder->string() : "-";
  key += "::";
  key += imageDirectory ? imageDirectory->string() : "-";
  key += "::" + std::to_string(reconstruction.cameras.size());
  key += "::" + std::to_string(reconstruction.pointCount) + "::";
  if (report) {
    const double seconds =
        std::chrono::duration<double>(report->generatedAt.time_since_epoch()).count();
    char buffer[64];
    key.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr);
  } else {
    key += "-";
  }
  key += "::";
  bool first = true;
  for (const std::string& name : excludedImageNames) {  // a std::set is already sorted
    if (!first) key += "|";
    key += name;
    first = false;
  }
  return key;
}

std::optional<std::size_t> selectedReviewFrameIndex(const std::vector<ReconstructionReviewFrame>& frames,
                                                    std::optional<std::int64_t> selectedCameraID) {
  if (frames.empty()) return std::nullopt;
  if (selectedCameraID) {
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i].id == *selectedCameraID) return i;
  }
  // Reached also when the selected camera has no frame, for instance after its photo was excluded.
  // Four frames and five frames both give position 2.
  return frames.size() / 2;
}

std::optional<fs::path> reviewImageDirectory(const fs::path& projectFolder, const std::optional<fs::path>& modelLocation) {
  if (!modelLocation) return std::nullopt;
  if (equalsIgnoringAsciiCase(modelLocation->extension().string(), ".usdz")) return std::nullopt;
  const fs::path beside = modelLocation->parent_path() / "images";
  std::error_code error;
  if (fs::is_directory(beside, error)) return beside;
  // This fallback is returned without a look at the disk, so callers may get a folder that does
  // not exist.
  return projectFolder / "Reconstruction" / "GLOMAP" / "images";
}

// At 1000 by 600 the layout is wide: the content is 576 high, the hero 462, and the route's 300 is
// raised to 320. At 600 by 800 it is narrow: the content is 776 high, the route's 248 is cut to
// 220, and the hero gets 446. The minimum heights win over the fit, so in a low window the parts
// together can be taller than contentHeight.
PathReviewLayout pathReviewLayout(double width, double height) {
  PathReviewLayout layout;
  layout.contentHeight = std::max(height - 24, 260.0);
  layout.isWide = width >= 880;
  if (layout.isWide) {
    layout.stripHeight = 104;
    layout.heroHeight = std::max(layout.contentHeight - 104 - 10, 240.0);
    layout.routeWidth = clampTo(0.3 * width, 320, 460);
    layout.routeHeight = layout.contentHeight;
  } else {
    layout.stripHeight = 92;
    layout.routeHeight = clampTo(0.32 * layout.contentHeight, 144, 220);
    layout.heroHeight = std::max(layout.contentHeight - layout.routeHeight - 92 - 18, 200.0);
    layout.routeWidth = std::max(width - 24, 0.0);
  }
  return layout;
}

}  // namespace ot
