#pragma once
// The frame the review's 3D view draws a sparse model in: its y axis is the scene's up, so the
// orbit turns about the vertical and the floor lies below the cameras. A levelled model has its
// up along +Y; a model the levelling left alone says where up is only through its cameras.

#include <array>

#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

namespace ot {

class SceneDisplayFrame {
 public:
  // The frame of a levelled model with no cameras to ask: up stays +Y.
  SceneDisplayFrame();

  // The scene's up for this model: the vertical its cameras share when they agree on one (as
  // the splat viewer finds it); else +Y or -Y, whichever side their mean up lies on; else +Y.
  static Vector3 sceneUp(const SparseReconstruction& reconstruction);
  static SceneDisplayFrame forReconstruction(const SparseReconstruction* reconstruction);
  // The frame that turns `up` (unit) to display +Y.
  static SceneDisplayFrame withUp(const Vector3& up);

  // A model position or direction in the display frame.
  Vector3 operator()(const Vector3& v) const;

  // Where a model position lies on a map of the ground drawn as the 3D view sees the scene from
  // straight above: `across` grows to the map's right and `ahead` up the map. The maps of the
  // route and of the scene's health use it, so they show the ground the way round the 3D view
  // and the photos show it, levelled model or not.
  struct GroundPosition {
    double across = 0, ahead = 0;
  };
  GroundPosition onGround(const Vector3& position) const;

 private:
  std::array<Vector3, 3> columns_;  // the images of the model's x, y and z axes
};

}  // namespace ot
