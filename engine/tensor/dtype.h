#pragma once
// Element types of tensors.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace vrenna::tensor {

// The numeric values are the codes the kernels use (kernels/types.clh).
enum class DType : std::uint8_t { F32 = 0, I32 = 1, U32 = 2, U8 = 3, Bool = 4 };

constexpr std::size_t dtype_size(DType dtype) {
  return dtype == DType::U8 || dtype == DType::Bool ? 1 : 4;
}

constexpr std::string_view dtype_name(DType dtype) {
  switch (dtype) {
    case DType::F32: return "f32";
    case DType::I32: return "i32";
    case DType::U32: return "u32";
    case DType::U8: return "u8";
    case DType::Bool: return "bool";
  }
  return "?";
}

// The host type of an element type: float, std::int32_t, std::uint32_t, std::uint8_t; bool
// tensors hold one byte per element, 0 or 1, and transfer as std::uint8_t.
template <class T>
constexpr DType dtype_of() {
  if constexpr (std::is_same_v<T, float>) return DType::F32;
  else if constexpr (std::is_same_v<T, std::int32_t>) return DType::I32;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return DType::U32;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return DType::U8;
  else static_assert(sizeof(T) == 0, "no tensor element type for this host type");
}

// Whether host type T may carry elements of `dtype` (bool travels as std::uint8_t).
template <class T>
constexpr bool host_type_matches(DType dtype) {
  return dtype_of<T>() == dtype || (dtype == DType::Bool && std::is_same_v<T, std::uint8_t>);
}

}  // namespace vrenna::tensor
