// The visible splats' projected records in draw order (back to front).
layout(std430, binding = 2) readonly buffer Drawn { ProjectedSplat drawn[]; };
layout(location = 0) flat out vec4 vColor;
layout(location = 1) out vec2 vUV;

void main() {
  uint vertex = uint(gl_VertexID);
  ProjectedSplat splat = drawn[vertex / 3u];
  vec4 color = unpackHalf4(splat.color);
  vec2 corner = kDiscTriangle[vertex % 3u] * visibleReach(color.a);
  vec2 ndcOffset = quadPixelOffset(unpackHalf4(splat.ellipse), corner) * 2.0 / u.viewport;
  vec4 position = splat.centerClip;
  position.xy += ndcOffset * splat.centerClip.w;
  gl_Position = toGLClip(position);
  vColor = color;
  vUV = corner;
}
