#pragma once
// The per-image health of a report by image name: every image under its stored name and again
// under the name's last path component (forward slash as separator); a later image replaces an
// earlier one under the same key. Empty without a report.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/reconstruction/health/health_records.h"

namespace ot {

// The final element of a "/"-separated name; a trailing "/" is ignored.
std::string_view lastPathComponent(std::string_view name);

std::map<std::string, ReconstructionImageHealth, std::less<>> imageHealthByName(
    const std::optional<ReconstructionHealthReport>& report);

}  // namespace ot
