// Counts each group's digits, then the last group to finish turns every group's counts into the
// pass's offsets: the exclusive prefix of each digit over the groups before it (group offsets)
// and over the digits below it (bucket offsets). Folding the two small scans into this dispatch
// saves two dispatches a pass; on a software rasteriser each dispatch waits for its slowest
// worker thread, which on a busy machine costs far more than the scans themselves.
// Eight lanes (one vector of the rasteriser's compute code) per group: each lane counts many
// entries, so the lane's fixed cost (its counters, the shared adds) stays small.
#define LANES 8u
layout(local_size_x = 8) in;
layout(std430, binding = 0) readonly buffer Entries { SortEntry entries[]; };
layout(std430, binding = 1) coherent buffer Histograms { uint histograms[]; };
layout(std430, binding = 2) writeonly buffer GroupOffsets { uint groupOffsets[]; };
layout(std430, binding = 3) writeonly buffer BucketOffsets { uint bucketOffsets[]; };
layout(std430, binding = 4) coherent buffer CountProgress { uint groupsCounted; };
shared uint counters[16];
shared uint digitTotals[16];
shared bool lastGroup;

void main() {
  uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
  uint lane = gl_LocalInvocationID.x;
  uint groupCount = su.parameters.w;
  for (uint d = lane; d < 16u; d += LANES) counters[d] = 0u;
  barrier();
  uint start = group * su.parameters.y;
  uint end = min(start + su.parameters.y, su.parameters.x);
  uint shift = su.parameters.z;
  // Each lane counts its entries privately, then adds its non-zero counts to the group's
  // counters: far fewer shared atomics than one per entry, the same totals.
  uint local[16];
  for (uint d = 0u; d < 16u; ++d) local[d] = 0u;
  for (uint i = start + lane; i < end; i += LANES) local[(entries[i].key >> shift) & 15u] += 1u;
  for (uint d = 0u; d < 16u; ++d)
    if (local[d] != 0u) atomicAdd(counters[d], local[d]);
  barrier();
  for (uint d = lane; d < 16u; d += LANES) histograms[group * 16u + d] = counters[d];
  memoryBarrierBuffer();
  barrier();
  if (lane == 0u) lastGroup = atomicAdd(groupsCounted, 1u) + 1u == groupCount;
  barrier();
  if (lastGroup) {
    memoryBarrierBuffer();
    // Each digit's lane walks the groups in order.
    for (uint d = lane; d < 16u; d += LANES) {
      uint running = 0u;
      for (uint g = 0u; g < groupCount; ++g) {
        uint value = histograms[g * 16u + d];
        groupOffsets[g * 16u + d] = running;
        running += value;
      }
      digitTotals[d] = running;
    }
    barrier();
    for (uint d = lane; d < 16u; d += LANES) {
      uint below = 0u;
      for (uint e = 0u; e < d; ++e) below += digitTotals[e];
      bucketOffsets[d] = below;
    }
    if (lane == 0u) groupsCounted = 0u;  // ready for the next pass
  }
}
