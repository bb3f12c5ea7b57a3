// One lane per digit walks the groups in order: the exclusive prefix of each group's count and
// the digit's total. A software rasteriser runs this far faster serially than as a doubling scan
// with two barriers a step over 1024 lanes; the sums are the same.
layout(local_size_x = 16) in;
layout(std430, binding = 0) readonly buffer Histograms { uint histograms[]; };
layout(std430, binding = 1) writeonly buffer GroupOffsets { uint groupOffsets[]; };
layout(std430, binding = 2) writeonly buffer DigitTotals { uint digitTotals[]; };

void main() {
  uint digit = gl_LocalInvocationID.x;
  uint groupCount = su.parameters.w;
  uint running = 0u;
  for (uint group = 0u; group < groupCount; ++group) {
    uint value = histograms[group * 16u + digit];
    groupOffsets[group * 16u + digit] = running;
    running += value;
  }
  digitTotals[digit] = running;
}
