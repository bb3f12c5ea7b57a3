#pragma OPENCL FP_CONTRACT OFF
VRENNA_KERNEL void broken(__global float* out) { out[0] = undeclared_name_here; }
