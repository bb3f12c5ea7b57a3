#include "app/ui/workspace/preview_point_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ot {

void sortPreviewPointsBackToFront(std::vector<VrennaTrainingPreview::Point>& points,
                                  const std::array<double, 3>& centre, const std::array<double, 3>& axis) {
  if (points.size() < 2) return;
  // Depths are computed once per point; NaN becomes -infinity, which sorts first and ties with
  // the real -infinity, keeping both in input order.
  std::vector<std::pair<double, std::size_t>> keyed(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i].position;
    double depth = (p[0] - centre[0]) * axis[0] + (p[1] - centre[1]) * axis[1] + (p[2] - centre[2]) * axis[2];
    if (std::isnan(depth)) depth = -std::numeric_limits<double>::infinity();
    keyed[i] = {depth, i};
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<VrennaTrainingPreview::Point> sorted;
  sorted.reserve(points.size());
  for (const auto& [depth, index] : keyed) sorted.push_back(std::move(points[index]));
  points = std::move(sorted);
}

}  // namespace ot
