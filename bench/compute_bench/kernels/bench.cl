#pragma OPENCL FP_CONTRACT OFF

VRENNA_KERNEL void empty(__global uint* unused) {}

// A small kernel for build-time figures; SALT makes a source nobody has compiled before.
VRENNA_KERNEL void salted(__global float* data, uint n) {
  uint i = vrenna_global_linear_id();
  if (i < n) data[i] = data[i] * 2.0f + (float)SALT;
}
