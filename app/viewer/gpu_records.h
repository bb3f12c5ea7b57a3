#pragma once
// The byte layouts the viewer's host code shares with its GLSL program: std140 uniform blocks
// and std430 storage records, each float3 held in a vec4 slot and each half4 as two uints
// (packHalf2x16). Every size and offset is checked here.

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/common/vector_math.h"

namespace ot {

struct Uniforms {
  Mat4 viewProjectionMatrix;
  Mat4 viewMatrix;
  Mat4 modelMatrix;
  Mat4 displayViewProjectionMatrix;
  Float4 cameraPosition;
  Float4 localCameraPosition;
  std::array<float, 2> viewport{1, 1};
  std::array<float, 2> projectionScale{1, 1};
  float radiusScale = 1;
  float nearPlane = 0.001f;
  float farPlane = 1;
  float maxPixelRadius = 192;
  float opacityScale = 1;
  float blurAmount = 0.3f;
  float alphaClip = 0.003921569f;
  std::uint32_t shDegree = 0;
  std::uint32_t shRestCoefficientStride = 0;
  std::array<std::uint32_t, 3> padding{};
};
static_assert(sizeof(Uniforms) == 352);
static_assert(offsetof(Uniforms, viewMatrix) == 64);
static_assert(offsetof(Uniforms, modelMatrix) == 128);
static_assert(offsetof(Uniforms, displayViewProjectionMatrix) == 192);
static_assert(offsetof(Uniforms, cameraPosition) == 256);
static_assert(offsetof(Uniforms, localCameraPosition) == 272);
static_assert(offsetof(Uniforms, viewport) == 288);
static_assert(offsetof(Uniforms, projectionScale) == 296);
static_assert(offsetof(Uniforms, radiusScale) == 304);
static_assert(offsetof(Uniforms, nearPlane) == 308);
static_assert(offsetof(Uniforms, farPlane) == 312);
static_assert(offsetof(Uniforms, maxPixelRadius) == 316);
static_assert(offsetof(Uniforms, opacityScale) == 320);
static_assert(offsetof(Uniforms, blurAmount) == 324);
static_assert(offsetof(Uniforms, alphaClip) == 328);
static_assert(offsetof(Uniforms, shDegree) == 332);
static_assert(offsetof(Uniforms, shRestCoefficientStride) == 336);

struct SortEntry {
  std::uint32_t key = 0;
  std::uint32_t index = 0;
  friend bool operator==(const SortEntry&, const SortEntry&) = default;
};
static_assert(sizeof(SortEntry) == 8);

struct ProjectedSplat {
  Float4 centerClip;
  std::array<std::uint16_t, 4> ellipse{};  // axis x, axis y, major radius, minor radius (half)
  std::array<std::uint16_t, 4> color{};    // r, g, b, alpha (half)
};
static_assert(sizeof(ProjectedSplat) == 32);
static_assert(offsetof(ProjectedSplat, ellipse) == 16);
static_assert(offsetof(ProjectedSplat, color) == 24);

struct SortUniforms {
  Float4 forward;
  Float4 cameraPositionAndNearPlane;
  Float4 cullPadding;
  Mat4 viewProjectionMatrix;
  std::array<std::uint32_t, 4> parameters{};  // count, entries per group, shift, group count
};
static_assert(sizeof(SortUniforms) == 128);
static_assert(offsetof(SortUniforms, cameraPositionAndNearPlane) == 16);
static_assert(offsetof(SortUniforms, cullPadding) == 32);
static_assert(offsetof(SortUniforms, viewProjectionMatrix) == 48);
static_assert(offsetof(SortUniforms, parameters) == 112);

struct GaussianSplatCameraLineVertex {
  Float4 position;  // xyz, w 1
  Float4 color;     // straight rgba
  friend bool operator==(const GaussianSplatCameraLineVertex&, const GaussianSplatCameraLineVertex&) = default;
};
static_assert(sizeof(GaussianSplatCameraLineVertex) == 32);
static_assert(offsetof(GaussianSplatCameraLineVertex, color) == 16);

struct PickUniforms {
  std::array<float, 2> clickNDC{};
  std::array<float, 2> viewport{1, 1};
  float alphaClip = 0.03f;
  float padding = 0;
};
static_assert(sizeof(PickUniforms) == 24);
static_assert(offsetof(PickUniforms, viewport) == 8);
static_assert(offsetof(PickUniforms, alphaClip) == 16);

// The indirect draw: four strip vertices per splat, one instance per visible splat.
struct DrawArraysIndirectCommand {
  std::uint32_t count = 4;
  std::uint32_t instanceCount = 0;
  std::uint32_t first = 0;
  std::uint32_t baseInstance = 0;
};
static_assert(sizeof(DrawArraysIndirectCommand) == 16);

// Sort sizing for n splats with a group-scan limit of 1024 invocations.
struct SortSizing {
  std::uint32_t entriesPerGroup = 2048;
  std::uint32_t groupCount = 0;
  std::uint32_t scanThreadCount = 1;
  friend bool operator==(const SortSizing&, const SortSizing&) = default;
};
SortSizing sortSizing(std::int64_t splatCount, std::uint32_t scanThreadLimit = 1024);

SortUniforms makeSortUniforms(const Uniforms& uniforms, std::uint32_t shift, Float3 forward, std::int64_t splatCount,
                              const SortSizing& sizing);

// The depth key: bits of the float ordered like the float, complemented so far sorts first.
std::uint32_t orderedFloatKey(float value);

}  // namespace ot
