#include <string>
#include <vector>

#include "app/entry/application.h"
#include "engine/gpu/cpu_worker_affinity.h"

int main(int argc, char* argv[]) {
  // Before any thread starts: the engine's CPU device reads it when training first runs.
  vrenna::gpu::pin_cpu_device_workers();
  const std::vector<std::string> arguments(argv, argv + argc);
  // Benchmark mode builds no GUI objects, so it runs without a display.
  if (ot::isBenchmarkMode(arguments)) return ot::runBenchmarkApplication(argc, argv);
  return ot::runWindowedApplication(argc, argv);
}
