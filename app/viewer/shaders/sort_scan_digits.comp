layout(local_size_x = 16) in;
layout(std430, binding = 0) readonly buffer DigitTotals { uint digitTotals[]; };
layout(std430, binding = 1) writeonly buffer BucketOffsets { uint bucketOffsets[]; };
shared uint scan[16];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint value = digitTotals[lane];
  scan[lane] = value;
  barrier();
  for (uint offset = 1u; offset < 16u; offset <<= 1u) {
    uint add = lane >= offset ? scan[lane - offset] : 0u;
    barrier();
    scan[lane] += add;
    barrier();
  }
  bucketOffsets[lane] = scan[lane] - value;
}
