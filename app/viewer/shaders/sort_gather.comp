// Copies the projected records of the visible splats into draw order, so the draw reads them
// front to back in memory instead of jumping through the whole buffer once per vertex: the
// scattered reads happen here, spread over every core, rather than in a software rasteriser's
// single-threaded vertex stage.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Entries { SortEntry entries[]; };
layout(std430, binding = 1) readonly buffer Projected { ProjectedSplat projected[]; };
layout(std430, binding = 2) writeonly buffer Drawn { ProjectedSplat drawn[]; };
layout(std430, binding = 3) readonly buffer Visible { uint visibleCount; };

void main() {
  uint slot = globalIndex(256u);
  if (slot >= visibleCount) return;
  drawn[slot] = projected[entries[slot].index];
}
