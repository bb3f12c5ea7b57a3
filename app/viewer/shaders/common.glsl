#version 450 core
// Records shared with the host (gpu_records.h): std140 uniform blocks, std430 storage records,
// each half4 as two uints of packHalf2x16.

struct ProjectedSplat {
  vec4 centerClip;
  uvec2 ellipse;  // axis.xy, major radius, minor radius
  uvec2 color;    // rgb, alpha
};

struct SortEntry {
  uint key;
  uint index;
};

struct LineVertex {
  vec4 position;
  vec4 color;
};

layout(std140, binding = 0) uniform UniformsBlock {
  mat4 viewProjectionMatrix;
  mat4 viewMatrix;
  mat4 modelMatrix;
  mat4 displayViewProjectionMatrix;
  vec4 cameraPosition;
  vec4 localCameraPosition;
  vec2 viewport;
  vec2 projectionScale;
  float radiusScale;
  float nearPlane;
  float farPlane;
  float maxPixelRadius;
  float opacityScale;
  float blurAmount;
  float alphaClip;
  uint shDegree;
  uint shRestCoefficientStride;
} u;

layout(std140, binding = 1) uniform SortUniformsBlock {
  vec4 forward;
  vec4 cameraPositionAndNearPlane;
  vec4 cullPadding;
  mat4 viewProjectionMatrix;
  uvec4 parameters;  // count, entries per group, shift, group count
} su;

const vec2 kCorners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
// A splat's drawn footprint is the unit disc of its quad (every fragment beyond it is
// discarded), so one triangle around that disc draws exactly its fragments: one primitive and
// three vertices a splat instead of two and four, and one plain draw of 3 x visible vertices
// instead of one instance per splat. A software rasteriser pays per primitive far more than per
// fragment at the few pixels most splats cover.
const vec2 kDiscTriangle[3] = vec2[3](vec2(0.0, 2.0), vec2(-1.7320508, -1.0), vec2(1.7320508, -1.0));

#ifdef OT_COMPUTE_STAGE
// Global invocation index of a 1-D dispatch that may be folded into a 2-D grid.
uint globalIndex(uint width) { return gl_GlobalInvocationID.y * (gl_NumWorkGroups.x * width) + gl_GlobalInvocationID.x; }
#endif

vec4 unpackHalf4(uvec2 v) { return vec4(unpackHalf2x16(v.x), unpackHalf2x16(v.y)); }
uvec2 packHalf4(vec4 v) { return uvec2(packHalf2x16(v.xy), packHalf2x16(v.zw)); }

// Clip depth runs 0..1 in the host's matrices; GL's clip volume wants -w..w.
vec4 toGLClip(vec4 p) { return vec4(p.xy, 2.0 * p.z - p.w, p.w); }

// The pixel offset of a quad corner: major axis x corner.x x radius0 + minor axis x corner.y x radius1.
vec2 quadPixelOffset(vec4 ellipse, vec2 corner) {
  vec2 axis0 = ellipse.xy;
  vec2 axis1 = vec2(-axis0.y, axis0.x);
  return axis0 * corner.x * ellipse.z + axis1 * corner.y * ellipse.w;
}

// 1 at the centre, 0 on the ellipse: the Gaussian shifted and rescaled by e^-4.
float gaussianFalloff(float r2) { return (exp(-4.0 * r2) - 0.0183156389) * 1.01865736; }

// How far out from the centre (in quad units, at most 1) a splat of this opacity still reaches
// the 1/255 cut after the falloff, with a margin for rounding. Every fragment beyond it is
// discarded, so a triangle shrunk to it draws the same pixels with fewer fragments.
float visibleReach(float opacity) {
  float edge = 1.0 / (255.0 * 1.01865736 * max(opacity, 1e-6)) + 0.0183156389;
  if (edge >= 1.0) return 0.0;
  return min(1.0, sqrt(-log(edge) * 0.25) * 1.02 + 0.002);
}
