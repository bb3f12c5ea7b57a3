// Counts each group's 8-bit digits, then the last work-group to finish turns every group's
// counts into the pass's offsets: the exclusive prefix of each digit over the groups before it
// (group offsets) and over the digits below it (bucket offsets). Folding the two small scans
// into this dispatch saves two dispatches a pass; on a software rasteriser each dispatch waits
// for its slowest worker thread, which on a busy machine costs far more than the scans.
// One invocation counts one group in a private table (no shared atomics at all), eight groups
// to a work-group (one vector of the rasteriser's compute code), so every worker thread takes
// groups.
#define DIGITS 256u
#define LANES 8u
layout(local_size_x = 8) in;
layout(std430, binding = 0) readonly buffer Entries { SortEntry entries[]; };
layout(std430, binding = 1) coherent buffer Histograms { uint histograms[]; };
layout(std430, binding = 2) writeonly buffer GroupOffsets { uint groupOffsets[]; };
layout(std430, binding = 3) writeonly buffer BucketOffsets { uint bucketOffsets[]; };
layout(std430, binding = 4) coherent buffer CountProgress { uint workGroupsCounted; };
#ifdef WRITES_DRAW_COUNTS
// The depth sort's last pass (the keys' top byte) also counts the drawn splats and writes both
// draw records: a culled splat's key is all ones, while a drawn splat's depth is positive, so
// its key's top bit is clear. Every splat not in bucket 255 is drawn. Counting here spares the
// projection a global atomic per splat (every worker thread contending for one word) and the
// sort two single-invocation dispatches.
layout(std430, binding = 5) writeonly buffer Visible { uint visibleCount; };
layout(std430, binding = 6) writeonly buffer DrawArguments { uint drawArguments[4]; };
layout(std430, binding = 7) writeonly buffer SplatDrawArguments { uint splatDrawArguments[4]; };
#endif
shared uint digitTotals[DIGITS];
shared bool lastWorkGroup;

void main() {
  uint groupCount = su.parameters.w;
  uint group = gl_GlobalInvocationID.x;
  uint lane = gl_LocalInvocationID.x;
  if (group < groupCount) {
    uint start = group * su.parameters.y;
    uint end = min(start + su.parameters.y, su.parameters.x);
    uint shift = su.parameters.z;
    uint counts[DIGITS];
    for (uint d = 0u; d < DIGITS; ++d) counts[d] = 0u;
    for (uint i = start; i < end; ++i) counts[(entries[i].key >> shift) & (DIGITS - 1u)] += 1u;
    for (uint d = 0u; d < DIGITS; ++d) histograms[group * DIGITS + d] = counts[d];
  }
  memoryBarrierBuffer();
  barrier();
  if (lane == 0u) lastWorkGroup = atomicAdd(workGroupsCounted, 1u) + 1u == gl_NumWorkGroups.x;
  barrier();
  if (lastWorkGroup) {
    memoryBarrierBuffer();
    // Each lane walks its digits over the groups in order.
    for (uint d = lane; d < DIGITS; d += LANES) {
      uint running = 0u;
      for (uint g = 0u; g < groupCount; ++g) {
        uint value = histograms[g * DIGITS + d];
        groupOffsets[g * DIGITS + d] = running;
        running += value;
      }
      digitTotals[d] = running;
    }
    barrier();
    if (lane == 0u) {
      uint below = 0u;
      for (uint d = 0u; d < DIGITS; ++d) {
        bucketOffsets[d] = below;
        below += digitTotals[d];
      }
      workGroupsCounted = 0u;  // ready for the next pass
#ifdef WRITES_DRAW_COUNTS
      uint visible = su.parameters.x - digitTotals[DIGITS - 1u];
      visibleCount = visible;
      drawArguments[0] = 4u;
      drawArguments[1] = visible;
      drawArguments[2] = 0u;
      drawArguments[3] = 0u;
      splatDrawArguments[0] = 3u * visible;
      splatDrawArguments[1] = 1u;
      splatDrawArguments[2] = 0u;
      splatDrawArguments[3] = 0u;
#endif
    }
  }
}
