// sog-palette: the SH palette k-means of the conversion script's SOG writer, in native code.
//
//   sog-palette --dimensions D --clusters K [--rounds R] [--seed S]
//
// Standard input holds the points: rows of D little-endian 32-bit floats, as many as it holds.
// Standard output receives the K centroids (rows of D floats) and then one 32-bit label per
// point. A failure prints one "Error: ..." line on standard error and exits with status 1.
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/viewer/sog_palette/palette_kmeans.h"

namespace {

// A palette index is stored in two bytes of the SOG label image.
constexpr std::uint64_t kMostClusters = 65536;
constexpr std::uint64_t kMostDimensions = 1024;
constexpr std::uint64_t kMostRounds = 1000;

struct Arguments {
  std::uint64_t dimensions = 0;
  std::uint64_t clusters = 0;
  std::uint64_t rounds = 10;
  std::uint64_t seed = 0;
};

std::uint64_t number(std::string_view name, const char* text) {
  std::uint64_t value = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size()) {
    throw std::runtime_error(std::string(name) + " needs a whole number, not \"" + std::string(view) + "\".");
  }
  return value;
}

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error(std::string(name) + " needs a value.");
    const char* value = argv[++i];
    if (name == "--dimensions") arguments.dimensions = number(name, value);
    else if (name == "--clusters") arguments.clusters = number(name, value);
    else if (name == "--rounds") arguments.rounds = number(name, value);
    else if (name == "--seed") arguments.seed = number(name, value);
    else throw std::runtime_error("Unknown argument \"" + std::string(name) + "\".");
  }
  if (arguments.dimensions == 0 || arguments.dimensions > kMostDimensions) {
    throw std::runtime_error("--dimensions must be between 1 and " + std::to_string(kMostDimensions) + ".");
  }
  if (arguments.clusters == 0 || arguments.clusters > kMostClusters) {
    throw std::runtime_error("--clusters must be between 1 and " + std::to_string(kMostClusters) + ".");
  }
  // No round would label every point with the first cluster.
  if (arguments.rounds == 0 || arguments.rounds > kMostRounds) {
    throw std::runtime_error("--rounds must be between 1 and " + std::to_string(kMostRounds) + ".");
  }
  return arguments;
}

std::vector<char> readAll(int descriptor) {
  std::vector<char> bytes;
  std::size_t used = 0;
  for (;;) {
    if (bytes.size() - used < (1u << 20)) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1u << 22));
    const ssize_t got = ::read(descriptor, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("The points could not be read: ") + std::strerror(errno));
    }
    if (got == 0) break;
    used += std::size_t(got);
  }
  bytes.resize(used);
  return bytes;
}

void writeAll(int descriptor, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(descriptor, bytes, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("The palette could not be written: ") + std::strerror(errno));
    }
    bytes += wrote;
    size -= std::size_t(wrote);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static_assert(sizeof(float) == 4);
  // Ends with the conversion script, whatever ends it: a palette of a million splats is a minute
  // of every core.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  try {
    const Arguments arguments = parse(argc, argv);
    const std::vector<char> bytes = readAll(STDIN_FILENO);
    const std::size_t rowBytes = arguments.dimensions * sizeof(float);
    if (bytes.size() % rowBytes != 0) {
      throw std::runtime_error("The points end inside a row: " + std::to_string(bytes.size()) + " bytes are not rows of " +
                               std::to_string(rowBytes) + ".");
    }
    const std::size_t count = bytes.size() / rowBytes;
    if (count < arguments.clusters) {
      throw std::runtime_error(std::to_string(count) + " points cannot make " + std::to_string(arguments.clusters) +
                               " clusters.");
    }
    std::vector<float> points(count * arguments.dimensions);
    std::memcpy(points.data(), bytes.data(), bytes.size());
    const auto result = ot::clusterPalette(points, arguments.dimensions,
                                           {.clusters = arguments.clusters, .rounds = int(arguments.rounds), .seed = arguments.seed});
    writeAll(STDOUT_FILENO, result.centroids.data(), result.centroids.size() * sizeof(float));
    writeAll(STDOUT_FILENO, result.labels.data(), result.labels.size() * sizeof(std::uint32_t));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
}
