#include <string>
#include <vector>

#include "app/entry/application.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Benchmark mode builds no GUI objects, so it runs without a display.
  if (ot::isBenchmarkMode(arguments)) return ot::runBenchmarkApplication(argc, argv);
  return ot::runWindowedApplication(argc, argv);
}
