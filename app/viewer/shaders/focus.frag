layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 fragColor;

void main() {
  float r = length(vUV);
  float ring = (1.0 - smoothstep(0.70, 0.82, r)) * smoothstep(0.50, 0.62, r);
  float crossMark = max((1.0 - smoothstep(0.035, 0.09, abs(vUV.x))) * (1.0 - smoothstep(0.34, 0.42, abs(vUV.y))),
                        (1.0 - smoothstep(0.035, 0.09, abs(vUV.y))) * (1.0 - smoothstep(0.34, 0.42, abs(vUV.x))));
  float alpha = max(ring, crossMark) * 0.92;
  fragColor = vec4(vec3(0.42, 0.76, 1.0) * alpha, alpha);
}
