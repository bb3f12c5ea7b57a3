#pragma once
// Progress of a reconstruction run. Every step reports `ReconstructionEvent` values through the
// caller's event handler, which it calls once per event and waits for, so events reach the
// handler one at a time and in order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

enum class ReconstructionProcessStage {
  photos,
  features,
  pairs,
  matching,
  graph,
  solving,
  quality,
  repair,
  rescue,
  finishing,
  working,
  issue,
};

template <>
struct EnumNames<ReconstructionProcessStage> {
  static constexpr std::string_view typeName = "process stage";
  static constexpr std::array<std::string_view, 12> names{"photos",  "features", "pairs",  "matching",
                                                          "graph",   "solving",  "quality", "repair",
                                                          "rescue",  "finishing", "working", "issue"};
};

struct ReconstructionSubprocessProgress {
  std::string id;
  ReconstructionProcessStage stage = ReconstructionProcessStage::working;
  std::string title;
  std::string detail;
  double fraction = 0;
  std::optional<std::int64_t> completedUnitCount;
  std::optional<std::int64_t> totalUnitCount;
  Timestamp startedAt{};
  Timestamp updatedAt{};
  std::optional<double> estimatedDurationSeconds;

  bool operator==(const ReconstructionSubprocessProgress&) const = default;
};

struct ReconstructionEvent {
  double progress = 0;
  std::string detail;
  std::optional<std::string> logLine;
  std::optional<ReconstructionSubprocessProgress> subprocess;
};

// The detail a project's reconstruction shows once the person has stopped its run: the views
// tell by it a stopped run from one that never started.
inline constexpr std::string_view kReconstructionStoppedDetail = "Reconstruction stopped";

// Called once per event; the producer waits for it to return before going on. An exception
// thrown by the handler ends the step that reported the event.
using ReconstructionEventHandler = std::function<void(const ReconstructionEvent&)>;

}  // namespace ot
