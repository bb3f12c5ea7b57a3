/*
 * Sizes the groups of the splat sort, packs the camera and those sizes into its uniform block, and
 * maps floats to sortable integer keys. The SortSizing made by sortSizing is handed to
 * makeSortUniforms.
 */
#include "app/viewer/gpu_records.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ot {

SortSizing sortSizing(std::int64_t n, std::uint32_t scanThreadLimit) {
  SortSizing s;
  if (n <= 0) return s;
  std::uint32_t t = 1;
  const std::uint32_t limit = std::min<std::uint32_t>(scanThreadLimit, 1024);
  while (t * 2 <= limit) t *= 2;
  if (limit < 2) t = 1;
  const auto count = static_cast<std::uint64_t>(n);
  // Rounding up keeps groupCount within t, so the scan fits the limit: 5,000,000 splats at t =
  // 1024 give 4883 entries and 1024 groups, while 5000 splats give 2048 and 3, scanned by 4.
  s.entriesPerGroup = static_cast<std::uint32_t>(std::max<std::uint64_t>((count + t - 1) / t, 2048));
  s.groupCount = static_cast<std::uint32_t>(std::max<std::uint64_t>((count + s.entriesPerGroup - 1) / s.entriesPerGroup, 1));
  s.scanThreadCount = std::bit_ceil(s.groupCount);
  return s;
}

SortUniforms makeSortUniforms(const Uniforms& u, std::uint32_t shift, Float3 forward, std::int64_t splatCount,
                              const SortSizing& sizing) {
  SortUniforms s;
  const float len = length(forward);
  const Float3 f = len > 0.000001f ? forward / len : Float3{0, 0, 1};
  s.forward = {f.x, f.y, f.z, 0};
  s.cameraPositionAndNearPlane = {u.cameraPosition.x, u.cameraPosition.y, u.cameraPosition.z, u.nearPlane};
  // Clip space spans 2 across the viewport: 192 pixels of 1920 become 0.2.
  s.cullPadding = {2 * u.maxPixelRadius / std::max(u.viewport[0], 1.0f), 2 * u.maxPixelRadius / std::max(u.viewport[1], 1.0f),
                   u.farPlane, 0};
  s.viewProjectionMatrix = u.viewProjectionMatrix;
  const auto saturate = [](std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFll));
  };
  s.parameters = {saturate(splatCount), sizing.entriesPerGroup, shift, sizing.groupCount};
  return s;
}

std::uint32_t orderedFloatKey(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  // Unsigned order now follows float order: -1 gives 0x407FFFFF, 0 gives 0x80000000.
  return (bits & 0x80000000u) ? ~bits : (bits ^ 0x80000000u);
}

}  // namespace ot
