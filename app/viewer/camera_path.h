#pragma once
// The automatic tour: a smooth back-and-forth path through the registered capture cameras that
// looks into the scene, and the process-wide memory of the projects already toured per screen.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/vector_math.h"

namespace ot {

struct GaussianSplatCameraPathInputPose {
  Float3 position;
  Float3 forward;
  Float3 up;  // as displayed; only its length is checked
};

struct GaussianSplatCameraPose {
  Float3 position, target, up;
};

struct GaussianSplatCameraPath {
  struct BasisPoint {
    float primary = 0, secondary = 0, height = 0;
  };
  double duration = 0;
  std::vector<Float3> positions;
  std::vector<Float3> targets;
  Float3 horizonUp;
  std::vector<float> playbackDistances;
  float totalPlaybackDistance = 0;
  std::size_t anchorCount = 0;  // key cameras of the tour (for inspection)

  GaussianSplatCameraPose cameraPose(double elapsed) const;
};

std::optional<GaussianSplatCameraPath> buildCameraPath(const std::vector<GaussianSplatCameraPathInputPose>& poses,
                                                       Float3 upHint, float sceneRadius);

// Procedures of the builder, exposed for their tests.
namespace camera_path_detail {
Float3 flattenPitch(Float3 d, Float3 u, float keep);
std::vector<float> smoothValues(const std::vector<float>& values, int radius);
std::vector<Float3> smoothDirections(const std::vector<Float3>& directions, int radius);
std::vector<float> turnAmounts(const std::vector<Float3>& points, int radius);
std::vector<Float3> relaxPolyline(const std::vector<Float3>& points, int iterations, const std::vector<float>& amounts,
                                  float a, float b, float c);
std::vector<Float3> resampleByLength(const std::vector<Float3>& points, std::size_t count);
struct Basis {
  Float3 primary, secondary, up;
};
Basis principalBasis(const std::vector<Float3>& positions, Float3 u);
std::vector<std::size_t> orderAnchors(const std::vector<GaussianSplatCameraPath::BasisPoint>& points);
}  // namespace camera_path_detail

// Remembers, for this run only, which projects already auto-played in each screen. Main thread.
class SplatAutoPlaybackSession {
 public:
  static SplatAutoPlaybackSession& shared();
  // True when the key was new (the caller then starts the tour); the key is the standardized path.
  bool insertTrained(const std::filesystem::path& projectFolder);
  bool insertInspected(const std::filesystem::path& projectFolder);
  static std::string key(const std::filesystem::path& projectFolder);

 private:
  std::set<std::string> trainedProjectPaths_;
  std::set<std::string> inspectedProjectPaths_;
};

}  // namespace ot
