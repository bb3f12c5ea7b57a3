layout(local_size_x = 256) in;
layout(binding = 0) uniform usamplerBuffer splats;  // three RGBA32UI texels per 48-byte splat
layout(binding = 1) uniform usamplerBuffer shRest;  // one RG32UI texel per half4 coefficient
layout(std430, binding = 1) writeonly buffer Entries { SortEntry entries[]; };
layout(std430, binding = 3) writeonly buffer Projected { ProjectedSplat projected[]; };

vec3 rotateByQuaternion(vec4 q, vec3 v) {
  vec3 t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

vec2 projectViewAxis(vec3 a, vec3 c) {
  float d = max(-c.z, 0.00001);
  float e = 1.0 / max(c.z * c.z, 0.00001);
  return u.projectionScale * (a.xy / d + c.xy * a.z * e);
}

vec3 shCoefficient(uint index) { return unpackHalf4(texelFetch(shRest, int(index)).xy).xyz; }

vec3 evaluateSHColor(vec3 dc, uint base, uint degree, vec3 v) {
  vec3 c = vec3(0.5) + 0.2820948 * dc;
  float x = v.x, y = v.y, z = v.z;
  if (degree >= 1u) {
    c += shCoefficient(base + 0u) * (-0.4886025 * y) + shCoefficient(base + 1u) * (0.4886025 * z) +
         shCoefficient(base + 2u) * (-0.4886025 * x);
    if (degree >= 2u) {
      float z2 = z * z, fc1 = x * x - y * y, fs1 = 2.0 * x * y;
      c += shCoefficient(base + 3u) * (0.54627424 * fs1) + shCoefficient(base + 4u) * (-1.0925485 * y * z) +
           shCoefficient(base + 5u) * (0.9461747 * z2 - 0.31539157) + shCoefficient(base + 6u) * (-1.0925485 * x * z) +
           shCoefficient(base + 7u) * (0.54627424 * fc1);
      if (degree >= 3u) {
        float f0c = -2.285229 * z2 + 0.4570458, f1b = 1.4453057 * z;
        float fc2 = x * fc1 - y * fs1, fs2 = x * fs1 + y * fc1;
        c += shCoefficient(base + 8u) * (-0.5900436 * fs2) + shCoefficient(base + 9u) * (f1b * fs1) +
             shCoefficient(base + 10u) * (f0c * y) + shCoefficient(base + 11u) * (z * (1.8658817 * z2 - 1.119529)) +
             shCoefficient(base + 12u) * (f0c * x) + shCoefficient(base + 13u) * (f1b * fc1) +
             shCoefficient(base + 14u) * (-0.5900436 * fc2);
      }
    }
  }
  return c;
}

vec3 safeDisplayColor(vec3 c) {
  return vec3(isinf(c.x) || isnan(c.x) ? 0.0 : clamp(c.x, 0.0, 1.0), isinf(c.y) || isnan(c.y) ? 0.0 : clamp(c.y, 0.0, 1.0),
              isinf(c.z) || isnan(c.z) ? 0.0 : clamp(c.z, 0.0, 1.0));
}

uint orderedFloatKey(float value) {
  uint bits = floatBitsToUint(value);
  return (bits & 0x80000000u) != 0u ? ~bits : (bits ^ 0x80000000u);
}

void main() {
  uint id = globalIndex(256u);
  if (id >= su.parameters.x) return;
  uvec4 t0 = texelFetch(splats, int(3u * id));
  uvec4 t1 = texelFetch(splats, int(3u * id + 1u));
  uvec4 t2 = texelFetch(splats, int(3u * id + 2u));
  vec3 position = uintBitsToFloat(t0.xyz);
  vec4 color = unpackHalf4(t1.xy);
  vec3 scale = unpackHalf4(t1.zw).xyz;
  vec4 rotation = unpackHalf4(t2.xy);

  vec3 world = (u.modelMatrix * vec4(position, 1.0)).xyz;
  float depth = dot(world - su.cameraPositionAndNearPlane.xyz, su.forward.xyz);
  vec4 centerClip = su.viewProjectionMatrix * vec4(world, 1.0);
  vec4 centerView = u.viewMatrix * vec4(world, 1.0);
  float viewDepth = -centerView.z;
  bool visible = depth > su.cameraPositionAndNearPlane.w && depth < su.cullPadding.z && centerClip.w > 0.00001 &&
                 viewDepth > u.nearPlane && viewDepth < u.farPlane;
  vec2 centerNDC = vec2(0.0);
  if (visible) {
    centerNDC = centerClip.xy / centerClip.w;
    visible = abs(centerNDC.x) <= 1.0 + su.cullPadding.x && abs(centerNDC.y) <= 1.0 + su.cullPadding.y;
  }
  vec2 axis0 = vec2(1.0, 0.0);
  float radius0 = 0.0, radius1 = 0.0;
  vec4 outColor = vec4(0.0);
  if (visible) {
    vec3 c = centerView.xyz;
    vec2 o[3];
    for (int k = 0; k < 3; ++k) {
      vec3 axis = vec3(0.0);
      axis[k] = scale[k];
      vec3 a = (u.viewMatrix * vec4((u.modelMatrix * vec4(rotateByQuaternion(rotation, axis), 0.0)).xyz, 0.0)).xyz;
      o[k] = projectViewAxis(a, c);
    }
    float rawA = o[0].x * o[0].x + o[1].x * o[1].x + o[2].x * o[2].x;
    float b = o[0].x * o[0].y + o[1].x * o[1].y + o[2].x * o[2].y;
    float rawC = o[0].y * o[0].y + o[1].y * o[1].y + o[2].y * o[2].y;
    float a = rawA + u.blurAmount, cc = rawC + u.blurAmount;
    float m = (a + cc) / 2.0, h = (a - cc) / 2.0;
    float s = sqrt(max(h * h + b * b, 0.0));
    float lambda0 = max(m + s, 0.01), lambda1 = max(m - s, 0.01);
    if (abs(b) > 0.00001) axis0 = normalize(vec2(b, lambda0 - a));
    else axis0 = a >= cc ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    radius0 = clamp(2.0 * sqrt(2.0 * lambda0) * u.radiusScale, 0.5, u.maxPixelRadius);
    radius1 = clamp(2.0 * sqrt(2.0 * lambda1) * u.radiusScale, 0.5, u.maxPixelRadius);
    float M = max(radius0, radius1);
    if (abs(centerNDC.x) - 2.0 * M / u.viewport.x > 1.0 || abs(centerNDC.y) - 2.0 * M / u.viewport.y > 1.0) visible = false;
    float alpha = 0.0;
    if (visible) {
      float detRaw = max(rawA * rawC - b * b, 0.0);
      float detBlurred = max(a * cc - b * b, 0.000001);
      alpha = clamp(color.a * u.opacityScale * sqrt(detRaw / detBlurred), 0.0, 0.999);
      visible = alpha > u.alphaClip;
    }
    if (visible) {
      vec3 v = position - u.localCameraPosition.xyz;
      float vl = length(v);
      vec3 dir = vl > 0.00001 ? v / vl : vec3(0.0, 0.0, 1.0);
      uint degree = u.shRestCoefficientStride == 0u ? 0u : u.shDegree;
      outColor = vec4(safeDisplayColor(evaluateSHColor(color.rgb, id * u.shRestCoefficientStride, degree, dir)), alpha);
    }
  }
  if (!visible) {
    axis0 = vec2(1.0, 0.0);
    radius0 = 0.0;
    radius1 = 0.0;
    outColor = vec4(0.0);
  }
  projected[id].centerClip = centerClip;
  projected[id].ellipse = packHalf4(vec4(axis0, radius0, radius1));
  projected[id].color = packHalf4(outColor);
  entries[id] = SortEntry(visible ? ~orderedFloatKey(depth) : 0xFFFFFFFFu, id);
}
