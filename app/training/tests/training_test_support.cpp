/*
 * Builds what the training tests need on disk and reads back what they change in the process
 * environment. The PNG writer assembles its bytes in memory from checksummed chunks and hands them
 * to the text writer, which also creates the parent folders.
 */
#include "app/training/tests/training_test_support.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "app/common/environment.h"

namespace ot::training_test {

TempFolder::TempFolder() {
  // The process id keeps parallel test processes apart, the counter keeps folders within one
  // process apart.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("ot-training-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Process ids are reused, so a folder left by a run that was killed may still hold files under
  // this name.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The overload with an error code does not report a failed removal by throwing, which would end
  // the process from inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the content can be read back
  // right after the call.
  std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

namespace {
void appendChunk(std::string& out, const char* type, const std::string& data) {
  const auto big = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  big(static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  // The checksum covers the type and the data but not the length in front of them.
  big(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}
}  // namespace

void writePngHeader(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", std::string());
  appendChunk(png, "IEND", std::string());
  writeText(file, png);
}

std::map<std::string, std::string> engineVariables() {
  std::map<std::string, std::string> result;
  for (const auto& [name, value] : environment::snapshot())
    if (name.rfind("ORVALE_VRENNA_", 0) == 0) result.emplace(name, value);
  return result;
}

std::filesystem::path stubEngine(const std::string& variant) {
  return std::filesystem::path(OT_STUB_ENGINE_DIR) / variant / "liborvale_tamrik_vrenna.so";
}

}  // namespace ot::training_test
