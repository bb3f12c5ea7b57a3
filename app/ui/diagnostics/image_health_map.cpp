/*
 * Finds the health of images by name and picks the images to check. The map holds copies and can
 * outlive the report, while `problemImages` returns pointers into it.
 */
#include "app/ui/diagnostics/image_health_map.h"

#include <unordered_set>

namespace ot {

std::string_view lastPathComponent(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  // Trimming stops at one character, so a lone "/" comes back whole instead of as an empty name.
  if (slash == std::string_view::npos || name.size() == 1) return name;
  return name.substr(slash + 1);
}

std::map<std::string, ReconstructionImageHealth, std::less<>> imageHealthByName(
    const std::optional<ReconstructionHealthReport>& report) {
  std::map<std::string, ReconstructionImageHealth, std::less<>> map;
  if (!report) return map;
  for (const ReconstructionImageHealth& image : report->images) {
    map.insert_or_assign(image.imageName, image);
    // "a/x.jpg" and "b/x.jpg" keep their own full keys but share "x.jpg", which ends up with the
    // later image.
    map.insert_or_assign(std::string(lastPathComponent(image.imageName)), image);
  }
  return map;
}

// The pointers stay valid only while `report` lives and its `images` are not changed.
std::vector<const ReconstructionImageHealth*> problemImages(const ReconstructionHealthReport& report) {
  std::unordered_set<std::int64_t> suspicious;
  for (const auto& entry : report.suspiciousImages) suspicious.insert(entry.imageID);
  std::vector<const ReconstructionImageHealth*> problems;
  for (const auto& image : report.images)
    if (image.healthScore < 0.72 || suspicious.contains(image.imageID) || !image.reasonCodes.empty())
      problems.push_back(&image);
  return problems;
}

}  // namespace ot
