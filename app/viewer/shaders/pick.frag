layout(std140, binding = 2) uniform PickUniformsBlock {
  vec2 clickNDC;
  vec2 viewport;
  float alphaClip;
} pick;
layout(location = 0) in vec2 vUV;
layout(location = 1) flat in vec3 vWorld;
layout(location = 2) flat in float vOpacity;
layout(location = 0) out vec4 fragColor;

void main() {
  float r2 = dot(vUV, vUV);
  if (r2 > 1.0) discard;
  if (vOpacity * gaussianFalloff(r2) < pick.alphaClip) discard;
  fragColor = vec4(vWorld, 1.0);
}
