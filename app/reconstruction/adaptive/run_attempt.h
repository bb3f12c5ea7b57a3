#pragma once
// One attempt of the adaptive pipeline's run manifest.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"

namespace ot {

struct ReconstructionRunAttempt {
  std::int64_t index = 0;
  std::string name;
  std::optional<std::string> imageListFileName;
  std::string matchListFileName;
  std::int64_t pairCount = 0;
  std::vector<std::string> excludedImageNames;
  Timestamp startedAt{};
  std::optional<Timestamp> finishedAt;
  // The attempt's health summary belongs to the run manifest; kept as its JSON form here.
  std::optional<Json> health;
};

}  // namespace ot
