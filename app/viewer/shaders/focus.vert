layout(location = 0) uniform vec4 focusPoint;
layout(location = 0) out vec2 vUV;

void main() {
  vec2 corner = kCorners[gl_VertexID];
  vec4 centerClip = u.displayViewProjectionMatrix * vec4(focusPoint.xyz, 1.0);
  vec4 position = centerClip;
  position.xy += corner * 20.0 * 2.0 / u.viewport * centerClip.w;
  gl_Position = toGLClip(position);
  vUV = corner;
}
