layout(location = 0) flat in vec4 vColor;
layout(location = 1) in vec2 vUV;
layout(location = 0) out vec4 fragColor;

void main() {
  float r2 = dot(vUV, vUV);
  if (r2 > 1.0) discard;
  float alpha = vColor.a * gaussianFalloff(r2);
  if (alpha < 1.0 / 255.0) discard;
  fragColor = vec4(vColor.rgb * alpha, alpha);
}
