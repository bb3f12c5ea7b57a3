#pragma once
// What every fuzz target shares: the fuzzer's bytes as a file, for the readers that take a path.
// Each process writes into a scratch folder of its own, removed when it ends.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ot::fuzz {

inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    auto made = std::filesystem::temp_directory_path() / ("ot-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return made;
  }();
  return folder;
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::filesystem::path writeInput(std::string_view bytes, const std::filesystem::path& relative) {
  const auto file = scratchFolder() / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Runs a reader whose refusals are exceptions: a refusal is the reader doing its job.
template <typename F>
void refusalsAllowed(F&& read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

}  // namespace ot::fuzz
