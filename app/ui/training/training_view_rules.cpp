/*
 * Turns the plain values of a training or reconstruction run into what the stage shows: texts, the
 * row of controls, paddings, rectangles, an image and the checkpoint to open. The functions keep
 * no state between calls, and only the checkpoint ones read the disk. A checkpoint goes through
 * checkpointCandidates, which sets the order of preference, firstUsableCheckpoint, which resolves
 * and tests each entry, and activeCheckpointURL, which picks between the validated file and the
 * stable one. For the reconstruction panel, title and time text both ask reconstructionWasStopped,
 * so they agree on what a stopped run is.
 */
#include "app/ui/training/training_view_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/common/ascii_text.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/workspace/progress_time_texts.h"

namespace ot {
namespace fs = std::filesystem;

namespace {

// Halves away from zero, as the texts and the grid need.
double roundHalfAway(double value) { return std::round(value); }

// std::to_chars ignores the locale, so the decimal sign is a point everywhere. The largest double
// has 309 digits before the point, which the buffer holds with room for the one decimal callers
// ask for at most.
std::string fixedText(double value, int precision) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

const std::string middleDot = " \u00b7 ";

}  // namespace

// ---- Training progress panel ---------------------------------------------------------------

std::string trainingPercentText(double progress) {
  // Tested before the conversion, because casting infinity to an integer is undefined. Below it
  // the value is rounded, so 0.996 already reads "100%".
  if (progress > 1) return "100%";
  const double p = (progress > 0) ? progress : 0;  // a value that is not a number reads 0
  return std::to_string(static_cast<long long>(roundHalfAway(p * 100))) + "%";
}

// A step past the total is shown as the total: 1500 of 1200 reads "Step 1,200 / 1,200" in an
// English locale. A total below 1 counts as unknown and is left out, and with no step either the
// text is "Step -".
QString trainingStepText(std::int64_t step, std::int64_t totalSteps, const QLocale& locale) {
  const auto number = [&](std::int64_t n) { return locale.toString(static_cast<qlonglong>(n)); };
  if (step < 1) return totalSteps < 1 ? QStringLiteral("Step -") : QStringLiteral("Step 0 / ") + number(totalSteps);
  if (totalSteps < 1) return QStringLiteral("Step ") + number(step);
  return QStringLiteral("Step ") + number(std::min(step, totalSteps)) + QStringLiteral(" / ") + number(totalSteps);
}

// Progress above 0 while no step is counted means the run is still at work ahead of its first
// step; the note goes away with step 1.
std::string trainingStepNote(double progress, std::int64_t step, bool isRunning) {
  return isRunning && step < 1 && progress > 0 ? "Preparing to train\u2026" : "";
}

std::string trainingQualitySummary(TrainingQualityPreset preset, bool usesQualityBoost, bool usesAdvancedSettings) {
  const std::string suffix = usesQualityBoost ? middleDot + "Boost" : std::string();
  if (usesAdvancedSettings) return "Custom" + suffix;
  const std::string name(presetTitle(preset));
  if (usesQualityBoost) return name + suffix;
  return name + middleDot + std::string(presetSplatText(preset));
}

// True only for a large project that has not begun: 250 views count, 249 do not, and a run that
// can be resumed or has made any progress turns it off. The paddings below take the result as
// cloudRule.
bool trainingCloudRule(std::int64_t viewCount, bool canResume, double progress, std::int64_t step) {
  return viewCount >= 250 && !canResume && progress <= 0 && step <= 0;
}

TrainingControlRow trainingControlRow(bool isRunning, bool canStartTraining) {
  if (isRunning) return TrainingControlRow::running;
  return canStartTraining ? TrainingControlRow::start : TrainingControlRow::idle;
}

std::string trainingStartTitle(bool canResume, const std::string& startTrainingTitle) {
  return canResume ? "Resume Training" : startTrainingTitle;
}

// The title doubles as a key here. If the wording "Train Anyway" changes where it is made, this
// comparison must change with it, or the help falls back to the general sentence.
std::string trainingStartHelp(bool canResume, const std::string& startTrainingTitle) {
  if (canResume) return "Resume from the latest Vrenna checkpoint";
  if (startTrainingTitle == "Train Anyway") return "Review and authorize this reconstruction for one training run";
  return "Start Vrenna training";
}

// Pressing the button of the open drop-up closes it, and pressing the other button replaces it, so
// at most one is open.
std::optional<TrainingFooterDropUp> toggledDropUp(std::optional<TrainingFooterDropUp> current,
                                                  TrainingFooterDropUp button) {
  if (current == button) return std::nullopt;
  return button;
}

// Quality gives 520, or 656 with the cloud rule; the other drop-up gives 328 or 464. The two
// values of advancedDrawerTrailingPadding differ by the same 136, so a change to that amount
// belongs in both functions.
double dropUpTrailingPadding(TrainingFooterDropUp dropUp, bool cloudRule) {
  return (dropUp == TrainingFooterDropUp::quality ? 520.0 : 328.0) + (cloudRule ? 136.0 : 0.0);
}

double advancedDrawerTrailingPadding(bool cloudRule) { return cloudRule ? 320.0 : 184.0; }

// ---- Custom values -------------------------------------------------------------------------

std::optional<double> clampedTrainingValue(double value, double lower, double upper, double step) {
  // Must come first, since std::clamp would pass a NaN through. The limits have to be ordered,
  // lower not above upper, or std::clamp is undefined.
  if (std::isnan(value)) return std::nullopt;
  double result = std::clamp(value, lower, upper);
  // The grid starts at lower, not at 0, and the second clamp catches a step beyond the end. With
  // 10 to 100 in steps of 20, the value 95 gives 4.25 steps, so 4, and 90; the value 100 gives
  // 4.5, so 5, and 110, which is brought back to 100. A step of 0 or less only clamps.
  if (step > 0) result = std::clamp(lower + step * roundHalfAway((result - lower) / step), lower, upper);
  return result;
}

std::string compactSplatCountText(double value) {
  // Infinities and NaN are answered here, since the number formatting below would print them as
  // words.
  if (!std::isfinite(value)) return std::isnan(value) ? "0K" : (value > 0 ? "\u221eM" : "-\u221eM");
  const double n = roundHalfAway(value);
  if (n < 1'000'000) return fixedText(roundHalfAway(n / 1000), 0) + "K";
  // Only whole millions lose the decimal: 2,000,000 reads "2M" while 2,040,000 reads "2.0M".
  // Smaller counts go in thousands, 300,000 as "300K".
  if (std::fmod(n, 1'000'000) == 0) return fixedText(n / 1'000'000, 0) + "M";
  return fixedText(n / 1'000'000, 1) + "M";
}

// Stays in thousands at any size: 7,000 reads "7K", 1,499 reads "1K" and 1,200,000 reads "1200K".
std::string compactStepCountText(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "0K" : (value > 0 ? "\u221eK" : "-\u221eK");
  return fixedText(roundHalfAway(roundHalfAway(value) / 1000), 0) + "K";
}

std::optional<double> parseTrainingFieldValue(const QString& text, const QLocale& locale) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  // The person's locale has the first say, so "1.500" is fifteen hundred in German; the C locale
  // is tried only for text the first one refuses. The result is not limited to a range here, which
  // is the work of clampedTrainingValue.
  double value = locale.toDouble(trimmed, &ok);
  if (!ok) value = QLocale::c().toDouble(trimmed, &ok);
  // Qt also parses words such as "inf" and "nan" as numbers, so a successful parse alone is not
  // enough.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// ---- Checkpoint discovery and validation ---------------------------------------------------

std::string trainingStateIdentity(const ProjectProcessState& state) {
  // The step is part of the name only where the state carries one that matters, as in
  // "running-train". The switch has no default, so compilers can warn when a case is added.
  switch (state.kase) {
    case ProjectProcessState::Case::running: return "running-" + std::string(pipelineStepName(state.step));
    case ProjectProcessState::Case::failed: return "failed-" + std::string(pipelineStepName(state.step));
    case ProjectProcessState::Case::idle: return "idle";
    case ProjectProcessState::Case::complete: return "complete";
  }
  return "idle";
}

// Joins all inputs of the discovery into one string, so comparing two strings tells whether
// anything relevant changed. Progress and step counts are left out, so a run that merely advances
// keeps its string. The order of the checkpoints counts, and "-" stands for an absent path.
std::string checkpointDiscoveryTaskID(const fs::path& projectFolder, TrainingEngine engine,
                                      const ProjectProcessState& state, const std::optional<fs::path>& latest,
                                      const std::vector<fs::path>& checkpoints, const std::optional<fs::path>& output) {
  std::string list;
  for (std::size_t i = 0; i < checkpoints.size(); ++i) {
    if (i) list += "|";
    list += checkpoints[i].string();
  }
  return projectFolder.string() + ":" + std::string(rawValue(engine)) + ":" + trainingStateIdentity(state) + ":" +
         (state.isRunning() ? "discovery-paused" : "discovery-enabled") + ":" + (latest ? latest->string() : "-") +
         ":" + list + ":" + (output ? output->string() : "-");
}

// Judges a file by its entry alone, without reading the content: the extension in any case, a
// regular file, and a size above 0.
std::optional<UsablePLYFile> usablePLYFile(const fs::path& file) {
  if (asciiLowercased(file.extension().string()) != ".ply") return std::nullopt;
  std::error_code error;
  // The entry itself: a link is no regular file, so it cannot show a file from elsewhere.
  const fs::file_status status = fs::symlink_status(file, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error || size == 0) return std::nullopt;
  auto modified = fs::last_write_time(file, error);
  // An unknown time does not reject the file; it only makes it the oldest, so a file with a known
  // time is preferred over it in resolveCheckpointCandidate.
  if (error) modified = fs::file_time_type::min();
  return UsablePLYFile{file, modified};
}

// Replaces a folder by the newest usable PLY file directly inside it, without going deeper.
// Anything else, including a missing path or a link to a folder, comes back as it is and is left
// to the caller's checks.
fs::path resolveCheckpointCandidate(const fs::path& candidate) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(candidate, error)) || error) return candidate;
  std::vector<fs::path> entries;
  // The error_code forms keep a failed listing from throwing. On an error the iterator jumps to
  // the end, so the test after the loop is what tells a broken listing from a complete one. Names
  // that begin with a dot are skipped.
  for (fs::directory_iterator it(candidate, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() != '.') entries.push_back(it->path());
  }
  if (error) return candidate;
  // Directory order is arbitrary: by name first, so "the first listed wins" means something.
  std::sort(entries.begin(), entries.end());
  std::optional<UsablePLYFile> best;
  for (const auto& entry : entries) {
    auto usable = usablePLYFile(entry);
    // Strictly newer, so on equal times the first name stays: of a.ply and b.ply written at the
    // same moment, a.ply wins.
    if (usable && (!best || usable->modifiedAt > best->modifiedAt)) best = std::move(usable);
  }
  // A folder without a usable file is returned itself; firstUsableCheckpoint then refuses it,
  // because a folder is not a regular file.
  return best ? best->url : candidate;
}

std::optional<fs::path> firstUsableCheckpoint(const std::vector<std::optional<fs::path>>& candidates,
                                              const fs::path& projectFolder, const std::function<bool()>& cancelled) {
  // The closing slash is part of the test: without it a sibling folder whose name merely starts
  // like the exports folder would match. Both sides are normalised, so ".." segments are resolved
  // before the comparison.
  const std::string prefix = trainingExportsURL(projectFolder).lexically_normal().string() + "/";
  // The order of the list is the preference. The first entry that passes wins even if a later one
  // is newer, and an entry that fails is passed over without ending the search.
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    // Asked before the disk is touched for each candidate. A cancelled search returns the same
    // empty value as one that found nothing, so a caller that must tell them apart has to ask
    // again itself.
    if (cancelled && cancelled()) return std::nullopt;
    const fs::path resolved = resolveCheckpointCandidate(*candidate);
    if (asciiLowercased(resolved.extension().string()) != ".ply") continue;
    if (!resolved.lexically_normal().string().starts_with(prefix)) continue;
    if (!usablePLYFile(resolved)) continue;
    return resolved;
  }
  return std::nullopt;
}

// Preference runs from the latest export over the run's checkpoints and the discovered file to the
// output. During a run the discovered file gives way to an empty entry, so two checkpoints always
// make a list of five; firstUsableCheckpoint skips the empty ones.
std::vector<std::optional<fs::path>> checkpointCandidates(const std::optional<fs::path>& latest,
                                                          const std::vector<fs::path>& checkpoints,
                                                          const std::optional<fs::path>& discovered, bool isRunning,
                                                          const std::optional<fs::path>& output) {
  std::vector<std::optional<fs::path>> list{latest};
  for (const auto& checkpoint : checkpoints) list.emplace_back(checkpoint);
  list.push_back(isRunning ? std::nullopt : discovered);
  list.push_back(output);
  return list;
}

// During a run only a validated file counts; the stable one stands in once the run is over.
std::optional<fs::path> activeCheckpointURL(const std::optional<fs::path>& validated,
                                            const std::optional<fs::path>& stable, bool isRunning) {
  if (validated) return validated;
  if (!isRunning) return stable;
  return std::nullopt;
}

// ---- Idle canvas ---------------------------------------------------------------------------

IdleCanvasGeometry idleCanvasGeometry(double width, double height) {
  IdleCanvasGeometry geometry;
  // The negated comparisons also catch NaN. Infinite sizes must be stopped here because the loops
  // below would never reach their end.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return geometry;
  // Each position is computed from k, not added up, so rounding errors do not grow. A canvas of
  // 100 x 88 gets seven diagonals, from -88 to 176, and horizontal lines at 0, 44 and 88.
  for (int k = 0;; ++k) {
    const double x = -height + 44.0 * k;
    if (x > width + height) break;
    geometry.diagonalStarts.push_back(x);
  }
  for (int k = 0;; ++k) {
    const double y = 44.0 * k;
    if (y > height) break;
    geometry.horizontalLines.push_back(y);
  }
  // A fixed formula, so the same size gives the same dots on every repaint. The radius runs from
  // 24 to 202.5 and repeats after 22 dots; it does not scale with the canvas, only the centre
  // does.
  for (int i = 0; i < 48; ++i) {
    const double t = 0.74 * i;
    const double radius = (i % 22) * 8.5 + 24;
    geometry.dots.emplace_back(0.52 * width + std::cos(t) * radius, 0.52 * height + std::sin(0.69 * t) * radius * 0.58);
  }
  return geometry;
}

// ---- Comparison, inspector and review layouts ----------------------------------------------

double comparisonAspectRatio(const std::optional<GaussianSplatCameraIntrinsics>& intrinsics) {
  double ratio = 16.0 / 9.0;
  if (intrinsics && intrinsics->width > 0 && intrinsics->height > 0) ratio = double(intrinsics->width) / intrinsics->height;
  if (!std::isfinite(ratio)) ratio = 16.0 / 9.0;
  // The lower limit keeps the ratio above 0, since comparisonFrame divides by it.
  return std::max(ratio, 0.001);
}

QRectF comparisonFrame(double canvasWidth, double canvasHeight, double aspect) {
  const double w = std::isfinite(canvasWidth) ? std::max(canvasWidth, 1.0) : 1.0;
  const double h = std::isfinite(canvasHeight) ? std::max(canvasHeight, 1.0) : 1.0;
  double fw, fh;
  // Fits the largest frame of the given ratio and centres it. At ratio 1.5 a canvas of 1600 x 800
  // gives 1200 x 800 starting at x = 200, and one of 900 x 800 gives 900 x 600 starting at y =
  // 100.
  if (w >= aspect * h) {
    fw = aspect * h;
    fh = h;
  } else {
    fw = w;
    fh = w / aspect;
  }
  return {(w - fw) / 2, (h - fh) / 2, fw, fh};
}

// Measures the pointer from the left edge of the centred frame, not of the canvas. With a canvas
// of 1600 and a frame of 1200 the edge is at 200, so x = 500 gives 0.25 and x = 100 is held at 0.
// Unusable input gives the middle.
double comparisonDragFraction(double x, double canvasWidth, double comparisonWidth) {
  if (!(comparisonWidth > 1) || !std::isfinite(x)) return 0.5;
  const double left = std::max(0.0, (canvasWidth - comparisonWidth) / 2);
  const double fraction = (x - left) / comparisonWidth;
  return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.5;
}

std::string comparisonLabelText(double fraction) {
  const double percent = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) * 100 : 0;
  // Cut off, not rounded, so 0.999 reads "99% source" and 100% is kept for the full width.
  return std::to_string(static_cast<int>(std::trunc(percent))) + "% source";
}

double revealedWidth(double width, double fraction) {
  return std::isfinite(fraction) ? std::clamp(width * fraction, 0.0, std::max(width, 0.0)) : 0;
}
// Starts half a unit before the edge that revealedWidth gives, but not below 0: a width of 400 at
// 0.5 gives 199.5 against 200.
double seamOffset(double width, double fraction) {
  return std::isfinite(fraction) ? std::max(0.0, width * fraction - 0.5) : 0;
}
double dividerCentre(double width, double fraction) { return revealedWidth(width, fraction); }

// Takes the carousel and its spacing off the height only if there are cameras. For 1000 x 700 with
// inset 16, spacing 12 and carousel 88, the comparison is 968 wide and 568 high with 100 extra;
// without cameras it is 668 high with 0 extra.
InspectorComparisonLayout inspectorComparisonLayout(double width, double height, double inset, double spacing,
                                                    double carouselHeight, bool hasCameras) {
  const double s = hasCameras ? carouselHeight : 0;
  InspectorComparisonLayout layout;
  layout.contentWidth = std::max(width - 2 * inset, 1.0);
  layout.comparisonHeight = std::max(height - 2 * inset, 1.0);
  if (s > 0) layout.comparisonHeight = std::max(layout.comparisonHeight - (s + spacing), 1.0);
  layout.extraHeight = s > 0 ? s + spacing : 0;
  return layout;
}

// Counts three insets, where inspectorComparisonLayout takes two and a separate spacing: a height
// of 700 with carousel 88 and inset 16 leaves 564.
double reviewComparisonHeight(double height, double inset, double carouselHeight) {
  return std::max(1.0, height - carouselHeight - 3 * inset);
}

// Works on its own copy of the list, so the caller's stays whole, and keeps the order of the
// cameras that remain.
std::vector<GaussianSplatRegisteredCamera> camerasWithPhotos(std::vector<GaussianSplatRegisteredCamera> cameras) {
  std::erase_if(cameras, [](const GaussianSplatRegisteredCamera& camera) { return !camera.imageURL; });
  return cameras;
}

// The result points into the caller's vector, so it is valid only while that vector lives and is
// not changed. If a name occurs twice, the first camera wins.
const GaussianSplatRegisteredCamera* findCamera(const std::vector<GaussianSplatRegisteredCamera>& cameras,
                                                const std::optional<std::string>& imageName) {
  if (!imageName) return nullptr;
  for (const auto& camera : cameras)
    if (camera.imageName == *imageName) return &camera;
  return nullptr;
}

// ---- Engine preview ------------------------------------------------------------------------

std::optional<QImage> makePreviewImage(const VrennaTrainingPreview::ImageFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  // QImage takes int sizes, and the limit on the width leaves room for four bytes a pixel in one
  // row.
  if (frame.width > std::numeric_limits<int>::max() / 4 || frame.height > std::numeric_limits<int>::max())
    return std::nullopt;
  // The products are checked for overflow because a wrapped one could happen to equal the length
  // of a small buffer. Only an exact match passes, 16 bytes for 2 x 2, so the row copies below
  // stay inside the data.
  std::uint64_t pixels = 0, bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(frame.width), static_cast<std::uint64_t>(frame.height), &pixels) ||
      __builtin_mul_overflow(pixels, std::uint64_t{4}, &bytes) || bytes != frame.rgba.size())
    return std::nullopt;
  QImage image(static_cast<int>(frame.width), static_cast<int>(frame.height), QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
  // Copied by rows, since the image has its own stride while the source is packed. The image then
  // owns its pixels and does not depend on the frame.
  for (int y = 0; y < image.height(); ++y)
    std::copy_n(frame.rgba.data() + y * rowBytes, rowBytes, image.scanLine(y));
  return image;
}

// ---- Reconstruction progress panel ---------------------------------------------------------

bool reconstructionWasStopped(const ReconstructionPanelInputs& in) {
  // The workspace resets the progress of a stopped run to 0 and says so in its detail.
  return !in.isRunning && !in.isStopping && !in.isFailed && !(in.progress >= 1) && in.startedAt &&
         in.detail == kReconstructionStoppedDetail;
}

// The order decides: failure, stopping and stopped come before the stage, and the stage before the
// progress. A stage counts only while the run is on, so one left over does not label a finished
// panel.
std::string reconstructionStageTitle(const ReconstructionPanelInputs& in) {
  if (in.isFailed) return "Couldn\u2019t build the scene";
  if (in.isStopping) return "Stopping";
  if (reconstructionWasStopped(in)) return "Stopped";
  if (in.isRunning && in.subprocess) {
    switch (in.subprocess->stage) {
      case ReconstructionProcessStage::photos: return "Preparing photos";
      case ReconstructionProcessStage::features:
      case ReconstructionProcessStage::pairs:
      case ReconstructionProcessStage::matching:
      case ReconstructionProcessStage::graph: return "Connecting photos";
      case ReconstructionProcessStage::solving: return "Building scene";
      case ReconstructionProcessStage::quality:
      case ReconstructionProcessStage::finishing: return "Checking result";
      case ReconstructionProcessStage::repair:
      case ReconstructionProcessStage::rescue: return "Trying another approach";
      case ReconstructionProcessStage::working: return "Working";
      case ReconstructionProcessStage::issue: return "Needs attention";
    }
  }
  // An existing dataset with progress 0 is an earlier result and reads "Done"; the same progress
  // without a dataset reads "Ready".
  if (!in.isRunning && in.canExportCOLMAPDataset) return (in.progress <= 0 || in.progress >= 1) ? "Done" : "Working";
  if (in.progress >= 1) return "Done";
  return in.progress > 0 ? "Working" : "Ready";
}

std::optional<std::string> reconstructionTimeText(const ReconstructionPanelInputs& in, Timestamp now) {
  if (!in.startedAt) return std::nullopt;
  const Timestamp end = in.finishedAt.value_or(now);
  // Held at 0, so a clock that was set back cannot give a negative duration. Without a finish time
  // the count runs up to now.
  const double elapsed = std::max(0.0, std::chrono::duration<double>(end - *in.startedAt).count());
  // Tested before the running case, so a run that is being stopped shows no time left.
  if (in.isStopping) return "Elapsed " + formatElapsedDuration(elapsed);
  if (in.isRunning) {
    std::string text = "Elapsed " + formatElapsedDuration(elapsed);
    // A stage that reports no progress (the mapper on a large capture) would keep "About 1 min
    // left" on screen for as long as it runs: a time left is shown only while the run moves.
    constexpr std::chrono::seconds kStandingStill{20};
    // Without a recorded movement the run counts as moving, and a pause of exactly 20 s still
    // does.
    const bool standsStill = in.progressMovedAt && now - *in.progressMovedAt > kStandingStill;
    if (auto remaining = reconstructionTimeRemainingText(in.imageCount, in.subprocess, in.progress, elapsed);
        remaining && !standsStill)
      text += middleDot + *remaining;
    return text;
  }
  if (reconstructionWasStopped(in)) return "Stopped after " + formatElapsedDuration(elapsed);
  if (in.isFailed) return "Failed after " + formatElapsedDuration(elapsed);
  return "Finished in " + formatElapsedDuration(elapsed);
}

// While running the bar stays between 0.02 and 0.98, so it is neither empty nor full before the
// end: progress 1 shows 0.98 until the run is over. A dataset with progress 0 and no run shows a
// full bar.
double reconstructionDisplayedFraction(const ReconstructionPanelInputs& in) {
  double base = (!in.isRunning && in.canExportCOLMAPDataset && in.progress <= 0) ? 1.0 : in.progress;
  if (std::isnan(base)) base = 0;
  return std::min(std::max(base, 0.02), in.isRunning ? 0.98 : 1.0);
}

// Expects the result of reconstructionDisplayedFraction, not the raw progress, so text and bar
// agree: a run that has just begun reads "2%".
std::string reconstructionPercentText(double displayedFraction) {
  return std::to_string(static_cast<long long>(roundHalfAway(displayedFraction * 100))) + "%";
}

// Reads progress 0 with a dataset as finished, as the stage title does. At 0.4 the title is "Start
// Reconstruction" even if a dataset exists.
std::string reconstructionStartTitle(double progress, bool canExportCOLMAPDataset) {
  if (progress >= 1 || (progress <= 0 && canExportCOLMAPDataset)) return "Reconstruct Again";
  return "Start Reconstruction";
}

}  // namespace ot
