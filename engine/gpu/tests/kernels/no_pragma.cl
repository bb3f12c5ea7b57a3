// This source forgot the contraction pragma.
__kernel void k(__global float* out) { out[0] = 1.0f; }
