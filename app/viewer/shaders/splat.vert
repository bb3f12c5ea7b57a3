layout(std430, binding = 1) readonly buffer DrawOrder { SortEntry drawOrder[]; };
layout(std430, binding = 2) readonly buffer Projected { ProjectedSplat projected[]; };
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vUV;

void main() {
  ProjectedSplat splat = projected[drawOrder[gl_InstanceID].index];
  vec2 corner = kCorners[gl_VertexID];
  vec2 ndcOffset = quadPixelOffset(unpackHalf4(splat.ellipse), corner) * 2.0 / u.viewport;
  vec4 position = splat.centerClip;
  position.xy += ndcOffset * splat.centerClip.w;
  gl_Position = toGLClip(position);
  vColor = unpackHalf4(splat.color);
  vUV = corner;
}
