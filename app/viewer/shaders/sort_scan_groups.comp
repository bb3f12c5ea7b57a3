// One work-group per digit (y); lanes at or beyond the group count load 0.
layout(local_size_x = 1024) in;
layout(std430, binding = 0) readonly buffer Histograms { uint histograms[]; };
layout(std430, binding = 1) writeonly buffer GroupOffsets { uint groupOffsets[]; };
layout(std430, binding = 2) writeonly buffer DigitTotals { uint digitTotals[]; };
shared uint scan[1024];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint digit = gl_WorkGroupID.y;
  uint groupCount = su.parameters.w;
  uint value = lane < groupCount ? histograms[lane * 16u + digit] : 0u;
  scan[lane] = value;
  barrier();
  for (uint offset = 1u; offset < groupCount; offset <<= 1u) {
    uint add = lane >= offset ? scan[lane - offset] : 0u;
    barrier();
    scan[lane] += add;
    barrier();
  }
  if (lane < groupCount) groupOffsets[lane * 16u + digit] = scan[lane] - value;
  if (lane + 1u == groupCount) digitTotals[digit] = scan[lane];
}
