#pragma once
// Errors of the OpenCL compute layer, travelling as values (std::expected<T, Error>).

#include <cstdint>
#include <string>
#include <string_view>

namespace vrenna::gpu {

struct Error {
  std::int32_t code = 0;  // the OpenCL status (CL_*), or 0 for errors of our own
  std::string message;    // complete text, e.g. "clCreateBuffer: CL_OUT_OF_RESOURCES (-5)"
};

// "CL_OUT_OF_RESOURCES" for -5, "CL_UNKNOWN_ERROR" for values it does not know.
std::string_view cl_status_name(std::int32_t status);

// Error{status, "<what>: <name> (<status>)"}.
Error cl_error(std::int32_t status, std::string_view what);

}  // namespace vrenna::gpu
