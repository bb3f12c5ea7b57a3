#include "app/ui/diagnostics/image_health_map.h"

namespace ot {

std::map<std::string, ReconstructionImageHealth, std::less<>> imageHealthByName(
    const std::optional<ReconstructionHealthReport>& report) {
  std::map<std::string, ReconstructionImageHealth, std::less<>> map;
  if (!report) return map;
  for (const ReconstructionImageHealth& image : report->images) {
    map.insert_or_assign(image.imageName, image);
    const std::size_t slash = image.imageName.rfind('/');
    map.insert_or_assign(slash == std::string::npos ? image.imageName : image.imageName.substr(slash + 1), image);
  }
  return map;
}

}  // namespace ot
