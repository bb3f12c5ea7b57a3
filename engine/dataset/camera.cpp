/*
 * Converts a focal length into a full field of view by turning the radius r at the image edge, in
 * units of the focal length, back into a ray angle. Radial lenses use a fixed-point loop, fisheye
 * lenses Newton's method, and the rest a plain arctangent.
 */
#include "engine/dataset/camera.h"

#include <algorithm>
#include <cmath>

namespace vrenna::dataset {

double focal_to_fov(const CameraModel& model, std::uint32_t side, double focal) {
  const double r = (static_cast<double>(side) / 2.0) / focal;
  if (auto rt = model.radial_tangential8()) {
    const double k1 = rt->k1, k2 = rt->k2, k3 = rt->k3, k4 = rt->k4, k5 = rt->k5, k6 = rt->k6;
    double t = r;
    // Repeats t = r / d(t) until it settles; a factor near zero ends the loop with the last t.
    for (int i = 0; i < 30; ++i) {
      const double t2 = t * t;
      const double d = (1 + k1 * t2 + k2 * t2 * t2 + k3 * t2 * t2 * t2) / (1 + k4 * t2 + k5 * t2 * t2 + k6 * t2 * t2 * t2);
      if (std::abs(d) < 1e-12) break;
      const double next = r / d;
      if (std::abs(next - t) < 1e-12) {
        t = next;
        break;
      }
      t = next;
    }
    return 2.0 * std::atan(t);
  }
  if (model.tag() == CameraModel::KannalaBrandt4 || model.tag() == CameraModel::ThinPrismFisheye) {
    const KannalaBrandt4Params k = model.kannala_brandt4() ? *model.kannala_brandt4() : model.thin_prism_fisheye()->kb4;
    const double k1 = k.k1, k2 = k.k2, k3 = k.k3, k4 = k.k4;
    // Written as a negation so that a NaN radius returns 0 as well.
    if (!(r > 0)) return 0.0;
    double theta = std::min(r, 3.141591653589793);
    for (int i = 0; i < 50; ++i) {
      const double t2 = theta * theta;
      const double poly = theta * (1 + k1 * t2 + k2 * t2 * t2 + k3 * t2 * t2 * t2 + k4 * t2 * t2 * t2 * t2);
      const double deriv = 1 + 3 * k1 * t2 + 5 * k2 * t2 * t2 + 7 * k3 * t2 * t2 * t2 + 9 * k4 * t2 * t2 * t2 * t2;
      if (std::abs(deriv) < 1e-12) break;
      // The clamp keeps the half angle between 0 and pi when a step overshoots.
      const double next = std::clamp(theta - (poly - r) / deriv, 0.0, 3.141592653589793);
      if (std::abs(next - theta) < 1e-12) {
        theta = next;
        break;
      }
      theta = next;
    }
    return 2.0 * theta;
  }
  // A side of 1000 with a focal length of 500 gives r = 1 and so pi / 2.
  return 2.0 * std::atan(r);
}

}  // namespace vrenna::dataset
