// One invocation per entry group walks its entries in order: each pass is stable. Eight
// invocations per work-group (one vector of the rasteriser's compute code) spread the groups
// over every worker thread.
#define DIGITS 256u
layout(local_size_x = 8) in;
layout(std430, binding = 0) readonly buffer Input { SortEntry inputEntries[]; };
layout(std430, binding = 1) writeonly buffer Output { SortEntry outputEntries[]; };
layout(std430, binding = 2) readonly buffer GroupOffsets { uint groupOffsets[]; };
layout(std430, binding = 3) readonly buffer BucketOffsets { uint bucketOffsets[]; };

void main() {
  uint group = gl_GlobalInvocationID.x;
  if (group >= su.parameters.w) return;
  uint start = group * su.parameters.y;
  uint end = min(start + su.parameters.y, su.parameters.x);
  uint shift = su.parameters.z;
  uint base[DIGITS];
  for (uint d = 0u; d < DIGITS; ++d) base[d] = bucketOffsets[d] + groupOffsets[group * DIGITS + d];
  for (uint i = start; i < end; ++i) {
    SortEntry entry = inputEntries[i];
    uint digit = (entry.key >> shift) & (DIGITS - 1u);
    outputEntries[base[digit]] = entry;
    base[digit] += 1u;
  }
}
