#pragma once
// A generated capture for whole runs and benchmarks: richly textured solids on a textured floor
// before a textured wall, seen by cameras on an arc, rendered by POV-Ray (as numbered pictures in
// one folder, so the automatic strategy treats them as a sequence).

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/common/child_process.h"

namespace ot::testing_support {

namespace fs = std::filesystem;

// A small scene of richly textured solids, seen by `frames` cameras on an arc around it, rendered
// by POV-Ray as numbered pictures ("frame_00.png", ...) in `folder`.
inline void renderOrbit(const fs::path& folder, int frames, int width = 320, int height = 240) {
  fs::create_directories(folder);
  const auto scene = folder.parent_path() / "scene.pov";
  std::ofstream(scene) << R"(#version 3.7;
global_settings { assumed_gamma 1.0 }
#declare Angle = clock * 60 - 30;
camera { perspective location <8*sin(radians(Angle)), 3, -8*cos(radians(Angle))> look_at <0, 0.8, 0> angle 55 }
light_source { <20, 30, -20> color rgb 1.2 }
light_source { <-20, 20, -10> color rgb 0.5 }
background { color rgb <0.6, 0.7, 0.9> }
plane { y, 0 pigment { granite color_map { [0 rgb <0.9,0.8,0.6>] [0.5 rgb <0.3,0.25,0.2>] [1 rgb <0.8,0.5,0.3>] } scale 0.6 } }
plane { z, 6 pigment { agate color_map { [0 rgb <0.2,0.4,0.6>] [1 rgb <0.9,0.9,0.8>] } scale 0.8 } }
sphere { <-1.5, 1, 0>, 1 pigment { granite color_map { [0 rgb <0.1,0.5,0.2>] [1 rgb <0.9,1,0.8>] } scale 0.4 } }
box { <0.5, 0, -0.5>, <2, 1.5, 1> pigment { bozo color_map { [0 rgb <0.8,0.2,0.2>] [0.5 rgb <1,0.9,0.7>] [1 rgb <0.2,0.1,0.4>] } scale 0.15 } }
cylinder { <0, 0, 2>, <0, 2.5, 2>, 0.6 pigment { marble turbulence 1 color_map { [0 rgb <0.9,0.9,0.3>] [1 rgb <0.2,0.2,0.6>] } scale 0.3 } }
)";
  auto process = ChildProcess::start(
      {.executable = "povray",
       .arguments = {"+I" + scene.string(), "+O" + (folder / "frame_.png").string(), "+W" + std::to_string(width),
                     "+H" + std::to_string(height), "+KFI0", "+KFF" + std::to_string(frames - 1), "+KI0", "+KF1",
                     "-D", "+WT4"}});
  if (!process.wait().succeeded()) throw std::runtime_error("povray failed: " + process.standardError().substr(0, 2000));
}

}  // namespace ot::testing_support
