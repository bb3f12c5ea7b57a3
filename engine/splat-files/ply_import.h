#pragma once
// Reading splat PLY files (plain and chunk-quantized layouts, every encoding) as a pulled sequence
// of updates, so a consumer can show splats while a large file is still arriving.

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/splat-files/io.h"
#include "engine/splat-files/ply.h"
#include "engine/splat-files/splat_data.h"

namespace vrenna::splat_files {

class SplatPlyImport {
 public:
  // `subsample`: keep rows n, 2n, 3n, ... counting from 1 (absent: every row; 0 is treated as 1).
  // `streaming`: hand over partial updates, at most one every 1.5 s, while reading.
  SplatPlyImport(ByteReaderPtr reader, std::optional<std::uint32_t> subsample, bool streaming);
  ~SplatPlyImport();
  SplatPlyImport(SplatPlyImport&&) noexcept;
  SplatPlyImport& operator=(SplatPlyImport&&) noexcept;

  // The next update, an error (after which the sequence ends), or none at the end.
  std::optional<IoResult<SplatImportUpdate>> next();

  // Read-ahead granularity after the header (which always gets at least 64 KiB); tests lower it
  // to exercise rows cut by the buffer's end.
  void set_read_ahead(std::size_t bytes);
  // Least time between partial updates (1.5 s); tests shorten it.
  void set_update_interval(std::chrono::milliseconds interval);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline SplatPlyImport import_splat_ply(ByteReaderPtr reader, std::optional<std::uint32_t> subsample, bool streaming) {
  return SplatPlyImport(std::move(reader), subsample, streaming);
}

// The first update of a non-streaming import: the whole plain file, or the degree-0 part of a
// chunk-quantized one.
IoResult<SplatImportUpdate> load_init_ply(ByteReaderPtr reader, std::optional<std::uint32_t> subsample);

// The vertical axis and render mode that the header comments announce (last comment wins).
std::optional<std::array<float, 3>> parse_up_axis_comments(const std::vector<std::string>& comments);
std::optional<SplatRenderMode> parse_render_mode_comments(const std::vector<std::string>& comments);

}  // namespace vrenna::splat_files
