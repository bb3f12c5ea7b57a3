#pragma once
// The user's turn and shift of a trained scene: three rotation angles in degrees and a
// translation, stored per project in "scene-transform.json" (absent for the identity) and turned
// into the matrix the renderer applies to every splat.

#include <filesystem>
#include <stdexcept>

#include "app/common/vector_math.h"

namespace ot {

struct GaussianSplatSceneTransform {
  Float3 rotationDegrees;
  Float3 translation;

  // Any non-finite component gives the identity; otherwise angles are clamped to [-180, 180].
  GaussianSplatSceneTransform sanitized() const;
  bool isIdentity() const;
  bool isFinite() const;
  // T * Rz(+z) * Ry(-y) * Rx(-x) of the sanitized value.
  Mat4 matrix() const;
  friend bool operator==(const GaussianSplatSceneTransform&, const GaussianSplatSceneTransform&) = default;
};

// <project>/Reconstruction/GLOMAP/scene-transform.json
std::filesystem::path sceneTransformURL(const std::filesystem::path& projectFolder);

// Raised by save for a transform that is not finite: nothing is written or removed.
class SceneTransformNotFiniteError : public std::runtime_error {
 public:
  SceneTransformNotFiniteError()
      : std::runtime_error("The scene transform holds a value that is not a finite number, so it cannot be saved.") {}
};

namespace GaussianSplatSceneTransformStore {
// The identity when there is nothing usable; never fails.
GaussianSplatSceneTransform load(const std::filesystem::path& projectFolder);
// Writes atomically, removes the file for the identity; throws SceneTransformNotFiniteError or
// std::system_error / std::filesystem::filesystem_error from writing or removing.
void save(const std::filesystem::path& projectFolder, const GaussianSplatSceneTransform& transform);
// The exact compact file text of a (sanitized) transform.
std::string encode(const GaussianSplatSceneTransform& transform);
}  // namespace GaussianSplatSceneTransformStore

}  // namespace ot
