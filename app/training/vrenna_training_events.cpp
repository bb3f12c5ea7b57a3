/*
 * Turns a raw engine record into the application's training event. Counts and previews are copied
 * out first, then the payload that belongs to the event's kind is filled in, and last a progress
 * value and a status text are chosen. That order matters, because the last step reads the
 * evaluation and the memory preflight stored before it. Details sent as JSON are decoded by
 * functions that answer a failure with none, so a malformed detail costs the event its payload but
 * not its counts or text.
 */
#include "app/training/vrenna_training_events.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "app/common/number_format.h"
#include "app/common/stored_json.h"
#include "app/common/utf8_text.h"
#include "engine/include/orvale_vrenna.h"

namespace ot {

namespace {

// None stands for absent text, for text that does not parse and for valid JSON of another type,
// such as [1]. Callers can look up members in the result without checking its type again.
std::optional<Json> parseObject(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    auto json = Json::parse(*text);  // rejects ill-formed UTF-8 inside strings
    if (!json.is_object()) return std::nullopt;
    return json;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// T is deduced from the fallback unless it is named. Callers name it where the literal has another
// type: "unknown" alone would give const char*, and 0 would give int.
template <typename T>
T memberOr(const Json& object, std::string_view key, T fallback) {
  return optionalMember<T>(object, key).value_or(fallback);
}

// An absent list reads as empty. An exception from one element leaves the function without a
// partial list, and makeMemoryPreflight then gives up the whole preflight.
std::vector<std::string> stringList(const Json& object, std::string_view key) {
  const auto array = optionalMember<Json>(object, key);
  if (!array) return {};
  requireArray(*array, key);
  std::vector<std::string> values;
  for (const auto& element : *array) values.push_back(decodeValue<std::string>(element, key));
  return values;
}

// Optional members stay none when the engine leaves them out. The required ones have no fallback,
// and an exception from one of them discards the entire preflight, not just this block.
VrennaTrainingMemoryPreflight::Estimates decodeEstimates(const Json& json) {
  requireObject(json, "estimated");
  return {
      .shCoefficientsBytes = requireMember<std::uint64_t>(json, "sh_coefficients_bytes"),
      .shGradientBytes = requireMember<std::uint64_t>(json, "sh_gradient_bytes"),
      .shAdamMomentsBytes = requireMember<std::uint64_t>(json, "sh_adam_moments_bytes"),
      .nonSHParameterBytes = optionalMember<std::uint64_t>(json, "non_sh_parameter_bytes"),
      .splatParameterBytes = requireMember<std::uint64_t>(json, "splat_parameter_bytes"),
      .totalOptimizerStateBytes = optionalMember<std::uint64_t>(json, "total_optimizer_state_bytes"),
      .totalModelStateBytes = optionalMember<std::uint64_t>(json, "total_model_state_bytes"),
      .largestEstimatedBufferLabel = optionalMember<std::string>(json, "largest_estimated_buffer_label"),
      .largestEstimatedBufferBytes = optionalMember<std::uint64_t>(json, "largest_estimated_buffer_bytes"),
  };
}

// Only the availability flag is required, so a report without adapter details can still be
// decoded.
VrennaTrainingMemoryPreflight::Limits decodeLimits(const Json& json) {
  requireObject(json, "limits");
  return {
      .available = requireMember<bool>(json, "available"),
      .adapterName = optionalMember<std::string>(json, "adapter_name"),
      .backend = optionalMember<std::string>(json, "backend"),
      .maxStorageBufferBindingSize = optionalMember<std::uint64_t>(json, "max_storage_buffer_binding_size"),
      .maxBufferSize = optionalMember<std::uint64_t>(json, "max_buffer_size"),
  };
}

VrennaTrainingMemoryPreflight::Suggestion decodeSuggestion(const Json& json) {
  requireObject(json, "memory_saver_suggestions");
  return {
      .label = requireMember<std::string>(json, "label"),
      .maxSplats = requireMember<std::int64_t>(json, "max_splats"),
      .shDegree = requireMember<std::int64_t>(json, "sh_degree"),
      .targetMemoryClassGB = optionalMember<std::int64_t>(json, "target_memory_class_gb"),
      .recommended = optionalMember<bool>(json, "recommended"),
      .reason = optionalMember<std::string>(json, "reason"),
  };
}

// Maps training steps onto the range 0.10 to 0.92, between the fixed 0.08 of a loaded dataset and
// the 1.0 of completion. Step 500 of 1000 gives 0.5 * 0.82 + 0.10 = 0.51; a step past the total is
// held at 0.92.
double stepProgress(std::int64_t step, std::int64_t total) {
  // A total of zero would make the division below meaningless, so progress stays at the start of
  // the range.
  if (total == 0) return 0.10;
  const double ratio = static_cast<double>(step) / static_cast<double>(total);
  if (!(ratio > 0)) return 0.10;
  return std::min(ratio, 1.0) * 0.82 + 0.10;
}

// A counter whose flag is unset becomes none, which keeps "not measured" apart from a measured
// zero.
std::optional<std::int64_t> flagged(bool valid, std::uint32_t value) {
  return valid ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

// The bounds must follow the enum. A raw value of 16 gives none here, and decodeEngineEvent then
// reports the event as unknown, until the upper bound is raised.
std::optional<VrennaTrainingEventKind> vrennaTrainingEventKind(std::int32_t raw) {
  if (raw < -1 || raw > 15) return std::nullopt;
  return static_cast<VrennaTrainingEventKind>(raw);
}

// Suggestions that agree in label, splat count and degree share one id.
std::string VrennaTrainingMemoryPreflight::Suggestion::id() const {
  return label + "-" + formatInteger(maxSplats) + "-sh" + formatInteger(shDegree);
}

std::string VrennaTrainingMemoryPreflight::failureMessage() const {
  // The failure reason comes first, then the first warning, then a fixed sentence, so the message
  // has a cause even when the engine names none.
  std::string message = failureReason  ? *failureReason
                        : !warnings.empty() ? warnings.front()
                                            : std::string("Vrenna memory preflight reported a warning.");
  if (memorySaverSuggestions.empty()) return message + " Choose a lower max splat count.";
  // The first suggestion marked as recommended wins; an absent mark counts as false. Without a
  // marked one the first in the engine's order is used, and front() is valid because the empty
  // list returned above. Given 800 splats at SH3 unmarked and 500 at SH2 recommended, the message
  // ends in "Try 500 splats, SH2."
  const auto recommended = std::find_if(memorySaverSuggestions.begin(), memorySaverSuggestions.end(),
                                        [](const Suggestion& s) { return s.recommended.value_or(false); });
  const Suggestion& pick = recommended != memorySaverSuggestions.end() ? *recommended : memorySaverSuggestions.front();
  return message + " Try " + formatGroupedInteger(pick.maxSplats) + " splats, SH" + formatInteger(pick.shDegree) + ".";
}

// Top-level members are lenient: an empty object decodes to the status "unknown" with zeros and
// false. Nested blocks are strict once present, and a failure in one of them makes the whole
// result none.
std::optional<VrennaTrainingMemoryPreflight> makeMemoryPreflight(const std::optional<std::string>& text) {
  const auto json = parseObject(text);
  if (!json) return std::nullopt;
  try {
    VrennaTrainingMemoryPreflight p;
    p.status = memberOr<std::string>(*json, "status", "unknown");
    p.enabled = memberOr(*json, "enabled", false);
    p.enforceExplicit = memberOr(*json, "enforce_explicit", false);
    p.enforceDefaultCap = memberOr(*json, "enforce_default_cap", false);
    p.effectiveMaxSplats = memberOr<std::int64_t>(*json, "effective_max_splats", 0);
    p.maxSplatsExplicit = memberOr(*json, "max_splats_explicit", false);
    p.shDegree = memberOr<std::int64_t>(*json, "sh_degree", 0);
    p.shDegreeExplicit = memberOr(*json, "sh_degree_explicit", false);
    p.physicalMemoryGB = optionalMember<double>(*json, "physical_memory_gb");
    p.memoryClassGB = optionalMember<std::int64_t>(*json, "memory_class_gb");
    p.memoryClassLabel = optionalMember<std::string>(*json, "memory_class_label");
    if (auto estimated = optionalMember<Json>(*json, "estimated")) p.estimated = decodeEstimates(*estimated);
    if (auto limits = optionalMember<Json>(*json, "limits")) p.limits = decodeLimits(*limits);
    p.flags = stringList(*json, "flags");
    p.warnings = stringList(*json, "warnings");
    p.failureReason = optionalMember<std::string>(*json, "failure_reason");
    if (auto suggestions = optionalMember<Json>(*json, "memory_saver_suggestions")) {
      requireArray(*suggestions, "memory_saver_suggestions");
      for (const auto& element : *suggestions) p.memorySaverSuggestions.push_back(decodeSuggestion(element));
    }
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Absent members read as zero, so an empty object yields statistics full of zeros, not none.
std::optional<VrennaTrainingPhotometricISPStats> makePhotometricISPStats(const std::optional<std::string>& text) {
  const auto json = parseObject(text);
  if (!json) return std::nullopt;
  try {
    return VrennaTrainingPhotometricISPStats{
        .viewCount = memberOr<std::int64_t>(*json, "view_count", 0),
        .cameraGroupCount = memberOr<std::int64_t>(*json, "camera_group_count", 0),
        .exposureMeanAbs = memberOr(*json, "exposure_mean_abs", 0.0),
        .exposureMaxAbs = memberOr(*json, "exposure_max_abs", 0.0),
        .colorMeanAbs = memberOr(*json, "color_mean_abs", 0.0),
        .colorMaxAbs = memberOr(*json, "color_max_abs", 0.0),
        .vignettingMeanAbs = memberOr(*json, "vignetting_mean_abs", 0.0),
        .vignettingMaxAbs = memberOr(*json, "vignetting_max_abs", 0.0),
        .crfDeltaMeanAbs = memberOr(*json, "crf_delta_mean_abs", 0.0),
        .crfDeltaMaxAbs = memberOr(*json, "crf_delta_max_abs", 0.0),
    };
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks at the status alone, so it can still give a verdict when the full decoding failed. An "ok"
// report with a broken estimates block still reads "Memory preflight passed".
std::string memoryPreflightStatusText(const std::optional<std::string>& text) {
  const auto json = parseObject(text);
  if (!json) return "Checking memory";
  const auto status = json->find("status");
  // The type is checked before get, which would otherwise throw out of this function: there is no
  // handler here.
  if (status == json->end() || !status->is_string()) return "Checking memory";
  const auto value = status->get<std::string>();
  if (value == "ok") return "Memory preflight passed";
  if (value == "warning") return "Memory preflight warning";
  if (value == "failed") return "Memory preflight failed";
  return "Checking memory";
}

VrennaTrainingEvent decodeEngineEvent(const orvale_vrenna_event& record) {
  VrennaTrainingEvent event;
  std::optional<std::string> engineDetail;
  // The detail must end in a null byte, since its length is found by scanning. A null pointer
  // stays none and selects the fallback texts below, whereas an empty detail counts as present.
  if (record.detail != nullptr) engineDetail = decodeUtf8Lossy(std::string_view(record.detail));

  const auto raw = static_cast<std::int32_t>(record.kind);
  // A kind outside the known range is kept as unknown, so its counts, preview and detail still
  // reach the caller.
  event.kind = vrennaTrainingEventKind(raw).value_or(VrennaTrainingEventKind::unknown);
  event.step = record.step;
  event.totalSteps = record.total_steps;
  event.trainViewCount = record.train_view_count;
  event.evalViewCount = record.eval_view_count;
  event.splatCount = record.splat_count;

  VrennaTrainingPreview preview;
  if (record.preview_point_count >= 1 && record.preview_points != nullptr) {
    preview.points.reserve(record.preview_point_count);
    for (std::uint32_t i = 0; i < record.preview_point_count; ++i) {
      // Each point is seven consecutive floats: position, colour, alpha. Point 2 starts at float
      // 14, with its colour at 17 to 19 and its alpha at 20. The index is widened before the
      // multiplication so that a large one cannot wrap.
      const float* p = record.preview_points + static_cast<std::size_t>(i) * 7;
      preview.points.push_back({.position = {p[0], p[1], p[2]}, .color = {p[3], p[4], p[5]}, .alpha = p[6]});
    }
  }
  // Four bytes per pixel, so a 640 by 480 frame needs exactly 1,228,800. Widening the width first
  // keeps the whole product in 64 bits; the copy below relies on it matching the engine's stated
  // length.
  const auto expectedBytes =
      static_cast<std::uint64_t>(record.preview_width) * record.preview_height * 4;
  if (record.preview_width >= 1 && record.preview_height >= 1 && record.preview_rgba_len == expectedBytes &&
      record.preview_rgba != nullptr) {
    preview.image = VrennaTrainingPreview::ImageFrame{
        .width = record.preview_width,
        .height = record.preview_height,
        .rgba = std::vector<std::uint8_t>(record.preview_rgba, record.preview_rgba + expectedBytes)};
  }
  // A frame that fails the checks is dropped while the points are kept. With neither, the event
  // carries no preview at all.
  if (!preview.points.empty() || preview.image) event.preview = std::move(preview);

  using Kind = VrennaTrainingEventKind;
  switch (event.kind) {
    case Kind::evaluationResult:
      event.evaluation = VrennaTrainingEvaluation{record.psnr, record.ssim};
      break;
    case Kind::renderWorkloadStats: {
      const std::uint32_t flags = record.render_flags;
      // Bit 2 vouches for the visible-splat and tile-pair counts, bit 3 for the active-tile
      // figures, and bit 0 reports bounded rendering. Flags of 5 therefore mean bounded rendering
      // with actual counts, and the active-tile fields become none.
      const bool actual = (flags & 4u) != 0, occupancy = (flags & 8u) != 0;
      event.renderWorkload = VrennaTrainingRenderWorkload{
          .totalSplats = record.total_splats,
          .splatSortEntries = record.splat_sort_entries,
          .actualVisibleSplats = flagged(actual, record.actual_visible_splats),
          .actualTilePairs = flagged(actual, record.actual_tile_pairs),
          .allocatedTilePairs = record.allocated_tile_pairs,
          .activeTileCount = flagged(occupancy, record.active_tile_count),
          .activeTilePairCountP50 = flagged(occupancy, record.active_tile_pair_count_p50),
          .activeTilePairCountP90 = flagged(occupancy, record.active_tile_pair_count_p90),
          .activeTilePairCountP99 = flagged(occupancy, record.active_tile_pair_count_p99),
          .activeTilePairCountMax = flagged(occupancy, record.active_tile_pair_count_max),
          .tileCount = record.tile_count,
          .imageWidth = record.image_width,
          .imageHeight = record.image_height,
          .boundedCapacity = record.bounded_capacity == 0 ? std::nullopt
                                                          : std::optional<std::int64_t>(record.bounded_capacity),
          .boundedRender = (flags & 1u) != 0,
      };
      break;
    }
    case Kind::refined: {
      // The density flags are the one byte at offset 148.
      std::uint8_t flags = 0;
      std::memcpy(&flags, reinterpret_cast<const unsigned char*>(&record) + 148, 1);
      std::array<std::uint32_t, 18> counters{};
      // Copies 72 bytes, offsets 152 to 223, in one go; memcpy needs neither alignment nor a
      // matching type. The indices below follow the order of the counters in the record, so a
      // change to that layout must be carried into both offsets and the indices.
      std::memcpy(counters.data(), reinterpret_cast<const unsigned char*>(&record) + 152, sizeof counters);
      // One bit per switch: flags of 6 mean that growth is active and the splat limit is reached.
      event.densityDiagnostics = VrennaTrainingDensityDiagnostics{
          .detailedCountsAvailable = (flags & 1u) != 0,
          .growthActive = (flags & 2u) != 0,
          .maxSplatsSaturated = (flags & 4u) != 0,
          .screenSplitEnabled = (flags & 8u) != 0,
          .structureAwareRefine = (flags & 16u) != 0,
          .startSplats = counters[0],
          .maxSplats = counters[1],
          .pruneAlphaCandidates = counters[2],
          .pruneScaleCandidates = counters[3],
          .pruneBoundCandidates = counters[4],
          .pruneNonFiniteCandidates = counters[5],
          .pruneTotalCandidates = counters[6],
          .pruned = counters[7],
          .replacementSelected = counters[8],
          .oversizedCandidates = counters[9],
          .oversizedBudget = counters[10],
          .oversizedSelected = counters[11],
          .highGradCandidates = counters[12],
          .highGradRequested = counters[13],
          .highGradAfterPrune = counters[14],
          .highGradHeadroom = counters[15],
          .highGradSelected = counters[16],
          .totalSplats = counters[17],
      };
      break;
    }
    case Kind::memoryPreflight:
      event.memoryPreflight = makeMemoryPreflight(engineDetail);
      break;
    case Kind::photometricIspStats:
      event.photometricISPStats = makePhotometricISPStats(engineDetail);
      break;
    default:
      break;
  }

  const auto engineOr = [&](const char* fallback) { return engineDetail ? *engineDetail : std::string(fallback); };
  // Used only by the kinds that mark a position in the run. Kinds that assign no progress below
  // leave the event's initial value, so a warning or a preview does not move the bar.
  const double formula = stepProgress(event.step, event.totalSteps);
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // kind that has no text yet.
  switch (event.kind) {
    case Kind::started:
      event.progress = 0.02;
      event.detail = engineOr("Starting training");
      break;
    case Kind::datasetLoaded:
      event.progress = 0.08;
      event.detail = "Loaded views";
      break;
    case Kind::trainingStep:
    case Kind::refined:
      event.progress = formula;
      event.detail = "Training";
      break;
    case Kind::splatsUpdated:
      event.detail = "Updating splats";
      break;
    case Kind::checkpointSaved:
      event.progress = formula;
      event.detail = engineOr("Saved export");
      break;
    case Kind::completed:
      event.progress = 1.0;
      event.detail = "Training complete";
      break;
    case Kind::failed:
    case Kind::stopped:
      event.detail = engineOr("Training stopped");
      break;
    case Kind::warning:
      event.detail = engineOr("Training warning");
      break;
    case Kind::previewUpdated:
      event.detail = "Training";
      break;
    case Kind::evaluationResult:
      event.progress = formula;
      // The dereference relies on the first switch having set the evaluation for this same kind.
      // Values of 27.456 and 0.91234 read "Eval PSNR 27.46 SSIM 0.9123".
      event.detail = fmt::format("Eval PSNR {:.2f} SSIM {:.4f}", event.evaluation->psnr, event.evaluation->ssim);
      break;
    case Kind::phaseTiming:
      event.detail = engineOr("Profiling");
      break;
    case Kind::renderWorkloadStats:
      event.detail = "Profiling";
      break;
    case Kind::memoryPreflight:
      // A failure reason counts as failed even beside the status "ok". Any status other than
      // "failed" and "ok" reads as a warning, including the "unknown" that stands in for an absent
      // one.
      if (const auto& p = event.memoryPreflight) {
        event.detail = (p->status == "failed" || p->failureReason) ? "Memory preflight failed"
                       : p->status == "ok"                          ? "Memory preflight passed"
                                                                    : "Memory preflight warning";
      } else {
        event.detail = memoryPreflightStatusText(engineDetail);
      }
      break;
    case Kind::photometricIspStats:
      event.detail = "Photometric ISP stats";
      break;
    case Kind::unknown:
      event.detail = engineOr("Training");
      break;
  }
  return event;
}

}  // namespace ot
