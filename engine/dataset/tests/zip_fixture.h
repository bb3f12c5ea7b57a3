/*
 * Builds zip archives byte by byte in a string. make_zip writes a local header, name, extra field
 * and body per entry, then optionally a bare central record. Flags and method go into the header
 * unchecked, so a test can describe archives that real tools would not write.
 */
#pragma once
// Writes small zip archives for the tests: stored or deflated entries, optional flags and extras.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrenna::dataset::testing {

struct ZipFixtureEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t flags = 0x800;  // UTF-8 names
  std::string extra;
  // 0xFFFF means no override. Another value changes just the header's method; the body is still
  // written according to deflate.
  std::uint16_t method_override = 0xFFFF;
};

// Zip numbers are little-endian: 0x0102 is written as 02 01.
inline void put16(std::string& s, std::uint16_t v) { s += char(v & 0xFF); s += char(v >> 8); }
inline void put32(std::string& s, std::uint32_t v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF); }

inline std::string unicode_path_extra(const std::string& stored_name, const std::string& utf8) {
  std::string f;
  f += char(1);
  // The checksum covers the stored name, which lets a reader tell whether the Unicode name still
  // belongs to it.
  put32(f, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(stored_name.data()), uInt(stored_name.size()))));
  f += utf8;
  std::string e;
  put16(e, 0x7075);
  put16(e, std::uint16_t(f.size()));
  return e + f;
}

inline std::string make_zip(const std::vector<ZipFixtureEntry>& entries, bool central_directory = true) {
  std::string out;
  for (const auto& e : entries) {
    std::string body = e.data;
    if (e.deflate) {
      z_stream z{};
      // Negative window bits give raw deflate data without the zlib header and trailer, as zip
      // entries require.
      deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // The buffer holds the worst case, so a single deflate call with Z_FINISH can complete the
      // stream.
      std::string buf(compressBound(uLong(e.data.size())) + 64, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
      z.avail_in = uInt(e.data.size());
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = uInt(buf.size());
      deflate(&z, Z_FINISH);
      buf.resize(z.total_out);
      deflateEnd(&z);
      body = buf;
    }
    // Checksum and uncompressed size describe the original data, not the deflated body.
    const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0));
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, std::uint32_t(body.size()));
    put32(out, std::uint32_t(e.data.size()));
    put16(out, std::uint16_t(e.name.size()));
    put16(out, std::uint16_t(e.extra.size()));
    out += e.name;
    out += e.extra;
    out += body;
  }
  // The signature and 42 zeros make one 46-byte record that describes no entry, so a reader has to
  // get the entries from their local headers.
  if (central_directory) {
    put32(out, 0x02014b50);
    out += std::string(42, '\0');
  }
  return out;
}

}  // namespace vrenna::dataset::testing
