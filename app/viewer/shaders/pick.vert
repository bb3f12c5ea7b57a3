layout(std140, binding = 2) uniform PickUniformsBlock {
  vec2 clickNDC;
  vec2 viewport;
  float alphaClip;
} pick;
layout(std430, binding = 2) readonly buffer DrawOrder { SortEntry drawOrder[]; };
layout(std430, binding = 3) readonly buffer Projected { ProjectedSplat projected[]; };
layout(binding = 0) uniform usamplerBuffer splats;
layout(location = 0) out vec2 vUV;
layout(location = 1) out vec3 vWorld;
layout(location = 2) out float vOpacity;

void main() {
  uint index = drawOrder[gl_InstanceID].index;
  ProjectedSplat splat = projected[index];
  vec2 corner = kCorners[gl_VertexID];
  vec2 pixelOffset = quadPixelOffset(unpackHalf4(splat.ellipse), corner);
  vec2 centerNDC = splat.centerClip.xy / splat.centerClip.w;
  vec4 position = splat.centerClip;
  position.xy = ((centerNDC - pick.clickNDC) * pick.viewport + 2.0 * pixelOffset) * splat.centerClip.w;
  gl_Position = toGLClip(position);
  vUV = corner;
  vec3 local = uintBitsToFloat(texelFetch(splats, int(3u * index)).xyz);
  vWorld = (u.modelMatrix * vec4(local, 1.0)).xyz;
  vOpacity = unpackHalf4(splat.color).a;
}
