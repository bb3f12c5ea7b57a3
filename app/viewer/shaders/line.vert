layout(std430, binding = 0) readonly buffer Lines { LineVertex lines[]; };
layout(location = 0) out vec4 vColor;

void main() {
  LineVertex line = lines[gl_VertexID];
  gl_Position = toGLClip(u.viewProjectionMatrix * (u.modelMatrix * vec4(line.position.xyz, 1.0)));
  vColor = vec4(line.color.rgb * line.color.a, line.color.a);
}
