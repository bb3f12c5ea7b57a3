#pragma once
// A bounds-checked view of TIFF bytes (an Exif block, "II*\0" or "MM\0*" first) in either byte
// order: every read of an offset the bytes give is checked against their size, so a malformed
// block gives nothing rather than a read past it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ot {

class TiffView {
 public:
  // `base`: where offsets are counted from (maker notes count them from their own start).
  TiffView(std::string_view bytes, bool bigEndian, std::size_t base = 0)
      : bytes_(bytes), bigEndian_(bigEndian), base_(base) {}
  static std::optional<TiffView> open(std::string_view tiff) {
    if (tiff.size() < 8) return std::nullopt;
    if (tiff.substr(0, 4) == std::string_view("II*\0", 4)) return TiffView(tiff, false);
    if (tiff.substr(0, 4) == std::string_view("MM\0*", 4)) return TiffView(tiff, true);
    return std::nullopt;
  }
  std::optional<std::uint32_t> u32(std::size_t offset) const { return read(offset, 4); }
  std::optional<std::uint16_t> u16(std::size_t offset) const {
    const auto v = read(offset, 2);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
  }
  bool bigEndian() const { return bigEndian_; }
  std::size_t base() const { return base_; }
  std::string_view bytes() const { return bytes_; }

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::size_t entryOffset;  // absolute offset of the 12-byte entry
    std::uint32_t valueOrOffset;
  };
  // The entry with `tag` in the directory at `ifdOffset` (relative to base).
  std::optional<Entry> find(std::uint32_t ifdOffset, std::uint16_t tag) const {
    const auto count = u16(base_ + ifdOffset);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
      const std::size_t at = base_ + ifdOffset + 2 + std::size_t{12} * i;
      const auto entryTag = u16(at), type = u16(at + 2);
      const auto n = u32(at + 4), value = u32(at + 8);
      if (!entryTag || !type || !n || !value) return std::nullopt;
      if (*entryTag == tag) return Entry{*entryTag, *type, *n, at, *value};
    }
    return std::nullopt;
  }
  // A SHORT entry's first value, which sits in the first two bytes of the value field.
  std::optional<std::uint16_t> shortValue(const Entry& entry) const {
    if (entry.type != 3 || entry.count < 1) return std::nullopt;
    return u16(entry.entryOffset + 8);
  }
  // The first value of an entry of whole numbers, SHORT or LONG (writers store a tag the
  // standard gives as SHORT as LONG too, and readers take either).
  std::optional<std::uint32_t> unsignedValue(const Entry& entry) const {
    if (entry.type == 3) return shortValue(entry);
    if (entry.type != 4 || entry.count < 1) return std::nullopt;
    return entry.count == 1 ? std::optional(entry.valueOrOffset) : u32(base_ + entry.valueOrOffset);
  }

 private:
  std::optional<std::uint32_t> read(std::size_t offset, std::size_t width) const {
    if (offset > bytes_.size() || bytes_.size() - offset < width) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const auto byte = static_cast<unsigned char>(bytes_[offset + (bigEndian_ ? i : width - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  std::string_view bytes_;
  bool bigEndian_;
  std::size_t base_;
};

}  // namespace ot
