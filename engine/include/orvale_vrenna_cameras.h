/* The camera models of COLMAP sparse models: each model id's name and its parameters in the order
 * they are stored.
 *
 * Header-only and free of the engine's code: training's model reader takes its focal lengths and
 * principal point by these names, and every reader of cameras in a program that prepares or shows
 * training's datasets (the application's import check, its health report and its viewer) reads
 * the same parameters by the same table, so none of them takes a principal point for a focal
 * length. */
#ifndef ORVALE_VRENNA_CAMERAS_H
#define ORVALE_VRENNA_CAMERAS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvale_vrenna {

struct ColmapCameraModelInfo {
  std::int32_t id;
  std::string_view name;
  std::span<const std::string_view> parameters;

  /* Where the named parameter is stored, if the model has one of that name. */
  constexpr std::optional<std::size_t> parameterIndex(std::string_view parameter) const {
    for (std::size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i] == parameter) return i;
    return std::nullopt;
  }
  /* The focal lengths across and down: one shared "f", or "fx" and "fy". */
  constexpr std::size_t focalXIndex() const { return parameterIndex("f").value_or(parameterIndex("fx").value_or(0)); }
  constexpr std::size_t focalYIndex() const { return parameterIndex("f").value_or(parameterIndex("fy").value_or(0)); }
  constexpr std::size_t principalXIndex() const { return parameterIndex("cx").value_or(0); }
  constexpr std::size_t principalYIndex() const { return parameterIndex("cy").value_or(0); }
  constexpr bool isFocalLength(std::size_t index) const {
    return index < parameters.size() && (parameters[index] == "f" || parameters[index] == "fx" || parameters[index] == "fy");
  }
};

namespace detail {
inline constexpr std::string_view kSimplePinhole[] = {"f", "cx", "cy"};
inline constexpr std::string_view kPinhole[] = {"fx", "fy", "cx", "cy"};
inline constexpr std::string_view kSimpleRadial[] = {"f", "cx", "cy", "k"};
inline constexpr std::string_view kRadial[] = {"f", "cx", "cy", "k1", "k2"};
inline constexpr std::string_view kOpenCv[] = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
inline constexpr std::string_view kOpenCvFisheye[] = {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"};
inline constexpr std::string_view kFullOpenCv[] = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"};
inline constexpr std::string_view kFov[] = {"fx", "fy", "cx", "cy", "omega"};
inline constexpr std::string_view kThinPrismFisheye[] = {"fx", "fy", "cx",  "cy",  "k1",  "k2",
                                                         "p1", "p2", "k3", "k4", "sx1", "sy1"};
}  // namespace detail

/* Indexed by model id. */
inline constexpr std::array<ColmapCameraModelInfo, 11> kColmapCameraModels = {{
    {0, "SIMPLE_PINHOLE", detail::kSimplePinhole},
    {1, "PINHOLE", detail::kPinhole},
    {2, "SIMPLE_RADIAL", detail::kSimpleRadial},
    {3, "RADIAL", detail::kRadial},
    {4, "OPENCV", detail::kOpenCv},
    {5, "OPENCV_FISHEYE", detail::kOpenCvFisheye},
    {6, "FULL_OPENCV", detail::kFullOpenCv},
    {7, "FOV", detail::kFov},
    {8, "SIMPLE_RADIAL_FISHEYE", detail::kSimpleRadial},
    {9, "RADIAL_FISHEYE", detail::kRadial},
    {10, "THIN_PRISM_FISHEYE", detail::kThinPrismFisheye},
}};

/* Nothing for an id no model has. */
constexpr const ColmapCameraModelInfo* colmapCameraModel(std::uint64_t id) {
  return id < kColmapCameraModels.size() ? &kColmapCameraModels[id] : nullptr;
}

constexpr const ColmapCameraModelInfo* colmapCameraModelNamed(std::string_view name) {
  for (const auto& model : kColmapCameraModels)
    if (model.name == name) return &model;
  return nullptr;
}

}  // namespace orvale_vrenna

#endif
