layout(location = 0) flat in vec4 vColor;
layout(location = 1) in vec2 vUV;
layout(location = 0) out vec4 fragColor;

void main() {
  // Beyond the unit disc the falloff is negative, so this one test also drops the triangle's
  // fragments outside the disc.
  float alpha = vColor.a * gaussianFalloff(dot(vUV, vUV));
  if (alpha < 1.0 / 255.0) discard;
  fragColor = vec4(vColor.rgb * alpha, alpha);
}
