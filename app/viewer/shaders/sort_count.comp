// Counts each group's digits, then the last group to finish turns every group's counts into the
// pass's offsets: the exclusive prefix of each digit over the groups before it (group offsets)
// and over the digits below it (bucket offsets). Folding the two small scans into this dispatch
// saves two dispatches a pass; on a software rasteriser each dispatch waits for its slowest
// worker thread, which on a busy machine costs far more than the scans themselves.
layout(local_size_x = 64) in;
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
  if (lane < 16u) counters[lane] = 0u;
  barrier();
  uint start = group * su.parameters.y;
  uint end = min(start + su.parameters.y, su.parameters.x);
  uint shift = su.parameters.z;
  // Each lane counts its entries privately, then adds its non-zero counts to the group's
  // counters: far fewer shared atomics than one per entry, the same totals.
  uint local[16];
  for (uint d = 0u; d < 16u; ++d) local[d] = 0u;
  for (uint i = start + lane; i < end; i += 64u) local[(entries[i].key >> shift) & 15u] += 1u;
  for (uint d = 0u; d < 16u; ++d)
    if (local[d] != 0u) atomicAdd(counters[d], local[d]);
  barrier();
  if (lane < 16u) histograms[group * 16u + lane] = counters[lane];
  memoryBarrierBuffer();
  barrier();
  if (lane == 0u) lastGroup = atomicAdd(groupsCounted, 1u) + 1u == groupCount;
  barrier();
  if (lastGroup) {
    memoryBarrierBuffer();
    // One lane per digit walks the groups in order.
    if (lane < 16u) {
      uint running = 0u;
      for (uint g = 0u; g < groupCount; ++g) {
        uint value = histograms[g * 16u + lane];
        groupOffsets[g * 16u + lane] = running;
        running += value;
      }
      digitTotals[lane] = running;
    }
    barrier();
    if (lane < 16u) {
      uint below = 0u;
      for (uint d = 0u; d < lane; ++d) below += digitTotals[d];
      bucketOffsets[lane] = below;
    }
    if (lane == 0u) groupsCounted = 0u;  // ready for the next pass
  }
}
