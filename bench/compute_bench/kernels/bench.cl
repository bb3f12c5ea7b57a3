#pragma OPENCL FP_CONTRACT OFF

VRENNA_KERNEL void empty(__global uint* unused) {}

// A small kernel for build-time figures; SALT makes a source nobody has compiled before.
VRENNA_KERNEL void salted(__global float* data, uint n) {
  uint i = vrenna_global_linear_id();
  if (i < n) data[i] = data[i] * 2.0f + (float)SALT;
}

// A fixed amount of arithmetic per invocation, the same in every work-group: the most even work a
// dispatch can give the device's threads.
VRENNA_KERNEL void even_work(__global float* out, uint steps) {
  float x = (float)vrenna_global_linear_id();
  for (uint i = 0u; i < steps; ++i) x = x * 1.0001f + 0.5f;
  if (x == -1.0f) out[0] = x;
}
