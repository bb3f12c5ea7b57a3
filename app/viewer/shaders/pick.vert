layout(std140, binding = 2) uniform PickUniformsBlock {
  vec2 clickNDC;
  vec2 viewport;
  float alphaClip;
} pick;
layout(std430, binding = 2) readonly buffer DrawOrder { SortEntry drawOrder[]; };
// The visible splats' projected records in draw order, as the splat draw reads them.
layout(std430, binding = 3) readonly buffer Drawn { ProjectedSplat drawn[]; };
layout(binding = 0) uniform usamplerBuffer splats;
layout(location = 0) out vec2 vUV;
layout(location = 1) flat out vec3 vWorld;
layout(location = 2) flat out float vOpacity;

void main() {
  uint vertex = uint(gl_VertexID);
  uint slot = vertex / 3u;
  uint index = drawOrder[slot].index;
  ProjectedSplat splat = drawn[slot];
  vec2 corner = kDiscTriangle[vertex % 3u];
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
