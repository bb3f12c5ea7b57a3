// One work-group per entry group. Each lane takes a contiguous run of the group's entries, so
// the runs are in index order lane by lane: a lane counts its run's digits, the lanes' counts
// are turned into exclusive offsets digit by digit (lane order), and each lane then copies its
// run in order. Entries of one digit thus leave in index order: each pass is stable, as with one
// invocation walking the whole group, but every core takes part.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Input { SortEntry inputEntries[]; };
layout(std430, binding = 1) writeonly buffer Output { SortEntry outputEntries[]; };
layout(std430, binding = 2) readonly buffer GroupOffsets { uint groupOffsets[]; };
layout(std430, binding = 3) readonly buffer BucketOffsets { uint bucketOffsets[]; };
shared uint laneOffsets[16 * 64];

void main() {
  uint group = gl_WorkGroupID.x;
  uint lane = gl_LocalInvocationID.x;
  uint start = group * su.parameters.y;
  uint end = min(start + su.parameters.y, su.parameters.x);
  uint run = (su.parameters.y + 63u) / 64u;
  uint first = min(start + lane * run, end);
  uint last = min(first + run, end);
  uint shift = su.parameters.z;
  uint base[16];
  for (uint d = 0u; d < 16u; ++d) base[d] = 0u;
  for (uint i = first; i < last; ++i) base[(inputEntries[i].key >> shift) & 15u] += 1u;
  for (uint d = 0u; d < 16u; ++d) laneOffsets[d * 64u + lane] = base[d];
  barrier();
  if (lane < 16u && group < su.parameters.w) {
    uint running = bucketOffsets[lane] + groupOffsets[group * 16u + lane];
    for (uint l = 0u; l < 64u; ++l) {
      uint count = laneOffsets[lane * 64u + l];
      laneOffsets[lane * 64u + l] = running;
      running += count;
    }
  }
  barrier();
  for (uint d = 0u; d < 16u; ++d) base[d] = laneOffsets[d * 64u + lane];
  for (uint i = first; i < last; ++i) {
    SortEntry entry = inputEntries[i];
    uint digit = (entry.key >> shift) & 15u;
    outputEntries[base[digit]] = entry;
    base[digit] += 1u;
  }
}
