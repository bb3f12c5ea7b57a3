/*
 * Converts the training status to and from JSON and reads it back from disk. Encoding goes through
 * toJson and reading through fromJson, so the two must agree on the member names.
 */
#include "app/training/vrenna_training_status.h"

#include "app/common/atomic_file.h"

namespace ot {

Json VrennaTrainingStatus::toJson() const {
  Json json = {
      {"state", rawValue(state)},
      {"updatedAt", formatIsoDate(updatedAt)},
      {"checkpointStep", checkpointStep},
  };
  if (checkpointPath) json["checkpointPath"] = *checkpointPath;
  if (totalSteps) json["totalSteps"] = *totalSteps;
  if (reconstructionTrainingAuthorization)
    json["reconstructionTrainingAuthorization"] = reconstructionTrainingAuthorization->toJson();
  return json;
}

VrennaTrainingStatus VrennaTrainingStatus::fromJson(const Json& json) {
  requireObject(json, "training status");
  VrennaTrainingStatus status{
      .state = requireEnum<State>(json, "state"),
      .updatedAt = requireMember<Timestamp>(json, "updatedAt"),
      .checkpointPath = optionalMember<std::string>(json, "checkpointPath"),
      .checkpointStep = requireMember<std::int64_t>(json, "checkpointStep"),
      .totalSteps = optionalMember<std::int64_t>(json, "totalSteps"),
      .reconstructionTrainingAuthorization = std::nullopt,
  };
  // The authorization is decoded by its own fromJson; if that throws, the whole status is refused
  // rather than returned without it.
  if (const auto authorization = optionalMember<Json>(json, "reconstructionTrainingAuthorization"))
    status.reconstructionTrainingAuthorization = ReconstructionTrainingAuthorization::fromJson(*authorization);
  return status;
}

std::string encodeTrainingStatus(const VrennaTrainingStatus& status) { return encodeJson(status.toJson()); }

std::optional<VrennaTrainingStatus> readTrainingStatus(const std::filesystem::path& file) {
  try {
    // The size argument is 16 * 1,048,576 = 16,777,216 bytes. A std::exception from reading,
    // parsing or decoding ends in the catch below as no status.
    return VrennaTrainingStatus::fromJson(parseJson(readFile(file, std::size_t{16} << 20), "training-status.json"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ot
