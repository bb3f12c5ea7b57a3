/*
 * Turns the dataset readers' error values into text for the user. DatasetError::message hands its
 * Format kind on to FormatError::message, so a nested error gets a single prefix.
 */
#include "engine/dataset/loaded.h"

#include <fmt/format.h>

namespace vrenna::dataset {

std::string FormatError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("I/O error while loading dataset: {}", detail);
    case Kind::Json: return fmt::format("Error decoding JSON: {}", detail);
    case Kind::InvalidCamera: return fmt::format("Error decoding camera parameters: {}", detail);
    case Kind::InvalidFormat: return fmt::format("Error when decoding format: {}", detail);
    case Kind::PlyError: return fmt::format("Error loading splat data: {}", detail);
    case Kind::ImageError: return fmt::format("Error loading image in data: {}", detail);
  }
  // Reached only if kind holds a value outside the enum; leaving out a default case lets compilers
  // warn when a new kind is not handled.
  return {};
}

std::string DatasetError::message() const {
  switch (kind) {
    case Kind::Format: return format.message();
    case Kind::InitialPointCloud: return fmt::format("Failed to load initial point cloud: {}", io.message);
    case Kind::FormatNotSupported:
      return "Format not recognized: only colmap, nerfstudio json and RealityCapture csv are supported";
  }
  return {};
}

}  // namespace vrenna::dataset
