layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Visible { uint visibleCount; };
layout(std430, binding = 1) buffer DrawArguments { uint drawArguments[4]; };
layout(std430, binding = 2) buffer SplatDrawArguments { uint splatDrawArguments[4]; };

void main() {
  if (gl_GlobalInvocationID.x != 0u) return;
  visibleCount = 0u;
  drawArguments[0] = 4u;
  drawArguments[1] = 0u;
  drawArguments[2] = 0u;
  drawArguments[3] = 0u;
  splatDrawArguments[0] = 0u;
  splatDrawArguments[1] = 1u;
  splatDrawArguments[2] = 0u;
  splatDrawArguments[3] = 0u;
}
