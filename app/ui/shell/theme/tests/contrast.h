#pragma once
// The contrast of two opaque colours as the web's accessibility guidelines define it: the ratio
// of their relative luminances, each raised by 0.05. Body text needs 4.5:1.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace ot::testing {

inline double relativeLuminance(const QColor& c) {
  const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
  const double x = relativeLuminance(a), y = relativeLuminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace ot::testing
