#pragma once
// "training-status.json": how a project's last training run stands, across launches. The
// training client is its only writer; the processing workflow reads it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

struct VrennaTrainingStatus {
  enum class State { running, stopped, complete, failed };

  State state = State::running;
  Timestamp updatedAt{};
  std::optional<std::string> checkpointPath;
  std::int64_t checkpointStep = 0;
  std::optional<std::int64_t> totalSteps;
  std::optional<ReconstructionTrainingAuthorization> reconstructionTrainingAuthorization;

  bool operator==(const VrennaTrainingStatus&) const = default;
  // Absent optionals are left out of the object.
  Json toJson() const;
  // Throws JsonError; `state`, `updatedAt` and `checkpointStep` are required.
  static VrennaTrainingStatus fromJson(const Json& json);
};

template <>
struct EnumNames<VrennaTrainingStatus::State> {
  static constexpr std::string_view typeName = "training state";
  static constexpr std::array<std::string_view, 4> names{"running", "stopped", "complete", "failed"};
};

// Pretty-printed, sorted keys, ISO-8601 dates.
std::string encodeTrainingStatus(const VrennaTrainingStatus& status);
// None for a missing, unreadable or undecodable file: readers treat them alike.
std::optional<VrennaTrainingStatus> readTrainingStatus(const std::filesystem::path& file);

}  // namespace ot
