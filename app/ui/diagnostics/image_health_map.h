#pragma once
// The per-image health of a report by image name: every image under its stored name and again
// under the name's last path component (forward slash as separator); a later image replaces an
// earlier one under the same key. Empty without a report.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconstruction/health/health_records.h"

namespace ot {

// The final element of a "/"-separated name; a trailing "/" is ignored.
std::string_view lastPathComponent(std::string_view name);

std::map<std::string, ReconstructionImageHealth, std::less<>> imageHealthByName(
    const std::optional<ReconstructionHealthReport>& report);

// The photos Health asks the person to check, in the report's order: a score below 0.72, a
// reason given, or a place among the suspicious images. The diagnostic report calls each of them
// one that needs a quick check, so that its head and blocks tell of the same photos.
std::vector<const ReconstructionImageHealth*> problemImages(const ReconstructionHealthReport& report);

}  // namespace ot
