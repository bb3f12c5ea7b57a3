layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Entries { SortEntry entries[]; };
layout(std430, binding = 1) writeonly buffer Histograms { uint histograms[]; };
shared uint counters[16];

void main() {
  uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
  uint lane = gl_LocalInvocationID.x;
  if (lane < 16u) counters[lane] = 0u;
  barrier();
  uint start = group * su.parameters.y;
  uint end = min(start + su.parameters.y, su.parameters.x);
  uint shift = su.parameters.z;
  // Each lane counts its entries privately, then adds its non-zero counts to the group's
  // counters: far fewer shared atomics than one per entry, the same totals. 64 lanes keep
  // that fixed cost per lane small against the entries each one counts.
  uint local[16];
  for (uint d = 0u; d < 16u; ++d) local[d] = 0u;
  for (uint i = start + lane; i < end; i += 64u) local[(entries[i].key >> shift) & 15u] += 1u;
  for (uint d = 0u; d < 16u; ++d)
    if (local[d] != 0u) atomicAdd(counters[d], local[d]);
  barrier();
  if (lane < 16u && group < su.parameters.w) histograms[group * 16u + lane] = counters[lane];
}
